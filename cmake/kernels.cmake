# Runs the golden corpus under every kernel this machine has
# (ZUMATRIX_KERNEL=portable, avx2, avx512) and on four threads, and checks
# that a set of large products gives the same bits under all of them; then
# the corpus under qemu-x86_64 as a Haswell (AVX2 and FMA, no AVX-512: the
# AVX2 kernels where a CI machine has AVX-512) and as a Nehalem (neither:
# the portable kernels), each checked to choose the kernel it should.
#
#   cmake -P cmake/kernels.cmake
cmake_minimum_required(VERSION 3.20)

include(${CMAKE_CURRENT_LIST_DIR}/ZumatrixScript.cmake)
set(build ${source}/build-kernels)
set(corpus ${source}/tests/golden/corpus.txt)

run(${CMAKE_COMMAND} -S ${source}/tests/golden -B ${build} -DCMAKE_BUILD_TYPE=Release)
run(${CMAKE_COMMAND} --build ${build} --parallel ${jobs})

# The kernels the processor runs, as the library's seam decides it.
execute_process(COMMAND ${build}/golden_large isa OUTPUT_VARIABLE widest
  OUTPUT_STRIP_TRAILING_WHITESPACE)
set(kernels portable)
if(widest STREQUAL "avx2")
  list(APPEND kernels avx2)
elseif(widest STREQUAL "avx512")
  list(APPEND kernels avx2 avx512)
endif()
message(STATUS "kernels: this processor runs ${kernels}")

set(failed "")

# The output of the command after `env`, run under that environment (a
# list), as `var`; `what` names the run in messages.
function(output var what env)
  execute_process(COMMAND ${CMAKE_COMMAND} -E env ${env} ${ARGN} RESULT_VARIABLE rc
    OUTPUT_VARIABLE out ERROR_VARIABLE err)
  # qemu names the features of the processor it is told to be that it does
  # not emulate; none of them matters here (the kernels' are checked below).
  string(REGEX REPLACE "qemu-x86_64: warning: TCG doesn't support requested feature[^\n]*\n" ""
    err "${err}")
  if(NOT rc EQUAL 0 OR NOT err STREQUAL "")
    message("${err}")
    message(STATUS "kernels: ${what} FAILED (${rc})")
    set(failed ${failed} "${what}" PARENT_SCOPE)
  endif()
  set(${var} "${out}" PARENT_SCOPE)
endfunction()

function(expect what got want)
  if(NOT got STREQUAL want)
    message("${got}")
    message(STATUS "kernels: ${what} differs")
    set(failed ${failed} "${what}" PARENT_SCOPE)
  else()
    message(STATUS "kernels: ${what} matches")
  endif()
endfunction()

file(READ ${corpus} want)
set(runs)
foreach(k ${kernels})
  list(APPEND runs "ZUMATRIX_KERNEL=${k}")
endforeach()
list(APPEND runs "ZUMATRIX_THREADS=4")
set(common "")
set(big "")
foreach(env ${runs})
  output(got "corpus ${env}" ${env} ${build}/golden)
  expect("corpus ${env}" "${got}" "${want}")
  output(got "common products ${env}" ${env} ${build}/golden_large common)
  if(common STREQUAL "")
    set(common "${got}")
  endif()
  expect("common products ${env}" "${got}" "${common}")
  # The 2048 x 2048 products would take minutes with the portable kernel,
  # whose bits the common ones and the test suite check.
  if(NOT env STREQUAL "ZUMATRIX_KERNEL=portable")
    output(got "large products ${env}" ${env} ${build}/golden_large big)
    if(big STREQUAL "")
      set(big "${got}")
    endif()
    expect("large products ${env}" "${got}" "${big}")
    output(got "large products ${env} on 7 threads" "${env};ZUMATRIX_THREADS=7"
      ${build}/golden_large big)
    expect("large products ${env} on 7 threads" "${got}" "${big}")
  endif()
endforeach()

find_program(qemu qemu-x86_64)
if(qemu)
  foreach(cpu_kernel Haswell:avx2 Nehalem:portable)
    string(REPLACE ":" ";" pair ${cpu_kernel})
    list(GET pair 0 cpu)
    list(GET pair 1 kernel)
    output(got "qemu ${cpu}" "" ${qemu} -cpu ${cpu} ${build}/golden_large isa)
    expect("qemu ${cpu} chooses ${kernel}" "${got}" "${kernel}\n")
    output(got "corpus under qemu ${cpu}" "" ${qemu} -cpu ${cpu} ${build}/golden)
    expect("corpus under qemu ${cpu}" "${got}" "${want}")
  endforeach()
else()
  message(STATUS "kernels: qemu-x86_64 not found, the emulated processors skipped")
  list(APPEND failed "qemu-x86_64 missing")
endif()

if(failed)
  message(FATAL_ERROR "kernels: failed: ${failed}")
endif()
message(STATUS "kernels: all kernels and thread counts give the corpus and the same products")
