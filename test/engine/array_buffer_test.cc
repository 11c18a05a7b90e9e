// Array buffers: stores freed exactly once, fesk-made bytes that never move,
// script-made bytes borrowed across moving collections, detaching, every
// typed-array kind, data views, shared memory between threads, allocators.
#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "engine/engine_test.h"
#include "engine/gc_testing.h"

using namespace engine;

namespace {

class ArrayBufferTest : public EngineTest {
 protected:
  // Collects everything twice: a collection starts by waiting for the
  // previous one's background sweeping, where the engine frees buffers.
  void CollectAll() {
    FullGC();
    FullGC();
  }
  Local<Value> SetGlobal(const char* name, Local<Value> value) {
    EXPECT_TRUE(context()->Global()->Set(context(), Str(name), value).FromJust());
    return value;
  }
};

void CountingFree(void* data, size_t, void* deleter_data) {
  free(data);
  static_cast<std::atomic<int>*>(deleter_data)->fetch_add(1);
}

TEST_F(ArrayBufferTest, StoreSharedByTwoBuffersIsFreedOnce) {
  std::atomic<int> freed{0};
  {
    HandleScope scope(isolate());
    std::shared_ptr<BackingStore> store =
        ArrayBuffer::NewBackingStore(malloc(64), 64, CountingFree, &freed);
    Local<ArrayBuffer> a = ArrayBuffer::New(isolate(), store).ToLocalChecked();
    Local<ArrayBuffer> b = ArrayBuffer::New(isolate(), store).ToLocalChecked();
    EXPECT_EQ(a->Data(), store->Data());
    EXPECT_EQ(b->Data(), store->Data());
    EXPECT_EQ(a->GetBackingStore(), store);
    static_cast<uint8_t*>(a->Data())[3] = 7;
    SetGlobal("b", b);
    EXPECT_EQ(Utf8(Run("new Uint8Array(b)[3]").ToLocalChecked()), "7");
    store.reset();
    RunOk("b = null");
  }
  CollectAll();
  EXPECT_EQ(freed.load(), 1);
  CollectAll();
  EXPECT_EQ(freed.load(), 1);
}

// Fesk-made buffers of every size, inline-sized ones included, keep their
// bytes where they were through nursery and compacting collections.
TEST_F(ArrayBufferTest, FeskMadeBytesNeverMove) {
  constexpr int kCount = 200;
  std::vector<Local<ArrayBuffer>> buffers;
  std::vector<void*> places;
  for (int i = 0; i < kCount; ++i) {
    Local<ArrayBuffer> ab = ArrayBuffer::New(isolate(), 1 + i % 40).ToLocalChecked();
    for (size_t j = 0; j < ab->ByteLength(); ++j) EXPECT_EQ(static_cast<uint8_t*>(ab->Data())[j], 0);
    static_cast<uint8_t*>(ab->Data())[0] = static_cast<uint8_t>(i);
    buffers.push_back(ab);
    places.push_back(ab->Data());
  }
  RunOk("for (let i = 0; i < 50000; ++i) new ArrayBuffer(16)");
  MinorGC();
  FullGC();
  MinorGC();
  for (int i = 0; i < kCount; ++i) {
    ASSERT_EQ(buffers[i]->Data(), places[i]);
    ASSERT_EQ(static_cast<uint8_t*>(places[i])[0], static_cast<uint8_t>(i));
  }
}

// A 16-byte script-made array keeps its bytes in its object, where
// collections move them: the borrow holds a copy, and writes go back to
// wherever the object went. Each borrowed buffer is made between twenty
// that die at once, so the compacting collection finds its arena nearly
// empty and moves it: the test first counts the buffers that moved.
TEST_F(ArrayBufferTest, ScriptMadeSmallBufferBorrowedAcrossCollections) {
  constexpr int kCount = 300;
  RunOk(
      "var smalls = [];"
      "for (let i = 0; i < 300; ++i) {"
      "  for (let j = 0; j < 20; ++j) new Uint8Array(16).buffer;"
      "  const small = new Uint8Array(16);"
      "  for (let k = 0; k < 16; ++k) small[k] = (i + k * 3) & 0xff;"
      "  small.buffer;"
      "  smalls.push(small);"
      "}"
      "var small = smalls[0];");
  std::vector<std::unique_ptr<BufferBorrow>> borrows;
  std::vector<uintptr_t> before;
  for (int i = 0; i < kCount; ++i) {
    Local<Uint8Array> view = Run(("smalls[" + std::to_string(i) + "]").c_str())
                                 .ToLocalChecked().As<Uint8Array>();
    borrows.push_back(std::make_unique<BufferBorrow>(isolate(), view.As<ArrayBufferView>()));
    ASSERT_EQ(borrows.back()->length(), 16u);
    ASSERT_TRUE(borrows.back()->IsCopy());
    before.push_back(gc_testing::AddressOf(view->Buffer()));
  }
  std::vector<uint8_t*> data;
  for (const auto& borrow : borrows) data.push_back(borrow->data());
  FullGC();
  MinorGC();
  FullGC();
  int moved = 0;
  for (int i = 0; i < kCount; ++i) {
    Local<Uint8Array> view = Run(("smalls[" + std::to_string(i) + "]").c_str())
                                 .ToLocalChecked().As<Uint8Array>();
    moved += gc_testing::AddressOf(view->Buffer()) != before[i];
  }
  ASSERT_GT(moved, kCount / 2);
  for (int i = 0; i < kCount; ++i) {
    ASSERT_EQ(borrows[i]->data(), data[i]);
    for (int k = 0; k < 16; ++k) ASSERT_EQ(data[i][k], (i + k * 3) & 0xff);
    for (int k = 0; k < 16; ++k) data[i][k] = static_cast<uint8_t>(200 + k);
  }
  EXPECT_EQ(Utf8(Run("small[0] + ',' + small[15]").ToLocalChecked()), "0,45");
  for (const auto& borrow : borrows) borrow->WriteBack();
  EXPECT_EQ(Utf8(Run("smalls.every((s) => s[0] === 200 && s[15] === 215)").ToLocalChecked()),
            "true");

  // A borrow of part of a buffer writes back only that part.
  Local<Uint8Array> part = Run("new Uint8Array(small.buffer, 4, 2)").ToLocalChecked().As<Uint8Array>();
  BufferBorrow piece(isolate(), part.As<ArrayBufferView>());
  piece.data()[0] = 1;
  piece.data()[1] = 2;
  piece.WriteBack();
  EXPECT_EQ(Utf8(Run("Array.from(small.subarray(3, 7)).join()").ToLocalChecked()), "203,1,2,206");
}

// A copy made by NewCopy is an array (or array buffer) of the engine's own,
// as script makes one: a short array has no buffer object until asked for,
// and the bytes stay as they were copied across moving collections, inside
// the object or out of it.
TEST_F(ArrayBufferTest, NewCopyHoldsItsOwnBytes) {
  for (size_t length : {size_t{0}, size_t{50}, size_t{97}, size_t{4096}}) {
    SCOPED_TRACE(length);
    std::vector<uint8_t> bytes(length);
    for (size_t i = 0; i < length; ++i) bytes[i] = static_cast<uint8_t>(i * 7 + 1);
    Local<Uint8Array> copy = Uint8Array::NewCopy(isolate(), bytes.data(), length).ToLocalChecked();
    EXPECT_EQ(copy->ByteLength(), length);
    if (length <= 96) EXPECT_FALSE(copy->HasBuffer());
    SetGlobal("copy", copy);
    bytes.assign(length, 0);  // the copy is not the caller's memory
    MinorGC();
    FullGC();
    EXPECT_EQ(Utf8(Run("copy.every((b, i) => b === ((i * 7 + 1) & 0xff)) + ':' + "
                       "copy.buffer.byteLength")
                       .ToLocalChecked()),
              "true:" + std::to_string(length));

    // The same as an array buffer.
    for (size_t i = 0; i < length; ++i) bytes[i] = static_cast<uint8_t>(i * 5 + 2);
    Local<ArrayBuffer> buffer =
        ArrayBuffer::NewCopy(isolate(), bytes.data(), length).ToLocalChecked();
    EXPECT_EQ(buffer->ByteLength(), length);
    SetGlobal("copied", buffer);
    bytes.assign(length, 0);
    MinorGC();
    FullGC();
    EXPECT_EQ(Utf8(Run("new Uint8Array(copied).every((b, i) => b === ((i * 5 + 2) & 0xff))")
                       .ToLocalChecked()),
              "true");
  }
}

// Out-of-line script bytes are shared, not copied, and stay valid while the
// store lives: after the script lets go, and after a Detach.
TEST_F(ArrayBufferTest, ScriptMadeLargeBufferStoreKeepsItsBytes) {
  std::shared_ptr<BackingStore> store;
  {
    HandleScope scope(isolate());
    Local<ArrayBuffer> big = Run("var big = new ArrayBuffer(4096); new Uint8Array(big)[9] = 99; big")
                                 .ToLocalChecked().As<ArrayBuffer>();
    store = big->GetBackingStore();
    EXPECT_EQ(store->Data(), big->Data());
    EXPECT_EQ(big->GetBackingStore(), store);
    static_cast<uint8_t*>(store->Data())[10] = 100;
    EXPECT_EQ(Utf8(Run("new Uint8Array(big)[10]").ToLocalChecked()), "100");
    BufferBorrow borrow(isolate(), big);
    EXPECT_FALSE(borrow.IsCopy());
    EXPECT_EQ(borrow.data(), store->Data());
    RunOk("big = null; for (let i = 0; i < 1000; ++i) new ArrayBuffer(4096)");
  }
  CollectAll();
  // Freed blocks of this size would be handed out again here.
  RunOk("var reuse = []; for (let i = 0; i < 200; ++i) reuse.push(new Uint8Array(4096).fill(0xee))");
  EXPECT_EQ(static_cast<uint8_t*>(store->Data())[9], 99);

  Local<ArrayBuffer> other = Run("var other = new ArrayBuffer(1024); other").ToLocalChecked().As<ArrayBuffer>();
  std::shared_ptr<BackingStore> kept = other->GetBackingStore();
  static_cast<uint8_t*>(kept->Data())[0] = 5;
  ASSERT_TRUE(other->Detach().FromJust());
  EXPECT_TRUE(other->WasDetached());
  EXPECT_EQ(Utf8(Run("other.byteLength").ToLocalChecked()), "0");
  CollectAll();
  RunOk("for (let i = 0; i < 200; ++i) reuse.push(new Uint8Array(1024).fill(0xee))");
  EXPECT_EQ(static_cast<uint8_t*>(kept->Data())[0], 5);
}

TEST_F(ArrayBufferTest, DetachedBufferViewsReadLengthZero) {
  std::atomic<int> freed{0};
  std::shared_ptr<BackingStore> store =
      ArrayBuffer::NewBackingStore(malloc(32), 32, CountingFree, &freed);
  Local<ArrayBuffer> ab = ArrayBuffer::New(isolate(), std::move(store)).ToLocalChecked();
  Local<Uint32Array> u32 = Uint32Array::New(ab, 8, 4).ToLocalChecked();
  Local<DataView> dv = DataView::New(ab, 4, 12).ToLocalChecked();
  EXPECT_TRUE(ab->IsDetachable());
  SetGlobal("u32", u32);
  ASSERT_TRUE(ab->Detach().FromJust());
  EXPECT_EQ(freed.load(), 1);  // the buffer's reference went at once
  EXPECT_TRUE(ab->WasDetached());
  EXPECT_EQ(ab->ByteLength(), 0u);
  EXPECT_EQ(ab->Data(), nullptr);
  EXPECT_EQ(u32->Length(), 0u);
  EXPECT_EQ(u32->ByteLength(), 0u);
  EXPECT_EQ(dv->ByteLength(), 0u);
  uint8_t sink[8];
  EXPECT_EQ(u32->CopyContents(sink, sizeof sink), 0u);
  EXPECT_EQ(u32->WriteContents(sink, 0, sizeof sink), 0u);
  EXPECT_EQ(Utf8(Run("u32.length + ',' + u32[0]").ToLocalChecked()), "0,undefined");
  EXPECT_EQ(ab->GetBackingStore()->ByteLength(), 0u);

  Local<ArrayBuffer> memory =
      Run("new WebAssembly.Memory({initial: 1}).buffer").ToLocalChecked().As<ArrayBuffer>();
  EXPECT_FALSE(memory->IsDetachable());
  TryCatch try_catch(isolate());
  EXPECT_TRUE(memory->Detach().IsNothing());
  EXPECT_TRUE(try_catch.HasCaught());
  EXPECT_EQ(memory->ByteLength(), 65536u);
}

// A Uint8Array's bytes in one call: the view's own window of its buffer,
// no other kind (not even a proxy of one), and length 0 once detached.
TEST_F(ArrayBufferTest, Uint8ArrayBytesInOneCall) {
  struct Case {
    const char* source;
    const char* bytes;  // the view's bytes as text; null when not a Uint8Array
  } cases[] = {
      {"new Uint8Array([104, 105])", "hi"},
      {"new Uint8Array(new Uint8Array([120, 97, 98, 99, 120]).buffer, 1, 3)", "abc"},
      {"(() => { class B extends Uint8Array {} return B.from([111, 107]); })()", "ok"},
      {"new Uint8Array(0)", ""},
      {"new Uint8ClampedArray(2)", nullptr},
      {"new Uint16Array(2)", nullptr},
      {"new DataView(new ArrayBuffer(2))", nullptr},
      {"new Proxy(new Uint8Array(2), {})", nullptr},
      {"new ArrayBuffer(2)", nullptr},
      {"'hi'", nullptr},
  };
  for (const Case& c : cases) {
    Local<Value> value = Run(c.source).ToLocalChecked();
    FullGC();  // small script-made views keep their bytes inline, and move
    const uint8_t* data = nullptr;
    size_t length = 99;
    bool viewed = value->GetUint8ArrayBytes(&data, &length);
    EXPECT_EQ(viewed, c.bytes != nullptr) << c.source;
    if (!viewed || c.bytes == nullptr) continue;
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(data), length), c.bytes) << c.source;
  }

  std::shared_ptr<BackingStore> store = ArrayBuffer::NewBackingStore(isolate(), 16);
  Local<ArrayBuffer> ab = ArrayBuffer::New(isolate(), std::move(store)).ToLocalChecked();
  Local<Uint8Array> view = Uint8Array::New(ab, 4, 8).ToLocalChecked();
  ASSERT_TRUE(ab->Detach().FromJust());
  const uint8_t* data;
  size_t length = 99;
  EXPECT_TRUE(view->GetUint8ArrayBytes(&data, &length));
  EXPECT_EQ(length, 0u);
}

