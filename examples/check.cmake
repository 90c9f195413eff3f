# Runs PROGRAM with ARGS (through EMULATOR, its words joined by "|", when set)
# and fails unless it succeeds, writes nothing on stderr and writes exactly
# the text of EXPECTED on stdout, line ends aside.
cmake_minimum_required(VERSION 3.20)

string(REPLACE "|" ";" EMULATOR "${EMULATOR}")
execute_process(COMMAND ${EMULATOR} ${PROGRAM} ${ARGS}
  OUTPUT_VARIABLE out ERROR_VARIABLE err RESULT_VARIABLE rc)
string(REPLACE "\r\n" "\n" out "${out}")
file(READ ${EXPECTED} expected)
if(NOT rc EQUAL 0 OR NOT err STREQUAL "" OR NOT out STREQUAL expected)
  message(FATAL_ERROR "${PROGRAM} ${ARGS}: status ${rc}\nstdout:\n${out}\nstderr:\n${err}\n"
    "expected on stdout:\n${expected}")
endif()
