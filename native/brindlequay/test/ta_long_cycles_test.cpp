// The long series for the cycles family (the Hilbert functions, MAMA, CRSI,
// SQZMOM, ACCBANDS): stream equals batch bit for bit at every bar, and a
// digest of every output bit stays pinned.
#include "ta_long_util.h"

namespace cyclesfamily {

using tatest::LongCase;

const std::vector<LongCase>& cyclesCases() {
    static const std::vector<LongCase> c = {
        {"HT_DCPERIOD", {}},
        {"HT_DCPHASE", {}},
        {"HT_PHASOR", {}},
        {"HT_SINE", {}},
        {"HT_TRENDLINE", {}},
        {"HT_TRENDMODE", {}},
        {"MAMA", {}},
        {"MAMA", {{"fastlimit", 0.99}, {"slowlimit", 0.99}}},
        {"MAMA", {{"fastlimit", 0.01}, {"slowlimit", 0.01}}},
        {"MAMA", {{"fastlimit", 0.05}, {"slowlimit", 0.5}}},
        {"CRSI", {}},
        {"CRSI", {{"timeperiod", 1}, {"streakperiod", 1}, {"rankperiod", 1}}},
        {"CRSI", {{"timeperiod", 14}, {"streakperiod", 5}, {"rankperiod", 300}}},
        {"SQZMOM", {}},
        {"SQZMOM", {{"timeperiod", 2}}},
        {"SQZMOM", {{"timeperiod", 400}}},
        {"ACCBANDS", {}},
        {"ACCBANDS", {{"timeperiod", 2}}},
        {"ACCBANDS", {{"timeperiod", 500}}},
    };
    return c;
}

}  // namespace cyclesfamily

TEST(TaLongCycles, StreamEqualsBatchAndDigestsArePinned) {
    // FNV-1a over every output bit of every series, per case.
    const uint64_t expected[] = {
        0x84216f05cfe5c8a0ull, 0x1f3b82fe3dd4b9f9ull, 0xfd31955e892b599bull, 0x971eebf0b2f56abcull,
        0xa5211c209d3b6bdfull, 0xd042257199845c50ull, 0x8aec6b7730fc4057ull, 0x47159d2295868e3dull,
        0xca7d6b3f4aad9fa2ull, 0xd0d0c7ad101c7d5bull, 0xbbeb03cdbba3d4d8ull, 0x9a78f7cad498b0acull,
        0x333f9cc1adfaa5c2ull, 0xbc72b6abfdb1f853ull, 0x821baaa5dec746c2ull, 0x8490d3e6ab3761cbull,
        0xfb85e8b85b432ddcull, 0x7ede43080ec977ceull, 0x23f98424bf3058d4ull};
    tatest::expectPinned(cyclesfamily::cyclesCases(), std::vector<uint64_t>(std::begin(expected), std::end(expected)));
}
