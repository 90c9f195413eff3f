# Builds zumdemo without sanitizers and runs it under valgrind's memcheck for
# each transcript in tests/transcripts, fed on stdin. Any invalid access, use
# of an undefined value, leak (definite, indirect or possible) or unexpected
# exit status fails the run.
#
#   cmake -P cmake/valgrind.cmake
cmake_minimum_required(VERSION 3.20)

include(${CMAKE_CURRENT_LIST_DIR}/ZumatrixScript.cmake)
set(build ${source}/build-valgrind)
set(transcripts ${source}/tests/transcripts)
find_program(valgrind valgrind REQUIRED)

run(${CMAKE_COMMAND} -S ${source} -B ${build} -DCMAKE_BUILD_TYPE=RelWithDebInfo
    -DZUMATRIX_SANITIZE=OFF -DZUMATRIX_FUZZ=OFF -DZUMATRIX_TEST=OFF -DZUMATRIX_BENCH=OFF
    -DZUMATRIX_INSTALL=OFF -DZUMATRIX_DEMO=ON)
run(${CMAKE_COMMAND} --build ${build} --target zumdemo --parallel ${jobs})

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
    COMMAND ${valgrind} --quiet --leak-check=full --error-exitcode=99
      --errors-for-leak-kinds=definite,indirect,possible
      --show-leak-kinds=definite,indirect,possible
      --log-file=${logs}/${name}.valgrind
      ${build}/demo/zumdemo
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

if(failed)
  message(FATAL_ERROR "valgrind found faults in: ${failed} (logs in ${logs})")
endif()
message(STATUS "zumdemo under valgrind: all clean")
