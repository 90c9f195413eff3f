#include <ios>

#include "detail.h"

namespace zu::detail {

void no_memory(const char* msg) {
  // Constructs cout and cerr if no Init has yet (the standard's guarantee,
  // on every library); never destroyed, since out_of_memory() does not return.
  const std::ios_base::Init streams;
  out_of_memory(msg);
}

}  // namespace zu::detail
