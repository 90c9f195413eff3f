// The console operations of the demonstration program: clearing the screen
// and waiting for a key.

#ifndef ZUMDEMO_CONSOLE_H
#define ZUMDEMO_CONSOLE_H

#include <iosfwd>

namespace zumdemo {

// What the screens need of a console; tests substitute their own.
class Console {
 public:
  virtual ~Console() = default;
  // Clears the screen and puts the cursor at its top left corner.
  virtual void clrscr() = 0;
  // Waits for one key press; its first byte, or EOF when input has ended.
  // `prompt` is the text on the screen that asks for the key (the screen
  // writes it itself), for a console that shows it again when the wait
  // resumes after a stop.
  virtual int getch(const char* prompt) = 0;
};

// The console of a POSIX terminal, over the streams `is` and `os` and the
// descriptors `ifd` and `ofd` underneath them. Where `ofd` is a terminal,
// clrscr writes the ANSI clear and home sequences to `os`, otherwise nothing.
// Where `ifd` is a terminal, getch reads one key from it directly (not
// through `is`), without echo and without Enter, and restores the terminal's
// settings when the wait ends, when any signal ends the process and when
// one stops it (Ctrl-Z), re-entering its mode once the process continues;
// otherwise it takes one character from `is`. Where `ofd` is a terminal, the
// console records what is written to `os` after each clrscr and, whenever
// the process continues after a stop, draws that screen again on `ofd`
// (the screen may have changed meanwhile), at a wait or not.
class Terminal : public Console {
 public:
  // A console over the given streams and the descriptors underneath them;
  // `os` writes through the console's recording while it exists.
  Terminal(std::istream& is, std::ostream& os, int ifd = 0, int ofd = 1);
  // Gives `os` its own buffer back and SIGCONT its handling before.
  ~Terminal() override;
  Terminal(const Terminal&) = delete;
  Terminal& operator=(const Terminal&) = delete;
  // Clears the screen when `ofd` is a terminal.
  void clrscr() override;
  // Flushes `os`, then waits for one key press.
  int getch(const char* prompt) override;

 private:
  std::istream& in;
  std::ostream& out;
  int in_fd;
  int out_fd;
  bool in_tty;
  bool out_tty;
  // The recording put between `os` and its buffer, where `ofd` is a terminal.
  std::streambuf* tee = nullptr;
};

}  // namespace zumdemo

#endif  // ZUMDEMO_CONSOLE_H
