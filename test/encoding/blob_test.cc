// The blob binding driven from script as the built-in Blob class drives it:
// blobs from views and blobs, slices across ranges, copies at once and on
// the thread pool, the keyed store, the lifetime of shared ranges, and
// handing a blob's ranges to another context.
#include <uv.h>

#include "core/binding_object.h"
#include "encoding/blob.h"
#include "encoding/buffer_test.h"

namespace fesk {
namespace {

class BlobTest : public BufferTest {
 protected:
  void SetUp() override {
    BufferTest::SetUp();
    SetGlobal("bb", LoadBinding("blob"));
    RunChecked(
        // A fresh view of the bytes (n of them, counting up from `from`).
        "var seq = (n, from = 0) => Uint8Array.from({ length: n }, (_, i) => (from + i) & 255);"
        // A blob of the parts; it carries its size for use as a part.
        "var blob = (...parts) => { const n = parts.reduce((n, p) => n + (p.byteLength ?? p.size), 0);"
        "  const b = bb.createBlob(parts, n); b.size = n; return b; };"
        "var bytes = (b) => new Uint8Array(b.getArrayBuffer());");
  }
};

TEST_F(BlobTest, BuildsSlicesAndCopiesRanges) {
  ExpectAll({
      {"bytes(bb.createBlob([], 0)).length", "0"},
      {"bytes(blob(seq(3), seq(2, 10)))", "0,1,2,10,11"},
      // A view over the start of a larger buffer gives only its own bytes,
      // and the whole buffer is taken from script.
      {"(() => { const ab = new ArrayBuffer(200); new Uint8Array(ab).fill(7);"
       "  const b = bb.createBlob([new Uint8Array(ab, 0, 150)], 150);"
       "  const out = bytes(b); return [ab.byteLength, out.length, out[0], out[149]]; })()",
       "0,150,7,7"},
      {"(() => { const v = seq(4); blob(v); return v.length; })()", "0"},
      // Blobs as parts share their ranges.
      {"(() => { const a = blob(seq(2)); return bytes(blob(a, seq(1, 9), a)); })()",
       "0,1,9,0,1"},
      // A slice of a slice and another part, cut across the boundary.
      {"(() => { const s = blob(seq(6)).slice(2, 5); s.size = 3;"
       "  return bytes(blob(s, seq(3, 20)).slice(1, 5)); })()",
       "3,4,20,21"},
      {"bytes(blob(seq(5)).slice(3, 3)).length", "0"},
      {"bytes(blob(seq(5), seq(5, 5)).slice(0, 10))", "0,1,2,3,4,5,6,7,8,9"},
      {"bytes(blob(seq(5), seq(5, 5)).slice(5, 10))", "5,6,7,8,9"},
  });
}

TEST_F(BlobTest, SlicesKeepTheBytesAfterTheBlobIsCollected) {
  RunChecked(
      "var slice = (() => { const b = blob(seq(300), seq(2)); return b.slice(290, 302); })();");
  FullGC();
  FullGC();
  EXPECT_EQ(Eval("bytes(slice)"), "34,35,36,37,38,39,40,41,42,43,0,1");
}

TEST_F(BlobTest, SmallBlobsCopyAtOnceLargeOnesOnThePool) {
  // [parts, whether run() answers at once]
  ExpectAll({
      {"new bb.BlobCopyJob(blob(seq(1000), seq(1000), seq(2095))).run().byteLength", "4095"},
      {"new bb.BlobCopyJob(blob()).run().byteLength", "0"},
      {"new bb.BlobCopyJob(blob(seq(4096))).run()", "undefined"},
      {"new bb.BlobCopyJob(blob(seq(1), seq(1), seq(1), seq(1))).run()", "undefined"},
  });
  uv_run(loop(), UV_RUN_DEFAULT);

  RunChecked(
      "var done = [];"
      "for (const parts of [[seq(5000, 1)], [seq(1), seq(1, 1), seq(1, 2), seq(1, 3)]]) {"
      "  const job = new bb.BlobCopyJob(blob(...parts));"
      "  job.ondone = (err, ab) => done.push([err, new Uint8Array(ab).length,"
      "    new Uint8Array(ab).slice(0, 4).join(' ')].join('|'));"
      "  job.run();"
      "}");
  // The loop thread sees nothing until the completions run.
  EXPECT_EQ(Eval("done.length"), "0");
  FullGC();
  uv_run(loop(), UV_RUN_DEFAULT);
  EXPECT_EQ(Eval("done.sort().join()"), "|4|0 1 2 3,|5000|1 2 3 4");
}

TEST_F(BlobTest, StoreKeepsBlobsUnderKeys) {
  RunChecked(
      "bb.storeDataObject('k', blob(seq(3)), 3, 'text/plain');"
      "bb.storeDataObject('k', blob(seq(2, 50)), 2, 'a/\\u00e9');"
      "bb.storeDataObject('other', blob(seq(1)), 1, '');");
  FullGC();
  ExpectAll({
      {"(() => { const [b, n, t] = bb.getDataObject('k'); return [bytes(b), n, t].join('|'); })()",
       "50,51|2|a/\u00e9"},
      {"bb.getDataObject('missing')", "undefined"},
      {"(bb.revokeDataObject('other'), bb.getDataObject('other'))", "undefined"},
      {"bb.revokeDataObject('never there')", "undefined"},
  });

  // A replaced record's blob and a revoked one are collectable: what lives
  // is the store and the blob under 'k'.
  FullGC();
  FullGC();
  EXPECT_EQ(env()->resources().live_binding_objects(), 2u);
  RunChecked("bb.storeDataObject('x', blob(seq(1)), 1, ''); bb.storeDataObject('x', blob(), 0, '');"
             "bb.revokeDataObject('x');");
  FullGC();
  FullGC();
  EXPECT_EQ(env()->resources().live_binding_objects(), 2u);
}

TEST_F(BlobTest, TransferSharesRangesOnlyInTheOwnContext) {
  auto* blob = BindingObject::Unwrap<Blob>(RunChecked("blob(seq(3, 4))").As<engine::Object>());
  ASSERT_NE(blob, nullptr);
  std::unique_ptr<TransferData> data = blob->CloneForMessage();
  auto* transfer = static_cast<BlobTransferData*>(data.get());

  StrongRef copy = transfer->Deserialize(env(), context());
  ASSERT_TRUE(copy);
  SetGlobal("copy", copy.get()->object());
  EXPECT_EQ(Eval("bytes(copy)"), "4,5,6");
  EXPECT_EQ(copy.get_as<Blob>()->entries()[0].store, blob->entries()[0].store);

  engine::Local<engine::Context> other = engine::Context::New(isolate());
  engine::TryCatch try_catch(isolate());
  EXPECT_FALSE(transfer->Deserialize(env(), other));
  ASSERT_TRUE(try_catch.HasCaught());
  SetGlobal("error", try_catch.Exception());
  EXPECT_EQ(Eval("error.code"), "ERR_TRANSFER_CONTEXT_MISMATCH");
}

}  // namespace
}  // namespace fesk
