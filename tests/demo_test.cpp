#include <gtest/gtest.h>
#ifdef _WIN32
#include <windows.h>

#include <fstream>
#else
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>
#endif

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "console.h"
#include "screens.h"
#include "support.h"

#ifndef _WIN32
extern char** environ;
#endif

namespace {

using support::BoundedWithParam;
using support::CaseName;
using support::cerr_of;
using support::megabyte;

// Markers for the console's operations in an in-process transcript; a run
// through pipes shows neither (nothing is cleared, keys come from the input).
const std::string kClr = "[clr]";
const std::string kKey = "[key]";
const std::string kEnd = "[end]";

const std::string kMenu = kClr +
                          "Please choose an option:\n\n"
                          "1. Matrix Arithmetic\n"
                          "2. Matrix Properties\n"
                          "3. Vector Arithmetic\n"
                          "0. Exit\n";
const std::string kSizePrompt = "Please select a matrix size (e.g. 2 3 for 2 rows, 3 columns):\n";
const std::string kBadSize = "A size is two positive whole numbers; please enter it again:\n";

// The screens' console for in-process runs: it writes a marker into the
// dialogue for each operation, and takes keys from the input as the
// terminal console does when input is not a terminal.
class FakeConsole : public zumdemo::Console {
 public:
  FakeConsole(std::istream& is, std::ostream& os) : in(is), out(os) {}
  void clrscr() override { out << kClr; }
  int getch(const char* /*prompt*/) override {
    const int c = in.get();
    out << (c == EOF ? kEnd : kKey);
    return c;
  }

