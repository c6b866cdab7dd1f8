// Long series for the picker's popular functions whose batches are their own
// (ICHIMOKU's window extremes, MACD's chains): stream equals batch bit for
// bit at every bar, and a digest of every output bit stays pinned.
#include "ta_long_util.h"

using namespace tatest;

namespace {

const std::vector<LongCase>& popularCases() {
    static const std::vector<LongCase> c = {
        {"ICHIMOKU", {}},
        {"ICHIMOKU", {{"tenkan", 1}, {"kijun", 1}, {"senkou", 1}}},
        {"ICHIMOKU", {{"tenkan", 52}, {"kijun", 2}, {"senkou", 9}}},
        {"ICHIMOKU", {{"tenkan", 3}, {"kijun", 300}, {"senkou", 1500}}},
    };
    return c;
}

}  // namespace

TEST(TaLongPopular, StreamEqualsBatchAndDigestsArePinned) {
    // FNV-1a over every output bit of every series, per case.
    const uint64_t expected[] = {0x8aebed5e0848a70bull, 0x0ceb939cad92b7a1ull, 0xef404f632bf721f4ull,
                                 0xf721498d691ebd54ull};
    expectPinned(popularCases(), std::vector<uint64_t>(std::begin(expected), std::end(expected)));
}
