// Elliptic curves in the crypto binding: EcKeyPairGenJob makes a key pair
// on a named curve, with its parameters written by name or explicitly.
//
// Easy to get wrong: curve names are looked up NIST first ("P-256"), then
// as OpenSSL short names ("prime256v1"); the OKP curves (X25519, X448,
// Ed25519, Ed448) have key types of their own and no parameter encoding.
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/objects.h>

#include "core/coded_errors.h"
#include "core/environment.h"
#include "core/external_refs.h"
#include "core/value_bytes.h"
#include "crypto/crypto_bindings.h"
#include "crypto/key_pair_job.h"

namespace fesk {

namespace {

using Info = engine::FunctionCallbackInfo<engine::Value>;

constexpr char kInvalidCurve[] = "Invalid EC curve name";
constexpr char kInvalidParamEncoding[] = "The parameter encoding must be 0 or 1";

int CurveNid(const char* name) {
  const int nid = EC_curve_nist2nid(name);
  return nid != NID_undef ? nid : OBJ_sn2nid(name);
}

struct EcKeyPair {
  struct Params final : HeapRetainer {
    int curve = NID_undef;
    int param_encoding = OPENSSL_EC_NAMED_CURVE;

    void MemoryInfo(MemoryGraph*) const override {}
    const char* MemoryInfoName() const override { return "EcKeyPairParams"; }
    size_t SelfSize() const override { return sizeof(*this); }
  };
  static constexpr const char* kClassName = "EcKeyPairGenJob";

  // (curve name, parameter encoding)
  static bool Parse(Environment* env, const Info& info, int* index, Params* params) {
    engine::Isolate* isolate = env->isolate();
    CHECK(info[*index]->IsString());
    CHECK(info[*index + 1]->IsInt32());
    Utf8Text name(isolate, info[*index]);
    params->curve = CurveNid(name.out());
    if (params->curve == NID_undef) {
      isolate->ThrowException(
          MakeCodedError(isolate, ErrorCode::kCryptoInvalidCurve, "%s", kInvalidCurve));
      return false;
    }
    const uint32_t encoding =
        static_cast<uint32_t>(info[*index + 1].As<engine::Int32>()->Value());
    if (encoding > 1) {
      isolate->ThrowException(
          MakeCodedError(isolate, ErrorCode::kOutOfRange, "%s", kInvalidParamEncoding));
      return false;
    }
    params->param_encoding = static_cast<int>(encoding);
    *index += 2;
    return true;
  }

  static EVP_PKEY_CTX* CreateContext(const Params& params) {
    EVP_PKEY_CTX* context = nullptr;
    switch (params.curve) {
      case EVP_PKEY_X25519:
      case EVP_PKEY_X448:
      case EVP_PKEY_ED25519:
      case EVP_PKEY_ED448:
        context = EVP_PKEY_CTX_new_id(params.curve, nullptr);
        break;
      default: {
        OpenSslPtr<EVP_PKEY_CTX, EVP_PKEY_CTX_free> param_context(
            EVP_PKEY_CTX_new_id(EVP_PKEY_EC, nullptr));
        EVP_PKEY* raw_parameters = nullptr;
        if (!param_context || EVP_PKEY_paramgen_init(param_context.get()) <= 0 ||
            EVP_PKEY_CTX_set_ec_paramgen_curve_nid(param_context.get(), params.curve) <= 0 ||
            EVP_PKEY_CTX_set_ec_param_enc(param_context.get(), params.param_encoding) <= 0 ||
            EVP_PKEY_paramgen(param_context.get(), &raw_parameters) <= 0) {
          return nullptr;
        }
        EvpPkeyPtr parameters(raw_parameters);
        context = EVP_PKEY_CTX_new(parameters.get(), nullptr);
      }
    }
    if (context != nullptr && EVP_PKEY_keygen_init(context) <= 0) {
      EVP_PKEY_CTX_free(context);
      return nullptr;
    }
    return context;
  }
};

using EcKeyPairGenJob = KeyPairGenJob<EcKeyPair>;

}  // namespace

void InitializeEc(Environment* env, engine::Local<engine::Object> target) {
  engine::Isolate* isolate = env->isolate();
  engine::Local<engine::Context> context = env->context();
  InstallCryptoJob<EcKeyPairGenJob>(env, target, EcKeyPair::kClassName);
  DefineReadOnlyProperty(context, target, "OPENSSL_EC_NAMED_CURVE",
                         engine::Integer::New(isolate, OPENSSL_EC_NAMED_CURVE));
  DefineReadOnlyProperty(context, target, "OPENSSL_EC_EXPLICIT_CURVE",
                         engine::Integer::New(isolate, OPENSSL_EC_EXPLICIT_CURVE));
}

void RegisterEcExternals(ExternalRefRegistry* registry) {
  registry->Push(EcKeyPairGenJob::New);
  registry->Push(CryptoJob::Run);
}

}  // namespace fesk
