# Builds and runs every test: the ordinary build (warnings as errors), the
# same suite under AddressSanitizer and UndefinedBehaviorSanitizer, and, when
# clang++ is installed, a clang build: the presets default, asan and clang;
# the suite once more as C++20 (g++) and as C++23 (clang++ where installed),
# the presets cxx20 and cxx23, without the package consumer; then the plain
# build and demo/run as on a machine without GoogleTest or a network
# (cmake/offline.cmake). Any failure stops the run with an error.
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
# The header is compiled by users under later standards, whose rules for
# rewriting comparisons differ; each of the two compilers takes one of them.
check(cxx20)
if(clangxx)
  check(cxx23 -DCMAKE_CXX_COMPILER=${clangxx})
else()
  check(cxx23)
endif()
run(${CMAKE_COMMAND} -DJOBS=${jobs} -P ${source}/cmake/offline.cmake)
message(STATUS "zumatrix check: all passed")
