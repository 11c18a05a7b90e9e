// The Unicode binding: what the built-in scripts take from the Unicode
// library. Domain names to ASCII and to Unicode (UTS #46, non-transitional,
// as URLs use them), the terminal width of a string, the library's error
// names, conversion of byte buffers between ASCII, UTF-8, UTF-16LE and
// Latin-1, and stateful decoders (Converter objects) for any character set
// the library knows.
//
// Easy to get wrong:
//  - The hyphen rules of UTS #46 never refuse a URL host, and the length
//    rules refuse one only in strict mode; a name the library flags for
//    those alone is still converted.
//  - A decoder of a Unicode character set drops a byte-order mark only at
//    the start of its stream: the first decode that produces text marks the
//    mark as handled, and only a flushing decode starts a new stream. A
//    decode that stops on a full output continues where it stopped, so no
//    input that the library already took is lost.
//  - A decoder that is not fatal replaces what it cannot read with U+FFFD,
//    never with the one-byte substitute some character sets define.
//
// Choices: the binding is "unicode"; the fixed converter names of the four
// transcoding encodings are the library's "us-ascii", "utf-8", "utf-16le"
// and "iso-8859-1"; both domain methods throw ERR_INVALID_ARG_VALUE. A
// character that a one-byte target cannot hold becomes '?'.
#include "encoding/unicode_binding.h"

#include <unicode/uchar.h>
#include <unicode/ucnv.h>
#include <unicode/ucnv_cb.h>
#include <unicode/uidna.h>
#include <unicode/ustring.h>
#include <unicode/utypes.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "core/assert.h"
#include "core/binding.h"
#include "core/binding_methods.h"
#include "core/binding_object.h"
#include "core/coded_errors.h"
#include "core/environment.h"
#include "core/value_bytes.h"
#include "encoding/buffer_helpers.h"
#include "encoding/encoding_names.h"

