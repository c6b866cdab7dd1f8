#include "ta/spec_of.h"

namespace bq::ta {

FunctionList volumeFunctions() { return {nullptr, 0}; }

}  // namespace bq::ta
