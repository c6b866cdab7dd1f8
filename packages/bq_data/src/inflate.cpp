/*
 * Turns gzip, raw deflate and Zstandard bytes into plain output while holding that output to a
 * bound. The gzip path runs through gunzipPieces, which hands pieces to a sink, and gunzip is the
 * same path with a sink that gathers one string. The raw deflate path is told its exact size
 * beforehand and decodes into one buffer, while the Zstandard path grows its output piece by piece
 * against the caller's limit. Refusals leave as InflateError with a kind, and the decoder states
 * belong to objects whose destructors also run on those throws.
 */
#include <bq_data/inflate.h>

#include <zlib.h>
#include <zstd.h>

#include <algorithm>
#include <memory>

namespace bq::data {

// 67,108,864 is a multiple of 2^20 and gives "64 MiB"; 1,572,864 is not and keeps its digits. A
// comma goes in where the digits still to come are a multiple of three: for 1234 that is at i = 1,
// with three left.
std::string byteSizeText(std::uint64_t n) {
    constexpr std::uint64_t kMiB = std::uint64_t(1) << 20;
    if (n >= kMiB && n % kMiB == 0) return std::to_string(n / kMiB) + " MiB";
    const std::string digits = std::to_string(n);
    std::string out;
    for (std::size_t i = 0; i < digits.size(); ++i) {
        if (i && (digits.size() - i) % 3 == 0) out += ',';
        out += digits[i];
    }
    return out + (n == 1 ? " byte" : " bytes");
}

namespace {

[[noreturn]] void tooLarge(std::uint64_t limit) {
    throw InflateError(InflateError::Kind::TooLarge,
                       "gzip: the data is larger than " + byteSizeText(limit) + " and was not read.", limit);
}

[[noreturn]] void damagedGzip() {
    throw InflateError(InflateError::Kind::Damaged, "gzip: the data is damaged or incomplete.");
}

struct ZStream {
    z_stream zs{};
    // Set only after inflateInit2 succeeded, so the destructor never ends a stream that was not
    // started, and an early return or a throw still frees zlib's state.
    bool open = false;
    ~ZStream() {
        if (open) inflateEnd(&zs);
    }
};

}  // namespace

void gunzipPieces(std::span<const std::uint8_t> in, const GunzipLimits& limits,
                  const std::function<bool(std::string_view)>& sink) {
    if (in.empty()) throw InflateError(InflateError::Kind::Empty, "The gzip data is empty.");
    const std::uint64_t n = in.size();
    // Deflate produces at most 1032 bytes per input byte.
    const std::uint64_t ratioBound = n * 1032 + 1024;
    // One member (no second gzip header anywhere after the first one) must
    // inflate to the size its trailer declares (modulo 4 GiB, beyond any
    // ceiling here); several members only to deflate's bound.
    std::uint64_t limit = ratioBound;
    bool declared = false;  // the limit is the size the trailer declares
    static constexpr std::uint8_t kMagic[3] = {0x1f, 0x8b, 0x08};
    // 18 bytes are the shortest member: a 10-byte header and an 8-byte trailer. Compressed bytes
    // may contain the magic by chance; that only leaves the looser ratio bound in force.
    if (n >= 18 && std::search(in.begin() + 10, in.end(), kMagic, kMagic + 3) == in.end()) {
        const std::uint8_t* t = in.data() + n - 4;
        limit = t[0] | (t[1] << 8) | (t[2] << 16) | (static_cast<std::uint32_t>(t[3]) << 24);
        // The flag picks the message only. It stays false where the ratio bound or the ceiling is
        // the tighter limit, because the trailer is then not what stopped the data.
        declared = limit < ratioBound && limit < limits.ceiling;
    }
    limit = std::min({limit, ratioBound, limits.ceiling});

    ZStream z;
    // Adding 16 to the window bits makes zlib expect a gzip header and check the trailer.
    if (inflateInit2(&z.zs, 16 + MAX_WBITS) != Z_OK) damagedGzip();
    z.open = true;
    z.zs.next_in = const_cast<Bytef*>(in.data());
    std::size_t fed = 0;  // input handed to zlib so far
    // Gives zlib the next stretch only once it has used up the last. avail_in is a 32-bit count,
    // so the input goes in steps of at most 1 GiB.
    auto feed = [&] {
        if (z.zs.avail_in == 0 && fed < in.size()) {
            const std::size_t step = std::min<std::size_t>(in.size() - fed, std::size_t(1) << 30);
            z.zs.next_in = const_cast<Bytef*>(in.data() + fed);
            z.zs.avail_in = static_cast<uInt>(step);
            fed += step;
        }
    };
    // small inputs (a Parquet page) need no piece of a mebibyte
    const std::size_t pieceSize = std::clamp<std::size_t>(std::min<std::uint64_t>(limits.piece, n * 8), 4096,
                                                          std::max<std::size_t>(limits.piece, 4096));
    // With the default piece of 1 MiB, an input of 100 bytes gets the 4096-byte minimum and one of
    // 40,000 bytes gets 320,000.
    std::string piece(pieceSize, '\0');
    std::uint64_t produced = 0;
    for (;;) {
        feed();
        z.zs.next_out = reinterpret_cast<Bytef*>(piece.data());
        z.zs.avail_out = static_cast<uInt>(piece.size());
        const int rc = inflate(&z.zs, Z_NO_FLUSH);
        const std::size_t got = piece.size() - z.zs.avail_out;
        // Counted over all members, so the limit holds for their sum and not for each one.
        produced += got;
        // one byte beyond the limit tells that the data goes on
        if (produced > limit) {
            if (declared)
                throw InflateError(InflateError::Kind::TooLarge,
                                   "gzip: the data goes on past the " + byteSizeText(limit) +
                                       " its trailer declares (it is damaged or cut short) and was not read.",
                                   limit);
            tooLarge(limit);
        }
        if (limits.maxRatio > 0 && produced > limits.ratioAfter) {
            // Input zlib has really used, not merely been handed; otherwise a large step would
            // hide a high ratio.
            const std::uint64_t consumed = fed - z.zs.avail_in;
            if (static_cast<double>(produced) > limits.maxRatio * static_cast<double>(std::max<std::uint64_t>(consumed, 1)))
                throw InflateError(InflateError::Kind::Expands,
                                   "gzip: the data expands more than " + std::to_string(static_cast<long long>(limits.maxRatio)) +
                                       " times (" + byteSizeText(produced) + " from " + byteSizeText(consumed) +
                                       ") and was not read.",
                                   static_cast<std::uint64_t>(limits.maxRatio));
        }
        // The limits are checked before this call, so a piece that crosses one never reaches the
        // sink. Pieces handed over earlier stay with it when a later one throws.
        if (got && !sink(std::string_view(piece.data(), got))) return;
        if (rc == Z_STREAM_END) {
            // Refill first, since a member may end exactly where a step does. Bytes left over must
            // start another gzip member; anything else ends as Damaged.
            feed();
            if (z.zs.avail_in == 0) return;
            // another member follows
            if (inflateReset(&z.zs) != Z_OK) damagedGzip();
            continue;
        }
        if (rc == Z_BUF_ERROR && z.zs.avail_out == 0) continue;  // the piece was full
        if (rc != Z_OK && rc != Z_BUF_ERROR) damagedGzip();
        feed();
        // A full piece may mean that zlib still holds output, so only free room together with no
        // input proves that the member was cut short.
        if (z.zs.avail_in == 0 && z.zs.avail_out != 0) damagedGzip();  // input ended inside a member
    }
}

std::string gunzip(std::span<const std::uint8_t> in, const GunzipLimits& limits) {
    std::string out;
    gunzipPieces(in, limits, [&](std::string_view piece) {
        if (out.empty() && piece.size() < in.size() * 8) out.reserve(std::min<std::size_t>(in.size() * 4, limits.ceiling));
        out.append(piece);
        return true;
    });
    return out;
}

std::string inflateRaw(std::span<const std::uint8_t> in, std::uint64_t size, const GunzipLimits& limits,
                       const std::string& what) {
    if (size > limits.ceiling)
        throw InflateError(InflateError::Kind::TooLarge,
                           "zip: " + what + " is larger than " + byteSizeText(limits.ceiling) + " and was not read.",
                           limits.ceiling);
    // deflate gives at most 1032 bytes per input byte
    const std::uint64_t n = in.size();
    // zlib counts both buffers in 32 bits, so larger sizes are refused before they are narrowed.
    // This also keeps the allocation below in proportion to the input.
    if (size > n * 1032 + 1024 || size > 0xFFFFFFFFull || n > 0xFFFFFFFFull)
        throw InflateError(InflateError::Kind::Damaged, "zip: " + what + " is damaged.");
    if (limits.maxRatio > 0 && size > limits.ratioAfter &&
        static_cast<double>(size) > limits.maxRatio * static_cast<double>(std::max<std::uint64_t>(n, 1)))
        throw InflateError(InflateError::Kind::Expands,
                           "zip: " + what + " expands more than " +
                               std::to_string(static_cast<long long>(limits.maxRatio)) + " times (" +
                               byteSizeText(size) + " from " + byteSizeText(n) + ") and was not read.",
                           static_cast<std::uint64_t>(limits.maxRatio));
    ZStream z;
    // Negative window bits select raw deflate, with neither header nor checksum, so the size is
    // the only check on the result here.
    if (inflateInit2(&z.zs, -MAX_WBITS) != Z_OK) throw InflateError(InflateError::Kind::Damaged, "zip: " + what + " is damaged.");
    z.open = true;
    std::string out(static_cast<std::size_t>(size), '\0');
    char extra = 0;  // one byte past the declared size tells that the data goes on
    z.zs.next_in = const_cast<Bytef*>(in.data());
    z.zs.avail_in = static_cast<uInt>(n);
    z.zs.next_out = reinterpret_cast<Bytef*>(out.data());
    z.zs.avail_out = static_cast<uInt>(size);
    int rc = inflate(&z.zs, Z_FINISH);
    // The buffer can be full before zlib has seen the end-of-stream mark, also when size is 0. One
    // spare byte lets it finish; if that byte gets written, the data is longer than declared.
    if (rc != Z_STREAM_END && z.zs.avail_out == 0) {
        z.zs.next_out = reinterpret_cast<Bytef*>(&extra);
        z.zs.avail_out = 1;
        rc = inflate(&z.zs, Z_FINISH);
        if (z.zs.avail_out == 0) rc = Z_DATA_ERROR;
    }
    if (rc != Z_STREAM_END || z.zs.total_out != size)
        throw InflateError(InflateError::Kind::Damaged, "zip: " + what + " is damaged or does not have its declared size.");
    return out;
}

std::string unzstd(std::span<const std::uint8_t> in, std::uint64_t limit) {
    std::unique_ptr<ZSTD_DStream, decltype(&ZSTD_freeDStream)> ds(ZSTD_createDStream(), &ZSTD_freeDStream);
    if (!ds) throw InflateError(InflateError::Kind::Damaged, "zstd: the decoder could not be started.");
    ZSTD_DCtx_setParameter(ds.get(), ZSTD_d_windowLogMax, 27);  // windows of at most 128 MiB
    std::string out;
    // The announced size only steers the reservation, capped at 64 MiB. What is really produced is
    // checked in the loop.
    const std::uint64_t announced = ZSTD_getFrameContentSize(in.data(), in.size());
    if (announced != ZSTD_CONTENTSIZE_UNKNOWN && announced != ZSTD_CONTENTSIZE_ERROR && announced <= limit)
        out.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(announced, std::uint64_t(64) << 20)));
    ZSTD_inBuffer src{in.data(), in.size(), 0};
    std::string piece(std::clamp<std::uint64_t>(std::min<std::uint64_t>(limit + 1, in.size() * 8), 4096, 1 << 20), '\0');
    // Zero means that a frame is complete. Starting at 1 lets empty input enter the loop, where it
    // is reported as damaged.
    std::size_t last = 1;
    while (src.pos < src.size || last != 0) {
        ZSTD_outBuffer dst{piece.data(), piece.size(), 0};
        const std::size_t before = src.pos;
        last = ZSTD_decompressStream(ds.get(), &dst, &src);
        if (ZSTD_isError(last))
            throw InflateError(InflateError::Kind::Damaged, "zstd: the data is damaged or incomplete.");
        if (out.size() + dst.pos > limit)
            throw InflateError(InflateError::Kind::TooLarge,
                               "zstd: the data is larger than " + byteSizeText(limit) + " and was not read.", limit);
        out.append(piece.data(), dst.pos);
        // Neither side moved: with all input used and a frame still open, the data was cut short.
        if (dst.pos == 0 && src.pos == before) {
            if (src.pos == src.size && last != 0)
                throw InflateError(InflateError::Kind::Damaged, "zstd: the data is damaged or incomplete.");
            if (src.pos == src.size) break;
        }
    }
    return out;
}

}  // namespace bq::data
