#include <iostream>

#include "console.h"
#include "screens.h"

int main() {
  // The library writes its messages on cerr; flushing cout first puts each
  // one in its place among the screen's text, even when both are redirected.
  std::cerr.tie(&std::cout);
  zumdemo::Terminal con(std::cin, std::cout);
  return zumdemo::menu(std::cin, std::cout, con);
}
