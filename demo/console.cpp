#include "console.h"

#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstddef>
#include <cstdio>
#include <istream>
#include <ostream>
#include <streambuf>

namespace zumdemo {

namespace {

// The terminal's settings as they were before the first wait. Every wait
// restores exactly these, so no wait can leave a changed mode behind.
struct termios saved;
bool have_saved = false;
// The settings of the wait in progress, to re-enter them after a stop.
struct termios raw_settings;

// The descriptor held in raw mode, -1 outside a wait; read by the handlers.
volatile std::sig_atomic_t raw_fd = -1;

// The prompt of the wait in progress and the terminal it is shown on (-1
// when the output is not a terminal), for the handler that writes it again
// when the process continues: whatever ran meanwhile (the shell's job
// messages, another program) may have moved it out of sight.
std::atomic<const char*> wait_prompt{nullptr};
static_assert(std::atomic<const char*>::is_always_lock_free, "the handler reads wait_prompt");
volatile std::sig_atomic_t prompt_fd = -1;

// What the program has written on the terminal since the screen was last
// cleared, for the handler that draws the screen again when the process
// continues. Filled by the main flow only, its bytes before `screen_size`
// never change until the next clear, so the handler reads them as they
// are. A screen that outgrows the space is not recorded (kUnrecorded):
// then only the wait's prompt is written again.
constexpr std::size_t kScreenSpace = std::size_t{1} << 16;
constexpr std::size_t kUnrecorded = kScreenSpace + 1;
char screen[kScreenSpace];
std::atomic<std::size_t> screen_size{0};
static_assert(std::atomic<std::size_t>::is_always_lock_free, "the handler reads screen_size");
// The terminal the screen is on, -1 when no console records one.
volatile std::sig_atomic_t screen_fd = -1;
// The handling of SIGCONT before the recording console took it.
struct sigaction before_recording;

void record(const char* s, std::size_t n) {
  const std::size_t size = screen_size.load();
  if (size == kUnrecorded) return;
  if (n > kScreenSpace - size) {
    screen_size.store(kUnrecorded);
    return;
  }
  for (std::size_t k = 0; k < n; ++k) screen[size + k] = s[k];
  screen_size.store(size + n);
}

// Passes what is written on to the terminal's stream buffer, recording it.
class recorder : public std::streambuf {
 public:
  explicit recorder(std::streambuf* target) : to(target) {}
  std::streambuf* target() const { return to; }

 protected:
  int_type overflow(int_type c) override {
    if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
    const char ch = traits_type::to_char_type(c);
    record(&ch, 1);
    return to->sputc(ch);
  }
  std::streamsize xsputn(const char* s, std::streamsize n) override {
    if (n > 0) record(s, static_cast<std::size_t>(n));
    return to->sputn(s, n);
  }
  int sync() override { return to->pubsync(); }

