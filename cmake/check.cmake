# Builds and runs every test: the ordinary build (warnings as errors), the
# same suite under AddressSanitizer and UndefinedBehaviorSanitizer, and, when
# clang++ is installed, a clang build: the presets default, asan and clang;
# then the plain build and demo/run as on a machine without GoogleTest or a
# network (cmake/offline.cmake). Any failure stops the run with an error.
#
#   cmake [-DJOBS=n] -P cmake/check.cmake
cmake_minimum_required(VERSION 3.20)

include(${CMAKE_CURRENT_LIST_DIR}/ZumatrixScript.cmake)

function(check preset)
  message(STATUS "zumatrix check: ${preset} (${jobs} jobs)")
  run(${CMAKE_COMMAND} --preset ${preset} ${ARGN})
  run(${CMAKE_COMMAND} --build --preset ${preset} --parallel ${jobs})
  run(${CMAKE_CTEST_COMMAND} --preset ${preset} --parallel ${jobs})
endfunction()

check(default)
check(asan)
find_program(clangxx NAMES clang++ clang++-14)
if(clangxx)
  check(clang -DCMAKE_CXX_COMPILER=${clangxx})
else()
  message(STATUS "zumatrix check: clang++ not found, clang build skipped")
endif()
run(${CMAKE_COMMAND} -DJOBS=${jobs} -P ${source}/cmake/offline.cmake)
message(STATUS "zumatrix check: all passed")
