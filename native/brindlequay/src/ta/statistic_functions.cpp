#include "ta/spec_of.h"

namespace bq::ta {

FunctionList statisticFunctions() { return {nullptr, 0}; }

}  // namespace bq::ta