 private:
  std::istream& in;
  std::ostream& out;
};

std::string repeat(const std::string& s, int n) {
  std::string r;
  for (int k = 0; k < n; ++k) r += s;
  return r;
}

// The arithmetic screens for one matrix, from the size prompt to the last
// key; tr and det empty for a matrix that is not square, inv empty for one
// that is not regular.
std::string arith(const std::string& size, const std::string& m, const std::string& t,
                  const std::string& triple, const std::string& sum, const std::string& prod,
                  const std::string& tr, const std::string& det, const std::string& step,
                  const std::string& canon, const std::string& rank, const std::string& inv) {
  std::string s = kClr + kSizePrompt + "Please enter a " + size + " matrix:\n";
  s += kClr + "M:\n" + m + "\nM Transpose:\n" + t + "\n\nPress any key...\n" + kKey;
  s += kClr + "3*M:\n" + triple + "\nM+M:\n" + sum + "\n\nPress any key..." + kKey;
  s += kClr + "M * M Transpose:\n" + prod;
  if (!tr.empty()) s += "\nTr{M} (Sum of diagonal):\n" + tr + "\n\n|M|:\n" + det;
  s += "\n\nPress any key to continue..." + kKey;
  s += kClr + "Stepped matrix equivalent to M:\n" + step +
       "\n\nM's equivalent canonized matrix:\n" + canon + "\n\nRank{M}:\n" + rank +
       "\n\nPress any key to continue...";
  if (!inv.empty())
    s += kKey + kClr + "Regular (reversible) matrix.\n\nM's inverse matrix:\n" + inv +
         "\n\nPress any key to continue...";
  return s + kKey;
}

const std::string kPropPrompt = "Please enter a 4x4 matrix:\n";

// The properties screen's result lines and its key wait.
std::string prop_result(const std::string& lines) {
  return "\n\n" + lines + "\nPress any key..." + kKey;
}

// The whole properties screen.
std::string prop(const std::string& lines) { return kClr + kPropPrompt + prop_result(lines); }

const std::string kIdentity = "1 0 0 0\n0 1 0 0\n0 0 1 0\n0 0 0 1\n";
const std::string kIdentityLines =
    "Square matrix\nDiagonal matrix\nIdentity matrix\nScalar matrix\nSymmetric matrix\n"
    "Not an antisymmetric matrix\nStepped matrix\nRegular (reversible) matrix\n";

const std::string kOnesLines =
    "Square matrix\nNon-diagonal matrix\nNon-scalar matrix\nSymmetric matrix\n"
    "Not an antisymmetric matrix\nNot a stepped matrix\nSingular (non-reversible) matrix\n";

const std::string kVectorPrompts = kClr + "Please enter the value of b, a 3-vector over R:\n" +
                                   "\nPlease enter the value of r, a real scalar:\n";
const std::string kVectorResult =
    kClr +
    "b:\n3\t4\t0\n\nb Transpose:\n3\n4\n0\n\nr*b:\n6\t8\t0\nb+b:\n6\t8\t0\nb*bT:\n25\n|b|:\n5\n" +
    "Press any key...\n" + kKey;

const std::string k2x3 = arith("2x3", "1\t2\t3\n4\t5\t6\n", "1\t4\n2\t5\n3\t6\n",
                               "3\t6\t9\n12\t15\t18\n", "2\t4\t6\n8\t10\t12\n", "14\t32\n32\t77\n",
                               "", "", "1\t2\t3\n0\t-3\t-6\n", "1\t0\t-1\n-0\t1\t2\n", "2", "");
const std::string k1x1 =
    arith("1x1", "5\n", "5\n", "15\n", "10\n", "25\n", "5", "5", "5\n", "1\n", "1", "0.2\n");

// One run of the whole dialogue: what is typed, and what the program shows.
struct Case {
  const char* name;
  std::string input;
  std::string expected;
};

// Keys through pipes are characters of the input: the line end after the
// last number is the first key, each further "\n" one more.
const Case kCases[] = {
    {"Exit", "0\n", kMenu},
    {"EndOfInput", "", kMenu},
    {"UnknownChoice", "7\n0\n", repeat(kMenu, 2)},
    {"NegativeChoice", "-1\n0\n", repeat(kMenu, 2)},
    // The 0 after the 9 is discarded with the rest of its line.
    {"RestOfLineDiscarded", "9 0\n7\n0\n", repeat(kMenu, 3)},
    // Nine characters go, the 2 stays and is the next choice.
    {"NineCharactersDiscarded", "8 aaaaaaaa 2\n" + kIdentity + "0\n",
     repeat(kMenu, 2) + prop(kIdentityLines) + kMenu},
    {"PropIdentity", "2\n" + kIdentity + "0\n", kMenu + prop(kIdentityLines) + kMenu},
    {"PropZero", "2\n" + repeat("0 ", 16) + "\n0\n",
     kMenu +
         prop("Square matrix\nDiagonal matrix\nScalar matrix\nSymmetric matrix\n"
              "Antisymmetric matrix\nStepped matrix\nSingular (non-reversible) matrix\n") +
         kMenu},
    {"PropOnes", "2\n" + repeat("1 ", 16) + "\n0\n", kMenu + prop(kOnesLines) + kMenu},
    {"PropScalarNotIdentity", "2\n2 0 0 0 0 2 0 0 0 0 2 0 0 0 0 2\n0\n",
     kMenu +
         prop("Square matrix\nDiagonal matrix\nScalar matrix\nSymmetric matrix\n"
              "Not an antisymmetric matrix\nStepped matrix\nRegular (reversible) matrix\n") +
         kMenu},
    {"Vector", "3\n3 4 0\n2\n0\n", kMenu + kVectorPrompts + kVectorResult + kMenu},
    {"ArithNonSquare", "1\n2 3\n1 2 3\n4 5 6\n\n\n\n0\n", kMenu + k2x3 + kMenu},
    {"ArithSingular", "1\n2 2\n1 2\n2 4\n\n\n\n0\n",
     kMenu +
         arith("2x2", "1\t2\n2\t4\n", "1\t2\n2\t4\n", "3\t6\n6\t12\n", "2\t4\n4\t8\n",
               "5\t10\n10\t20\n", "5", "0", "1\t2\n0\t0\n", "1\t2\n0\t0\n", "1", "") +
         kMenu},
    // The size follows the choice on its line; the inverse takes a fifth key.
    {"ArithRegular", "1 2 2\n2 1 3 2\n\n\n\n\n0\n",
     kMenu +
         arith("2x2", "2\t1\n3\t2\n", "2\t3\n1\t2\n", "6\t3\n9\t6\n", "4\t2\n6\t4\n",
               "5\t8\n8\t13\n", "4", "1", "2\t1\n0\t1\n", "1\t0\n0\t1\n", "2", "2\t-1\n-3\t2\n") +
         kMenu},
    {"ArithOneByOne", "1\n1 1\n5\n\n\n\n\n0\n", kMenu + k1x1 + kMenu},

    // Bad input: no message from the menu, one line from a screen, which then
    // asks again for what it was reading.
    {"ChoiceNotANumber", "abc 1\n0\n", repeat(kMenu, 2)},
    {"ChoiceNotANumberAtEnd", "x", repeat(kMenu, 2)},
    {"ChoiceTooLarge", "99999999999\n0\n", repeat(kMenu, 2)},
    {"SizeRefused", "1\n0 3\n-2 2\nab\n1 1\n5\n\n\n\n\n0\n",
     kMenu + kClr + kSizePrompt + repeat(kBadSize, 3) +
         k1x1.substr(kClr.size() + kSizePrompt.size()) + kMenu},
    // The rest of the bad element's line (the 9) is discarded.
    {"ElementNotANumber", "2\n1 0 x 9\n0 0\n0 1 0 0\n0 0 1 0\n0 0 0 1\n0\n",
     kMenu + kClr + kPropPrompt +
         "Element (1,3) is not a valid number; please go on from that element:\n" +
         prop_result(kIdentityLines) + kMenu},
    {"VectorElementNotANumber", "3\n3 ?\n4 0\n2\n0\n",
     kMenu + kClr + "Please enter the value of b, a 3-vector over R:\n" +
         "Element 2 is not a valid number; please go on from that element:\n" +
         "\nPlease enter the value of r, a real scalar:\n" + kVectorResult + kMenu},
    {"ScalarNotANumber", "3\n3 4 0\nr 5\n2\n0\n",
     kMenu + kVectorPrompts + "That is not a valid number; please enter the scalar again:\n" +
         kVectorResult + kMenu},
    // End of input inside a screen: back to the menu at once, no key awaited.
    {"EndInSize", "1\n2", kMenu + kClr + kSizePrompt + kMenu},
    {"EndInElements", "1\n2 3\n1 2",
     kMenu + kClr + kSizePrompt + "Please enter a 2x3 matrix:\n" + kMenu},
    {"EndInKeys", "1\n2 3\n1 2 3\n4 5 6\n",
     kMenu + k2x3.substr(0, k2x3.find(kKey, k2x3.find("3*M:"))) + kEnd + kMenu},
    {"EndInScalar", "3\n3 4 0\n", kMenu + kVectorPrompts + kMenu},
    {"EndInPropKey", "2\n" + repeat("1 ", 15) + "1",
     kMenu + kClr + kPropPrompt + "\n\n" + kOnesLines + "\nPress any key..." + kEnd + kMenu},
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

std::string strip(std::string s) {
  for (const std::string* m : {&kClr, &kKey, &kEnd})
    for (std::size_t at; (at = s.find(*m)) != std::string::npos;) s.erase(at, m->size());
  return s;
}

// How long any one run of the program may take, sanitizers included.
constexpr auto kBound = std::chrono::seconds(10);

struct Outcome {
  std::string out;
  std::string err;
  int status = -1;
  bool timed_out = false;
};

// What the tests that start the program as a child process say under
// qemu-user, where they cannot.
constexpr const char* kNoChild =
    "under qemu-user a program this test starts needs binfmt support on the host";

#ifdef _WIN32
// The exit code of a run.
int exit_code(const Outcome& r) { return r.status; }

std::string slurp(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::string s((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  // The program's streams are in text mode: each line feed came out as CR LF.
  for (std::size_t at; (at = s.find("\r\n")) != std::string::npos;) s.erase(at, 1);
  return s;
}

// As below, with files in place of the pipes, which would need a thread for
// each direction.
Outcome run_piped(const std::string& input, bool merge = false) {
  Outcome r;
  static int runs = 0;
  const std::string base = testing::TempDir() + "zumdemo_" + std::to_string(GetCurrentProcessId()) +
                           "_" + std::to_string(runs++);
  std::ofstream(base + ".in", std::ios::binary) << input;
  SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  const auto open = [&](const std::string& path, bool write) {
    return CreateFileA(path.c_str(), write ? GENERIC_WRITE : GENERIC_READ,
                       FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                       write ? CREATE_ALWAYS : OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  };
  const HANDLE in = open(base + ".in", false);
  const HANDLE out = open(base + ".out", true);
  const HANDLE err = merge ? out : open(base + ".err", true);
  STARTUPINFOA si{};
  si.cb = sizeof si;
  si.dwFlags = STARTF_USESTDHANDLES;
  si.hStdInput = in;
  si.hStdOutput = out;
  si.hStdError = err;
  PROCESS_INFORMATION pi{};
  std::string command = std::string("\"") + ZUMDEMO_PATH + "\"";
  const bool started = CreateProcessA(nullptr, &command[0], nullptr, nullptr, TRUE, 0, nullptr,
                                      nullptr, &si, &pi) != 0;
  for (HANDLE h : {in, out, err})
    if (h != INVALID_HANDLE_VALUE && (h != err || !merge)) CloseHandle(h);
  if (!started) {
    ADD_FAILURE() << "CreateProcess failed: " << GetLastError();
    return r;
  }
  const DWORD bound = static_cast<DWORD>(std::chrono::milliseconds(kBound).count());
  if (WaitForSingleObject(pi.hProcess, bound) == WAIT_TIMEOUT) {
    r.timed_out = true;
    TerminateProcess(pi.hProcess, 255);
    WaitForSingleObject(pi.hProcess, INFINITE);
  }
  DWORD code = 0;
  GetExitCodeProcess(pi.hProcess, &code);
  r.status = static_cast<int>(code);
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);
  r.out = slurp(base + ".out");
  if (!merge) r.err = slurp(base + ".err");
  for (const char* ext : {".in", ".out", ".err"}) DeleteFileA((base + ext).c_str());
  return r;
}
#else
// The exit code of a run, -1 when it did not end by exiting.
int exit_code(const Outcome& r) { return WIFEXITED(r.status) ? WEXITSTATUS(r.status) : -1; }

// Runs the program with the input on a pipe and collects its output; stderr
// joins stdout when merge is set. A run that outlasts kBound is killed.
Outcome run_piped(const std::string& input, bool merge = false) {
  Outcome r;
  int in[2], out[2], err[2];
  if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0) {
    ADD_FAILURE() << "pipe: " << std::strerror(errno);
    return r;
  }
  // Writing to a program that has ended must fail, not kill the test.
  signal(SIGPIPE, SIG_IGN);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, in[0], 0);
  posix_spawn_file_actions_adddup2(&fa, out[1], 1);
  posix_spawn_file_actions_adddup2(&fa, merge ? out[1] : err[1], 2);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t dfl;
  sigemptyset(&dfl);
  sigaddset(&dfl, SIGPIPE);
  posix_spawnattr_setsigdefault(&attr, &dfl);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF);
  char path[] = ZUMDEMO_PATH;
  char* argv[] = {path, nullptr};
  pid_t pid = -1;
  const int rc = posix_spawn(&pid, path, &fa, &attr, argv, environ);
  posix_spawn_file_actions_destroy(&fa);
  posix_spawnattr_destroy(&attr);
  close(in[0]);
  close(out[1]);
  close(err[1]);
  if (rc != 0) {
    ADD_FAILURE() << "posix_spawn: " << std::strerror(rc);
    close(in[1]);
    close(out[0]);
    close(err[0]);
    return r;
  }
  std::size_t sent = 0;
  int wfd = in[1];
  if (input.empty()) {
    close(wfd);
    wfd = -1;
  }
  int rfd[2] = {out[0], err[0]};
  std::string* sink[2] = {&r.out, &r.err};
  const auto deadline = std::chrono::steady_clock::now() + kBound;
  while (wfd >= 0 || rfd[0] >= 0 || rfd[1] >= 0) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      r.timed_out = true;
      break;
    }
    pollfd p[3] = {{wfd, POLLOUT, 0}, {rfd[0], POLLIN, 0}, {rfd[1], POLLIN, 0}};
    if (poll(p, 3, static_cast<int>(left.count())) < 0 && errno != EINTR) break;
    if (wfd >= 0 && p[0].revents != 0) {
      const ssize_t n = write(wfd, input.data() + sent, input.size() - sent);
      if (n > 0) sent += static_cast<std::size_t>(n);
      if (n < 0 || sent == input.size()) {
        close(wfd);
        wfd = -1;
      }
    }
    for (int k = 0; k < 2; ++k) {
      if (rfd[k] < 0 || p[k + 1].revents == 0) continue;
      char buf[4096];
      const ssize_t n = read(rfd[k], buf, sizeof buf);
      if (n > 0) {
        sink[k]->append(buf, static_cast<std::size_t>(n));
      } else {
        close(rfd[k]);
        rfd[k] = -1;
      }
    }
  }
  if (r.timed_out) kill(pid, SIGKILL);
  for (int fd : {wfd, rfd[0], rfd[1]})
    if (fd >= 0) close(fd);
  waitpid(pid, &r.status, 0);
  return r;
}
#endif

