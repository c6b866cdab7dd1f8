#include "ta/spec_of.h"

namespace bq::ta {

FunctionList volatilityFunctions() { return {nullptr, 0}; }

}  // namespace bq::ta
