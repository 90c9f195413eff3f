#include <gtest/gtest.h>
#ifdef _WIN32
#include <io.h>
#else
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <climits>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "support.h"
#include "zumatrix.h"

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

using support::BoundedWithParam;
using support::CaseName;
using support::megabyte;

// Lets the address space grow by no more than `room` bytes from here on, so
// that a larger block cannot be had whatever memory the machine has. Linux
// only (the tests that need it are skipped elsewhere).
void cap_growth(std::size_t room) {
#ifdef _WIN32
  static_cast<void>(room);
  std::cerr << "cannot cap the address space";
  std::_Exit(2);
#else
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
#endif
}

// For a death test's child: sends cout to the same pipe as cerr, so that the
// test sees whether what was written before the failure came out, and in
// order; an exit handler or a normal return would add text after the
// message. What the test runner itself has buffered on stdout goes to the
// old stdout.
void exhaust(void (*allocate)()) {
  std::fflush(stdout);
#ifdef _WIN32
  _dup2(2, 1);
#else
  dup2(2, 1);
#endif
  std::atexit([] { std::cerr << "exit handler ran"; });
  std::cout << "shown before";
  allocate();
  std::cout << "not reached";
  std::exit(0);
}

constexpr std::size_t kMiB = std::size_t{1} << 20;
constexpr std::size_t kRoom = 32 * kMiB;
void cap() { cap_growth(kRoom); }

// 2^23 doubles, 64 MiB: twice the room, so that a block of this size cannot
// be had once the cap is set, while operands made before it can. Cases of
// other sizes set a room of their own.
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