class Dialogue : public testing::TestWithParam<Case> {};

TEST_P(Dialogue, InProcess) {
  std::istringstream in(GetParam().input);
  std::ostringstream out;
  FakeConsole con(in, out);
  EXPECT_EQ(zumdemo::menu(in, out, con), 0);
  EXPECT_EQ(out.str(), GetParam().expected);
}

TEST_P(Dialogue, ThroughPipes) {
  if (support::under_qemu()) GTEST_SKIP() << kNoChild;
  const Outcome r = run_piped(GetParam().input);
  ASSERT_FALSE(r.timed_out) << r.out;
  EXPECT_EQ(r.out, strip(GetParam().expected));
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(exit_code(r), 0) << r.status;
}

INSTANTIATE_TEST_SUITE_P(Zumdemo, Dialogue, testing::ValuesIn(kCases), CaseName());

const std::string kNul(1, '\0');
const std::string kBadElement11 =
    "Element (1,1) is not a valid number; please go on from that element:\n";
const std::string kBadVector1 =
    "Element 1 is not a valid number; please go on from that element:\n";
const std::string kBadScalar = "That is not a valid number; please enter the scalar again:\n";
const std::string kIdentityLine = "Identity matrix\n";
const std::string kVectorNorm = "|b|:\n5\n";

