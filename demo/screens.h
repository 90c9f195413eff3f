// The menu and the three demonstration screens, written against streams and a
// console so that they run alike on a terminal, through pipes and in tests.

#ifndef ZUMDEMO_SCREENS_H
#define ZUMDEMO_SCREENS_H

#include <iosfwd>

#include "console.h"

namespace zumdemo {

// Shows the menu and runs the chosen screens until the choice 0 or the end of
// input; the process's exit status, always 0.
int menu(std::istream& in, std::ostream& out, Console& con);

// Reads a matrix of a size given by the user and shows its arithmetic, row
// reduction and, when it is regular, its inverse.
void matrix_arith(std::istream& in, std::ostream& out, Console& con);

// Reads a 4 x 4 matrix and lists its shape properties.
void matrix_prop(std::istream& in, std::ostream& out, Console& con);

// Reads a horizontal 3-vector and a scalar and shows the vector arithmetic.
void vector_arith(std::istream& in, std::ostream& out, Console& con);

}  // namespace zumdemo

#endif  // ZUMDEMO_SCREENS_H
