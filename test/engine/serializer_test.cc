// The value serializer and deserializer: exact bytes for a table of values
// (worked out by hand from the format's definition), round trips of every
// kind, delegates (host objects, transferred and shared buffers, clone
// errors), the older versions, and malformed data, which must throw and
// never crash or read past the end. Collections run between writes and
// reads, so objects the id maps hold have moved.
#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "engine/engine_test.h"

using namespace engine;

namespace {

std::string Hex(const uint8_t* data, size_t size) {
  static const char kDigits[] = "0123456789abcdef";
  std::string out;
  for (size_t i = 0; i < size; ++i) {
    if (i > 0) out += ' ';
    out += kDigits[data[i] >> 4];
    out += kDigits[data[i] & 15];
  }
  return out;
}

std::vector<uint8_t> FromHex(const std::string& hex) {
  std::vector<uint8_t> out;
  for (size_t i = 0; i < hex.size(); i += 3) {
    out.push_back(static_cast<uint8_t>(std::stoul(hex.substr(i, 2), nullptr, 16)));
  }
  return out;
}

class SerializerTest : public EngineTest {
 protected:
  // The bytes of `source`'s value, header included; "<threw>" when the
  // write threw.
  std::string Write(const char* source, ValueSerializer::Delegate* delegate = nullptr) {
    HandleScope scope(isolate());
    Local<Value> value = Run(source).ToLocalChecked();
    ValueSerializer writer(isolate(), delegate);
    writer.WriteHeader();
    TryCatch try_catch(isolate());
    if (writer.WriteValue(context(), value).IsNothing()) {
      EXPECT_TRUE(try_catch.HasCaught());
      last_error_ = Utf8(try_catch.Exception());
      return "<threw>";
    }
    auto [data, size] = writer.Release();
    std::string hex = Hex(data, size);
    free(data);
    return hex;
  }

  // The value read from `bytes`, or empty (with the error's text in
  // last_error_) when reading threw.
  MaybeLocal<Value> Read(const std::vector<uint8_t>& bytes,
                         ValueDeserializer::Delegate* delegate = nullptr) {
    EscapableHandleScope scope(isolate());
    ValueDeserializer reader(isolate(), bytes.data(), bytes.size(), delegate);
    TryCatch try_catch(isolate());
    Local<Value> value;
    if (reader.ReadHeader(context()).IsNothing() || !reader.ReadValue(context()).ToLocal(&value)) {
      EXPECT_TRUE(try_catch.HasCaught());
      last_error_ = Utf8(try_catch.Exception());
      return MaybeLocal<Value>();
    }
    return scope.Escape(value);
  }
  MaybeLocal<Value> Read(const std::string& hex) { return Read(FromHex(hex)); }

  // Writes `source`'s value, collects, reads it back into globalThis.out
  // and returns what `check` says of it.
  std::string RoundTrip(const char* source, const char* check) {
    HandleScope scope(isolate());
    std::string hex = Write(source);
    if (hex == "<threw>") return "write threw: " + last_error_;
    FullGC();
    Local<Value> value;
    if (!Read(hex).ToLocal(&value)) return "read threw: " + last_error_;
    EXPECT_TRUE(context()->Global()->Set(context(), Str("out"), value).FromJust());
    return Utf8(Run(check).ToLocalChecked());
  }

