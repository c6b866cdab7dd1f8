// The recurrence lanes of the paired averages (Keltner, MACD) on the avx2 path;
// compiled for AVX2 with FMA, as every lanes_avx2 source.
#define BQ_LANE_PATH avx2
#define BQ_LANE_GROUP 1
#include "ta/lanes_recurrence.inc"
