// Strings: UTF-8 in and out (invalid and astral input, cuts at character
// boundaries), external strings and their disposal, size limits, symbols.
#include <string>
#include <thread>
#include <vector>

#include "engine/engine_test.h"

using namespace engine;

namespace {

// The text's own length bounds the copy, so embedded NULs survive and a test can compare exact
// UTF-16 units, lone surrogates included.
std::u16string Units(Isolate* isolate, Local<Value> value) {
  String::Value text(isolate, value);
  return std::u16string(reinterpret_cast<const char16_t*>(*text), text.length());
}

// Each invalid sequence becomes U+FFFD by the maximal-subpart rule.
TEST_F(EngineTest, Utf8DecodingReplacesInvalidSequences) {
  // The number of U+FFFD depends on how far a sequence could still have been valid. E2 82 is the
  // start of a real three-byte character, so the cut gives one replacement. In ED A0 80 the A0 may
  // not follow ED, so each of the three bytes is replaced on its own. F4 90 80 80 lies above
  // U+10FFFF and gives four.
  struct {
    // A std::string built from a plain literal stops at the first NUL, so the case with an
    // embedded NUL passes its length of 3. Literals such as "\xE2\x82" "A" are split because a hex
    // escape takes in any hex digits that follow it.
    std::string bytes;
    std::u16string units;
  } cases[] = {
      {"plain", u"plain"},
      {"caf\xC3\xA9", u"caf\u00E9"},
      {"\xE2\x82\xAC", u"\u20AC"},
      {"\xF0\x9F\x98\x80!", u"\U0001F600!"},
      {std::string("a\0b", 3), std::u16string(u"a\0b", 3)},
      {"\x80", u"\uFFFD"},
      {"\xFF", u"\uFFFD"},
      {"a\xC3", u"a\uFFFD"},
      {"\xE2\x82", u"\uFFFD"},
      {"\xE2\x82" "A", u"\uFFFDA"},
      {"\xED\xA0\x80", u"\uFFFD\uFFFD\uFFFD"},
      {"\xC0\xAF", u"\uFFFD\uFFFD"},
      {"\xE0\x80\xAF", u"\uFFFD\uFFFD\uFFFD"},
      {"\xF4\x90\x80\x80", u"\uFFFD\uFFFD\uFFFD\uFFFD"},
      {"\xF0\x9F\x98", u"\uFFFD"},
      {"\xF0\x9F\x98" "\xF0\x9F\x98\x80", u"\uFFFD\U0001F600"},
  };
  for (auto& c : cases) {
    // The explicit byte count is what carries the NUL case through; the truncated cases also end
    // exactly at the cut.
    Local<String> s = String::NewFromUtf8(isolate(), c.bytes.data(), NewStringType::kNormal,
                                          static_cast<int>(c.bytes.size()))
                          .ToLocalChecked();
    EXPECT_EQ(Units(isolate(), s), c.units) << c.bytes;
  }
}

// Four ways out must give the same bytes: Utf8Length, WriteUtf8, String::Utf8Value and the Utf8
// helper. A lone surrogate has no UTF-8 form and comes out as the three bytes EF BF BD, in the
// length count as well as in the text.
TEST_F(EngineTest, Utf8OutputAgreesEverywhere) {
  struct {
    std::u16string units;
    std::string utf8;
  } cases[] = {
      {u"", ""},
      {u"ascii", "ascii"},
      {u"\u00E9\u00FF", "\xC3\xA9\xC3\xBF"},
      {u"\u20AC\U0001F600", "\xE2\x82\xAC\xF0\x9F\x98\x80"},
      {u"\xD800" "a", "\xEF\xBF\xBD" "a"},
      {u"a\xDC00", "a\xEF\xBF\xBD"},
      {u"\xDC00\xD800", "\xEF\xBF\xBD\xEF\xBF\xBD"},
      {std::u16string(u"x\0y", 3), std::string("x\0y", 3)},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.utf8);
    Local<String> s =
        String::NewFromTwoByte(isolate(), reinterpret_cast<const uint16_t*>(c.units.data()),
                               NewStringType::kNormal, static_cast<int>(c.units.size()))
            .ToLocalChecked();
    EXPECT_EQ(s->Utf8Length(isolate()), static_cast<int>(c.utf8.size()));
    // The spare bytes leave room for the terminator, and the '#' filler makes sure that a NUL
    // found after the text was really written by the call.
    std::string out(c.utf8.size() + 4, '#');
    int nchars = -1;
    int written = s->WriteUtf8(isolate(), &out[0], static_cast<int>(out.size()), &nchars);
    EXPECT_EQ(written, static_cast<int>(c.utf8.size()));
    EXPECT_EQ(out.substr(0, written), c.utf8);
    EXPECT_EQ(out[written], '\0');
    // The count is in UTF-16 units, not characters or bytes: for the euro sign and the emoji it is
    // 3, while 7 bytes are written.
    EXPECT_EQ(nchars, s->Length());
    String::Utf8Value value(isolate(), s);
    EXPECT_EQ(std::string(*value, value.length()), c.utf8);
    EXPECT_EQ(Utf8(s), c.utf8);
    // Valid text survives the way back unchanged.
    if (c.utf8.find("\xEF\xBF\xBD") == std::string::npos) {
      // Cases whose output holds U+FFFD are left out, since the replaced surrogate cannot be
      // recovered from the bytes.
      Local<String> back = String::NewFromUtf8(isolate(), c.utf8.data(), NewStringType::kNormal,
                                               static_cast<int>(c.utf8.size()))
                               .ToLocalChecked();
      EXPECT_TRUE(back->StringEquals(s));
    }
  }
}

