// zumatrix: dense matrices and vectors with 1-based subscripts.
//
// Misuse (a subscript out of range, operands of unsuitable shapes, a
// singular matrix where a regular one is needed) writes one message to
// std::cerr and yields a documented fallback; nothing throws. The process
// ends, with a message and status 1, only when memory for a block cannot be
// had, wherever that happens (before main too), and never by a signal.
//
// Provided for int, float and double. Float results are computed in double
// and rounded once when stored, and the library is built without implicit
// floating-point contraction, so every platform produces the same bits.
// Every NaN the library computes is stored as the one quiet NaN (sign and
// payload clear), and the text form writes any NaN as `nan`; copies,
// transposes, rows, columns and text input keep the bits they are given. The
// product, the reduction's row loops, LU's loops, the inverse's residual and
// the exact eliminations (ranks, determinants) choose their kernels on
// first use: ZUMATRIX_KERNEL=portable, avx2 or avx512 in the environment
// forces one instruction set for all of them (the same bits), and
// ZUMATRIX_THREADS=n lets a large product, LU's updates, the inverse's
// residual and the exact rank use n threads (default 1: the calling thread
// alone; the same bits for every n); n is 1 to 1024 in decimal digits
// alone, without sign, space or leading zero, and any other nonempty value
// writes a message and counts as 1. Both are read once. Threads may call
// the library at once on distinct objects, or read a shared one.
//
// Deliberate quirks, kept as the library has always behaved; the code that
// makes each one points here by its number.
//
// 1. Zeros. Every test for a zero element (both lead()s, step(), rank(),
//    diag(), stepped(), the singularity test of inv()) counts -0 and NaN
//    as zero: an element is zero unless it compares less or greater than 0.
//    A row of NaNs is a zero row, and a float or double matrix with NaNs has
//    the rank of the matrix with zeros in their place.
// 2. Equality. == and the predicates that compare elements (iden(),
//    scalar(), sym(), antisym()) take two elements as equal unless one
//    compares less than the other: -0 equals 0, and NaN equals anything,
//    NaN included.
// 3. Matrices without rows. stepped(), step(), canon() and rank() of a
//    matrix without rows, and reg() and sing() of the 0 x 0 matrix, write
//    "Subscript out of range - Matrix::lead(1)!" once: stepped() asks for
//    the lead of row 1, and the others report as it does. inv() of the
//    0 x 0 matrix writes that and the message of lead(0), and returns a
//    0 x 0 matrix. row() of a matrix without rows, like col() of one without
//    columns, writes its message and returns zeros.
// 4. Text form of a matrix without columns. Each row is written as one zero
//    and a line feed, and each writes the subscript message of its element
//    (i, 0), since the row's last element is fetched through operator().
// 5. Module-level objects. The library defines four objects, an int and a
//    float 1 x 1 Matrix and then an int and a float one-element Vector,
//    built in that order before main and destroyed after it. Nothing reads
//    them; they are kept because their blocks are obtained before main, so a
//    program linked with the library reports an exhausted heap there.

#ifndef ZUMATRIX_H
#define ZUMATRIX_H

#include <initializer_list>
#include <iosfwd>

// Marks the public API. A shared build of the library is compiled with
// hidden visibility, so only what carries this mark is exported; its users
// need ZUMATRIX_SHARED only where imports must be declared (Windows). A
// static build exports nothing of its own.
#if defined(ZUMATRIX_SHARED) && defined(_WIN32)
#if defined(zumatrix_EXPORTS)
#define ZUMATRIX_API __declspec(dllexport)
#else
#define ZUMATRIX_API __declspec(dllimport)
#endif
#elif defined(ZUMATRIX_SHARED) && defined(__GNUC__)
#define ZUMATRIX_API __attribute__((visibility("default")))
#else
#define ZUMATRIX_API
#endif

namespace zu {

// Orientation of a vector: a row vector or a column vector.
enum V_ALIGN { V_HORIZ = 0, V_VERT = 1 };

// The result of every predicate. A header included before this one may
// define TRUE and FALSE as macros (windows.h does); the enumerators are
// declared all the same, and although zu::TRUE cannot be written where such
// a macro is visible, the macros have the enumerators' values, so
// `m.reg() == TRUE` still means what it says.
#pragma push_macro("TRUE")
#pragma push_macro("FALSE")
#undef TRUE
#undef FALSE
enum BOOL { FALSE = 0, TRUE = 1 };
#pragma pop_macro("FALSE")
#pragma pop_macro("TRUE")

namespace detail {
// Keeps a scalar parameter out of template argument deduction, so that
// `2 * v` and `2.0 * v` both compile for a float vector.
template <class E>
struct nondeduced {
  using type = E;
};
}  // namespace detail

template <class E>
class ZUMATRIX_API Matrix;

// A run of elements with an orientation; elements are numbered from 1.
template <class E>
class ZUMATRIX_API Vector {
 public:
  using Type = E;

