// Library-wide state: version, code path and the per-thread last error.
#include "brindlequay.h"
#include "core.h"

#include <string>

namespace bq {

namespace {
thread_local std::string t_lastError;
}

void setLastError(std::string_view text) { t_lastError.assign(text); }
void clearLastError() { t_lastError.clear(); }

}  // namespace bq

extern "C" {

const char* bq_version(void) { return BQ_LIBRARY_VERSION; }

const char* bq_cpu_path(void) { return bq::cpuPathName(); }

const char* bq_last_error(void) { return bq::t_lastError.c_str(); }

}
