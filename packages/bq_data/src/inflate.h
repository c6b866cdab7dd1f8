#pragma once
// The one gzip (RFC 1952) inflater of the data files: members one after
// another, inflated in pieces into bounded output. Zstandard frames for
// Parquet pages are decoded here too.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>

namespace bq::data {

// What the inflater refuses; what() is one sentence for the user.
class InflateError : public std::runtime_error {
public:
    enum class Kind { Empty, Damaged, TooLarge, Expands };
    InflateError(Kind kind, std::string message, std::uint64_t limit = 0)
        : std::runtime_error(std::move(message)), kind(kind), limit(limit) {}
    Kind kind;
    std::uint64_t limit;  // the bound that was passed, for TooLarge and Expands
};

struct GunzipLimits {
    // The most output ever produced.
    std::uint64_t ceiling = std::uint64_t(1) << 30;
    // Beyond this much output, data that inflates more than maxRatio times its
    // input is refused (0: no such check): ordinary text inflates 5 to 20
    // times, a block of one repeated byte a thousand times.
    std::uint64_t ratioAfter = std::uint64_t(64) << 20;
    double maxRatio = 0;
    // The size of the pieces handed to a sink.
    std::size_t piece = std::size_t(1) << 20;
};

// Inflates every member of the input and hands the output to the sink in
// pieces; a sink that returns false stops the inflation (nothing is thrown).
// The output is bounded by the size a single member declares in its
// trailer, by deflate's largest ratio (1032) of the input size and by the
// ceiling; beyond the bound it throws InflateError TooLarge ("gzip: the
// data is larger than ... and was not read."). Throws InflateError Empty,
// Damaged or Expands.
void gunzipPieces(std::span<const std::uint8_t> in, const GunzipLimits& limits,
                  const std::function<bool(std::string_view)>& sink);

// The whole output as one text.
std::string gunzip(std::span<const std::uint8_t> in, const GunzipLimits& limits = {});

// A raw deflate stream (a ZIP member) that inflates to exactly `size`
// bytes, the size its archive declares: throws InflateError TooLarge when
// that size is over limits.ceiling, Expands when it is over
// limits.ratioAfter and more than limits.maxRatio times the input, Damaged
// when the data does not inflate to that size. `what` names the member in
// the sentences ("zip: the member xl/worksheets/sheet1.xml ...").
std::string inflateRaw(std::span<const std::uint8_t> in, std::uint64_t size, const GunzipLimits& limits,
                       const std::string& what);

// "64 MiB" for whole mebibytes, else a grouped byte count ("1,234 bytes").
std::string byteSizeText(std::uint64_t n);

// A Zstandard frame (or several) of at most `limit` bytes of output; throws
// InflateError Damaged or TooLarge.
std::string unzstd(std::span<const std::uint8_t> in, std::uint64_t limit);

}  // namespace bq::data
