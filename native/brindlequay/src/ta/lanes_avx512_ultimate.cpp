// ULTOSC's lanes on the avx512 path (eight lanes); compiled for
// AVX-512, as every lanes_avx512 source.
#include "ta/lanes_paths.h"

#include "ta/common.h"

#if defined(__x86_64__)
#include "simd/vec.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <immintrin.h>

namespace bq::ta::lanes::avx512 {
#include "ta/lanes_unit.inc"

#include "ta/lanes_ultimate.inc"

}  // namespace bq::ta::lanes::avx512
#endif
