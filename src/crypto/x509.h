// Certificate objects: CertificateRecord (one parsed X509, shared by every
// handle and message clone of it, in any thread), CertificateHandle (the
// binding object the built-in scripts hold, with the next certificate of
// the chain it was made from) and CertificateTransferData (what a message
// carries for a handle).
//
// Easy to get wrong: the record's certificate is never changed after
// parsing, so it is shared without a lock; each handle of a chain owns its
// own duplicate of its certificate, and the issuer of a handle is only the
// next certificate the peer sent, never a trust decision.
#ifndef FESK_CRYPTO_X509_H_
#define FESK_CRYPTO_X509_H_

#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <memory>

#include "core/binding_object.h"
#include "crypto/x509_description.h"
#include "engine/engine.h"

namespace fesk {

class CertificateRecord final : public HeapRetainer {
 public:
  explicit CertificateRecord(X509Ptr cert) : cert_(std::move(cert)) {}
  X509* get() const { return cert_.get(); }

  void MemoryInfo(MemoryGraph* graph) const override;
  const char* MemoryInfoName() const override { return "CertificateRecord"; }
  size_t SelfSize() const override { return sizeof(*this); }

 private:
  X509Ptr cert_;
};

class CertificateHandle final : public BindingObject {
 public:
  CertificateHandle(Environment* env, engine::Local<engine::Object> object,
                    std::shared_ptr<CertificateRecord> record, STACK_OF(X509) * issuer_chain);

  // A handle of `cert` with `issuer_chain` (its next certificates, which
  // stay the caller's) linked behind it; empty on engine failure.
  static engine::MaybeLocal<engine::Object> FromX509(Environment* env, X509Ptr cert,
                                                     STACK_OF(X509) * issuer_chain = nullptr);
  static engine::MaybeLocal<engine::Object> New(Environment* env,
                                                std::shared_ptr<CertificateRecord> record,
                                                STACK_OF(X509) * issuer_chain = nullptr);
  static engine::Local<engine::FunctionTemplate> GetTemplate(Environment* env);
  // The connection's own certificate, or empty when it has none.
  static engine::MaybeLocal<engine::Object> GetOwnCertificate(Environment* env, SSL* ssl);
  // The peer's certificate with the chain it sent, or empty when it sent
  // none.
  static engine::MaybeLocal<engine::Object> GetPeerCertificate(Environment* env, SSL* ssl,
                                                               bool server_side);

  X509* cert() const { return record_->get(); }
  const std::shared_ptr<CertificateRecord>& record() const { return record_; }
  CertificateHandle* issuer() const { return issuer_.get_as<CertificateHandle>(); }

  TransferMode GetTransferMode() const override { return TransferMode::kCloneable; }
  std::unique_ptr<TransferData> CloneForMessage() const override;

  void MemoryInfo(MemoryGraph* graph) const override;
  const char* MemoryInfoName() const override { return "CertificateHandle"; }
  size_t SelfSize() const override { return sizeof(*this); }

 private:
  std::shared_ptr<CertificateRecord> record_;
  StrongRef issuer_;
};

class CertificateTransferData final : public TransferData {
 public:
  explicit CertificateTransferData(std::shared_ptr<CertificateRecord> record)
      : record_(std::move(record)) {}
  // A handle sharing the record in `env`, pinned by the result; none, with
  // an exception pending, when `context` is not the environment's own.
  StrongRef Deserialize(Environment* env, engine::Local<engine::Context> context) override;

 private:
  std::shared_ptr<CertificateRecord> record_;
};

}  // namespace fesk

#endif  // FESK_CRYPTO_X509_H_