// A dialogue, the texts that must appear in it in this order, and how often
// the menu is shown. None of these inputs makes the library write to cerr.
struct Pushed {
  const char* name;
  std::string input;
  std::vector<std::string> shown;
  int menus;
};

const Pushed kPushed[] = {
    {"ElementBeyondFloat", "2\n1e39\n" + kIdentity + "0\n", {kBadElement11, kIdentityLine}, 2},
    {"ElementInfinity", "2\ninf 1 0\n" + kIdentity + "0\n", {kBadElement11, kIdentityLine}, 2},
    {"VectorElementNaN", "3\nnan\n3 4 0\n2\n0\n", {kBadVector1, "b:\n3\t4\t0\n", kVectorNorm}, 2},
    {"ScalarNegativeInfinity",
     "3\n3 4 0\n-inf\n2\n0\n",
     {kBadScalar, "r*b:\n6\t8\t0\n", kVectorNorm},
     2},
    {"SizeBeyondInt",
     "1\n99999999999 1\n1 1\n5\n\n\n\n\n0\n",
     {"A size is two positive whole numbers; please enter it again:\n", "M:\n5\n",
      "M's inverse matrix:\n0.2\n"},
     2},
    // Elements at the edge of float: sums and products overflow to
    // infinities, the reduction scales its rows and the inverse is right.
    {"ElementsNearFloatMax",
     "1\n2 2\n3e38 3e38\n3e38 -3e38\n\n\n\n\n0\n",
     {"3*M:\ninf\tinf\ninf\t-inf\n", "|M|:\n-inf",
      "M's inverse matrix:\n1.66667e-39\t1.66667e-39\n1.66667e-39\t-1.66667e-39\n"},
     2},
    {"ElementsNearFloatMin",
     "1\n2 2\n1e-30 1e-30\n1e-30 -1e-30\n\n\n\n\n0\n",
     {"Rank{M}:\n2\n", "M's inverse matrix:\n5e+29\t5e+29\n5e+29\t-5e+29\n"},
     2},
    // A NUL is not a number for the menu and the reader, and an ordinary key.
    {"NulBytes",
     kNul + "\n2\n1 0" + kNul + "\n0 0\n0 1 0 0\n0 0 1 0\n0 0 0 1" + kNul + "0\n",
     {"Element (1,3) is not a valid number; please go on from that element:\n", kIdentityLine,
      "Press any key...[key]"},
     3},
    {"MegabyteChoiceOfLetters", megabyte('x') + "\n0\n", {}, 2},
    {"MegabyteChoiceOfDigits", megabyte('9') + "\n0\n", {}, 2},
    // Nine characters go with the unknown choice, the rest of the line next.
    {"UnknownChoiceWithMegabyteLine", "7" + megabyte('a') + "\n0\n", {}, 3},
    {"MegabyteElement", "3\n" + megabyte('1') + "\n3 4 0\n2\n0\n", {kBadVector1, kVectorNorm}, 2},
    {"MegabyteOfBlanks",
     "3\n3" + megabyte(' ') + "4\n0\n2\n0\n",
     {"b:\n3\t4\t0\n", kVectorNorm},
     2},
    {"EndAfterRefusedElement",
     "1\n2 2\n1 inf",
     {"Element (1,2) is not a valid number; please go on from that element:\n"},
     2},
    {"EndAfterNul",
     "3\n3 4" + kNul,
     {"Element 3 is not a valid number; please go on from that element:\n"},
     2},
};

