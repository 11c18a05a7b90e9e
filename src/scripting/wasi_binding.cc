// The WebAssembly system interface for script: the "wasi" binding and its
// WASI class. One WASI object is one guest environment held by an instance of
// our library (libs/wasi): its arguments, environment, preopened directories
// and standard descriptors, plus the guest's memory object, which script
// hands over once the WebAssembly instance exists. Each prototype method is
// one system call: it takes the guest's raw values, checks every guest range
// it will touch, calls the library and writes the results back.
//
// Easy to get wrong:
//  - the guest's memory is fetched anew by every call (growing the memory
//    replaces its buffer) and no pointer into it outlives the call; a memory
//    of length 0 is usable, and every non-empty range in it is outside;
//  - a 32-bit argument arrives from WebAssembly as a signed number, so one of
//    -2^31..-1 stands for its value modulo 2^32: an offset in the upper half
//    of a memory larger than 2 GiB is a negative number here;
//  - outputs are written only when the library answers 0, and only after
//    every range was checked, so a failing call leaves guest memory alone;
//  - proc_exit does not end the process: it unwinds the guest with an error
//    that carries the exit code under a private key, which the wasi module
//    alone turns into the code (exitCodeOf);
//  - every byte the library allocates goes through the instance's allocator
//    and is reported to the engine as external memory; after the library's
//    destroy the count must be back at 0.
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "core/assert.h"
#include "core/binding.h"
#include "core/binding_object.h"
#include "core/coded_errors.h"
#include "core/debug_categories.h"
#include "core/environment.h"
#include "core/formatter.h"
#include "core/process_utils.h"
#include "core/std_stream.h"
#include "core/value_bytes.h"
#include "wasi.h"

namespace fesk {

namespace {

using Info = engine::FunctionCallbackInfo<engine::Value>;

// Serves both as the name of the script class in kWasiClass and as the label that MemoryInfoName
// reports.
constexpr char kClassName[] = "WASI";
// SetUpWasiClass uses this both as the property key on each instance and as the function's own
// name.
constexpr char kSetMemoryName[] = "_setMemory";
// The library call that initialisation errors name.
constexpr char kInitCallName[] = "fwasi_init";
// Each block handed to the library starts with its total size.
constexpr size_t kBlockHeader = 8;

// The key under which proc_exit's error carries the exit code.
engine::Local<engine::Private> ExitCodeKey(engine::Isolate* isolate) {
  // ForApi looks the key up by name in the isolate, so ProcExit, which stores the code, and
  // ExitCodeOf, which reads it, get the same key although each asks for it separately. Changing
  // the text for one of them alone would break the link, so both go through here.
  return engine::Private::ForApi(
      isolate, engine::String::NewFromUtf8(isolate, "fesk:wasi:exit-code").ToLocalChecked());
}

// A zeroed array for as many records as a guest asks for, from the C heap:
// a guest may ask for more than there is, and gets ENOMEM, not an abort.
struct CFree {
  // The blocks come from calloc, so they must go back through free; unique_ptr's usual delete[]
  // would not match.
  void operator()(void* block) const { free(block); }
};
// Frees the block without running element destructors, so T has to be a plain record that is valid
// when all its bytes are zero.
template <typename T>
using HostArray = std::unique_ptr<T[], CFree>;
template <typename T>
HostArray<T> NewHostArray(uint32_t count) {
  // calloc may answer null for a request of no elements, and callers read null as out of memory,
  // so a count of 0 asks for one element instead. calloc also refuses a count times size that does
  // not fit in size_t, so no multiplication check is needed here.
  return HostArray<T>(static_cast<T*>(calloc(count == 0 ? 1 : count, sizeof(T))));
}

// A guest memory for the length of one call.
struct GuestMemory {
  // Stays null until GetGuestMemory succeeds; after that it is not null, even for an empty memory.
  uint8_t* data = nullptr;
  size_t length = 0;

  // The size is 64 bits wide so that callers can pass count times record size without wrapping.
  // For example, 0x40000000 entries of 4 bytes are 2^32 bytes, which would shrink to 0 in 32 bits
  // and pass as an empty range.
  bool Has(uint32_t offset, uint64_t size) const { return fwasi_range_ok(offset, length, size); }
  // Neither At nor Text checks anything: the whole range must have passed Has (through
  // Syscall::Ranges) before the pointer is used.
  uint8_t* At(uint32_t offset) const { return data + offset; }
  char* Text(uint32_t offset) const { return reinterpret_cast<char*>(data + offset); }
};

// Ties one library environment to one script object. It becomes usable in steps: New constructs it
// and runs Init, SetMemory later stores the memory object, and from then on Syscall::Begin lets
// calls through. The library allocates through the static functions below, which find their
// instance again through the allocator's user pointer.
class WasiInstance : public BindingObject {
 public:
  WasiInstance(Environment* env, engine::Local<engine::Object> object)
      : BindingObject(env, object) {
    MakeWeak();
    // Reallocate casts this pointer back to WasiInstance to update the byte count, so it must be
    // set before Init hands the allocator to the library.
    allocator_.user = this;
    allocator_.allocate = Allocate;
    allocator_.release = Release;
    allocator_.zero_allocate = ZeroAllocate;
    allocator_.reallocate = Reallocate;
  }

  ~WasiInstance() override {
    // The library has to be destroyed here in the body, while allocator_ and tracked_bytes_ still
    // exist, because its releases come back through Reallocate and Track. This also runs for an
    // instance whose initialisation failed. The check after it stops the process if a block was
    // not given back.
    fwasi_destroy(&library_);
    CHECK_EQ(tracked_bytes_, 0u);
  }

  static void New(const Info& info);
  static void SetMemory(const Info& info);
  static void ExitCodeOf(const Info& info);

  fwasi* library() { return &library_; }
  // False until SetMemory has run. GetGuestMemory reads the handle without testing it, so it
  // depends on Begin having asked this first.
  bool has_memory() const { return !memory_.IsEmpty(); }

  // The guest memory's current bytes: 0, or 28 when the memory object has
  // no buffer (an exception may then be pending, from a getter).
  fwasi_errno GetGuestMemory(GuestMemory* out);

  void MemoryInfo(MemoryGraph* graph) const override {
    // The handle is reported only when it holds the memory object strongly; an empty or weak one
    // keeps nothing alive.
    if (!memory_.IsEmpty() && !memory_.IsWeak()) graph->TrackHandle("memory", memory_);
    // The figure includes the size header in front of each block, since tracked_bytes_ counts
    // whole blocks.
    if (tracked_bytes_ > 0) graph->AddVertex("library", tracked_bytes_, "memory");
  }
  const char* MemoryInfoName() const override { return kClassName; }
  size_t SelfSize() const override { return sizeof(*this); }

 private:
  // The allocator goes into the options before fwasi_init runs, so that allocations made during
  // initialisation are already counted. New fills in the rest of the options.
  fwasi_errno Init(fwasi_options* options) {
    options->allocator = &allocator_;
    return fwasi_init(&library_, options);
  }

  // A negative change is added to an unsigned count, which works because the sum wraps modulo
  // 2^64: 108 plus -108 gives exactly 0. The engine gets the same signed change, so the two
  // figures stay in step as long as nothing else alters the count.
  void Track(int64_t change) {
    tracked_bytes_ += change;
    isolate()->AdjustAmountOfExternalAllocatedMemory(change);
  }

