// The serializer binding: ValueWriter writes values (and raw numbers and
// bytes) into a buffer in the engine layer's wire format, ValueReader reads
// them back from a byte view. The `engine` module's Serializer and
// Deserializer extend these classes.
//
// Each object is its own delegate: the hooks are functions found on the
// object under fixed names, so a subclass gives them as methods.
// "_getDataCloneError" makes the error thrown for a value that cannot be
// written, "_writeHostObject" writes a host object and
// "_getSharedArrayBufferId" numbers a shared buffer (without them a host
// object or shared buffer is a clone error); "_readHostObject" reads a host
// object back. A reader keeps its view under "buffer" and reads its own
// copy of the bytes taken at construction: _readRawBytes answers an offset
// into the view, which the script slices.
//
// Easy to get wrong: every method assumes a hostile receiver and hostile
// arguments (a prototype's method called on another object does nothing; a
// conversion that throws ends the method), and bytes given to a reader are
// outside input, which the engine layer checks.
#include "core/binding.h"
#include "core/binding_object.h"
#include "core/coded_errors.h"
#include "core/environment.h"
#include "encoding/buffer_helpers.h"

namespace fesk {

namespace {

using Info = engine::FunctionCallbackInfo<engine::Value>;

constexpr char kDataCloneErrorHook[] = "_getDataCloneError";
constexpr char kWriteHostObjectHook[] = "_writeHostObject";
constexpr char kSharedArrayBufferIdHook[] = "_getSharedArrayBufferId";
constexpr char kReadHostObjectHook[] = "_readHostObject";
constexpr char kBufferKey[] = "buffer";
constexpr char kDataRanOut[] = "Unable to read from the serialized data: it ran out";
// Views of up to this many bytes are copied through the stack.
constexpr size_t kStackCopyLimit = 64;

engine::Local<engine::String> Key(engine::Isolate* isolate, const char* name) {
  return engine::String::NewFromUtf8(isolate, name, engine::NewStringType::kInternalized)
      .ToLocalChecked();
}

// The hook `name` of `object` when it is a function; empty with nothing
// thrown when it is something else, and empty with the exception when
// reading it threw (*threw tells which).
engine::Local<engine::Function> Hook(engine::Isolate* isolate, engine::Local<engine::Object> object,
                                     const char* name, bool* threw) {
  engine::Local<engine::Value> hook;
  *threw = !object->Get(isolate->GetCurrentContext(), Key(isolate, name)).ToLocal(&hook);
  if (*threw || !hook->IsFunction()) return engine::Local<engine::Function>();
  return hook.As<engine::Function>();
}

void ThrowInvalidArgType(engine::Isolate* isolate, const char* name, const char* expected) {
  isolate->ThrowException(MakeCodedError(isolate, ErrorCode::kInvalidArgType,
                                         "The \"%s\" argument must be %s", name, expected));
}

class ValueWriterObject final : public BindingObject, public engine::ValueSerializer::Delegate {
 public:
  ValueWriterObject(Environment* env, engine::Local<engine::Object> object)
      : BindingObject(env, object), serializer_(env->isolate(), this) {
    MakeWeak();
  }

  // Only ever a construct call: the engine layer refuses a plain call of a
  // class whose objects have internal fields.
  static void New(const Info& info) {
    new ValueWriterObject(GetCallerEnvironment(info), info.This());
  }

  static void WriteHeader(const Info& info) {
    if (ValueWriterObject* self = Unwrap<ValueWriterObject>(info.Holder())) {
      self->serializer_.WriteHeader();
    }
  }

  static void WriteValue(const Info& info) {
    ValueWriterObject* self = Unwrap<ValueWriterObject>(info.Holder());
    if (self == nullptr) return;
    bool written;
    if (self->serializer_.WriteValue(info.GetIsolate()->GetCurrentContext(), info[0]).To(&written)) {
      info.GetReturnValue().Set(written);
    }
  }

