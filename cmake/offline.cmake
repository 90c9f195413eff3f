# What a new user does on a machine without GoogleTest, Google Benchmark,
# Eigen or a network: the plain configure, build and install, then demo/run
# through a pipe. Fails unless the build is Release, has the tests off with
# the line saying how to get them, installs the library, and unless the demo
# writes nothing but its own output. The packages are hidden by bind mounts
# in a mount namespace of the commands' own, without a network (unshare; as
# root, or where user namespaces are allowed); elsewhere this is skipped.
# Last, a multi-configuration generator must be given no build type.
#
#   cmake [-DJOBS=n] -P cmake/offline.cmake
cmake_minimum_required(VERSION 3.20)

include(${CMAKE_CURRENT_LIST_DIR}/ZumatrixScript.cmake)
set(dir ${source}/build-offline)
set(tree ${dir}/clone)

# A clone's files as links, but demo/ a folder of its own: demo/run builds
# in the folder above its own, which is then this one's.
file(REMOVE_RECURSE ${dir})
file(MAKE_DIRECTORY ${tree}/demo ${dir}/empty)

find_program(unshare unshare)
set(ns "")
if(unshare)
  foreach(how "-m;-n" "-r;-m;-n")
    execute_process(COMMAND ${unshare} ${how} mount --bind ${dir}/empty ${dir}/empty
      RESULT_VARIABLE rc OUTPUT_QUIET ERROR_QUIET)
    if(rc EQUAL 0)
      set(ns ${unshare} ${how})
      break()
    endif()
  endforeach()
endif()
if(NOT ns)
  message(STATUS "offline: no mount namespace to hide the packages in, skipped")
  return()
endif()
file(GLOB entries RELATIVE ${source} ${source}/* ${source}/.clang-format)
foreach(entry ${entries})
  if(NOT entry MATCHES "^(build.*|demo|out)$")
    file(CREATE_LINK ${source}/${entry} ${tree}/${entry} SYMBOLIC)
  endif()
endforeach()
file(GLOB entries RELATIVE ${source}/demo ${source}/demo/*)
foreach(entry ${entries})
  file(CREATE_LINK ${source}/demo/${entry} ${tree}/demo/${entry} SYMBOLIC)
endforeach()

# What the packages libgtest-dev, googletest, libgmock-dev, libbenchmark-dev
# and libeigen3-dev install where CMake looks.
file(GLOB hidden LIST_DIRECTORIES true
  /usr/include/gtest /usr/include/gmock /usr/include/benchmark /usr/include/eigen3
  /usr/src/googletest /usr/src/gtest /usr/src/gmock /usr/share/eigen3
  /usr/lib/cmake/GTest /usr/lib/*/cmake/GTest /usr/lib/cmake/benchmark /usr/lib/*/cmake/benchmark
  /usr/share/pkgconfig/eigen3.pc /usr/lib/*/pkgconfig/gtest*.pc
  /usr/local/include/gtest /usr/local/lib/cmake/GTest)
