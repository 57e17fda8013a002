#include <gtest/gtest.h>

TEST (ChoiceStepperTest, NotYetWritten) { GTEST_SKIP(); }
