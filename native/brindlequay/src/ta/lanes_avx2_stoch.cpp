// STOCH's lanes on the avx2 path (four lanes); compiled for AVX2 with FMA,
// as every lanes_avx2 source.
#define BQ_LANE_PATH avx2
#include "ta/lanes_stoch.inc"
