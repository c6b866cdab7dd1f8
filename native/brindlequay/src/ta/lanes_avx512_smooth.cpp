// The recurrence lanes of EMA, RSI, ATR (and its state) and the movement totals on the avx512 path;
// compiled for AVX-512 (F and DQ), as every lanes_avx512 source.
#define BQ_LANE_PATH avx512
#define BQ_LANE_GROUP 0
#include "ta/lanes_recurrence.inc"
