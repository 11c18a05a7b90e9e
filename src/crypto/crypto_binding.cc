// The crypto binding ("crypto"): the one binding through which the built-in
// scripts reach OpenSSL. Its table makes sure the once-only OpenSSL set-up
// has run and then includes each crypto file's table of classes, functions
// and constants, in a fixed order; later crypto files add their table in
// its place.
#include "core/binding.h"
#include "core/environment.h"
#include "crypto/crypto_bindings.h"
#include "crypto/openssl_init.h"

namespace fesk {

namespace {

// The installation order.
const BindingMember kMembers[] = {
    BindingGuard(OpenSslReady),
    BindingInclude(&kRandomJobMembers),
    BindingInclude(&kSpkacMembers),
    BindingInclude(&kTimingSafeEqualMembers),
    BindingInclude(&kCryptoUtilMembers),
    BindingInclude(&kKeyHandleMembers),
    BindingInclude(&kKdfJobMembers),
    BindingInclude(&kKeyGenJobMembers),
    BindingInclude(&kHashMembers),
    BindingInclude(&kHmacMembers),
    BindingInclude(&kSignMembers),
    BindingInclude(&kRsaMembers),
    BindingInclude(&kDsaMembers),
    BindingInclude(&kEcMembers),
    BindingInclude(&kEcdhMembers),
    BindingInclude(&kDhMembers),
    BindingInclude(&kCertificateMembers),
    BindingInclude(&kCipherMembers),
    BindingInclude(&kAesJobMembers),
};

}  // namespace

FESK_BINDING(crypto, kMembers);

}  // namespace fesk
