// ULTOSC's lanes on the avx2 path (four lanes); compiled for
// AVX2 with FMA, as every lanes_avx2 source.
#include "ta/lanes_paths.h"

#include "ta/common.h"

#if defined(__x86_64__)
#include "simd/vec.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <immintrin.h>

namespace bq::ta::lanes::avx2 {
#include "ta/lanes_unit.inc"

#include "ta/lanes_ultimate.inc"

}  // namespace bq::ta::lanes::avx2
#endif
