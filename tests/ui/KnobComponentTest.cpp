#include <gtest/gtest.h>

TEST (KnobComponentTest, NotYetWritten) { GTEST_SKIP(); }
