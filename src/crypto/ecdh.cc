// The ECDH class of the crypto binding: a key on one named curve that makes
// a key pair, takes a private scalar or a public point, gives its halves
// and derives the shared secret with a peer's point; convertPoint re-encodes
// a point, and listCurves names OpenSSL's built-in curves.
//
// Easy to get wrong: a peer point that does not decode answers with an
// error-code string rather than throwing (the script turns it into its
// error); a private scalar must be at least 1 and below the group order,
// and setting one replaces the key only once the matching public point has
// been made, so a failure leaves the old key whole. Every OpenSSL call that
// may queue errors runs between a mark and a pop to it.
#include <openssl/bn.h>
#include <openssl/ec.h>
#include <openssl/ecdh.h>
#include <openssl/err.h>
#include <openssl/objects.h>

#include <vector>

#include "core/coded_errors.h"
#include "core/environment.h"
#include "core/value_bytes.h"
#include "crypto/byte_block.h"
#include "crypto/crypto_bindings.h"
#include "crypto/openssl_ptr.h"
#include "crypto/update_input.h"
#include "crypto/x509_description.h"
#include "encoding/buffer_helpers.h"
#include "core/external_refs.h"

namespace fesk {

namespace {

using Info = engine::FunctionCallbackInfo<engine::Value>;
using EcKeyPtr = OpenSslPtr<EC_KEY, EC_KEY_free>;
using EcPointPtr = OpenSslPtr<EC_POINT, EC_POINT_free>;

namespace ecdh_messages {
constexpr char kInvalidCurve[] = "Invalid EC curve name";
constexpr char kKeyCreation[] = "Failed to create the EC key";
constexpr char kKeyGeneration[] = "Failed to generate the EC key pair";
constexpr char kNoPublicKey[] = "The ECDH key has no public key";
constexpr char kNoPrivateKey[] = "The ECDH key has no private key";
constexpr char kInvalidKeyPair[] = "The ECDH key pair is not valid";
constexpr char kComputeFailed[] = "Failed to compute the ECDH secret";
constexpr char kPointAllocation[] = "Failed to allocate an EC point";
constexpr char kPointConversion[] = "Failed to convert the buffer to an EC point";
constexpr char kPublicKeySet[] = "Failed to set the EC public key";
constexpr char kPrivateKeySet[] = "Failed to set the EC private key";
constexpr char kNumberConversion[] = "Failed to convert the buffer to a number";
constexpr char kPrivateKeyRange[] = "The private key is not valid for this curve";
constexpr char kPublicKeyGeneration[] = "Failed to make the public key from the private key";
constexpr char kGroup[] = "Failed to get the EC group";
constexpr char kTooLarge[] = "The key must be shorter than 2^31 bytes";
}  // namespace ecdh_messages

// Scopes nest: each pop drops only what was queued since its own mark, so errors that were already
// waiting when a method began are still there when it returns. The destructor does the pop, so
// every early return is covered.
struct ErrorMark {
  ErrorMark() { ERR_set_mark(); }
  ~ErrorMark() { ERR_pop_to_mark(); }
};

// Only schedules the exception, so the caller has to return right after it. Being void, it can
// stand in a return statement of a void method. The message goes through "%s" and is never read as
// a format.
void ThrowFailed(engine::Isolate* isolate, const char* message) {
  isolate->ThrowException(
      MakeCodedError(isolate, ErrorCode::kCryptoOperationFailed, "%s", message));
}

// Returns NID_undef once the exception is thrown, so callers just return. The lookup covers every
// OpenSSL object, not only curves: "prime256v1" resolves, and so does "SHA256", which fails later
// when a key or group is built from its nid. NIST names such as "P-256" are not looked up here.
int CurveByShortName(engine::Isolate* isolate, engine::Local<engine::Value> name) {
  Utf8Text text(isolate, name);
  const int nid = OBJ_sn2nid(text.out());
  if (nid == NID_undef) {
    isolate->ThrowException(MakeCodedError(isolate, ErrorCode::kCryptoInvalidCurve, "%s",
                                           ecdh_messages::kInvalidCurve));
  }
  return nid;
}

// A point of `group` from a buffer source: null without throwing when the
// bytes are no point of the group; null after throwing otherwise.
EcPointPtr PointFromBytes(engine::Isolate* isolate, const EC_GROUP* group,
                          engine::Local<engine::Value> value, bool* threw) {
  *threw = false;
  EcPointPtr point(EC_POINT_new(group));
  if (!point) {
    ThrowFailed(isolate, ecdh_messages::kPointAllocation);
    *threw = true;
    return nullptr;
  }
  BufferSourceContents bytes(isolate, value);
  if (!CheckInputSize(isolate, bytes.size(), ecdh_messages::kTooLarge)) {
    *threw = true;
    return nullptr;
  }
  // Takes the compressed, uncompressed and hybrid encodings, and refuses coordinates that do not
  // satisfy the curve equation. On P-256 an uncompressed point is 1 + 32 + 32 = 65 bytes and a
  // compressed one 33. The error OpenSSL queues here is dropped by the mark that each caller
  // holds.
  if (EC_POINT_oct2point(group, point.get(), bytes.data(), bytes.size(), nullptr) != 1) {
    return nullptr;
  }
  return point;
}

// The key always has its group, but either half may be missing: New sets neither, and
// SetPublicPoint sets the public one alone. So the getters test for null, and DeriveSecret checks
// the pair before using it.
class Ecdh final : public BindingObject {
 public:
  Ecdh(Environment* env, engine::Local<engine::Object> object, EcKeyPtr key)
      : BindingObject(env, object), key_(std::move(key)) {
    MakeWeak();
  }

