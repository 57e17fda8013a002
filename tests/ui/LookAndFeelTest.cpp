#include <gtest/gtest.h>

TEST (LookAndFeelTest, NotYetWritten) { GTEST_SKIP(); }