 private:
  std::streambuf* to;
};

// Writes n bytes from p on fd. Only async-signal-safe calls.
void write_all(int fd, const char* p, std::size_t n) {
  while (n > 0) {
    const ssize_t w = write(fd, p, n);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return;
    p += w;
    n -= static_cast<std::size_t>(w);
  }
}

// Writes the prompt of the wait in progress. Only async-signal-safe calls.
void write_prompt() {
  const int fd = prompt_fd;
  const char* p = wait_prompt.load();
  if (fd < 0 || p == nullptr) return;
  std::size_t n = 0;
  while (p[n] != '\0') ++n;
  write_all(fd, p, n);
}

// Draws the recorded screen again, or where there is none writes the
// prompt of the wait in progress. Only async-signal-safe calls.
void redraw() {
  const int fd = screen_fd;
  const std::size_t size = screen_size.load();
  if (fd < 0 || size == kUnrecorded) return write_prompt();
  write_all(fd, screen, size);
}

// Restores the terminal, then lets the signal take its default course. Only
// async-signal-safe calls.
void on_signal(int sig) {
  const int fd = raw_fd;
  if (fd >= 0) tcsetattr(fd, TCSANOW, &saved);
  struct sigaction dfl {};
  dfl.sa_handler = SIG_DFL;
  sigemptyset(&dfl.sa_mask);
  sigaction(sig, &dfl, nullptr);
  raise(sig);
}

// Restores the terminal, stops as the default action would, and once
// continued re-enters the wait's mode and its own handling. Where the stop
// does not happen (an orphaned process group) the wait simply goes on.
void on_stop(int sig) {
  const int saved_errno = errno;
  const int fd = raw_fd;
  if (fd >= 0) tcsetattr(fd, TCSANOW, &saved);
  struct sigaction dfl {};
  struct sigaction mine {};
  dfl.sa_handler = SIG_DFL;
  sigemptyset(&dfl.sa_mask);
  sigaction(sig, &dfl, &mine);
  raise(sig);
  // The signal is blocked in its own handler; unblocking it stops here.
  sigset_t just;
  sigemptyset(&just);
  sigaddset(&just, sig);
  sigprocmask(SIG_UNBLOCK, &just, nullptr);
  sigaction(sig, &mine, nullptr);
  if (fd >= 0) tcsetattr(fd, TCSANOW, &raw_settings);
  errno = saved_errno;
}

// Runs once the process continues, after any stop: re-enters the wait's
// mode (a stop that no handler saw, SIGSTOP, left it to whoever had the
// terminal meanwhile) and draws the whole screen again, since whatever ran
// meanwhile (the shell's job messages, another program) may have covered
// it; so the user sees the menu, or that a key is awaited.
void on_continue(int /*sig*/) {
  const int saved_errno = errno;
  const int fd = raw_fd;
  if (fd >= 0) tcsetattr(fd, TCSANOW, &raw_settings);
  redraw();
  errno = saved_errno;
}

// The signals whose default action ends the process, but SIGKILL, which
// cannot be caught: a wait restores the terminal before each of them takes
// its course. The faults (SIGSEGV and the like) among them too, since the
// process ends just as well after one of those.
constexpr int kEnding[] = {
    SIGHUP,
    SIGINT,
    SIGQUIT,
    SIGILL,
    SIGTRAP,
    SIGABRT,
    SIGBUS,
    SIGFPE,
    SIGUSR1,
    SIGSEGV,
    SIGUSR2,
    SIGPIPE,
    SIGALRM,
    SIGTERM,
    SIGXCPU,
    SIGXFSZ,
    SIGVTALRM,
    SIGPROF,
    SIGSYS,
#ifdef SIGPOLL
    // SIGIO where the two are one; where SIGIO stands alone it is ignored.
    SIGPOLL,
#endif
#ifdef SIGSTKFLT
    SIGSTKFLT,
#endif
#ifdef SIGPWR
    SIGPWR,
#endif
#ifdef SIGEMT
    SIGEMT,
#endif
#ifdef SIGLOST
    SIGLOST,
#endif
};

// The realtime signals, whose default action ends the process too, where
// the system has them.
int realtime_low() {
#ifdef SIGRTMIN
  return SIGRTMIN;
#else
  return 1;
#endif
}
int realtime_high() {
#ifdef SIGRTMAX
  return SIGRTMAX;
#else
  return 0;
#endif
}

// The signals a wait handles and their handlers: every one that ends the
// process, and job control.
struct handled {
  int sig;
  void (*handler)(int);
};
constexpr int kMostHandled = 128;

int handled_signals(handled (&list)[kMostHandled]) {
  int n = 0;
  for (const int sig : kEnding) list[n++] = {sig, on_signal};
  for (int sig = realtime_low(); sig <= realtime_high() && n < kMostHandled - 2; ++sig)
    list[n++] = {sig, on_signal};
  list[n++] = {SIGTSTP, on_stop};
  list[n++] = {SIGCONT, on_continue};
  return n;
}

// The bytes after the first of one key arrive together but not necessarily
// in one read; this wait for each of them keeps an escape sequence whole
// without noticeably delaying a lone Escape.
constexpr int kFollowMs = 50;

// The handled signals as a set.
sigset_t handled_set(const handled* list, int n) {
  sigset_t set;
  sigemptyset(&set);
  for (int k = 0; k < n; ++k) sigaddset(&set, list[k].sig);
  return set;
}

// Raw mode (no echo, no line editing, one byte at a time) for one wait, with
// handlers that restore the terminal should a signal end or stop the process
// during it. Signals the process ignores stay ignored. The handled signals
// are blocked while a wait begins or ends, so that no handler sees it half
// done.
class raw_mode {
 public:
  raw_mode(int tty, const char* prompt, int prompt_tty) : fd(tty) {
    if (!have_saved) {
      if (tcgetattr(fd, &saved) != 0) return;
      have_saved = true;
    }
    count = handled_signals(list);
    const sigset_t all = handled_set(list, count);
    sigset_t before;
    sigprocmask(SIG_BLOCK, &all, &before);
    struct sigaction sa {};
    sa.sa_mask = all;
    for (int k = 0; k < count; ++k) {
      sigaction(list[k].sig, nullptr, &old[k]);
      sa.sa_handler = list[k].handler;
      if (old[k].sa_handler != SIG_IGN) sigaction(list[k].sig, &sa, nullptr);
    }
    raw_settings = saved;
    raw_settings.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO | ECHONL);
    raw_settings.c_cc[VMIN] = 1;
    raw_settings.c_cc[VTIME] = 0;
    raw_fd = fd;
    wait_prompt.store(prompt);
    prompt_fd = prompt_tty;
    tcsetattr(fd, TCSANOW, &raw_settings);
    active = true;
    sigprocmask(SIG_SETMASK, &before, nullptr);
  }
  ~raw_mode() {
    if (!active) return;
    const sigset_t all = handled_set(list, count);
    sigset_t before;
    sigprocmask(SIG_BLOCK, &all, &before);
    raw_fd = -1;
    prompt_fd = -1;
    wait_prompt.store(nullptr);
    tcsetattr(fd, TCSANOW, &saved);
    for (int k = 0; k < count; ++k) sigaction(list[k].sig, &old[k], nullptr);
    sigprocmask(SIG_SETMASK, &before, nullptr);
  }
  raw_mode(const raw_mode&) = delete;
  raw_mode& operator=(const raw_mode&) = delete;