// A borrow of a script-made buffer's out-of-line bytes is those very bytes,
// and they stay where they are for as long as the borrow lives: when script
// lets go of the buffer, and when the buffer is detached through the layer,
// with several borrows of it and with a store of it held besides.
TEST_F(ArrayBufferTest, ScriptMadeLargeBufferBorrowsKeepTheirBytes) {
  auto refill = [this](const char* size) {
    RunOk(("var reuse = []; for (let i = 0; i < 200; ++i) reuse.push(new Uint8Array(" +
           std::string(size) + ").fill(0xee))").c_str());
  };
  std::unique_ptr<BufferBorrow> only;
  {
    HandleScope scope(isolate());
    Local<Uint8Array> view =
        Run("var lone = new Uint8Array(4096); lone[1] = 11; lone").ToLocalChecked().As<Uint8Array>();
    only = std::make_unique<BufferBorrow>(isolate(), view.As<ArrayBufferView>());
    EXPECT_FALSE(only->IsCopy());
    EXPECT_EQ(only->data(), view->Buffer()->Data());
    RunOk("lone = null");
  }
  CollectAll();
  refill("4096");
  EXPECT_EQ(only->data()[1], 11);
  only.reset();

  struct Case {
    const char* name;
    bool keep_store;  // a store of the buffer is also held across the detach
  } cases[] = {{"borrows alone", false}, {"borrows and a store", true}};
  for (const Case& c : cases) {
    HandleScope scope(isolate());
    Local<Uint8Array> view = Run("var big = new Uint8Array(8192); big[5] = 55; big[2000] = 20; big")
                                 .ToLocalChecked().As<Uint8Array>();
    Local<ArrayBuffer> buffer = view->Buffer();
    std::shared_ptr<BackingStore> store;
    if (c.keep_store) store = buffer->GetBackingStore();
    auto whole = std::make_unique<BufferBorrow>(isolate(), view.As<ArrayBufferView>());
    Local<Uint8Array> part = Uint8Array::New(buffer, 1000, 16).ToLocalChecked();
    BufferBorrow piece(isolate(), part.As<ArrayBufferView>());
    EXPECT_EQ(piece.data(), whole->data() + 1000) << c.name;
    ASSERT_TRUE(buffer->Detach().FromJust()) << c.name;
    EXPECT_EQ(Utf8(Run("big.length + ',' + big.buffer.byteLength").ToLocalChecked()), "0,0")
        << c.name;
    RunOk("big = null");
    store.reset();
    CollectAll();
    refill("8192");
    EXPECT_EQ(whole->data()[5], 55) << c.name;
    whole->data()[2000] = 21;
    whole.reset();
    refill("8192");
    EXPECT_EQ(piece.data()[1000], 21) << c.name;
    EXPECT_EQ(piece.length(), 16u) << c.name;
  }
}

