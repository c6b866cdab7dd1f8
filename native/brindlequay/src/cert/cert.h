// Per-thread certificate state: the signing key and the open run that the
// pricing exports report their calls to.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace bq::cert {

struct Bytes {
    const void* data;
    size_t size;
};

// True while a run is open on the calling thread.
bool recording();
// Records one call of the open run (no effect when none is open): the export's
// name, its row count and digests of its input and output arrays, in order.
void recordCall(std::string_view function, int64_t n, const std::vector<Bytes>& inputs,
                const std::vector<Bytes>& outputs);

// The root public key built into this library (hex; "" endorses nothing):
// defined by root_key.cpp, compiled once per library with its setting.
const char* pinnedRootKey();

// The pinned root public key (hex): the build setting, or the key a test set.
std::string rootKeyHex();
void setRootKeyForTesting(std::string hex);

}  // namespace bq::cert
