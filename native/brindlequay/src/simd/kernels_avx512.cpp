// The column kernels of the avx512 path; this file alone is compiled for its instruction set.
#define BQ_SIMD_NS avx512
#include "simd/kernels.h"
