// Checks of the rank tree's counting kernels (simd/counts.h) against plain
// loops, shared by the tests of each build of the kernels: the value of each
// rank among a leaf's 64 keys and the places whose key lies below a value,
// over keys of both signs, runs of equal keys, one key throughout and free
// places (+inf) anywhere.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <random>

namespace bq::testing {

using ValueOfRankFn = float (*)(const float*, int);
using PlacesBelowFn = uint64_t (*)(const float*, float);

inline void expectRankKernels(ValueOfRankFn valueOfRank, PlacesBelowFn placesBelow) {
    std::mt19937 g(17);
    for (int it = 0; it < 4000; ++it) {
        std::array<float, 64> a{};
        const int kind = it % 4;
        const int used = it % 5 == 0 ? 1 + static_cast<int>(g() % 64) : 64;
        for (float& x : a) {
            switch (kind) {
            case 0: x = std::ldexp(static_cast<float>(g() % 2000001) - 1e6f, -static_cast<int>(g() % 40)); break;
            case 1: x = static_cast<float>(g() % 5) - 2.0f; break;  // runs of equal keys
            case 2: x = 1.5e-3f; break;                              // one key throughout
            default: x = (g() & 1) != 0 ? 7.25f : -static_cast<float>(g() % 3); break;
            }
        }
        for (int k = used; k < 64; ++k) a[static_cast<size_t>(k)] = HUGE_VALF;
        std::shuffle(a.begin(), a.end(), g);
        std::array<float, 64> sorted = a;
        std::sort(sorted.begin(), sorted.end());
        for (int t = 0; t < 64; ++t)
            ASSERT_EQ(valueOfRank(a.data(), t), sorted[static_cast<size_t>(t)]) << "case " << it << " rank " << t;
        for (const float k : {sorted[0], sorted[static_cast<size_t>(used / 2)], sorted[static_cast<size_t>(used - 1)],
                              std::nextafter(sorted[static_cast<size_t>(used / 2)], HUGE_VALF), -HUGE_VALF, HUGE_VALF}) {
            uint64_t want = 0;
            for (int i = 0; i < 64; ++i) want |= static_cast<uint64_t>(a[static_cast<size_t>(i)] < k ? 1 : 0) << i;
            ASSERT_EQ(placesBelow(a.data(), k), want) << "case " << it << " key " << k;
        }
    }
}

}  // namespace bq::testing