// inv() of the 2048 x 2048 identity with `room` to grow by once it is made.
template <class E>
void invert_identity(std::size_t room) {
  Matrix<E> a(2048, 2048);
  for (int i = 1; i <= 2048; ++i) a(i, i) = 1;
  cap_growth(room);
  const Matrix<E> r = a.inv();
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
    // Blocks beyond any address space, so no cap is needed.
    {"HugeDoubleMatrix", [] { const Matrix<double> m(INT_MAX, INT_MAX); }, kMatrixMsg},
    {"HugeFloatMatrix", [] { const Matrix<float> m(INT_MAX, INT_MAX); }, kMatrixMsg},
    {"HugeIntMatrix", [] { const Matrix<int> m(INT_MAX / 2, INT_MAX / 2); }, kMatrixMsg},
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
    // Room for one of the reduction's two blocks, its result and its working
    // copy, but not for both.
    {"StepResult",
     [] {
       const Matrix<double> a(1, kBig);
       cap_growth(96 * kMiB);
       const Matrix<double> r = a.step();
     },
     kMatrixMsg},
    // 8 MiB of int rows, 64 MiB of wide ones, held in standard containers.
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
    // Room for the result and the reduction's copy, not for the 64 MiB of
    // the rows canon() works on with an unbounded exponent.
    {"CanonUnboundedRows",
     [] {
       const Matrix<float> a(1, 1 << 22);
       cap_growth(40 * kMiB);
       const Matrix<float> r = a.canon();
     },
     kStepMsg},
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
    // The exact rank that decides an int inverse needs 32 MiB for an A of
    // 16 MiB, and comes before every other block of the inverse: at this cap
    // the rank's block is the one that finds no room.
    {"InverseIntRank",
     [] {
       Matrix<int> a(2048, 2048);
       for (int i = 1; i <= 2048; ++i) a(i, i) = 1;
       cap_growth(16 * kMiB);
       const Matrix<int> r = a.inv();
     },
     kStepMsg},
    // Room for A but not for the residues its exact rank works on.
    {"InverseVerdict",
     [] {
       Matrix<float> a(2048, 2048);
       for (int i = 1; i <= 2048; ++i) a(i, 1) = 1;
       cap_growth(8 * kMiB);
       const Matrix<float> r = a.inv();
     },
     kStepMsg},
    // A regular matrix passes the reduction; its LU blocks find no room.
    {"InverseElimination",
     [] {
       Matrix<float> a(2048, 2048);
       for (int i = 1; i <= 2048; ++i) a(i, i) = 1;
       cap_growth(48 * kMiB);
       const Matrix<float> r = a.inv();
     },
     kMatrixMsg},
    // The refinement's blocks, in the order taken after the result, the
    // factorisation and the inverse (each as large as A in double), the
    // product's packing space between them: for double first the low half
    // of the double-double inverse, then for both the residual and the
    // correction.
    {"InverseRefinementLowHalf", [] { invert_identity<double>(112 * kMiB); }, kMatrixMsg},
    {"InverseRefinementResidualDouble", [] { invert_identity<double>(144 * kMiB); }, kMatrixMsg},
    {"InverseRefinementCorrectionDouble", [] { invert_identity<double>(176 * kMiB); }, kMatrixMsg},
    {"InverseRefinementResidual", [] { invert_identity<float>(120 * kMiB); }, kMatrixMsg},
    {"InverseRefinementCorrection", [] { invert_identity<float>(136 * kMiB); }, kMatrixMsg},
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
    {"IntVectorAssignment",
     [] {
       const Vector<int> v(1 << 24, V_HORIZ);
       Vector<int> t(1, V_HORIZ);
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
    // The result is built before the operands are tested, so the length
    // message never comes.
    {"VectorSumBuildsItsResultFirst",
     [] {
       const Vector<double> v(kBig, V_HORIZ);
       const Vector<double> one(1, V_HORIZ);
       cap();
       const Vector<double> r = v + one;
     },
     kVectorMsg},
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

class ExhaustedMemory : public testing::TestWithParam<Exhaustion> {
 protected:
  // The child starts afresh, so no thread or heap state of the parent
  // comes into its address-space count.
  void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

TEST_P(ExhaustedMemory, WritesItsMessageAndEndsWithStatusOne) {
#ifdef _WIN32
  GTEST_SKIP() << "the address space cannot be capped on Windows, so no block is refused";
#endif
  if (support::under_qemu())
    GTEST_SKIP() << "under qemu-user the address-space cap limits the emulator, and the death "
                    "test cannot start this program again without binfmt";
  // The sanitizer may report the refused request on its own line first.
  const std::string expected =
      "^(==[0-9]+==WARNING: AddressSanitizer failed to allocate[^\n]*\n)?"
      "shown before" +
      GetParam().err + "\n$";
  EXPECT_EXIT(exhaust(GetParam().run), testing::ExitedWithCode(1), expected);
}

INSTANTIATE_TEST_SUITE_P(Fault, ExhaustedMemory, testing::ValuesIn(kExhaustions), CaseName());

#if !defined(_WIN32) && !defined(ZUMATRIX_ASAN)
// How one run of the probe under a cap ended: its status or signal, and
// all it wrote to stdout and stderr.
struct CappedRun {
  int status = 0;
  std::string out;
};

CappedRun run_capped(const char* program, rlim_t bytes) {
  int fds[2];
  if (pipe(fds) != 0) return {-1, "pipe"};
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(fds[1], 1);
    dup2(fds[1], 2);
    close(fds[0]);
    close(fds[1]);
    rlimit lim{};
    lim.rlim_cur = lim.rlim_max = bytes;
    if (setrlimit(RLIMIT_AS, &lim) == 0) execl(program, program, static_cast<char*>(nullptr));
    _exit(126);
  }
  close(fds[1]);
  CappedRun r;
  char buf[512];
  for (ssize_t n; (n = read(fds[0], buf, sizeof buf)) > 0;)
    r.out.append(buf, static_cast<std::size_t>(n));
  close(fds[0]);
  waitpid(pid, &r.status, 0);
  return r;
}
#endif

#if !defined(_WIN32) && !defined(ZUMATRIX_ASAN)
// Runs `program` under address-space caps from `from` to `to` KiB in steps
// of `step`: below some cap the loader cannot map it, above some it has
// room for all and writes `done`; in between the heap refuses a block,
// before main (the module-level objects) or after, and each run must end
// with the message of that block and status 1, never by a signal or
// std::terminate.
void every_cap(const char* program, rlim_t from, rlim_t to, rlim_t step,
               const std::string& done_text = "done\n") {
  int refused = 0, done = 0;
  for (rlim_t kib = from; kib <= to; kib += step) {
    const CappedRun r = run_capped(program, kib * 1024);
    SCOPED_TRACE(std::to_string(kib) + " KiB: " + r.out);
    ASSERT_TRUE(WIFEXITED(r.status)) << "ended by signal " << WTERMSIG(r.status);
    const int code = WEXITSTATUS(r.status);
    // The loader could not map the program or its thread-local storage: it
    // never ran.
    if (code == 127 && (r.out.find("error while loading shared libraries") != std::string::npos ||
                        r.out.find("cannot allocate TLS data structures") != std::string::npos))
      continue;
    if (code == 0) {
      EXPECT_EQ(r.out, done_text);
      ++done;
      continue;
    }
    ASSERT_EQ(code, 1);
    const bool message = r.out == std::string(kMatrixMsg) + "\n" ||
                         r.out == std::string(kVectorMsg) + "\n" ||
                         r.out == std::string(kStepMsg) + "\n";
    EXPECT_TRUE(message);
    ++refused;
  }
  // The caps reach from where nothing runs to where everything does.
  EXPECT_GT(refused, 0);
  EXPECT_GT(done, 0);
}
#endif

// A program that uses the library a little (tests/cap_probe.cpp).
TEST(AddressSpaceCaps, EveryRunEndsWithTheMessageOrSucceeds) {
#if defined(_WIN32)
  GTEST_SKIP() << "the address space cannot be capped on Windows";
#elif defined(ZUMATRIX_ASAN)
  GTEST_SKIP() << "AddressSanitizer's shadow memory needs far more address space than any cap here";
#else
  if (support::under_qemu()) GTEST_SKIP() << "under qemu-user the cap limits the emulator";
  every_cap(ZUMATRIX_CAP_PROBE, 2048, 12288, 32);
#endif
}

// A 1000 x 1000 module-level matrix in a program without <iostream>
// (tests/early_probe.cpp): the message must come out though no translation
// unit has constructed the standard streams yet.
TEST(AddressSpaceCaps, EveryRunWithoutIostreamEndsWithTheMessageOrSucceeds) {
#if defined(_WIN32)
  GTEST_SKIP() << "the address space cannot be capped on Windows";
#elif defined(ZUMATRIX_ASAN)
  GTEST_SKIP() << "AddressSanitizer's shadow memory needs far more address space than any cap here";
#else
  if (support::under_qemu()) GTEST_SKIP() << "under qemu-user the cap limits the emulator";
  every_cap(ZUMATRIX_EARLY_PROBE, 2048, 20480, 32, "");
#endif
}

// One 300 x 300 float inverse (tests/inverse_probe.cpp), whose blocks of
// A's size in double, the rough check's among them, a fresh process takes
// from new address space, so that the caps meet each of them; in a test's
// own process the heap it already holds would serve them.
TEST(AddressSpaceCaps, EveryInverseRunEndsWithTheMessageOrSucceeds) {
#if defined(_WIN32)
  GTEST_SKIP() << "the address space cannot be capped on Windows";
#elif defined(ZUMATRIX_ASAN)
  GTEST_SKIP() << "AddressSanitizer's shadow memory needs far more address space than any cap here";
#else
  if (support::under_qemu()) GTEST_SKIP() << "under qemu-user the cap limits the emulator";
  every_cap(ZUMATRIX_INVERSE_PROBE, 2048, 32768, 64);
#endif
}

std::string state(const std::istream& in) {
  if (in.good()) return "good";
  std::string s = in.fail() ? "fail" : "";
  if (in.eof()) s += s.empty() ? "eof" : " eof";
  return s;
}

// Two elements, both 7 before the text is read, and the stream's state
// after it. The element whose extraction failed holds what the stream's
// rule gives (0 when nothing numeric was taken, the largest or lowest
// value when the number was out of range); once the stream has failed the
// elements after it are not touched.
struct Extraction {
  const char* name;
  std::string text;
  const char* as_int;
  const char* as_float;
  const char* as_double;
};

const Extraction kExtractions[] = {
    {"BeyondInt", "99999999999 5", "2147483647\t7\nfail", "1e+11\t5\neof", "1e+11\t5\neof"},
    {"BelowInt", "-2147483649 5", "-2147483648\t7\nfail", "-2.14748e+09\t5\neof",
     "-2.14748e+09\t5\neof"},
    // int stops at the 'e', which the next extraction cannot take.
    {"BeyondFloat", "1e39 5", "1\t0\nfail", "3.40282e+38\t7\nfail", "1e+39\t5\neof"},
    {"BelowFloat", "-1e39 5", "-1\t0\nfail", "-3.40282e+38\t7\nfail", "-1e+39\t5\neof"},
    {"BeyondDouble", "1e400 5", "1\t0\nfail", "3.40282e+38\t7\nfail", "1.79769e+308\t7\nfail"},
    // Too small for float is zero, and no failure.
    {"UnderFloat", "1e-50 5", "1\t0\nfail", "0\t5\neof", "1e-50\t5\neof"},
    {"Infinity", "inf 5", "0\t7\nfail", "inf\t5\neof", "inf\t5\neof"},
    {"NegativeInfinity", "-inf 5", "0\t7\nfail", "-inf\t5\neof", "-inf\t5\neof"},
    {"NaN", "nan 5", "0\t7\nfail", "nan\t5\neof", "nan\t5\neof"},
    {"NulByte", std::string("\0 5", 3), "0\t7\nfail", "0\t7\nfail", "0\t7\nfail"},
    {"EndInside", "5", "5\t7\nfail eof", "5\t7\nfail eof", "5\t7\nfail eof"},
    {"EndAtOnce", "", "7\t7\nfail eof", "7\t7\nfail eof", "7\t7\nfail eof"},
    {"MegabyteOfDigits", megabyte('1') + " 5", "2147483647\t7\nfail", "3.40282e+38\t7\nfail",
     "1.79769e+308\t7\nfail"},
    {"MegabyteOfZeros", megabyte('0') + "1 2", "1\t2\neof", "1\t2\neof", "1\t2\neof"},
    {"MegabyteOfBlanks", "1" + megabyte(' ') + "\n\t2", "1\t2\neof", "1\t2\neof", "1\t2\neof"},
};

void PrintTo(const Extraction& e, std::ostream* os) { *os << e.name; }

template <class E>
std::string read_matrix(const std::string& text) {
  Matrix<E> m(1, 2);
  m(1, 1) = m(1, 2) = E(7);
  std::istringstream in(text);
  in >> m;
  std::ostringstream os;
  os << m << state(in);
  return os.str();
}

template <class E>
std::string read_vector(const std::string& text) {
  Vector<E> v(2, V_HORIZ);
  v(1) = v(2) = E(7);
  std::istringstream in(text);
  in >> v;
  std::ostringstream os;
  os << v << '\n' << state(in);
  return os.str();
}

using StreamExtraction = BoundedWithParam<Extraction>;

TEST_P(StreamExtraction, MatrixKeepsWhatTheStreamGives) {
  EXPECT_EQ(read_matrix<int>(GetParam().text), GetParam().as_int);
  EXPECT_EQ(read_matrix<float>(GetParam().text), GetParam().as_float);
  EXPECT_EQ(read_matrix<double>(GetParam().text), GetParam().as_double);
}

TEST_P(StreamExtraction, VectorReadsAsTheMatrixDoes) {
  EXPECT_EQ(read_vector<int>(GetParam().text), GetParam().as_int);
  EXPECT_EQ(read_vector<float>(GetParam().text), GetParam().as_float);
  EXPECT_EQ(read_vector<double>(GetParam().text), GetParam().as_double);
}

INSTANTIATE_TEST_SUITE_P(Fault, StreamExtraction, testing::ValuesIn(kExtractions), CaseName());

}  // namespace
