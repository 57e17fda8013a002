#include <gtest/gtest.h>

TEST (HoverAnimatorTest, NotYetWritten) { GTEST_SKIP(); }