string(REPLACE ";" " " hidden "${hidden}")
file(WRITE ${dir}/user.sh "set -e
for d in ${hidden}; do
  [ -e \"$d\" ] || continue
  if [ -d \"$d\" ]; then mount --bind '${dir}/empty' \"$d\"; else mount --bind /dev/null \"$d\"; fi
done
cd '${tree}'
cmake -S . -B build >'${dir}/configure.log' 2>&1
cmake --build build >'${dir}/build.log' 2>&1
cmake --install build --prefix '${dir}/prefix' >'${dir}/install.log' 2>&1
echo 0 | demo/run >'${dir}/demo.out' 2>'${dir}/demo.err'
hide() {
  for tool; do
    if p=$(command -v \"$tool\"); then mount --bind /dev/null \"$(readlink -f \"$p\")\"; fi
  done
}
hide make gmake
if command -v ninja >/dev/null; then echo 0 | demo/run >'${dir}/ninja.out' 2>'${dir}/ninja.err'; fi
hide ninja
status=0
echo 0 | demo/run >'${dir}/none.out' 2>'${dir}/none.err' || status=$?
echo $status >'${dir}/none.status'
")
message(STATUS "offline: plain build, install and demo/run without GoogleTest or a network")
execute_process(COMMAND ${CMAKE_COMMAND} -E env CMAKE_BUILD_PARALLEL_LEVEL=${jobs} ${ns} sh ${dir}/user.sh
  RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  foreach(log configure build install demo.err)
    if(EXISTS ${dir}/${log}.log)
      file(READ ${dir}/${log}.log text)
      message("${log}:\n${text}")
    endif()
  endforeach()
  message(FATAL_ERROR "offline: the plain build failed (${rc}); logs in ${dir}")
endif()

function(expect what ok)
  if(NOT ok)
    message(FATAL_ERROR "offline: ${what} (logs in ${dir})")
  endif()
endfunction()
file(READ ${dir}/configure.log configure)
string(FIND "${configure}" "-- zumatrix: GoogleTest not found, tests off (install libgtest-dev, or -DZUMATRIX_TEST=ON to download it)\n" at)
expect("no line on the tests being off" NOT at EQUAL -1)
string(FIND "${configure}" "-- zumatrix: no build type given, building Release" at)
expect("no line on the default build type" NOT at EQUAL -1)
file(STRINGS ${tree}/build/CMakeCache.txt cache REGEX "^(CMAKE_BUILD_TYPE|ZUMATRIX_TEST|ZUMATRIX_BENCH):")
expect("the cache holds ${cache}"
  "${cache}" STREQUAL "CMAKE_BUILD_TYPE:STRING=Release;ZUMATRIX_BENCH:BOOL=OFF;ZUMATRIX_TEST:BOOL=OFF")
file(READ ${dir}/build.log build)
expect("the build went for GoogleTest" NOT build MATCHES "googletest")
foreach(file include/zumatrix.h lib*/libzumatrix.a lib*/cmake/zumatrix/zumatrix-config.cmake
    lib*/pkgconfig/zumatrix.pc)
  file(GLOB found ${dir}/prefix/${file})
  expect("${file} not installed" found)
endforeach()
file(READ ${dir}/demo.out out)
file(READ ${dir}/demo.err err)
expect("demo/run wrote more than the menu:\n${out}" out STREQUAL "Please choose an option:

1. Matrix Arithmetic
2. Matrix Properties
3. Vector Arithmetic
0. Exit
")
expect("demo/run wrote on stderr:\n${err}" err STREQUAL "")
message(STATUS "offline: builds, installs and runs the demo")

# demo/run with Ninja alone, then with neither build tool.
if(EXISTS ${dir}/ninja.out)
  file(READ ${dir}/ninja.out ninja_out)
  file(READ ${dir}/ninja.err ninja_err)
  expect("demo/run with Ninja alone wrote:\n${ninja_out}\n${ninja_err}"
    ninja_out STREQUAL out AND ninja_err STREQUAL "")
  message(STATUS "offline: demo/run builds with Ninja where make is missing")
else()
  message(STATUS "offline: Ninja not installed, demo/run without make not tried")
endif()
file(READ ${dir}/none.status none_status)
file(READ ${dir}/none.err none_err)
expect("demo/run without make or ninja ended with ${none_status}and wrote:\n${none_err}"
  none_status STREQUAL "1\n" AND none_err MATCHES "^demo/run: neither make nor ninja is installed")
message(STATUS "offline: demo/run says so where neither make nor Ninja is installed")

# A multi-configuration generator keeps its configurations: no build type is
# chosen for it, and configure says nothing of one.
find_program(ninja ninja)
if(ninja)
  execute_process(COMMAND ${CMAKE_COMMAND} -S ${tree} -B ${dir}/multi -G "Ninja Multi-Config"
      -DZUMATRIX_TEST=OFF -DZUMATRIX_BENCH=OFF
    OUTPUT_VARIABLE configure ERROR_VARIABLE configure RESULT_VARIABLE rc)
  expect("configuring for Ninja Multi-Config failed:\n${configure}" rc EQUAL 0)
  file(STRINGS ${dir}/multi/CMakeCache.txt build_type REGEX "^CMAKE_BUILD_TYPE:")
  expect("a build type was chosen for Ninja Multi-Config: ${build_type}"
    NOT build_type MATCHES "=." AND NOT configure MATCHES "build type")
  message(STATUS "offline: Ninja Multi-Config keeps its configurations")
endif()
