// The certificate description object, name objects, single-field getters
// and the TLS connection's certificate descriptions; see
// x509_description.h.
//
// The texts follow OpenSSL's own `x509 -text` printer where the format is
// ours to choose ("IP Address:", "Registered ID:", "OCSP - URI:...", the
// other-name labels), and `publicExponent` is written as "0x" and lower-case
// hexadecimal digits.
//
// Easy to get wrong: one memory BIO serves every text of a description and
// must be reset after each; the issuer walk through the context's store
// stops at a certificate already in the chain and after
// kMaxStoreIssuerDepth steps, because a store may hold certificates that
// sign each other.
#include "crypto/x509_description.h"

#include <openssl/asn1.h>
#include <openssl/bn.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/objects.h>
#include <openssl/rsa.h>

#include <cinttypes>
#include <cstdio>
#include <vector>

#include "core/assert.h"
#include "core/environment.h"
#include "encoding/buffer_helpers.h"

namespace fesk {

namespace {

using GeneralNamesPtr = OpenSslPtr<GENERAL_NAMES, GENERAL_NAMES_free>;
using AccessDescriptionsPtr = OpenSslPtr<AUTHORITY_INFO_ACCESS, AUTHORITY_INFO_ACCESS_free>;
using ExtKeyUsagePtr = OpenSslPtr<EXTENDED_KEY_USAGE, EXTENDED_KEY_USAGE_free>;
using RsaPtr = OpenSslPtr<RSA, RSA_free>;
using EcKeyPtr = OpenSslPtr<EC_KEY, EC_KEY_free>;
using Asn1IntegerBnPtr = OpenSslPtr<BIGNUM, BN_free>;

// XN_FLAG_RFC2253 without escaping control and high bytes: the alt-name
// quoting does that for a directory name.
constexpr unsigned long kDirNameFlags =
    XN_FLAG_RFC2253 & ~ASN1_STRFLGS_ESC_MSB & ~ASN1_STRFLGS_ESC_CTRL;
// One attribute per line, short names, UTF-8.
constexpr unsigned long kNameTextFlags = XN_FLAG_SEP_MULTILINE | ASN1_STRFLGS_ESC_2253 |
                                         ASN1_STRFLGS_ESC_CTRL | ASN1_STRFLGS_UTF8_CONVERT |
                                         XN_FLAG_FN_SN;

// Only for fixed property names: ToLocalChecked ends the process when the string cannot be made,
// so text from a certificate must not come through here.
engine::Local<engine::String> Key(engine::Isolate* isolate, const char* text) {
  return engine::String::NewFromUtf8(isolate, text, engine::NewStringType::kInternalized)
      .ToLocalChecked();
}

// Each byte becomes one character, with no UTF-8 decoding, so this suits ASCII such as hex digits,
// dotted OIDs and curve names. The default length of -1 means that `text` ends with a NUL; a
// buffer without one needs its length passed.
engine::MaybeLocal<engine::Value> OneByte(engine::Isolate* isolate, const char* text,
                                          int length = -1) {
  engine::Local<engine::String> string;
  if (!engine::String::NewFromOneByte(isolate, reinterpret_cast<const uint8_t*>(text),
                                      engine::NewStringType::kNormal, length)
           .ToLocal(&string)) {
    return {};
  }
  return string;
}

void ResetBio(BIO* bio) { CHECK_EQ(BIO_reset(bio), 1); }

BioPtr NewMemoryBio() {
  BioPtr bio(BIO_new(BIO_s_mem()));
  CHECK_NOT_NULL(bio.get());
  return bio;
}

// The decoded extension `nid`, or null when the certificate has none or it
// cannot be decoded (`present` tells the two apart).
void* DecodeExtension(X509* cert, int nid, bool* present) {
  // The search starts at -1, before the first extension, so when an extension is repeated the
  // first one is decoded and the others are ignored.
  const int index = X509_get_ext_by_NID(cert, nid, -1);
  *present = index >= 0;
  if (index < 0) return nullptr;
  X509_EXTENSION* ext = X509_get_ext(cert, index);
  CHECK_NOT_NULL(ext);
  // X509V3_EXT_get looks the method up by the extension's own NID, so it
  // is the one registered for `nid`.
  CHECK_EQ(X509V3_EXT_get(ext), X509V3_EXT_get_nid(nid));
  // The caller owns the returned structure and must cast it to the type that belongs to `nid`,
  // then free it with that type's function. An undecodable extension gives null while `*present`
  // stays true.
  return X509V3_EXT_d2i(ext);
}

// X509_check_issued compares names, key identifiers and key usage but verifies no signature, so
// true means "names itself as issuer", not "has a valid self-signature".
bool IsSelfIssued(X509* cert) { return X509_check_issued(cert, cert) == X509_V_OK; }

// X509_cmp compares contents rather than pointers, so a second copy of the same certificate, say
// one loaded into the store and one sent by the peer, counts as already seen.
bool AlreadyInChain(const std::vector<X509Ptr>& chain, X509* cert) {
  for (const X509Ptr& seen : chain) {
    if (X509_cmp(seen.get(), cert) == 0) return true;
  }
  return false;
}

// Adds a reference to the same X509 object instead of duplicating it. The returned pointer gives
// back only that reference, so the caller's own pointer keeps its ownership unchanged.
X509Ptr CopyReference(X509* cert) {
  X509_up_ref(cert);
  return X509Ptr(cert);
}

// Builds an object with one property per attribute type. A type that occurs once holds a string; a
// repeated type holds an array in certificate order, so OU=x, OU=y, CN=z gives OU: ["x", "y"] and
// CN: "z". An empty result means an engine failure, while undefined means that a value could not
// be converted.
engine::MaybeLocal<engine::Value> NameObject(Environment* env, const X509_NAME* name) {
  engine::Isolate* isolate = env->isolate();
  engine::Local<engine::Context> context = env->context();
  CHECK_NOT_NULL(name);
  const int count = X509_NAME_entry_count(name);
  CHECK_GE(count, 0);
  // The null prototype keeps inherited properties out, so a script that looks up an attribute the
  // name lacks finds nothing.
  engine::Local<engine::Object> result =
      engine::Object::New(isolate, engine::Null(isolate), nullptr, nullptr, 0);
  for (int i = 0; i < count; i++) {
    const X509_NAME_ENTRY* entry = X509_NAME_get_entry(name, i);
    CHECK_NOT_NULL(entry);
    const ASN1_OBJECT* object = X509_NAME_ENTRY_get_object(entry);
    const ASN1_STRING* data = X509_NAME_ENTRY_get_data(entry);
    char key_text[80];
    const int nid = OBJ_obj2nid(object);
    // A type known to OpenSSL is keyed by its short name, such as CN. For an unknown one the final
    // argument 1 of OBJ_obj2txt asks for the dotted numbers, and if even that fails the key is the
    // empty string.
    if (nid != NID_undef) {
      const char* short_name = OBJ_nid2sn(nid);
      CHECK_NOT_NULL(short_name);
      snprintf(key_text, sizeof(key_text), "%s", short_name);
    } else if (OBJ_obj2txt(key_text, sizeof(key_text), object, 1) < 0) {
      key_text[0] = '\0';
    }
    engine::Local<engine::String> key;
    if (!engine::String::NewFromUtf8(isolate, key_text).ToLocal(&key)) return {};
    unsigned char* utf8 = nullptr;
    // Converts from whichever ASN.1 string type the value has. On success the bytes are newly
    // allocated and belong to this function; on a negative length there is nothing to free.
    const int length = ASN1_STRING_to_UTF8(&utf8, data);
    if (length < 0) return engine::Undefined(isolate);
    engine::MaybeLocal<engine::String> maybe_value = engine::String::NewFromUtf8(
        isolate, reinterpret_cast<const char*>(utf8), engine::NewStringType::kNormal, length);
    // The engine string has been made by now, so the bytes are freed before the result is
    // examined; freeing them later would leak them on the early return below.
    OPENSSL_free(utf8);
    engine::Local<engine::String> value;
    if (!maybe_value.ToLocal(&value)) return {};
    bool has = false;
    if (!result->HasOwnProperty(context, key).To(&has)) return {};
    if (has) {
      engine::Local<engine::Value> existing;
      if (!result->Get(context, key).ToLocal(&existing)) return {};
      engine::Local<engine::Array> list;
      // The second value of a type turns the stored string into an array holding it, and the array
      // replaces the string on the object. From the third value on the array is already there and
      // only grows.
      if (existing->IsArray()) {
        list = existing.As<engine::Array>();
      } else {
        list = engine::Array::New(isolate, &existing, 1);
        if (!result->Set(context, key, list).FromMaybe(false)) return {};
      }
      // Setting at index Length() appends, and since the array is held by reference the object
      // need not be set again.
      if (!list->Set(context, list->Length(), value).FromMaybe(false)) return {};
    } else if (!result->Set(context, key, value).FromMaybe(false)) {
      return {};
    }
  }
  return result;
}

// Returns undefined both for a failed print and for a name without entries, which prints zero
// characters.
engine::MaybeLocal<engine::Value> NameText(Environment* env, BIO* bio, const X509_NAME* name) {
  if (X509_NAME_print_ex(bio, name, 0, kNameTextFlags) <= 0) {
    // A failed print may have left part of the name behind, which would otherwise appear at the
    // start of the next text written to this BIO.
    ResetBio(bio);
    return engine::Undefined(env->isolate());
  }
  return MemoryBioToString(env, bio);
}

// A buffer of `size` bytes that `write` fills; empty on engine failure.
template <typename Write>
engine::MaybeLocal<engine::Value> FilledBuffer(Environment* env, size_t size, Write write) {
  // `write` runs only once the allocation has succeeded and must fill exactly `size` bytes, as
  // nothing here checks how much it wrote.
  engine::Local<engine::Uint8Array> buffer;
  if (!BufferAllocate(env, size).ToLocal(&buffer)) return {};
  write(reinterpret_cast<unsigned char*>(BufferData(buffer)));
  return buffer;
}

engine::MaybeLocal<engine::Value> RsaPublicKeyDer(Environment* env, RSA* rsa) {
  // With a null output i2d_RSA_PUBKEY only reports the length. The second call, in the lambda,
  // does the writing and advances the pointer it is given; that pointer is the lambda's own
  // parameter, so the buffer's start is not disturbed.
  const int size = i2d_RSA_PUBKEY(rsa, nullptr);
  CHECK_GE(size, 0);
  return FilledBuffer(env, static_cast<size_t>(size), [rsa](unsigned char* data) {
    CHECK_GE(i2d_RSA_PUBKEY(rsa, &data), 0);
  });
}

// Sets the key properties (modulus, keyBits, publicExponent, publicKey,
// curveShortName, curveNistName) that fit the key; false on engine failure.
[[nodiscard]] bool SetKeyDetails(Environment* env, engine::Local<engine::Object> info, BIO* bio, X509* cert) {
  engine::Isolate* isolate = env->isolate();
  engine::Local<engine::Context> context = env->context();
  EvpPkeyPtr key(X509_get_pubkey(cert));
  // A key that OpenSSL cannot decode is no failure: the description simply goes without key
  // properties, and the error is cleared so that it does not surface in a later, unrelated OpenSSL
  // call.
  if (!key) {
    ERR_clear_error();
    return true;
  }
  switch (EVP_PKEY_get_id(key.get())) {
    case EVP_PKEY_RSA: {
      RsaPtr rsa(EVP_PKEY_get1_RSA(key.get()));
      if (!rsa) return true;
      const BIGNUM* n = nullptr;
      const BIGNUM* e = nullptr;
      // `n` and `e` are borrowed from `rsa` and must not be freed; they stay valid as long as
      // `rsa` lives.
      RSA_get0_key(rsa.get(), &n, &e, nullptr);
      BN_print(bio, n);
      // The modulus, in hexadecimal, has to be taken out of the BIO before the exponent is printed
      // into it, or the two would run together in one string.
      if (!SetUnlessUndefined(context, info, Key(isolate, "modulus"), MemoryBioToString(env, bio)))
        return false;
      // For RSA the size is the bit length of the modulus, so a modulus whose top bit is bit 2047
      // gives 2048. For EC keys below it is the bit length of the group order.
      if (!SetUnlessUndefined(context, info, Key(isolate, "keyBits"),
                              engine::Integer::New(isolate, BN_num_bits(n)))) {
        return false;
      }
      const uint64_t exponent = BN_get_word(e);
      // The usual exponent 65537 comes out as "0x10001".
      BIO_printf(bio, "0x%" PRIx64, exponent);
      if (!SetUnlessUndefined(context, info, Key(isolate, "publicExponent"),
                              MemoryBioToString(env, bio))) {
        return false;
      }
      return SetUnlessUndefined(context, info, Key(isolate, "publicKey"),
                                RsaPublicKeyDer(env, rsa.get()));
    }
    case EVP_PKEY_EC: {
      EcKeyPtr ec(EVP_PKEY_get1_EC_KEY(key.get()));
      if (!ec) return true;
      const EC_GROUP* group = EC_KEY_get0_group(ec.get());
      if (group != nullptr) {
        const int bits = EC_GROUP_order_bits(group);
        if (bits > 0 && !SetUnlessUndefined(context, info, Key(isolate, "keyBits"),
                                            engine::Integer::New(isolate, bits))) {
          return false;
        }
      }
      // The point is written in the conversion form stored with the key, compressed or
      // uncompressed, so the buffer's length depends on that form as well as on the curve.
      const EC_POINT* point = EC_KEY_get0_public_key(ec.get());
      if (point != nullptr && group != nullptr) {
        engine::Local<engine::Object> buffer;
        if (!EcPointToBuffer(env, group, point, EC_KEY_get_conv_form(ec.get())).ToLocal(&buffer))
          return false;
        if (!SetUnlessUndefined(context, info, Key(isolate, "publicKey"), buffer)) return false;
      }
      // A group given by explicit parameters has no curve name and yields 0; keyBits and publicKey
      // are then set, but neither curve name is.
      const int nid = group == nullptr ? 0 : EC_GROUP_get_curve_name(group);
      if (nid == 0) return true;
      const char* short_name = OBJ_nid2sn(nid);
      // Not every named curve has a NIST name. P-256 has both, with prime256v1 as its short name;
      // for a curve without one, undefined makes SetUnlessUndefined leave curveNistName out.
      const char* nist_name = EC_curve_nid2nist(nid);
      engine::MaybeLocal<engine::Value> undefined = engine::Undefined(isolate);
      return SetUnlessUndefined(context, info, Key(isolate, "curveShortName"),
                                short_name == nullptr ? undefined : OneByte(isolate, short_name)) &&
             SetUnlessUndefined(context, info, Key(isolate, "curveNistName"),
                                nist_name == nullptr ? undefined : OneByte(isolate, nist_name));
    }
    default:
      return true;
  }
}

}  // namespace

bool SetUnlessUndefined(engine::Local<engine::Context> context,
                        engine::Local<engine::Object> object, engine::Local<engine::Value> key,
                        engine::MaybeLocal<engine::Value> maybe_value) {
  engine::Local<engine::Value> value;
  // Empty and undefined must stay distinct: empty means that the engine has an exception pending
  // and the caller has to stop, while undefined means that the certificate lacks the field and the
  // caller goes on.
  if (!maybe_value.ToLocal(&value)) return false;
  if (value->IsUndefined()) return true;
  return object->Set(context, key, value).FromMaybe(false);
}

engine::MaybeLocal<engine::Value> MemoryBioToString(Environment* env, BIO* bio) {
  BUF_MEM* memory = nullptr;
  BIO_get_mem_ptr(bio, &memory);
  CHECK_NOT_NULL(memory);
  // An empty BIO is handled apart, so that `data` is not read when nothing has been written.
  engine::MaybeLocal<engine::String> text =
      memory->length == 0
          ? engine::String::Empty(env->isolate())
          : engine::String::NewFromUtf8(env->isolate(), memory->data,
                                        engine::NewStringType::kNormal,
                                        static_cast<int>(memory->length));
  // `memory` belongs to the BIO, so the reset must come after the string has been made. It also
  // comes before the result is tested, which leaves the BIO empty even when the engine fails.
  ResetBio(bio);
  engine::Local<engine::String> result;
  if (!text.ToLocal(&result)) return {};
  return result;
}

void PrintAltNameValue(BIO* out, const uint8_t* data, size_t length, bool utf8,
                       const char* label) {
  bool quote = false;
  for (size_t i = 0; i < length && !quote; i++) {
    const uint8_t c = data[i];
    quote = c == '"' || c == '\'' || c == ',' || c == '\\' || c < 0x20 ||
            (utf8 ? c == 0x7f : c > 0x7e);
  }
  if (!quote) {
    if (label != nullptr) BIO_printf(out, "%s:", label);
    BIO_write(out, data, static_cast<int>(length));
    return;
  }
  BIO_write(out, "\"", 1);
  if (label != nullptr) BIO_printf(out, "%s:", label);
  for (size_t i = 0; i < length; i++) {
    const uint8_t c = data[i];
    if (c == '\\') {
      BIO_write(out, "\\\\", 2);
    } else if (c == '"') {
      // The comma is escaped even between quotes, so a reader that splits on commas without regard
      // to quotes does not break the value apart. A single quote causes quoting but is itself
      // written as it is.
      BIO_write(out, "\\\"", 2);
    } else if ((c >= 0x20 && c <= 0x7e && c != ',') || (utf8 && c >= 0x80)) {
      BIO_write(out, &c, 1);
    } else {
      BIO_printf(out, "\\u00%02x", c);
    }
  }
  BIO_write(out, "\"", 1);
}

// Appends one name to `out`, with a prefix for its kind. False means that a directory name could
// not be printed; the caller then has to discard what `out` holds. Kinds without a text form still
// return true, with an <unsupported> marker, so one of them does not cost the caller the rest of
// the list.
bool PrintGeneralNameEntry(BIO* out, const GENERAL_NAME* name) {
  switch (name->type) {
    case GEN_DNS:
    case GEN_EMAIL:
    case GEN_URI: {
      const ASN1_IA5STRING* text = name->type == GEN_DNS     ? name->d.dNSName
                                   : name->type == GEN_EMAIL ? name->d.rfc822Name
                                                             : name->d.uniformResourceIdentifier;
      BIO_puts(out, name->type == GEN_DNS ? "DNS:" : name->type == GEN_EMAIL ? "email:" : "URI:");
      PrintAltNameValue(out, ASN1_STRING_get0_data(text), ASN1_STRING_length(text), false,
                        nullptr);
      return true;
    }
    case GEN_DIRNAME: {
      // The name is printed to a BIO of its own first, because PrintAltNameValue needs all the
      // bytes before it can tell whether to quote. `out` cannot serve, since it already holds
      // earlier entries.
      BioPtr temporary = NewMemoryBio();
      // Only a negative result is a failure. A directory name without entries prints zero
      // characters and appears as a bare "DirName:".
      if (X509_NAME_print_ex(temporary.get(), name->d.directoryName, 0, kDirNameFlags) < 0) {
        return false;
      }
      char* data = nullptr;
      const long length = BIO_get_mem_data(temporary.get(), &data);
      CHECK_GE(length, 0);
      BIO_puts(out, "DirName:");
      PrintAltNameValue(out, reinterpret_cast<const uint8_t*>(data), static_cast<size_t>(length),
                        true, nullptr);
      return true;
    }
    case GEN_IPADD: {
      const unsigned char* bytes = ASN1_STRING_get0_data(name->d.iPAddress);
      const int length = ASN1_STRING_length(name->d.iPAddress);
      BIO_puts(out, "IP Address:");
      // The length comes from the certificate and need not fit an address, so it picks the branch
      // before any byte is read. Other lengths print a marker with the number instead of failing
      // the entry.
      if (length == 4) {
        BIO_printf(out, "%d.%d.%d.%d", bytes[0], bytes[1], bytes[2], bytes[3]);
      } else if (length == 16) {
        for (int i = 0; i < 8; i++) {
          // Joins two bytes, high one first: 0x0D and 0xB8 give DB8. Groups have no leading zeros
          // and runs of zero groups are not shortened, so there are always eight of them.
          const unsigned group = (static_cast<unsigned>(bytes[2 * i]) << 8) | bytes[2 * i + 1];
          BIO_printf(out, i == 0 ? "%X" : ":%X", group);
        }
      } else {
        BIO_printf(out, "<invalid length=%d>", length);
      }
      return true;
    }
    case GEN_RID: {
      char oid[256];
      if (OBJ_obj2txt(oid, sizeof(oid), name->d.registeredID, 1) < 0) oid[0] = '\0';
      BIO_printf(out, "Registered ID:%s", oid);
      return true;
    }
    case GEN_OTHERNAME: {
      // The other-name types that have a text form, each with the ASN.1 type its value must have,
      // whether its bytes are UTF-8, and the label to print. To support a further type that holds
      // a string, add a row.
      static constexpr struct {
        int nid;
        int value_type;
        bool utf8;
        const char* label;
      } kForms[] = {
          {NID_id_on_SmtpUTF8Mailbox, V_ASN1_UTF8STRING, true, "SmtpUTF8Mailbox"},
          {NID_XmppAddr, V_ASN1_UTF8STRING, true, "XmppAddr"},
          {NID_SRVName, V_ASN1_IA5STRING, false, "SRVName"},
          {NID_ms_upn, V_ASN1_UTF8STRING, true, "UPN"},
          {NID_NAIRealm, V_ASN1_UTF8STRING, true, "NAIRealm"},
      };
      const OTHERNAME* other = name->d.otherName;
      const int nid = OBJ_obj2nid(other->type_id);
      const ASN1_TYPE* value = other->value;
      for (const auto& form : kForms) {
        if (form.nid != nid) continue;
        // The type must be checked before `asn1_string` is read, because the value is a union
        // whose active member depends on it. A known OID with a missing or differently typed value
        // leaves the loop and prints as unsupported.
        if (value == nullptr || value->type != form.value_type) break;
        const ASN1_STRING* text = value->value.asn1_string;
        BIO_puts(out, "othername:");
        PrintAltNameValue(out, ASN1_STRING_get0_data(text), ASN1_STRING_length(text), form.utf8,
                          form.label);
        return true;
      }
      BIO_puts(out, "othername:<unsupported>");
      return true;
    }
    case GEN_X400:
      BIO_puts(out, "X400Name:<unsupported>");
      return true;
    case GEN_EDIPARTY:
      BIO_puts(out, "EdiPartyName:<unsupported>");
      return true;
  }
  // A GENERAL_NAME that OpenSSL decoded always has one of the nine types.
  CHECK(false && "general name of an unknown type");
  return false;
}

engine::MaybeLocal<engine::Value> GetSubjectText(Environment* env, BIO* bio, X509* cert) {
  return NameText(env, bio, X509_get_subject_name(cert));
}

engine::MaybeLocal<engine::Value> GetIssuerText(Environment* env, BIO* bio, X509* cert) {
  return NameText(env, bio, X509_get_issuer_name(cert));
}

// Undefined means that the certificate has no such extension, null that it has one that could not
// be decoded or printed. Otherwise the entries are joined with ", ", the separator that
// PrintAltNameValue's quoting guards.
engine::MaybeLocal<engine::Value> GetSubjectAltNameText(Environment* env, BIO* bio, X509* cert) {
  bool present = false;
  GeneralNamesPtr names(static_cast<GENERAL_NAMES*>(
      DecodeExtension(cert, NID_subject_alt_name, &present)));
  ERR_clear_error();
  if (!present) return engine::Undefined(env->isolate());
  bool ok = names != nullptr;
  for (int i = 0; ok && i < sk_GENERAL_NAME_num(names.get()); i++) {
    if (i != 0) BIO_write(bio, ", ", 2);
    ok = PrintGeneralNameEntry(bio, sk_GENERAL_NAME_value(names.get(), i));
  }
  if (!ok) {
    // Entries printed before the failing one are dropped too: the text is either complete or null.
    ResetBio(bio);
    return engine::Null(env->isolate());
  }
  return MemoryBioToString(env, bio);
}

// Works like GetSubjectAltNameText, with the same meaning of undefined and null, but puts each
// entry on its own line and the access method before the location.
engine::MaybeLocal<engine::Value> GetInfoAccessText(Environment* env, BIO* bio, X509* cert) {
  bool present = false;
  AccessDescriptionsPtr list(static_cast<AUTHORITY_INFO_ACCESS*>(
      DecodeExtension(cert, NID_info_access, &present)));
  ERR_clear_error();
  if (!present) return engine::Undefined(env->isolate());
  bool ok = list != nullptr;
  for (int i = 0; ok && i < sk_ACCESS_DESCRIPTION_num(list.get()); i++) {
    const ACCESS_DESCRIPTION* entry = sk_ACCESS_DESCRIPTION_value(list.get(), i);
    if (i != 0) BIO_write(bio, "\n", 1);
    char method[80];
    // This gives the method's long name when OpenSSL knows one, and otherwise the dotted OID.
    if (i2t_ASN1_OBJECT(method, sizeof(method), entry->method) < 0) method[0] = '\0';
    BIO_printf(bio, "%s - ", method);
    ok = PrintGeneralNameEntry(bio, entry->location);
  }
  if (!ok) {
    ResetBio(bio);
    return engine::Null(env->isolate());
  }
  return MemoryBioToString(env, bio);
}

engine::MaybeLocal<engine::Value> GetValidFromText(Environment* env, BIO* bio, X509* cert) {
  ASN1_TIME_print(bio, X509_get0_notBefore(cert));
  return MemoryBioToString(env, bio);
}

engine::MaybeLocal<engine::Value> GetValidToText(Environment* env, BIO* bio, X509* cert) {
  ASN1_TIME_print(bio, X509_get0_notAfter(cert));
  return MemoryBioToString(env, bio);
}

engine::MaybeLocal<engine::Value> GetCertificateFingerprint(Environment* env, const EVP_MD* md,
                                                            X509* cert) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  // The length test also protects the arithmetic below, where a zero length would make the text
  // length negative.
  if (X509_digest(cert, md, digest, &length) != 1 || length == 0) {
    ERR_clear_error();
    return engine::Undefined(env->isolate());
  }
  static constexpr char kDigits[] = "0123456789ABCDEF";
  // Each digest byte takes three characters, so 0xAB becomes "AB:". The final colon is left out by
  // the length passed to OneByte: SHA-1's 20 bytes fill 60 characters, of which 59 are used. The
  // array has no terminating NUL, which makes that length necessary.
  char text[EVP_MAX_MD_SIZE * 3];
  for (unsigned int i = 0; i < length; i++) {
    text[3 * i] = kDigits[digest[i] >> 4];
    text[3 * i + 1] = kDigits[digest[i] & 15];
    text[3 * i + 2] = ':';
  }
  return OneByte(env->isolate(), text, static_cast<int>(length * 3 - 1));
}

