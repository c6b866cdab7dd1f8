// Run-time choice of the vector code path.
#include "core.h"
#include "simd/paths.h"

namespace bq {

const char* cpuPathName() { return simd::pathName(simd::activePath()); }

}  // namespace bq
