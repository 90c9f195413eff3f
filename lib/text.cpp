// Reading one element of the text form, infinities and NaNs included.
#include "text.h"

#include <istream>
#include <limits>
#include <type_traits>

#include "detail.h"

namespace zu::detail {

namespace {

using traits = std::istream::traits_type;

int lower(traits::int_type c) { return c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c; }

// Takes the letters of `word` from sb, in any case; false at the first one
// that differs, which is left in the stream.
bool take(std::streambuf* sb, const char* word) {
  for (; *word != '\0'; ++word) {
    if (lower(sb->sgetc()) != *word) return false;
    sb->sbumpc();
  }
  return true;
}

// The word after a sign or at the start of an element, its first letter
// next in sb: inf, infinity or nan. False when it is none of them.
template <class E>
bool read_word(std::streambuf* sb, bool negative, E& x) {
  E value = 0;
  if (lower(sb->sgetc()) == 'i') {
    if (!take(sb, "inf")) return false;
    // "infinity" in full, as strtod takes it; "inf" alone is what is written.
    if (lower(sb->sgetc()) == 'i' && !take(sb, "inity")) return false;
    value = std::numeric_limits<E>::infinity();
  } else {
    if (!take(sb, "nan")) return false;
    value = std::numeric_limits<E>::quiet_NaN();
  }
  x = negative ? -value : value;
  return true;
}

template <class E>
void read_real(std::istream& is, E& x) {
  // The sentry skips white space as the stream's own extraction would.
  const std::istream::sentry ok(is);
  if (!ok) return;
  std::streambuf* sb = is.rdbuf();
  traits::int_type c = sb->sgetc();
  const bool sign = c == '+' || c == '-';
  const bool negative = c == '-';
  if (sign) c = sb->snextc();
  const int l = lower(c);
  if (l == 'i' || l == 'n') {
    std::ios_base::iostate state = std::ios_base::goodbit;
    if (!read_word(sb, negative, x)) {
      x = 0;
      state |= std::ios_base::failbit;
    }
    if (traits::eq_int_type(sb->sgetc(), traits::eof())) state |= std::ios_base::eofbit;
    is.setstate(state);
    return;
  }
  if (!sign) {
    is >> x;
    return;
  }
  // After a sign only a number may follow: not white space, not a second sign.
  if (!(c >= '0' && c <= '9') && c != '.') {
    x = 0;
    is.setstate(traits::eq_int_type(c, traits::eof())
                    ? std::ios_base::failbit | std::ios_base::eofbit
                    : std::ios_base::failbit);
    return;
  }
  // Negating the magnitude is exact, and gives what the stream gives for the
  // signed text, the lowest value for one beyond the range included.
  E magnitude = 0;
  is >> magnitude;
  x = negative && !(is.fail() && magnitude == 0) ? -magnitude : magnitude;
}

}  // namespace

template <class E>
void read_element(std::istream& is, E& x) {
  if constexpr (std::is_integral_v<E>)
    is >> x;
  else
    read_real(is, x);
}

// NOLINTBEGIN(bugprone-macro-parentheses)
#define ZU_INSTANTIATE(E) template void read_element<E>(std::istream&, E&);
ZU_FOR_EACH_ELEMENT(ZU_INSTANTIATE)
#undef ZU_INSTANTIATE
// NOLINTEND(bugprone-macro-parentheses)

}  // namespace zu::detail