engine::MaybeLocal<engine::Value> GetExtKeyUsage(Environment* env, X509* cert) {
  engine::Isolate* isolate = env->isolate();
  // X509_get_ext_d2i returns null for an extension that is absent, undecodable or present more
  // than once, so all three give undefined here, unlike the null of the alternative-name getter.
  ExtKeyUsagePtr usage(static_cast<EXTENDED_KEY_USAGE*>(
      X509_get_ext_d2i(cert, NID_ext_key_usage, nullptr, nullptr)));
  ERR_clear_error();
  if (!usage) return engine::Undefined(isolate);
  const int count = sk_ASN1_OBJECT_num(usage.get());
  std::vector<engine::Local<engine::Value>> texts;
  texts.reserve(count > 0 ? static_cast<size_t>(count) : 0);
  for (int i = 0; i < count; i++) {
    char oid[256];
    // An OID that cannot be written as text is skipped, so the array may be shorter than the
    // extension's list. Known usages are given as dotted numbers too, since the last argument
    // rules names out.
    if (OBJ_obj2txt(oid, sizeof(oid), sk_ASN1_OBJECT_value(usage.get(), i), 1) < 0) continue;
    engine::Local<engine::Value> text;
    if (!OneByte(isolate, oid).ToLocal(&text)) return {};
    texts.push_back(text);
  }
  return engine::Array::New(isolate, texts.data(), texts.size());
}