  // (curve short name)
  static void New(const Info& info) {
    Environment* env = GetCallerEnvironment(info);
    engine::Isolate* isolate = info.GetIsolate();
    CHECK_ARG(info, 0, IsString);
    ErrorMark mark;
    const int nid = CurveByShortName(isolate, info[0]);
    if (nid == NID_undef) return;
    // The new key holds the curve's group and no halves. A nid that is not a curve gives null
    // here.
    EcKeyPtr key(EC_KEY_new_by_curve_name(nid));
    if (!key) return ThrowFailed(isolate, ecdh_messages::kKeyCreation);
    // The pointer is not kept here; the methods find the object again by unwrapping their holder.
    new Ecdh(env, info.This(), std::move(key));
  }

  static void GenerateKeyPair(const Info& info) {
    Ecdh* self = Unwrap<Ecdh>(info.Holder());
    if (self == nullptr) return;
    ErrorMark mark;
    // Writes both halves into the existing key, replacing any that were set before.
    if (EC_KEY_generate_key(self->key_.get()) != 1) {
      ThrowFailed(info.GetIsolate(), ecdh_messages::kKeyGeneration);
    }
  }

  // (peer point bytes)
  static void DeriveSecret(const Info& info) {
    Environment* env = GetCallerEnvironment(info);
    engine::Isolate* isolate = info.GetIsolate();
    Ecdh* self = Unwrap<Ecdh>(info.Holder());
    if (self == nullptr) return;
    CHECK_ARG_IF(info, 0, BufferSourceContents::IsBufferSource(info[0]), "BufferSource");
    ErrorMark mark;
    {
      ErrorMark check_mark;
      // Fails when there is no public point, or when a private scalar is present and does not
      // produce that point, as after SetPublicPoint with an unrelated one. A key holding only a
      // public point passes and is stopped at ECDH_compute_key instead.
      if (EC_KEY_check_key(self->key_.get()) != 1) {
        isolate->ThrowException(MakeCodedError(isolate, ErrorCode::kCryptoInvalidKeyType, "%s",
                                               ecdh_messages::kInvalidKeyPair));
        return;
      }
    }
    // Borrowed from the key, so it must not be freed and is valid only as long as key_ is not
    // replaced.
    const EC_GROUP* group = EC_KEY_get0_group(self->key_.get());
    bool threw;
    EcPointPtr peer = PointFromBytes(isolate, group, info[0], &threw);
    if (!peer) {
      // A peer point that does not decode: the code, for the script to throw.
      if (!threw) {
        info.GetReturnValue().Set(
            engine::String::NewFromUtf8(isolate,
                                        ErrorCodeText(ErrorCode::kCryptoEcdhInvalidPublicKey),
                                        engine::NewStringType::kNormal)
                .ToLocalChecked());
      }
      // If threw is set, an exception is already pending and the return value stays unset.
      return;
    }
    // The field size in bits, rounded up to bytes: 256 gives 263 / 8 = 32, and 521 gives 528 / 8 =
    // 66.
    const size_t length = (EC_GROUP_get_degree(group) + 7) / 8;
    engine::Local<engine::Uint8Array> buffer;
    if (!BufferAllocate(env, length).ToLocal(&buffer)) return;
    // With no key derivation function (the null), the output is the raw x coordinate of the shared
    // point. It is padded with leading zeros to the field size, which is why the buffer has
    // exactly that length. A missing private half also ends here, with a result of 0.
    if (ECDH_compute_key(BufferData(buffer), length, peer.get(), self->key_.get(), nullptr) == 0) {
      return ThrowFailed(isolate, ecdh_messages::kComputeFailed);
    }
    info.GetReturnValue().Set(buffer);
  }

