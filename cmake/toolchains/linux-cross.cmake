# What the Linux cross toolchains share: Debian's cross compiler for
# zumatrix_triple, its sysroot, and qemu-user to run what is built.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_C_COMPILER ${zumatrix_triple}-gcc)
set(CMAKE_CXX_COMPILER ${zumatrix_triple}-g++)
set(CMAKE_FIND_ROOT_PATH /usr/${zumatrix_triple})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
if(zumatrix_qemu)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${zumatrix_qemu} -L /usr/${zumatrix_triple})
endif()
