// An output stream buffer that drops everything, for the fuzzers: messages
// on cerr and the dialogue are part of what is exercised, but writing them
// out would only slow the fuzzer down.

#ifndef ZUMATRIX_FUZZ_DISCARD_H
#define ZUMATRIX_FUZZ_DISCARD_H

#include <streambuf>

namespace fuzz {

struct Discard : std::streambuf {
  int overflow(int c) override { return c; }
};

// The one instance, which cerr is pointed at once.
inline Discard& discard() {
  static Discard d;
  return d;
}

}  // namespace fuzz

#endif  // ZUMATRIX_FUZZ_DISCARD_H
