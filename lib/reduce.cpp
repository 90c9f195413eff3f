#include "detail.h"
#include "zumatrix.h"
