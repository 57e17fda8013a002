#include <gtest/gtest.h>

TEST (UiResourcesTest, NotYetWritten) { GTEST_SKIP(); }
