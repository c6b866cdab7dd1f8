// The lanes of lanes.h on the avx2 path (four lanes): the entry points; the
// recurrence kinds, STOCH and BETA in sources of their own (lanes_avx2_*.cpp).
// Every lanes_avx2 source is compiled for AVX2 with FMA.
#include "ta/lanes_paths.h"

#if defined(__x86_64__)
#include "simd/vec.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace bq::ta::lanes::avx2 {
#include "ta/lanes_entry.inc"
}  // namespace bq::ta::lanes::avx2
#endif
