// Exports whose implementation is not part of this build yet: they answer
// BQ_E_UNAVAILABLE with a sentence, so that a binder still finds every symbol.
#include "brindlequay.h"
#include "core.h"

namespace {
int32_t unavailable(const char* what) {
    return bq::fail(BQ_E_UNAVAILABLE, std::string_view(what));
}
}  // namespace

extern "C" {

int32_t bq_cert_load_key_from_memory(const char*, int64_t) {
    return unavailable("Certificates are not available in this build of the engine.");
}

int32_t bq_cert_begin(const char*) {
    return unavailable("Certificates are not available in this build of the engine.");
}

int32_t bq_cert_end(char*, int64_t, int64_t*) {
    return unavailable("Certificates are not available in this build of the engine.");
}

int32_t bq_cert_abort(void) { return 1; }

int32_t bq_cert_verify_signature(const char*, int64_t, char* out, int64_t capacity) {
    if (out && capacity >= 3) {
        out[0] = '{';
        out[1] = '}';
        out[2] = '\0';
    }
    return unavailable("Certificates are not available in this build of the engine.");
}

}  // extern "C"
