// The whole dialogue of the demonstration program, driven in-process by the
// fuzzer's bytes as typed input, with every key wait taking the next byte.

#include <cstddef>
#include <cstdint>
#include <iostream>
#include <sstream>
#include <string>

#include "console.h"
#include "discard.h"
#include "screens.h"

namespace {

// A console that reads its keys from the same input as the screens, as the
// program does when its input is not a terminal.
class Keys : public zumdemo::Console {
 public:
  explicit Keys(std::istream& in) : in(in) {}
  void clrscr() override {}
  int getch(const char* /*prompt*/) override { return in.get(); }

 private:
  std::istream& in;
};

// Sizes come from the input; a run of more than two digits could ask for a
// matrix too large to compute with in a fuzzing budget, so such inputs are
// left out.
bool small_numbers(const std::uint8_t* data, std::size_t size) {
  int run = 0;
  for (std::size_t k = 0; k < size; ++k) {
    run = data[k] >= '0' && data[k] <= '9' ? run + 1 : 0;
    if (run > 2) return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  std::cerr.rdbuf(&fuzz::discard());
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (!small_numbers(data, size)) return 0;
  std::istringstream in(std::string(reinterpret_cast<const char*>(data), size));
  std::ostream out(&fuzz::discard());
  Keys keys(in);
  zumdemo::menu(in, out, keys);
  return 0;
}
