/*
 * Checks the library's version string, the CPU path name and an error text that each thread keeps
 * for itself.
 */
#include "brindlequay.h"
#include "core.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>

TEST(Core, VersionAndPathAreNamed) {
    EXPECT_STREQ(bq_version(), "0.1.0");
    const std::string path = bq_cpu_path();
    EXPECT_TRUE(path == "avx512" || path == "avx2" || path == "scalar") << path;
}

TEST(Core, LastErrorIsPerThread) {
    EXPECT_EQ(bq::fail(-2, "bad rows"), -2);
    std::string seenElsewhere = "unset";
    std::thread other([&] { seenElsewhere = bq_last_error(); });
    // The join must precede the read of seenElsewhere, which the other thread writes by reference.
    other.join();
    EXPECT_EQ(seenElsewhere, "");
    EXPECT_STREQ(bq_last_error(), "bad rows");
    bq::clearLastError();
    EXPECT_STREQ(bq_last_error(), "");
}
