// A program whose only module-level object is a large matrix and which
// includes no <iostream>, so that nothing has constructed the standard
// streams when the heap refuses that matrix before main. Writes nothing on
// success.
#include "zumatrix.h"

zu::Matrix<double> big(1000, 1000);

int main() { return big(1000, 1000) == 0 ? 0 : 3; }
