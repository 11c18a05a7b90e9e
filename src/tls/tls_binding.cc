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

void InitializeTlsBinding(engine::Local<engine::Object> target, engine::Local<engine::Value>,
                          engine::Local<engine::Context> context, void*) {
  Environment* env = GetContextEnvironment(context);
  if (env == nullptr) return;
  if (!CheckOpenSslInitialized(env->isolate(), env)) return;
  TlsContext::Initialize(env, target);
  TlsWrap::Initialize(env, target);
}

void PushTlsExternals(ExternalRefRegistry* registry) {
  TlsContext::RegisterExternals(registry);
  TlsWrap::RegisterExternals(registry);
}

}  // namespace

FESK_BINDING(tls_wrap, InitializeTlsBinding, PushTlsExternals);

}  // namespace fesk