  // (point form)
  static void GetPublicPoint(const Info& info) {
    Environment* env = GetCallerEnvironment(info);
    engine::Isolate* isolate = info.GetIsolate();
    Ecdh* self = Unwrap<Ecdh>(info.Holder());
    if (self == nullptr) return;
    CHECK_ARG_COUNT(info, 1);
    const EC_POINT* point = EC_KEY_get0_public_key(self->key_.get());
    // Tested before the form's type, so a key without a public point reports that even if the form
    // is wrong too.
    if (point == nullptr) return ThrowFailed(isolate, ecdh_messages::kNoPublicKey);
    CHECK_ARG(info, 0, IsUint32);
    const auto form = static_cast<point_conversion_form_t>(info[0].As<engine::Uint32>()->Value());
    const char* message = nullptr;
    engine::Local<engine::Object> buffer;
    if (!EcPointToBuffer(env, EC_KEY_get0_group(self->key_.get()), point, form, &message)
             .ToLocal(&buffer)) {
      // A failure can come back with no message; then nothing is thrown here and the return value
      // stays unset.
      if (message != nullptr) ThrowFailed(isolate, message);
      return;
    }
    info.GetReturnValue().Set(buffer);
  }

  static void GetPrivateScalar(const Info& info) {
    Environment* env = GetCallerEnvironment(info);
    Ecdh* self = Unwrap<Ecdh>(info.Holder());
    if (self == nullptr) return;
    const BIGNUM* scalar = EC_KEY_get0_private_key(self->key_.get());
    if (scalar == nullptr) return ThrowFailed(info.GetIsolate(), ecdh_messages::kNoPrivateKey);
    // The shortest length that holds the scalar, not the curve's size: a scalar of 5 comes out as
    // one byte on any curve. Callers that need a fixed width have to pad it.
    const int size = BN_num_bytes(scalar);
    engine::Local<engine::Uint8Array> buffer;
    if (!BufferAllocate(env, static_cast<size_t>(size)).ToLocal(&buffer)) return;
    // Returns -1 if the number does not fit, which cannot happen with a size taken from the same
    // scalar, hence a CHECK rather than an exception.
    CHECK_EQ(BN_bn2binpad(scalar, reinterpret_cast<unsigned char*>(BufferData(buffer)), size),
             size);
    info.GetReturnValue().Set(buffer);
  }