engine::MaybeLocal<engine::Value> GetSerialNumberText(Environment* env, X509* cert) {
  engine::Isolate* isolate = env->isolate();
  const ASN1_INTEGER* serial = X509_get_serialNumber(cert);
  if (serial == nullptr) return engine::Undefined(isolate);
  Asn1IntegerBnPtr number(ASN1_INTEGER_to_BN(serial, nullptr));
  if (!number) {
    ERR_clear_error();
    return engine::Undefined(isolate);
  }
  // BN_bn2hex gives upper-case digits without a "0x" prefix, two to a byte, so 0x0A1B becomes
  // "0A1B". The string is OpenSSL's allocation and is freed below once the engine string has been
  // made.
  char* hex = BN_bn2hex(number.get());
  if (hex == nullptr) {
    ERR_clear_error();
    return engine::Undefined(isolate);
  }
  engine::MaybeLocal<engine::Value> text = OneByte(isolate, hex);
  OPENSSL_free(hex);
  return text;
}

engine::MaybeLocal<engine::Value> GetCertificateDer(Environment* env, X509* cert) {
  // The same two steps as in RsaPublicKeyDer: measure first, then encode into a buffer of just
  // that size.
  const int size = i2d_X509(cert, nullptr);
  CHECK_GE(size, 0);
  return FilledBuffer(env, static_cast<size_t>(size), [cert](unsigned char* data) {
    CHECK_GE(i2d_X509(cert, &data), 0);
  });
}

