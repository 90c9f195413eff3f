// Writes the bit patterns of every operation's results on seeded inputs, one
// result a line, so that the output of two builds (other platforms, other
// compilers and flags) can be compared byte for byte. The inputs come from
// the program's own generator and exact integer arithmetic, never from a
// standard distribution, whose results differ between standard libraries.
// The output goes to standard output.

#include <zumatrix.h>

#include <climits>
#include <cstdint>
#include <iostream>
#include <limits>
#include <sstream>
#include <string>
#include <type_traits>

#include "bits.h"

namespace {

using bits::bits_t;

// The generator, with the small integers the inputs use.
struct rng : bits::rng {
  int small() { return below(19) - 9; }
};

template <class E>
std::string hex(E x) {
  static const char digits[] = "0123456789abcdef";
  const bits_t<E> u = bits::of(x);
  std::string s(2 * sizeof u, '0');
  for (std::size_t k = 0; k < s.size(); ++k) s[s.size() - 1 - k] = digits[(u >> (4 * k)) & 15u];
  return s;
}

// Large results are written as one FNV-1a hash per row, which still shows
// where two outputs part, at a fraction of the size.
constexpr int kFull = 36;

template <class E>
std::uint64_t row_hash(const zu::Matrix<E>& m, int i) {
  std::uint64_t h = 0xcbf29ce484222325u;
  for (int j = 1; j <= m.ncols(); ++j) {
    std::uint64_t u = bits::of(m(i, j));
    for (std::size_t b = 0; b < sizeof(E); ++b, u >>= 8) h = (h ^ (u & 0xffu)) * 0x100000001b3u;
  }
  return h;
}

// Everything the library writes to cerr is caught and written into the
// output after the result it came with.
class writer {
 public:
  explicit writer(std::ostream& os) : os_(os), old_(std::cerr.rdbuf(err_.rdbuf())) {}
  ~writer() { std::cerr.rdbuf(old_); }
  writer(const writer&) = delete;
  writer& operator=(const writer&) = delete;

  void head(const std::string& name) { os_ << "== " << name << '\n'; }

  template <class E>
  void mat(const char* what, const zu::Matrix<E>& m) {
    os_ << what << ' ' << m.nrows() << 'x' << m.ncols();
    if (m.nrows() * m.ncols() <= kFull) {
      for (int i = 1; i <= m.nrows(); ++i)
        for (int j = 1; j <= m.ncols(); ++j) os_ << ' ' << hex(m(i, j));
    } else {
      for (int i = 1; i <= m.nrows(); ++i) os_ << " #" << hex(row_hash(m, i));
    }
    end();
  }

  template <class E>
  void vec(const char* what, const zu::Vector<E>& v) {
    os_ << what << ' ' << (v.align() == zu::V_HORIZ ? 'h' : 'v') << v.len();
    for (int k = 1; k <= v.len(); ++k) os_ << ' ' << hex(v(k));
    end();
  }

  template <class E>
  void val(const char* what, E x) {
    os_ << what << ' ' << hex(x);
    end();
  }

  void num(const char* what, long long x) {
    os_ << what << ' ' << x;
    end();
  }

  // A text form, with its line feeds and tabs made visible.
  void text(const char* what, const std::string& t) {
    os_ << what << ' ';
    for (char c : t) {
      if (c == '\n')
        os_ << "\\n";
      else if (c == '\t')
        os_ << "\\t";
      else
        os_ << c;
    }
    end();
  }

 private:
  void end() {
    os_ << '\n';
    const std::string e = err_.str();
    if (e.empty()) return;
    err_.str("");
    text("!", e);
  }

