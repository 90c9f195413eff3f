#include "det_int.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>

#include "detail.h"
#include "intops.h"

namespace zu::detail {

// The elimination is the kernels'; here its rows are laid out.
int det_mod32(const int* d, int n) {
  // Padded rows from a line boundary on, zeroed (the loops read the
  // padding), exchanged by their pointers. A count that would wrap is one
  // that alloc() refuses.
  const auto width = static_cast<std::size_t>(n), stride = padded32(width);
  constexpr std::size_t slack = kLine / sizeof(std::uint32_t);
  const std::size_t count = width <= (std::numeric_limits<std::size_t>::max() - slack) / stride
                                ? width * stride + slack
                                : std::numeric_limits<std::size_t>::max();
  buffer<std::uint32_t> a(count, kMatrixNoMemory);
  buffer<std::uint32_t*> row_list(width, kMatrixNoMemory);
  std::uint32_t** rows = row_list.get();
  std::uint32_t* base = on_line(a.get());
  for (int i = 0; i < n; ++i) {
    rows[i] = base + static_cast<std::size_t>(i) * stride + (stride - width);
    // The same bits: int and uint32_t share their representation.
    std::memcpy(rows[i], d + area(i, n), width * sizeof(int));
  }
  return static_cast<int>(int_kernels_active().det_mod32(rows, width));
}

}  // namespace zu::detail