engine::MaybeLocal<engine::Object> EcPointToBuffer(Environment* env, const EC_GROUP* group,
                                                   const EC_POINT* point,
                                                   point_conversion_form_t form,
                                                   const char** message) {
  // A null output buffer makes this call return the size needed, with 0 for failure.
  const size_t size = EC_POINT_point2oct(group, point, form, nullptr, 0, nullptr);
  if (size == 0) {
    if (message != nullptr) *message = "The size of the encoded EC point could not be found";
    return {};
  }
  engine::Local<engine::Uint8Array> buffer;
  // On this path `*message` is left untouched, because the engine's own exception already
  // describes the failure. A caller that passes `message` should therefore set it to null first to
  // tell the cases apart.
  if (!BufferAllocate(env, size).ToLocal(&buffer)) return {};
  if (EC_POINT_point2oct(group, point, form, reinterpret_cast<unsigned char*>(BufferData(buffer)),
                         size, nullptr) == 0) {
    if (message != nullptr) *message = "The EC point could not be encoded";
    return {};
  }
  return buffer;
}

engine::MaybeLocal<engine::Value> GetSubjectNameObject(Environment* env, X509* cert) {
  return NameObject(env, X509_get_subject_name(cert));
}

engine::MaybeLocal<engine::Value> GetIssuerNameObject(Environment* env, X509* cert) {
  return NameObject(env, X509_get_issuer_name(cert));
}