  // The bytes written so far, in a buffer that takes them over.
  static void ReleaseBuffer(const Info& info) {
    ValueWriterObject* self = Unwrap<ValueWriterObject>(info.Holder());
    if (self == nullptr) return;
    auto [data, size] = self->serializer_.Release();
    engine::Local<engine::Uint8Array> buffer;
    if (BufferAdoptMemory(self->env(), reinterpret_cast<char*>(data), size).ToLocal(&buffer)) {
      info.GetReturnValue().Set(buffer);
    }
  }

  // (id, array buffer)
  static void TransferArrayBuffer(const Info& info) {
    ValueWriterObject* self = Unwrap<ValueWriterObject>(info.Holder());
    if (self == nullptr) return;
    uint32_t id;
    if (!info[0]->Uint32Value(info.GetIsolate()->GetCurrentContext()).To(&id)) return;
    if (!info[1]->IsArrayBuffer()) {
      ThrowInvalidArgType(info.GetIsolate(), "arrayBuffer", "an instance of ArrayBuffer");
      return;
    }
    self->serializer_.TransferArrayBuffer(id, info[1].As<engine::ArrayBuffer>());
  }

  static void WriteUint32(const Info& info) {
    ValueWriterObject* self = Unwrap<ValueWriterObject>(info.Holder());
    uint32_t value;
    if (self != nullptr && info[0]->Uint32Value(info.GetIsolate()->GetCurrentContext()).To(&value)) {
      self->serializer_.WriteUint32(value);
    }
  }

  // (high 32 bits, low 32 bits)
  static void WriteUint64(const Info& info) {
    ValueWriterObject* self = Unwrap<ValueWriterObject>(info.Holder());
    if (self == nullptr) return;
    engine::Local<engine::Context> context = info.GetIsolate()->GetCurrentContext();
    uint32_t high, low;
    if (!info[0]->Uint32Value(context).To(&high) || !info[1]->Uint32Value(context).To(&low)) {
      return;
    }
    self->serializer_.WriteUint64((static_cast<uint64_t>(high) << 32) | low);
  }

  static void WriteDouble(const Info& info) {
    ValueWriterObject* self = Unwrap<ValueWriterObject>(info.Holder());
    double value;
    if (self != nullptr && info[0]->NumberValue(info.GetIsolate()->GetCurrentContext()).To(&value)) {
      self->serializer_.WriteDouble(value);
    }
  }

  // The bytes are copied into the writer at once, before anything can move
  // them. A short view goes through the stack, which spares a view that
  // keeps its bytes inside its object an array buffer made just for this.
  static void WriteRawBytes(const Info& info) {
    ValueWriterObject* self = Unwrap<ValueWriterObject>(info.Holder());
    if (self == nullptr) return;
    if (!IsBufferView(info[0])) {
      ThrowInvalidArgType(info.GetIsolate(), "source",
                          "an instance of Buffer, TypedArray, or DataView");
      return;
    }
    engine::Local<engine::ArrayBufferView> view = info[0].As<engine::ArrayBufferView>();
    const size_t length = view->ByteLength();
    if (length <= kStackCopyLimit) {
      uint8_t bytes[kStackCopyLimit];
      self->serializer_.WriteRawBytes(bytes, view->CopyContents(bytes, length));
    } else {
      self->serializer_.WriteRawBytes(BufferData(view), length);
    }
  }

  static void SetTreatArrayBufferViewsAsHostObjects(const Info& info) {
    if (ValueWriterObject* self = Unwrap<ValueWriterObject>(info.Holder())) {
      self->serializer_.SetTreatArrayBufferViewsAsHostObjects(
          info[0]->BooleanValue(info.GetIsolate()));
    }
  }

