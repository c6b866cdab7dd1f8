// The certificate root's public key, a build setting of each library that
// carries it. Only a public key is ever built in.
#include "cert/cert.h"

#ifndef BQ_CERT_ROOT_KEY
#define BQ_CERT_ROOT_KEY ""
#endif

namespace bq::cert {

const char* pinnedRootKey() { return BQ_CERT_ROOT_KEY; }

}  // namespace bq::cert