  // A vector of n zero elements (a negative n is reported and taken as 0).
  Vector(int n, V_ALIGN vtype);
  // A deep copy of v.
  Vector(const Vector& v);
  // Takes v's block; v is left empty with its orientation.
  Vector(Vector&& v) noexcept;
  // v's elements converted to Type, with v's length and orientation: float to
  // double exactly, double to float and int to either rounded to nearest, a
  // NaN to the one NaN; to int truncated toward zero, where a NaN gives 0 and
  // an element beyond int's range INT_MIN or INT_MAX, after one message.
  template <class F>
  explicit Vector(const Vector<F>& v);
  // Releases the block.
  ~Vector();

  // Element k; out of range: a message, then element 1 or element len() (for
  // an empty vector a zero, one per thread, that the next use re-zeroes).
  Type& operator()(int k);
  // Element k, read-only, with the same range test and fallback.
  const Type& operator()(int k) const;

  // Elementwise sum; on a length or orientation fault a message and a copy of b.
  Vector operator+(const Vector& b) const;
  // Elementwise difference; on a length or orientation fault a message and a copy of b.
  Vector operator-(const Vector& b) const;
  // Elementwise negation.
  Vector operator-() const;
  // Inner product of a horizontal *this and a vertical b; 0 after a message otherwise.
  Type operator*(const Vector& b) const;
  // The horizontal vector *this times m, each element as in the matrix product
  // of *this as one row; len() != m.nrows() or a vertical *this: a message and
  // a copy of *this.
  Vector operator*(const Matrix<E>& m) const;

  // *this = *this + b, with its message and fallback (a copy of b).
  Vector& operator+=(const Vector& b);
  // *this = *this - b, with its message and fallback (a copy of b).
  Vector& operator-=(const Vector& b);
  // *this = *this * a.
  Vector& operator*=(Type a);
  // *this = *this / a; for int a == 0 a message, *this unchanged.
  Vector& operator/=(Type a);

  // Makes this vector a deep copy of v (length and orientation included).
  Vector& operator=(const Vector& v);
  // Takes v's block; v is left empty with its orientation.
  Vector& operator=(Vector&& v) noexcept;

  // TRUE when orientation, length and every element are equal (quirk 2).
  BOOL operator==(const Vector& b) const;
  // The negation of ==; declared so that C++20 does not rewrite != through an
  // == whose result is not bool.
  BOOL operator!=(const Vector& b) const { return *this == b ? FALSE : TRUE; }
  // The same elements with the other orientation.
  Vector T() const;
  // Position of the first nonzero element (quirk 1), len() + 1 when there is none.
  int lead() const;
  // The orientation.
  V_ALIGN align() const { return _vtype; }
  // The number of elements.
  int len() const { return _len; }
  // The Euclidean norm (for int: truncated toward zero, at most INT_MAX).
  Type abs() const;

 private:
  friend class Matrix<E>;
  template <class F>
  friend class Vector;

  // op of the elements of *this and b; a length or orientation fault writes
  // `length_fault` or `orientation_fault` and gives a copy of b.
  template <class Op>
  Vector zip(const Vector& b, const char* length_fault, const char* orientation_fault, Op op) const;

  Type* data;
  int _len;
  V_ALIGN _vtype;
};

// Writes v's elements separated by tabs (horizontal) or line feeds (vertical),
// with nothing after the last one.
template <class E>
ZUMATRIX_API std::ostream& operator<<(std::ostream& os, const Vector<E>& v);
// Reads len() elements into v, inf, -inf and nan as written; length and
// orientation stay as they are.
template <class E>
ZUMATRIX_API std::istream& operator>>(std::istream& is, Vector<E>& v);
// The multiple a * v, with v's length and orientation.
template <class E>
ZUMATRIX_API Vector<E> operator*(typename detail::nondeduced<E>::type a, const Vector<E>& v);
// The multiple v * a, the same bits as a * v.
template <class E>
ZUMATRIX_API Vector<E> operator*(const Vector<E>& v, typename detail::nondeduced<E>::type a);
// The quotient of each element by a (float, double: IEEE division; int:
// truncating, INT_MIN / -1 wrapping to INT_MIN); int a == 0: a message and a copy of v.
template <class E>
ZUMATRIX_API Vector<E> operator/(const Vector<E>& v, typename detail::nondeduced<E>::type a);

// A rectangular block of elements stored row by row; rows and columns are
// numbered from 1.
template <class E>
class ZUMATRIX_API Matrix {
 public:
  using Type = E;