// "a€😀b" is 1 + 3 + 4 + 1 bytes from 1 + 1 + 2 + 1 code units.
TEST_F(EngineTest, WriteUtf8StopsAtCharacterBoundaries) {
  // The literal is split before "b", which would otherwise be read as part of the \x80 escape.
  Local<String> s = String::NewFromUtf8(isolate(), "a\xE2\x82\xAC\xF0\x9F\x98\x80" "b")
                        .ToLocalChecked();
  // With capacity 7 the "a" and the euro sign take 4 bytes; the emoji needs 4 and only 3 are left,
  // so the write stops at 4 bytes and 2 units. Capacity 9 holds the text but no terminator, and 10
  // holds both. A capacity of -1 sets no limit, so the buffer itself must be large enough.
  struct {
    int capacity;
    int bytes;
    int units;
    bool nul;
  } cases[] = {{0, 0, 0, false}, {1, 1, 1, false}, {3, 1, 1, false}, {4, 4, 2, false},
               {7, 4, 2, false}, {8, 8, 4, false}, {9, 9, 5, false}, {10, 9, 5, true},
               {-1, 9, 5, true}};
  for (auto& c : cases) {
    char buf[16];
    memset(buf, '#', sizeof(buf));
    int nchars = -1;
    EXPECT_EQ(s->WriteUtf8(isolate(), buf, c.capacity, &nchars), c.bytes) << c.capacity;
    EXPECT_EQ(nchars, c.units) << c.capacity;
    // The byte just after the text tells whether a terminator was written: it is left out silently
    // when there is no room, and the returned byte count does not include it in either case.
    EXPECT_EQ(buf[c.bytes], c.nul ? '\0' : '#') << c.capacity;
    memset(buf, '#', sizeof(buf));
    // The second pass repeats the write with termination turned off, so the byte after the text
    // must stay '#' even for capacities 10 and -1, where the first pass put a NUL.
    s->WriteUtf8(isolate(), buf, c.capacity, nullptr,
                 String::NO_NULL_TERMINATION | String::REPLACE_INVALID_UTF8);
    EXPECT_EQ(buf[c.bytes], '#') << c.capacity;
  }
}

