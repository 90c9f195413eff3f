# Compiler flags by compiler family. GCC and Clang share their spelling;
# MSVC gets its own equivalents; any other compiler gets none of them.
if(CMAKE_CXX_COMPILER_ID MATCHES "^(GNU|Clang|AppleClang)$")
  set(ZUMATRIX_GNU_LIKE ON)
else()
  set(ZUMATRIX_GNU_LIKE OFF)
endif()

# Keeps a product and a sum from being fused into one multiply-add where the
# code does not ask for one (MSVC contracts only under /fp:fast or
# /fp:contract since Visual Studio 2022).
if(ZUMATRIX_GNU_LIKE)
  set(ZUMATRIX_NO_FP_CONTRACT -ffp-contract=off)
elseif(MSVC)
  set(ZUMATRIX_NO_FP_CONTRACT /fp:precise)
else()
  set(ZUMATRIX_NO_FP_CONTRACT "")
endif()

# The warning set the project holds itself to; PRIVATE, so that it never
# reaches the targets of a project that consumes the library.
function(zumatrix_warnings target)
  if(ZUMATRIX_GNU_LIKE)
    target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic -Wshadow -Wconversion)
    if(ZUMATRIX_WERROR)
      target_compile_options(${target} PRIVATE -Werror)
    endif()
  elseif(MSVC)
    target_compile_options(${target} PRIVATE /W4 /permissive-)
    if(ZUMATRIX_WERROR)
      target_compile_options(${target} PRIVATE /WX)
    endif()
  endif()
endfunction()
