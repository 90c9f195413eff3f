# Builds the library and the golden corpus program for every platform and
# configuration below, runs each (under qemu-user or Wine where it is not
# native) and compares its output with tests/golden/corpus.txt, line ends
# aside; for aarch64 and Windows the whole test suite as well. Each build
# lives in build-platforms/<name>. Every configuration runs even after a
# failure; the failures are listed at the end.
#
#   cmake [-DONLY=name;name...] -P cmake/platforms.cmake
#
# Needs Debian's cross compilers (g++-aarch64-linux-gnu,
# g++-s390x-linux-gnu, g++-i686-linux-gnu, g++-mingw-w64-x86-64-posix),
# qemu-user and wine64; .ci/run installs them.
cmake_minimum_required(VERSION 3.20)

include(${CMAKE_CURRENT_LIST_DIR}/ZumatrixScript.cmake)
if(jobs GREATER 8)
  set(jobs 8)
endif()

set(root ${source}/build-platforms)
set(toolchains ${source}/cmake/toolchains)
find_program(clangxx NAMES clang++ clang++-14)

# Appends the flags after the build's own, so that they win over the
# library's -ffp-contract=off.
function(launcher name flags)
  file(MAKE_DIRECTORY ${root})
  set(script ${root}/${name}.sh)
  file(WRITE ${script} "#!/bin/sh\nexec \"$@\" ${flags}\n")
  file(CHMOD ${script} PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE
       WORLD_READ WORLD_EXECUTE)
  set(${name}_launcher ${script} PARENT_SCOPE)
endfunction()
launcher(contract_fast -ffp-contract=fast)
launcher(contract_on -ffp-contract=on)

set(failed "")