  // The delegate: the object's hooks, with the object as receiver.
  void ThrowDataCloneError(engine::Local<engine::String> message) override {
    engine::Isolate* isolate = this->isolate();
    engine::Local<engine::Object> self = object();
    bool threw;
    engine::Local<engine::Function> hook = Hook(isolate, self, kDataCloneErrorHook, &threw);
    if (threw) return;
    if (hook.IsEmpty()) {
      isolate->ThrowException(engine::Exception::Error(message));
      return;
    }
    engine::Local<engine::Value> argv[] = {message};
    engine::Local<engine::Value> error;
    if (hook->Call(isolate->GetCurrentContext(), self, 1, argv).ToLocal(&error)) {
      isolate->ThrowException(error);
    }
  }

  engine::Maybe<bool> WriteHostObject(engine::Isolate* isolate,
                                      engine::Local<engine::Object> host) override {
    engine::Local<engine::Object> self = object();
    bool threw;
    engine::Local<engine::Function> hook = Hook(isolate, self, kWriteHostObjectHook, &threw);
    if (threw) return engine::Nothing<bool>();
    if (hook.IsEmpty()) return Delegate::WriteHostObject(isolate, host);
    engine::Local<engine::Value> argv[] = {host};
    if (hook->Call(isolate->GetCurrentContext(), self, 1, argv).IsEmpty()) {
      return engine::Nothing<bool>();
    }
    return engine::Just(true);
  }

  engine::Maybe<uint32_t> GetSharedArrayBufferId(
      engine::Isolate* isolate, engine::Local<engine::SharedArrayBuffer> buffer) override {
    engine::Local<engine::Object> self = object();
    bool threw;
    engine::Local<engine::Function> hook = Hook(isolate, self, kSharedArrayBufferIdHook, &threw);
    if (threw) return engine::Nothing<uint32_t>();
    if (hook.IsEmpty()) return Delegate::GetSharedArrayBufferId(isolate, buffer);
    engine::Local<engine::Context> context = isolate->GetCurrentContext();
    engine::Local<engine::Value> argv[] = {buffer};
    engine::Local<engine::Value> id;
    if (!hook->Call(context, self, 1, argv).ToLocal(&id)) return engine::Nothing<uint32_t>();
    return id->Uint32Value(context);
  }

  void MemoryInfo(MemoryGraph* graph) const override {}
  const char* MemoryInfoName() const override { return "ValueWriterObject"; }
  size_t SelfSize() const override { return sizeof(*this); }

 private:
  engine::ValueSerializer serializer_;
};

class ValueReaderObject final : public BindingObject, public engine::ValueDeserializer::Delegate {
 public:
  ValueReaderObject(Environment* env, engine::Local<engine::Object> object, const uint8_t* data,
                    size_t size)
      : BindingObject(env, object), size_(size), deserializer_(env->isolate(), data, size, this) {
    MakeWeak();
  }

  // (byte view)
  static void New(const Info& info) {
    engine::Isolate* isolate = info.GetIsolate();
    if (!IsBufferView(info[0])) {
      ThrowInvalidArgType(isolate, "buffer", "an instance of Buffer, TypedArray, or DataView");
      return;
    }
    // The reader copies the bytes before anything can collect and move them.
    engine::Local<engine::ArrayBufferView> view = info[0].As<engine::ArrayBufferView>();
    const size_t length = view->ByteLength();
    uint8_t bytes[kStackCopyLimit];
    const uint8_t* data = bytes;
    if (length <= kStackCopyLimit) {
      view->CopyContents(bytes, length);
    } else {
      data = reinterpret_cast<const uint8_t*>(BufferData(view));
    }
    new ValueReaderObject(GetCallerEnvironment(info), info.This(), data, length);
    (void)info.This()->Set(isolate->GetCurrentContext(), Key(isolate, kBufferKey), info[0]);
  }

  static void ReadHeader(const Info& info) {
    ValueReaderObject* self = Unwrap<ValueReaderObject>(info.Holder());
    bool ok;
    if (self != nullptr &&
        self->deserializer_.ReadHeader(info.GetIsolate()->GetCurrentContext()).To(&ok)) {
      info.GetReturnValue().Set(ok);
    }
  }

