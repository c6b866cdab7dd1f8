// The recurrence lanes of EMA, RSI, ATR (and its state) and the movement totals on the avx2 path;
// compiled for AVX2 with FMA, as every lanes_avx2 source.
#define BQ_LANE_PATH avx2
#define BQ_LANE_GROUP 0
#include "ta/lanes_recurrence.inc"
