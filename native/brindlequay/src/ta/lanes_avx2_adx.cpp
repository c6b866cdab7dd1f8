// The recurrence lanes of ADX and its state on the avx2 path;
// compiled for AVX2 with FMA, as every lanes_avx2 source.
#define BQ_LANE_PATH avx2
#define BQ_LANE_GROUP 2
#include "ta/lanes_recurrence.inc"
