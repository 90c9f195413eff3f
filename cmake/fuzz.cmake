# Builds the libFuzzer targets with clang, AddressSanitizer and
# UndefinedBehaviorSanitizer, and runs each for a bounded time, starting from
# its committed seed corpus. Any crash, leak, timeout or mismatch fails.
#
#   cmake [-DSECONDS=60] -P cmake/fuzz.cmake
cmake_minimum_required(VERSION 3.20)

if(NOT DEFINED SECONDS)
  set(SECONDS 60)
endif()
include(${CMAKE_CURRENT_LIST_DIR}/ZumatrixScript.cmake)
set(build ${source}/build-fuzz)
find_program(clangxx NAMES clang++ clang++-14 REQUIRED)

run(${CMAKE_COMMAND} --preset fuzz -DCMAKE_CXX_COMPILER=${clangxx})
run(${CMAKE_COMMAND} --build --preset fuzz --parallel ${jobs})

file(GLOB targets RELATIVE ${source}/fuzz ${source}/fuzz/*_fuzz.cpp)
foreach(t ${targets})
  string(REPLACE ".cpp" "" name ${t})
  # New inputs go to a scratch corpus; the committed seeds are only read.
  set(corpus ${build}/corpus/${name})
  file(MAKE_DIRECTORY ${corpus})
  message(STATUS "zumatrix fuzz: ${name} for ${SECONDS} s")
  run(${CMAKE_COMMAND} -E env "ASAN_OPTIONS=detect_leaks=1:allocator_may_return_null=1"
      ${build}/fuzz/${name} -max_total_time=${SECONDS} -timeout=10 -rss_limit_mb=2048
      -max_len=4096 -print_final_stats=1 -artifact_prefix=${build}/
      ${corpus} ${source}/fuzz/corpus/${name})
endforeach()
message(STATUS "zumatrix fuzz: clean")
