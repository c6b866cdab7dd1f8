// Long series for the candle patterns and Heikin-Ashi: stream equals batch bit
// for bit at every bar, and a digest of every output bit stays pinned (every
// pattern at its defaults; the penetration patterns also at a share of 0, at
// a share too small for a short decimal, at one above 1e6, and above 1).
#include "ta_long_util.h"

using namespace tatest;

namespace candlestest {

// Candles that make the patterns fire: gaps, bodies and shadows each none, of
// a few ticks or long, so that levels tie, equal and near distances are met
// and long candles stand out, around a base price (within the 64-bit sums,
// at their edge, beyond them, and wrapping round the ends of int64), in
// units of a tick or of many (lengths whose scaled comparisons pass 2^63).
inline Bars firing(size_t n, uint64_t seed, int64_t base, uint64_t unit = 1) {
    // The standard fixes the output sequence of mt19937_64, and the draws are reduced with %
    // rather than a library distribution, whose mapping may differ between libraries. Adding or
    // removing one draw changes every candle after it, and with them the digests pinned on these
    // series.
    std::mt19937_64 rng(seed);
    // One draw out of 100 picks the class and a second picks the length within it. With size(40,
    // 40), 0 to 39 gives no length, 40 to 79 gives 1 to 3 units and 80 to 99 gives 8 to 32.
    // Nothing falls between 3 and 8, which keeps short and long apart.
    auto size = [&](int none, int few) {  // percentages of none and a few ticks; long otherwise
        const int r = static_cast<int>(rng() % 100);
        return r < none ? 0 : r < none + few ? 1 + static_cast<int64_t>(rng() % 3) : 8 + static_cast<int64_t>(rng() % 25);
    };
    auto sign = [&] { return rng() % 2 ? int64_t{1} : int64_t{-1}; };
    // Turns an offset in units into a price. The sum is done in uint64_t because it may pass the
    // ends of int64, where signed overflow would be undefined. From a base of INT64_MAX - 1500, an
    // offset of 1501 becomes INT64_MIN, so a candle across that end can have its high far below
    // its low.
    auto at = [&](int64_t off) {
        return static_cast<int64_t>(static_cast<uint64_t>(base) + static_cast<uint64_t>(off) * unit);
    };
    Bars b;
    // The walk is kept as an offset from the base, in units, and only at() turns it into a price.
    // A price that wraps therefore never disturbs the candles that follow.
    int64_t c = 0;
    for (size_t i = 0; i < n; ++i) {
        // The open is the last close plus a gap, and 40 draws in 100 leave no gap, so opens often
        // tie with the close before. For example, c = 10 with a gap of 2 opens at 12.
        const int64_t o = c + sign() * size(40, 40);
        // Bodies are seldom empty (15 in 100) and often long (40 in 100), unlike gaps and shadows.
        // Going on from an open of 12, a body of -9 closes at 3.
        const int64_t cl = o + sign() * size(15, 45);
        // Shadows are added outside the body, so in offsets the high is never below the open or
        // close and the low never above them. From 12 and 3, shadows of 0 and 2 give a high of 12
        // and a low of 1. The longest candle spans 32 + 32 + 32 = 96 units.
        const int64_t h = std::max(o, cl) + size(40, 40), l = std::min(o, cl) - size(40, 40);
        b.push(at(o), at(h), at(l), at(cl), 1 + static_cast<int64_t>(rng() % 100));
        // Halving keeps the walk near its base: a close at 3010 makes the next candle start from
        // 1505, which is also a jump far larger than the usual gap. As c stays within 3000 either
        // way, no offset passes 3000 + 32 + 32 + 32 = 3096, a bound the choice of base and unit
        // relies on.
        c = cl > 3000 || cl < -3000 ? cl / 2 : cl;
    }
    return b;
}

// The digest tables of the three pinned tests follow this order by position. A case inserted in
// the middle shifts every later entry in all three, so a new case needs its digest at the same
// index in each table.
const std::vector<LongCase>& longCandleCases() {
    // Built once, on the first call, and kept until the program ends, so the reference returned
    // stays valid for every test that holds it.
    static const std::vector<LongCase> c = [] {
        std::vector<LongCase> v;
        for (const char* name :
             {"CDLDOJI", "CDLDRAGONFLYDOJI", "CDLGRAVESTONEDOJI", "CDLLONGLEGGEDDOJI", "CDLTAKURI", "CDLRICKSHAWMAN",
              "CDLMARUBOZU", "CDLCLOSINGMARUBOZU", "CDLBELTHOLD", "CDLSPINNINGTOP", "CDLHIGHWAVE", "CDLLONGLINE",
              "CDLSHORTLINE", "CDLHAMMER", "CDLHANGINGMAN", "CDLINVERTEDHAMMER", "CDLSHOOTINGSTAR", "CDLHARAMI",
              "CDLHARAMICROSS", "CDLPIERCING", "CDLDARKCLOUDCOVER", "CDLDOJISTAR", "CDLKICKING",
              "CDLKICKINGBYLENGTH", "CDLHOMINGPIGEON", "CDLMATCHINGLOW", "CDLONNECK", "CDLINNECK", "CDLTHRUSTING",
              "CDLCOUNTERATTACK", "CDLSEPARATINGLINES", "CDLMORNINGSTAR", "CDLEVENINGSTAR", "CDLMORNINGDOJISTAR",
              "CDLEVENINGDOJISTAR", "CDLABANDONEDBABY", "CDL3WHITESOLDIERS", "CDL3BLACKCROWS", "CDLIDENTICAL3CROWS",
              "CDL3INSIDE", "CDL3OUTSIDE", "CDL2CROWS", "CDLUPSIDEGAP2CROWS", "CDLSTICKSANDWICH", "CDLTRISTAR",
              "CDLTASUKIGAP", "CDLGAPSIDESIDEWHITE", "CDLXSIDEGAP3METHODS", "CDLADVANCEBLOCK", "CDLSTALLEDPATTERN",
              "CDLUNIQUE3RIVER", "CDL3STARSINSOUTH", "CDLHIKKAKE", "CDLHIKKAKEMOD", "CDL3LINESTRIKE",
              "CDLRISEFALL3METHODS", "CDLCONCEALBABYSWALL", "CDLBREAKAWAY", "CDLLADDERBOTTOM", "CDLMATHOLD",
              "CDLENGULFING", "HA"})
            v.push_back({name, {}});
        // These 28 cases follow the 62 at the defaults, four shares for each name. Index 62 is
        // CDLDARKCLOUDCOVER at 0, and CDLMATHOLD at 1.25 is 62 + 6 * 4 + 3 = 89, the last.
        for (const char* name : {"CDLDARKCLOUDCOVER", "CDLMORNINGSTAR", "CDLEVENINGSTAR", "CDLMORNINGDOJISTAR",
                                 "CDLEVENINGDOJISTAR", "CDLABANDONEDBABY", "CDLMATHOLD"})
            for (const double pen : {0.0, 1e-13, 2.5e6, 1.25})
                v.push_back({name, {{"penetration", pen}}});
        return v;
    }();
    return c;
}

}  // namespace candlestest

