// The column kernels of the avx2 path; this file alone is compiled for its instruction set.
#define BQ_SIMD_NS avx2
#include "simd/kernels.h"
