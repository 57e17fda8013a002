#include <gtest/gtest.h>

TEST (InkStrokesTest, NotYetWritten) { GTEST_SKIP(); }
