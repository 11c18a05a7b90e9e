// DSA in the crypto binding: DsaKeyPairGenJob makes fresh domain
// parameters of the asked sizes and a key pair over them; DsaKeyExportJob
// writes a DSA key as PKCS #8 or SubjectPublicKeyInfo.
//
// Easy to get wrong: a divisor size of -1 means OpenSSL's default for the
// modulus size; anything below -1 is refused before a job exists, since
// OpenSSL would take it for a size.
#include <openssl/dsa.h>
#include <openssl/evp.h>

#include "core/coded_errors.h"
#include "core/environment.h"
#include "core/external_refs.h"
#include "crypto/crypto_bindings.h"
#include "crypto/key_export_job.h"
#include "crypto/key_pair_job.h"

namespace fesk {

namespace {

using Info = engine::FunctionCallbackInfo<engine::Value>;

constexpr char kInvalidDivisorBits[] = "The divisor size must be -1 (the default) or more";

struct DsaKeyPair {
  struct Params final : HeapRetainer {
    uint32_t modulus_bits = 0;
    int32_t divisor_bits = -1;

    void MemoryInfo(MemoryGraph*) const override {}
    const char* MemoryInfoName() const override { return "DsaKeyPairParams"; }
    size_t SelfSize() const override { return sizeof(*this); }
  };
  static constexpr const char* kClassName = "DsaKeyPairGenJob";

  // (modulus bits, divisor bits or -1)
  static bool Parse(Environment* env, const Info& info, int* index, Params* params) {
    CHECK_ARG(info, *index, IsUint32, false);
    CHECK_ARG(info, *index + 1, IsInt32, false);
    params->modulus_bits = info[*index].As<engine::Uint32>()->Value();
    params->divisor_bits = info[*index + 1].As<engine::Int32>()->Value();
    if (params->divisor_bits < -1) {
      engine::Isolate* isolate = env->isolate();
      isolate->ThrowException(
          MakeCodedError(isolate, ErrorCode::kOutOfRange, "%s", kInvalidDivisorBits));
      return false;
    }
    *index += 2;
    return true;
  }

  static EVP_PKEY_CTX* CreateContext(const Params& params) {
    OpenSslPtr<EVP_PKEY_CTX, EVP_PKEY_CTX_free> param_context(
        EVP_PKEY_CTX_new_id(EVP_PKEY_DSA, nullptr));
    if (!param_context || EVP_PKEY_paramgen_init(param_context.get()) <= 0 ||
        EVP_PKEY_CTX_set_dsa_paramgen_bits(param_context.get(),
                                           static_cast<int>(params.modulus_bits)) <= 0) {
      return nullptr;
    }
    if (params.divisor_bits != -1 &&
        EVP_PKEY_CTX_ctrl(param_context.get(), EVP_PKEY_DSA, EVP_PKEY_OP_PARAMGEN,
                          EVP_PKEY_CTRL_DSA_PARAMGEN_Q_BITS, params.divisor_bits, nullptr) <= 0) {
      return nullptr;
    }
    EVP_PKEY* raw_parameters = nullptr;
    if (EVP_PKEY_paramgen(param_context.get(), &raw_parameters) <= 0) return nullptr;
    EvpPkeyPtr parameters(raw_parameters);
    EVP_PKEY_CTX* context = EVP_PKEY_CTX_new(parameters.get(), nullptr);
    if (context != nullptr && EVP_PKEY_keygen_init(context) <= 0) {
      EVP_PKEY_CTX_free(context);
      return nullptr;
    }
    return context;
  }
};

using DsaKeyPairGenJob = KeyPairGenJob<DsaKeyPair>;

struct DsaKeyExport {
  struct Params final : HeapRetainer {
    void MemoryInfo(MemoryGraph*) const override {}
    const char* MemoryInfoName() const override { return "DsaKeyExportParams"; }
    size_t SelfSize() const override { return sizeof(*this); }
  };
  static constexpr const char* kClassName = "DsaKeyExportJob";

  static engine::Maybe<bool> Parse(Environment*, const Info&, int, Params*) {
    return engine::Just(true);
  }

  // DSA keys have no raw form.
  static KeyExportStatus ExportOther(const Params&, const KeyData&, WebKeyFormat format,
                                     ByteBlock*) {
    CHECK(format == WebKeyFormat::kRaw);
    return KeyExportStatus::kFailed;
  }
};

using DsaKeyExportJob = KeyExportJob<DsaKeyExport>;

// The job classes, by class name and constructor.
const BindingMember kJobs[] = {
    CryptoJobMember(DsaKeyPair::kClassName, DsaKeyPairGenJob::New),
    CryptoJobMember(DsaKeyExport::kClassName, DsaKeyExportJob::New),
};

}  // namespace

const BindingTable kDsaMembers = kJobs;

}  // namespace fesk
