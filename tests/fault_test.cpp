#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "zumatrix.h"

#ifdef ZUMATRIX_TEST_DEMO
#include "console.h"
#include "screens.h"
#endif

#if defined(__SANITIZE_ADDRESS__)
#define ZUMATRIX_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define ZUMATRIX_ASAN 1
#endif
#endif

using zu::Matrix;
using zu::V_HORIZ;
using zu::V_VERT;
using zu::Vector;

namespace {

// Lets the address space grow by no more than `room` bytes from here on, so
// that a larger block cannot be had whatever memory the machine has.
void cap_growth(std::size_t room) {
  std::ifstream status("/proc/self/status");
  std::string line;
  unsigned long long kib = 0;
  while (std::getline(status, line))
    if (line.rfind("VmSize:", 0) == 0) kib = std::stoull(line.substr(7));
  rlimit lim{};
  lim.rlim_cur = lim.rlim_max = static_cast<rlim_t>(kib * 1024 + room);
  if (kib == 0 || setrlimit(RLIMIT_AS, &lim) != 0) {
    std::cerr << "cannot cap the address space";
    std::_Exit(2);
  }
}

constexpr std::size_t kMiB = std::size_t{1} << 20;
constexpr std::size_t kRoom = 32 * kMiB;
void cap() { cap_growth(kRoom); }

// 2^23 doubles: every block below that must fail is at least this large
// (64 MiB), twice the room, while the operands are made before the cap.
constexpr int kBig = 1 << 23;

const char* const kMatrixMsg = "Not enough memory to create matrix!";
const char* const kVectorMsg = "Not enough memory to allocate vector!";
const char* const kStepMsg = "Not enough memory!";

// Two int rows with the same lead whose combination does not fit in int
// even after the division by its common divisor, so that step() has to
// hold the rows in wide integers, eight times the room of the int block.
Matrix<int> outgrowing(int ncols) {
  Matrix<int> m(2, ncols);
  m(1, 1) = 1;
  m(1, 2) = INT_MIN;
  m(2, 1) = 1;
  m(2, 2) = INT_MAX;
  m(2, 3) = 1;
  return m;
}

struct Exhaustion {
  const char* name;
  void (*run)();    // builds its operands, caps the heap, then allocates
  std::string err;  // all that cerr shows, the message of the failed block last
};

const Exhaustion kExhaustions[] = {
    {"MatrixConstructor",
     [] {
       cap();
       const Matrix<float> m(8192, 8192);
     },
     kMatrixMsg},
    {"MatrixCopy",
     [] {
       const Matrix<double> a(1, kBig);
       cap();
       const Matrix<double> b(a);
     },
     kMatrixMsg},
    {"MatrixAssignment",
     [] {
       const Matrix<double> a(kBig, 1);
       Matrix<double> t(1, 1);
       cap();
       t = a;
     },
     kMatrixMsg},
    {"MatrixSum",
     [] {
       const Matrix<double> a(1, kBig);
       cap();
       const Matrix<double> r = a + a;
     },
     kMatrixMsg},
    // The fallback of a shape fault is a copy of the right operand.
    {"MatrixSumFallback",
     [] {
       const Matrix<double> a(1, kBig);
       const Matrix<double> one(1, 1);
       cap();
       const Matrix<double> r = one + a;
     },
     std::string("Added matrices must have identical dimensions!\n") + kMatrixMsg},
    {"MatrixDifference",
     [] {
       const Matrix<double> a(1, kBig);
       cap();
       const Matrix<double> r = a - a;
     },
     kMatrixMsg},
    {"MatrixNegation",
     [] {
       const Matrix<double> a(1, kBig);
       cap();
       const Matrix<double> r = -a;
     },
     kMatrixMsg},
    // Operands of 32 KiB, a product of 128 MiB.
    {"MatrixProduct",
     [] {
       const Matrix<double> c(4096, 1);
       const Matrix<double> r(1, 4096);
       cap();
       const Matrix<double> p = c * r;
     },
     kMatrixMsg},
    {"MatrixMultiple",
     [] {
       const Matrix<double> a(1, kBig);
       cap();
       const Matrix<double> r = 2.0 * a;
     },
     kMatrixMsg},
    {"MatrixTranspose",
     [] {
       const Matrix<int> a(1 << 24, 1);
       cap();
       const Matrix<int> r = a.T();
     },
     kMatrixMsg},
    {"StepCopy",
     [] {
       const Matrix<double> a(1, kBig);
       cap();
       const Matrix<double> r = a.step();
     },
     kMatrixMsg},
    // Rows without columns: the copy is empty, the pairs are 128 MiB.
    {"StepPairs",
     [] {
       const Matrix<int> a(1 << 24, 0);
       cap();
       const Matrix<int> r = a.step();
     },
     kStepMsg},
    // Room for the copy but not for the result as well.
    {"StepResult",
     [] {
       const Matrix<double> a(1, kBig);
       cap_growth(96 * kMiB);
       const Matrix<double> r = a.step();
     },
     kMatrixMsg},
    // 8 MiB of int rows, 64 MiB of wide ones.
    {"StepWideRows",
     [] {
       const Matrix<int> a = outgrowing(1 << 20);
       cap_growth(24 * kMiB);
       const Matrix<int> r = a.step();
     },
     kStepMsg},
    {"CanonStep",
     [] {
       const Matrix<float> a(1, 1 << 24);
       cap();
       const Matrix<float> r = a.canon();
     },
     kMatrixMsg},
    // The largest expansion: 2^20 minors of 8 bytes, from 1.6 KiB of matrix.
    {"DeterminantMinors",
     [] {
       const Matrix<float> a(20, 20);
       cap_growth(4 * kMiB);
       const float d = a.det();
       std::cout << d;
     },
     kMatrixMsg},
    {"DeterminantIntElimination",
     [] {
       const Matrix<int> a(4096, 4096);
       cap();
       const int d = a.det();
       std::cout << d;
     },
     kMatrixMsg},
    {"DeterminantLU",
     [] {
       const Matrix<float> a(4096, 4096);
       cap();
       const float d = a.det();
       std::cout << d;
     },
     kMatrixMsg},
    // [A | I] of 32 MiB for an A of 16 MiB.
    {"InverseAugmented",
     [] {
       const Matrix<float> a(2048, 2048);
       cap_growth(16 * kMiB);
       const Matrix<float> r = a.inv();
     },
     kMatrixMsg},
    // Room for [A | I] but not for the copy that its reduction makes.
    {"InverseReduction",
     [] {
       const Matrix<float> a(2048, 2048);
       cap_growth(48 * kMiB);
       const Matrix<float> r = a.inv();
     },
     kMatrixMsg},
    {"VectorConstructor",
     [] {
       cap();
       const Vector<float> v(1 << 26, V_VERT);
     },
     kVectorMsg},
    {"VectorCopy",
     [] {
       const Vector<double> v(kBig, V_HORIZ);
       cap();
       const Vector<double> c(v);
     },
     kVectorMsg},
    {"VectorAssignment",
     [] {
       const Vector<double> v(kBig, V_HORIZ);
       Vector<double> t(1, V_VERT);
       cap();
       t = v;
     },
     kVectorMsg},
    {"VectorSum",
     [] {
       const Vector<double> v(kBig, V_HORIZ);
       cap();
       const Vector<double> r = v + v;
     },
     kVectorMsg},
    {"VectorSumFallback",
     [] {
       const Vector<double> v(kBig, V_HORIZ);
       const Vector<double> one(1, V_HORIZ);
       cap();
       const Vector<double> r = one + v;
     },
     std::string("Lengths of added vectors must be identical!\n") + kVectorMsg},
    {"VectorDifference",
     [] {
       const Vector<double> v(kBig, V_VERT);
       cap();
       const Vector<double> r = v - v;
     },
     kVectorMsg},
    {"VectorNegation",
     [] {
       const Vector<int> v(1 << 24, V_VERT);
       cap();
       const Vector<int> r = -v;
     },
     kVectorMsg},
    {"VectorMultiple",
     [] {
       const Vector<double> v(kBig, V_HORIZ);
       cap();
       const Vector<double> r = 2.0 * v;
     },
     kVectorMsg},
    {"VectorTranspose",
     [] {
       const Vector<double> v(kBig, V_HORIZ);
       cap();
       const Vector<double> r = v.T();
     },
     kVectorMsg},
    {"MatrixRow",
     [] {
       const Matrix<double> a(1, kBig);
       cap();
       const Vector<double> r = a.row(1);
     },
     kVectorMsg},
    {"MatrixColumn",
     [] {
       const Matrix<double> a(kBig, 1);
       cap();
       const Vector<double> r = a.col(1);
     },
     kVectorMsg},
};

void PrintTo(const Exhaustion& e, std::ostream* os) { *os << e.name; }

struct ExhaustionName {
  std::string operator()(const testing::TestParamInfo<Exhaustion>& p) const { return p.param.name; }
};

// The child sends cout to the same pipe as cerr, so that the test sees
// whether what was written before the failure came out, and in order; an
// exit handler or a normal return would add text after the message. What
// the test runner itself has buffered on stdout goes to the old stdout.
void exhaust(void (*allocate)()) {
  std::fflush(stdout);
  dup2(2, 1);
  std::atexit([] { std::cerr << "exit handler ran"; });
  std::cout << "shown before";
  allocate();
  std::cout << "not reached";
  std::exit(0);
}

class ExhaustedMemory : public testing::TestWithParam<Exhaustion> {
 protected:
  // The child starts afresh, so no thread or heap state of the parent
  // comes into its address-space count.
  void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

TEST_P(ExhaustedMemory, WritesItsMessageAndEndsWithStatusOne) {
#ifdef ZUMATRIX_ASAN
  GTEST_SKIP() << "AddressSanitizer reserves terabytes of shadow memory up front, so an "
                  "address-space limit cannot make one block fail";
#endif
  const std::string expected = "^shown before" + GetParam().err + "\n$";
  EXPECT_EXIT(exhaust(GetParam().run), testing::ExitedWithCode(1), expected);
}

INSTANTIATE_TEST_SUITE_P(Fault, ExhaustedMemory, testing::ValuesIn(kExhaustions), ExhaustionName());

}  // namespace
