// Internal helpers shared by the library's translation units.
#pragma once

#include <string_view>

#define BQ_LIBRARY_VERSION "0.1.0"

namespace bq {

// Sets the calling thread's last error sentence.
void setLastError(std::string_view text);
void clearLastError();

// The vector code path chosen for this processor ("avx512", "avx2", "scalar").
const char* cpuPathName();

// Invalid arguments: set the sentence and return the negative code.
inline int fail(int code, std::string_view text) {
    setLastError(text);
    return code;
}

}  // namespace bq