void PrintTo(const Pushed& p, std::ostream* os) { *os << p.name; }

using PushedDialogue = BoundedWithParam<Pushed>;

int count(const std::string& s, const std::string& what) {
  int n = 0;
  for (std::size_t at = s.find(what); at != std::string::npos; at = s.find(what, at + 1)) ++n;
  return n;
}

TEST_P(PushedDialogue, EndsNormallyWithWhatItShows) {
  std::istringstream in(GetParam().input);
  std::ostringstream out;
  FakeConsole con(in, out);
  int status = -1;
  EXPECT_EQ(cerr_of([&] { status = zumdemo::menu(in, out, con); }), "");
  EXPECT_EQ(status, 0);
  const std::string shown = out.str();
  std::size_t at = 0;
  for (const std::string& s : GetParam().shown) {
    at = shown.find(s, at);
    ASSERT_NE(at, std::string::npos) << "missing, or out of order: " << s;
  }
  EXPECT_EQ(count(shown, "Please choose an option:"), GetParam().menus);
}

INSTANTIATE_TEST_SUITE_P(Zumdemo, PushedDialogue, testing::ValuesIn(kPushed), CaseName());

// A matrix too large for memory ends the program with the library's message,
// which stands in its place after the text shown so far.
TEST(ZumdemoProcess, ExhaustedMemoryEndsWithStatusOne) {
  if (support::under_qemu()) GTEST_SKIP() << kNoChild;
  const Outcome r = run_piped("1\n2000000000 2000000000\n", true);
  ASSERT_FALSE(r.timed_out);
  EXPECT_EQ(r.out, strip(kMenu) + kSizePrompt + "Not enough memory to create matrix!\n");
  EXPECT_EQ(exit_code(r), 1) << r.status;
}

// The terminal tests below need a POSIX terminal.
#ifndef _WIN32

bool same(const termios& a, const termios& b) {
  return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag &&
         a.c_lflag == b.c_lflag && std::memcmp(a.c_cc, b.c_cc, sizeof a.c_cc) == 0;
}

// The program on a pseudo-terminal. The test keeps the terminal's own side
// open too, to read its settings at any time, also after the program ended.
class Pty {
 public:
  Pty() {
    pid = forkpty(&master, nullptr, nullptr, nullptr);
    if (pid == 0) {
      // Every signal as a shell would start the program with it, and no
      // core files from the signals that would write one.
      for (int sig = 1; sig < NSIG; ++sig)
        if (sig != SIGKILL && sig != SIGSTOP) signal(sig, SIG_DFL);
      sigset_t none;
      sigemptyset(&none);
      sigprocmask(SIG_SETMASK, &none, nullptr);
      const rlimit no_core{0, 0};
      setrlimit(RLIMIT_CORE, &no_core);
      execl(ZUMDEMO_PATH, ZUMDEMO_PATH, static_cast<char*>(nullptr));
      _exit(127);
    }
    if (pid < 0) return;
    slave = open(ptsname(master), O_RDWR | O_NOCTTY);
  }
  ~Pty() {
    if (pid > 0 && status == -1) {
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
    }
    if (slave >= 0) close(slave);
    if (master >= 0) close(master);
  }
  Pty(const Pty&) = delete;
  Pty& operator=(const Pty&) = delete;

  // Whether the system gave a pseudo-terminal at all.
  bool made() const { return pid > 0; }
  bool ok() const { return pid > 0 && slave >= 0; }

  termios settings() const {
    termios t{};
    tcgetattr(slave, &t);
    return t;
  }

