# Builds zumdemo without sanitizers and runs it under valgrind's memcheck for
# each transcript in tests/transcripts, fed on stdin, then
# tests/valgrind/large_ops (float and double products and inverses large
# enough to be packed) on one thread and with ZUMATRIX_THREADS=4. Any invalid
# access, use of an undefined value, leak (definite, indirect or possible)
# or unexpected exit status fails the run.
#
#   cmake -P cmake/valgrind.cmake
cmake_minimum_required(VERSION 3.20)

include(${CMAKE_CURRENT_LIST_DIR}/ZumatrixScript.cmake)
set(build ${source}/build-valgrind)
set(transcripts ${source}/tests/transcripts)
find_program(valgrind valgrind REQUIRED)

# A build made from the top-level project before large_ops came has another
# source and is made anew.
if(EXISTS ${build}/CMakeCache.txt)
  file(STRINGS ${build}/CMakeCache.txt home REGEX "^CMAKE_HOME_DIRECTORY:")
  if(NOT home STREQUAL "CMAKE_HOME_DIRECTORY:INTERNAL=${source}/tests/valgrind")
    file(REMOVE_RECURSE ${build})
  endif()
endif()
run(${CMAKE_COMMAND} -S ${source}/tests/valgrind -B ${build} -DCMAKE_BUILD_TYPE=RelWithDebInfo
    -DZUMATRIX_SANITIZE=OFF -DZUMATRIX_FUZZ=OFF -DZUMATRIX_TEST=OFF -DZUMATRIX_BENCH=OFF
    -DZUMATRIX_INSTALL=OFF -DZUMATRIX_DEMO=ON)
run(${CMAKE_COMMAND} --build ${build} --target zumdemo large_ops --parallel ${jobs})
set(memcheck ${valgrind} --quiet --leak-check=full --error-exitcode=99
  --errors-for-leak-kinds=definite,indirect,possible
  --show-leak-kinds=definite,indirect,possible)

# Each transcript with the exit status it must end with: 1 only where the
# library runs out of memory.
set(cases
  menu 0
  arith_regular 0
  arith_singular 0
  arith_non_square 0
  properties 0
  vector 0
  bad_input 0
  nul_bytes 0
  extreme_values 0
  end_of_input 0
  exhausted_memory 1)

set(logs ${build}/transcripts)
file(MAKE_DIRECTORY ${logs})
set(failed "")
list(LENGTH cases n)
math(EXPR last "${n} - 1")
foreach(i RANGE 0 ${last} 2)
  math(EXPR j "${i} + 1")
  list(GET cases ${i} name)
  list(GET cases ${j} status)
  execute_process(
    COMMAND ${memcheck} --log-file=${logs}/${name}.valgrind ${build}/zumatrix/demo/zumdemo
    INPUT_FILE ${transcripts}/${name}.txt
    OUTPUT_FILE ${logs}/${name}.out
    ERROR_FILE ${logs}/${name}.err
    RESULT_VARIABLE rc
    TIMEOUT 60)
  file(READ ${logs}/${name}.valgrind report)
  if(NOT rc STREQUAL status OR NOT report STREQUAL "")
    message(STATUS "zumdemo under valgrind: ${name}: FAILED (status ${rc}, expected ${status})\n${report}")
    list(APPEND failed ${name})
  else()
    message(STATUS "zumdemo under valgrind: ${name}: clean")
  endif()
endforeach()

# The blocks the product keeps between operations, and the pool's threads,
# must all be released or reachable through their start at exit.
foreach(threads 1 4)
  set(name large_ops_${threads}_threads)
  execute_process(
    COMMAND ${CMAKE_COMMAND} -E env ZUMATRIX_THREADS=${threads}
      ${memcheck} --log-file=${logs}/${name}.valgrind ${build}/large_ops
    OUTPUT_VARIABLE out
    ERROR_FILE ${logs}/${name}.err
    RESULT_VARIABLE rc
    TIMEOUT 300)
  file(READ ${logs}/${name}.valgrind report)
  if(NOT rc STREQUAL "0" OR NOT out STREQUAL "done\n" OR NOT report STREQUAL "")
    message(STATUS "large_ops under valgrind with ZUMATRIX_THREADS=${threads}: FAILED (status ${rc})\n${report}")
    list(APPEND failed ${name})
  else()
    message(STATUS "large_ops under valgrind with ZUMATRIX_THREADS=${threads}: clean")
  endif()
endforeach()

if(failed)
  message(FATAL_ERROR "valgrind found faults in: ${failed} (logs in ${logs})")
endif()
message(STATUS "valgrind: all clean")