TEST(TaLongCandles, StreamEqualsBatchAndDigestsArePinned) {
    // Repeated values are not copying slips: cases whose outputs have the same bits fold to the
    // same digest. Cases 15 and 16 share one here, yet differ in the table for the firing candles,
    // which is the test that tells such patterns apart.
    static const std::vector<uint64_t> digests = {
        0xea679b9d97b90af5ull, 0xb9b09137dbf05175ull, 0x70de8f3f29a08a74ull, 0xba8eb11933cb7735ull,
        0x6f383812f5c13454ull, 0x5f0eb97e8ca28855ull, 0xe9650200a87f27d5ull, 0xdfaa0c01a0b254d4ull,
        0xe0d50a849d00ed34ull, 0x7e8f725e09a98174ull, 0x491975ae595541b4ull, 0x1b87d9be964122d4ull,
        0x17eb43036314edf5ull, 0x64bbaa920e96fb00ull, 0x3c4e205cbc38dac1ull, 0x2b1de1fae3d6c290ull,
        0x2b1de1fae3d6c290ull, 0xc05930287599a4ull, 0x51976ae61a37c9a4ull, 0x2b1de1fae3d6c290ull,
        0x2b1de1fae3d6c290ull, 0x2b1de1fae3d6c290ull, 0x2b1de1fae3d6c290ull, 0x2b1de1fae3d6c290ull,
        0x2b1de1fae3d6c290ull, 0xc64b7c250469a254ull, 0x2b1de1fae3d6c290ull, 0x2b1de1fae3d6c290ull,
        0x2b1de1fae3d6c290ull, 0x2b1de1fae3d6c290ull, 0xefe3ca0d79bab0b1ull, 0x6a092f08d6d69745ull,
        0x6a092f08d6d69745ull, 0x6a092f08d6d69745ull, 0x6a092f08d6d69745ull, 0x6a092f08d6d69745ull,
        0x19ac7c18de0d3b04ull, 0xf56ebac63194900ull, 0x49236d97accce2e5ull, 0x6a092f08d6d69745ull,
        0x86c1e2a4d44ca2d5ull, 0x6a092f08d6d69745ull, 0x6a092f08d6d69745ull, 0x9f3a041a50dba3b0ull,
        0x6a092f08d6d69745ull, 0x9f3a041a50dba3b0ull, 0x9f3a041a50dba3b0ull, 0x86c1e2a4d44ca2d5ull,
        0x4b2ab6b6ee9c1e85ull, 0xe2b8bc8e16be2985ull, 0x6a092f08d6d69745ull, 0x6a092f08d6d69745ull,
        0xcbd512673528ab70ull, 0x9e643d0f349d3044ull, 0xef431c1bb35dfda5ull, 0x269970d2675d14f5ull,
        0xf56ebac63194900ull, 0x269970d2675d14f5ull, 0x269970d2675d14f5ull, 0x269970d2675d14f5ull,
        0x392ebd5ce53fe0e0ull, 0x653b2efab5939aebull, 0x2b1de1fae3d6c290ull, 0x2b1de1fae3d6c290ull,
        0x2b1de1fae3d6c290ull, 0x2b1de1fae3d6c290ull, 0x6a092f08d6d69745ull, 0x6a092f08d6d69745ull,
        0x6a092f08d6d69745ull, 0x6a092f08d6d69745ull, 0x6a092f08d6d69745ull, 0x6a092f08d6d69745ull,
        0x6a092f08d6d69745ull, 0x6a092f08d6d69745ull, 0x6a092f08d6d69745ull, 0x6a092f08d6d69745ull,
        0x6a092f08d6d69745ull, 0x6a092f08d6d69745ull, 0x6a092f08d6d69745ull, 0x6a092f08d6d69745ull,
        0x6a092f08d6d69745ull, 0x6a092f08d6d69745ull, 0x6a092f08d6d69745ull, 0x6a092f08d6d69745ull,
        0x6a092f08d6d69745ull, 0x6a092f08d6d69745ull, 0x269970d2675d14f5ull, 0x269970d2675d14f5ull,
        0x269970d2675d14f5ull, 0x269970d2675d14f5ull,
    };
    expectPinned(candlestest::longCandleCases(), digests);
}

