#include "ta/spec_of.h"

namespace bq::ta {

FunctionList patternFunctions() { return {nullptr, 0}; }

}  // namespace bq::ta
