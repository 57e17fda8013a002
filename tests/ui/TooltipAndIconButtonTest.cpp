#include <gtest/gtest.h>

TEST (TooltipAndIconButtonTest, NotYetWritten) { GTEST_SKIP(); }
