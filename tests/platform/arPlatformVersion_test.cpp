/*
 * Pins the version text, so a new version must be entered here too.
 */
#include <gtest/gtest.h>

#include "arPlatformVersion.h"

TEST(PlatformVersion, IsTheFrameworkVersion) { EXPECT_EQ(ar_versionString(), "1.3.0"); }
