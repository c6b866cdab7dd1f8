#pragma once
// Time-based one-time passwords (RFC 6238 over RFC 4226, HMAC-SHA-1) of the
// demo seats, from RFC 4648 base32 seeds.
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace bq_api {

// A seed that is not base32: "not base32: " and the offending character.
class FormatError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The bytes of a base32 text. Case, blanks and "=" are ignored; bits short of
// a whole byte at the end are dropped. Throws FormatError.
std::vector<std::uint8_t> base32Decode(std::string_view text);

// The six-digit code of the seed at a time in milliseconds since the epoch.
std::string totpAt(std::string_view seed, std::int64_t unixMillis);

// The six-digit code of the seed now.
std::string totp(std::string_view seed);

}  // namespace bq_api