  static void ReadValue(const Info& info) {
    ValueReaderObject* self = Unwrap<ValueReaderObject>(info.Holder());
    engine::Local<engine::Value> value;
    if (self != nullptr &&
        self->deserializer_.ReadValue(info.GetIsolate()->GetCurrentContext()).ToLocal(&value)) {
      info.GetReturnValue().Set(value);
    }
  }

  static void GetWireFormatVersion(const Info& info) {
    if (ValueReaderObject* self = Unwrap<ValueReaderObject>(info.Holder())) {
      info.GetReturnValue().Set(engine::Integer::NewFromUnsigned(
          info.GetIsolate(), self->deserializer_.GetWireFormatVersion()));
    }
  }

  // (id, array buffer or shared array buffer)
  static void TransferArrayBuffer(const Info& info) {
    ValueReaderObject* self = Unwrap<ValueReaderObject>(info.Holder());
    if (self == nullptr) return;
    uint32_t id;
    if (!info[0]->Uint32Value(info.GetIsolate()->GetCurrentContext()).To(&id)) return;
    if (info[1]->IsArrayBuffer()) {
      self->deserializer_.TransferArrayBuffer(id, info[1].As<engine::ArrayBuffer>());
    } else if (info[1]->IsSharedArrayBuffer()) {
      self->deserializer_.TransferSharedArrayBuffer(id, info[1].As<engine::SharedArrayBuffer>());
    } else {
      ThrowInvalidArgType(info.GetIsolate(), "arrayBuffer",
                          "an instance of ArrayBuffer or SharedArrayBuffer");
    }
  }

  static void ReadUint32(const Info& info) {
    ValueReaderObject* self = Unwrap<ValueReaderObject>(info.Holder());
    if (self == nullptr) return;
    uint32_t value;
    if (!self->deserializer_.ReadUint32(&value)) return ThrowDataRanOut(info.GetIsolate());
    info.GetReturnValue().Set(engine::Integer::NewFromUnsigned(info.GetIsolate(), value));
  }

  // [high 32 bits, low 32 bits]
  static void ReadUint64(const Info& info) {
    engine::Isolate* isolate = info.GetIsolate();
    ValueReaderObject* self = Unwrap<ValueReaderObject>(info.Holder());
    if (self == nullptr) return;
    uint64_t value;
    if (!self->deserializer_.ReadUint64(&value)) return ThrowDataRanOut(isolate);
    engine::Local<engine::Value> halves[] = {
        engine::Integer::NewFromUnsigned(isolate, static_cast<uint32_t>(value >> 32)),
        engine::Integer::NewFromUnsigned(isolate, static_cast<uint32_t>(value)),
    };
    info.GetReturnValue().Set(engine::Array::New(isolate, halves, 2));
  }

  static void ReadDouble(const Info& info) {
    ValueReaderObject* self = Unwrap<ValueReaderObject>(info.Holder());
    if (self == nullptr) return;
    double value;
    if (!self->deserializer_.ReadDouble(&value)) return ThrowDataRanOut(info.GetIsolate());
    info.GetReturnValue().Set(value);
  }

  // (length) -> the offset of the next `length` bytes within the view.
  static void ReadRawBytes(const Info& info) {
    ValueReaderObject* self = Unwrap<ValueReaderObject>(info.Holder());
    if (self == nullptr) return;
    int64_t length;
    if (!info[0]->IntegerValue(info.GetIsolate()->GetCurrentContext()).To(&length)) return;
    const void* data;
    if (length < 0 || !self->deserializer_.ReadRawBytes(static_cast<size_t>(length), &data)) {
      return ThrowDataRanOut(info.GetIsolate());
    }
    const size_t offset =
        static_cast<size_t>(static_cast<const uint8_t*>(data) - self->deserializer_.Bytes());
    CHECK(offset <= self->size_ && static_cast<size_t>(length) <= self->size_ - offset);
    info.GetReturnValue().Set(static_cast<double>(offset));
  }

