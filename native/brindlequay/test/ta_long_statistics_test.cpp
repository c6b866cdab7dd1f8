// The statistics family over the long series: stream equals batch bit for
// bit at every bar, and a digest of every output bit stays pinned (taken from
// the library before its fast batches).
#include "ta_long_util.h"

namespace statistics_family {

using tatest::LongCase;

const std::vector<LongCase>& statisticsCases() {
    static const std::vector<LongCase> c = {
        {"LINEARREG_SLOPE", {}},
        {"LINEARREG_SLOPE", {{"timeperiod", 2}}},
        {"LINEARREG_SLOPE", {{"timeperiod", 512}}},
        {"LINEARREG_SLOPE", {{"timeperiod", 700}}},
        {"LINEARREG_INTERCEPT", {}},
        {"LINEARREG_INTERCEPT", {{"timeperiod", 2}}},
        {"LINEARREG_INTERCEPT", {{"timeperiod", 512}}},
        {"LINEARREG_INTERCEPT", {{"timeperiod", 700}}},
        {"LINEARREG_ANGLE", {}},
        {"LINEARREG_ANGLE", {{"timeperiod", 2}}},
        {"LINEARREG_ANGLE", {{"timeperiod", 512}}},
        {"TSF", {}},
        {"TSF", {{"timeperiod", 2}}},
        {"TSF", {{"timeperiod", 512}}},
        {"TSF", {{"timeperiod", 700}}},
        {"ZSCORE", {}},
        {"ZSCORE", {{"timeperiod", 2}}},
        {"ZSCORE", {{"timeperiod", 2048}}},
        {"ZSCORE", {{"timeperiod", 2100}}},
        {"PERCENTB", {}},
        {"PERCENTB", {{"timeperiod", 2}, {"nbdev", 0.001}}},
        {"PERCENTB", {{"timeperiod", 300}, {"nbdev", 100}}},
        {"PERCENTB", {{"timeperiod", 7}, {"nbdev", 1.5}}},
        {"BBW", {}},
        {"BBW", {{"timeperiod", 2}, {"nbdev", 0}}},
        {"BBW", {{"timeperiod", 1000}, {"nbdev", 0.5}}},
        {"BBW", {{"timeperiod", 9}, {"nbdev", 100}}},
        {"LOGRET", {}},
        {"LOGRET", {{"timeperiod", 5}}},
        {"LOGRET", {{"timeperiod", 300}}},
        {"BETA", {}},
        {"BETA", {{"timeperiod", 3}}},
        {"BETA", {{"timeperiod", 100}}},
        {"BETA", {{"timeperiod", 600}}},
        {"ULCER", {}},
        {"ULCER", {{"timeperiod", 2}}},
        {"ULCER", {{"timeperiod", 100}}},
        {"HV", {}},
        {"HV", {{"timeperiod", 2}, {"annualization", 1}}},
        {"HV", {{"timeperiod", 300}, {"annualization", 1e6}}},
        {"AVGDEV", {}},
        {"AVGDEV", {{"timeperiod", 2}}},
        {"AVGDEV", {{"timeperiod", 160}}},
        {"AVGDEV", {{"timeperiod", 400}}},
    };
    return c;
}

}  // namespace statistics_family

TEST(TaLongStatistics, StreamEqualsBatchAndDigestsArePinned) {
    // FNV-1a over every output bit of every series, per case.
    const uint64_t expected[] = {
        0x4b850a0f165ea9d2ull, 0x1db9e45c795e8fe3ull, 0xeaa0ff183a19f3adull, 0x8ca6a2f952937dabull,
        0xea30f90394ea3586ull, 0xc4101986412de1e1ull, 0xad7fcacbbe9e00ddull, 0xbdf609768fdf741full,
        0x6812d859ffe44566ull, 0x45be63c5bce67719ull, 0x2166cf2d0f59a074ull, 0x56ee28aa2c79b18bull,
        0x29f9aa1b8234996bull, 0xb6fa33fbd651fbb2ull, 0x247af0ff9f3fe18dull, 0xf85340c78a6a1803ull,
        0xa062ccbf6edc6e8dull, 0xb60d6697fa60095dull, 0x6cc6d8987b3a55e9ull, 0xb38d784d40dbe684ull,
        0xd37c19f4e8690ecbull, 0x9506728baf8eccc5ull, 0xd9356174a8f2ce48ull, 0xa6a4251dfe84a51eull,
        0x59fdaea03cf6c460ull, 0x89afe9b1f41aab6full, 0x3ac42f41df4c44fbull, 0x05d61bc44cd61318ull,
        0xdfba131b45bc64bcull, 0x214b122d64429596ull, 0x3a750766f234f6d1ull, 0xcbdca6951d5c21dcull,
        0xc849851f72b8998full, 0x4be6695f045c4aa4ull, 0x8a88ec00e719c6d4ull, 0x4707c9c0b5930579ull,
        0x9570fc705c041529ull, 0x70ea6a5abd0eedaaull, 0xd434500f233dd0f6ull, 0xf5f401f52dbbca15ull,
        0x73a855b276648a86ull, 0x8e0b1c32a50b3f7bull, 0x211e2fe1e009383full, 0x5986f01159f80ce1ull};
    tatest::expectPinned(statistics_family::statisticsCases(),
                         std::vector<uint64_t>(std::begin(expected), std::end(expected)));
}
