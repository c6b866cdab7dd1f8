/*
 * Computes six-digit one-time codes from a base32 seed and a time. totp reads the system clock and
 * hands the milliseconds to totpAt, which turns them into a 30-second counter, keys an HMAC-SHA-1
 * with the decoded seed and cuts the digest down to six digits. Nothing is kept between calls, so
 * the same seed and time give the same code.
 */
#include "totp.h"

#include <array>
#include <cctype>
#include <chrono>

#include <QMessageAuthenticationCode>

#include <sodium.h>

namespace bq_api {

namespace {

constexpr std::string_view kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZ234567";

// libsodium has no SHA-1, so the HMAC comes from Qt's cryptographic hashes.
std::array<std::uint8_t, 20> hmacSha1(const std::vector<std::uint8_t>& key, const std::vector<std::uint8_t>& msg) {
    QByteArray k(reinterpret_cast<const char*>(key.data()), static_cast<qsizetype>(key.size()));
    const QByteArray m(reinterpret_cast<const char*>(msg.data()), static_cast<qsizetype>(msg.size()));
    const QByteArray d = QMessageAuthenticationCode::hash(m, k, QCryptographicHash::Sha1);
    sodium_memzero(k.data(), static_cast<std::size_t>(k.size()));
    std::array<std::uint8_t, 20> out{};
    for (int i = 0; i < 20; ++i) out[i] = static_cast<std::uint8_t>(d[i]);
    return out;
}

}  // namespace

std::vector<std::uint8_t> base32Decode(std::string_view text) {
    std::vector<std::uint8_t> out;
    std::uint32_t acc = 0;
    int bits = 0;
    for (char raw : text) {
        if (raw == '=' || std::isspace(static_cast<unsigned char>(raw))) continue;
        const char ch = static_cast<char>(std::toupper(static_cast<unsigned char>(raw)));
        const auto pos = kAlphabet.find(ch);
        if (pos == std::string_view::npos) throw FormatError(std::string("not base32: ") + raw);
        acc = (acc << 5) | std::uint32_t(pos);
        bits += 5;
        // "MZ" is 12 and 25, the bits 01100 11001: the first eight give 0x66 and the last two stay
        // behind.
        if (bits >= 8) {
            bits -= 8;
            out.push_back(std::uint8_t((acc >> bits) & 0xff));
        }
        acc &= (1u << bits) - 1u;
    }
    return out;
}

std::string totpAt(std::string_view seed, std::int64_t unixMillis) {
    const std::int64_t counter = unixMillis / 30000;
    std::vector<std::uint8_t> msg(8);
    for (int i = 0; i < 8; ++i) msg[i] = std::uint8_t(std::uint64_t(counter) >> (56 - 8 * i));
    const auto d = hmacSha1(base32Decode(seed), msg);
    // The low four bits pick an offset from 0 to 15, so off + 3 is at most 18 and stays inside the
    // 20 bytes.
    const int off = d[19] & 0x0f;
    const std::uint32_t n = ((std::uint32_t(d[off]) & 0x7f) << 24) | (std::uint32_t(d[off + 1]) << 16) |
                            (std::uint32_t(d[off + 2]) << 8) | std::uint32_t(d[off + 3]);
    std::string code = std::to_string(n % 1000000u);
    // to_string drops leading zeros: 4321 has to come out as "004321".
    return std::string(6 - code.size(), '0') + code;
}

std::string totp(std::string_view seed) {
    const auto now = std::chrono::duration_cast<std::chrono::milliseconds>(
                         std::chrono::system_clock::now().time_since_epoch())
                         .count();
    return totpAt(seed, now);
}

}  // namespace bq_api