// A typed array without a buffer object, up to 4 KiB, is borrowed as a copy
// and keeps having none; WriteBack finds its bytes where they are by then,
// after minor collections and after the script gave it a buffer. A larger
// one is given its buffer and borrowed in place.
TEST_F(ArrayBufferTest, BufferlessTypedArraysUpToAPageBorrowedAsCopies) {
  RunOk(
      "function make(n) { return new Uint8Array(n); }"
      "var views = [];"
      "for (const n of [200, 3000, 4096, 5000]) {"
      "  let view;"
      "  for (let i = 0; i < 5000; ++i) view = make(n);"
      "  view.fill(7);"
      "  views.push(view);"
      "}");
  struct Case {
    size_t length;
    bool copy;
  } cases[] = {{200, true}, {3000, true}, {4096, true}, {5000, false}};
  std::vector<std::unique_ptr<BufferBorrow>> borrows;
  for (size_t i = 0; i < 4; ++i) {
    Local<Uint8Array> view = Run(("views[" + std::to_string(i) + "]").c_str())
                                 .ToLocalChecked().As<Uint8Array>();
    ASSERT_FALSE(view->HasBuffer()) << "the script made no young array of " << cases[i].length;
    borrows.push_back(std::make_unique<BufferBorrow>(isolate(), view.As<ArrayBufferView>()));
    EXPECT_EQ(borrows.back()->IsCopy(), cases[i].copy) << cases[i].length;
    EXPECT_EQ(borrows.back()->length(), cases[i].length);
    EXPECT_EQ(view->HasBuffer(), !cases[i].copy) << cases[i].length;
  }
  RunOk("views[1].buffer; for (let i = 0; i < 300000; ++i) [i]");
  MinorGC();
  for (size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(borrows[i]->data()[0], 7) << cases[i].length;
    borrows[i]->data()[0] = 1;
    borrows[i]->data()[cases[i].length - 1] = 2;
    borrows[i]->WriteBack();
  }
  EXPECT_EQ(Utf8(Run("views.map((v) => v[0] + '' + v[1] + v[v.length - 1]).join()").ToLocalChecked()),
            "172,172,172,172");
}

