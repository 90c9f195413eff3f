# Runs the corpus program (through EMULATOR, its words joined by "|",
# when set) into OUTPUT and
# compares that with CORPUS, line ends aside; with UPDATE, copies the output
# over CORPUS instead. The environment can force a product path, e.g.
# ZUMATRIX_KERNEL=portable.
cmake_minimum_required(VERSION 3.20)

string(REPLACE "|" ";" EMULATOR "${EMULATOR}")
execute_process(COMMAND ${EMULATOR} ${PROGRAM} OUTPUT_FILE ${OUTPUT} RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "golden corpus: ${PROGRAM} failed (${rc})")
endif()

if(UPDATE)
  # The committed corpus has line feeds only, whatever the platform wrote.
  file(READ ${OUTPUT} text)
  string(REPLACE "\r\n" "\n" text "${text}")
  file(WRITE ${CORPUS} "${text}")
  message(STATUS "golden corpus: wrote ${CORPUS}")
  return()
endif()

execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files --ignore-eol ${CORPUS} ${OUTPUT}
  RESULT_VARIABLE differ)
if(differ)
  find_program(diff NAMES diff)
  if(diff)
    execute_process(COMMAND ${diff} --strip-trailing-cr ${CORPUS} ${OUTPUT}
      COMMAND head -n 40)
  endif()
  message(FATAL_ERROR "golden corpus: ${OUTPUT} differs from ${CORPUS}")
endif()
message(STATUS "golden corpus: ${OUTPUT} matches")
