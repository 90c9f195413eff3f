# Configures the project beside this script (no build: the compile commands
# say what matters) and fails unless
#  - without a build type, the library's sources are compiled optimised, the
#    including project's own target is not, and configure says so in one line;
#  - with the project's own build type, the library takes that alone, and a
#    parent that sets ZUMATRIX_MASTER_PROJECT gets the top-level defaults
#    (zumdemo) without its build type being changed.
#
#   cmake -DSOURCE_DIR=... -DWORK_DIR=... -DCXX=... [-DGENERATOR=...] -P check.cmake
cmake_minimum_required(VERSION 3.20)

set(generator "")
if(GENERATOR)
  set(generator -G ${GENERATOR})
endif()

# Configures into WORK_DIR/<name> with the extra arguments; sets `commands`
# to the compile commands as "file: command" lines and `log` to the output.
function(configure name)
  set(dir ${WORK_DIR}/${name})
  file(REMOVE_RECURSE ${dir})
  execute_process(COMMAND ${CMAKE_COMMAND} -S ${CMAKE_CURRENT_LIST_DIR} -B ${dir} ${generator}
      -DCMAKE_CXX_COMPILER=${CXX} -DCMAKE_EXPORT_COMPILE_COMMANDS=ON
      -DZUMATRIX_SOURCE_DIR=${SOURCE_DIR} ${ARGN}
    OUTPUT_VARIABLE out ERROR_VARIABLE out RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "configuring ${name} failed:\n${out}")
  endif()
  file(READ ${dir}/compile_commands.json json)
  string(JSON count LENGTH "${json}")
  math(EXPR last "${count} - 1")
  set(lines "")
  foreach(i RANGE ${last})
    string(JSON file GET "${json}" ${i} file)
    string(JSON command GET "${json}" ${i} command)
    string(APPEND lines "${file}: ${command}\n")
  endforeach()
  set(commands "${lines}" PARENT_SCOPE)
  set(log "${out}" PARENT_SCOPE)
  file(STRINGS ${dir}/CMakeCache.txt cache REGEX "^CMAKE_BUILD_TYPE:")
  set(build_type "${cache}" PARENT_SCOPE)
endfunction()

# The command that compiles the source ending in `suffix`.
function(command_of suffix var)
  string(REGEX MATCH "[^\n]*${suffix}: [^\n]*" line "${commands}")
  if(NOT line)
    message(FATAL_ERROR "no compile command for ${suffix}:\n${commands}")
  endif()
  set(${var} "${line}" PARENT_SCOPE)
endfunction()

set(optimised " [-/]O[0-9a-z]* ")

configure(plain)
command_of("/lib/matrix[.]cpp" lib)
command_of("/consumer/main[.]cpp" own)
if(NOT lib MATCHES "${optimised}")
  message(FATAL_ERROR "without a build type the library is compiled unoptimised:\n${lib}")
endif()
if(own MATCHES "${optimised}")
  message(FATAL_ERROR "the including project's own target took the library's flags:\n${own}")
endif()
string(REGEX MATCHALL "-- zumatrix: no build type given, compiling the zumatrix library with [^\n]*\n"
  lines "${log}")
list(LENGTH lines n)
if(NOT n EQUAL 1)
  message(FATAL_ERROR "configure did not say once that the library is optimised:\n${log}")
endif()
if(build_type MATCHES "=.")
  message(FATAL_ERROR "add_subdirectory chose a build type: ${build_type}")
endif()

configure(debug-master -DCMAKE_BUILD_TYPE=Debug -DPROBE_MASTER=ON -DZUMATRIX_TEST=OFF
  -DZUMATRIX_BENCH=OFF)
command_of("/lib/matrix[.]cpp" lib)
if(lib MATCHES "${optimised}" OR log MATCHES "no build type given")
  message(FATAL_ERROR "the project's Debug build type was not the library's alone:\n${lib}")
endif()
command_of("/demo/main[.]cpp" demo)
if(NOT build_type STREQUAL "CMAKE_BUILD_TYPE:STRING=Debug")
  message(FATAL_ERROR "ZUMATRIX_MASTER_PROJECT changed the project's build type: ${build_type}")
endif()
