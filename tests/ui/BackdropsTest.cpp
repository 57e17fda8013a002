#include <gtest/gtest.h>

TEST (BackdropsTest, NotYetWritten) { GTEST_SKIP(); }
