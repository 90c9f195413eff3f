# What the command scripts in this folder share: `source`, the checkout;
# `jobs`, the number of parallel jobs (-DJOBS=n to choose; by default the
# CPUs the process may use); and run(), which runs a command in the checkout
# and stops the script, naming it, when the command fails.
get_filename_component(source ${CMAKE_CURRENT_LIST_DIR}/.. ABSOLUTE)
if(DEFINED JOBS)
  set(jobs ${JOBS})
else()
  include(${CMAKE_CURRENT_LIST_DIR}/ZumatrixJobs.cmake)
  zumatrix_jobs(jobs)
endif()
get_filename_component(zumatrix_script ${CMAKE_SCRIPT_MODE_FILE} NAME_WE)

function(run)
  execute_process(COMMAND ${ARGV} WORKING_DIRECTORY ${source} RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "${zumatrix_script} failed (${rc}): ${ARGV}")
  endif()
endfunction()
