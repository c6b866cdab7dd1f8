// The quotient stages of the averages family (lanes_averages.inc) on the
// avx512 path; compiled for AVX-512 (F and DQ), as every lanes_avx512 source.
#include "ta/lanes_paths.h"

#if defined(__x86_64__)
#include "simd/vec.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace bq::ta::lanes::avx512 {
#include "ta/lanes_unit.inc"
#include "ta/lanes_averages.inc"
}  // namespace bq::ta::lanes::avx512
#endif