# platform(name [SUITE] [DIR dir] [ENV var=value] cmake arguments...): the
# corpus program alone, or with SUITE the whole project and its test suite
# (GoogleTest built from Debian's sources with the same compiler). DIR shares
# another configuration's build, ENV is set for the tests.
function(platform name)
  if(ONLY AND NOT name IN_LIST ONLY)
    return()
  endif()
  cmake_parse_arguments(PARSE_ARGV 1 arg "SUITE" "DIR;ENV" "")
  set(dir ${root}/${name})
  if(arg_DIR)
    set(dir ${root}/${arg_DIR})
  endif()
  message(STATUS "platforms: ${name}")
  if(arg_SUITE)
    # -O2 as the test command builds: g++ 12 for aarch64 fails on a test's
    # loop at -O3 (an internal compiler error in the vectoriser).
    set(configure ${CMAKE_COMMAND} -S ${source} -B ${dir} -DZUMATRIX_TEST=ON -DZUMATRIX_BENCH=OFF
      -DFETCHCONTENT_SOURCE_DIR_GOOGLETEST=/usr/src/googletest "-DCMAKE_CXX_FLAGS_RELEASE=-O2 -DNDEBUG")
    set(select "")
  else()
    set(configure ${CMAKE_COMMAND} -S ${source}/tests/golden -B ${dir})
    set(select -R golden_corpus)
  endif()
  list(APPEND configure -DCMAKE_BUILD_TYPE=Release ${arg_UNPARSED_ARGUMENTS})
  # A build of the other kind in the same place is started afresh.
  if(EXISTS ${dir}/CMakeCache.txt)
    file(STRINGS ${dir}/CMakeCache.txt home REGEX "^CMAKE_HOME_DIRECTORY:")
    list(GET configure 2 want)
    if(NOT home STREQUAL "CMAKE_HOME_DIRECTORY:INTERNAL=${want}")
      file(REMOVE_RECURSE ${dir})
    endif()
  endif()
  set(build ${CMAKE_COMMAND} --build ${dir} --parallel ${jobs})
  # Under Wine a test program now and then fails without a word of its own
  # (seen once: a trivial test, which passed when run again), so
  # there a failed test runs once more before it counts.
  set(again "")
  if(name MATCHES "^mingw")
    set(again --repeat until-pass:2)
  endif()
  set(test ${CMAKE_COMMAND} -E env ${arg_ENV} ${CMAKE_CTEST_COMMAND} --test-dir ${dir}
    --output-on-failure --parallel ${jobs} --timeout 300 ${again} ${select})
  foreach(step configure build test)
    execute_process(COMMAND ${${step}} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
    if(NOT rc EQUAL 0)
      string(LENGTH "${out}" length)
      if(length GREATER 4000)
        math(EXPR from "${length} - 4000")
        string(SUBSTRING "${out}" ${from} -1 out)
      endif()
      message("${out}")
      message(STATUS "platforms: ${name} FAILED (${step})")
      set(failed ${failed} ${name} PARENT_SCOPE)
      return()
    endif()
  endforeach()
  if(arg_SUITE)
    # The reasons given by the skipped tests, once each, with their count.
    file(STRINGS ${dir}/Testing/Temporary/LastTest.log log)
    set(next OFF)
    set(reasons "")
    foreach(line IN LISTS log)
      if(next)
        list(APPEND reasons "${line}")
      endif()
      string(REGEX MATCH ": Skipped$" next "${line}")
    endforeach()
    set(seen "")
    foreach(reason IN LISTS reasons)
      if(NOT reason IN_LIST seen)
        list(APPEND seen "${reason}")
        set(count 0)
        foreach(r IN LISTS reasons)
          if(r STREQUAL reason)
            math(EXPR count "${count} + 1")
          endif()
        endforeach()
        message(STATUS "platforms: ${name}: ${count} skipped: ${reason}")
      endif()
    endforeach()
  endif()
  message(STATUS "platforms: ${name} passes and reproduces the corpus")
endfunction()

# The suite under qemu-aarch64 and Wine; the corpus alone elsewhere.
platform(aarch64 SUITE -DCMAKE_TOOLCHAIN_FILE=${toolchains}/aarch64.cmake)
platform(s390x -DCMAKE_TOOLCHAIN_FILE=${toolchains}/s390x.cmake)
platform(i686-sse2 -DCMAKE_TOOLCHAIN_FILE=${toolchains}/i686.cmake)
# Wine's server starts with the first program and stops after the last, and
# test programs started side by side can race either and fail without a word;
# so the prefix is made first and one server is kept for the Windows runs.
find_program(wine NAMES wine wine64 PATHS /usr/lib/wine)
find_program(wineserver NAMES wineserver PATHS /usr/lib/wine)
if(wine AND wineserver)
  # To files, not pipes: the server outlives the call and would hold a pipe.
  execute_process(COMMAND ${CMAKE_COMMAND} -E env WINEDEBUG=-all ${wineserver} -p
    OUTPUT_FILE ${root}/wineserver.log ERROR_FILE ${root}/wineserver.log)
  execute_process(COMMAND ${CMAKE_COMMAND} -E env WINEDEBUG=-all ${wine} wineboot -i
    OUTPUT_FILE ${root}/wineboot.log ERROR_FILE ${root}/wineboot.log)
endif()
platform(mingw64 SUITE -DCMAKE_TOOLCHAIN_FILE=${toolchains}/mingw64.cmake)
platform(mingw64-portable DIR mingw64 ENV ZUMATRIX_KERNEL=portable SUITE
  -DCMAKE_TOOLCHAIN_FILE=${toolchains}/mingw64.cmake)
if(wine AND wineserver)
  execute_process(COMMAND ${wineserver} -k)
endif()
foreach(cxx g++ ${clangxx})
  get_filename_component(tag ${cxx} NAME)
  string(REGEX REPLACE "[+][+].*" "xx" tag ${tag})
  platform(${tag}-O0 -DCMAKE_CXX_COMPILER=${cxx} -DCMAKE_BUILD_TYPE=Debug "-DCMAKE_CXX_FLAGS_DEBUG=-O0")
  platform(${tag}-O2 -DCMAKE_CXX_COMPILER=${cxx} "-DCMAKE_CXX_FLAGS_RELEASE=-O2")
  platform(${tag}-O3-native -DCMAKE_CXX_COMPILER=${cxx} "-DCMAKE_CXX_FLAGS_RELEASE=-O3 -march=native")
  platform(${tag}-portable DIR ${tag}-O2 ENV ZUMATRIX_KERNEL=portable -DCMAKE_CXX_COMPILER=${cxx}
    "-DCMAKE_CXX_FLAGS_RELEASE=-O2")
endforeach()
# Contraction forced on for every source: g++ honours the library's pragmas
# even under -ffp-contract=fast; clang's fast mode disregards pragmas by
# design, so clang is held to its default, contraction within expressions.
platform(gxx-contract-fast -DCMAKE_CXX_COMPILER=g++ "-DCMAKE_CXX_FLAGS_RELEASE=-O2 -march=native"
  -DCMAKE_CXX_COMPILER_LAUNCHER=${contract_fast_launcher})
if(clangxx)
  platform(clangxx-contract-on -DCMAKE_CXX_COMPILER=${clangxx}
    "-DCMAKE_CXX_FLAGS_RELEASE=-O2 -march=native" -DCMAKE_CXX_COMPILER_LAUNCHER=${contract_on_launcher})
endif()

if(failed)
  message(FATAL_ERROR "platforms: differ from the corpus or failed: ${failed}")
endif()
message(STATUS "platforms: all pass and reproduce the corpus")
