# The warning set the project holds itself to; PRIVATE, so that it never
# reaches the targets of a project that consumes the library.
function(zumatrix_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic -Wshadow -Wconversion)
  if(ZUMATRIX_WERROR)
    target_compile_options(${target} PRIVATE -Werror)
  endif()
endfunction()