  std::ostream& os_;
  std::ostringstream err_;
  std::streambuf* old_;
};

template <class X>
std::string text_of(const X& x) {
  std::ostringstream os;
  os << x;
  return os.str();
}

enum class kind { small, frac, bits, extreme, deficient };

const char* name_of(kind k) {
  switch (k) {
    case kind::small:
      return "small";
    case kind::frac:
      return "frac";
    case kind::bits:
      return "bits";
    case kind::extreme:
      return "extreme";
    default:
      return "deficient";
  }
}

template <class E>
const char* type_name() {
  if (std::is_same_v<E, int>) return "int";
  return std::is_same_v<E, float> ? "float" : "double";
}

// Values at the edges of each type, NaNs with other signs and payloads among
// them, since copies must keep those bits and results must not.
template <class E>
E extreme(rng& g) {
  using L = std::numeric_limits<E>;
  if constexpr (std::is_same_v<E, int>) {
    static const int table[] = {0,     1,      -1,      INT_MIN, INT_MAX,    INT_MIN + 1,
                                46341, -46341, 1 << 16, 1 << 30, -(1 << 30), 3};
    return table[g.below(sizeof table / sizeof table[0])];
  } else {
    using U = bits_t<E>;
    const U sign = U(1) << (8 * sizeof(E) - 1);
    const E table[] = {E(0),
                       bits::from<E>(sign),
                       E(1),
                       E(-1),
                       L::denorm_min(),
                       -L::denorm_min(),
                       bits::from<E>(bits::of(L::min()) - 1),
                       L::min(),
                       -L::min(),
                       L::max(),
                       -L::max(),
                       L::max() / 2,
                       bits::from<E>(bits::of(E(1)) + 1),
                       L::infinity(),
                       -L::infinity(),
                       L::quiet_NaN(),
                       bits::from<E>(bits::of(L::quiet_NaN()) | sign),
                       bits::from<E>(bits::of(L::quiet_NaN()) | 5)};
    return table[g.below(sizeof table / sizeof table[0])];
  }
}

template <class E>
E element(rng& g, kind k) {
  switch (k) {
    case kind::small:
      return static_cast<E>(g.small());
    case kind::frac:
      // Full-precision values in [-4, 4), where sums of products rarely
      // leave the range and every rounding shows.
      if constexpr (std::is_same_v<E, int>) {
        return g.below(2001) - 1000;
      } else if constexpr (std::is_same_v<E, float>) {
        return static_cast<float>(static_cast<std::int32_t>(g.next() >> 40) - (1 << 23)) * 0x1p-21f;
      } else {
        return static_cast<double>(static_cast<std::int64_t>(g.next() >> 11) -
                                   (std::int64_t(1) << 52)) *
               0x1p-50;
      }
    case kind::bits:
      if constexpr (std::is_same_v<E, int>)
        return static_cast<int>(static_cast<std::int64_t>(g.next() >> 32) - 0x80000000LL);
      else
        return bits::from<E>(static_cast<bits_t<E>>(g.next()));
    default:
      return g.below(2) ? extreme<E>(g) : static_cast<E>(g.small());
  }
}

template <class E>
zu::Matrix<E> make(rng& g, kind k, int n, int m) {
  zu::Matrix<E> a(n, m);
  if (k != kind::deficient) {
    for (int i = 1; i <= n; ++i)
      for (int j = 1; j <= m; ++j) a(i, j) = element<E>(g, k);
    return a;
  }
  // Half the rows (at least one) are free; each other row is an exact
  // combination of them: small-integer combinations of small-integer rows,
  // or a free row scaled by a power of two.
  const int free = (n + 1) / 2;
  const bool combine = std::is_same_v<E, int> || n % 2 == 0;
  for (int i = 1; i <= free; ++i)
    for (int j = 1; j <= m; ++j) a(i, j) = element<E>(g, combine ? kind::small : kind::frac);
  for (int i = free + 1; i <= n; ++i) {
    const int r1 = 1 + g.below(free), r2 = 1 + g.below(free);
    const int c1 = g.small(), c2 = g.small();
    const int shift = g.below(7) - 3;
    for (int j = 1; j <= m; ++j) {
      if (combine)
        a(i, j) = static_cast<E>(c1 * static_cast<int>(a(r1, j)) + c2 * static_cast<int>(a(r2, j)));
      else
        a(i, j) = static_cast<E>(a(r1, j) * (shift < 0 ? 1.0 / (1 << -shift) : 1 << shift));
    }
  }
  // The dependent rows are spread among the free ones.
  for (int i = n; i > 1; --i) {
    const int r = 1 + g.below(i);
    for (int j = 1; j <= m; ++j) {
      const E t = a(i, j);
      a(i, j) = a(r, j);
      a(r, j) = t;
    }
  }
  return a;
}

template <class E>
std::string predicates(const zu::Matrix<E>& a) {
  const zu::BOOL p[] = {a.diag(),   a.iden(),    a.scalar(), a.sym(), a.antisym(),
                        a.square(), a.stepped(), a.reg(),    a.sing()};
  std::string s;
  for (zu::BOOL b : p) s += b == zu::TRUE ? '1' : '0';
  return s;
}

template <class E>
void vectors(writer& w, rng& g, const zu::Matrix<E>& a, const zu::Matrix<E>& b, E s) {
  const int n = a.nrows();
  const zu::Vector<E> r = a.row(1 + g.below(n));
  const zu::Vector<E> r2 = b.row(1 + g.below(n));
  const zu::Vector<E> c = b.col(1 + g.below(n));
  if (n <= 4) {
    w.text("row text", text_of(r));
    w.text("col text", text_of(c));
  }
  w.vec("row", r);
  w.vec("col", c);
  w.val("row*col", r * c);
  w.val("row*row", r * r2);
  w.val("col*col", c * c);
  w.val("|row|", r.abs());
  w.val("|col|", c.abs());
  w.vec("row+row", r + r2);
  w.vec("row-row", r - r2);
  w.vec("row+col", r + c);
  w.vec("-row", -r);
  w.vec("s*row", s * r);
  w.vec("row.T", r.T());
  w.num("lead", r.lead());
  w.num("row==row", (r == r) == zu::TRUE);
}

template <class E>
void one_case(writer& w, kind k, int n, std::uint64_t seed) {
  rng g{{seed}};
  w.head(std::string(type_name<E>()) + ' ' + name_of(k) + ' ' + std::to_string(n));
  const int m = 1 + (n * 7) % 11;
  const zu::Matrix<E> a = make<E>(g, k, n, n);
  const zu::Matrix<E> b = make<E>(g, k, n, n);
  const zu::Matrix<E> c = make<E>(g, k, n, m);
  const E s = k == kind::deficient ? E(2) : element<E>(g, k);
  w.mat("a", a);
  w.mat("b", b);
  w.mat("c", c);
  w.val("s", s);
  if (n <= 4) {
    w.text("a text", text_of(a));
    w.text("c text", text_of(c));
    zu::Matrix<E> back(n, n);
    std::istringstream in(text_of(a));
    in >> back;
    w.mat("a text in", back);
  }
  w.mat("a+b", a + b);
  w.mat("a-b", a - b);
  w.mat("-a", -a);
  w.mat("s*a", s * a);
  w.mat("a*b", a * b);
  w.mat("a*c", a * c);
  w.mat("c.T*a", c.T() * a);
  w.mat("a.T", a.T());
  w.mat("c.T", c.T());
  w.val("tr", a.tr());
  w.val("det", a.det());
  w.num("rank", a.rank());
  w.num("rank c", c.rank());
  w.num("rank c.T", c.T().rank());
  const zu::Matrix<E> st = a.step();
  w.mat("step", st);
  w.mat("step c", c.step());
  w.mat("canon", a.canon());
  w.mat("canon c.T", c.T().canon());
  const zu::Matrix<E> inv = a.inv();
  w.mat("inv", inv);
  w.mat("solve c", a.solve(c));
  if (n <= 4) {
    w.text("step text", text_of(st));
    w.text("inv text", text_of(inv));
  }
  w.text("pred", predicates(a));
  w.text("pred a+a.T", predicates(a + a.T()));
  w.text("pred step", predicates(st));
  w.num("a==a", (a == a) == zu::TRUE);
  vectors(w, g, a, b, s);
  if (m != n) {
    w.mat("a+c", a + c);
    w.val("det c", c.det());
    w.mat("inv c", c.inv());
  }
}

template <class E>
void all_cases(writer& w) {
  const kind kinds[] = {kind::small, kind::frac, kind::bits, kind::extreme, kind::deficient};
  std::uint64_t seed = sizeof(E) * 1000003u + (std::is_same_v<E, int> ? 7u : 0u);
  // Every kind up to 12 x 12; above that two kinds a size, in turn, and the
  // large sizes only where the work stays short under emulation (int rows
  // of 90 grow to many limbs in the reduction).
  for (int n = 1; n <= 12; ++n)
    for (kind k : kinds) one_case<E>(w, k, n, seed++);
  for (int n = 13; n <= 25; ++n)
    for (int t : {n % 5, (n + 2) % 5}) one_case<E>(w, kinds[t], n, seed++);
  for (int n : {50, 90})
    for (kind k : {kind::frac, kind::deficient})
      if (n == 50 || !std::is_same_v<E, int>) one_case<E>(w, k, n, seed++);
}

// Int matrices of det +-1, whose inverse is exact where it fits in int: a
// unit lower times a unit upper triangular matrix with up to `per_row`
// entries in [-2, 2] a row, the first row negated in every other case; the
// last one has elements of the inverse beyond int.
void unimodular_cases(writer& w) {
  struct shape {
    int n, per_row;
  };
  std::uint64_t seed = 77;
  for (const shape s : {shape{2, 2}, shape{3, 2}, shape{5, 2}, shape{12, 2}, shape{25, 2},
                        shape{50, 2}, shape{40, 10}, shape{50, 20}}) {
    const int n = s.n;
    rng g{{seed++}};
    w.head("int unimodular " + std::to_string(n) + ' ' + std::to_string(s.per_row));
    zu::Matrix<int> l(n, n), u(n, n);
    for (int i = 1; i <= n; ++i) {
      l(i, i) = u(i, i) = 1;
      for (int k = 0; k < s.per_row; ++k) {
        if (i > 1) l(i, 1 + g.below(i - 1)) = g.below(5) - 2;
        if (i < n) u(i, i + 1 + g.below(n - i)) = g.below(5) - 2;
      }
    }
    zu::Matrix<int> a = l * u;
    if (seed % 2 == 0)
      for (int j = 1; j <= n; ++j) a(1, j) = -a(1, j);
    w.mat("a", a);
    w.mat("inv", a.inv());
  }
}

}  // namespace

int main() {
  {
    writer w(std::cout);
    all_cases<int>(w);
    unimodular_cases(w);
    all_cases<float>(w);
    all_cases<double>(w);
  }
  std::cout.flush();
  return std::cout ? 0 : 1;
}