// A borrow for filling reads none of the view's bytes, and writes back only
// the range named, whether it is a copy (the 64- and 4096-byte arrays have no
// buffer object) or the bytes in place (8192). Copies come from blocks that
// are used again, so the test borrows twice per view: the second copy may
// start with the first one's bytes, none of which may reach the view.
TEST_F(ArrayBufferTest, BorrowForFillingWritesBackOnlyWhatWasFilled) {
  RunOk(
      "function make(n) { return new Uint8Array(n).fill(9); }"
      "var views = [];"
      "for (const n of [64, 4096, 8192]) {"
      "  let view;"
      "  for (let i = 0; i < 2000; ++i) view = make(n);"
      "  views.push(view);"
      "}");
  for (int i = 0; i < 3; ++i) {
    Local<Uint8Array> view = Run(("views[" + std::to_string(i) + "]").c_str())
                                 .ToLocalChecked().As<Uint8Array>();
    const size_t length = view->ByteLength();
    for (int round = 0; round < 2; ++round) {
      BufferBorrow borrow(isolate(), view.As<ArrayBufferView>(), BufferBorrow::Use::kFill);
      ASSERT_EQ(borrow.length(), length);
      EXPECT_EQ(borrow.IsCopy(), length <= 4096) << length;
      // Bytes outside the filled range stand for whatever a copy's block
      // held; in place they would be the view's own.
      if (borrow.IsCopy()) memset(borrow.data(), 0xee, length);
      borrow.data()[10] = static_cast<uint8_t>(round + 1);
      borrow.data()[11] = 7;
      MinorGC();
      borrow.WriteBack(10, 2);
    }
  }
  EXPECT_EQ(Utf8(Run("views.map((v) => v.findIndex((b, i) => b !== (i === 10 ? 2 : i === 11 ? 7 : 9)))"
                     ".join()").ToLocalChecked()),
            "-1,-1,-1");
}

