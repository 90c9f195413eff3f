# 32-bit x86 Linux with SSE2 arithmetic (x87 arithmetic gives other bits).
# Linked statically, so that it runs on an x86-64 host without a 32-bit C
# library installed.
set(CMAKE_SYSTEM_PROCESSOR i686)
set(zumatrix_triple i686-linux-gnu)
include(${CMAKE_CURRENT_LIST_DIR}/linux-cross.cmake)
set(CMAKE_C_FLAGS_INIT "-msse2 -mfpmath=sse")
set(CMAKE_CXX_FLAGS_INIT "-msse2 -mfpmath=sse")
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
# It runs on the host itself; through `cmake -E env`, so that configure-time
# checks run it too.
set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_COMMAND} -E env)