 private:
  int fd;
  bool active = false;
  handled list[kMostHandled]{};
  int count = 0;
  struct sigaction old[kMostHandled] {};
};

// One byte from fd, waiting at most ms milliseconds (without limit when ms
// is negative); -1 when none came or the terminal has gone.
int next_byte(int fd, int ms) {
  for (;;) {
    if (ms >= 0) {
      struct pollfd p {};
      p.fd = fd;
      p.events = POLLIN;
      const int r = poll(&p, 1, ms);
      if (r < 0 && errno == EINTR) continue;
      if (r <= 0) return -1;
    }
    unsigned char c = 0;
    const ssize_t n = read(fd, &c, 1);
    if (n == 1) return c;
    if (n < 0 && errno == EINTR) continue;
    return -1;
  }
}

// Takes the continuation bytes of a UTF-8 character that begins with lead.
void utf8_tail(int fd, int lead) {
  int more = lead >= 0xf0 ? 3 : lead >= 0xe0 ? 2 : lead >= 0xc0 ? 1 : 0;
  while (more-- > 0 && next_byte(fd, kFollowMs) >= 0) {
  }
}

// Reads one key: a byte, a UTF-8 character or an escape sequence (arrows,
// function keys, Alt with a key), so that no part of it is left over to be
// read as a further key or as input. Returns its first byte, or EOF.
int read_key(int fd) {
  const int c = next_byte(fd, -1);
  if (c < 0) return EOF;
  if (c != 0x1b) {
    utf8_tail(fd, c);
    return c;
  }
  int b = next_byte(fd, kFollowMs);
  if (b == '[') {
    b = next_byte(fd, kFollowMs);
    if (b == '[') {
      // The Linux console's F1 to F5: ESC [ [ and one letter.
      next_byte(fd, kFollowMs);
    } else {
      // Parameter and intermediate bytes up to the final byte.
      for (int k = 0; b >= 0 && (b < 0x40 || b > 0x7e) && k < 16; ++k) b = next_byte(fd, kFollowMs);
    }
  } else if (b == 'O') {
    next_byte(fd, kFollowMs);
  } else if (b >= 0) {
    utf8_tail(fd, b);
  }
  return c;
}

}  // namespace

Terminal::Terminal(std::istream& is, std::ostream& os, int ifd, int ofd)
    : in(is),
      out(os),
      in_fd(ifd),
      out_fd(ofd),
      in_tty(isatty(ifd) == 1),
      out_tty(isatty(ofd) == 1) {
  if (!out_tty) return;
  tee = new recorder(out.rdbuf());
  out.rdbuf(tee);
  screen_size.store(0);
  screen_fd = out_fd;
  // Also outside the waits: at the menu and while numbers are typed the
  // screen is drawn again on continuing. SA_RESTART, so that no read of
  // the input stream fails for it.
  struct sigaction sa {};
  sa.sa_handler = on_continue;
  sa.sa_flags = SA_RESTART;
  sigemptyset(&sa.sa_mask);
  sigaction(SIGCONT, &sa, &before_recording);
}

Terminal::~Terminal() {
  if (tee == nullptr) return;
  sigaction(SIGCONT, &before_recording, nullptr);
  screen_fd = -1;
  out.rdbuf(static_cast<recorder*>(tee)->target());
  delete tee;
}

void Terminal::clrscr() {
  if (!out_tty) return;
  out.flush();
  screen_size.store(0);
  out << "\x1b[2J\x1b[H";
}

int Terminal::getch(const char* prompt) {
  out.flush();
  if (!in_tty) return in.get();
  const raw_mode raw(in_fd, prompt, out_tty ? out_fd : -1);
  return read_key(in_fd);
}

}  // namespace zumdemo