// Every pattern on the firing candles: stream equals batch at every bar, the
// outputs' digest stays pinned, and each pattern fires somewhere.
TEST(TaLongCandles, FiringCandlesStreamEqualsBatch) {
    std::vector<Bars> series;
    // The base also seeds the generator. XOR with a constant keeps distinct bases distinct, so
    // each series has candles of its own and not the same ones moved. Offsets above 1500 wrap for
    // the base near INT64_MAX, and those below -1000 for the one near INT64_MIN.
    for (const int64_t base : {int64_t{1000}, int64_t{1} << 40, (int64_t{1} << 52) - 3000, -(int64_t{1} << 52) + 3000,
                               int64_t{1} << 61, INT64_MAX - 1500, INT64_MIN + 1000})
        series.push_back(candlestest::firing(30000, static_cast<uint64_t>(base) ^ 77, base));
    const auto& cases = candlestest::longCandleCases();
    // At a share of 2.5e6 the five star and abandoned baby cases (68, 72, 76, 80 and 84) have one
    // digest between them, since their outputs are the same bits.
    static const std::vector<uint64_t> digests = {
        0x470b03f74e331f34ull, 0x8ed7407a647a1815ull, 0x592c424deedebcd5ull, 0x7814901145bda9b4ull,
        0xda078c0d454e0595ull, 0xa750a15cdbdbdd55ull, 0xd153a5aa6720c35ull, 0x5b620f32b86c4d94ull,
        0x9582c8e154337ed4ull, 0x37a5214efebdb3d5ull, 0x9269bf9e9f4a04d4ull, 0xed2007a88708f3d5ull,
        0x175e01662f33fcb4ull, 0x406eade942d47380ull, 0x97203ec922aa8130ull, 0x99763c40bef7a450ull,
        0xf9f75222846fb200ull, 0xb8980b3437fa44b4ull, 0x90260ebc2ab2a701ull, 0x16db45a5e6404150ull,
        0x1eebcee0fcb7ab10ull, 0x5a925e4311921c10ull, 0x55075419ec6d47e0ull, 0xa2922471b2b34ce0ull,
        0x112c81b3b105c8e0ull, 0x36504c5ba34ef14ull, 0x9ca85528146c4801ull, 0x48001ca979593ce0ull,
        0x4f9b949547b583d0ull, 0x3741ce884d2f6cd1ull, 0xe5f42c678944cba1ull, 0x2d4f2112560c25ull,
        0x79ff827538d99004ull, 0x19b7b9414dd7e2c5ull, 0x68ad35d22c7f02e5ull, 0x6b9cd8ec34661d45ull,
        0xa25205f37c082304ull, 0xb4fdce4cf8172691ull, 0xd25c3f7e2613de24ull, 0x9b62c495bb7c14a5ull,
        0x3cd21cd6405b7515ull, 0x6da2742ab5ad7b64ull, 0x827c210d980ed764ull, 0x8057c04a38806af0ull,
        0x7ca96ba6463ec244ull, 0xb45f4a859a5ab0a1ull, 0xf7e33718694d32a1ull, 0xa4d153153d924fd5ull,
        0xdef7d97af47b1004ull, 0xb5dd0b4b6638b6c4ull, 0x7ce54ef3d76a2644ull, 0x388e477611d58de5ull,
        0xd70daaeaad4b86c1ull, 0x7524768a08bdb434ull, 0x97725a93f209cc05ull, 0xf7e0a24bfa560154ull,
        0x24a6d8bbc14b0bb0ull, 0xcca334d6755075f5ull, 0xa0096a1a6c1d1075ull, 0x934b55cb1c882fd5ull,
        0xe20187437d475ca1ull, 0xd89d5a5cee8c4a99ull, 0x6b7b856c06c2c240ull, 0xb7435dab53532771ull,
        0xde78c4c1f6f754c0ull, 0xde78c4c1f6f754c0ull, 0x4887e039f10278c5ull, 0x4887e039f10278c5ull,
        0x351d296a86ea3b85ull, 0x8509fb361d3ffce4ull, 0xbea476de75f81c5ull, 0xbea476de75f81c5ull,
        0x351d296a86ea3b85ull, 0xfd769ae4da8ab065ull, 0x292748eb0591df44ull, 0x292748eb0591df44ull,
        0x351d296a86ea3b85ull, 0x4098591f2ad8a285ull, 0xd29ca12691970065ull, 0xd29ca12691970065ull,
        0x351d296a86ea3b85ull, 0x5d24d38d9f28aa45ull, 0x14ccb87ff3e286e4ull, 0x14ccb87ff3e286e4ull,
        0x351d296a86ea3b85ull, 0x36ace07e00f7d225ull, 0xeaebfea9deae0a15ull, 0xeaebfea9deae0a15ull,
        0x376a75921eb39334ull, 0x376a75921eb39334ull,
    };
    // The loop indexes digests by case number, so a difference in length has to stop the test
    // here, before a read past the end of the table.
    ASSERT_EQ(cases.size(), digests.size());
    for (size_t ci = 0; ci < cases.size(); ++ci) {
        const int fn = findFunction(cases[ci].name);
        ASSERT_GE(fn, 0);
        const auto p = params(fn, cases[ci].params);
        // The 64-bit FNV-1a offset basis. The digest is carried through all series of a case, then
        // outputs, then bars, so changing the order of the series or of these loops changes it as
        // much as a changed output would.
        uint64_t h = 0xcbf29ce484222325ull;
        size_t fired = 0;
        for (size_t si = 0; si < series.size(); ++si) {
            const Result b = batch(fn, series[si], p), s = stream(fn, series[si], p);
            ASSERT_EQ(b.code, 0);
            ASSERT_EQ(s.code, 0);
            for (size_t k = 0; k < b.out.size(); ++k)
                for (size_t i = 0; i < series[si].size(); ++i) {
                    // Bits are compared, not values: a NaN would never equal itself, and 0.0 would
                    // pass for -0.0. As this comes before the fold, a digest taken from the batch
                    // alone holds for the stream too.
                    ASSERT_EQ(bits(b.out[k][i]), bits(s.out[k][i]))
                        << cases[ci].name << " case " << ci << " bar " << i << " series " << si;
                    h = fold(h, b.out[k][i]);
                    // The NaN test is needed because NaN != 0 is true, so bars without a value
                    // would otherwise count as fired. A value of -100 or 100 adds 1, while 0 and
                    // NaN add nothing.
                    fired += b.out[k][i] != 0 && !std::isnan(b.out[k][i]);
                }
        }
        // Only the cases at default parameters must fire. A share such as 2.5e6 may leave a
        // pattern with nothing to match, and its digest alone pins that.
        if (cases[ci].params.empty()) {
            EXPECT_GT(fired, 0u) << cases[ci].name << " case " << ci;
        }
        // EXPECT lets the loop go on, so one run reports every case whose digest moved. The case
        // number is written before std::hex and stays decimal, while the digest prints in the form
        // the table uses.
        EXPECT_EQ(h, digests[ci]) << cases[ci].name << " case " << ci << std::hex << " digest 0x" << h;
    }
}