namespace fesk {

namespace {

// Error bits of the library's IDNA info record.
constexpr uint32_t kLengthErrors = UIDNA_ERROR_EMPTY_LABEL | UIDNA_ERROR_LABEL_TOO_LONG |
                                   UIDNA_ERROR_DOMAIN_NAME_TOO_LONG;
constexpr uint32_t kHyphenErrors =
    UIDNA_ERROR_LEADING_HYPHEN | UIDNA_ERROR_TRAILING_HYPHEN | UIDNA_ERROR_HYPHEN_3_4;

// The library's processors are immutable once opened and may be shared by
// every thread; each is opened on first use and kept for the process.
const UIDNA* Uts46(uint32_t options) {
  auto open = [](uint32_t opts) -> const UIDNA* {
    UErrorCode status = U_ZERO_ERROR;
    UIDNA* idna = uidna_openUTS46(opts, &status);
    return U_FAILURE(status) ? nullptr : idna;
  };
  constexpr uint32_t kToAscii =
      UIDNA_CHECK_BIDI | UIDNA_CHECK_CONTEXTJ | UIDNA_NONTRANSITIONAL_TO_ASCII;
  static const UIDNA* const to_ascii = open(kToAscii);
  static const UIDNA* const to_ascii_strict = open(kToAscii | UIDNA_USE_STD3_RULES);
  static const UIDNA* const to_unicode = open(UIDNA_NONTRANSITIONAL_TO_UNICODE);
  if (options == kToAscii) return to_ascii;
  if (options == (kToAscii | UIDNA_USE_STD3_RULES)) return to_ascii_strict;
  CHECK_EQ(options, static_cast<uint32_t>(UIDNA_NONTRANSITIONAL_TO_UNICODE));
  return to_unicode;
}

using IdnaConvert = int32_t (*)(const UIDNA*, const char*, int32_t, char*, int32_t, UIDNAInfo*,
                                UErrorCode*);

// One conversion, its output grown once to the length the library asks for.
bool RunIdna(const UIDNA* idna, IdnaConvert convert, const char* input, size_t length,
             std::string* output, uint32_t* errors) {
  output->clear();
  if (idna == nullptr || length > INT32_MAX) return false;
  output->resize(1024);
  for (int attempt = 0; attempt < 2; ++attempt) {
    UIDNAInfo info = UIDNA_INFO_INITIALIZER;
    UErrorCode status = U_ZERO_ERROR;
    const int32_t written = convert(idna, input, static_cast<int32_t>(length), &(*output)[0],
                                    static_cast<int32_t>(output->size()), &info, &status);
    if (status == U_BUFFER_OVERFLOW_ERROR && attempt == 0) {
      output->resize(static_cast<size_t>(written));
      continue;
    }
    if (U_FAILURE(status)) break;
    CHECK_LE(static_cast<size_t>(written), output->size());
    output->resize(static_cast<size_t>(written));
    *errors = info.errors;
    return true;
  }
  output->clear();
  return false;
}

}  // namespace

bool IdnaToAscii(const char* input, size_t length, IdnaMode mode, std::string* output) {
  uint32_t options = UIDNA_CHECK_BIDI | UIDNA_CHECK_CONTEXTJ | UIDNA_NONTRANSITIONAL_TO_ASCII;
  if (mode == IdnaMode::kStrict) options |= UIDNA_USE_STD3_RULES;
  uint32_t errors = 0;
  if (!RunIdna(Uts46(options), uidna_nameToASCII_UTF8, input, length, output, &errors)) {
    return false;
  }
  errors &= ~kHyphenErrors;
  if (mode != IdnaMode::kStrict) errors &= ~kLengthErrors;
  if (mode != IdnaMode::kLenient && errors != 0) {
    output->clear();
    return false;
  }
  return true;
}

bool IdnaToUnicode(const char* input, size_t length, std::string* output) {
  uint32_t errors = 0;
  return RunIdna(Uts46(UIDNA_NONTRANSITIONAL_TO_UNICODE), uidna_nameToUnicodeUTF8, input,
                 length, output, &errors);
}

namespace {

using Info = engine::FunctionCallbackInfo<engine::Value>;

engine::MaybeLocal<engine::String> Utf8String(engine::Isolate* isolate, const std::string& text) {
  return engine::String::NewFromUtf8(isolate, text.data(), engine::NewStringType::kNormal,
                                     static_cast<int>(text.size()));
}

void ToUnicodeMethod(const Info& info) {
  engine::Isolate* isolate = info.GetIsolate();
  CHECK_ARG_COUNT(info, 1);
  CHECK_ARG(info, 0, IsString);
  Utf8Text input(isolate, info[0]);
  std::string output;
  if (!IdnaToUnicode(*input, input.length(), &output)) {
    isolate->ThrowException(MakeCodedError(isolate, ErrorCode::kInvalidArgValue,
                                           "Cannot convert name to Unicode"));
    return;
  }
  engine::Local<engine::String> result;
  if (Utf8String(isolate, output).ToLocal(&result)) info.GetReturnValue().Set(result);
}

void ToAsciiMethod(const Info& info) {
  engine::Isolate* isolate = info.GetIsolate();
  CHECK_ARG_COUNT(info, 1);
  CHECK_ARG(info, 0, IsString);
  Utf8Text input(isolate, info[0]);
  const bool lenient = info[1]->BooleanValue(isolate);
  std::string output;
  if (!IdnaToAscii(*input, input.length(), lenient ? IdnaMode::kLenient : IdnaMode::kDefault,
                   &output)) {
    isolate->ThrowException(
        MakeCodedError(isolate, ErrorCode::kInvalidArgValue, "Cannot convert name to ASCII"));
    return;
  }
  engine::Local<engine::String> result;
  if (Utf8String(isolate, output).ToLocal(&result)) info.GetReturnValue().Set(result);
}

// The columns one code point takes in a terminal.
int CodePointWidth(UChar32 c, bool ambiguous_as_full_width) {
  switch (u_getIntPropertyValue(c, UCHAR_EAST_ASIAN_WIDTH)) {
    case U_EA_FULLWIDTH:
    case U_EA_WIDE:
      return 2;
    case U_EA_AMBIGUOUS:
      if (ambiguous_as_full_width) return 2;
      [[fallthrough]];
    case U_EA_NEUTRAL:
      if (u_hasBinaryProperty(c, UCHAR_EMOJI_PRESENTATION)) return 2;
      break;
    default:
      break;
  }
  // A soft hyphen shows where a line breaks at it.
  if (c == 0x00AD) return 1;
  switch (u_charType(c)) {
    case U_NON_SPACING_MARK:
    case U_ENCLOSING_MARK:
    case U_CONTROL_CHAR:
    case U_FORMAT_CHAR:
      return 0;
    default:
      break;
  }
  return u_hasBinaryProperty(c, UCHAR_EMOJI_MODIFIER) ? 0 : 1;
}

void StringWidthMethod(const Info& info) {
  engine::Isolate* isolate = info.GetIsolate();
  CHECK_ARG(info, 0, IsString);
  const bool ambiguous_as_full_width = info[1]->IsTrue();
  const bool expand_emoji = info[2]->IsBoolean() ? info[2]->IsTrue() : true;
  Utf16Text text(isolate, info[0]);
  const uint16_t* units = *text;
  const size_t length = text.length();
  uint32_t width = 0;
  UChar32 previous = 0;
  for (size_t i = 0; i < length;) {
    UChar32 c = units[i++];
    if (U16_IS_LEAD(c) && i < length && U16_IS_TRAIL(units[i])) {
      c = U16_GET_SUPPLEMENTARY(c, units[i]);
      ++i;
    }
    // Without expansion, an emoji joined to the one before it shares its
    // columns.
    const bool joined = !expand_emoji && previous == 0x200D &&
                        (u_hasBinaryProperty(c, UCHAR_EMOJI_PRESENTATION) ||
                         u_hasBinaryProperty(c, UCHAR_EMOJI_MODIFIER));
    if (!joined) width += CodePointWidth(c, ambiguous_as_full_width);
    previous = c;
  }
  info.GetReturnValue().Set(width);
}

void UnicodeErrorNameMethod(const Info& info) {
  engine::Isolate* isolate = info.GetIsolate();
  CHECK_ARG(info, 0, IsInt32);
  const int32_t code = info[0]->Int32Value(isolate->GetCurrentContext()).FromJust();
  engine::Local<engine::String> name;
  if (engine::String::NewFromUtf8(isolate, u_errorName(static_cast<UErrorCode>(code)))
          .ToLocal(&name)) {
    info.GetReturnValue().Set(name);
  }
}

// ---- Transcoding ---------------------------------------------------------

struct ConverterCloser {
  void operator()(UConverter* converter) const { ucnv_close(converter); }
};
using ConverterPointer = std::unique_ptr<UConverter, ConverterCloser>;

const char* TranscodeConverterName(ByteEncoding encoding) {
  switch (encoding) {
    case kAscii:
      return "us-ascii";
    case kUtf8:
      return "utf-8";
    case kUcs2:
      return "utf-16le";
    case kLatin1:
      return "iso-8859-1";
    default:
      return nullptr;
  }
}

// The names are fixed and known to the library, so failing to open one is
// a broken installation, not bad input.
ConverterPointer OpenConverter(ByteEncoding encoding) {
  UErrorCode status = U_ZERO_ERROR;
  ConverterPointer converter(ucnv_open(TranscodeConverterName(encoding), &status));
  CHECK(U_SUCCESS(status));
  return converter;
}

// Characters the target cannot hold become '?' of the target's smallest
// character size.
void SetQuestionMarkSubstitution(UConverter* converter) {
  UErrorCode status = U_ZERO_ERROR;
  const int8_t size = ucnv_getMinCharSize(converter);
  char marks[4] = {'?', '?', '?', '?'};
  ucnv_setSubstChars(converter, marks, std::min<int8_t>(size, 4), &status);
}

// A transcoding result: bytes, or the library's failure status.
struct Transcoded {
  std::vector<char> bytes;
  UErrorCode status = U_ZERO_ERROR;
};

Transcoded TranscodeGeneric(const char* data, size_t length, ByteEncoding from, ByteEncoding to) {
  Transcoded result;
  ConverterPointer target = OpenConverter(to);
  ConverterPointer source = OpenConverter(from);
  SetQuestionMarkSubstitution(target.get());
  result.bytes.resize(length * ucnv_getMaxCharSize(target.get()));
  char* out = result.bytes.data();
  const char* in = data;
  ucnv_convertEx(target.get(), source.get(), &out, out + result.bytes.size(), &in, in + length,
                 nullptr, nullptr, nullptr, nullptr, true, true, &result.status);
  result.bytes.resize(static_cast<size_t>(out - result.bytes.data()));
  return result;
}

Transcoded TranscodeOneByteToUcs2(const char* data, size_t length, ByteEncoding from) {
  Transcoded result;
  ConverterPointer source = OpenConverter(from);
  std::vector<UChar> units(std::max<size_t>(length, 1));
  const int32_t written = ucnv_toUChars(source.get(), units.data(), static_cast<int32_t>(length),
                                        data, static_cast<int32_t>(length), &result.status);
  if (result.status == U_STRING_NOT_TERMINATED_WARNING) result.status = U_ZERO_ERROR;
  if (U_SUCCESS(result.status)) {
    const char* bytes = reinterpret_cast<const char*>(units.data());
    result.bytes.assign(bytes, bytes + written * sizeof(UChar));
  }
  return result;
}

Transcoded TranscodeUtf8ToUcs2(const char* data, size_t length) {
  Transcoded result;
  std::vector<UChar> units(1024);
  int32_t written = 0;
  for (int attempt = 0; attempt < 2; ++attempt) {
    result.status = U_ZERO_ERROR;
    u_strFromUTF8(units.data(), static_cast<int32_t>(units.size()), &written, data,
                  static_cast<int32_t>(length), &result.status);
    if (result.status != U_BUFFER_OVERFLOW_ERROR) break;
    units.resize(static_cast<size_t>(written));
  }
  if (result.status == U_STRING_NOT_TERMINATED_WARNING) result.status = U_ZERO_ERROR;
  if (U_SUCCESS(result.status)) {
    const char* bytes = reinterpret_cast<const char*>(units.data());
    result.bytes.assign(bytes, bytes + written * sizeof(UChar));
  }
  return result;
}

std::vector<UChar> UnitsOf(const char* data, size_t length) {
  std::vector<UChar> units(std::max<size_t>(length / 2, 1));
  memcpy(units.data(), data, (length / 2) * sizeof(UChar));
  return units;
}

Transcoded TranscodeUcs2ToUtf8(const char* data, size_t length) {
  Transcoded result;
  const std::vector<UChar> units = UnitsOf(data, length);
  result.bytes.resize(1024);
  int32_t written = 0;
  for (int attempt = 0; attempt < 2; ++attempt) {
    result.status = U_ZERO_ERROR;
    u_strToUTF8(result.bytes.data(), static_cast<int32_t>(result.bytes.size()), &written,
                units.data(), static_cast<int32_t>(length / 2), &result.status);
    if (result.status != U_BUFFER_OVERFLOW_ERROR) break;
    result.bytes.resize(static_cast<size_t>(written));
  }
  if (result.status == U_STRING_NOT_TERMINATED_WARNING) result.status = U_ZERO_ERROR;
  result.bytes.resize(U_SUCCESS(result.status) ? static_cast<size_t>(written) : 0);
  return result;
}

Transcoded TranscodeUcs2ToOneByte(const char* data, size_t length, ByteEncoding to) {
  Transcoded result;
  ConverterPointer target = OpenConverter(to);
  SetQuestionMarkSubstitution(target.get());
  const std::vector<UChar> units = UnitsOf(data, length);
  result.bytes.resize(std::max<size_t>(length / 2, 1));
  const int32_t written =
      ucnv_fromUChars(target.get(), result.bytes.data(), static_cast<int32_t>(length / 2),
                      units.data(), static_cast<int32_t>(length / 2), &result.status);
  if (result.status == U_STRING_NOT_TERMINATED_WARNING) result.status = U_ZERO_ERROR;
  result.bytes.resize(U_SUCCESS(result.status) ? static_cast<size_t>(written) : 0);
  return result;
}

bool IsOneByte(ByteEncoding encoding) { return encoding == kAscii || encoding == kLatin1; }

void TranscodeMethod(const Info& info) {
  engine::Isolate* isolate = info.GetIsolate();
  CHECK_ARG(info, 0, IsArrayBufferView);
  const ByteEncoding from = ParseEncodingArg(isolate, info[1], kBuffer);
  const ByteEncoding to = ParseEncodingArg(isolate, info[2], kBuffer);
  if (TranscodeConverterName(from) == nullptr || TranscodeConverterName(to) == nullptr) {
    info.GetReturnValue().Set(static_cast<int32_t>(U_ILLEGAL_ARGUMENT_ERROR));
    return;
  }
  Transcoded result;
  {
    StableBytes input(info[0]);
    if (IsOneByte(from) && to == kUcs2) {
      result = TranscodeOneByteToUcs2(input.data(), input.length(), from);
    } else if (from == kUtf8 && to == kUcs2) {
      result = TranscodeUtf8ToUcs2(input.data(), input.length());
    } else if (from == kUcs2 && to == kUtf8) {
      result = TranscodeUcs2ToUtf8(input.data(), input.length());
    } else if (from == kUcs2 && IsOneByte(to)) {
      result = TranscodeUcs2ToOneByte(input.data(), input.length(), to);
    } else {
      result = TranscodeGeneric(input.data(), input.length(), from, to);
    }
  }
  if (U_FAILURE(result.status)) {
    info.GetReturnValue().Set(static_cast<int32_t>(result.status));
    return;
  }
  engine::Local<engine::Uint8Array> buffer;
  if (BufferCopyForIsolate(isolate, result.bytes.data(), result.bytes.size()).ToLocal(&buffer)) {
    info.GetReturnValue().Set(buffer);
  }
}

// ---- Converter objects ---------------------------------------------------

constexpr char kConverterClassName[] = "Converter";

class CharsetConverter final : public BindingObject {
 public:
  enum Flags : uint32_t {
    kFlush = 0x01,  // of the decode call's flags only
    kFatal = 0x02,
    kIgnoreBom = 0x04,
    kUnicode = 0x08,
    kBomHandled = 0x10,
  };