engine::MaybeLocal<engine::Object> CertificateToObject(Environment* env, X509* cert) {
  engine::Isolate* isolate = env->isolate();
  // Handles made while the fields are built are released on return; only `info` is carried out to
  // the caller's scope by Escape.
  engine::EscapableHandleScope scope(isolate);
  engine::Local<engine::Context> context = env->context();
  engine::Local<engine::Object> info = engine::Object::New(isolate);
  BioPtr bio = NewMemoryBio();
  BIO* out = bio.get();
  const auto set = [&](const char* key, engine::MaybeLocal<engine::Value> value) {
    return SetUnlessUndefined(context, info, Key(isolate, key), value);
  };
  // The && chain fixes the order: each text is written to the shared BIO and taken out before the
  // next getter runs, and the first engine failure stops the rest, so nothing more runs with an
  // exception pending. The same order is the one in which the properties are added to the object.
  const bool ok = set("subject", GetSubjectNameObject(env, cert)) &&
                  set("issuer", GetIssuerNameObject(env, cert)) &&
                  set("subjectAltNames", GetSubjectAltNameText(env, out, cert)) &&
                  set("authorityInfoAccess", GetInfoAccessText(env, out, cert)) &&
                  SetKeyDetails(env, info, out, cert) &&
                  set("notBefore", GetValidFromText(env, out, cert)) &&
                  set("notAfter", GetValidToText(env, out, cert)) &&
                  set("sha1Fingerprint", GetCertificateFingerprint(env, EVP_sha1(), cert)) &&
                  set("sha256Fingerprint", GetCertificateFingerprint(env, EVP_sha256(), cert)) &&
                  set("sha512Fingerprint", GetCertificateFingerprint(env, EVP_sha512(), cert)) &&
                  set("extKeyUsage", GetExtKeyUsage(env, cert)) &&
                  set("serialNumber", GetSerialNumberText(env, cert)) &&
                  set("der", GetCertificateDer(env, cert));
  if (!ok) return {};
  return scope.Escape(info);
}