// One-byte strings take a block-copy road while the text is ASCII: every
// capacity must still end on a whole character, with a two-byte character
// before, inside and after the eight-byte blocks.
TEST_F(EngineTest, WriteUtf8OfOneByteTextAtEveryCapacity) {
  // The non-ASCII characters sit at index 17, at index 0, and at indexes 7 and 24. Index 7 is the
  // last place in a first block of eight.
  for (const std::string& text : {std::string("abcdefghijklmnopq\xE9r"),
                                  std::string("\xE9" "abcdefghijklmnop"),
                                  std::string("abcdefg\xE9hijklmnopqrstuvw\xFF")}) {
    Local<String> s = String::NewFromOneByte(isolate(),
                                             reinterpret_cast<const uint8_t*>(text.data()),
                                             NewStringType::kNormal,
                                             static_cast<int>(text.size()))
                          .ToLocalChecked();
    std::string utf8;
    // This table is the reference for the loop below: the write may end only at one of these
    // offsets or at zero.
    std::vector<size_t> ends;  // byte length after each character
    for (unsigned char c : text) {
      if (c < 0x80) {
        utf8 += static_cast<char>(c);
      } else {
        // Latin-1 characters from 0x80 up take two bytes. For 0xE9 the top bits give 0xC0 | 3 =
        // 0xC3 and the low six give 0x80 | 0x29 = 0xA9.
        utf8 += static_cast<char>(0xC0 | (c >> 6));
        utf8 += static_cast<char>(0x80 | (c & 0x3F));
      }
      ends.push_back(utf8.size());
    }
    for (size_t capacity = 0; capacity <= utf8.size(); ++capacity) {
      // Counts the characters that fit whole. In the third text seven letters end at byte 7 and
      // the next character ends at 9, so capacity 8 must give 7 units and 7 bytes.
      size_t units = 0;
      while (units < ends.size() && ends[units] <= capacity) ++units;
      const size_t bytes = units == 0 ? 0 : ends[units - 1];
      // One byte more than the whole text, so that out[bytes] can still be checked when everything
      // fits.
      std::string out(utf8.size() + 1, '#');
      int nchars = -1;
      EXPECT_EQ(s->WriteUtf8(isolate(), &out[0], static_cast<int>(capacity), &nchars,
                             String::NO_NULL_TERMINATION),
                static_cast<int>(bytes))
          << capacity;
      EXPECT_EQ(nchars, static_cast<int>(units)) << capacity;
      EXPECT_EQ(out.substr(0, bytes), utf8.substr(0, bytes)) << capacity;
      EXPECT_EQ(out[bytes], '#') << capacity;
    }
  }
}

// A string joined from pieces (a rope) writes what its flat copy writes, at
// every capacity and with or without the NUL: one-byte ropes are read piece
// by piece, two-byte ones (here a surrogate pair split between two pieces)
// are flattened first.
TEST_F(EngineTest, WriteUtf8OfRopesAgreesWithFlatText) {
  const std::vector<std::vector<std::string>> texts = {
      {"/tmp/a-directory-of-some-length/", "files/", "12345"},
      {"caf\xC3\xA9-and-more-than-a-few-one-byte-characters", "/\xC3\xBF", "-end"},
      {"two-byte text split in two at a pair \xED\xA0\xBD", "\xED\xB8\x80 after the pair"},
  };
  for (const auto& pieces : texts) {
    Local<String> rope;
    std::string joined;
    for (const std::string& piece : pieces) {
      Local<String> part = String::NewFromUtf8(isolate(), piece.data(), NewStringType::kNormal,
                                               static_cast<int>(piece.size()))
                               .ToLocalChecked();
      // The first piece starts the rope while the handle is still empty; later pieces are joined
      // on with Concat.
      rope = rope.IsEmpty() ? part : String::Concat(isolate(), rope, part);
      joined += piece;
    }
    Local<String> flat = String::NewFromUtf8(isolate(), joined.data(), NewStringType::kNormal,
                                             static_cast<int>(joined.size()))
                             .ToLocalChecked();
    const int full = flat->Utf8Length(isolate());
    // The range runs one past the full length, because only there does the terminator fit as well.
    for (int capacity = 0; capacity <= full + 1; ++capacity) {
      for (int options : {0, static_cast<int>(String::NO_NULL_TERMINATION)}) {
        // Both buffers start with the same filler and are compared whole, so a stray byte after
        // the text or a differing terminator fails the test too, not just differing text.
        std::string a(full + 2, '#'), b(full + 2, '#');
        int units_a = -1, units_b = -1;
        const int written_a = flat->WriteUtf8(isolate(), &a[0], capacity, &units_a, options);
        const int written_b = rope->WriteUtf8(isolate(), &b[0], capacity, &units_b, options);
        EXPECT_EQ(written_b, written_a) << joined << " " << capacity;
        EXPECT_EQ(units_b, units_a) << joined << " " << capacity;
        EXPECT_EQ(b, a) << joined << " " << capacity;
      }
    }
    std::string all(full, '#');
    // The buffer has exactly the size of the text, so this unlimited write is only within bounds
    // because no NUL is added.
    EXPECT_EQ(rope->WriteUtf8(isolate(), &all[0], -1, nullptr, String::NO_NULL_TERMINATION),
              full);
    EXPECT_EQ(all, Utf8(flat));
  }
}

