#include <gtest/gtest.h>

#include "zumatrix.h"
