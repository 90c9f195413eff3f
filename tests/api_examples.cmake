# The examples of docs/api.md as one program: every ```cpp block followed by
# a ```text block becomes a function whose output, with the messages of cerr
# in their place among it, must be that text. Written at configure time, and
# again whenever the page changes.
function(zumatrix_api_examples doc)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${doc})
  file(READ ${doc} text)
  # Semicolons and brackets would split or join CMake's list elements.
  string(REPLACE ";" "<sc>" text "${text}")
  string(REPLACE "[" "<lb>" text "${text}")
  string(REPLACE "]" "<rb>" text "${text}")
  string(REGEX MATCHALL "```cpp\n[^`]*```\n\n?```text\n[^`]*```" pairs "${text}")
  string(CONCAT cpp "#include <zumatrix.h>\n\n#include <cmath>\n#include <iomanip>\n#include <iostream>\n"
    "#include <limits>\n#include <sstream>\n#include <utility>\n\nnamespace {\n")
  set(calls "")
  set(expected "")
  set(n 0)
  foreach(pair ${pairs})
    math(EXPR n "${n} + 1")
    string(REGEX REPLACE "^```cpp\n([^`]*)```\n\n?```text\n([^`]*)```$" "\\1" code "${pair}")
    string(REGEX REPLACE "^```cpp\n([^`]*)```\n\n?```text\n([^`]*)```$" "\\2" out "${pair}")
    string(APPEND cpp "\nvoid example_${n}() {\n${code}}\n")
    string(APPEND calls "  std::cout << \"--- example ${n}\\n\";\n  example_${n}();\n")
    string(APPEND expected "--- example ${n}\n${out}")
  endforeach()
  string(CONCAT main "\n}  // namespace\n\nint main() {\n"
    "  // The messages stand where they are written among the output.\n"
    "  std::cerr.rdbuf(std::cout.rdbuf());\n${calls}}\n")
  string(APPEND cpp "${main}")
  foreach(var cpp expected)
    string(REPLACE "<sc>" ";" ${var} "${${var}}")
    string(REPLACE "<lb>" "[" ${var} "${${var}}")
    string(REPLACE "<rb>" "]" ${var} "${${var}}")
  endforeach()
  # Rewritten only when they change, so that an unchanged page builds nothing.
  file(WRITE ${CMAKE_CURRENT_BINARY_DIR}/api_examples.cpp.new "${cpp}")
  file(WRITE ${CMAKE_CURRENT_BINARY_DIR}/api_examples.txt.new "${expected}")
  configure_file(${CMAKE_CURRENT_BINARY_DIR}/api_examples.cpp.new
    ${CMAKE_CURRENT_BINARY_DIR}/api_examples.cpp COPYONLY)
  configure_file(${CMAKE_CURRENT_BINARY_DIR}/api_examples.txt.new
    ${CMAKE_CURRENT_BINARY_DIR}/api_examples.txt COPYONLY)
endfunction()