TEST_F(EngineTest, WriteAndWriteOneByteRanges) {
  Local<String> s = Run("'\\u20ACabcd'").ToLocalChecked().As<String>();
  uint16_t units[8];
  // Filling with 0xFF bytes makes each untouched unit read as 0xFFFF.
  memset(units, 0xFF, sizeof(units));
  EXPECT_EQ(s->Write(isolate(), units, 1, 2), 2);
  EXPECT_EQ(units[0], 'a');
  EXPECT_EQ(units[1], 'b');
  EXPECT_EQ(units[2], 0xFFFF);  // exactly the units asked for: no room assumed
  // Without a length the write runs from index 3 to the end, giving 'c' and 'd', and then adds a
  // NUL. That NUL replaces the 0xFFFF which the bounded write had left in units[2].
  EXPECT_EQ(s->Write(isolate(), units, 3), 2);
  EXPECT_EQ(units[1], 'd');
  EXPECT_EQ(units[2], 0);
  uint8_t bytes[8];
  memset(bytes, 0xFF, sizeof(bytes));
  // Asking for 10 characters of a five-character string writes and returns 5. Units above 0xFF are
  // not replaced but cut to their low byte.
  EXPECT_EQ(s->WriteOneByte(isolate(), bytes, 0, 10, String::NO_NULL_TERMINATION), 5);
  EXPECT_EQ(bytes[0], 0xAC);  // low byte of U+20AC
  EXPECT_EQ(bytes[4], 'd');
  EXPECT_EQ(bytes[5], 0xFF);
  EXPECT_EQ(s->Write(isolate(), units, 9, 3), 0);  // start past the end
}

TEST_F(EngineTest, Utf8ValueKeepsEmbeddedNuls) {
  Local<Value> v = Run("'a\\0b\\0'").ToLocalChecked();
  String::Utf8Value text(isolate(), v);
  ASSERT_EQ(text.length(), 4);
  EXPECT_EQ(std::string(*text, 4), std::string("a\0b\0", 4));
  // The terminator comes after the counted length, so the NUL that ends the text itself is not
  // taken for it.
  EXPECT_EQ((*text)[4], '\0');

  // The TryCatch must stand before the conversion, which runs the object's toString. When that
  // throws, the value holds a null pointer and length 0, so callers have to check the pointer
  // before they use it as text.
  TryCatch try_catch(isolate());
  String::Utf8Value failed(isolate(), Run("({ toString() { throw 1; } })").ToLocalChecked());
  EXPECT_EQ(*failed, nullptr);
  EXPECT_EQ(failed.length(), 0);
  EXPECT_TRUE(try_catch.HasCaught());
}

TEST_F(EngineTest, OneByteKindsAndInternalizing) {
  Local<String> latin = String::NewFromOneByte(isolate(),
                                               reinterpret_cast<const uint8_t*>("\xE9t\xE9"))
                            .ToLocalChecked();
  EXPECT_EQ(Utf8(latin), "\xC3\xA9t\xC3\xA9");
  EXPECT_TRUE(latin->IsOneByte());
  // A two-byte string can hold only Latin-1 characters.
  Local<String> narrow = Run("'\\u20ACabc'.slice(1)").ToLocalChecked().As<String>();
  // This looks at the characters, so the slice passes once the euro sign is cut off, while the
  // full literal below does not.
  EXPECT_TRUE(narrow->ContainsOnlyOneByte());
  EXPECT_FALSE(Run("'\\u20ACabc'").ToLocalChecked().As<String>()->ContainsOnlyOneByte());

  Local<String> a = String::NewFromUtf8(isolate(), "same", NewStringType::kInternalized)
                        .ToLocalChecked();
  Local<String> b = String::NewFromUtf8(isolate(), "same", NewStringType::kInternalized)
                        .ToLocalChecked();
  // Handle equality here means the same string object: interning the same text twice gives one
  // string. The concatenation below only has to match in content and in hash.
  EXPECT_TRUE(a == b);
  Local<String> c = String::Concat(isolate(), Str("sa"), Str("me"));
  EXPECT_TRUE(c->StringEquals(a));
  EXPECT_EQ(c.As<Name>()->GetIdentityHash(), a.As<Name>()->GetIdentityHash());
  EXPECT_EQ(String::Empty(isolate())->Length(), 0);
}