// Short series and lengths off the blocks and the lanes (the batch's blocks
// of bars and HA's four lanes end early; series shorter than the look-back):
// the batch equals the stream at every bar, for every case.
TEST(TaLongCandles, LengthsOffTheBlocksStreamEqualsBatch) {
    const auto& cases = candlestest::longCandleCases();
    // The middle base lies 40 ticks below 2^52, so small offsets already fall on both sides of it:
    // 40 gives 2^52 itself and 41 the price after it.
    for (const int64_t base : {int64_t{1000}, (int64_t{1} << 52) - 40, INT64_MAX - 1500}) {
        // The 1100 bars have to cover the longest length below, 1027, because the copy loop reads
        // that many from each column.
        const Bars all = candlestest::firing(1100, static_cast<uint64_t>(base) ^ 5, base);
        // No length is a multiple of four, so four lanes always leave a rest: 5, 13 and 257 leave
        // one bar, 11, 255, 515 and 1027 leave three, and 1 to 3 never fill the lanes. 255 and 257
        // also lie either side of 256.
        for (const size_t n : {size_t{1}, size_t{2}, size_t{3}, size_t{5}, size_t{11}, size_t{13}, size_t{255},
                               size_t{257}, size_t{515}, size_t{1027}}) {
            Bars b;
            // Each length is a prefix of the same series, so a mismatch that shows at one length
            // and not at another comes from where the series ends, not from other candles.
            for (size_t i = 0; i < n; ++i)
                b.push(all.cols[BQ_TA_IN_OPEN][i], all.cols[BQ_TA_IN_HIGH][i], all.cols[BQ_TA_IN_LOW][i],
                       all.cols[BQ_TA_IN_CLOSE][i], all.cols[BQ_TA_IN_VOLUME][i]);
            for (size_t ci = 0; ci < cases.size(); ++ci) {
                const int fn = findFunction(cases[ci].name);
                const auto p = params(fn, cases[ci].params);
                const Result r = batch(fn, b, p), s = stream(fn, b, p);
                ASSERT_EQ(r.code, 0);
                ASSERT_EQ(s.code, 0);
                for (size_t k = 0; k < r.out.size(); ++k)
                    for (size_t i = 0; i < n; ++i)
                        ASSERT_EQ(bits(r.out[k][i]), bits(s.out[k][i]))
                            << cases[ci].name << " case " << ci << " n " << n << " bar " << i << " base " << base;
            }
        }
    }
}

