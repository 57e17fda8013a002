#include <gtest/gtest.h>

TEST (FillSliderTest, NotYetWritten) { GTEST_SKIP(); }
