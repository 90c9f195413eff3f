// The Terminal of console.h on Windows: the console API in place of the
// POSIX terminal interface, with the same behaviour through pipes.

#include <conio.h>
#include <io.h>
#include <windows.h>

#include <cstdio>
#include <istream>
#include <ostream>

#include "console.h"

namespace zumdemo {

namespace {

// The console behind a C descriptor, or nullptr when it is a file or a pipe.
HANDLE console_of(int fd) {
  if (_isatty(fd) == 0) return nullptr;
  const HANDLE h = reinterpret_cast<HANDLE>(_get_osfhandle(fd));
  DWORD mode = 0;
  return h != INVALID_HANDLE_VALUE && GetConsoleMode(h, &mode) != 0 ? h : nullptr;
}

}  // namespace

Terminal::Terminal(std::istream& is, std::ostream& os, int ifd, int ofd)
    : in(is),
      out(os),
      in_fd(ifd),
      out_fd(ofd),
      in_tty(console_of(ifd) != nullptr),
      out_tty(console_of(ofd) != nullptr) {}

Terminal::~Terminal() = default;

// Blanks the whole screen buffer and homes the cursor through the console
// buffer API, which, unlike escape sequences, needs no console mode changed
// (and so none left changed should the program end).
void Terminal::clrscr() {
  if (!out_tty) return;
  out.flush();
  const HANDLE h = GetStdHandle(STD_OUTPUT_HANDLE);
  CONSOLE_SCREEN_BUFFER_INFO info;
  if (GetConsoleScreenBufferInfo(h, &info) == 0) return;
  const DWORD cells = static_cast<DWORD>(info.dwSize.X) * static_cast<DWORD>(info.dwSize.Y);
  const COORD home = {0, 0};
  DWORD done = 0;
  FillConsoleOutputCharacterA(h, ' ', cells, home, &done);
  FillConsoleOutputAttribute(h, info.wAttributes, cells, home, &done);
  SetConsoleCursorPosition(h, home);
}

// _getch reads one key without echo and without Enter; a function or arrow
// key arrives as a prefix (0 or 0xE0) and a code, both taken here so that
// the key counts once. A Windows console process is not stopped and resumed,
// so the prompt is never written again.
int Terminal::getch(const char* /*prompt*/) {
  out.flush();
  if (!in_tty) return in.get();
  const int c = _getch();
  if (c == 0 || c == 0xe0) _getch();
  return c;
}

}  // namespace zumdemo
