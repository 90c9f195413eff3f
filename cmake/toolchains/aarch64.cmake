# 64-bit ARM Linux, run under qemu-aarch64.
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(zumatrix_triple aarch64-linux-gnu)
set(zumatrix_qemu qemu-aarch64)
include(${CMAKE_CURRENT_LIST_DIR}/linux-cross.cmake)
