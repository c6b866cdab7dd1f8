/* brindlequay.h: the C interface of the Brindle Quay pricing engine library.
 *
 * Conventions shared by every export:
 *  - Return codes: 0 or a positive count is success; a negative code means the
 *    arguments were invalid, and bq_last_error() then gives one sentence.
 *  - bq_last_error() and every other piece of mutable state are per thread, so
 *    concurrent callers on different threads never see each other's errors.
 *  - Strings are NUL-terminated UTF-8 owned by the library unless stated.
 */
#ifndef BRINDLEQUAY_H
#define BRINDLEQUAY_H

#include <stdint.h>

#if defined(BQ_STATIC)
#  define BQ_API
#elif defined(_WIN32)
#  ifdef BQ_BUILDING_LIBRARY
#    define BQ_API __declspec(dllexport)
#  else
#    define BQ_API __declspec(dllimport)
#  endif
#else
#  define BQ_API __attribute__((visibility("default")))
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Version text of the library, for example "0.1.0". Static storage. */
BQ_API const char* bq_version(void);

/* Name of the vector code path chosen for this processor at load time, for
 * example "avx2" or "scalar". Static storage. */
BQ_API const char* bq_cpu_path(void);

/* The last error sentence set on the calling thread, or "" when none.
 * Valid until the next call into the library on the same thread. */
BQ_API const char* bq_last_error(void);

#ifdef __cplusplus
}
#endif

#endif /* BRINDLEQUAY_H */
