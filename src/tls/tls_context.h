// TlsContext: one OpenSSL SSL_CTX and what fesk keeps beside it (its own
// certificate and issuer, the engine its private key came from, the
// session-ticket keys). Scripts make one per
// set of TLS settings and hand it to the TLS wrapper, which makes one
// connection per socket from it.
//
// Easy to get wrong: a context that trusts the shared root store must get a
// store of its own before anything is added to it (addTrustedCa,
// addRevocationList, loadPfx), or every other context would trust the
// addition too. The SSL_CTX points back at its TlsContext through ex-data
// slot 0, so OpenSSL callbacks can find it.
#ifndef FESK_TLS_TLS_CONTEXT_H_
#define FESK_TLS_TLS_CONTEXT_H_

#include <openssl/ssl.h>

#include "core/binding_object.h"
#include "core/binding_table.h"
#include "crypto/openssl_init.h"
#include "crypto/openssl_ptr.h"
#include "crypto/x509_description.h"
#include "engine/engine.h"

namespace fesk {

class ExternalRefRegistry;

using SslCtxPtr = OpenSslPtr<SSL_CTX, SSL_CTX_free>;

class TlsContext final : public BindingObject {
 public:
  TlsContext(Environment* env, engine::Local<engine::Object> object);
  ~TlsContext() override;

  SSL_CTX* ctx() const { return ctx_.get(); }
  SSL* NewConnection() const { return SSL_new(ctx_.get()); }
  // The context of a connection made from a TlsContext.
  static TlsContext* FromSsl(const SSL* ssl);
  // The TlsContext of a script object, or null for any other object.
  static TlsContext* FromObject(engine::Local<engine::Value> value);

  // The binding's members: the class and the root-store functions.
  static const BindingTable kMembers;

  void MemoryInfo(MemoryGraph*) const override {}
  const char* MemoryInfoName() const override { return "TlsContext"; }
  size_t SelfSize() const override { return sizeof(*this); }

  // The ticket keys: name, HMAC key, AES key.
  unsigned char ticket_name_[16];
  unsigned char ticket_hmac_[16];
  unsigned char ticket_aes_[16];

 private:
  friend struct TlsContextMethods;
  void Release();
  // Gives the context a store of its own when it shares the root store.
  X509_STORE* OwnStore();

  SslCtxPtr ctx_;
  X509Ptr cert_;
  X509Ptr issuer_;
  // The engine that holds the private key (useEngineKey), initialised for
  // use and held until the context goes.
  EngineRef key_engine_;
  // OpenSSL takes a client-certificate engine once per SSL_CTX.
  bool client_cert_engine_set_ = false;
};

}  // namespace fesk

#endif  // FESK_TLS_TLS_CONTEXT_H_