// Owns its text and reports its disposal through pointers to counters outside itself, so that the
// result can be read after the object is gone. Dispose deletes the object, which therefore has to
// come from new, and the counters must outlive it.
struct CountedResource : String::ExternalStringResource {
  CountedResource(const std::u16string& text, int* disposed, std::thread::id* thread)
      : text_(text), disposed_(disposed), thread_(thread) {}
  const uint16_t* data() const override {
    // The pointer leads into text_, so it is valid only as long as the resource lives and text_ is
    // left unchanged.
    return reinterpret_cast<const uint16_t*>(text_.data());
  }
  size_t length() const override { return text_.size(); }
  void Dispose() override {
    // Both reports are written before the delete, since the pointers to the counters are members
    // of the object.
    ++*disposed_;
    *thread_ = std::this_thread::get_id();
    delete this;
  }
  std::u16string text_;
  int* disposed_;
  std::thread::id* thread_;
};

TEST_F(EngineTest, ExternalTwoByteIsDisposedOnceWhenCollected) {
  int disposed = 0;
  std::thread::id thread;
  {
    // The inner scope matters: once it closes, the local handle no longer keeps the string alive,
    // and the collections after the block can free it.
    HandleScope scope(isolate());
    auto* resource = new CountedResource(u"external \u20AC text", &disposed, &thread);
    Local<String> s = String::NewExternalTwoByte(isolate(), resource).ToLocalChecked();
    // The string is collected around while the handle still holds it, and it must stay external
    // with the same resource.
    MinorGC();
    FullGC();
    EXPECT_TRUE(s->IsExternal());
    EXPECT_TRUE(s->IsExternalTwoByte());
    EXPECT_EQ(s->GetExternalStringResource(), resource);
    EXPECT_EQ(Utf8(s), "external \xE2\x82\xAC text");
    // Strings made from it (here a copy of a slice and a concatenation) keep
    // working after it goes.
    ASSERT_TRUE(context()->Global()->Set(context(), Str("ext"), s).FromJust());
    // Takes the 8 characters "external" and adds '!', then removes the global, so that no
    // reference to the external string remains on the script side.
    RunOk("globalThis.kept = ext.slice(0, 8) + '!'; delete globalThis.ext;");
    EXPECT_EQ(disposed, 0);
  }
  // The engine finalises on helper threads while the collection ends; the
  // next collection is sure to find the resource queued.
  FullGC();
  FullGC();
  EXPECT_EQ(disposed, 1);
  // Whatever thread finds the string dead, Dispose itself must run on the thread that uses the
  // isolate.
  EXPECT_EQ(thread, std::this_thread::get_id());
  EXPECT_EQ(Utf8(Run("kept").ToLocalChecked()), "external!");
  // A further collection must not dispose of the same resource a second time.
  FullGC();
  EXPECT_EQ(disposed, 1);
}

// An isolate is one engine context per thread, so this one gets a thread.
TEST_F(EngineTest, ExternalStringsLeftAliveAreDisposedWithTheIsolate) {
  int disposed = 0;
  std::thread::id thread, owner;
  // The locals are written on the new thread and read here only after join, which orders the
  // accesses without a lock.
  std::thread([&] {
    owner = std::this_thread::get_id();
    Isolate* other = Isolate::New(Isolate::CreateParams());
    other->Enter();
    {
      HandleScope scope(other);
      Local<Context> ctx = Context::New(other);
      Context::Scope context_scope(ctx);
      Local<String> s =
          String::NewExternalTwoByte(other, new CountedResource(u"held", &disposed, &thread))
              .ToLocalChecked();
      // Storing the string on the global object keeps it reachable, so it is the end of the
      // isolate that must release the resource and not an earlier collection.
      ctx->Global()->Set(ctx, String::NewFromUtf8(other, "held").ToLocalChecked(), s).Check();
    }
    other->Dispose();
  }).join();
  EXPECT_EQ(disposed, 1);
  EXPECT_EQ(thread, owner);
}

// Supplies ten Latin-1 bytes from a literal and counts its disposals. The length is fixed by hand
// and must match the literal: three letters, a space, 0xE9, a space and four letters.
struct OneByteResource : String::ExternalOneByteStringResource {
  explicit OneByteResource(int* disposed) : disposed_(disposed) {}
  const char* data() const override { return "one \xE9 byte"; }
  size_t length() const override { return 10; }
  void Dispose() override {
    ++*disposed_;
    delete this;
  }
  int* disposed_;
};