  void send(const std::string& s) {
    ASSERT_EQ(write(master, s.data(), s.size()), static_cast<ssize_t>(s.size()));
  }

  // Reads what the program writes until `s` appears after position `from`.
  bool read_until(const std::string& s, std::size_t from = 0) {
    const auto deadline = std::chrono::steady_clock::now() + kBound;
    while (out.find(s, from) == std::string::npos) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      pump(20);
    }
    return true;
  }

  // Waits until the program has put the terminal into its key-wait mode.
  bool wait_raw() {
    const auto deadline = std::chrono::steady_clock::now() + kBound;
    while ((settings().c_lflag & ICANON) != 0) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      pump(5);
    }
    return true;
  }

  // Waits for the program to end; its wait status, or -1 after kBound.
  int wait_exit() {
    const auto deadline = std::chrono::steady_clock::now() + kBound;
    while (std::chrono::steady_clock::now() < deadline) {
      int st = 0;
      if (waitpid(pid, &st, WNOHANG) == pid) {
        status = st;
        pump(0);
        return st;
      }
      pump(20);
    }
    return -1;
  }

  // Takes what the program writes for ms milliseconds.
  void idle(int ms) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (std::chrono::steady_clock::now() < until) pump(10);
  }

  pid_t child() const { return pid; }

  std::string out;

 private:
  // Takes what the program has written, waiting at most ms for the first byte.
  void pump(int ms) {
    pollfd p{master, POLLIN, 0};
    while (poll(&p, 1, ms) > 0) {
      char buf[4096];
      const ssize_t n = read(master, buf, sizeof buf);
      if (n <= 0) return;
      out.append(buf, static_cast<std::size_t>(n));
      ms = 0;
    }
  }

  pid_t pid = -1;
  int master = -1;
  int slave = -1;
  int status = -1;
};

const std::string kClearSeq = "\x1b[2J\x1b[H";
const std::string kTtyMenuTop = kClearSeq + "Please choose an option:\r\n";

// Brings the program to the key wait of the properties screen.
void to_prop_wait(Pty& t) {
  ASSERT_TRUE(t.read_until(kTtyMenuTop));
  t.send("2\n1 0 0 0 0 1 0 0 0 0 1 0 0 0 0 1\n");
  ASSERT_TRUE(t.read_until("\nPress any key..."));
  ASSERT_TRUE(t.wait_raw());
}

TEST(ZumdemoTerminal, ClearsAndAdvancesOnOneKeyWithoutEcho) {
  if (support::under_qemu()) GTEST_SKIP() << kNoChild;
  Pty t;
  if (!t.made()) GTEST_SKIP() << "no pseudo-terminal: " << std::strerror(errno);
  ASSERT_TRUE(t.ok());
  const termios before = t.settings();
  ASSERT_NO_FATAL_FAILURE(to_prop_wait(t));
  EXPECT_EQ(t.out.rfind(kTtyMenuTop, 0), 0u) << t.out;
  const termios raw = t.settings();
  EXPECT_EQ(raw.c_lflag & (ECHO | ICANON), 0u);
  EXPECT_NE(raw.c_lflag & ISIG, 0u);

  // The wait does not end on its own, nor on the line end typed after the
  // matrix, which stays with the input stream.
  const std::size_t shown = t.out.size();
  t.idle(300);
  EXPECT_EQ(t.out.find(kClearSeq, shown), std::string::npos);

  t.send("@");
  ASSERT_TRUE(t.read_until(kTtyMenuTop, shown)) << t.out;
  EXPECT_EQ(t.out.find('@'), std::string::npos) << "the key was echoed";
  t.send("0\n");
  const int st = t.wait_exit();
  ASSERT_TRUE(WIFEXITED(st));
  EXPECT_EQ(WEXITSTATUS(st), 0);
  EXPECT_TRUE(same(t.settings(), before));
}

// An arrow key sends three bytes; the rest of them must not reach the menu,
// which would refuse "[A0" and wait again instead of ending.
TEST(ZumdemoTerminal, EscapeSequenceIsOneKey) {
  if (support::under_qemu()) GTEST_SKIP() << kNoChild;
  Pty t;
  if (!t.made()) GTEST_SKIP() << "no pseudo-terminal: " << std::strerror(errno);
  ASSERT_TRUE(t.ok());
  ASSERT_NO_FATAL_FAILURE(to_prop_wait(t));
  const std::size_t shown = t.out.size();
  t.send("\x1b[A");
  ASSERT_TRUE(t.read_until(kTtyMenuTop, shown));
  t.send("0\n");
  const int st = t.wait_exit();
  ASSERT_TRUE(WIFEXITED(st)) << t.out;
  EXPECT_EQ(WEXITSTATUS(st), 0);
}

// A signal during a key wait ends the program as it would have without the
// wait, with the terminal's settings as they were before.
struct Interrupt {
  const char* name;
  const char* keys;  // typed on the terminal, or nullptr to send `sig` directly
  int sig;
};

class ZumdemoSignal : public testing::TestWithParam<Interrupt> {};

