# Static checks: clang-tidy (with the repository's .clang-tidy) and cppcheck
# over the library and the demonstration program. Fails on any finding.
#
#   cmake -P cmake/lint.cmake
cmake_minimum_required(VERSION 3.20)

include(${CMAKE_CURRENT_LIST_DIR}/ZumatrixScript.cmake)
set(build ${source}/build-lint)

find_program(clang_tidy NAMES clang-tidy clang-tidy-14 REQUIRED)
find_program(cppcheck NAMES cppcheck REQUIRED)

# The configure step's own lines are shown only should it fail.
execute_process(COMMAND ${CMAKE_COMMAND} --preset lint WORKING_DIRECTORY ${source}
  OUTPUT_VARIABLE configure ERROR_VARIABLE configure RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "lint failed (${rc}): configuring build-lint\n${configure}")
endif()
file(GLOB sources ${source}/lib/*.cpp ${source}/demo/*.cpp)
# The Windows console is not in this build's compile commands.
list(FILTER sources EXCLUDE REGEX "_win[.]cpp$")
# clang-tidy counts on stderr, file by file, the warnings it generated and
# then filtered out; only its findings are shown.
execute_process(COMMAND ${clang_tidy} -p ${build} --quiet ${sources} WORKING_DIRECTORY ${source}
  OUTPUT_VARIABLE tidy ERROR_VARIABLE tidy RESULT_VARIABLE rc)
string(REGEX REPLACE "[0-9]+ warnings? (and [0-9]+ errors? )?generated[.]\n?" "" tidy "${tidy}")
string(STRIP "${tidy}" tidy)
if(NOT tidy STREQUAL "")
  message("${tidy}")
endif()
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "lint failed (${rc}): clang-tidy found the above")
endif()
# Left out: shadowFunction (locals named like members of the class, which are
# not in scope where they are flagged), constParameter (false positives on
# out-parameters in this version) and useStlAlgorithm (the kernels' plain
# loops are deliberate).
run(${cppcheck} --std=c++17 --language=c++ --enable=warning,performance,portability,style
    --suppress=shadowFunction --suppress=constParameter --suppress=useStlAlgorithm --inline-suppr --error-exitcode=1 --quiet -I ${source}/include -I ${source}/lib -I ${source}/demo
    ${source}/lib ${source}/demo)
message(STATUS "zumatrix lint: clean")
