// The parts of the crypto binding: the per-file initialisers and registrars
// that crypto_binding.cc calls in its fixed order.
#ifndef FESK_CRYPTO_CRYPTO_BINDINGS_H_
#define FESK_CRYPTO_CRYPTO_BINDINGS_H_

#include "core/binding_table.h"
#include "engine/engine.h"

namespace fesk {

class Environment;
class ExternalRefRegistry;

void InitializeRandomJobs(Environment* env, engine::Local<engine::Object> target);
void RegisterRandomJobExternals(ExternalRefRegistry* registry);
void InitializeSpkac(Environment* env, engine::Local<engine::Object> target);
void RegisterSpkacExternals(ExternalRefRegistry* registry);
void InitializeTimingSafeEqual(Environment* env, engine::Local<engine::Object> target);
void RegisterTimingSafeEqualExternals(ExternalRefRegistry* registry);
void InitializeCryptoUtil(Environment* env, engine::Local<engine::Object> target);
void RegisterCryptoUtilExternals(ExternalRefRegistry* registry);
void InitializeKeyHandle(Environment* env, engine::Local<engine::Object> target);
void RegisterKeyHandleExternals(ExternalRefRegistry* registry);
void InitializeKdfJobs(Environment* env, engine::Local<engine::Object> target);
void RegisterKdfJobExternals(ExternalRefRegistry* registry);
void InitializeKeyGenJobs(Environment* env, engine::Local<engine::Object> target);
void RegisterKeyGenExternals(ExternalRefRegistry* registry);
extern const BindingTable kHashMembers;
void InitializeHmac(Environment* env, engine::Local<engine::Object> target);
void RegisterHmacExternals(ExternalRefRegistry* registry);
void InitializeSign(Environment* env, engine::Local<engine::Object> target);
void RegisterSignExternals(ExternalRefRegistry* registry);
void InitializeRsa(Environment* env, engine::Local<engine::Object> target);
void RegisterRsaExternals(ExternalRefRegistry* registry);
void InitializeDsa(Environment* env, engine::Local<engine::Object> target);
void RegisterDsaExternals(ExternalRefRegistry* registry);
void InitializeEc(Environment* env, engine::Local<engine::Object> target);
void RegisterEcExternals(ExternalRefRegistry* registry);
void InitializeEcdh(Environment* env, engine::Local<engine::Object> target);
void RegisterEcdhExternals(ExternalRefRegistry* registry);
void InitializeDh(Environment* env, engine::Local<engine::Object> target);
void RegisterDhExternals(ExternalRefRegistry* registry);
void InitializeCertificateBinding(Environment* env, engine::Local<engine::Object> target);
void RegisterCertificateExternals(ExternalRefRegistry* registry);
void InitializeCipher(Environment* env, engine::Local<engine::Object> target);
void RegisterCipherExternals(ExternalRefRegistry* registry);
void InitializeAesJobs(Environment* env, engine::Local<engine::Object> target);
void RegisterAesJobExternals(ExternalRefRegistry* registry);

}  // namespace fesk

#endif  // FESK_CRYPTO_CRYPTO_BINDINGS_H_
