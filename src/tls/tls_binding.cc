// The TLS binding ("tls_wrap"): the secure-context class with the
// root-store functions, and the TLS wrapper that turns a stream into an
// encrypted connection.
#include "core/binding.h"
#include "core/environment.h"
#include "crypto/openssl_init.h"
#include "tls/tls_context.h"
#include "tls/tls_wrap.h"

namespace fesk {

namespace {

const BindingMember kMembers[] = {
    BindingGuard(OpenSslReady),
    BindingInclude(&TlsContext::kMembers),
    BindingInclude(&TlsWrap::kMembers),
};

}  // namespace

FESK_BINDING(tls_wrap, kMembers);

}  // namespace fesk
