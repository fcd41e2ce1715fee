#include <gtest/gtest.h>

#include <cstring>

#include "arPlatformVersion.h"

TEST(PlatformVersion, IsDottedTriple) {
  const char* v = ar_versionString();
  ASSERT_NE(v, nullptr);
  int dots = 0;
  for (const char* p = v; *p; ++p) dots += (*p == '.');
  EXPECT_EQ(dots, 2);
}