TEST_F(EngineTest, ExternalOneByteIsCopiedAndDisposedAtOnce) {
  int disposed = 0;
  Local<String> s =
      String::NewExternalOneByte(isolate(), new OneByteResource(&disposed)).ToLocalChecked();
  // The count is already 1 with no collection run. The resource has deleted itself by now, so the
  // text read below comes from the engine's own copy.
  EXPECT_EQ(disposed, 1);
  EXPECT_FALSE(s->IsExternalOneByte());
  EXPECT_EQ(Utf8(s), "one \xC3\xA9 byte");
}

// Claims a length one over the limit while its data is a single unit, so it can only be used where
// the engine refuses by length and never reads the text. Dispose sets a flag and does not delete,
// as the object lives on the stack.
struct HugeResource : String::ExternalStringResource {
  const uint16_t* data() const override { return &unit; }
  size_t length() const override { return String::kMaxLength + size_t{1}; }
  void Dispose() override { disposed = true; }
  uint16_t unit = 'x';
  bool disposed = false;
};

// Texts over the limit fail with a RangeError before the engine reads them;
// the refused resource stays with its owner.
TEST_F(EngineTest, OversizedStringsFailWithRangeError) {
  TryCatch try_catch(isolate());
  // Checks that a call gave an empty result and left a RangeError, then resets the TryCatch so
  // that the next call has to raise its own error. Calling rfind with position 0 tests for a
  // prefix.
  auto expect_range_error = [&](bool failed, const char* what) {
    EXPECT_TRUE(failed) << what;
    ASSERT_TRUE(try_catch.HasCaught()) << what;
    EXPECT_EQ(Utf8(try_catch.Exception()).rfind("RangeError", 0), 0u) << what;
    try_catch.Reset();
  };
  uint8_t byte = 'x';
  // Also with no context entered: the error is made in the isolate's own realm.
  context()->Exit();
  // Only one unit really stands behind the pointer; the oversized length is a claim that must be
  // turned down first.
  expect_range_error(
      String::NewFromTwoByte(isolate(), reinterpret_cast<const uint16_t*>(u"x"),
                             NewStringType::kInternalized, String::kMaxLength + 1)
          .IsEmpty(),
      "NewFromTwoByte without a context");
  context()->Enter();
  expect_range_error(
      String::NewFromOneByte(isolate(), &byte, NewStringType::kNormal, String::kMaxLength + 1)
          .IsEmpty(),
      "NewFromOneByte");
  HugeResource huge;
  expect_range_error(String::NewExternalTwoByte(isolate(), &huge).IsEmpty(),
                     "NewExternalTwoByte");
  EXPECT_FALSE(huge.disposed);
  // Each half has 2^29 characters, so joining two makes 2^30 = 1073741824. The limit is 2^30 - 2,
  // which the last check reaches exactly by adding 2^29 - 2 characters.
  Local<String> half = Run("'x'.repeat(2 ** 29)").ToLocalChecked().As<String>();
  expect_range_error(String::Concat(isolate(), half, half).IsEmpty(), "Concat");
  // At the limit itself creation works.
  EXPECT_EQ(String::Concat(isolate(), half, Run("'y'.repeat(2 ** 29 - 2)")
                                               .ToLocalChecked()
                                               .As<String>())
                ->Length(),
            String::kMaxLength);
}

// A string written in place and a string read in place: no copy either way,
// also for ropes (flattened first) and through collections afterwards.
TEST_F(EngineTest, OneByteFilledAndReadFlat) {
  auto fill = [](uint8_t* chars, size_t length, void*) {
    for (size_t i = 0; i < length; ++i) chars[i] = static_cast<uint8_t>(i % 2 == 0 ? 'a' : 0xE9);
  };
  Local<String> filled = String::NewOneByteFilled(isolate(), 100000, fill, nullptr).ToLocalChecked();
  Local<String> short_one = String::NewOneByteFilled(isolate(), 3, fill, nullptr).ToLocalChecked();
  EXPECT_TRUE(String::NewOneByteFilled(isolate(), 0, fill, nullptr).ToLocalChecked()->Length() == 0);
  // Both strings are read only after this collection, so the filled characters must have been kept
  // by the engine.
  FullGC();
  EXPECT_EQ(Units(isolate(), short_one), u"a\u00e9a");
  EXPECT_EQ(filled->Length(), 100000);
  EXPECT_EQ(Units(isolate(), filled).substr(99998), u"a\u00e9");

  struct Seen {
    bool one_byte = false;
    std::u16string text;
  };
  // The callback captures nothing and hands its result back through the data pointer. Which of the
  // two character pointers is non-null tells the width of the text.
  auto read = [](const uint8_t* one_byte, const uint16_t* two_byte, size_t length, void* data) {
    auto* seen = static_cast<Seen*>(data);
    seen->one_byte = one_byte != nullptr;
    for (size_t i = 0; i < length; ++i) seen->text += one_byte ? one_byte[i] : two_byte[i];
  };
  Seen latin1, utf16;
  // One accented Latin-1 letter between two 80-character runs keeps the whole rope one-byte, and
  // it is passed to ReadFlat without flattening it first.
  Local<String> rope = Run("var r = 'ab'.repeat(40); r + 'c\u00e9' + r").ToLocalChecked().As<String>();
  rope->ReadFlat(isolate(), read, &latin1);
  EXPECT_TRUE(latin1.one_byte);
  EXPECT_EQ(latin1.text, Units(isolate(), rope));
  Local<String> wide = Run("'x\u20ac'.repeat(3) + 'y'").ToLocalChecked().As<String>();
  // Here the string is flattened by hand beforehand, so ReadFlat is also tried on text that is
  // already flat.
  wide->Flatten(isolate());
  wide->ReadFlat(isolate(), read, &utf16);
  EXPECT_FALSE(utf16.one_byte);
  EXPECT_EQ(utf16.text, u"x\u20acx\u20acx\u20acy");
}

