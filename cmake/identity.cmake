# Builds tests/identity/corpus.cpp against the library at BASE and against
# the working tree, with g++ and clang++ at -O0, -O2 and -O3 -march=native,
# runs every build on the same corpus and fails unless each output equals
# that of BASE built the same way. BASE is by default the last commit before
# the int rank and the int rows' wide integers were rewritten.
#
#   cmake [-DBASE=<commit>] [-DCOUNT=3000] -P cmake/identity.cmake
cmake_minimum_required(VERSION 3.20)

if(NOT DEFINED BASE)
  set(BASE 4894bae)
endif()
if(NOT DEFINED COUNT)
  set(COUNT 3000)
endif()
include(${CMAKE_CURRENT_LIST_DIR}/ZumatrixScript.cmake)
set(dir ${source}/build-identity)
file(REMOVE_RECURSE ${dir})
file(MAKE_DIRECTORY ${dir}/base)
execute_process(COMMAND git -C ${source} archive --format=tar ${BASE} lib
  COMMAND tar -x -C ${dir}/base RESULTS_VARIABLE rcs)
if(NOT rcs STREQUAL "0;0")
  message(FATAL_ERROR "identity: cannot extract lib/ at ${BASE}")
endif()

find_program(gxx NAMES g++ REQUIRED)
find_program(clangxx NAMES clang++ clang++-14 REQUIRED)
set(levels "-O0" "-O2" "-O3 -march=native")

# Compiles both versions at every level with one compiler, then runs the
# six binaries in parallel.
set(pairs "")
foreach(cxx ${gxx} ${clangxx})
  set(runs "")
  get_filename_component(cname ${cxx} NAME)
  foreach(level ${levels})
    string(REGEX REPLACE "[^A-Za-z0-9]+" "" lname "${level}")
    foreach(version base tree)
      if(version STREQUAL "base")
        set(lib ${dir}/base/lib)
      else()
        set(lib ${source}/lib)
      endif()
      file(GLOB sources ${lib}/*.cpp)
      separate_arguments(flags UNIX_COMMAND "${level}")
      set(exe ${dir}/${cname}-${lname}-${version})
      message(STATUS "identity: ${cname} ${level} ${version}")
      run(${cxx} -std=c++17 ${flags} -ffp-contract=off -I${lib} -I${source}/include
          ${source}/tests/identity/corpus.cpp ${sources} -o ${exe})
      list(APPEND runs COMMAND sh -c "'${exe}' ${COUNT} > '${exe}.txt'")
    endforeach()
    list(APPEND pairs ${dir}/${cname}-${lname})
  endforeach()
  message(STATUS "identity: running ${COUNT} matrices in every ${cname} build")
  execute_process(${runs} RESULTS_VARIABLE rcs)
  foreach(rc ${rcs})
    if(NOT rc EQUAL 0)
      message(FATAL_ERROR "identity: a corpus run failed (${rcs})")
    endif()
  endforeach()
endforeach()

set(failed 0)
foreach(p ${pairs})
  file(STRINGS ${p}-base.txt want)
  file(STRINGS ${p}-tree.txt got)
  list(LENGTH want n)
  if(NOT n EQUAL COUNT OR NOT want STREQUAL got)
    message(SEND_ERROR "identity: ${p}-tree.txt differs from ${p}-base.txt")
    set(failed 1)
  else()
    get_filename_component(name ${p} NAME)
    message(STATUS "identity: ${name}: ${n} matrices, identical")
  endif()
endforeach()
if(failed)
  message(FATAL_ERROR "identity: results differ")
endif()
message(STATUS "identity: all builds identical to ${BASE}")
