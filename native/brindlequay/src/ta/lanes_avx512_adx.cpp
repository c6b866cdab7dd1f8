// The recurrence lanes of ADX and its state on the avx512 path;
// compiled for AVX-512 (F and DQ), as every lanes_avx512 source.
#define BQ_LANE_PATH avx512
#define BQ_LANE_GROUP 2
#include "ta/lanes_recurrence.inc"