// CopyOneByte at every length around its word-sized moves: exactly the text
// when it fits, nothing written past it, nothing at all when it does not
// fit or is two-byte; a rope is flattened first.
TEST_F(EngineTest, CopyOneByteCopiesExactlyWhatFits) {
  std::string text;
  for (int i = 0; i < 40; ++i) text += static_cast<char>('a' + i % 26);
  text[5] = static_cast<char>(0xE9);  // Latin-1, not ASCII
  const auto* data = reinterpret_cast<const uint8_t*>(text.data());
  for (size_t length = 0; length <= 40; ++length) {
    Local<String> string = String::NewFromOneByte(isolate(), data, NewStringType::kNormal,
                                                  static_cast<int>(length))
                               .ToLocalChecked();
    // Three capacities for each length: exact, three to spare and one too small. Length 0 has no
    // smaller capacity and uses 0 again.
    for (size_t capacity : {length, length + 3, length > 0 ? length - 1 : 0}) {
      // Eight guard bytes follow the stated capacity, so a word-sized move that runs over the end
      // shows up as a changed '#'.
      std::vector<uint8_t> out(capacity + 8, '#');
      const size_t got = string->CopyOneByte(isolate(), out.data(), capacity);
      // The full length comes back even when nothing was copied: 8 characters into a capacity of 7
      // return 8 and leave the buffer alone. A caller must compare the result with its capacity
      // before using the bytes.
      EXPECT_EQ(got, length);
      const size_t written = length <= capacity ? length : 0;
      EXPECT_EQ(std::string(out.begin(), out.begin() + written), text.substr(0, written))
          << length << " into " << capacity;
      EXPECT_EQ(std::string(out.begin() + written, out.end()),
                std::string(out.size() - written, '#'))
          << length << " into " << capacity;
    }
  }
  Local<String> rope = Run("var r = 'xy'.repeat(20); r + '/' + r").ToLocalChecked().As<String>();
  // The rope has 40 + 1 + 40 = 81 characters, an exact fit.
  std::vector<uint8_t> out(81);
  ASSERT_EQ(rope->CopyOneByte(isolate(), out.data(), out.size()), 81u);
  EXPECT_EQ(std::string(out.begin(), out.end()), Utf8(rope));
  Local<String> wide = Run("'x\u20ac'").ToLocalChecked().As<String>();
  uint8_t untouched[4] = {'#', '#', '#', '#'};
  // Two-byte text is reported by this special value in place of a length, so it has to be told
  // apart before the result is used as a size.
  EXPECT_EQ(wide->CopyOneByte(isolate(), untouched, 4), String::kTwoByte);
  EXPECT_EQ(std::string(untouched, untouched + 4), "####");
}

