// The crypto binding ("crypto"): the one binding through which the built-in
// scripts reach OpenSSL. Its initialiser makes sure the once-only OpenSSL
// set-up has run and then installs each crypto file's table of classes,
// functions and constants, in a fixed order; later crypto files add their
// table in its place.
#include "core/binding.h"
#include "core/binding_methods.h"
#include "core/environment.h"
#include "crypto/crypto_bindings.h"
#include "crypto/crypto_job.h"
#include "crypto/openssl_init.h"

namespace fesk {

namespace {

// The installation order.
const BindingMember kCryptoMembers[] = {
    BindingInstall(InitializeRandomJobs, RegisterRandomJobExternals),
    BindingInstall(InitializeSpkac, RegisterSpkacExternals),
    BindingInstall(InitializeTimingSafeEqual, RegisterTimingSafeEqualExternals),
    BindingInstall(InitializeCryptoUtil, RegisterCryptoUtilExternals),
    BindingInstall(InitializeKeyHandle, RegisterKeyHandleExternals),
    BindingInstall(InitializeKdfJobs, RegisterKdfJobExternals),
    BindingInstall(InitializeKeyGenJobs, RegisterKeyGenExternals),
    BindingInclude(&kHashMembers),
    BindingInstall(InitializeHmac, RegisterHmacExternals),
    BindingInstall(InitializeSign, RegisterSignExternals),
    BindingInstall(InitializeRsa, RegisterRsaExternals),
    BindingInstall(InitializeDsa, RegisterDsaExternals),
    BindingInstall(InitializeEc, RegisterEcExternals),
    BindingInstall(InitializeEcdh, RegisterEcdhExternals),
    BindingInstall(InitializeDh, RegisterDhExternals),
    BindingInstall(InitializeCertificateBinding, RegisterCertificateExternals),
    BindingInstall(InitializeCipher, RegisterCipherExternals),
    BindingInstall(InitializeAesJobs, RegisterAesJobExternals),
};

// OpenSSL's once-only set-up runs first; when it fails, its error is
// pending and the binding is not filled.
void InitializeCryptoBinding(engine::Local<engine::Object> target, engine::Local<engine::Value>,
                             engine::Local<engine::Context> context, void*) {
  Environment* env = GetContextEnvironment(context);
  if (env == nullptr) return;
  if (!CheckOpenSslInitialized(env->isolate(), env)) return;
  InstallMembers(env, target, kCryptoMembers);
}

}  // namespace

// The methods every job class shares are listed once, first.
FESK_BINDING(crypto, InitializeCryptoBinding, kCryptoJobMethods, kCryptoMembers);

}  // namespace fesk