  // (point bytes)
  static void SetPublicPoint(const Info& info) {
    engine::Isolate* isolate = info.GetIsolate();
    Ecdh* self = Unwrap<Ecdh>(info.Holder());
    if (self == nullptr) return;
    CHECK_ARG_IF(info, 0, BufferSourceContents::IsBufferSource(info[0]), "BufferSource");
    ErrorMark mark;
    bool threw;
    EcPointPtr point =
        PointFromBytes(isolate, EC_KEY_get0_group(self->key_.get()), info[0], &threw);
    if (!point) {
      if (!threw) ThrowFailed(isolate, ecdh_messages::kPointConversion);
      return;
    }
    // OpenSSL copies the point, so the local one can be freed on return. The private half is left
    // as it was, and a mismatch shows only when DeriveSecret checks the pair.
    if (EC_KEY_set_public_key(self->key_.get(), point.get()) != 1) {
      ThrowFailed(isolate, ecdh_messages::kPublicKeySet);
    }
  }

  // (scalar bytes)
  static void SetPrivateScalar(const Info& info) {
    engine::Isolate* isolate = info.GetIsolate();
    Ecdh* self = Unwrap<Ecdh>(info.Holder());
    if (self == nullptr) return;
    CHECK_ARG_IF(info, 0, BufferSourceContents::IsBufferSource(info[0]), "BufferSource");
    BignumPtr scalar;
    {
      BufferSourceContents bytes(isolate, info[0]);
      if (!CheckInputSize(isolate, bytes.size(), ecdh_messages::kTooLarge)) return;
      // The bytes are read as big-endian, so 01 00 is 256. The size check has to come first
      // because the length is cast to int. Empty input gives zero, which the range check below
      // refuses.
      scalar.reset(BN_bin2bn(bytes.data(), static_cast<int>(bytes.size()), nullptr));
    }
    if (!scalar) return ThrowFailed(isolate, ecdh_messages::kNumberConversion);
    const EC_GROUP* group = EC_KEY_get0_group(self->key_.get());
    BignumPtr order(BN_new());
    CHECK(order);
    // With an order of 7, the scalars 1 to 6 pass while 0 and 7 fail; both of those would give the
    // point at infinity as public key. An order that cannot be read is reported with the same
    // error.
    if (BN_cmp(scalar.get(), BN_value_one()) < 0 ||
        EC_GROUP_get_order(group, order.get(), nullptr) != 1 ||
        BN_cmp(scalar.get(), order.get()) >= 0) {
      isolate->ThrowException(MakeCodedError(isolate, ErrorCode::kCryptoInvalidKeyType, "%s",
                                             ecdh_messages::kPrivateKeyRange));
      return;
    }
    // From here on the work is done on a copy, so each early return below leaves key_ untouched.
    EcKeyPtr key(EC_KEY_dup(self->key_.get()));
    CHECK(key);
    if (EC_KEY_set_private_key(key.get(), scalar.get()) != 1) {
      return ThrowFailed(isolate, ecdh_messages::kPrivateKeySet);
    }
    ErrorMark mark;
    EcPointPtr point(EC_POINT_new(group));
    CHECK(point);
    // Computes scalar times the group's generator; the two nulls after it leave out the optional
    // second point and its factor.
    if (EC_POINT_mul(group, point.get(), EC_KEY_get0_private_key(key.get()), nullptr, nullptr,
                     nullptr) != 1) {
      return ThrowFailed(isolate, ecdh_messages::kPublicKeyGeneration);
    }
    if (EC_KEY_set_public_key(key.get(), point.get()) != 1) {
      return ThrowFailed(isolate, ecdh_messages::kPublicKeySet);
    }
    // Both halves of the copy match by now. This frees the old key along with the group borrowed
    // from it, so `group` must not be used after this line.
    self->key_ = std::move(key);
  }

  void MemoryInfo(MemoryGraph* graph) const override {
    // SelfSize counts only the pointer, so the key is added as a vertex of its own, with a
    // constant size that is not measured.
    if (key_) graph->AddVertex("key", 48, "key");
  }
  const char* MemoryInfoName() const override { return "ECDH"; }
  size_t SelfSize() const override { return sizeof(*this); }

