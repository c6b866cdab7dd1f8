#pragma once
// Certificate runs in tests.
#include "brindlequay.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

// Ends the certificate run of this thread and gives its record.
inline std::string endRun() {
    int64_t len = 0;
    EXPECT_EQ(bq_cert_end(nullptr, 0, &len), 0);
    std::string buf(static_cast<size_t>(len) + 1, '\0');
    EXPECT_EQ(bq_cert_end(buf.data(), len + 1, &len), 0);
    buf.resize(static_cast<size_t>(len));
    return buf;
}