  engine::MaybeLocal<engine::Object> ReadHostObject(engine::Isolate* isolate) override {
    engine::Local<engine::Object> self = object();
    bool threw;
    engine::Local<engine::Function> hook = Hook(isolate, self, kReadHostObjectHook, &threw);
    if (threw) return engine::MaybeLocal<engine::Object>();
    if (hook.IsEmpty()) return Delegate::ReadHostObject(isolate);
    engine::Local<engine::Value> host;
    if (!hook->Call(isolate->GetCurrentContext(), self, 0, nullptr).ToLocal(&host)) {
      return engine::MaybeLocal<engine::Object>();
    }
    if (!host->IsObject()) {
      isolate->ThrowException(engine::Exception::TypeError(
          engine::String::NewFromUtf8(isolate, "_readHostObject must return an object")
              .ToLocalChecked()));
      return engine::MaybeLocal<engine::Object>();
    }
    return host.As<engine::Object>();
  }

  void MemoryInfo(MemoryGraph* graph) const override {
    graph->AddVertex("bytes", size_, "bytes");
  }
  const char* MemoryInfoName() const override { return "ValueReaderObject"; }
  size_t SelfSize() const override { return sizeof(*this); }

 private:
  static void ThrowDataRanOut(engine::Isolate* isolate) { isolate->ThrowError(kDataRanOut); }

  const size_t size_;
  engine::ValueDeserializer deserializer_;
};

const BindingMember kWriterMethods[] = {
    {"writeHeader", ValueWriterObject::WriteHeader},
    {"writeValue", ValueWriterObject::WriteValue},
    {"releaseBuffer", ValueWriterObject::ReleaseBuffer},
    {"transferArrayBuffer", ValueWriterObject::TransferArrayBuffer},
    {"writeUint32", ValueWriterObject::WriteUint32},
    {"writeUint64", ValueWriterObject::WriteUint64},
    {"writeDouble", ValueWriterObject::WriteDouble},
    {"writeRawBytes", ValueWriterObject::WriteRawBytes},
    {"_setTreatArrayBufferViewsAsHostObjects",
     ValueWriterObject::SetTreatArrayBufferViewsAsHostObjects},
};

const BindingMember kReaderMethods[] = {
    {"readHeader", ValueReaderObject::ReadHeader},
    {"readValue", ValueReaderObject::ReadValue},
    {"getWireFormatVersion", ValueReaderObject::GetWireFormatVersion, true},
    {"transferArrayBuffer", ValueReaderObject::TransferArrayBuffer},
    {"readUint32", ValueReaderObject::ReadUint32},
    {"readUint64", ValueReaderObject::ReadUint64},
    {"readDouble", ValueReaderObject::ReadDouble},
    {"_readRawBytes", ValueReaderObject::ReadRawBytes},
};

// Both prototypes are read-only; the reader's constructor takes its view.
void SetUpWriterClass(Environment*, engine::Local<engine::FunctionTemplate> tmpl) {
  tmpl->ReadOnlyPrototype();
}
void SetUpReaderClass(Environment*, engine::Local<engine::FunctionTemplate> tmpl) {
  tmpl->ReadOnlyPrototype();
  tmpl->SetLength(1);
}

const BindingClass kWriterClass = {"ValueWriter",  BindingObject::ClassTemplate,
                                   ValueWriterObject::New, kWriterMethods,
                                   {},             1,
                                   SetUpWriterClass};
const BindingClass kReaderClass = {"ValueReader",  BindingObject::ClassTemplate,
                                   ValueReaderObject::New, kReaderMethods,
                                   {},             1,
                                   SetUpReaderClass};

const BindingMember kMembers[] = {
    BindingClassMember(kWriterClass),
    BindingClassMember(kReaderClass),
};

}  // namespace

FESK_BINDING(serializer, kMembers);

}  // namespace fesk