  std::string last_error_;
};

// Each value's bytes after the header (ff 0f).
struct Golden {
  const char* source;
  const char* bytes;
};

const Golden kGolden[] = {
    {"undefined", "5f"},
    {"null", "30"},
    {"true", "54"},
    {"false", "46"},
    {"0", "49 00"},
    {"1", "49 02"},
    {"-1", "49 01"},
    {"64", "49 80 01"},
    {"2147483647", "49 fe ff ff ff 0f"},
    {"-2147483648", "49 ff ff ff ff 0f"},
    {"2147483648", "4e 00 00 00 00 00 00 e0 41"},
    {"-0", "4e 00 00 00 00 00 00 00 80"},
    {"0.5", "4e 00 00 00 00 00 00 e0 3f"},
    {"NaN", "4e 00 00 00 00 00 00 f8 7f"},
    {"0n", "5a 00"},
    {"1n", "5a 10 01 00 00 00 00 00 00 00"},
    {"-1n", "5a 11 01 00 00 00 00 00 00 00"},
    {"2n ** 64n", "5a 20 00 00 00 00 00 00 00 00 01 00 00 00 00 00 00 00"},
    {"''", "22 00"},
    {"'abc'", "22 03 61 62 63"},
    {"'\\xe9'", "22 01 e9"},
    // UTF-16 code units start at an even offset: here at 4, no padding.
    {"'\\u20ac'", "63 02 ac 20"},
    // Here the string would start at 5, so a padding byte goes first.
    {"({'\\u20ac': 1})", "6f 00 63 02 ac 20 49 02 7b 01"},
    {"({})", "6f 7b 00"},
    {"({a: 1})", "6f 22 01 61 49 02 7b 01"},
    {"({1: 2, b: 3})", "6f 49 02 49 04 22 01 62 49 06 7b 02"},
    {"({4294967294: 0})", "6f 4e 00 00 c0 ff ff ff ef 41 49 00 7b 01"},
    {"[]", "41 00 24 00 00"},
    {"[1, 2]", "41 02 49 02 49 04 24 00 02"},
    {"Object.assign([1], {x: 2})", "41 01 49 02 22 01 78 49 04 24 01 01"},
    {"[1, , 3]", "61 03 49 00 49 02 49 04 49 06 40 02 03"},
    {"new Array(3)", "61 03 40 00 03"},
    {"new Date(0)", "44 00 00 00 00 00 00 00 00"},
    {"/ab/gi", "52 22 02 61 62 03"},
    {"/x/dsy", "52 22 01 78 a8 01"},
    {"new Boolean(true)", "79"},
    {"new Boolean(false)", "78"},
    {"new Number(1)", "6e 00 00 00 00 00 00 f0 3f"},
    {"new String('x')", "73 22 01 78"},
    {"Object(1n)", "7a 10 01 00 00 00 00 00 00 00"},
    {"new Map([[1, 2]])", "3b 49 02 49 04 3a 02"},
    {"new Set([1, 'a'])", "27 49 02 22 01 61 2c 02"},
    {"new Uint8Array([1, 2]).buffer", "42 02 01 02"},
    {"new Uint8Array([1, 2])", "42 02 01 02 56 42 00 02 00"},
    {"new Uint16Array(new ArrayBuffer(4), 2, 1)", "42 04 00 00 00 00 56 57 02 02 00"},
    {"new DataView(new ArrayBuffer(2), 1)", "42 02 00 00 56 3f 01 01 00"},
    {"new BigUint64Array(1)", "42 08 00 00 00 00 00 00 00 00 56 51 00 08 00"},
    // Errors, with their stack taken away so the bytes are fixed.
    {"Object.defineProperty(new TypeError('m'), 'stack', {value: 1})", "72 54 6d 22 01 6d 2e"},
    {"Object.defineProperty(new Error(), 'stack', {value: 1})", "72 2e"},
    // Objects are numbered as met (the array is 0) and met again by number.
    {"(() => { const o = {}; return [o, o]; })()", "41 02 6f 7b 00 5e 01 24 00 02"},
    {"(() => { const o = {}; o.me = o; return o; })()", "6f 22 02 6d 65 5e 00 7b 01"},
    // The view's buffer, met again, is a reference and the view follows.
    {"(() => { const b = new ArrayBuffer(1); return [b, new Int8Array(b)]; })()",
     "41 02 42 01 00 5e 01 56 62 00 01 00 24 00 02"},
};

TEST_F(SerializerTest, WritesTheFormatByteForByte) {
  for (const Golden& golden : kGolden) {
    EXPECT_EQ(Write(golden.source), std::string("ff 0f ") + golden.bytes) << golden.source;
    // And the bytes read back to something that writes the same bytes.
    Local<Value> value;
    ASSERT_TRUE(Read(std::string("ff 0f ") + golden.bytes).ToLocal(&value))
        << golden.source << ": " << last_error_;
    ASSERT_TRUE(context()->Global()->Set(context(), Str("again"), value).FromJust());
    EXPECT_EQ(Write("again"), std::string("ff 0f ") + golden.bytes) << golden.source;
  }
}

TEST_F(SerializerTest, RoundTripsEveryKind) {
  struct Case {
    const char* source;
    const char* check;
    const char* expected;
  };
  const Case kCases[] = {
      {"-0", "Object.is(out, -0)", "true"},
      {"NaN", "Number.isNaN(out)", "true"},
      {"-(2n ** 200n) + 7n", "out === -(2n ** 200n) + 7n", "true"},
      {"'snow \\u2603 and \\ud83d\\ude00 and \\ud800 lone'",
       "out === 'snow \\u2603 and \\ud83d\\ude00 and \\ud800 lone'", "true"},
      {"'x'.repeat(100000) + '\\u20ac'", "out.length === 100001 && out.endsWith('x\\u20ac')",
       "true"},
      {"(() => { const a = [1, , 3]; a[10] = 'ten'; a.name = 'n'; return a; })()",
       "JSON.stringify([out.length, 1 in out, out[10], out.name, Object.keys(out)])",
       R"([11,false,"ten","n",["0","2","10","name"]])"},
      {"(() => { const a = [[1], {}]; a.push(a, a[0]); return a; })()",
       "out[2] === out && out[3] === out[0] && Array.isArray(out[0])", "true"},
      {"({__proto__: null, ['__proto__']: 1, get g() { return 'got'; }})",
       "JSON.stringify([Object.getPrototypeOf(out) === Object.prototype, "
       "Object.getOwnPropertyDescriptor(out, '__proto__').value, out.g])",
       "[true,1,\"got\"]"},
      {"new Date(8.64e15)", "out.getTime()", "8640000000000000"},
      {"new Date(NaN)", "String(out.getTime())", "NaN"},
      {"/a\\/b[/]/muy", "out.source + ' ' + out.flags + ' ' + out.test('xa/b/')", "a\\/b[/] muy false"},
      {"(() => { const k = {}; return new Map([[k, k], [NaN, 'n']]); })()",
       "[...out.keys()][0] === out.get([...out.keys()][0]) && out.get(NaN)", "n"},
      {"new Set([1, '1', 1n])", "[...out].map(String).join()", "1,1,1"},
      {"new Number(-0)", "Object.is(out.valueOf(), -0) && typeof out", "object"},
      {"new String('\\u20ac')", "out instanceof String && out.valueOf()", "\xe2\x82\xac"},
      {"Object(-5n)", "typeof out + ' ' + out.valueOf()", "object -5"},
      {"(() => { const b = new ArrayBuffer(16); new Uint8Array(b).fill(9);"
       " return [new Float64Array(b, 8, 1), new Int16Array(b, 2, 3), new DataView(b, 4)]; })()",
       "out[0].buffer === out[1].buffer && out[1].buffer === out[2].buffer && "
       "[out[0].byteOffset, out[1].byteOffset, out[1].length, out[2].byteLength,"
       " out[1][0]].join()",
       "8,2,3,12,2313"},
      {"new Uint8Array(new ArrayBuffer(4096), 100, 1)",
       "out.byteOffset + ' ' + out.buffer.byteLength", "100 4096"},
      {"(() => { const e = new RangeError('far'); e.extra = 1; return e; })()",
       "out instanceof RangeError && out.message + ' ' + typeof out.stack + ' ' + out.extra",
       "far string undefined"},
      {"(() => { class Oops extends Error {} return new Oops('o'); })()",
       "Object.getPrototypeOf(out) === Error.prototype && out.message", "o"},
      {"(() => { const e = new Error('m'); Object.defineProperty(e, 'stack', {value: 1});"
       " return e; })()",
       "String(out.stack)", "undefined"},
  };
  for (const Case& c : kCases) {
    EXPECT_EQ(RoundTrip(c.source, c.check), c.expected) << c.source;
  }
}

TEST_F(SerializerTest, ObjectsMovedByACollectionAreStillMetAgain) {
  HandleScope scope(isolate());
  Local<Value> object = Run("globalThis.shared = {n: 1}; shared").ToLocalChecked();
  ValueSerializer writer(isolate());
  writer.WriteHeader();
  ASSERT_TRUE(writer.WriteValue(context(), object).FromJust());
  // Young objects move out of the nursery, old ones are compacted.
  MinorGC();
  FullGC();
  ASSERT_TRUE(writer.WriteValue(context(), object).FromJust());
  auto [data, size] = writer.Release();
  EXPECT_EQ(Hex(data, size), "ff 0f 6f 22 01 6e 49 02 7b 01 5e 00");

  ValueDeserializer reader(isolate(), data, size);
  free(data);
  FullGC();
  ASSERT_TRUE(reader.ReadHeader(context()).FromJust());
  Local<Value> first = reader.ReadValue(context()).ToLocalChecked();
  FullGC();
  Local<Value> second = reader.ReadValue(context()).ToLocalChecked();
  EXPECT_TRUE(first->StrictEquals(second));
  EXPECT_EQ(reader.GetWireFormatVersion(), ValueSerializer::kWireFormatVersion);
}

TEST_F(SerializerTest, CloneErrorsForWhatCannotBeWritten) {
  struct Case {
    const char* source;
    const char* error;
  };
  const Case kCases[] = {
      {"Symbol('s')", "Error: Symbol(s) could not be cloned."},
      {"[function f() {}]", "Error: function f() {} could not be cloned."},
      {"({p: new Proxy({}, {})})", "Error: #<Object> could not be cloned."},
      {"new WeakMap()", "Error: #<WeakMap> could not be cloned."},
      {"Promise.resolve()", "Error: #<Promise> could not be cloned."},
      {"Object(Symbol())", "Error: #<Symbol> could not be cloned."},
      {"new SharedArrayBuffer(1)", "Error: #<SharedArrayBuffer> could not be cloned."},
  };
  for (const Case& c : kCases) {
    EXPECT_EQ(Write(c.source), "<threw>") << c.source;
    EXPECT_EQ(last_error_, c.error) << c.source;
  }
  HandleScope scope(isolate());
  Local<ArrayBuffer> detached = ArrayBuffer::New(isolate(), 8).ToLocalChecked();
  ASSERT_TRUE(detached->Detach().FromJust());
  ASSERT_TRUE(context()->Global()->Set(context(), Str("detached"), detached).FromJust());
  EXPECT_EQ(Write("[detached]"), "<threw>");
  EXPECT_EQ(last_error_, "Error: A detached ArrayBuffer could not be cloned.");
  // A getter that throws stops the write with its own exception.
  EXPECT_EQ(Write("({get g() { throw new TypeError('from getter'); }})"), "<threw>");
  EXPECT_EQ(last_error_, "TypeError: from getter");
}

// Host objects are instances of a template with an internal field; the
// delegates write and read the field's number.
class HostDelegates : public ValueSerializer::Delegate, public ValueDeserializer::Delegate {
 public:
  HostDelegates(Isolate* isolate, Local<ObjectTemplate> tmpl) : isolate_(isolate), tmpl_(tmpl) {}
  ValueSerializer* writer = nullptr;
  ValueDeserializer* reader = nullptr;
  int clone_errors = 0;