  // An n x m matrix of zeros (a negative dimension is reported and taken as 0).
  // Braces with two numbers mean the same: Matrix<int>{2, 3} is 2 x 3 zeros.
  Matrix(int n, int m);
  // The rows as listed: Matrix<double>{{1, 2}, {3, 4}} is 2 x 2, {{2, 3}} is
  // the 1 x 2 matrix [2 3], {} is 0 x 0 and {{}} is 1 x 0; rows of unequal
  // length: a message, then the longest row's width, the missing elements 0.
  Matrix(std::initializer_list<std::initializer_list<Type>> rows);
  // A deep copy of m.
  Matrix(const Matrix& m);
  // Takes m's block; m is left 0 x 0.
  Matrix(Matrix&& m) noexcept;
  // m's elements converted to Type as Vector's converting constructor does
  // (one message for all the NaNs and elements beyond range), m's dimensions.
  template <class F>
  explicit Matrix(const Matrix<F>& m);
  // Releases the block.
  ~Matrix();

  // Element (i, j); out of range: a message, then element (1, 1).
  Type& operator()(int i, int j);
  // Element (i, j), read-only, with the same range test and fallback.
  const Type& operator()(int i, int j) const;

  // Elementwise sum; on a shape fault a message and a copy of b.
  Matrix operator+(const Matrix& b) const;
  // Elementwise difference; on a shape fault a message and a copy of b.
  Matrix operator-(const Matrix& b) const;
  // Elementwise negation.
  Matrix operator-() const;
  // Matrix product, each term one fused multiply-add in increasing k; on a
  // shape fault a message and a copy of b.
  Matrix operator*(const Matrix& b) const;
  // *this times the vertical v, each element as in the matrix product with v
  // as one column; v.len() != ncols() or a horizontal v: a message and a copy of v.
  Vector<Type> operator*(const Vector<Type>& v) const;

  // *this = *this + b, with its message and fallback (a copy of b).
  Matrix& operator+=(const Matrix& b);
  // *this = *this - b, with its message and fallback (a copy of b).
  Matrix& operator-=(const Matrix& b);
  // *this = *this * b, with its message and fallback (a copy of b).
  Matrix& operator*=(const Matrix& b);
  // *this = *this * a.
  Matrix& operator*=(Type a);
  // *this = *this / a; for int a == 0 a message, *this unchanged.
  Matrix& operator/=(Type a);

  // Makes this matrix a deep copy of b, whatever either's dimensions.
  Matrix& operator=(const Matrix& b);
  // Takes b's block; b is left 0 x 0.
  Matrix& operator=(Matrix&& b) noexcept;

  // TRUE when the dimensions and every element are equal (quirk 2).
  BOOL operator==(const Matrix& b) const;
  // The negation of ==, declared for the reason Vector's is.
  BOOL operator!=(const Matrix& b) const { return *this == b ? FALSE : TRUE; }
  // The transpose.
  Matrix T() const;
  // Sum of the diagonal; 0 after a message when not square.
  Type tr() const;