  static void* Reallocate(void* block, size_t size, void* user);
  // A request of 0 bytes takes Reallocate's freeing path with no block, so it returns null and
  // changes no count.
  static void* Allocate(size_t size, void* user) { return Reallocate(nullptr, size, user); }
  static void* ZeroAllocate(size_t count, size_t size, void* user) {
    // A product that would overflow size_t stops the process rather than giving a block smaller
    // than asked for. Testing size for 0 first keeps the division valid.
    CHECK(size == 0 || count <= SIZE_MAX / size);
    void* block = Reallocate(nullptr, count * size, user);
    // Null means either that memory ran out or that the product was 0; in both cases there is
    // nothing to clear.
    if (block != nullptr) memset(block, 0, count * size);
    return block;
  }
  // Releasing null does nothing. For a real block, size 0 makes Reallocate free it and take its
  // full size off the count.
  static void Release(void* block, void* user) {
    if (block != nullptr) Reallocate(block, 0, user);
  }

  // Zeroed at construction, so its contents are defined before Init fills it in.
  fwasi library_ = {};
  engine::Global<engine::Object> memory_;
  // A member rather than a local of Init, because the library is given its address and the block
  // functions are needed until the destructor has run.
  fwasi_allocator allocator_;
  // The sum of the totals stored in the headers of the live blocks, thus 8 bytes per block more
  // than the library asked for.
  uint64_t tracked_bytes_ = 0;
};

// Does all the allocating, resizing and freeing. The total size sits in the 8 bytes before the
// pointer the library sees, so a block can be uncounted without being told its size. Example:
// asking for 100 bytes stores 108 and tracks +108; growing to 200 stores 208 and tracks +100;
// releasing reads 208 and tracks -208, back to 0.
void* WasiInstance::Reallocate(void* block, size_t size, void* user) {
  auto* self = static_cast<WasiInstance*>(user);
  uint64_t old = 0;
  char* base = nullptr;
  if (block != nullptr) {
    // Steps back from the library's pointer to the address that realloc and free know.
    base = static_cast<char*>(block) - kBlockHeader;
    memcpy(&old, base, kBlockHeader);
  }
  // A header larger than everything tracked means that the header was overwritten or that the
  // block is not one of this instance's. Stopping here keeps the count from wrapping below 0.
  CHECK_GE(self->tracked_bytes_, old);
  // Also reached with no block at all; then base is null and old is 0, so free and Track both do
  // nothing of note.
  if (size == 0) {
    free(base);
    self->Track(-static_cast<int64_t>(old));
    return nullptr;
  }
  // Adding the header to a size this close to the limit would wrap to a tiny total. The old block
  // stays valid and counted.
  if (size > SIZE_MAX - kBlockHeader) return nullptr;
  const uint64_t total = size + kBlockHeader;
  void* grown = realloc(base, total);
  if (grown == nullptr) {
    NotifyLowMemory();
    // A failed realloc leaves the old block as it was, so the same base may be tried again after
    // memory has been asked back. If this fails too, the caller keeps its old block and the count
    // is unchanged.
    grown = realloc(base, total);
    if (grown == nullptr) return nullptr;
  }
  // realloc copied the old header along with the contents. Without storing the new total, the next
  // resize or release would take the wrong amount off the count.
  memcpy(grown, &total, kBlockHeader);
  self->Track(static_cast<int64_t>(total) - static_cast<int64_t>(old));
  return static_cast<char*>(grown) + kBlockHeader;
}

fwasi_errno WasiInstance::GetGuestMemory(GuestMemory* out) {
  // A zero-length buffer may have no bytes at all; empty ranges then point
  // here, and every other range is outside.
  static uint8_t no_bytes[1];
  engine::Local<engine::Context> context = env()->context();
  engine::Local<engine::Value> buffer;
  // Reading the property can run script, so it may throw; the error number is returned with that
  // exception still pending. The data pointer is taken only afterwards, because such script could
  // also change the memory.
  if (!memory_.Get(isolate())
           ->Get(context, env()->isolate_data()->buffer_string())
           .ToLocal(&buffer)) {
    return FWASI_EINVAL;
  }
  // An ordinary memory exposes an ArrayBuffer and a shared one a SharedArrayBuffer. They are
  // unrelated engine types, so each needs its own cast, although both give the same two values.
  if (buffer->IsArrayBuffer()) {
    out->data = static_cast<uint8_t*>(buffer.As<engine::ArrayBuffer>()->Data());
    out->length = buffer.As<engine::ArrayBuffer>()->ByteLength();
  } else if (buffer->IsSharedArrayBuffer()) {
    out->data = static_cast<uint8_t*>(buffer.As<engine::SharedArrayBuffer>()->Data());
    out->length = buffer.As<engine::SharedArrayBuffer>()->ByteLength();
  } else {
    return FWASI_EINVAL;
  }
  // Replacing null keeps the later pointer arithmetic and library calls on a real address. With
  // the length at 0, a range check lets only empty ranges through.
  if (out->data == nullptr) {
    out->data = no_bytes;
    out->length = 0;
  }
  return FWASI_ESUCCESS;
}

// ---- construction ---------------------------------------------------------

// The strings of an array, checked to be strings without NUL characters
// (which would cut a C string short); false with an exception pending.
[[nodiscard]] bool ReadStrings(engine::Isolate* isolate, engine::Local<engine::Context> context,
                 engine::Local<engine::Array> array, const char* what,
                 std::vector<std::string>* out) {
  // The length is read again in each round, because getting an element can run script that changes
  // the array.
  for (uint32_t i = 0; i < array->Length(); i++) {
    engine::Local<engine::Value> element;
    // An empty result means that reading the element threw; that exception is left pending for the
    // caller.
    if (!array->Get(context, i).ToLocal(&element)) return false;
    if (!element->IsString()) {
      isolate->ThrowException(MakeCodedError(isolate, ErrorCode::kInvalidArgType,
                                             "Every element of %s must be a string", what));
      return false;
    }
    Utf8Text text(isolate, element);
    // strlen stops at the first NUL, while length counts all bytes. For the three characters a,
    // NUL, b they give 1 and 3, so the string is refused.
    if (strlen(text.out()) != text.length()) {
      isolate->ThrowException(MakeCodedError(isolate, ErrorCode::kInvalidArgValue,
                                             "An element of %s holds a NUL character", what));
      return false;
    }
    // Takes a copy, because text and its buffer end with this round. After a failure, out may
    // still hold the strings before the bad one; New returns at once and drops them.
    out->push_back(text.ToString());
  }
  return true;
}

// The pointers borrow from the given strings. The vector they come from must outlive the result
// and must not grow or be changed, since a short string may keep its characters inside the string
// object itself.
std::vector<const char*> CStrings(const std::vector<std::string>& strings) {
  std::vector<const char*> out;
  // Leaves room for the closing null pointer that New appends to the environment list.
  out.reserve(strings.size() + 1);
  for (const std::string& s : strings) out.push_back(s.c_str());
  return out;
}

// The error of a failed initialisation: "<name>, <call>" with errno, code
// and syscall, as the system errors have them.
engine::MaybeLocal<engine::Object> MakeWasiError(engine::Local<engine::Context> context,
                                                 fwasi_errno error, const char* call) {
  engine::Isolate* isolate = context->GetIsolate();
  CHECK_NOT_NULL(GetContextEnvironment(context));
  const char* name = fwasi_errno_name(error);
  std::string message = std::string(name) + ", " + call;
  engine::Local<engine::Object> object =
      engine::Exception::Error(engine::String::NewFromUtf8(isolate, message.c_str())
                                   .ToLocalChecked())
          .As<engine::Object>();
  // The errno property is the library's WASI number, not the host's: an invalid argument is 28
  // here, whatever the host's own errno for it is.
  const std::pair<const char*, engine::Local<engine::Value>> properties[] = {
      {"errno", engine::Integer::New(isolate, error)},
      {"code", engine::String::NewFromUtf8(isolate, name).ToLocalChecked()},
      {"syscall", engine::String::NewFromUtf8(isolate, call).ToLocalChecked()},
  };
  for (const auto& [key, value] : properties) {
    if (object->Set(context, engine::String::NewFromUtf8(isolate, key).ToLocalChecked(), value)
            .IsNothing()) {
      // An empty result means that setting a property failed, with that exception pending, so New
      // must not throw a second one.
      return {};
    }
  }
  return object;
}

// new WASI(args, env, preopens, stdio): arrays of strings, a flat array of
// (guest path, host path) pairs, and the three host descriptors.
void WasiInstance::New(const Info& info) {
  // Everything that script can get wrong is read and checked before the instance is created, so a
  // bad argument leaves no half-built WasiInstance behind.
  engine::Isolate* isolate = info.GetIsolate();
  Environment* env = GetCallerEnvironment(info);
  engine::Local<engine::Context> context = env->context();
  // The casts to Array further down rely on these four checks.
  for (int i = 0; i < 4; i++) CHECK_ARG(info, i, IsArray);
  engine::Local<engine::Array> stdio = info[3].As<engine::Array>();
  int32_t descriptors[3];
  // Checking the length first means the loop can read exactly three elements; the type of each is
  // checked as it is read.
  CHECK_ARG_IF(info, 3, stdio->Length() == 3, "Array of three descriptors");
  for (uint32_t i = 0; i < 3; i++) {
    engine::Local<engine::Value> fd;
    if (!stdio->Get(context, i).ToLocal(&fd)) return;
    CHECK_ARG_IF(info, 3, fd->IsInt32(), "Array of three descriptors");
    descriptors[i] = fd.As<engine::Int32>()->Value();
  }
  std::vector<std::string> args, environment, preopen_paths;
  if (!ReadStrings(isolate, context, info[0].As<engine::Array>(), "the arguments", &args) ||
      !ReadStrings(isolate, context, info[1].As<engine::Array>(), "the environment",
                   &environment) ||
      !ReadStrings(isolate, context, info[2].As<engine::Array>(), "the preopens",
                   &preopen_paths)) {
    return;
  }
  // The pairs are counted by halving, so an odd list would lose its last path: 3 strings would
  // give 1 pair.
  CHECK_ARG_IF(info, 2, preopen_paths.size() % 2 == 0, "Array of path pairs");
  // From here on args, environment and preopen_paths must not change, because argv, envp and
  // preopens point into their strings.
  std::vector<const char*> argv = CStrings(args);
  std::vector<const char*> envp = CStrings(environment);
  // The options carry a count for the arguments but none for the environment, so the environment
  // list needs a null pointer to mark its end.
  envp.push_back(nullptr);
  std::vector<fwasi_preopen> preopens(preopen_paths.size() / 2);
  for (size_t k = 0; k < preopens.size(); k++) {
    // Even positions hold guest paths and odd ones host paths. With four strings, pair 1 takes
    // elements 2 and 3.
    preopens[k] = {preopen_paths[2 * k].c_str(), preopen_paths[2 * k + 1].c_str()};
  }

  fwasi_options options;
  // Gives the options their starting values; it has to come first, or it would overwrite the
  // fields set below.
  fwasi_options_init(&options);
  options.fd_table_size = 3;
  options.argc = static_cast<uint32_t>(argv.size());
  // CStrings reserves space even for an empty list, so data() would not reliably be null; no
  // arguments are passed as an explicit null.
  options.argv = argv.empty() ? nullptr : argv.data();
  options.envp = envp.data();
  options.preopen_count = static_cast<uint32_t>(preopens.size());
  options.preopens = preopens.data();
  options.in = descriptors[0];
  options.out = descriptors[1];
  options.err = descriptors[2];

  // Not deleted here, even when Init fails: from construction on, its lifetime belongs to the
  // BindingObject machinery and the script object. The pointers in options lead into this
  // function's locals, so they serve for the Init call only.
  auto* wasi = new WasiInstance(env, info.This());
  fwasi_errno error = wasi->Init(&options);
  if (error != FWASI_ESUCCESS) {
    engine::Local<engine::Object> exception;
    // When building the error itself fails, its own exception is already pending and nothing more
    // is thrown.
    if (MakeWasiError(context, error, kInitCallName).ToLocal(&exception)) {
      isolate->ThrowException(exception);
    }
  }
}

void WasiInstance::SetMemory(const Info& info) {
  // Only being an object is checked here. Whether it has a usable buffer is found out by each
  // system call, in GetGuestMemory.
  CHECK_ARG(info, 0, IsObject);
  WasiInstance* wasi = Unwrap<WasiInstance>(info.This());
  if (wasi == nullptr) return;
  // A second call replaces the first memory object; the following system calls then use the new
  // one.
  wasi->memory_.Reset(info.GetIsolate(), info[0].As<engine::Object>());
}

// exitCodeOf(value): the exit code that proc_exit's error carries, or
// undefined for any other value.
void WasiInstance::ExitCodeOf(const Info& info) {
  engine::Isolate* isolate = info.GetIsolate();
  // Returning without setting a value gives undefined to script. Primitives leave here because
  // they cannot carry a private key.
  if (info.Length() < 1 || !info[0]->IsObject()) return;
  engine::Local<engine::Context> context = isolate->GetCurrentContext();
  engine::Local<engine::Object> object = info[0].As<engine::Object>();
  engine::Local<engine::Private> key = ExitCodeKey(isolate);
  bool has = false;
  engine::Local<engine::Value> code;
  // Asking whether the key exists keeps errors that merely look alike apart from the one ProcExit
  // threw: the message plays no part, and script cannot see or set the key.
  if (!object->HasPrivate(context, key).To(&has) || !has) return;
  if (object->GetPrivate(context, key).ToLocal(&code)) info.GetReturnValue().Set(code);
}

// ---- the system calls -----------------------------------------------------

// A guest's 32-bit value: an integral number of -2^31..2^32-1, taken modulo
// 2^32 (WebAssembly hands script its i32 values signed).
bool ReadArg(engine::Local<engine::Value> value, uint32_t* out) {
  // Nothing is converted: strings, fractions and numbers outside the range are refused, so reading
  // an argument never runs script. Non-negative values are taken here; only negative ones get as
  // far as the signed test below.
  if (value->IsUint32()) {
    *out = value.As<engine::Uint32>()->Value();
    return true;
  }
  // The cast adds 2^32 to a negative number: -1 becomes 4294967295 and -2147483648 becomes
  // 2147483648.
  if (value->IsInt32()) {
    *out = static_cast<uint32_t>(value.As<engine::Int32>()->Value());
    return true;
  }
  return false;
}
// WebAssembly hands its 64-bit integers to script as BigInts, so a plain number is refused even if
// it would fit. The value is taken modulo 2^64: -1n becomes 2^64 - 1.
bool ReadArg(engine::Local<engine::Value> value, uint64_t* out) {
  if (!value->IsBigInt()) return false;
  *out = value.As<engine::BigInt>()->Uint64Value();
  return true;
}
// The signed reading, picked by the type of the caller's variable. FdSeek uses it for its offset,
// which may point backwards.
bool ReadArg(engine::Local<engine::Value> value, int64_t* out) {
  if (!value->IsBigInt()) return false;
  *out = value.As<engine::BigInt>()->Int64Value();
  return true;
}

// These overloads print the value as it was decoded, so an offset that script passed as -1 appears
// in the debug line as 4294967295.
std::string ArgText(uint32_t value) { return std::to_string(value); }
std::string ArgText(uint64_t value) { return std::to_string(value); }
std::string ArgText(int64_t value) { return std::to_string(value); }

// One system call on its way through the steps every method shares.
class Syscall {
 public:
  // A Syscall lives on the stack of one callback, in a fixed order: Begin, then FetchMemory, then
  // Ranges, then Vectors where needed, then the library, then the outputs, then Return. Each step
  // relies on the one before it, and the first that fails has already set the result or thrown, so
  // the method just returns.
  explicit Syscall(const Info& info) : info_(info) {}