// The scripts' one-call view test: the byte length of a real typed array or
// data view (0 once detached, a subclass too), -1 for look-alikes, and never
// a throw, whatever it is given.
TEST_F(ArrayBufferTest, ByteLengthFunctionAnswersOnlyRealViews) {
  Local<Function> size = ArrayBufferView::NewByteLengthFunction(context()).ToLocalChecked();
  SetGlobal("size", size);
  struct Case {
    const char* source;
    const char* answer;
  } cases[] = {
      {"size(new Uint8Array(5))", "5"},
      {"size(new Float64Array(3))", "24"},
      {"size(new Uint16Array(new ArrayBuffer(64), 8, 4))", "8"},
      {"size(new DataView(new ArrayBuffer(10), 3))", "7"},
      {"size(new DataView(new SharedArrayBuffer(6), 1, 2))", "2"},
      {"size((() => { class B extends Uint8Array {} return new B(4); })())", "4"},
      {"size(new Uint8Array(0))", "0"},
      {"size(new Proxy(new Uint8Array(2), {}))", "-1"},
      {"size(Object.create(Uint8Array.prototype))", "-1"},
      {"size({ byteLength: 4, buffer: new ArrayBuffer(4) })", "-1"},
      {"size(new ArrayBuffer(4))", "-1"},
      {"size([1, 2])", "-1"},
      {"size('text')", "-1"},
      {"size()", "-1"},
      {"size(null)", "-1"},
      {"const { proxy, revoke } = Proxy.revocable({}, {}); revoke(); size(proxy)", "-1"},
  };
  for (const Case& c : cases) {
    Local<Value> answer;
    ASSERT_TRUE(Run(c.source).ToLocal(&answer)) << c.source;
    EXPECT_EQ(Utf8(answer), c.answer) << c.source;
  }

  std::shared_ptr<BackingStore> store = ArrayBuffer::NewBackingStore(isolate(), 16);
  Local<ArrayBuffer> ab = ArrayBuffer::New(isolate(), std::move(store)).ToLocalChecked();
  SetGlobal("u8", Uint8Array::New(ab, 4, 8).ToLocalChecked());
  SetGlobal("dv", DataView::New(ab, 2, 6).ToLocalChecked());
  EXPECT_EQ(Utf8(Run("size(u8) + ',' + size(dv)").ToLocalChecked()), "8,6");
  ASSERT_TRUE(ab->Detach().FromJust());
  EXPECT_EQ(Utf8(Run("size(u8) + ',' + size(dv)").ToLocalChecked()), "0,0");
}