TEST_P(ZumdemoSignal, RestoresTerminal) {
  if (support::under_qemu()) GTEST_SKIP() << kNoChild;
  Pty t;
  if (!t.made()) GTEST_SKIP() << "no pseudo-terminal: " << std::strerror(errno);
  ASSERT_TRUE(t.ok());
  const termios before = t.settings();
  ASSERT_NO_FATAL_FAILURE(to_prop_wait(t));
  if (GetParam().keys != nullptr)
    t.send(GetParam().keys);
  else
    kill(t.child(), GetParam().sig);
  const int st = t.wait_exit();
  ASSERT_TRUE(WIFSIGNALED(st)) << st;
  EXPECT_EQ(WTERMSIG(st), GetParam().sig);
  EXPECT_TRUE(same(t.settings(), before));
}

void PrintTo(const Interrupt& i, std::ostream* os) { *os << i.name; }

// Every signal whose default action ends the process (SIGKILL aside, which
// cannot be caught), sent from the keyboard or by another process.
const Interrupt kInterrupts[] = {
    {"CtrlC", "\x03", SIGINT},
    {"CtrlBackslash", "\x1c", SIGQUIT},
    {"Term", nullptr, SIGTERM},
    {"Hangup", nullptr, SIGHUP},
    {"Pipe", nullptr, SIGPIPE},
    {"User1", nullptr, SIGUSR1},
    {"User2", nullptr, SIGUSR2},
    {"Alarm", nullptr, SIGALRM},
    {"VirtualAlarm", nullptr, SIGVTALRM},
    {"Profiling", nullptr, SIGPROF},
    {"CpuLimit", nullptr, SIGXCPU},
    {"FileSizeLimit", nullptr, SIGXFSZ},
    {"BadSystemCall", nullptr, SIGSYS},
    {"Abort", nullptr, SIGABRT},
    {"SegmentationFault", nullptr, SIGSEGV},
    {"BusError", nullptr, SIGBUS},
    {"FloatingPoint", nullptr, SIGFPE},
    {"IllegalInstruction", nullptr, SIGILL},
    {"Trap", nullptr, SIGTRAP},
#ifdef SIGPOLL
    {"Poll", nullptr, SIGPOLL},
#endif
#ifdef SIGPWR
    {"Power", nullptr, SIGPWR},
#endif
#ifdef SIGSTKFLT
    {"StackFault", nullptr, SIGSTKFLT},
#endif
#ifdef SIGRTMIN
    {"FirstRealtime", nullptr, SIGRTMIN},
    {"LastRealtime", nullptr, SIGRTMAX},
#endif
};

INSTANTIATE_TEST_SUITE_P(Zumdemo, ZumdemoSignal, testing::ValuesIn(kInterrupts), CaseName());

#endif
}  // namespace

#ifndef _WIN32
namespace {

// The program as the foreground job of a minimal job-control shell that
// leads the session on a pseudo-terminal. Run as the session leader itself,
// the program would be in an orphaned process group, where the kernel
// discards the terminal's stop signals. The shell writes kStopped when the
// job stops and ends with the job's exit status.
const std::string kStopped = "[stopped]";

class ShellJob {
 public:
  ShellJob() {
    shell = forkpty(&master, nullptr, nullptr, nullptr);
    if (shell == 0) lead();
    if (shell > 0) tty = open(ptsname(master), O_RDWR | O_NOCTTY);
  }
  ~ShellJob() {
    if (shell > 0 && !ended) {
      const pid_t fg = job();
      if (fg > 0 && fg != shell) kill(-fg, SIGKILL);
      kill(shell, SIGKILL);
      waitpid(shell, nullptr, 0);
    }
    if (tty >= 0) close(tty);
    if (master >= 0) close(master);
  }
  ShellJob(const ShellJob&) = delete;
  ShellJob& operator=(const ShellJob&) = delete;

  bool made() const { return shell > 0; }
  bool ok() const { return shell > 0 && tty >= 0; }
  termios settings() const {
    termios t{};
    tcgetattr(tty, &t);
    return t;
  }
  // The terminal's foreground process group: the job's, once it has begun.
  pid_t job() const { return tcgetpgrp(master); }
  void type(const std::string& s) {
    ASSERT_EQ(write(master, s.data(), s.size()), static_cast<ssize_t>(s.size()));
  }

  // Takes the output until done() holds; false after kBound.
  template <class Done>
  bool until(Done done) {
    const auto deadline = std::chrono::steady_clock::now() + kBound;
    while (!done()) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      pollfd p{master, POLLIN, 0};
      if (poll(&p, 1, 10) <= 0) continue;
      char buf[4096];
      const ssize_t n = read(master, buf, sizeof buf);
      if (n > 0) out.append(buf, static_cast<std::size_t>(n));
    }
    return true;
  }
  bool shown(const std::string& s, std::size_t from = 0) {
    return until([&] { return out.find(s, from) != std::string::npos; });
  }
  bool raw() {
    return until([&] { return (settings().c_lflag & ICANON) == 0; });
  }
  bool exited() {
    return until([&] { return ended = waitpid(shell, &status, WNOHANG) == shell; });
  }

  std::string out;
  int status = 0;

