#include "arKVHAppFramework.h"

#include <gtest/gtest.h>

#include "framework_test_support.h"

TEST(arKVHAppFramework, ConstructsWithTheBaseValues) {
  TestFramework f;
  EXPECT_EQ(f.getLabel(), "arKVHAppFramework");
  EXPECT_EQ(f._activeSimulator, &f._simulator);
}