  void ThrowDataCloneError(Local<String> message) override {
    ++clone_errors;
    isolate_->ThrowException(Exception::TypeError(message));
  }
  Maybe<bool> WriteHostObject(Isolate*, Local<Object> object) override {
    if (object->InternalFieldCount() == 0) {
      // A view (host mode): its byte length.
      writer->WriteUint32(static_cast<uint32_t>(object.As<ArrayBufferView>()->ByteLength()));
      return Just(true);
    }
    writer->WriteUint32(object->GetInternalField(0).As<Uint32>()->Value());
    return Just(true);
  }
  Maybe<uint32_t> GetSharedArrayBufferId(Isolate*, Local<SharedArrayBuffer>) override {
    return Just(7u);
  }
  MaybeLocal<Object> ReadHostObject(Isolate*) override {
    uint32_t n;
    if (!reader->ReadUint32(&n)) return MaybeLocal<Object>();
    Local<Object> object = tmpl_->NewInstance(isolate_->GetCurrentContext()).ToLocalChecked();
    object->SetInternalField(0, Integer::NewFromUnsigned(isolate_, n));
    return object;
  }

 private:
  Isolate* isolate_;
  Local<ObjectTemplate> tmpl_;
};

TEST_F(SerializerTest, HostObjectsGoThroughTheDelegates) {
  HandleScope scope(isolate());
  Local<ObjectTemplate> tmpl = ObjectTemplate::New(isolate());
  tmpl->SetInternalFieldCount(1);
  Local<Object> host = tmpl->NewInstance(context()).ToLocalChecked();
  host->SetInternalField(0, Integer::New(isolate(), 42));
  ASSERT_TRUE(context()->Global()->Set(context(), Str("host"), host).FromJust());

  // Without a delegate that writes them, a host object is a clone error.
  EXPECT_EQ(Write("[host]"), "<threw>");
  EXPECT_EQ(last_error_, "Error: #<Object> could not be cloned.");

  HostDelegates delegates(isolate(), tmpl);
  ValueSerializer writer(isolate(), &delegates);
  delegates.writer = &writer;
  writer.WriteHeader();
  ASSERT_TRUE(writer.WriteValue(context(), Run("[host, host, new SharedArrayBuffer(4)]")
                                               .ToLocalChecked())
                  .FromJust());
  auto [data, size] = writer.Release();
  EXPECT_EQ(Hex(data, size), "ff 0f 41 03 5c 2a 5e 01 75 07 24 00 03");

  Local<SharedArrayBuffer> shared = SharedArrayBuffer::New(isolate(), 4).ToLocalChecked();
  ValueDeserializer reader(isolate(), data, size, &delegates);
  free(data);
  delegates.reader = &reader;
  reader.TransferSharedArrayBuffer(7, shared);
  MinorGC();
  ASSERT_TRUE(reader.ReadHeader(context()).FromJust());
  Local<Value> value = reader.ReadValue(context()).ToLocalChecked();
  ASSERT_TRUE(context()->Global()->Set(context(), Str("back"), value).FromJust());
  ASSERT_TRUE(context()->Global()->Set(context(), Str("shared"), shared).FromJust());
  EXPECT_EQ(Utf8(Run("back[0] === back[1] && back[2] === shared").ToLocalChecked()), "true");
  Local<Object> copy = value.As<Object>()->Get(context(), 0).ToLocalChecked().As<Object>();
  EXPECT_EQ(copy->GetInternalField(0).As<Uint32>()->Value(), 42u);

  // Views as host objects: no buffer is written, the delegate writes them.
  ValueSerializer views(isolate(), &delegates);
  delegates.writer = &views;
  views.SetTreatArrayBufferViewsAsHostObjects(true);
  ASSERT_TRUE(views.WriteValue(context(), Run("new Uint8Array(5)").ToLocalChecked()).FromJust());
  auto [view_data, view_size] = views.Release();
  EXPECT_EQ(Hex(view_data, view_size), "5c 05");
  free(view_data);

  // A delegate's clone error is what the writer throws.
  EXPECT_EQ(Write("() => 1", &delegates), "<threw>");
  EXPECT_EQ(last_error_, "TypeError: () => 1 could not be cloned.");
  EXPECT_EQ(delegates.clone_errors, 1);
}

TEST_F(SerializerTest, TransferredBuffersAreWrittenByNumber) {
  HandleScope scope(isolate());
  Local<Value> list = Run("globalThis.b = new ArrayBuffer(8); [b, new Uint32Array(b, 4)]")
                          .ToLocalChecked();
  ValueSerializer writer(isolate());
  writer.TransferArrayBuffer(3, Run("b").ToLocalChecked().As<ArrayBuffer>());
  writer.WriteHeader();
  ASSERT_TRUE(writer.WriteValue(context(), list).FromJust());
  auto [data, size] = writer.Release();
  EXPECT_EQ(Hex(data, size), "ff 0f 41 02 74 03 5e 01 56 44 04 04 00 24 00 02");

  Local<ArrayBuffer> target = ArrayBuffer::New(isolate(), 8).ToLocalChecked();
  ValueDeserializer reader(isolate(), data, size);
  free(data);
  reader.TransferArrayBuffer(3, target);
  ASSERT_TRUE(reader.ReadHeader(context()).FromJust());
  Local<Value> value = reader.ReadValue(context()).ToLocalChecked();
  ASSERT_TRUE(context()->Global()->Set(context(), Str("back"), value).FromJust());
  ASSERT_TRUE(context()->Global()->Set(context(), Str("target"), target).FromJust());
  EXPECT_EQ(Utf8(Run("back[0] === target && back[1].buffer === target && back[1].length")
                     .ToLocalChecked()),
            "1");

  // Data that names a transfer the reader was not given is malformed.
  EXPECT_TRUE(Read("ff 0f 74 03").IsEmpty());
}

TEST_F(SerializerTest, RawCallsAndTheirBounds) {
  ValueSerializer writer(isolate());
  writer.WriteUint32(300);
  writer.WriteUint64((uint64_t{1} << 32) + 2);
  writer.WriteDouble(-2.5);
  writer.WriteRawBytes("xyz", 3);
  auto [data, size] = writer.Release();
  EXPECT_EQ(Hex(data, size), "ac 02 82 80 80 80 10 00 00 00 00 00 00 04 c0 78 79 7a");
  std::vector<uint8_t> bytes(data, data + size);
  free(data);
  // Released means empty again.
  EXPECT_EQ(writer.Release().second, 0u);

  ValueDeserializer reader(isolate(), bytes.data(), bytes.size());
  uint32_t u32;
  uint64_t u64;
  double d;
  const void* raw;
  ASSERT_TRUE(reader.ReadUint32(&u32));
  ASSERT_TRUE(reader.ReadUint64(&u64));
  ASSERT_TRUE(reader.ReadDouble(&d));
  EXPECT_FALSE(reader.ReadRawBytes(4, &raw));
  ASSERT_TRUE(reader.ReadRawBytes(3, &raw));
  EXPECT_EQ(u32, 300u);
  EXPECT_EQ(u64, (uint64_t{1} << 32) + 2);
  EXPECT_EQ(d, -2.5);
  EXPECT_EQ(static_cast<const uint8_t*>(raw) - reader.Bytes(), 15);
  EXPECT_FALSE(reader.ReadUint32(&u32));
  EXPECT_FALSE(reader.ReadDouble(&d));

  // A NaN with a payload becomes the one NaN a value may hold.
  std::vector<uint8_t> nan = FromHex("01 00 00 00 00 00 f9 ff");
  ValueDeserializer nan_reader(isolate(), nan.data(), nan.size());
  ASSERT_TRUE(nan_reader.ReadDouble(&d));
  EXPECT_TRUE(std::isnan(d));
  uint64_t bits;
  memcpy(&bits, &d, sizeof(bits));
  EXPECT_EQ(bits, 0x7ff8000000000000u);
}

TEST_F(SerializerTest, ReadsOlderVersions) {
  struct Case {
    const char* bytes;
    const char* check;
    const char* expected;
  };
  const Case kCases[] = {
      // No header: version 0, values on a stack that '{' and '@' take pairs from.
      {"49 02", "out", "1"},
      {"22 01 61 49 02 7b 01", "JSON.stringify(out)", R"({"a":1})"},
      {"49 00 22 01 78 40 01 02", "JSON.stringify([out.length, out[0]])", R"([2,"x"])"},
      // Before 11: undefined in a dense array is a hole.
      {"ff 0a 41 02 5f 49 02 24 00 02", "JSON.stringify([0 in out, out[1]])", "[false,1]"},
      // Before 12: a String object's text is bare UTF-8.
      {"ff 0b 73 03 e2 82 ac", "out instanceof String && out.valueOf()", "\xe2\x82\xac"},
      // Before 14: views have no flags.
      {"ff 0d 42 02 01 02 56 42 01 01", "out[0] + ' ' + out.byteOffset", "2 1"},
      {"ff 0f 53 03 e2 82 ac", "out", "\xe2\x82\xac"},
      {"ff 0f 3f 05 49 04", "out", "2"},
      {"ff 0f 55 ff ff ff ff 0f", "out", "4294967295"},
      {"ff 0f 00 00 49 02", "out", "1"},
  };
  for (const Case& c : kCases) {
    HandleScope scope(isolate());
    Local<Value> value;
    ASSERT_TRUE(Read(c.bytes).ToLocal(&value)) << c.bytes << ": " << last_error_;
    ASSERT_TRUE(context()->Global()->Set(context(), Str("out"), value).FromJust());
    EXPECT_EQ(Utf8(Run(c.check).ToLocalChecked()), c.expected) << c.bytes;
  }
}

TEST_F(SerializerTest, MalformedDataThrowsAnError) {
  const char* kMalformed[] = {
      "ff 0f",                                  // no value
      "ff 0f 22 05 61",                         // string longer than the data
      "ff 0f 63 03 61 00 62",                   // odd UTF-16 byte length
      "ff 0f 5e 00",                            // reference to nothing
      "ff 0f 6f 5e 00 49 02 7b 01",             // reference as a key
      "ff 0f 41 ff ff ff ff 0f",                // dense length beyond the data
      "ff 0f 41 01 49 02 24 00 02",             // dense lengths disagree
      "ff 0f 6f 7b 01",                         // property count disagrees
      "ff 0f 6f 22 01 61",                      // object never ends
      "ff 0f 3b 49 02 3a 02",                   // map with a key and no value
      "ff 0f 42 02 00 00 56 42 01 02 00",       // view past its buffer
      "ff 0f 42 04 00 00 00 00 56 57 01 02 00", // misaligned Uint16Array
      "ff 0f 42 02 00 00 56 7a 00 02 00",       // unknown view kind
      "ff 0f 42 02 00 00 56 42 00 02 01",       // view flags for a resizable buffer
      "ff 0f 56 42 00 00 00",                   // view without a buffer
      "ff 0f 52 22 01 61 80 02",                // unknown RegExp flag
      "ff 0f 52 22 01 28 00",                   // RegExp that does not compile
      "ff 0f 72 6d 49 02 2e",                   // error message that is no string
      "ff 0f 72 7a 2e",                         // unknown error field
      "ff 0f 5a 10 01",                         // BigInt digits cut short
      "ff 0f 74 00",                            // transfer never given
      "ff 0f 5c",                               // host object without a delegate
      "ff 0c 01",                               // before 13: an unknown tag is a host object
      "ff 0f 01",                               // unknown tag
      "ff 10 5f",                               // version from the future
      "ff",                                     // header cut short
      "49 02 49 04",                            // version 0 leaving two values
      "49 02 24",                               // version 0 dense end
  };
  for (const char* bytes : kMalformed) {
    EXPECT_TRUE(Read(bytes).IsEmpty()) << bytes;
    EXPECT_NE(last_error_, "") << bytes;
    last_error_.clear();
  }
  EXPECT_TRUE(Read("ff 10 5f").IsEmpty());
  EXPECT_NE(last_error_.find("version"), std::string::npos) << last_error_;

  // Nesting deeper than the stack allows is an error too, not a crash.
  std::vector<uint8_t> deep = {0xff, 0x0f};
  for (int i = 0; i < 500000; ++i) deep.insert(deep.end(), {'A', 0x01});
  EXPECT_TRUE(Read(deep).IsEmpty());
  std::vector<uint8_t> deep_objects(500000, 'o');
  deep_objects[0] = 0xff;
  deep_objects[1] = 0x0f;
  EXPECT_TRUE(Read(deep_objects).IsEmpty());
}

TEST_F(SerializerTest, DeepValuesFailToWriteWithoutCrashing) {
  EXPECT_EQ(Write("let v = []; for (let i = 0; i < 200000; i++) v = [v]; v"), "<threw>");
  EXPECT_NE(last_error_, "");
}

TEST_F(SerializerTest, ReaderKeepsItsOwnCopyOfTheBytes) {
  HandleScope scope(isolate());
  std::vector<uint8_t> bytes = FromHex("ff 0f 22 02 68 69");
  ValueDeserializer reader(isolate(), bytes.data(), bytes.size());
  std::fill(bytes.begin(), bytes.end(), 0);
  ASSERT_TRUE(reader.ReadHeader(context()).FromJust());
  EXPECT_EQ(Utf8(reader.ReadValue(context()).ToLocalChecked()), "hi");
}

}  // namespace
