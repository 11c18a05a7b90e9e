// The ClientHello reader over crafted first records: what it reports
// (session id, ticket, server name) or that it gives up, records split at
// every byte, the record length limit, versions, cut extensions, and a
// fuzz-style run over random and mutated records whose input ends at an
// unreadable page, so any read past the end crashes the test.
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstring>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "tls/client_hello.h"

namespace fesk {
namespace {

// Builds TLS records holding a ClientHello from nested length-prefixed strings, feeds them to the
// reader and checks what its two callbacks report. Extensions go into a HelloSpec, Record wraps
// that in handshake and record headers, and Harness arms a reader and copies what it delivers into
// an Outcome. A reader either pauses after delivering a hello or ends without one. The last test
// skips the Harness and checks the delivered pointers themselves against input placed before a
// guard page.
void Put16(std::string* out, size_t value) {
  out->push_back(static_cast<char>((value >> 8) & 0xff));
  out->push_back(static_cast<char>(value & 0xff));
}

// Encodes type, length and data, with two bytes each for the first two: Extension(35, "abc") gives
// 00 23 00 03 61 62 63. A plain literal stops at its first zero byte, so data containing zeros
// must come as a std::string with an explicit length.
std::string Extension(uint16_t type, const std::string& data) {
  std::string out;
  Put16(&out, type);
  Put16(&out, data.size());
  return out + data;
}

// A server_name extension with one host_name entry per name.
std::string ServerNames(const std::vector<std::string>& names) {
  std::string list;
  for (const std::string& name : names) {
    // Each entry is a zero type byte for host_name, a two-byte length and the name. For "a.test"
    // that makes a 9-byte list, 11 bytes of data with the list length, and 15 with the extension
    // header.
    list.push_back(0);
    Put16(&list, name.size());
    list += name;
  }
  std::string data;
  Put16(&data, list.size());
  return Extension(0, data + list);
}

// The defaults describe a well-formed TLS 1.2-style hello, so a test changes only the field it is
// about. major and minor are the client version inside the hello, not the version in the record
// header.
struct HelloSpec {
  uint8_t content_type = 22;
  uint8_t handshake_type = 1;
  uint8_t major = 3;
  uint8_t minor = 3;
  std::string session_id;
  std::string extensions;  // already encoded; empty: no extension block
  // When true, the two length bytes are written even if extensions is empty; when false, the body
  // stops after the compression methods.
  bool extension_block = true;
};

// Every length is computed from the bytes really present, so a malformed record comes only from
// the spec's fields or from later edits. With a default spec the body is 45 bytes, the handshake
// message 49 and the whole record 54.
std::string Record(const HelloSpec& spec) {
  std::string body;
  body.push_back(static_cast<char>(spec.major));
  body.push_back(static_cast<char>(spec.minor));
  body += std::string(32, 'r');
  body.push_back(static_cast<char>(spec.session_id.size()));
  body += spec.session_id;
  Put16(&body, 4);
  body += std::string("\x13\x01\x13\x02", 4);
  // One compression method, null. The explicit length keeps the zero byte in the string.
  body += std::string("\x01\x00", 2);
  if (spec.extension_block) {
    Put16(&body, spec.extensions.size());
    body += spec.extensions;
  }
  std::string handshake;
  handshake.push_back(static_cast<char>(spec.handshake_type));
  // The handshake length has three bytes: the top one here, the lower two from Put16.
  handshake.push_back(static_cast<char>((body.size() >> 16) & 0xff));
  Put16(&handshake, body.size() & 0xffff);
  handshake += body;
  std::string record;
  record.push_back(static_cast<char>(spec.content_type));
  record += std::string("\x03\x01", 2);
  Put16(&record, handshake.size());
  return record + handshake;
}

// The counters sit beside the flags so that a callback running twice shows up. The strings are
// copies, so they stay valid after the fed input is gone.
struct Outcome {
  bool delivered = false;
  bool ended = false;
  int hellos = 0;
  int ends = 0;
  std::string session_id;
  bool has_ticket = false;
  std::string servername;
  size_t servername_size = 0;
};

// The reader is armed with this as its argument, so a Harness must stay where it was constructed;
// a copy or move would leave the callbacks writing to the old object.
struct Harness {
  ClientHelloReader reader;
  Outcome outcome;
  Harness() {
    reader.Arm(
        [](void* arg, const ClientHelloReader::Hello& hello) {
          auto* self = static_cast<Harness*>(arg);
          self->outcome.delivered = true;
          self->outcome.hellos++;
          self->outcome.session_id.assign(reinterpret_cast<const char*>(hello.session_id),
                                          hello.session_id == nullptr ? 0 : hello.session_id_size);
          self->outcome.has_ticket = hello.has_ticket;
          self->outcome.servername_size = hello.servername_size;
          if (hello.servername != nullptr) {
            self->outcome.servername.assign(reinterpret_cast<const char*>(hello.servername),
                                            hello.servername_size);
          }
        },
        [](void* arg) {
          auto* self = static_cast<Harness*>(arg);
          self->outcome.ended = true;
          self->outcome.ends++;
        },
        this);
  }
  // The input must start at the first byte of the record on each call: the tests pass a growing
  // prefix, not just the new bytes.
  void Feed(const std::string& input) {
    reader.Feed(reinterpret_cast<const uint8_t*>(input.data()), input.size());
  }
};

TEST(ClientHelloTest, CraftedRecords) {
  const std::string name300(300, 'n');
  HelloSpec base;
  base.session_id = std::string(32, 's');
  base.extensions = ServerNames({"example.com"}) + Extension(35, "ticket");

  struct Case {
    const char* what;
    std::string input;
    bool delivered;
    std::string session_id;
    bool has_ticket;
    std::string servername;
  };
  // Each change is applied to a fresh copy of base, so rows cannot affect one another.
  auto with = [&](auto change) {
    HelloSpec spec = base;
    change(spec);
    return Record(spec);
  };
  std::string cut_extension = Record(base);
  std::vector<Case> cases = {
      {"full hello", Record(base), true, std::string(32, 's'), true, "example.com"},
      {"no extension block", with([](HelloSpec& s) { s.extension_block = false; }), true,
       std::string(32, 's'), false, ""},
      {"empty extension list", with([](HelloSpec& s) { s.extensions = ""; }), true,
       std::string(32, 's'), false, ""},
      {"empty session id", with([](HelloSpec& s) { s.session_id = ""; }), true, "", true,
       "example.com"},
      {"33-byte session id", with([](HelloSpec& s) { s.session_id = std::string(33, 's'); }), false,
       "", false, ""},
      {"empty ticket", with([](HelloSpec& s) { s.extensions = Extension(35, ""); }), true,
       std::string(32, 's'), false, ""},
      {"one-byte ticket", with([](HelloSpec& s) { s.extensions = Extension(35, "t"); }), true,
       std::string(32, 's'), true, ""},
      {"two host names: the second counts",
       with([](HelloSpec& s) { s.extensions = ServerNames({"first.test", "second.test"}); }), true,
       std::string(32, 's'), false, "second.test"},
      {"300-byte host name keeps its length",
       with([&](HelloSpec& s) { s.extensions = ServerNames({name300}); }), true,
       std::string(32, 's'), false, name300},
      {"name list longer than the extension is skipped",
       with([](HelloSpec& s) {
         // The list claims 0x40 = 64 bytes but only 4 follow. The name is dropped, yet the hello
         // is still delivered.
         s.extensions = Extension(0, std::string("\x00\x40\x00\x00\x01x", 6));
       }),
       true, std::string(32, 's'), false, ""},
      {"an entry other than host_name stops the list",
       with([](HelloSpec& s) {
         // The 8-byte list holds an entry of type 1 with name x, then a host_name entry y. An
         // empty result shows that y was not reached.
         s.extensions = Extension(0, std::string("\x00\x08\x01\x00\x01x\x00\x00\x01y", 10));
       }),
       true, std::string(32, 's'), false, ""},
      {"unknown extensions are skipped",
       with([](HelloSpec& s) {
         s.extensions = Extension(43, "\x02\x03\x04") + ServerNames({"a.test"}) + Extension(13, "");
       }),
       true, std::string(32, 's'), false, "a.test"},
      {"last extension cut short",
       with([](HelloSpec& s) { s.extensions = ServerNames({"a.test"}) + std::string("\x00\x23\x00", 3); }),
       false, "", false, ""},
      {"extension longer than the record",
       with([](HelloSpec& s) { s.extensions = std::string("\x00\x23\x00\x09tick", 8); }), false, "",
       false, ""},
      {"server hello delivered empty", with([](HelloSpec& s) { s.handshake_type = 2; }), true, "",
       false, ""},
      {"version 3.0", with([](HelloSpec& s) { s.minor = 0; }), false, "", false, ""},
      {"version 3.4", with([](HelloSpec& s) { s.minor = 4; }), false, "", false, ""},
      {"version 2.3", with([](HelloSpec& s) { s.major = 2; }), false, "", false, ""},
      {"content type 24", with([](HelloSpec& s) { s.content_type = 24; }), false, "", false, ""},
      {"content type 19", with([](HelloSpec& s) { s.content_type = 19; }), false, "", false, ""},
      // A record too short to hold a client version is refused, not read
      // past.
      {"record of 3 bytes", std::string("\x16\x03\x01\x00\x03\x01\x00\x00", 8), false, "", false,
       ""},
      {"record of 0 bytes", std::string("\x16\x03\x01\x00\x00", 5), false, "", false, ""},
      {"hello cut before the session id",
       std::string("\x16\x03\x01\x00\x06\x01\x00\x00\x02\x03\x03", 11), false, "", false, ""},
      // Bytes after the first record are not taken for extensions.
      {"a second record follows", Record(base) + std::string("\x14\x03\x03\x00\x01\x01", 6), true,
       std::string(32, 's'), true, "example.com"},
  };
  for (const Case& c : cases) {
    Harness h;
    h.Feed(c.input);
    EXPECT_EQ(h.outcome.delivered, c.delivered) << c.what;
    // At this point exactly one callback has run: a refusal ends the reader at once, while a
    // delivered hello leaves it paused and not yet ended.
    EXPECT_EQ(h.outcome.ended, !c.delivered) << c.what;
    if (!c.delivered) continue;
    EXPECT_EQ(h.reader.state(), ClientHelloReader::kPaused) << c.what;
    EXPECT_EQ(h.outcome.session_id, c.session_id) << c.what;
    EXPECT_EQ(h.outcome.has_ticket, c.has_ticket) << c.what;
    EXPECT_EQ(h.outcome.servername, c.servername) << c.what;
    EXPECT_EQ(h.outcome.servername_size, c.servername.size()) << c.what;
  }
}

// The record length limit: 16388 bytes are read, 16389 end the reader at
// once (without waiting for the bytes).
TEST(ClientHelloTest, RecordLengthLimit) {
  for (size_t length : {size_t{16388}, size_t{16389}}) {
    HelloSpec spec;
    // The probe has no extensions and is 54 bytes, 49 without the record header. For 16388 the pad
    // is 16388 - 49 - 4 = 16335, the 4 being the new extension's own header.
    std::string probe = Record(spec);
    // Pad with an unknown extension until the record is `length` long.
    const size_t pad = length - (probe.size() - 5) - 4;
    spec.extensions = Extension(21, std::string(pad, '\0'));
    const std::string record = Record(spec);
    ASSERT_EQ(record.size(), length + 5);
    Harness h;
    // With only the header fed, the over-long record must already have ended the reader, while the
    // one at the limit still waits. Feeding the full record afterwards delivers just the latter,
    // as an ended reader ignores input.
    h.Feed(record.substr(0, 5));
    EXPECT_EQ(h.outcome.ended, length > ClientHelloReader::kMaxRecordLength) << length;
    h.Feed(record);
    EXPECT_EQ(h.outcome.delivered, length <= ClientHelloReader::kMaxRecordLength) << length;
  }
}

// The input grows a byte at a time: nothing happens until the header is
// there, then the reader waits for the whole record, then delivers once.
TEST(ClientHelloTest, SplitAtEveryByte) {
  HelloSpec spec;
  spec.session_id = "0123456789";
  spec.extensions = ServerNames({"split.test"}) + Extension(35, "abc");
  const std::string record = Record(spec);
  Harness h;
  // Covers each proper prefix, from empty to one byte short. This record is 90 bytes, so k runs
  // from 0 to 89, and the state changes at k = 5, when the header is complete.
  for (size_t k = 0; k < record.size(); k++) {
    h.Feed(record.substr(0, k));
    ASSERT_FALSE(h.outcome.delivered) << k;
    ASSERT_FALSE(h.outcome.ended) << k;
    ASSERT_EQ(h.reader.state(),
              k < 5 ? ClientHelloReader::kWaitHeader : ClientHelloReader::kWaitRecord)
        << k;
  }
  h.Feed(record);
  EXPECT_EQ(h.outcome.hellos, 1);
  EXPECT_EQ(h.outcome.servername, "split.test");
  EXPECT_EQ(h.outcome.session_id, "0123456789");
  EXPECT_TRUE(h.outcome.has_ticket);
  // Paused: more input does nothing until the reader is ended, and the end
  // handler runs once.
  h.Feed(record + record);
  EXPECT_EQ(h.outcome.hellos, 1);
  h.reader.Finish();
  h.reader.Finish();
  EXPECT_EQ(h.outcome.ends, 1);
  EXPECT_FALSE(h.reader.IsActive());
  // An ended reader ignores input; arming starts it again.
  h.Feed(record);
  EXPECT_EQ(h.outcome.hellos, 1);
}

// Input that ends right before an unreadable page: a read past the end
// faults instead of passing unnoticed.
class GuardedInput {
 public:
  // Maps eight usable pages plus one that is then made unreadable. mprotect needs a page-aligned
  // address, which holds because size_ is a multiple of the page size.
  GuardedInput() {
    page_ = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    size_ = 8 * page_;
    base_ = static_cast<uint8_t*>(
        mmap(nullptr, size_ + page_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
    EXPECT_NE(base_, MAP_FAILED);
    EXPECT_EQ(mprotect(base_ + size_, page_, PROT_NONE), 0);
  }
  ~GuardedInput() { munmap(base_, size_ + page_); }
  // The bytes placed so that their end touches the guard page.
  const uint8_t* Place(const std::string& bytes) {
    EXPECT_LE(bytes.size(), size_);
    // With 4096-byte pages, 100 bytes start at offset 32668 and end at 32768, where the guard
    // begins. Empty input starts on the guard itself. Bytes in front of start stay readable, so
    // only overruns fault. The next Place may overwrite these bytes.
    uint8_t* start = base_ + size_ - bytes.size();
    memcpy(start, bytes.data(), bytes.size());
    return start;
  }

 private:
  size_t page_ = 0;
  size_t size_ = 0;
  uint8_t* base_ = nullptr;
};

// The range a reported pointer must stay within. ok starts true and is only ever cleared, so one
// bad pointer fails the check after the feed.
struct Bounds {
  const uint8_t* start;
  size_t length;
  bool ok = true;
  bool Inside(const uint8_t* p, size_t n) const {
    return p >= start && p + n <= start + length;
  }
};

// The generator has a fixed seed, so a failing round number can be reproduced by running the same
// build again. A quarter of the rounds use random bytes and the rest use damaged copies of valid
// records.
TEST(ClientHelloTest, RandomAndMutatedRecordsStayInBounds) {
  GuardedInput guard;
  std::mt19937 random(31);
  std::vector<std::string> seeds;
  {
    HelloSpec spec;
    spec.session_id = std::string(32, 's');
    spec.extensions = ServerNames({"seed.test"}) + Extension(35, "ticket") + Extension(43, "\x02\x03\x04");
    seeds.push_back(Record(spec));
    spec.extensions = ServerNames({"a.test", std::string(300, 'b')});
    seeds.push_back(Record(spec));
    spec.extension_block = false;
    seeds.push_back(Record(spec));
  }
  // Counts the paused readers, so the final check proves that the inputs do not all fail at the
  // first header bytes.
  int delivered = 0;
  for (int round = 0; round < 20000; round++) {
    std::string input;
    if (round % 4 == 0) {
      // Random bytes behind a plausible header.
      input.resize(random() % 200);
      for (char& c : input) c = static_cast<char>(random());
      if (input.size() >= 5) {
        input[0] = 22;
        input[3] = 0;
        // The size is below 200, so the length fits the low byte with the high byte zero. An input
        // of 100 bytes claims 95, 94 or 93. For a size of 5 or 6 the subtraction can wrap, giving
        // for example 254, a record longer than its input.
        input[4] = static_cast<char>(input.size() - 5 - random() % 3);
      }
    } else {
      input = seeds[random() % seeds.size()];
      const int mutations = 1 + static_cast<int>(random() % 6);
      // A truncation at 0 or an erase can empty the input, and the modulo below would then divide
      // by zero.
      for (int m = 0; m < mutations && !input.empty(); m++) {
        const size_t at = random() % input.size();
        switch (random() % 4) {
          case 0: input[at] = static_cast<char>(random()); break;
          // erase stops at the end of the string, so a count past it is fine.
          case 1: input.erase(at, 1 + random() % 8); break;
          case 2: input.insert(at, std::string(1 + random() % 8, static_cast<char>(random()))); break;
          default: input.resize(at); break;
        }
      }
    }
    // The whole input and a random prefix of it, each at the guard page.
    for (size_t length : {input.size(), input.empty() ? size_t{0} : random() % input.size()}) {
      const std::string bytes = input.substr(0, length);
      Bounds bounds{guard.Place(bytes), bytes.size()};
      ClientHelloReader reader;
      // No end handler is given, so refused records also exercise the reader without one. The
      // callback checks pointers but reads nothing through them.
      reader.Arm(
          [](void* arg, const ClientHelloReader::Hello& hello) {
            auto* b = static_cast<Bounds*>(arg);
            if (hello.session_id != nullptr && !b->Inside(hello.session_id, hello.session_id_size)) {
              b->ok = false;
            }
            if (hello.session_id_size > 32) b->ok = false;
            if (hello.servername != nullptr &&
                !b->Inside(hello.servername, hello.servername_size)) {
              b->ok = false;
            }
          },
          nullptr, &bounds);
      reader.Feed(bounds.start, bounds.length);
      ASSERT_TRUE(bounds.ok) << "round " << round;
      if (reader.state() == ClientHelloReader::kPaused) delivered++;
    }
  }
  // The mutations leave many records whole enough to be delivered.
  EXPECT_GT(delivered, 1000);
}

}  // namespace
}  // namespace fesk
