// Exits with 0 when the library's fused multiply-add, on the path this
// target takes, rounds once: cases that a product and a separate sum, or a
// sum rounded twice, get wrong.
#include <cstdio>
#include <limits>

#include "fma.h"

int main() {
  using D = std::numeric_limits<double>;
  using F = std::numeric_limits<float>;
  const double x = 1 + 0x1p-30;
  const bool ok[] = {
      zu::detail::fma(D::max(), 2.0, -D::max()) == D::max(),
      zu::detail::fma(F::max(), 2.0f, -F::max()) == F::max(),
      zu::detail::fma(x, x, -(1 + 0x1p-29)) == 0x1p-60,
      zu::detail::fma(0x1p-27, 0x1p-26, 1.0) == 1.0,
      zu::detail::fma(0x1p-27 + 0x1p-79, 0x1p-26, 1.0) == 1 + 0x1p-52,
      zu::detail::fma(1.5, D::denorm_min(), 4 * D::denorm_min()) == 6 * D::denorm_min(),
      zu::detail::fma(1.0f + 0x1p-23f, 1.0f - 0x1p-24f, -1.0f) == 0x1p-24f - 0x1p-47f,
  };
  for (unsigned k = 0; k < sizeof ok / sizeof ok[0]; ++k)
    if (!ok[k]) {
      std::printf("case %u is not fused\n", k + 1);
      return 1;
    }
  return 0;
}
