// STOCH's lanes on the avx512 path (eight lanes); compiled for AVX-512 (F
// and DQ), as every lanes_avx512 source.
#define BQ_LANE_PATH avx512
#include "ta/lanes_stoch.inc"
