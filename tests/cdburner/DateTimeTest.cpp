#include "DateTime.h"

#include <gtest/gtest.h>

using namespace qb;

TEST(DateTime, PlaceholderCompiles) { EXPECT_EQ(DecodeDateTime(EncodeDateTime({2004, 3, 7, 18, 5, 9})).Year, 2004); }
