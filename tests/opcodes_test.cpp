#include "opcodes.hpp"
#include <gtest/gtest.h>
TEST(x, y) {}
