// Run-time choice of the vector code path.
#include "core.h"

namespace bq {

const char* cpuPathName() {
#if defined(__x86_64__) || defined(__i386__)
    static const char* name = [] {
        __builtin_cpu_init();
        // The same test the column loops' loader makes (see pricing/columns.cpp).
        if (__builtin_cpu_supports("avx2")) return "avx2";
        return "scalar";
    }();
    return name;
#else
    return "scalar";
#endif
}

}  // namespace bq
