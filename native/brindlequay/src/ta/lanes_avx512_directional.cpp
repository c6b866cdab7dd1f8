// ADXR's means in lanes on the avx512 path; compiled for that path's
// instruction set, as every lanes_avx512 source.
#define BQ_LANE_PATH avx512
#include "ta/lanes_directional.inc"
