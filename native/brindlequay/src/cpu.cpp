// Run-time choice of the vector code path.
#include "core.h"

namespace bq {

const char* cpuPathName() {
#if defined(__x86_64__) || defined(__i386__)
    static const char* name = [] {
        __builtin_cpu_init();
        if (__builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma")) return "avx2";
        if (__builtin_cpu_supports("sse2")) return "sse2";
        return "scalar";
    }();
    return name;
#else
    return "scalar";
#endif
}

}  // namespace bq
