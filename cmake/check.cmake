# Builds and runs every test: the ordinary build (warnings as errors), the
# same suite under AddressSanitizer and UndefinedBehaviorSanitizer, and, when
# clang++ is installed, a clang build. Any failure stops the run with an error.
#
#   cmake -P cmake/check.cmake
cmake_minimum_required(VERSION 3.20)

include(${CMAKE_CURRENT_LIST_DIR}/ZumatrixScript.cmake)

function(check dir)
  message(STATUS "zumatrix check: ${dir}")
  run(${CMAKE_COMMAND} -S ${source} -B ${source}/${dir} -DCMAKE_BUILD_TYPE=RelWithDebInfo
      -DZUMATRIX_WERROR=ON -DZUMATRIX_BENCH=OFF ${ARGN})
  run(${CMAKE_COMMAND} --build ${source}/${dir} --parallel ${jobs})
  run(${CMAKE_CTEST_COMMAND} --test-dir ${source}/${dir} --output-on-failure
      --parallel ${jobs} --timeout 300)
endfunction()

check(build)
check(build-asan -DZUMATRIX_SANITIZE=ON)
find_program(clangxx NAMES clang++ clang++-14)
if(clangxx)
  check(build-clang -DCMAKE_CXX_COMPILER=${clangxx})
else()
  message(STATUS "zumatrix check: clang++ not found, clang build skipped")
endif()
message(STATUS "zumatrix check: all passed")
