#include "screens.h"

#include <cstdio>
#include <istream>
#include <limits>
#include <ostream>

#include "zumatrix.h"

namespace zumdemo {

namespace {

// The prompts of the key waits, as each screen ends with one.
constexpr const char* kKeyLine = "Press any key...\n";
constexpr const char* kKey = "Press any key...";
constexpr const char* kContinue = "Press any key to continue...";

// Makes the stream usable again and drops the rest of the current line, so
// that input which could not be read is never read twice.
void skip_line(std::istream& in) {
  in.clear();
  in.ignore(std::numeric_limits<std::streamsize>::max(), '\n');
}

// Drops the rest of the line after a choice that the menu does not offer, but
// nine characters at most: what is left of a longer line is the next choice.
void discard(std::istream& in) {
  char buf[10];
  in.getline(buf, sizeof buf);
  // A full buffer sets failbit although nothing is wrong with the input.
  if (!in.eof()) in.clear();
}

// Reads a size of two positive ints, asking again after anything else;
// false at end of input.
bool read_size(std::istream& in, std::ostream& out, int& rows, int& cols) {
  for (;;) {
    if (in >> rows >> cols && rows > 0 && cols > 0) return true;
    if (in.eof()) return false;
    out << "A size is two positive whole numbers; please enter it again:\n";
    skip_line(in);
  }
}

// Reads one float into x. After anything else, lets `refuse` write its line,
// drops the rest of the input line and reads again; false at end of input.
template <class Refuse>
bool read_float(std::istream& in, float& x, Refuse refuse) {
  while (!(in >> x)) {
    if (in.eof()) return false;
    refuse();
    skip_line(in);
  }
  return true;
}

// Reads m's elements row by row; after one that is not a number, reading
// resumes at that element. False at end of input.
bool read_matrix(std::istream& in, std::ostream& out, zu::Matrix<float>& m) {
  for (int i = 1; i <= m.nrows(); ++i)
    for (int j = 1; j <= m.ncols(); ++j)
      if (!read_float(in, m(i, j), [&] {
            out << "Element (" << i << "," << j
                << ") is not a valid number; please go on from that element:\n";
          }))
        return false;
  return true;
}

// Reads v's elements; after one that is not a number, reading resumes at
// that element. False at end of input.
bool read_vector(std::istream& in, std::ostream& out, zu::Vector<float>& v) {
  for (int k = 1; k <= v.len(); ++k)
    if (!read_float(in, v(k), [&] {
          out << "Element " << k << " is not a valid number; please go on from that element:\n";
        }))
      return false;
  return true;
}

}  // namespace

int menu(std::istream& in, std::ostream& out, Console& con) {
  for (;;) {
    con.clrscr();
    out << "Please choose an option:\n\n"
        << "1. Matrix Arithmetic\n"
        << "2. Matrix Properties\n"
        << "3. Vector Arithmetic\n"
        << "0. Exit\n";
    int choice = 0;
    if (!(in >> choice)) {
      if (in.eof()) return 0;
      skip_line(in);
      continue;
    }
    switch (choice) {
      case 0:
        return 0;
      case 1:
        matrix_arith(in, out, con);
        break;
      case 2:
        matrix_prop(in, out, con);
        break;
      case 3:
        vector_arith(in, out, con);
        break;
      default:
        discard(in);
        break;
    }
  }
}

void matrix_arith(std::istream& in, std::ostream& out, Console& con) {
  con.clrscr();
  out << "Please select a matrix size (e.g. 2 3 for 2 rows, 3 columns):\n";
  int rows = 0;
  int cols = 0;
  if (!read_size(in, out, rows, cols)) return;
  zu::Matrix<float> m(rows, cols);
  out << "Please enter a " << rows << 'x' << cols << " matrix:\n";
  if (!read_matrix(in, out, m)) return;
  con.clrscr();

  // Each group forms its results before writing any of its text, so that a
  // message the library writes on cerr stands above the text it concerns.
  {
    const zu::Matrix<float> t = m.T();
    out << "M:\n" << m << "\nM Transpose:\n" << t << "\n\n" << kKeyLine;
  }
  if (con.getch(kKeyLine) == EOF) return;
  con.clrscr();

  {
    const zu::Matrix<float> sum = m + m;
    const zu::Matrix<float> triple = 3.0f * m;
    out << "3*M:\n" << triple << "\nM+M:\n" << sum << "\n\n" << kKey;
  }
  if (con.getch(kKey) == EOF) return;
  con.clrscr();

  {
    const zu::Matrix<float> prod = m * m.T();
    out << "M * M Transpose:\n" << prod;
  }
  if (m.square()) {
    const float det = m.det();
    const float tr = m.tr();
    out << "\nTr{M} (Sum of diagonal):\n" << tr << "\n\n|M|:\n" << det;
  }
  out << "\n\n" << kContinue;
  if (con.getch(kContinue) == EOF) return;
  con.clrscr();

  {
    const zu::Matrix<float> stepped = m.step();
    out << "Stepped matrix equivalent to M:\n" << stepped;
  }
  {
    const zu::Matrix<float> canon = m.canon();
    out << "\n\nM's equivalent canonized matrix:\n" << canon;
  }
  const int rank = m.rank();
  out << "\n\nRank{M}:\n" << rank << "\n\n" << kContinue;
  if (m.reg()) {
    const zu::Matrix<float> minv = m.inv();
    if (con.getch(kContinue) == EOF) return;
    con.clrscr();
    out << "Regular (reversible) matrix.\n\n"
        << "M's inverse matrix:\n"
        << minv << "\n\n"
        << kContinue;
  }
  con.getch(kContinue);
}

void matrix_prop(std::istream& in, std::ostream& out, Console& con) {
  zu::Matrix<float> m(4, 4);
  con.clrscr();
  out << "Please enter a 4x4 matrix:\n";
  if (!read_matrix(in, out, m)) return;
  out << "\n\n";
  if (m.square()) out << "Square matrix\n";
  out << (m.diag() ? "Diagonal matrix\n" : "Non-diagonal matrix\n");
  if (m.iden()) out << "Identity matrix\n";
  out << (m.scalar() ? "Scalar matrix\n" : "Non-scalar matrix\n");
  out << (m.sym() ? "Symmetric matrix\n" : "Not a symmetric matrix\n");
  out << (m.antisym() ? "Antisymmetric matrix\n" : "Not an antisymmetric matrix\n");
  out << (m.stepped() ? "Stepped matrix\n" : "Not a stepped matrix\n");
  out << (m.reg() ? "Regular (reversible) matrix\n" : "Singular (non-reversible) matrix\n");
  out << "\n" << kKey;
  con.getch(kKey);
}

void vector_arith(std::istream& in, std::ostream& out, Console& con) {
  zu::Vector<float> b(3, zu::V_HORIZ);
  con.clrscr();
  out << "Please enter the value of b, a 3-vector over R:" << std::endl;
  if (!read_vector(in, out, b)) return;
  out << "\nPlease enter the value of r, a real scalar:" << std::endl;
  float r = 0;
  if (!read_float(in, r,
                  [&] { out << "That is not a valid number; please enter the scalar again:\n"; }))
    return;
  con.clrscr();
  {
    const float norm = b.abs();
    const zu::Vector<float> bt = b.T();
    const float inner = b * bt;
    const zu::Vector<float> sum = b + b;
    const zu::Vector<float> scaled = r * b;
    const zu::Vector<float> bt2 = b.T();
    out << "b:\n"
        << b << std::endl
        << std::endl
        << "b Transpose:\n"
        << bt2 << "\n\nr*b:\n"
        << scaled << "\nb+b:\n"
        << sum << "\nb*bT:\n"
        << inner << "\n|b|:\n"
        << norm << "\n"
        << kKeyLine;
  }
  con.getch(kKeyLine);
}

}  // namespace zumdemo
