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

// Writes the prompt of the wait in progress. Only async-signal-safe calls.
void write_prompt() {
  const int fd = prompt_fd;
  const char* p = wait_prompt.load();
  if (fd < 0 || p == nullptr) return;
  std::size_t n = 0;
  while (p[n] != '\0') ++n;
  while (n > 0) {
    const ssize_t w = write(fd, p, n);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return;
    p += w;
    n -= static_cast<std::size_t>(w);
  }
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
// terminal meanwhile) and shows the prompt again, so that the user sees that
// a key is awaited.
void on_continue(int /*sig*/) {
  const int saved_errno = errno;
  const int fd = raw_fd;
  if (fd >= 0) tcsetattr(fd, TCSANOW, &raw_settings);
  write_prompt();
  errno = saved_errno;
}

// The signals a wait handles: those whose default action ends the process
// and that a user can send from the keyboard or the session, and job control.
struct handled {
  int sig;
  void (*handler)(int);
};
constexpr handled kHandled[] = {{SIGHUP, on_signal},  {SIGINT, on_signal}, {SIGQUIT, on_signal},
                                {SIGTERM, on_signal}, {SIGTSTP, on_stop},  {SIGCONT, on_continue}};
constexpr int kHandledCount = sizeof kHandled / sizeof kHandled[0];

// The bytes after the first of one key arrive together but not necessarily
// in one read; this wait for each of them keeps an escape sequence whole
// without noticeably delaying a lone Escape.
constexpr int kFollowMs = 50;

// The signals of kHandled as a set.
sigset_t handled_set() {
  sigset_t set;
  sigemptyset(&set);
  for (const handled& h : kHandled) sigaddset(&set, h.sig);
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
    const sigset_t all = handled_set();
    sigset_t before;
    sigprocmask(SIG_BLOCK, &all, &before);
    struct sigaction sa {};
    sa.sa_mask = all;
    for (int k = 0; k < kHandledCount; ++k) {
      sigaction(kHandled[k].sig, nullptr, &old[k]);
      sa.sa_handler = kHandled[k].handler;
      if (old[k].sa_handler != SIG_IGN) sigaction(kHandled[k].sig, &sa, nullptr);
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
    const sigset_t all = handled_set();
    sigset_t before;
    sigprocmask(SIG_BLOCK, &all, &before);
    raw_fd = -1;
    prompt_fd = -1;
    wait_prompt.store(nullptr);
    tcsetattr(fd, TCSANOW, &saved);
    for (int k = 0; k < kHandledCount; ++k) sigaction(kHandled[k].sig, &old[k], nullptr);
    sigprocmask(SIG_SETMASK, &before, nullptr);
  }
  raw_mode(const raw_mode&) = delete;
  raw_mode& operator=(const raw_mode&) = delete;

 private:
  int fd;
  bool active = false;
  struct sigaction old[kHandledCount] {};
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
      out_tty(isatty(ofd) == 1) {}

void Terminal::clrscr() {
  if (out_tty) out << "\x1b[2J\x1b[H";
}

int Terminal::getch(const char* prompt) {
  out.flush();
  if (!in_tty) return in.get();
  const raw_mode raw(in_fd, prompt, out_tty ? out_fd : -1);
  return read_key(in_fd);
}

}  // namespace zumdemo