// Texts kept in string cells: every length around a cell's size and a few
// cells, with and without a tail string that ends the text, read back after
// the young strings moved and after a full collection.
TEST_F(EngineTest, OneByteInCellsKeepsTheText) {
  std::string text;
  for (int i = 0; i < 300; ++i) text += static_cast<char>(i % 3 == 0 ? '/' : 'a' + i % 26);
  text[7] = static_cast<char>(0xE9);  // Latin-1, not ASCII
  const size_t kLengths[] = {0, 1, 16, 17, 24, 25, 47, 48, 49, 95, 96, 97, 120, 300};
  const size_t kTails[] = {0, 1, 24, 25};
  struct Made {
    Local<String> string;
    std::string text;
  };
  std::vector<Made> made;
  for (size_t length : kLengths) {
    for (size_t tail_length : kTails) {
      // A tail is the end of the text itself and so cannot be longer than the whole.
      if (tail_length > length) continue;
      const auto* data = reinterpret_cast<const uint8_t*>(text.data());
      Local<String> tail;
      if (tail_length > 0) {
        // The tail is made from the last tail_length bytes: for length 48 and tail 24 it holds
        // bytes 24 to 47. With tail length 0 the handle stays empty, which stands for no tail.
        tail = String::NewFromOneByte(isolate(), data + length - tail_length,
                                      NewStringType::kNormal, static_cast<int>(tail_length))
                   .ToLocalChecked();
      }
      Local<String> string =
          String::NewFromOneByteInCells(isolate(), data, length, tail).ToLocalChecked();
      EXPECT_TRUE(string->IsOneByte());
      EXPECT_EQ(string->Length(), static_cast<int>(length));
      // When the tail is the whole text and longer than 24 characters, the tail string itself is
      // returned and no new one is built. Among these lengths only 25 with tail 25 gets here.
      if (tail_length == length && tail_length > 24) {
        EXPECT_TRUE(string == tail);
      }
      made.push_back({string, text.substr(0, length)});
    }
  }
  // The strings are checked only after both collections, with the handles in the vector keeping
  // them alive, so the text must survive being moved.
  MinorGC();
  FullGC();
  for (const Made& m : made) {
    std::u16string expected(m.text.begin(), m.text.end());
    // Where char is signed, 0xE9 widens to 0xFFE9; the mask brings it back to 0x00E9.
    for (char16_t& c : expected) c &= 0xFF;
    EXPECT_EQ(Units(isolate(), m.string), expected) << m.text.size();
  }
}

TEST_F(EngineTest, SymbolRegistries) {
  Local<Symbol> for_key = Symbol::For(isolate(), Str("app.key"));
  EXPECT_TRUE(for_key->StrictEquals(Run("Symbol.for('app.key')").ToLocalChecked()));
  // The same key in the two registries gives two different symbols: For shares its registry with
  // the script's Symbol.for, while ForApi keeps its own.
  Local<Symbol> api = Symbol::ForApi(isolate(), Str("app.key"));
  MinorGC();
  FullGC();
  // Looking the key up again after the collections must find the same symbol and not make a new
  // one.
  EXPECT_TRUE(api->StrictEquals(Symbol::ForApi(isolate(), Str("app.key"))));
  EXPECT_FALSE(api->StrictEquals(for_key));
  EXPECT_EQ(Utf8(api->Description(isolate())), "app.key");
  EXPECT_TRUE(Symbol::New(isolate())->Description(isolate())->IsUndefined());
  // Symbols made with New are distinct even when their descriptions are equal.
  EXPECT_FALSE(Symbol::New(isolate(), Str("d"))->StrictEquals(Symbol::New(isolate(), Str("d"))));

  // Pairs each getter with the script expression that must yield the very same symbol, so a getter
  // wired to the wrong symbol fails under its own name.
  struct {
    Local<Symbol> (*get)(Isolate*);
    const char* script;
  } well_known[] = {
      {Symbol::GetAsyncIterator, "Symbol.asyncIterator"},
      {Symbol::GetHasInstance, "Symbol.hasInstance"},
      {Symbol::GetIsConcatSpreadable, "Symbol.isConcatSpreadable"},
      {Symbol::GetIterator, "Symbol.iterator"},
      {Symbol::GetMatch, "Symbol.match"},
      {Symbol::GetReplace, "Symbol.replace"},
      {Symbol::GetSearch, "Symbol.search"},
      {Symbol::GetSplit, "Symbol.split"},
      {Symbol::GetToPrimitive, "Symbol.toPrimitive"},
      {Symbol::GetToStringTag, "Symbol.toStringTag"},
      {Symbol::GetUnscopables, "Symbol.unscopables"},
  };
  for (auto& w : well_known) {
    EXPECT_TRUE(w.get(isolate())->StrictEquals(Run(w.script).ToLocalChecked())) << w.script;
  }
}

}  // namespace
