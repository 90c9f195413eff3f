# Builds the README's tour (main.cpp) as its users would, against a static and
# against a shared build of the library: with the README's find_package
# project and with pkg-config against an installed copy, and with the README's
# add_subdirectory project against the checkout. Every program must run; only
# zumatrix.h is installed, and a project that uses add_subdirectory can
# neither include the library's own headers nor gets a build type chosen.
cmake_minimum_required(VERSION 3.20)

function(run)
  execute_process(COMMAND ${ARGV} RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "failed (${rc}): ${ARGV}")
  endif()
endfunction()

if(NOT PKG_CONFIG)
  message(FATAL_ERROR "pkg-config not found (Debian package pkgconf)")
endif()

# What a user copies from the README is what is built here.
file(READ ${SOURCE_DIR}/README.md readme)
file(READ ${CMAKE_CURRENT_LIST_DIR}/main.cpp tour)
string(FIND "${readme}" "${tour}" at)
if(at EQUAL -1)
  message(FATAL_ERROR "README.md's tour is not tests/consumer/main.cpp")
endif()
string(REGEX MATCHALL "```cmake\n[^`]*```" blocks "${readme}")
foreach(block ${blocks})
  string(REGEX REPLACE "^```cmake\n(.*)```$" "\\1" block "${block}")
  if(block MATCHES "find_package\\(zumatrix ")
    set(installed_project "${block}")
  elseif(block MATCHES "add_subdirectory\\(zumatrix\\)")
    set(subdirectory_project "${block}")
  endif()
endforeach()
if(NOT installed_project OR NOT subdirectory_project)
  message(FATAL_ERROR "README.md lacks a find_package or an add_subdirectory project")
endif()

# A consumer's source folder: the project file and the tour.
function(consumer dir text)
  file(WRITE ${dir}/CMakeLists.txt "${text}")
  configure_file(${CMAKE_CURRENT_LIST_DIR}/main.cpp ${dir}/main.cpp COPYONLY)
endfunction()

# The CPUs this process may use, four at most: the test runs beside others.
include(${SOURCE_DIR}/cmake/ZumatrixJobs.cmake)
zumatrix_jobs(jobs)
if(jobs GREATER 4)
  set(jobs 4)
endif()

file(REMOVE_RECURSE ${WORK_DIR})
set(common -DCMAKE_CXX_COMPILER=${CXX} "-DCMAKE_CXX_FLAGS=${CXX_FLAGS}")
separate_arguments(cxx_flags UNIX_COMMAND "${CXX_FLAGS}")

foreach(shared OFF ON)
  set(dir ${WORK_DIR}/shared-${shared})
  set(prefix ${dir}/prefix)
  message(STATUS "BUILD_SHARED_LIBS=${shared}")
  run(${CMAKE_COMMAND} -S ${SOURCE_DIR} -B ${dir}/library -DBUILD_SHARED_LIBS=${shared}
      -DCMAKE_INSTALL_LIBDIR=lib -DZUMATRIX_WERROR=ON -DZUMATRIX_TEST=OFF -DZUMATRIX_DEMO=OFF
      -DZUMATRIX_BENCH=OFF -DZUMATRIX_INSTALL=ON ${common})
  run(${CMAKE_COMMAND} --build ${dir}/library --parallel ${jobs})
  run(${CMAKE_COMMAND} --install ${dir}/library --prefix ${prefix})
  file(GLOB_RECURSE headers RELATIVE ${prefix}/include ${prefix}/include/*)
  if(NOT headers STREQUAL "zumatrix.h")
    message(FATAL_ERROR "the installed headers are not zumatrix.h alone: ${headers}")
  endif()

  consumer(${dir}/installed "${installed_project}")
  run(${CMAKE_COMMAND} -S ${dir}/installed -B ${dir}/installed/build
      -DCMAKE_PREFIX_PATH=${prefix} ${common})
  run(${CMAKE_COMMAND} --build ${dir}/installed/build)
  run(${dir}/installed/build/tour)

  set(ENV{PKG_CONFIG_PATH} ${prefix}/lib/pkgconfig)
  execute_process(COMMAND ${PKG_CONFIG} --cflags --libs zumatrix
    OUTPUT_VARIABLE pc_flags OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "pkg-config does not find zumatrix in ${prefix}")
  endif()
  separate_arguments(pc_flags UNIX_COMMAND "${pc_flags}")
  run(${CXX} -std=c++17 -Wall -Wextra -Werror ${cxx_flags} ${CMAKE_CURRENT_LIST_DIR}/main.cpp
      ${pc_flags} -Wl,-rpath,${prefix}/lib -o ${dir}/pkg-config-tour)
  run(${dir}/pkg-config-tour)

  # Beside the tour, a file that names one of the library's own headers,
  # which must stay out of reach of the projects that include zumatrix.
  consumer(${dir}/subdirectory "${subdirectory_project}
add_library(private_probe OBJECT EXCLUDE_FROM_ALL private_probe.cpp)
target_link_libraries(private_probe PRIVATE zumatrix::zumatrix)
")
  file(WRITE ${dir}/subdirectory/private_probe.cpp "#include \"detail.h\"\n")
  file(CREATE_LINK ${SOURCE_DIR} ${dir}/subdirectory/zumatrix SYMBOLIC)
  run(${CMAKE_COMMAND} -S ${dir}/subdirectory -B ${dir}/subdirectory/build
      -DBUILD_SHARED_LIBS=${shared} ${common})
  # The including project's build type is its own: zumatrix sets none.
  file(STRINGS ${dir}/subdirectory/build/CMakeCache.txt build_type REGEX "^CMAKE_BUILD_TYPE:")
  if(build_type MATCHES "=.")
    message(FATAL_ERROR "add_subdirectory chose a build type: ${build_type}")
  endif()
  run(${CMAKE_COMMAND} --build ${dir}/subdirectory/build --parallel ${jobs})
  run(${dir}/subdirectory/build/tour)
  execute_process(COMMAND ${CMAKE_COMMAND} --build ${dir}/subdirectory/build --target private_probe
    RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
  if(rc EQUAL 0 OR NOT out MATCHES "detail[.]h")
    message(FATAL_ERROR "a project using add_subdirectory reaches lib/detail.h:\n${out}")
  endif()
endforeach()
