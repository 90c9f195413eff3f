# zumatrix_check_fma(): at configure time, runs cmake/fma_check.cpp, built
# as the library is, on this target (through the cross-compiling emulator if
# there is one) and stops with an error when the product's fused
# multiply-add would round twice.
function(zumatrix_check_fma)
  if(CMAKE_CROSSCOMPILING AND NOT CMAKE_CROSSCOMPILING_EMULATOR)
    message(STATUS "zumatrix: fused multiply-add not checked (no emulator for this target)")
    return()
  endif()
  try_run(zumatrix_fma_run zumatrix_fma_compiled ${PROJECT_BINARY_DIR}/zumatrix-fma-check
    ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/fma_check.cpp
    CMAKE_FLAGS "-DINCLUDE_DIRECTORIES=${PROJECT_SOURCE_DIR}/include;${PROJECT_SOURCE_DIR}/lib"
    COMPILE_DEFINITIONS ${ARGN}
    CXX_STANDARD 17
    COMPILE_OUTPUT_VARIABLE compile_out
    RUN_OUTPUT_VARIABLE run_out)
  if(NOT zumatrix_fma_compiled)
    message(FATAL_ERROR "zumatrix: the fused multiply-add check does not build:\n${compile_out}")
  endif()
  if(NOT zumatrix_fma_run EQUAL 0)
    message(FATAL_ERROR "zumatrix: the fused multiply-add rounds twice on this target "
      "(${zumatrix_fma_run}): ${run_out}")
  endif()
  message(STATUS "zumatrix: fused multiply-add rounds once")
endfunction()
