// The crypto binding ("crypto"): the one binding through which the built-in
// scripts reach OpenSSL. Its initialiser makes sure the once-only OpenSSL
// set-up has run and then lets each crypto file install its classes,
// functions and constants, in a fixed order that the registrar follows
// too. Later crypto files add their rows to both lists in their place.
#include "core/binding.h"
#include "core/binding_methods.h"
#include "core/environment.h"
#include "crypto/crypto_bindings.h"
#include "crypto/crypto_job.h"
#include "crypto/openssl_init.h"

namespace fesk {

namespace {

using Installer = void (*)(Environment* env, engine::Local<engine::Object> target);
using Registrar = void (*)(ExternalRefRegistry* registry);

struct CryptoFile {
  Installer install;
  Registrar record;
};

// The installation order.
const CryptoFile kCryptoFiles[] = {
    {InitializeRandomJobs, RegisterRandomJobExternals},
    {InitializeSpkac, RegisterSpkacExternals},
    {InitializeTimingSafeEqual, RegisterTimingSafeEqualExternals},
    {InitializeCryptoUtil, RegisterCryptoUtilExternals},
    {InitializeKeyHandle, RegisterKeyHandleExternals},
    {InitializeKdfJobs, RegisterKdfJobExternals},
    {InitializeKeyGenJobs, RegisterKeyGenExternals},
    {InitializeHash, RegisterHashExternals},
    {InitializeHmac, RegisterHmacExternals},
    {InitializeSign, RegisterSignExternals},
    {InitializeRsa, RegisterRsaExternals},
    {InitializeDsa, RegisterDsaExternals},
    {InitializeEc, RegisterEcExternals},
    {InitializeEcdh, RegisterEcdhExternals},
    {InitializeDh, RegisterDhExternals},
    {InitializeCertificateBinding, RegisterCertificateExternals},
    {InitializeCipher, RegisterCipherExternals},
    {InitializeAesJobs, RegisterAesJobExternals},
};

void InitializeCryptoBinding(engine::Local<engine::Object> target, engine::Local<engine::Value>,
                             engine::Local<engine::Context> context, void*) {
  Environment* env = GetContextEnvironment(context);
  if (env == nullptr) return;
  if (!CheckOpenSslInitialized(env->isolate(), env)) return;
  for (const CryptoFile& file : kCryptoFiles) file.install(env, target);
}

void PushCryptoFileExternals(ExternalRefRegistry* registry) {
  // The methods every job class shares, which the files' job tables install.
  RegisterCryptoJobExternals(registry);
  for (const CryptoFile& file : kCryptoFiles) file.record(registry);
}

}  // namespace

FESK_BINDING(crypto, InitializeCryptoBinding, PushCryptoFileExternals);

}  // namespace fesk
