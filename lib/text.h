// Internal to the library's implementation files; not installed.

#ifndef ZUMATRIX_TEXT_H
#define ZUMATRIX_TEXT_H

#include <iosfwd>

namespace zu::detail {

// Extracts one element as `is >> x` does, and for float and double also the
// words the text form writes for what has no digits: inf and -inf (also
// infinity), nan and -nan, in any case, with an optional sign.
template <class E>
void read_element(std::istream& is, E& x);

}  // namespace zu::detail

#endif  // ZUMATRIX_TEXT_H
