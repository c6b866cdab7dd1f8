#include "simd/paths.h"

namespace bq::simd {

bool available(Path p) {
#if defined(__x86_64__) && defined(__GNUC__)
    __builtin_cpu_init();
    switch (p) {
        case Path::scalar: return true;
        case Path::avx2: return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
        // DQ for the 64-bit integer lanes of the indicators (every processor
        // with AVX-512F but Xeon Phi has it).
        case Path::avx512: return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512dq");
    }
    return false;
#else
    return p == Path::scalar;
#endif
}

Path activePath() {
    static const Path path = available(Path::avx512) ? Path::avx512
                             : available(Path::avx2) ? Path::avx2
                                                     : Path::scalar;
    return path;
}

const char* pathName(Path p) {
    switch (p) {
        case Path::avx512: return "avx512";
        case Path::avx2: return "avx2";
        case Path::scalar: break;
    }
    return "scalar";
}

}  // namespace bq::simd