// Every kind over a plain and a shared buffer: offset, length, byte length,
// element size and buffer identity; misaligned and out-of-range ranges fail.
TEST_F(ArrayBufferTest, EveryTypedArrayKind) {
  using Make = MaybeLocal<TypedArray> (*)(Local<ArrayBuffer>, size_t, size_t);
  using MakeShared = MaybeLocal<TypedArray> (*)(Local<SharedArrayBuffer>, size_t, size_t);
  struct Kind {
    const char* name;
    size_t size;
    Make make;
    MakeShared make_shared;
  };
#define KIND(Name, size)                                                          \
  {#Name, size,                                                                   \
   [](Local<ArrayBuffer> b, size_t o, size_t l) -> MaybeLocal<TypedArray> {       \
     return Name::New(b, o, l).FromMaybe(Local<TypedArray>());                    \
   },                                                                             \
   [](Local<SharedArrayBuffer> b, size_t o, size_t l) -> MaybeLocal<TypedArray> { \
     return Name::New(b, o, l).FromMaybe(Local<TypedArray>());                    \
   }}
  const Kind kinds[] = {
      KIND(Uint8Array, 1),     KIND(Uint8ClampedArray, 1), KIND(Int8Array, 1),
      KIND(Uint16Array, 2),    KIND(Int16Array, 2),        KIND(Uint32Array, 4),
      KIND(Int32Array, 4),     KIND(Float32Array, 4),      KIND(Float64Array, 8),
      KIND(BigInt64Array, 8),  KIND(BigUint64Array, 8),
  };
#undef KIND
  Local<ArrayBuffer> ab = ArrayBuffer::New(isolate(), 64).ToLocalChecked();
  Local<SharedArrayBuffer> sab = SharedArrayBuffer::New(isolate(), 64).ToLocalChecked();
  for (const Kind& kind : kinds) {
    SCOPED_TRACE(kind.name);
    for (int shared = 0; shared < 2; ++shared) {
      Local<TypedArray> view = shared ? kind.make_shared(sab, 8, 3).ToLocalChecked()
                                      : kind.make(ab, 8, 3).ToLocalChecked();
      EXPECT_EQ(view->Length(), 3u);
      EXPECT_EQ(view->ByteOffset(), 8u);
      EXPECT_EQ(view->ByteLength(), 3 * kind.size);
      EXPECT_TRUE(view->HasBuffer());
      Local<Value> buffer = view->Buffer();
      EXPECT_TRUE(shared ? buffer == sab : buffer == ab);
      SetGlobal("view", view);
      EXPECT_EQ(Utf8(Run("view.constructor.name").ToLocalChecked()), kind.name);
      EXPECT_EQ(Utf8(Run("view.BYTES_PER_ELEMENT").ToLocalChecked()), std::to_string(kind.size));
    }
    TryCatch try_catch(isolate());
    EXPECT_TRUE(kind.make(ab, 64 - kind.size, 2).IsEmpty());  // runs past the end
    EXPECT_TRUE(try_catch.HasCaught());
    try_catch.Reset();
    if (kind.size > 1) {
      EXPECT_TRUE(kind.make(ab, 1, 1).IsEmpty());  // misaligned
      EXPECT_TRUE(try_catch.HasCaught());
    }
  }
}