  // The determinant; 0 after a message when not square. int: exact modulo
  // 2^32, as the cofactor expansion in wrapping arithmetic gives it. float
  // and double with finite elements: the exact determinant rounded once to
  // nearest (a signed zero or subnormal where that small, an infinity
  // beyond the range, a zero exactly when singular, -0 where the expansion
  // gives it) wherever that is cheap: up to 24 x 24 where the elements are
  // integers of few bits after scaling rows and columns by powers of two,
  // and at every size where LU meets a zero pivot; elsewhere (full-precision
  // elements) LU with partial pivoting in double, whose product of pivots
  // keeps its own exponent and is rounded once, so within LU's error of the
  // exact value. With a NaN or an infinite element: up to 8 x 8 the cofactor
  // expansion's arithmetic, from 9 x 9 NaN. Every NaN it returns is the one
  // NaN, 1 x 1 included.
  Type det() const;
  // Column of the first nonzero element (quirk 1) of row `row`, ncols() + 1
  // for a zero row; -1 after a message when `row` is out of range.
  int lead(int row) const;
  // A row echelon form, made by stable sorting by lead and cross-multiplying
  // neighbouring rows. int: while the products fit these are the plain
  // steps; a row that would not is divided by the gcd of its elements, and
  // one too large even then is shifted down to fit, keeping its zeros.
  // float, double: the plain steps carried out with an unbounded exponent,
  // rounded as they go, so rounding can cancel a row that the exact steps
  // keep (rank() is exact instead); where the plain steps stay in range,
  // the same bits. Each returned row is
  // scaled by a power of two to fit; a row whose elements lie further apart
  // than the whole range keeps its lead: its largest elements give way,
  // saturating at the type's largest magnitude, and its smallest may be lost.
  Matrix step() const;
  // The reduced row echelon form of step(): every pivot 1, zeros above it.
  // float, double: that of the unbounded-exponent steps, with the same
  // exponent, each element rounded once at the end (beyond the range to an
  // infinity), so a regular matrix's is the identity.
  Matrix canon() const;
  // The exact rank over the rationals. float, double: of the matrix as
  // stored, each element the binary fraction it is and zero as quirk 1
  // says, by elimination modulo primes whose result is proven (which
  // step()'s count of non-zero rows can miss where rounding cancels a row);
  // where an element is infinite, that count instead. int: the same exact
  // rank, of which step()'s non-zero rows are the count.
  int rank() const;
  // The inverse; a 1 x 1 zero after a message when not square or singular.
  // Singular exactly when rank() < nrows(), so reg(), sing() and inv()
  // agree. float, double: every element is the exact inverse rounded to
  // nearest, ties to even (a result that rounds to zero is +0, subnormals
  // are rounded once, an infinity beyond the range). LU in double and
  // refinement with residuals summed in double-double, then where needed in
  // triple-double, decide each element whose error bound keeps it from
  // every rounding boundary; the columns with an element left open (exact
  // zeros, ties, near-singular matrices, an LU that breaks down) are solved
  // exactly by elimination modulo primes instead. A matrix with an infinity
  // or NaN has no exact inverse: LU's values, rounded.
  // int: exact where the inverse is a matrix of ints (det = +-1, each element
  // within int); elsewhere the canonical form of [A | I], divisions truncating.
  Matrix inv() const;
  // The solution x of A x = b for a vertical b of nrows() elements; a
  // vertical zero vector of ncols() elements after a message when A is not
  // square or singular, or b has another length or orientation. float,
  // double: each element the exact solution rounded to nearest as inv()'s
  // are, by the same machinery (with an infinity or NaN in A or b, LU's
  // values). int: the exact rational solution truncated toward zero,
  // saturating at int's range, by elimination modulo primes.
  Vector<E> solve(const Vector<E>& b) const;
  // The solution X of A X = B, column by column as solve(Vector) does; an
  // ncols() x b.ncols() zero after a message on the same faults (a b
  // without columns gives its empty result without one).
  Matrix solve(const Matrix& b) const;

  // Square and zero off the main diagonal.
  BOOL diag() const;
  // Diagonal with every diagonal element 1.
  BOOL iden() const;
  // Diagonal with every diagonal element equal to element (1, 1).
  BOOL scalar() const;
  // Square and equal to its transpose.
  BOOL sym() const;
  // Square and equal to the negation of its transpose (diagonal included).
  BOOL antisym() const;
  // As many rows as columns.
  BOOL square() const;
  // In row echelon form: leads strictly increase, zero rows at the bottom.
  BOOL stepped() const;
  // Square with full rank.
  BOOL reg() const;
  // Square without full rank.
  BOOL sing() const;

  // Row n as a horizontal vector; out of range: a message, then the nearest row.
  Vector<Type> row(int n) const;
  // Column m as a vertical vector; out of range: a message, then the nearest column.
  Vector<Type> col(int m) const;

  // The number of rows.
  int nrows() const { return _nrows; }
  // The number of columns.
  int ncols() const { return _ncols; }

 private:
  template <class F>
  friend class Matrix;
  friend class Vector<E>;

  // op of the elements of *this and b; a shape fault writes `fault` and
  // gives a copy of b.
  template <class Op>
  Matrix zip(const Matrix& b, const char* fault, Op op) const;

  int _nrows;
  int _ncols;
  Type* data;
};

// Writes m row by row: tabs between elements, a line feed after every row.
template <class E>
ZUMATRIX_API std::ostream& operator<<(std::ostream& os, const Matrix<E>& m);
// Reads m's elements row by row, separated by any white space; inf, -inf and
// nan (in any case, infinity too) as written, so that max_digits10 round-trips.
template <class E>
ZUMATRIX_API std::istream& operator>>(std::istream& is, Matrix<E>& m);
// The multiple a * b, with b's dimensions.
template <class E>
ZUMATRIX_API Matrix<E> operator*(typename detail::nondeduced<E>::type a, const Matrix<E>& b);
// The multiple b * a, the same bits as a * b.
template <class E>
ZUMATRIX_API Matrix<E> operator*(const Matrix<E>& b, typename detail::nondeduced<E>::type a);
// The quotient of each element by a, as for a vector; int a == 0: a message
// and a copy of b.
template <class E>
ZUMATRIX_API Matrix<E> operator/(const Matrix<E>& b, typename detail::nondeduced<E>::type a);

extern template class ZUMATRIX_API Vector<int>;
extern template class ZUMATRIX_API Vector<float>;
extern template class ZUMATRIX_API Vector<double>;
extern template class ZUMATRIX_API Matrix<int>;
extern template class ZUMATRIX_API Matrix<float>;
extern template class ZUMATRIX_API Matrix<double>;

}  // namespace zu

#endif  // ZUMATRIX_H
