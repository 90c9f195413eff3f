# IBM Z Linux (big-endian), run under qemu-s390x.
set(CMAKE_SYSTEM_PROCESSOR s390x)
set(zumatrix_triple s390x-linux-gnu)
set(zumatrix_qemu qemu-s390x)
include(${CMAKE_CURRENT_LIST_DIR}/linux-cross.cmake)
