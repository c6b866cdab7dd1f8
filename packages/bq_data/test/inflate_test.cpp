// The one gzip inflater: members, bounds, damaged data, pieces; zstd frames.
#include <bq_data/inflate.h>

#include <gtest/gtest.h>

#include <zlib.h>
#include <zstd.h>

#include <algorithm>
#include <string>
#include <vector>

using namespace bq::data;

namespace {

// Compresses the text into one complete gzip member; with lieAboutSize the trailer declares 100
// bytes whatever the text holds.
std::vector<std::uint8_t> gzip(const std::string& data, bool lieAboutSize = false) {
    z_stream zs{};
    // Adding 16 to the window bits makes zlib write a gzip header and trailer instead of its own.
    deflateInit2(&zs, 9, Z_DEFLATED, 16 + MAX_WBITS, 9, Z_DEFAULT_STRATEGY);
    // The bound is asked for after the stream is set up, and it leaves room for the single deflate
    // call with Z_FINISH to complete the member.
    std::vector<std::uint8_t> out(deflateBound(&zs, data.size()) + 32);
    zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    zs.avail_in = static_cast<uInt>(data.size());
    zs.next_out = out.data();
    zs.avail_out = static_cast<uInt>(out.size());
    deflate(&zs, Z_FINISH);
    out.resize(zs.total_out);
    deflateEnd(&zs);
    // The last four bytes of a member are its uncompressed size, low byte first, so 100, 0, 0, 0
    // declares 100. The buffer must already be cut to total_out, or the bytes changed would be
    // unused space.
    if (lieAboutSize) out[out.size() - 4] = 100, out[out.size() - 3] = out[out.size() - 2] = out[out.size() - 1] = 0;
    return out;
}

std::vector<std::uint8_t> operator+(std::vector<std::uint8_t> a, const std::vector<std::uint8_t>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Gives "read" when nothing is thrown, so an input that should have been refused shows up as a
// mismatch of texts.
std::string refusal(const std::vector<std::uint8_t>& in, const GunzipLimits& limits = {}) {
    try {
        gunzip(in, limits);
    } catch (const InflateError& e) {
        return e.what();
    }
    return "read";
}

}  // namespace

TEST(Inflate, MembersBoundsAndDamage) {
    const std::string text(200'000, 'q');
    EXPECT_EQ(gunzip(gzip(text)), text);
    EXPECT_EQ(gunzip(gzip("ab") + gzip("cd")), "abcd");
    EXPECT_EQ(gunzip(gzip("")), "");
    EXPECT_EQ(gunzip(gzip(text) + gzip("")), text);
    auto cut = gzip(text);
    cut.resize(cut.size() / 2);
    struct Case { std::vector<std::uint8_t> in; GunzipLimits limits; std::string message; };
    const std::vector<Case> cases = {
        {{}, {}, "The gzip data is empty."},
        {std::vector<std::uint8_t>{'p', 'l', 'a', 'i', 'n', ' ', 't', 'e', 'x', 't'}, {}, "gzip: the data is damaged or incomplete."},
        {gzip("ab") + std::vector<std::uint8_t>{0x1f, 0x8b, 0x08, 0, 0, 0, 0, 0, 0, 3, 'x', 'y'}, {}, "gzip: the data is damaged or incomplete."},
        // a member whose trailer says 100 bytes
        {gzip(std::string(1 << 20, '\0'), true), {},
         "gzip: the data goes on past the 100 bytes its trailer declares (it is damaged or cut short) and was not read."},
        {gzip(std::string(3 << 20, 'x')), {.ceiling = 2 << 20}, "gzip: the data is larger than 2 MiB and was not read."},
        {gzip(text) + gzip(text), {.ceiling = 300'000}, "gzip: the data is larger than 300,000 bytes and was not read."},
    };
    for (const Case& c : cases) EXPECT_EQ(refusal(c.in, c.limits), c.message) << c.message;
    // a member cut in half ends before its trailer: what it reads as its trailer is no size
    EXPECT_TRUE(refusal(cut).starts_with("gzip: the data ")) << refusal(cut);
    // one repeated byte inflates a thousand times: refused soon after the first MiB
    const std::string expands = refusal(gzip(std::string(8 << 20, '\0')), {.ratioAfter = 1 << 20, .maxRatio = 200, .piece = 1 << 16});
    // The ratio counts once the output has passed 1 MiB. With pieces of 65,536 bytes the first
    // total beyond 1,048,576 is 1,114,112, hence the leading "1,1".
    EXPECT_TRUE(expands.starts_with("gzip: the data expands more than 200 times (1,1")) << expands;
    EXPECT_TRUE(expands.ends_with(" bytes) and was not read.")) << expands;
    // text within the ratio reads
    std::string varied;
    // The LL avoids an int overflow: 299,999 × 7919 is 2,375,692,081, above the largest 32-bit
    // int.
    for (int i = 0; i < 300'000; ++i) varied += std::to_string(i * 7919LL % 100'003) + ',';
    EXPECT_EQ(gunzip(gzip(varied), {.ratioAfter = 1 << 16, .maxRatio = 200}), varied);
}

TEST(Inflate, PiecesAndAStopFromTheSink) {
    const std::string text(5 << 20, 'z');
    std::size_t pieces = 0, bytes = 0, largest = 0;
    gunzipPieces(gzip(text), {.piece = 1 << 20}, [&](std::string_view p) {
        ++pieces;
        bytes += p.size();
        largest = std::max(largest, p.size());
        // Comparing with the start of the text works for a later piece too, because the text is
        // one repeated letter.
        EXPECT_EQ(p, std::string_view(text).substr(0, p.size()));
        // Returning false ends the reading: the first call returns true, the second false, so
        // exactly two pieces arrive.
        return pieces < 2;  // the sink has seen enough
    });
    EXPECT_EQ(pieces, 2u);
    EXPECT_LE(largest, std::size_t(1) << 20);
    EXPECT_EQ(bytes, 2 * largest);
    // the whole text comes in pieces of at most the size asked for
    std::string joined;
    gunzipPieces(gzip(text), {.piece = 1 << 16}, [&](std::string_view p) {
        EXPECT_LE(p.size(), std::size_t(1) << 16);
        joined.append(p);
        return true;
    });
    // Equality with the whole text shows that no piece is lost, repeated or out of order.
    EXPECT_EQ(joined, text);
}

TEST(Inflate, ZstdFrames) {
    const std::string text = "strike,bid,ask\n5800,12.35,12.55\n" + std::string(100'000, '7');
    std::vector<std::uint8_t> frame(ZSTD_compressBound(text.size()));
    // The compressed size is known before resize runs, so ZSTD_compress still sees the full buffer
    // and the frame is then cut to its length.
    frame.resize(ZSTD_compress(frame.data(), frame.size(), text.data(), text.size(), 3));
    // The limit is inclusive: the text has 100,032 bytes and reads at that limit, while one byte
    // less is refused below.
    EXPECT_EQ(unzstd(frame, text.size()), text);
    auto zstdRefusal = [](const std::vector<std::uint8_t>& in, std::uint64_t limit) -> std::string {
        try {
            unzstd(in, limit);
        } catch (const InflateError& e) {
            return e.what();
        }
        return "read";
    };
    EXPECT_EQ(zstdRefusal(frame, text.size() - 1), "zstd: the data is larger than 100,031 bytes and was not read.");
    auto cut = frame;
    cut.resize(cut.size() - 3);
    EXPECT_EQ(zstdRefusal(cut, text.size()), "zstd: the data is damaged or incomplete.");
    EXPECT_EQ(zstdRefusal({1, 2, 3, 4, 5, 6}, 100), "zstd: the data is damaged or incomplete.");
}
