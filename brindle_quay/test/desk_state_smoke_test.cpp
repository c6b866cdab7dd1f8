/*
 * Checks that a job id is made from microseconds since the epoch as a UTC stamp in whole seconds
 * plus a suffix.
 */
#include <brindle_quay/desktop/app_state.h>

#include <gtest/gtest.h>

using namespace bq::desktop;

TEST(DeskStateJobId, StampAndSuffix) {
    // 2025-03-04T14:05:09.123456Z
    const std::int64_t micros = 1741097109123456LL;
    // 01c8 is 456, the last three digits of micros, in hexadecimal.
    EXPECT_EQ(AppState::jobIdAt(micros), QStringLiteral("20250304T140509Z-01c8"));
}
