# Builds thread_test with ThreadSanitizer (the library and the test alike)
# and runs it: threads that each use their own matrices and vectors of every
# element type at once, empty ones included, must not race. The suite's death
# tests are not run here: they fork a threaded runner, which ThreadSanitizer
# does not support, and they are run without it by the test command.
#
#   cmake -P cmake/tsan.cmake
cmake_minimum_required(VERSION 3.20)

include(${CMAKE_CURRENT_LIST_DIR}/ZumatrixScript.cmake)
set(build ${source}/build-tsan)
if(jobs GREATER 4)
  set(jobs 4)
endif()

run(${CMAKE_COMMAND} -S ${source} -B ${build} -DCMAKE_BUILD_TYPE=RelWithDebInfo
    -DCMAKE_CXX_FLAGS=-fsanitize=thread -DCMAKE_EXE_LINKER_FLAGS=-fsanitize=thread
    -DZUMATRIX_SANITIZE=OFF -DZUMATRIX_FUZZ=OFF -DZUMATRIX_TEST=ON -DZUMATRIX_BENCH=OFF
    -DZUMATRIX_INSTALL=OFF -DZUMATRIX_DEMO=OFF)
run(${CMAKE_COMMAND} --build ${build} --target thread_test --parallel ${jobs})

# The messages of the out-of-range subscripts go to a log; a race fails the
# run through the sanitizer's exit code.
execute_process(COMMAND ${CMAKE_COMMAND} -E env "TSAN_OPTIONS=halt_on_error=1:exitcode=66"
                ${build}/tests/thread_test
                WORKING_DIRECTORY ${source} RESULT_VARIABLE rc
                OUTPUT_VARIABLE out ERROR_FILE ${build}/thread_test.log)
if(NOT rc EQUAL 0)
  file(READ ${build}/thread_test.log log)
  string(REGEX MATCH "WARNING: ThreadSanitizer[^\n]*(\n[^\n]*){0,40}" race "${log}")
  message(FATAL_ERROR "tsan: thread_test failed (${rc})\n${out}\n${race}")
endif()
message(STATUS "tsan: no race")
