# zumatrix_jobs(var): the number of CPUs this process may run on, for the
# scripts' parallel builds and test runs. nproc follows the CPU affinity
# (taskset, cgroup cpusets), which CMake's count of logical cores ignores;
# where there is no nproc, that count is what is left.
function(zumatrix_jobs var)
  find_program(zumatrix_nproc nproc)
  set(n "")
  if(zumatrix_nproc)
    execute_process(COMMAND ${zumatrix_nproc} OUTPUT_VARIABLE n OUTPUT_STRIP_TRAILING_WHITESPACE
      RESULT_VARIABLE rc)
    if(NOT rc EQUAL 0 OR NOT n MATCHES "^[1-9][0-9]*$")
      set(n "")
    endif()
  endif()
  if(n STREQUAL "")
    cmake_host_system_information(RESULT n QUERY NUMBER_OF_LOGICAL_CORES)
  endif()
  set(${var} ${n} PARENT_SCOPE)
endfunction()