  // The argument count and kinds, the receiver, the memory having been set,
  // and the debug line; null when the call is over (28 returned, a receiver
  // that is gone, or the memory-not-set error thrown).
  template <typename... T>
  WasiInstance* Begin(const char* name, T*... args) {
    // The count must match exactly, with extra arguments refused as well. Testing it first means
    // that the reads below stay within the arguments passed.
    if (info_.Length() != static_cast<int>(sizeof...(T))) return Fail(FWASI_EINVAL);
    int index = 0;
    // The fold runs from left to right and stops at the first bad argument, which keeps index in
    // step with args. After a failure the later variables are still unset, so a caller must not
    // use them when Begin returns null. With no arguments, as for sched_yield, the fold is true.
    if (!(ReadArg(info_[index++], args) && ...)) return Fail(FWASI_EINVAL);
    WasiInstance* wasi = BindingObject::Unwrap<WasiInstance>(info_.This());
    // No return value is set here, so script sees undefined rather than an error number.
    if (wasi == nullptr) return nullptr;
    wasi_ = wasi;
    // Asked for by all calls that come through here, including those that never touch guest
    // memory, such as fd_close and sched_yield.
    if (!wasi->has_memory()) {
      engine::Isolate* isolate = info_.GetIsolate();
      isolate->ThrowException(MakeCodedError(isolate, ErrorCode::kWasiMemoryNotSet,
                                             "The WASI instance has no memory: call %s first",
                                             "start() or initialize()"));
      return nullptr;
    }
    // The line is built only when the category is on, so ordinary calls do not pay for the string
    // work.
    if (wasi->env()->debug_categories().enabled(DebugCategoryId::WASI)) {
      std::string line = std::string(name) + "(";
      const char* separator = "";
      ((line += separator, line += ArgText(*args), separator = ", "), ...);
      (void)separator;  // a call without arguments
      line += ")\n";
      WriteToStdStream(stderr, line);
    }
    return wasi;
  }