 private:
  // Never null: New refuses a failed allocation and SetPrivateScalar moves in only a checked copy.
  // The methods rely on this and pass it to OpenSSL untested.
  EcKeyPtr key_;
};

// (point bytes, curve short name, form): the point in `form`, or '' for
// no bytes.
void ConvertPoint(const Info& info) {
  Environment* env = GetCallerEnvironment(info);
  engine::Isolate* isolate = info.GetIsolate();
  CHECK_ARG_COUNT(info, 3);
  CHECK_ARG_IF(info, 0, BufferSourceContents::IsBufferSource(info[0]), "BufferSource");
  ErrorMark mark;
  {
    BufferSourceContents bytes(isolate, info[0]);
    if (!CheckInputSize(isolate, bytes.size(), ecdh_messages::kTooLarge)) return;
    // Comes before the curve lookup, so empty input gives '' even when the curve name is unknown.
    if (bytes.size() == 0) return info.GetReturnValue().SetEmptyString();
  }
  const int nid = CurveByShortName(isolate, info[1]);
  if (nid == NID_undef) return;
  OpenSslPtr<EC_GROUP, EC_GROUP_free> group(EC_GROUP_new_by_curve_name(nid));
  if (!group) return ThrowFailed(isolate, ecdh_messages::kGroup);
  bool threw;
  EcPointPtr point = PointFromBytes(isolate, group.get(), info[0], &threw);
  if (!point) {
    // Unlike DeriveSecret, which returns a code for the script, this throws when the bytes do not
    // decode.
    if (!threw) ThrowFailed(isolate, ecdh_messages::kPointConversion);
    return;
  }
  // Checked only after decoding, so a bad point is reported ahead of a form of the wrong type.
  CHECK_ARG(info, 2, IsUint32);
  const auto form = static_cast<point_conversion_form_t>(info[2].As<engine::Uint32>()->Value());
  const char* message = nullptr;
  engine::Local<engine::Object> buffer;
  if (!EcPointToBuffer(env, group.get(), point.get(), form, &message).ToLocal(&buffer)) {
    if (message != nullptr) ThrowFailed(isolate, message);
    return;
  }
  info.GetReturnValue().Set(buffer);
}

void ListCurves(const Info& info) {
  engine::Isolate* isolate = info.GetIsolate();
  // Asked with no array, OpenSSL returns just the number of curves; the second call fills an array
  // of that size.
  const size_t count = EC_get_builtin_curves(nullptr, 0);
  std::vector<std::string> names;
  if (count > 0) {
    std::vector<EC_builtin_curve> curves(count);
    if (EC_get_builtin_curves(curves.data(), count) == count) {
      // These are the short names that CurveByShortName looks up, so a listed name can be passed
      // back to the constructor or to convertPoint.
      for (const EC_builtin_curve& curve : curves) names.push_back(OBJ_nid2sn(curve.nid));
    }
  }
  engine::Local<engine::Array> array;
  if (StringVectorToArray(isolate->GetCurrentContext(), names, isolate).ToLocal(&array)) {
    info.GetReturnValue().Set(array);
  }
}

const BindingMethod kEcdhMethods[] = {
    {"generateKeyPair", Ecdh::GenerateKeyPair},
    {"deriveSecret", Ecdh::DeriveSecret},
    {"getPublicPoint", Ecdh::GetPublicPoint},
    {"getPrivateScalar", Ecdh::GetPrivateScalar},
    {"setPublicPoint", Ecdh::SetPublicPoint},
    {"setPrivateScalar", Ecdh::SetPrivateScalar},
};

const BindingMethod kMethods[] = {
    {"convertPoint", ConvertPoint, true},
    {"listCurves", ListCurves, true},
};

const BindingClass kEcdhClass = {"ECDH", BindingObject::ClassTemplate, Ecdh::New, kEcdhMethods};

const BindingMember kMembers[] = {
    BindingClassMember(kEcdhClass),
    BindingInclude(kMethods),
};

}  // namespace

// The one definition here outside the unnamed namespace; the class and both functions are reached
// through it.
const BindingTable kEcdhMembers = kMembers;

}  // namespace fesk