TEST_F(ArrayBufferTest, DataViewOverPlainAndSharedBuffers) {
  Local<ArrayBuffer> ab = ArrayBuffer::New(isolate(), 16).ToLocalChecked();
  static_cast<uint8_t*>(ab->Data())[5] = 0x12;
  static_cast<uint8_t*>(ab->Data())[6] = 0x34;
  Local<DataView> dv = DataView::New(ab, 4, 8).ToLocalChecked();
  EXPECT_EQ(dv->ByteOffset(), 4u);
  EXPECT_EQ(dv->ByteLength(), 8u);
  EXPECT_TRUE(dv->Buffer() == ab);
  SetGlobal("dv", dv);
  EXPECT_EQ(Utf8(Run("dv.getUint16(1).toString(16)").ToLocalChecked()), "1234");
  RunOk("dv.setUint8(7, 9)");
  uint8_t copy[16];
  EXPECT_EQ(dv->CopyContents(copy, sizeof copy), 8u);
  EXPECT_EQ(copy[7], 9);
  EXPECT_EQ(dv->CopyContents(copy, 2), 2u);
  // From an offset into the view: the bytes there, cut at the view's end.
  EXPECT_EQ(dv->CopyContents(copy, 1, 2), 2u);
  EXPECT_EQ(copy[0], 0x12);
  EXPECT_EQ(copy[1], 0x34);
  EXPECT_EQ(dv->CopyContents(copy, 7, 4), 1u);
  EXPECT_EQ(copy[0], 9);
  EXPECT_EQ(dv->CopyContents(copy, 8, 4), 0u);
  // Writing mirrors it, into a script-made array that has no buffer object
  // (its bytes inside the object) as into this view.
  const uint8_t bytes[] = {1, 2, 3, 4};
  EXPECT_EQ(dv->WriteContents(bytes, 6, 4), 2u);
  EXPECT_EQ(Utf8(Run("dv.getUint8(6) + ',' + dv.getUint8(7)").ToLocalChecked()), "1,2");
  EXPECT_EQ(dv->WriteContents(bytes, 8, 4), 0u);
  Local<Uint8Array> small = Run("globalThis.small = new Uint8Array(5)").ToLocalChecked()
                                .As<Uint8Array>();
  EXPECT_EQ(small->WriteContents(bytes, 2, 4), 3u);
  EXPECT_FALSE(small->HasBuffer());
  EXPECT_EQ(Utf8(Run("small.join()").ToLocalChecked()), "0,0,1,2,3");

  Local<SharedArrayBuffer> sab = SharedArrayBuffer::New(isolate(), 16).ToLocalChecked();
  Local<DataView> sdv = DataView::New(sab, 0, 16).ToLocalChecked();
  SetGlobal("sdv", sdv);
  RunOk("sdv.setInt32(0, -2)");
  EXPECT_EQ(static_cast<uint8_t*>(sab->Data())[3], 0xfe);
  TryCatch try_catch(isolate());
  EXPECT_TRUE(DataView::New(ab, 10, 8).IsEmpty());
  EXPECT_TRUE(try_catch.HasCaught());
}

// A shared store made here backs buffers in this isolate and in one on
// another thread; all name the same memory, which outlives them all. Shared
// stores can be made before any context exists.
TEST_F(ArrayBufferTest, SharedMemoryBetweenThreads) {
  std::shared_ptr<BackingStore> store = SharedArrayBuffer::NewBackingStore(isolate(), 8);
  ASSERT_TRUE(store);
  EXPECT_TRUE(store->IsShared());
  Local<SharedArrayBuffer> here = SharedArrayBuffer::New(isolate(), store).ToLocalChecked();
  EXPECT_EQ(here->Data(), store->Data());
  SetGlobal("here", here);
  RunOk("new Int32Array(here)[0] = 41");

  bool made_without_context = false;
  std::thread worker([store, &made_without_context] {
    Isolate* iso = Isolate::New(Isolate::CreateParams());
    iso->Enter();
    made_without_context = SharedArrayBuffer::NewBackingStore(iso, 4) != nullptr;
    {
      HandleScope scope(iso);
      Local<Context> ctx = Context::New(iso);
      Context::Scope context_scope(ctx);
      Local<SharedArrayBuffer> there = SharedArrayBuffer::New(iso, store).ToLocalChecked();
      ctx->Global()->Set(ctx, String::NewFromUtf8(iso, "there").ToLocalChecked(), there).FromJust();
      Local<Script> script = Script::Compile(
          ctx, String::NewFromUtf8(iso, "Atomics.add(new Int32Array(there), 0, 1)").ToLocalChecked())
          .ToLocalChecked();
      script->Run(ctx).ToLocalChecked();
    }
    iso->Exit();
    iso->Dispose();
  });
  worker.join();
  EXPECT_TRUE(made_without_context);
  EXPECT_EQ(Utf8(Run("new Int32Array(here)[0]").ToLocalChecked()), "42");
  std::shared_ptr<BackingStore> again = here->GetBackingStore();
  EXPECT_EQ(again->Data(), store->Data());
  store.reset();
  RunOk("here = null");
  CollectAll();
  EXPECT_EQ(static_cast<int32_t*>(again->Data())[0], 42);
}