engine::MaybeLocal<engine::Value> GetOwnCertificateInfo(Environment* env, SSL* ssl) {
  // This pointer is borrowed from the connection and must not be freed here.
  X509* cert = SSL_get_certificate(ssl);
  engine::MaybeLocal<engine::Value> result;
  if (cert == nullptr) {
    result = engine::Undefined(env->isolate());
  } else {
    engine::Local<engine::Object> info;
    if (CertificateToObject(env, cert).ToLocal(&info)) result = info;
  }
  ERR_clear_error();
  return result;
}

namespace {

// Links `issuer`'s description to `end`; the new chain end, or empty.
engine::MaybeLocal<engine::Object> LinkIssuer(Environment* env, engine::Local<engine::Object> end,
                                              X509* issuer) {
  // The caller's `end` gets the new description as its issuerCertificate, and that description is
  // returned to become the next `end`. The object the caller kept from the start thus reaches the
  // whole chain.
  engine::Local<engine::Object> info;
  if (!CertificateToObject(env, issuer).ToLocal(&info)) return {};
  if (!SetUnlessUndefined(env->context(), end, Key(env->isolate(), "issuerCertificate"), info)) {
    return {};
  }
  return info;
}

// Follows the issuers of `*current` through the connection context's store.
// `chain` holds every certificate already described; the walk stops at one
// of them, as it does after kMaxStoreIssuerDepth steps.
engine::MaybeLocal<engine::Object> ExtendIssuerChainFromStore(Environment* env, SSL* ssl,
                                                              X509Ptr* current,
                                                              engine::Local<engine::Object> end,
                                                              std::vector<X509Ptr>* chain) {
  // The usual end is a self-issued certificate, which has no further issuer to look up.
  for (int depth = 0; depth < kMaxStoreIssuerDepth && !IsSelfIssued(current->get()); depth++) {
    X509_STORE* store = SSL_CTX_get_cert_store(SSL_get_SSL_CTX(ssl));
    OpenSslPtr<X509_STORE_CTX, X509_STORE_CTX_free> store_ctx(X509_STORE_CTX_new());
    // Failing to create a context or to find an issuer is not an error for the caller: the chain
    // described so far is returned as it is.
    if (!store_ctx) break;
    X509* found = nullptr;
    if (X509_STORE_CTX_init(store_ctx.get(), store, nullptr, nullptr) != 1 ||
        X509_STORE_CTX_get1_issuer(&found, store_ctx.get(), current->get()) != 1) {
      break;
    }
    // X509_STORE_CTX_get1_issuer hands over a reference of its own, so `issuer` frees it and
    // outlives the lookup context released next.
    X509Ptr issuer(found);
    store_ctx.reset();
    // `chain` also contains the current certificate, so the pointer comparison lets that one
    // object through. It is then linked once more and the walk ends just below.
    if (issuer.get() != current->get() && AlreadyInChain(*chain, issuer.get())) break;
    if (!LinkIssuer(env, end, issuer.get()).ToLocal(&end)) return {};
    if (issuer.get() == current->get()) break;
    chain->push_back(CopyReference(issuer.get()));
    *current = std::move(issuer);
  }
  return end;
}

// Describes the leaf, then links issuers in two stages, first from the certificates the peer sent
// and then from the context's store. The result is the leaf's object; `end` follows the last one
// linked. At least one certificate must come from `peer` or `sent`.
engine::MaybeLocal<engine::Value> PeerChainInfo(Environment* env, SSL* ssl, X509* peer,
                                                STACK_OF(X509) * sent) {
  // The certificates the peer sent, copied, leaf first.
  std::vector<X509Ptr> list;
  if (peer != nullptr) list.push_back(CopyReference(peer));
  for (int i = 0; sent != nullptr && i < sk_X509_num(sent); i++) {
    X509Ptr copy(X509_dup(sk_X509_value(sent, i)));
    if (!copy) return engine::Undefined(env->isolate());
    list.push_back(std::move(copy));
  }
  CHECK(!list.empty());
  engine::Local<engine::Object> first;
  // The front of the list must be the leaf: it is `peer` when given, otherwise the first
  // certificate in `sent`.
  if (!CertificateToObject(env, list.front().get()).ToLocal(&first)) return {};
  X509Ptr current = std::move(list.front());
  list.erase(list.begin());
  std::vector<X509Ptr> chain;
  chain.push_back(CopyReference(current.get()));
  engine::Local<engine::Object> end = first;
  // The peer may send its certificates in any order, so each pass searches all that remain for the
  // issuer of `current`. Sent as leaf, root, intermediate, they are linked as leaf, intermediate,
  // root. Each link removes a certificate from `list`, so the loop ends even if some name each
  // other as issuer; unrelated ones are left over.
  for (bool found = true; found;) {
    found = false;
    for (auto it = list.begin(); it != list.end(); ++it) {
      if (X509_check_issued(it->get(), current.get()) != X509_V_OK) continue;
      if (!LinkIssuer(env, end, it->get()).ToLocal(&end)) return {};
      // The certificate is moved out before its slot is erased, and the break must follow at once
      // because erase invalidates `it`.
      current = std::move(*it);
      list.erase(it);
      chain.push_back(CopyReference(current.get()));
      found = true;
      break;
    }
  }
  if (!ExtendIssuerChainFromStore(env, ssl, &current, end, &chain).ToLocal(&end)) return {};
  // A self-issued end points to itself, so the result is a cyclic object, and code that follows
  // issuerCertificate has to stop when it meets the same object again. If the chain ended for want
  // of an issuer, the last description has no such property.
  if (IsSelfIssued(current.get()) &&
      !SetUnlessUndefined(env->context(), end, Key(env->isolate(), "issuerCertificate"), end)) {
    return {};
  }
  return first;
}

}  // namespace