 private:
  [[noreturn]] static void lead() {
    const pid_t pid = fork();
    if (pid == 0) {
      // Takes the terminal from the shell's group, as the shell's children do.
      setpgid(0, 0);
      signal(SIGTTOU, SIG_IGN);
      tcsetpgrp(STDIN_FILENO, getpid());
      signal(SIGTTOU, SIG_DFL);
      signal(SIGPIPE, SIG_DFL);
      execl(ZUMDEMO_PATH, ZUMDEMO_PATH, static_cast<char*>(nullptr));
      _exit(127);
    }
    int st = 0;
    while (waitpid(pid, &st, WUNTRACED) == pid && WIFSTOPPED(st))
      if (write(STDOUT_FILENO, kStopped.data(), kStopped.size()) < 0) break;
    _exit(WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st));
  }

  pid_t shell = -1;
  int master = -1;
  int tty = -1;
  bool ended = false;
};

// How the stop comes: the terminal's suspend character (Ctrl-Z) or SIGTSTP
// sent directly.
struct Suspend {
  const char* name;
  bool typed;
};

class ZumdemoStop : public testing::TestWithParam<Suspend> {};

// A stop at a key wait gives the terminal back as it was; once continued,
// the whole screen is drawn again, once, and the wait takes the next key at
// once and without echo.
TEST_P(ZumdemoStop, RestoresTerminalAndResumesTheWait) {
  if (support::under_qemu()) GTEST_SKIP() << kNoChild;
  ShellJob t;
  if (!t.made()) GTEST_SKIP() << "no pseudo-terminal: " << std::strerror(errno);
  ASSERT_TRUE(t.ok());
  const termios before = t.settings();
  ASSERT_TRUE(t.shown(kTtyMenuTop));
  t.type("2\n1 0 0 0 0 1 0 0 0 0 1 0 0 0 0 1\n");
  ASSERT_TRUE(t.shown("\nPress any key..."));
  ASSERT_TRUE(t.raw());
  const pid_t job = t.job();
  ASSERT_GT(job, 0);
  // What the screen shows, from its clearing on: the typed lines were echoed
  // before it, at the menu.
  const std::string screen = t.out.substr(t.out.rfind(kClearSeq));
  ASSERT_NE(screen.find("Press any key..."), std::string::npos);

  if (GetParam().typed)
    t.type(std::string(1, static_cast<char>(before.c_cc[VSUSP])));
  else
    kill(job, SIGTSTP);
  ASSERT_TRUE(t.shown(kStopped)) << t.out;
  EXPECT_TRUE(same(t.settings(), before)) << "stopped with the terminal in raw mode";

  const std::size_t at = t.out.size();
  kill(-job, SIGCONT);
  ASSERT_TRUE(t.raw());
  ASSERT_TRUE(t.shown(screen, at)) << t.out;
  EXPECT_EQ(t.out.substr(at), screen);
  t.type("@");
  ASSERT_TRUE(t.shown(kTtyMenuTop, at)) << t.out;
  EXPECT_EQ(t.out.find('@'), std::string::npos) << "the key was echoed";
  t.type("0\n");
  ASSERT_TRUE(t.exited()) << t.out;
  ASSERT_TRUE(WIFEXITED(t.status)) << t.status;
  EXPECT_EQ(WEXITSTATUS(t.status), 0);
  EXPECT_TRUE(same(t.settings(), before));
}

// A stop at the menu, where the input is read a line at a time: once
// continued the menu is drawn again, and the choice typed then is taken.
TEST(ZumdemoStopAtMenu, DrawsTheMenuAgain) {
  if (support::under_qemu()) GTEST_SKIP() << kNoChild;
  ShellJob t;
  if (!t.made()) GTEST_SKIP() << "no pseudo-terminal: " << std::strerror(errno);
  ASSERT_TRUE(t.ok());
  ASSERT_TRUE(t.shown(kTtyMenuTop + "\r\n1. Matrix Arithmetic\r\n2. Matrix Properties\r\n"
                                    "3. Vector Arithmetic\r\n0. Exit\r\n"));
  const std::string menu = t.out.substr(t.out.rfind(kClearSeq));
  const pid_t job = t.job();
  ASSERT_GT(job, 0);
  kill(job, SIGTSTP);
  ASSERT_TRUE(t.shown(kStopped)) << t.out;
  const std::size_t at = t.out.size();
  kill(-job, SIGCONT);
  ASSERT_TRUE(t.shown(menu, at)) << t.out;
  EXPECT_EQ(t.out.substr(at), menu);
  t.type("0\n");
  ASSERT_TRUE(t.exited()) << t.out;
  ASSERT_TRUE(WIFEXITED(t.status)) << t.status;
  EXPECT_EQ(WEXITSTATUS(t.status), 0);
}

void PrintTo(const Suspend& s, std::ostream* os) { *os << s.name; }

struct SuspendName {
  std::string operator()(const testing::TestParamInfo<Suspend>& p) const { return p.param.name; }
};

INSTANTIATE_TEST_SUITE_P(Zumdemo, ZumdemoStop,
                         testing::Values(Suspend{"CtrlZ", true}, Suspend{"Tstp", false}),
                         SuspendName());

}  // namespace
#endif