TEST_F(ArrayBufferTest, ReallocateKeepsThePrefix) {
  std::unique_ptr<BackingStore> store = ArrayBuffer::NewBackingStore(isolate(), 64);
  memset(store->Data(), 0xab, 64);
  store = BackingStore::Reallocate(isolate(), std::move(store), 16);
  ASSERT_TRUE(store);
  EXPECT_EQ(store->ByteLength(), 16u);
  EXPECT_EQ(static_cast<uint8_t*>(store->Data())[15], 0xab);

  std::atomic<int> freed{0};
  std::unique_ptr<BackingStore> own =
      ArrayBuffer::NewBackingStore(malloc(8), 8, CountingFree, &freed);
  memset(own->Data(), 0x5a, 8);
  own = BackingStore::Reallocate(isolate(), std::move(own), 32);
  EXPECT_EQ(freed.load(), 1);
  EXPECT_EQ(own->ByteLength(), 32u);
  EXPECT_EQ(static_cast<uint8_t*>(own->Data())[7], 0x5a);
}

// The isolate's allocator is asked for zeroed memory unless the caller says
// it fills the store itself.
TEST(ArrayBufferAllocatorTest, ZeroFillFollowsTheRequest) {
  struct Counting : ArrayBufferAllocator {
    void* Allocate(size_t n) override { ++zeroed; return calloc(n, 1); }
    void* AllocateUninitialized(size_t n) override { ++raw; return malloc(n); }
    void Free(void* p, size_t n) override { ++freed; free(p); }
    int zeroed = 0, raw = 0, freed = 0;
  } allocator;
  Isolate::CreateParams params;
  params.array_buffer_allocator = &allocator;
  Isolate* isolate = Isolate::New(params);
  isolate->Enter();
  EXPECT_EQ(isolate->GetArrayBufferAllocator(), &allocator);
  {
    HandleScope scope(isolate);
    Local<Context> context = Context::New(isolate);
    Context::Scope context_scope(context);
    ArrayBuffer::New(isolate, 100).ToLocalChecked();
    ArrayBuffer::NewBackingStore(isolate, 100, BackingStoreInitializationMode::kUninitialized);
    EXPECT_EQ(allocator.zeroed, 1);
    EXPECT_EQ(allocator.raw, 1);
    EXPECT_EQ(allocator.freed, 1);
  }
  isolate->Exit();
  isolate->Dispose();
  EXPECT_EQ(allocator.freed, 2);
}

// The engine does not see an external buffer's bytes by itself: without
// the layer's counting, dropped buffers piled up to gigabytes before any
// collection came.
TEST(ArrayBufferAllocatorTest, DroppedBuffersBringCollections) {
  struct Live : ArrayBufferAllocator {
    void* Allocate(size_t n) override { Add(n); return calloc(n, 1); }
    void* AllocateUninitialized(size_t n) override { Add(n); return malloc(n); }
    void Free(void* p, size_t n) override { live -= n; free(p); }
    void Add(size_t n) { peak = std::max(peak.load(), live += n); }
    std::atomic<size_t> live{0}, peak{0};
  } allocator;
  Isolate::CreateParams params;
  params.array_buffer_allocator = &allocator;
  Isolate* isolate = Isolate::New(params);
  isolate->Enter();
  {
    HandleScope scope(isolate);
    Local<Context> context = Context::New(isolate);
    Context::Scope context_scope(context);
    for (int i = 0; i < 2000; ++i) {
      HandleScope inner(isolate);
      ArrayBuffer::New(isolate, 1 << 20).ToLocalChecked();
    }
  }
  isolate->Exit();
  isolate->Dispose();
  EXPECT_LT(allocator.peak.load(), size_t{512} << 20);
  EXPECT_EQ(allocator.live.load(), 0u);
}

// The bytes of a script-made buffer stay with their store when the isolate
// that made them goes away.
TEST(ArrayBufferStoreTest, ScriptBytesOutliveTheirIsolate) {
  Isolate* isolate = Isolate::New(Isolate::CreateParams());
  isolate->Enter();
  std::shared_ptr<BackingStore> store;
  {
    HandleScope scope(isolate);
    Local<Context> context = Context::New(isolate);
    Context::Scope context_scope(context);
    Local<Script> script = Script::Compile(
        context, String::NewFromUtf8(isolate, "new Uint8Array(2048).fill(7).buffer").ToLocalChecked())
        .ToLocalChecked();
    store = script->Run(context).ToLocalChecked().As<ArrayBuffer>()->GetBackingStore();
  }
  isolate->Exit();
  isolate->Dispose();
  std::vector<void*> reuse;
  for (int i = 0; i < 200; ++i) reuse.push_back(memset(malloc(2048), 0xee, 2048));
  EXPECT_EQ(static_cast<uint8_t*>(store->Data())[2047], 7);
  for (void* p : reuse) free(p);
}

}  // namespace