  // The guest memory; false when the call is over (its error returned).
  bool FetchMemory() {
    // Called after Begin, which sets wasi_ and makes sure that a memory object exists.
    fwasi_errno error = wasi_->GetGuestMemory(&memory_);
    if (error != FWASI_ESUCCESS) Return(error);
    return error == FWASI_ESUCCESS;
  }

  // Each range in turn: false, with 61 returned, at the first outside.
  bool Ranges(std::initializer_list<std::pair<uint32_t, uint64_t>> ranges) {
    // Sizes come in as 64-bit values; see GuestMemory::Has. Whether the ranges overlap each other
    // is not examined. Listing the outputs here as well as the inputs is what lets a method write
    // later without another check.
    for (const auto& [offset, size] : ranges) {
      if (!memory_.Has(offset, size)) {
        Return(FWASI_EOVERFLOW);
        return false;
      }
    }
    return true;
  }

  // The guest's vectors at `offset` as host vectors; false when one is
  // unusable (its error returned).
  bool Vectors(uint32_t offset, uint32_t count) {
    // The table of vectors itself must already have passed Ranges. The host copy belongs to this
    // Syscall, so the pointer from vectors() holds until the callback ends. A count of 0 still
    // gives a non-null block, so null can only mean out of memory.
    vectors_ = NewHostArray<fwasi_iovec>(count);
    fwasi_errno error =
        vectors_ == nullptr
            ? FWASI_ENOMEM
            : fwasi_read_iovecs(memory_.data, memory_.length, offset, vectors_.get(), count);
    if (error != FWASI_ESUCCESS) Return(error);
    return error == FWASI_ESUCCESS;
  }

  // Sets the callback's result but does not end the method; callers have to return themselves.
  void Return(fwasi_errno error) { info_.GetReturnValue().Set(static_cast<uint32_t>(error)); }

  // Only usable once Begin has returned an instance, since wasi_ is null before that.
  fwasi* library() { return wasi_->library(); }
  const GuestMemory& memory() const { return memory_; }
  const fwasi_iovec* vectors() const { return vectors_.get(); }

 private:
  // Lets Begin set the error number and give back null in a single statement.
  WasiInstance* Fail(fwasi_errno error) {
    Return(error);
    return nullptr;
  }