engine::MaybeLocal<engine::Value> GetPeerCertificateInfo(Environment* env, SSL* ssl,
                                                         bool detailed, bool server_side) {
  STACK_OF(X509)* sent = SSL_get_peer_cert_chain(ssl);
  // A resumed session has the peer's certificate but no chain.
  const bool no_chain = sent == nullptr || sk_X509_num(sent) == 0;
  // On the server side OpenSSL's peer chain leaves out the client's own certificate, so it is
  // fetched separately. On the client side the chain already starts with the server's certificate,
  // and fetching it again would list it twice. The call returns an owned reference, which `peer`
  // releases.
  X509Ptr peer(server_side || no_chain ? SSL_get1_peer_certificate(ssl) : nullptr);
  engine::MaybeLocal<engine::Value> result;
  if (!peer && (sent == nullptr || sk_X509_num(sent) == 0)) {
    result = engine::Undefined(env->isolate());
  } else if (!detailed) {
    engine::Local<engine::Object> info;
    // Without `peer` the chain is known to be non-empty here, so index 0 exists and is the leaf.
    if (CertificateToObject(env, peer ? peer.get() : sk_X509_value(sent, 0)).ToLocal(&info)) {
      result = info;
    }
  } else {
    result = PeerChainInfo(env, ssl, peer.get(), sent);
  }
  // Lookups that merely found nothing, such as the store walk's last one, can leave errors queued;
  // they must not be taken for a failure of the connection's next operation.
  ERR_clear_error();
  return result;
}

}  // namespace fesk