// Large candles (units of 2^45, 2^49 and 2^51 ticks: lengths and scaled
// comparisons up to and past 2^63, within and beyond the batch's narrow
// prices): stream equals batch at every bar, and the digest of every case
// stays the one read off the library before the narrow judgements.
TEST(TaLongCandles, LargeCandlesDigestsArePinned) {
    std::vector<Bars> series;
    // Around a base of 0 the prices take both signs, and an offset of 0 is a price of exactly 0.
    // The longest candle, 96 units, is 3 * 2^50 ticks here.
    series.push_back(candlestest::firing(20000, 11, 0, uint64_t{1} << 45));
    // The base is smaller than one unit, so no price is 0 or a whole number of units, while the
    // distances between prices still are.
    series.push_back(candlestest::firing(20000, 12, int64_t{1} << 40, uint64_t{1} << 49));
    // Even at this unit no price wraps: offsets stay within 3096, and it would take 4096 units of
    // 2^51 to reach 2^63. Differences between far apart prices can still pass it, as 2 * 3096
    // units do.
    series.push_back(candlestest::firing(20000, 13, 0, uint64_t{1} << 51));
    const auto& cases = candlestest::longCandleCases();
    static const std::vector<uint64_t> digests = {
        0x315111f94843cd34ull, 0x8ef855f0221dd535ull, 0x5e7fdc0c31f9b1d4ull, 0xee12691a94bda035ull,
        0x26112014b88aa234ull, 0x144c8a755f125595ull, 0xbe9e3e7db550b654ull, 0xccff7c21e931cd15ull,
        0x2565b6a54e77ab15ull, 0xeed4637abb162ab4ull, 0xa603fdf0403b3d55ull, 0xd211b00aa268b3d5ull,
        0x56fb82f439d0dd75ull, 0xf23c92a40174c5f1ull, 0xf1f5aa54c34643f1ull, 0x73ca1803fca3c631ull,
        0xaeb417dd8744e250ull, 0xfa7efb6ae0e9b510ull, 0xbfa030d34d9300d4ull, 0xfd4f06f53bb05d80ull,
        0x5627d20b510f7e30ull, 0xb692ddde040322c0ull, 0x82ec67b01a4072e0ull, 0xe2abbff2e5b83860ull,
        0x7b12343835d9c131ull, 0x6402d6f5bfe4e9f5ull, 0x6dc644446cb3a571ull, 0xe7b606fa08e20850ull,
        0x176df5b51152e271ull, 0xb204548c2e6734f0ull, 0xd2f59414b2af4ce0ull, 0x677bbdc7e911ad24ull,
        0x1b81e574d430eaa5ull, 0xca41a854e622e685ull, 0xfef2bb106beb3a25ull, 0x80a21ad1de4c30c4ull,
        0xda0cd8f0aa8fb044ull, 0x17e61cd9993e6de1ull, 0x72b33d1742b106a5ull, 0x8ece476c69866b05ull,
        0x8bd921e885781f75ull, 0x877594a42d80d685ull, 0x7fe361efb625e3e4ull, 0xe191e4e38d8dfce0ull,
        0xf82fe4ec4a2a8a25ull, 0x2bdbd713b47ecec1ull, 0xa2d4e8024c393ed1ull, 0xb5c2246d830fc835ull,
        0xdc2dbbe98a1860e4ull, 0xb5c31b3df5453265ull, 0xcd22f5606dc8b405ull, 0xf5ee144698b6ac45ull,
        0xaf117c6eae127190ull, 0x3ef8242c4d1cb244ull, 0xaf20ab3cdc4b43c5ull, 0xd7d93e7e5cb95c75ull,
        0x550d63eaae0de61ull, 0xcf7f7a70f324475ull, 0x597cba7dc9aed294ull, 0x896eb5b2bdf996d5ull,
        0xed70b3abe6c10ed4ull, 0x489f6d109bcc7e41ull, 0x8e8f2e15529685e0ull, 0x8e8f2e15529685e0ull,
        0x8c29fbb62e315460ull, 0x8c29fbb62e315460ull, 0x1f1aba9131ba88e4ull, 0x1f1aba9131ba88e4ull,
        0x3b597c5c3bca4605ull, 0xa881a0acba9910a4ull, 0xf9a78f05d4e03584ull, 0xf9a78f05d4e03584ull,
        0x3b597c5c3bca4605ull, 0x9ee31ad2d9bf47e4ull, 0xfe203d4c2299f305ull, 0xfe203d4c2299f305ull,
        0x3b597c5c3bca4605ull, 0x263d8ea14f5282a5ull, 0xb15bdc4a7f719344ull, 0xb15bdc4a7f719344ull,
        0x3b597c5c3bca4605ull, 0xba8e5ae1096d0805ull, 0x59477865f810e685ull, 0x59477865f810e685ull,
        0x3b597c5c3bca4605ull, 0x1cce3020cc592145ull, 0x896eb5b2bdf996d5ull, 0x896eb5b2bdf996d5ull,
        0x896eb5b2bdf996d5ull, 0x896eb5b2bdf996d5ull,
    };
    ASSERT_EQ(cases.size(), digests.size());
    for (size_t ci = 0; ci < cases.size(); ++ci) {
        const int fn = findFunction(cases[ci].name);
        ASSERT_GE(fn, 0);
        const auto p = params(fn, cases[ci].params);
        // Starts afresh for each case and runs on through the three series, so their order above
        // is part of what is pinned.
        uint64_t h = 0xcbf29ce484222325ull;
        for (size_t si = 0; si < series.size(); ++si) {
            const Result b = batch(fn, series[si], p), s = stream(fn, series[si], p);
            ASSERT_EQ(b.code, 0);
            ASSERT_EQ(s.code, 0);
            for (size_t k = 0; k < b.out.size(); ++k)
                for (size_t i = 0; i < series[si].size(); ++i) {
                    ASSERT_EQ(bits(b.out[k][i]), bits(s.out[k][i]))
                        << cases[ci].name << " case " << ci << " bar " << i << " series " << si;
                    h = fold(h, b.out[k][i]);
                }
        }
        EXPECT_EQ(h, digests[ci]) << cases[ci].name << " case " << ci << std::hex << " digest 0x" << h;
    }
}
