// ADXR's means in lanes on the avx2 path; compiled for that path's
// instruction set, as every lanes_avx2 source.
#define BQ_LANE_PATH avx2
#include "ta/lanes_directional.inc"