  CharsetConverter(Environment* env, engine::Local<engine::Object> object,
                   ConverterPointer converter, uint32_t flags)
      : BindingObject(env, object), converter_(std::move(converter)), flags_(flags) {
    MakeWeak();
  }

  UConverter* converter() const { return converter_.get(); }
  uint32_t& flags() { return flags_; }

  void MemoryInfo(MemoryGraph*) const override {}
  const char* MemoryInfoName() const override { return "CharsetConverter"; }
  size_t SelfSize() const override { return sizeof(*this); }

 private:
  ConverterPointer converter_;
  uint32_t flags_;
};

// Bytes a decoder cannot read become U+FFFD. The library's own
// substitution gives some legacy character sets U+001A (their one-byte
// substitute) instead, which is a control character, not a replacement.
void ReplacementCallback(const void*, UConverterToUnicodeArgs* args, const char*, int32_t,
                         UConverterCallbackReason reason, UErrorCode* status) {
  if (reason > UCNV_IRREGULAR) return;
  static const UChar kReplacement = 0xFFFD;
  *status = U_ZERO_ERROR;
  ucnv_cbToUWriteUChars(args, &kReplacement, 1, 0, status);
}

void NewConverterMethod(const Info& info) {
  engine::Isolate* isolate = info.GetIsolate();
  Environment* env = GetCallerEnvironment(info);
  engine::Local<engine::Object> object;
  if (!env->charset_converter_template()
           ->InstanceTemplate()
           ->NewInstance(env->context())
           .ToLocal(&object)) {
    return;
  }
  CHECK_ARG_COUNT(info, 2);
  Utf8Text name(isolate, info[0]);
  uint32_t flags = info[1]->Uint32Value(env->context()).FromMaybe(0);
  UErrorCode status = U_ZERO_ERROR;
  ConverterPointer converter(ucnv_open(*name, &status));
  if (U_FAILURE(status)) return;
  status = U_ZERO_ERROR;
  ucnv_setToUCallBack(converter.get(),
                      (flags & CharsetConverter::kFatal) ? UCNV_TO_U_CALLBACK_STOP
                                                         : ReplacementCallback,
                      nullptr, nullptr, nullptr, &status);
  flags &= CharsetConverter::kFatal | CharsetConverter::kIgnoreBom;
  switch (ucnv_getType(converter.get())) {
    case UCNV_UTF8:
    case UCNV_UTF16_BigEndian:
    case UCNV_UTF16_LittleEndian:
      flags |= CharsetConverter::kUnicode;
      break;
    default:
      break;
  }
  new CharsetConverter(env, object, std::move(converter), flags);
  info.GetReturnValue().Set(object);
}

void DecodeMethod(const Info& info) {
  engine::Isolate* isolate = info.GetIsolate();
  CHECK_ARG_COUNT(info, 3);
  auto* self = BindingObject::Unwrap<CharsetConverter>(info[0]);
  CHECK_ARG_IF(info, 0, self != nullptr, "converter");
  CHECK_ARG(info, 1, IsArrayBufferView);
  const uint32_t call_flags = info[2]->Uint32Value(isolate->GetCurrentContext()).FromMaybe(0);
  const bool flush = (call_flags & CharsetConverter::kFlush) != 0;
  UConverter* converter = self->converter();
  uint32_t& flags = self->flags();

  std::vector<UChar> units;
  UErrorCode status = U_ZERO_ERROR;
  {
    StableBytes input(info[1]);
    // Bytes held from earlier calls count too: they complete characters
    // that this call writes.
    const size_t pending = static_cast<size_t>(std::max(0, ucnv_toUCountPending(converter, &status)));
    status = U_ZERO_ERROR;
    const size_t min_size = static_cast<size_t>(std::max<int8_t>(ucnv_getMinCharSize(converter), 1));
    units.resize(std::max<size_t>((input.length() + pending) * min_size * 2, 2));
    const char* in = input.data();
    const char* in_end = in + input.length();
    size_t written = 0;
    for (;;) {
      UChar* out = units.data() + written;
      UChar* out_start = units.data();
      ucnv_toUnicode(converter, &out, units.data() + units.size(), &in, in_end, nullptr, flush,
                     &status);
      written = static_cast<size_t>(out - out_start);
      if (status != U_BUFFER_OVERFLOW_ERROR) break;
      status = U_ZERO_ERROR;
      units.resize(units.size() * 2);
    }
    units.resize(written);
  }
  if (U_FAILURE(status)) {
    info.GetReturnValue().Set(static_cast<int32_t>(status));
    return;
  }
  size_t skip = 0;
  if (!units.empty() && (flags & CharsetConverter::kUnicode) &&
      !(flags & (CharsetConverter::kIgnoreBom | CharsetConverter::kBomHandled))) {
    flags |= CharsetConverter::kBomHandled;
    if (units[0] == 0xFEFF) skip = 1;
  }
  if (flush) {
    flags &= ~CharsetConverter::kBomHandled;
    ucnv_reset(converter);
  }
  engine::Local<engine::Uint8Array> buffer;
  if (BufferCopyForIsolate(isolate, reinterpret_cast<const char*>(units.data() + skip),
                           (units.size() - skip) * sizeof(UChar))
          .ToLocal(&buffer)) {
    info.GetReturnValue().Set(buffer);
  }
}

void HasConverterMethod(const Info& info) {
  engine::Isolate* isolate = info.GetIsolate();
  CHECK_ARG_COUNT(info, 1);
  Utf8Text name(isolate, info[0]);
  UErrorCode status = U_ZERO_ERROR;
  ConverterPointer converter(ucnv_open(*name, &status));
  info.GetReturnValue().Set(engine::Boolean::New(isolate, U_SUCCESS(status)));
}

// The class of the converters that the binding makes, kept on the environment.
const BindingClass kConverterClass = {kConverterClassName, BindingObject::ClassTemplate,
                                      nullptr, {}, {}, 1, nullptr,
                                      EnvTemplateId::charset_converter_template};

void InstallUnicodeValues(Environment* env, engine::Local<engine::Object>) {
  KeptClassTemplate(env, kConverterClass);
}

const BindingMember kMembers[] = {
    {"toUnicode", ToUnicodeMethod},
    {"toASCII", ToAsciiMethod},
    {"getStringWidth", StringWidthMethod},
    {"errorName", UnicodeErrorNameMethod},
    {"transcode", TranscodeMethod},
    {"getConverter", NewConverterMethod},
    {"decode", DecodeMethod},
    {"hasConverter", HasConverterMethod},
    BindingInstall(InstallUnicodeValues),
};

}  // namespace

FESK_BINDING(unicode, kMembers);

}  // namespace fesk
