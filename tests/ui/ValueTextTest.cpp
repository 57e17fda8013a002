#include <gtest/gtest.h>

TEST (ValueTextTest, NotYetWritten) { GTEST_SKIP(); }