  // A reference to the engine's callback arguments, so a Syscall must not be kept beyond the
  // callback.
  const Info& info_;
  WasiInstance* wasi_ = nullptr;
  GuestMemory memory_;
  HostArray<fwasi_iovec> vectors_;
};

// args_get and environ_get: the strings go to buf_out, and at list_out the
// guest offset of each.
template <typename Sizes, typename Copy>
void StringsGet(const Info& info, const char* name, Sizes sizes, Copy copy) {
  Syscall call(info);
  uint32_t list_out, buf_out;
  // Begin comes first in the condition because FetchMemory uses the instance it finds; the ||
  // stops before that when Begin fails.
  if (call.Begin(name, &list_out, &buf_out) == nullptr || !call.FetchMemory()) return;
  uint32_t count, size;
  sizes(call.library(), &count, &size);
  // Both sizes come from the library, not from the guest, which passes only the two offsets. 4ull
  // makes the list size a 64-bit product.
  if (!call.Ranges({{buf_out, size}, {list_out, 4ull * count}})) return;
  HostArray<char*> list = NewHostArray<char*>(count);
  if (list == nullptr) return call.Return(FWASI_ENOMEM);
  // The library writes the strings straight into guest memory and fills list with host pointers to
  // them, which mean nothing to the guest and are translated below.
  fwasi_errno error = copy(call.library(), list.get(), call.memory().Text(buf_out));
  if (error == FWASI_ESUCCESS) {
    for (uint32_t i = 0; i < count; i++) {
      // The first string's pointer stands for buf_out, and the distance from it gives the others.
      // With buf_out 100 and the strings "a" and "bc", the second lies 2 bytes further on (one
      // letter and its NUL), so the offsets are 100 and 102. With no strings the loop does not run
      // and list[0] is never used.
      uint32_t offset = buf_out + static_cast<uint32_t>(list[i] - list[0]);
      fwasi_write_u32(call.memory().data, list_out + 4 * i, offset);
    }
  }
  call.Return(error);
}

void ArgsGet(const Info& info) {
  StringsGet(info, "args_get", fwasi_args_sizes_get, fwasi_args_get);
}

void EnvironGet(const Info& info) {
  StringsGet(info, "environ_get", fwasi_environ_sizes_get, fwasi_environ_get);
}

// A call with two 32-bit outputs (the sizes calls).
template <typename Sizes>
void SizesGet(const Info& info, const char* name, Sizes sizes) {
  Syscall call(info);
  uint32_t count_out, size_out;
  // Both outputs are checked before the library is asked, so the second write cannot fail after
  // the first has been made.
  if (call.Begin(name, &count_out, &size_out) == nullptr || !call.FetchMemory() ||
      !call.Ranges({{count_out, 4}, {size_out, 4}})) {
    return;
  }
  uint32_t count, size;
  fwasi_errno error = sizes(call.library(), &count, &size);
  if (error == FWASI_ESUCCESS) {
    fwasi_write_u32(call.memory().data, count_out, count);
    fwasi_write_u32(call.memory().data, size_out, size);
  }
  call.Return(error);
}

void ArgsSizesGet(const Info& info) { SizesGet(info, "args_sizes_get", fwasi_args_sizes_get); }
void EnvironSizesGet(const Info& info) {
  SizesGet(info, "environ_sizes_get", fwasi_environ_sizes_get);
}

// A call whose only output is one value of width `Out` at the last argument.
template <typename Out>
void WriteOut(const Syscall& call, uint32_t offset, Out value) {
  // The width follows from the type of the caller's variable, so that type must agree with the
  // size given to Ranges: a uint64_t needs 8 checked bytes, a uint32_t needs 4.
  if constexpr (sizeof(Out) == 8) {
    fwasi_write_u64(call.memory().data, offset, value);
  } else {
    fwasi_write_u32(call.memory().data, offset, value);
  }
}

void ClockResGet(const Info& info) {
  Syscall call(info);
  uint32_t id, out;
  if (call.Begin("clock_res_get", &id, &out) == nullptr || !call.FetchMemory() ||
      !call.Ranges({{out, 8}})) {
    return;
  }
  // Declared 64 bits wide so that WriteOut fills the 8 bytes checked above.
  uint64_t resolution;
  fwasi_errno error = fwasi_clock_res_get(call.library(), id, &resolution);
  if (error == FWASI_ESUCCESS) WriteOut(call, out, resolution);
  call.Return(error);
}

void ClockTimeGet(const Info& info) {
  Syscall call(info);
  uint32_t id, out;
  uint64_t precision;
  // The order of the pointers is the guest's argument order, and their types choose the decoding:
  // precision must arrive as a BigInt, the other two as numbers.
  if (call.Begin("clock_time_get", &id, &precision, &out) == nullptr || !call.FetchMemory() ||
      !call.Ranges({{out, 8}})) {
    return;
  }
  uint64_t time;
  fwasi_errno error = fwasi_clock_time_get(call.library(), id, precision, &time);
  if (error == FWASI_ESUCCESS) WriteOut(call, out, time);
  call.Return(error);
}

void FdAdvise(const Info& info) {
  Syscall call(info);
  uint32_t fd, advice;
  uint64_t offset, length;
  // No guest memory is read or written by this call, so FetchMemory and Ranges are left out. Begin
  // still requires that a memory has been set.
  if (call.Begin("fd_advise", &fd, &offset, &length, &advice) == nullptr) return;
  call.Return(
      fwasi_fd_advise(call.library(), fd, offset, length, static_cast<uint8_t>(advice)));
}

void FdAllocate(const Info& info) {
  Syscall call(info);
  uint32_t fd;
  uint64_t offset, length;
  if (call.Begin("fd_allocate", &fd, &offset, &length) == nullptr) return;
  call.Return(fwasi_fd_allocate(call.library(), fd, offset, length));
}

// The calls that take a descriptor and nothing else.
template <fwasi_errno (*Function)(fwasi*, uint32_t)>
void FdOnly(const Info& info, const char* name) {
  // The library function is a template argument, so each use compiles into its own direct call,
  // and name only serves the debug line.
  Syscall call(info);
  uint32_t fd;
  if (call.Begin(name, &fd) == nullptr) return;
  call.Return(Function(call.library(), fd));
}

void FdClose(const Info& info) { FdOnly<fwasi_fd_close>(info, "fd_close"); }
void FdDatasync(const Info& info) { FdOnly<fwasi_fd_datasync>(info, "fd_datasync"); }
void FdSync(const Info& info) { FdOnly<fwasi_fd_sync>(info, "fd_sync"); }

void FdFdstatGet(const Info& info) {
  Syscall call(info);
  uint32_t fd, out;
  if (call.Begin("fd_fdstat_get", &fd, &out) == nullptr || !call.FetchMemory() ||
      !call.Ranges({{out, FWASI_SIZE_FDSTAT}})) {
    return;
  }
  // The library fills a host struct, and its writer then lays the fields out in the guest's
  // format. That is why the range check uses FWASI_SIZE_FDSTAT and not sizeof, which may differ
  // through padding.
  fwasi_fdstat stat;
  fwasi_errno error = fwasi_fd_fdstat_get(call.library(), fd, &stat);
  if (error == FWASI_ESUCCESS) fwasi_write_fdstat(call.memory().data, out, &stat);
  call.Return(error);
}

void FdFdstatSetFlags(const Info& info) {
  Syscall call(info);
  uint32_t fd, flags;
  if (call.Begin("fd_fdstat_set_flags", &fd, &flags) == nullptr) return;
  call.Return(fwasi_fd_fdstat_set_flags(call.library(), fd, static_cast<uint16_t>(flags)));
}

void FdFdstatSetRights(const Info& info) {
  Syscall call(info);
  uint32_t fd;
  uint64_t base, inheriting;
  // Both sets of rights are 64-bit masks and so have to arrive as BigInts.
  if (call.Begin("fd_fdstat_set_rights", &fd, &base, &inheriting) == nullptr) return;
  call.Return(fwasi_fd_fdstat_set_rights(call.library(), fd, base, inheriting));
}

void FdFilestatGet(const Info& info) {
  Syscall call(info);
  uint32_t fd, out;
  if (call.Begin("fd_filestat_get", &fd, &out) == nullptr || !call.FetchMemory() ||
      !call.Ranges({{out, FWASI_SIZE_FILESTAT}})) {
    return;
  }
  // The same pattern as in FdFdstatGet: a host struct first, the guest's layout only after
  // success.
  fwasi_filestat stat;
  fwasi_errno error = fwasi_fd_filestat_get(call.library(), fd, &stat);
  if (error == FWASI_ESUCCESS) fwasi_write_filestat(call.memory().data, out, &stat);
  call.Return(error);
}

void FdFilestatSetSize(const Info& info) {
  Syscall call(info);
  uint32_t fd;
  uint64_t size;
  if (call.Begin("fd_filestat_set_size", &fd, &size) == nullptr) return;
  call.Return(fwasi_fd_filestat_set_size(call.library(), fd, size));
}

void FdFilestatSetTimes(const Info& info) {
  Syscall call(info);
  uint32_t fd, flags;
  uint64_t atim, mtim;
  // The times are 64-bit values and the flags come last; only the low 16 bits of flags reach the
  // library.
  if (call.Begin("fd_filestat_set_times", &fd, &atim, &mtim, &flags) == nullptr) return;
  call.Return(fwasi_fd_filestat_set_times(call.library(), fd, atim, mtim,
                                          static_cast<uint16_t>(flags)));
}

// fd_read, fd_write, fd_pread and fd_pwrite: vectors in, a 32-bit count out.
template <typename Transfer>
void VectorCall(Syscall& call, uint32_t iovs, uint32_t count,
                uint32_t count_out, Transfer transfer) {
  // The caller has already run Begin, because the argument lists differ between the calls. The
  // order here matters: Ranges needs the fetched memory, and Vectors may read the table only after
  // its range has passed.
  if (!call.FetchMemory() ||
      !call.Ranges({{iovs, uint64_t{FWASI_SIZE_IOVEC} * count}, {count_out, 4}}) ||
      !call.Vectors(iovs, count)) {
    return;
  }
  uint32_t done;
  // The library gets the host copies of the vectors, so a guest that changes its table meanwhile
  // does not change where this transfer goes.
  fwasi_errno error = transfer(call.vectors(), &done);
  if (error == FWASI_ESUCCESS) fwasi_write_u32(call.memory().data, count_out, done);
  call.Return(error);
}

void FdPread(const Info& info) {
  Syscall call(info);
  uint32_t fd, iovs, count, out;
  uint64_t offset;
  if (call.Begin("fd_pread", &fd, &iovs, &count, &offset, &out) == nullptr) return;
  // Captures by reference are fine because VectorCall runs the function before it returns. The
  // lambda adds what the shared code does not know: the descriptor, the count and the file offset.
  VectorCall(call, iovs, count, out, [&](const fwasi_iovec* vectors, uint32_t* done) {
    return fwasi_fd_pread(call.library(), fd, vectors, count, offset, done);
  });
}

void FdPwrite(const Info& info) {
  Syscall call(info);
  uint32_t fd, iovs, count, out;
  uint64_t offset;
  // The 64-bit offset stands between the vector count and the output offset, unlike in fd_write,
  // which has none.
  if (call.Begin("fd_pwrite", &fd, &iovs, &count, &offset, &out) == nullptr) return;
  VectorCall(call, iovs, count, out, [&](const fwasi_iovec* vectors, uint32_t* done) {
    return fwasi_fd_pwrite(call.library(), fd, vectors, count, offset, done);
  });
}

void FdRead(const Info& info) {
  Syscall call(info);
  uint32_t fd, iovs, count, out;
  if (call.Begin("fd_read", &fd, &iovs, &count, &out) == nullptr) return;
  VectorCall(call, iovs, count, out, [&](const fwasi_iovec* vectors, uint32_t* done) {
    return fwasi_fd_read(call.library(), fd, vectors, count, done);
  });
}

void FdWrite(const Info& info) {
  Syscall call(info);
  uint32_t fd, iovs, count, out;
  if (call.Begin("fd_write", &fd, &iovs, &count, &out) == nullptr) return;
  // Like fd_pwrite but with no offset argument, so none is passed to the library.
  VectorCall(call, iovs, count, out, [&](const fwasi_iovec* vectors, uint32_t* done) {
    return fwasi_fd_write(call.library(), fd, vectors, count, done);
  });
}

void FdPrestatGet(const Info& info) {
  Syscall call(info);
  uint32_t fd, out;
  if (call.Begin("fd_prestat_get", &fd, &out) == nullptr || !call.FetchMemory() ||
      !call.Ranges({{out, FWASI_SIZE_PRESTAT}})) {
    return;
  }
  fwasi_prestat stat;
  fwasi_errno error = fwasi_fd_prestat_get(call.library(), fd, &stat);
  if (error == FWASI_ESUCCESS) fwasi_write_prestat(call.memory().data, out, &stat);
  call.Return(error);
}

void FdPrestatDirName(const Info& info) {
  Syscall call(info);
  uint32_t fd, path, length;
  // The guest states how long its buffer is, and the same length serves as the range to check and
  // as the limit for the library.
  if (call.Begin("fd_prestat_dir_name", &fd, &path, &length) == nullptr || !call.FetchMemory() ||
      !call.Ranges({{path, length}})) {
    return;
  }
  // The library writes the name directly into the guest's buffer, so there is no output left to
  // store afterwards.
  call.Return(fwasi_fd_prestat_dir_name(call.library(), fd, call.memory().Text(path), length));
}

void FdReaddir(const Info& info) {
  Syscall call(info);
  uint32_t fd, buf, length, out;
  uint64_t cookie;
  if (call.Begin("fd_readdir", &fd, &buf, &length, &cookie, &out) == nullptr ||
      !call.FetchMemory() || !call.Ranges({{buf, length}, {out, 4}})) {
    return;
  }
  uint32_t used;
  fwasi_errno error =
      fwasi_fd_readdir(call.library(), fd, call.memory().At(buf), length, cookie, &used);
  // used is a uint32_t, so WriteOut stores 4 bytes, as checked above.
  if (error == FWASI_ESUCCESS) WriteOut(call, out, used);
  call.Return(error);
}

void FdRenumber(const Info& info) {
  Syscall call(info);
  uint32_t from, to;
  if (call.Begin("fd_renumber", &from, &to) == nullptr) return;
  call.Return(fwasi_fd_renumber(call.library(), from, to));
}

void FdSeek(const Info& info) {
  Syscall call(info);
  uint32_t fd, whence, out;
  // Signed, unlike the other 64-bit arguments here: moving back 10 bytes arrives as -10n and must
  // stay -10.
  int64_t offset;
  if (call.Begin("fd_seek", &fd, &offset, &whence, &out) == nullptr || !call.FetchMemory() ||
      !call.Ranges({{out, 8}})) {
    return;
  }
  // The new position is a plain 64-bit value, and its type makes WriteOut store 8 bytes.
  uint64_t position;
  fwasi_errno error =
      fwasi_fd_seek(call.library(), fd, offset, static_cast<uint8_t>(whence), &position);
  if (error == FWASI_ESUCCESS) WriteOut(call, out, position);
  call.Return(error);
}

void FdTell(const Info& info) {
  Syscall call(info);
  uint32_t fd, out;
  if (call.Begin("fd_tell", &fd, &out) == nullptr || !call.FetchMemory() ||
      !call.Ranges({{out, 8}})) {
    return;
  }
  uint64_t position;
  fwasi_errno error = fwasi_fd_tell(call.library(), fd, &position);
  if (error == FWASI_ESUCCESS) WriteOut(call, out, position);
  call.Return(error);
}

// The path calls that take a descriptor and one path.
template <fwasi_errno (*Function)(fwasi*, uint32_t, const char*, uint32_t)>
void PathOnly(const Info& info, const char* name) {
  Syscall call(info);
  uint32_t fd, path, length;
  // Guest paths come as an offset and a length with no closing NUL, so the length has to travel
  // with the pointer all the way into the library.
  if (call.Begin(name, &fd, &path, &length) == nullptr || !call.FetchMemory() ||
      !call.Ranges({{path, length}})) {
    return;
  }
  call.Return(Function(call.library(), fd, call.memory().Text(path), length));
}

void PathCreateDirectory(const Info& info) {
  PathOnly<fwasi_path_create_directory>(info, "path_create_directory");
}
void PathRemoveDirectory(const Info& info) {
  PathOnly<fwasi_path_remove_directory>(info, "path_remove_directory");
}
void PathUnlinkFile(const Info& info) {
  PathOnly<fwasi_path_unlink_file>(info, "path_unlink_file");
}

void PathFilestatGet(const Info& info) {
  Syscall call(info);
  uint32_t fd, flags, path, length, out;
  if (call.Begin("path_filestat_get", &fd, &flags, &path, &length, &out) == nullptr ||
      !call.FetchMemory() || !call.Ranges({{path, length}, {out, FWASI_SIZE_FILESTAT}})) {
    return;
  }
  fwasi_filestat stat;
  fwasi_errno error = fwasi_path_filestat_get(call.library(), fd, flags,
                                              call.memory().Text(path), length, &stat);
  if (error == FWASI_ESUCCESS) fwasi_write_filestat(call.memory().data, out, &stat);
  call.Return(error);
}

void PathFilestatSetTimes(const Info& info) {
  Syscall call(info);
  uint32_t fd, flags, path, length, fst_flags;
  uint64_t atim, mtim;
  // Eight arguments are decoded but only the path refers to guest memory, so it is the only range
  // to check.
  if (call.Begin("path_filestat_set_times", &fd, &flags, &path, &length, &atim, &mtim,
                 &fst_flags) == nullptr ||
      !call.FetchMemory() || !call.Ranges({{path, length}})) {
    return;
  }
  call.Return(fwasi_path_filestat_set_times(call.library(), fd, flags, call.memory().Text(path),
                                            length, atim, mtim,
                                            static_cast<uint16_t>(fst_flags)));
}

void PathLink(const Info& info) {
  Syscall call(info);
  uint32_t old_fd, old_flags, old_path, old_length, new_fd, new_path, new_length;
  if (call.Begin("path_link", &old_fd, &old_flags, &old_path, &old_length, &new_fd, &new_path,
                 &new_length) == nullptr ||
      !call.FetchMemory() || !call.Ranges({{old_path, old_length}, {new_path, new_length}})) {
    return;
  }
  call.Return(fwasi_path_link(call.library(), old_fd, old_flags, call.memory().Text(old_path),
                              old_length, new_fd, call.memory().Text(new_path), new_length));
}

void PathOpen(const Info& info) {
  Syscall call(info);
  uint32_t dirfd, dirflags, path, length, oflags, fdflags, out;
  uint64_t base, inheriting;
  if (call.Begin("path_open", &dirfd, &dirflags, &path, &length, &oflags, &base, &inheriting,
                 &fdflags, &out) == nullptr ||
      !call.FetchMemory() || !call.Ranges({{path, length}, {out, 4}})) {
    return;
  }
  uint32_t fd;
  // dirflags goes through at its full width, while oflags and fdflags are cut to the 16 bits that
  // the library takes.
  fwasi_errno error = fwasi_path_open(call.library(), dirfd, dirflags, call.memory().Text(path),
                                      length, static_cast<uint16_t>(oflags), base, inheriting,
                                      static_cast<uint16_t>(fdflags), &fd);
  if (error == FWASI_ESUCCESS) WriteOut(call, out, fd);
  call.Return(error);
}

void PathReadlink(const Info& info) {
  Syscall call(info);
  uint32_t fd, path, length, buf, buf_length, out;
  if (call.Begin("path_readlink", &fd, &path, &length, &buf, &buf_length, &out) == nullptr ||
      !call.FetchMemory() || !call.Ranges({{path, length}, {buf, buf_length}, {out, 4}})) {
    return;
  }
  uint32_t used;
  fwasi_errno error = fwasi_path_readlink(call.library(), fd, call.memory().Text(path), length,
                                          call.memory().Text(buf), buf_length, &used);
  if (error == FWASI_ESUCCESS) WriteOut(call, out, used);
  call.Return(error);
}

void PathRename(const Info& info) {
  Syscall call(info);
  uint32_t old_fd, old_path, old_length, new_fd, new_path, new_length;
  if (call.Begin("path_rename", &old_fd, &old_path, &old_length, &new_fd, &new_path,
                 &new_length) == nullptr ||
      !call.FetchMemory() || !call.Ranges({{old_path, old_length}, {new_path, new_length}})) {
    return;
  }
  call.Return(fwasi_path_rename(call.library(), old_fd, call.memory().Text(old_path), old_length,
                                new_fd, call.memory().Text(new_path), new_length));
}

void PathSymlink(const Info& info) {
  Syscall call(info);
  uint32_t old_path, old_length, fd, new_path, new_length;
  // The only descriptor sits between the two paths and goes with the new one; the old path is the
  // text the link will hold, so it has no directory of its own.
  if (call.Begin("path_symlink", &old_path, &old_length, &fd, &new_path, &new_length) ==
          nullptr ||
      !call.FetchMemory() || !call.Ranges({{old_path, old_length}, {new_path, new_length}})) {
    return;
  }
  call.Return(fwasi_path_symlink(call.library(), call.memory().Text(old_path), old_length, fd,
                                 call.memory().Text(new_path), new_length));
}

void PollOneoff(const Info& info) {
  Syscall call(info);
  uint32_t in, out, count, count_out;
  if (call.Begin("poll_oneoff", &in, &out, &count, &count_out) == nullptr ||
      !call.FetchMemory() ||
      !call.Ranges({{in, uint64_t{FWASI_SIZE_SUBSCRIPTION} * count},
                    {out, uint64_t{FWASI_SIZE_EVENT} * count},
                    {count_out, 4}})) {
    return;
  }
  // Working on host copies means that all subscriptions have been read before any event is
  // written, so the two guest arrays may overlap. Both blocks free themselves on every return.
  HostArray<fwasi_subscription> subscriptions = NewHostArray<fwasi_subscription>(count);
  HostArray<fwasi_event> events = NewHostArray<fwasi_event>(count);
  if (subscriptions == nullptr || events == nullptr) return call.Return(FWASI_ENOMEM);
  for (uint32_t k = 0; k < count; k++) {
    // The 32-bit sum cannot wrap for a record of a range that passed the check above, since the
    // whole array lies inside the memory.
    fwasi_read_subscription(call.memory().data, in + FWASI_SIZE_SUBSCRIPTION * k,
                            &subscriptions[k]);
  }
  uint32_t reported;
  fwasi_errno error = fwasi_poll_oneoff(call.library(), subscriptions.get(), events.get(),
                                        count, &reported);
  if (error == FWASI_ESUCCESS) {
    fwasi_write_u32(call.memory().data, count_out, reported);
    // Every record is written; those past the count stay zeroed.
    for (uint32_t k = 0; k < count; k++) {
      fwasi_write_event(call.memory().data, out + FWASI_SIZE_EVENT * k, &events[k]);
    }
  }
  call.Return(error);
}

void ProcExit(const Info& info) {
  Syscall call(info);
  uint32_t code;
  if (call.Begin("proc_exit", &code) == nullptr) return;
  fwasi_errno error = fwasi_proc_exit(call.library(), code);
  // Only an accepted exit unwinds the guest; otherwise the guest gets the error number back and
  // goes on running.
  if (error != FWASI_ESUCCESS) return call.Return(error);
  // Unwind the guest: the module catches this and reads the code.
  engine::Isolate* isolate = info.GetIsolate();
  engine::Local<engine::Context> context = isolate->GetCurrentContext();
  std::string message = FormatString("The WASI program exited with code %u", code);
  engine::Local<engine::Object> exit =
      engine::Exception::Error(engine::String::NewFromUtf8(isolate, message.c_str())
                                   .ToLocalChecked())
          .As<engine::Object>();
  // Made from the unsigned value, so a guest that exits with -1 is reported as 4294967295 here and
  // in the message.
  engine::Local<engine::Value> code_value = engine::Integer::NewFromUnsigned(isolate, code);
  // The code must be attached before the throw. Without it exitCodeOf would answer undefined, and
  // the exit could not be told from an ordinary error.
  if (exit->SetPrivate(context, ExitCodeKey(isolate), code_value).IsNothing()) {
    return;
  }
  isolate->ThrowException(exit);
}

void ProcRaise(const Info& info) {
  Syscall call(info);
  uint32_t signal;
  if (call.Begin("proc_raise", &signal) == nullptr) return;
  // Just the low 8 bits of the number reach the library.
  call.Return(fwasi_proc_raise(call.library(), static_cast<uint8_t>(signal)));
}

void RandomGet(const Info& info) {
  Syscall call(info);
  uint32_t buf, length;
  if (call.Begin("random_get", &buf, &length) == nullptr || !call.FetchMemory() ||
      !call.Ranges({{buf, length}})) {
    return;
  }
  // The bytes go straight into guest memory with no host copy in between. A length of 0 is an
  // allowed, empty range.
  call.Return(fwasi_random_get(call.library(), call.memory().At(buf), length));
}

void SchedYield(const Info& info) {
  Syscall call(info);
  // The name is the only thing passed, so Begin requires that script gave no arguments at all.
  if (call.Begin("sched_yield") == nullptr) return;
  call.Return(fwasi_sched_yield(call.library()));
}

void SockRecv(const Info& info) {
  Syscall call(info);
  uint32_t fd, data, count, in_flags, length_out, flags_out;
  // Does the steps of VectorCall by itself, because that helper handles a single 32-bit output and
  // this call has a length and flags to report.
  if (call.Begin("sock_recv", &fd, &data, &count, &in_flags, &length_out, &flags_out) == nullptr ||
      !call.FetchMemory() ||
      !call.Ranges(
          {{data, uint64_t{FWASI_SIZE_IOVEC} * count}, {length_out, 4}, {flags_out, 4}}) ||
      !call.Vectors(data, count)) {
    return;
  }
  uint32_t length;
  uint16_t out_flags;
  fwasi_errno error = fwasi_sock_recv(call.library(), fd, call.vectors(), count,
                                      static_cast<uint16_t>(in_flags), &length, &out_flags);
  // The two outputs differ in width: the length is written as 32 bits and the flags as 16.
  if (error == FWASI_ESUCCESS) {
    fwasi_write_u32(call.memory().data, length_out, length);
    fwasi_write_u16(call.memory().data, flags_out, out_flags);
  }
  call.Return(error);
}

void SockSend(const Info& info) {
  Syscall call(info);
  uint32_t fd, data, count, flags, out;
  if (call.Begin("sock_send", &fd, &data, &count, &flags, &out) == nullptr) return;
  // Has the same shape as a write, vectors in and a byte count out, so VectorCall fits; the flags
  // reach the library through the lambda.
  VectorCall(call, data, count, out, [&](const fwasi_iovec* vectors, uint32_t* done) {
    return fwasi_sock_send(call.library(), fd, vectors, count, static_cast<uint16_t>(flags),
                           done);
  });
}

void SockShutdown(const Info& info) {
  Syscall call(info);
  uint32_t fd, how;
  if (call.Begin("sock_shutdown", &fd, &how) == nullptr) return;
  call.Return(fwasi_sock_shutdown(call.library(), fd, static_cast<uint8_t>(how)));
}

// The system calls, in the order of the prototype.
const BindingMember kSyscalls[] = {
    {"args_get", ArgsGet},
    {"args_sizes_get", ArgsSizesGet},
    {"clock_res_get", ClockResGet},
    {"clock_time_get", ClockTimeGet},
    {"environ_get", EnvironGet},
    {"environ_sizes_get", EnvironSizesGet},
    {"fd_advise", FdAdvise},
    {"fd_allocate", FdAllocate},
    {"fd_close", FdClose},
    {"fd_datasync", FdDatasync},
    {"fd_fdstat_get", FdFdstatGet},
    {"fd_fdstat_set_flags", FdFdstatSetFlags},
    {"fd_fdstat_set_rights", FdFdstatSetRights},
    {"fd_filestat_get", FdFilestatGet},
    {"fd_filestat_set_size", FdFilestatSetSize},
    {"fd_filestat_set_times", FdFilestatSetTimes},
    {"fd_pread", FdPread},
    {"fd_prestat_get", FdPrestatGet},
    {"fd_prestat_dir_name", FdPrestatDirName},
    {"fd_pwrite", FdPwrite},
    {"fd_read", FdRead},
    {"fd_readdir", FdReaddir},
    {"fd_renumber", FdRenumber},
    {"fd_seek", FdSeek},
    {"fd_sync", FdSync},
    {"fd_tell", FdTell},
    {"fd_write", FdWrite},
    {"path_create_directory", PathCreateDirectory},
    {"path_filestat_get", PathFilestatGet},
    {"path_filestat_set_times", PathFilestatSetTimes},
    {"path_link", PathLink},
    {"path_open", PathOpen},
    {"path_readlink", PathReadlink},
    {"path_remove_directory", PathRemoveDirectory},
    {"path_rename", PathRename},
    {"path_symlink", PathSymlink},
    {"path_unlink_file", PathUnlinkFile},
    {"poll_oneoff", PollOneoff},
    {"proc_exit", ProcExit},
    {"proc_raise", ProcRaise},
    {"random_get", RandomGet},
    {"sched_yield", SchedYield},
    {"sock_recv", SockRecv},
    {"sock_send", SockSend},
    {"sock_shutdown", SockShutdown},
};

// Each instance has its own function that hands it the guest's memory.
void SetUpWasiClass(Environment* env, engine::Local<engine::FunctionTemplate> tmpl) {
  // Runs while the class template is being set up, before instances exist, so what is put on the
  // instance template here shows up on each object created from it.
  engine::Isolate* isolate = env->isolate();
  engine::Local<engine::String> name =
      engine::String::NewFromUtf8(isolate, kSetMemoryName, engine::NewStringType::kInternalized)
          .ToLocalChecked();
  // The signature makes the engine refuse receivers that were not made from this template, so
  // SetMemory does not get foreign objects to unwrap. kThrow stops the function from being used
  // with new.
  engine::Local<engine::FunctionTemplate> setter = engine::FunctionTemplate::New(
      isolate, WasiInstance::SetMemory, engine::Local<engine::Value>(),
      engine::Signature::New(isolate, tmpl), 1, engine::ConstructorBehavior::kThrow);
  setter->SetClassName(name);
  // Placed on the instance template and not the prototype, so it is an own property of each WASI
  // object, apart from the system calls.
  tmpl->InstanceTemplate()->Set(name, setter);
}

// Brings together the constructor, the prototype's system calls and the set-up function that adds
// the memory setter.
const BindingClass kWasiClass = {kClassName, BindingObject::ClassTemplate, WasiInstance::New,
                                 kSyscalls,  {},                           1,
                                 SetUpWasiClass};

// What the binding offers to script: the class, and exitCodeOf as a plain function, which needs no
// WASI object because the code travels on the error itself.
const BindingMember kMembers[] = {
    BindingClassMember(kWasiClass),
    {"exitCodeOf", WasiInstance::ExitCodeOf, true},
    // Installed on each instance by the class's set-up.
    BindingListed(WasiInstance::SetMemory),
};

}  // namespace

FESK_BINDING(wasi, kMembers);

}  // namespace fesk
