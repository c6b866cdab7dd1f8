// The recurrence lanes of the paired averages (Keltner, MACD) on the avx512 path;
// compiled for AVX-512 (F and DQ), as every lanes_avx512 source.
#define BQ_LANE_PATH avx512
#define BQ_LANE_GROUP 1
#include "ta/lanes_recurrence.inc"
