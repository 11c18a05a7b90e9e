// The chunked memory BIO, driven through OpenSSL's BIO calls as the TLS
// wrapper and the PEM readers drive it: chunk sizes and the one-shot
// allocation hint, reads and peeks across chunk boundaries, large writes,
// the empty read (retry for network input, end of data for read-only
// input), gather regions, recycling without allocation, and gets.
#include <gtest/gtest.h>
#include <openssl/bio.h>

#include <climits>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "crypto/chunked_bio.h"

namespace fesk {
namespace {

// Bytes that differ from position to position, so a misplaced byte shows.
std::string Pattern(size_t size, unsigned seed = 1) {
  std::string out(size, '\0');
  for (size_t i = 0; i < size; i++) out[i] = static_cast<char>((i * 131 + seed * 7 + i / 251) & 0xff);
  return out;
}

struct Bio {
  Bio() : bio(ChunkedBio::New()) {}
  ChunkedBio* operator->() const { return ChunkedBio::FromBio(bio.get()); }
  int Write(const std::string& data) const {
    return BIO_write(bio.get(), data.data(), static_cast<int>(data.size()));
  }
  std::string Read(size_t size) const {
    std::string out(size, '\0');
    const int n = BIO_read(bio.get(), out.data(), static_cast<int>(size));
    out.resize(n > 0 ? static_cast<size_t>(n) : 0);
    return out;
  }
  BioPtr bio;
};

TEST(ChunkedBioTest, ChunkSizes) {
  struct Case {
    size_t first_chunk;  // 0: the default
    std::vector<size_t> writes;
    size_t chunks;
    size_t capacity;
  };
  const Case cases[] = {
      {0, {1}, 1, 1024},
      // A request larger than the first-chunk size wins.
      {0, {1025}, 1, 1025},
      // Later chunks are 16384 bytes unless a write needs more.
      {0, {1024, 1}, 2, 1024 + 16384},
      {0, {1000, 40000}, 2, 1024 + 40000 - 24},
      {4096, {4096, 16384, 1}, 3, 4096 + 16384 + 16384},
      {16384, {10, 20, 30}, 1, 16384},
  };
  for (const Case& c : cases) {
    Bio bio;
    if (c.first_chunk != 0) bio->set_first_chunk_size(c.first_chunk);
    size_t total = 0;
    for (size_t size : c.writes) {
      ASSERT_EQ(bio.Write(Pattern(size)), static_cast<int>(size));
      total += size;
    }
    EXPECT_EQ(bio->length(), total);
    EXPECT_EQ(BIO_pending(bio.bio.get()), static_cast<int>(total));
    EXPECT_EQ(bio->ChunkCount(), c.chunks) << c.writes.size() << " writes";
    EXPECT_EQ(bio->TotalCapacity(), c.capacity) << c.writes.size() << " writes";
  }
}

TEST(ChunkedBioTest, AllocationHintSizesOneChunk) {
  Bio bio;
  ASSERT_EQ(bio.Write(Pattern(1024)), 1024);  // fills the first chunk
  bio->set_allocation_hint(3 * 16421);
  ASSERT_EQ(bio.Write(Pattern(10)), 10);
  EXPECT_EQ(bio->TotalCapacity(), 1024u + 3 * 16421);
  EXPECT_EQ(bio->allocation_hint(), 0u);
  // The next chunk is an ordinary one again.
  ASSERT_EQ(bio.Write(Pattern(3 * 16421 - 10 + 1)), 3 * 16421 - 10 + 1);
  EXPECT_EQ(bio->TotalCapacity(), 1024u + 3 * 16421 + 16384);
}

// Random-sized writes and reads keep the byte order across chunk
// boundaries; peeks see what the next read will return.
TEST(ChunkedBioTest, ReadsAndPeeksAcrossChunks) {
  std::mt19937 random(7);
  Bio bio;
  const std::string data = Pattern(300000, 3);
  size_t written = 0;
  size_t read = 0;
  while (read < data.size()) {
    const size_t w = std::min<size_t>(random() % 40000, data.size() - written);
    if (w > 0) {
      ASSERT_EQ(bio.Write(data.substr(written, w)), static_cast<int>(w));
      written += w;
    }
    const size_t want = random() % 30000 + 1;
    std::string peek(want, '\0');
    const size_t peeked = bio->Peek(peek.data(), want);
    ASSERT_EQ(peeked, std::min(want, written - read));
    ASSERT_EQ(peek.substr(0, peeked), data.substr(read, peeked));
    const std::string got = bio.Read(want);
    ASSERT_EQ(got.size(), peeked);
    ASSERT_EQ(got, data.substr(read, got.size())) << "at " << read;
    read += got.size();
    ASSERT_EQ(bio->length(), written - read);
  }
}

// One large write, then network-style use of the free space: every byte
// comes back in order and the regions never overlap unread data.
TEST(ChunkedBioTest, LargeWritesAndWritableRegions) {
  Bio bio;
  const std::string big = Pattern(1 << 20, 5);
  ASSERT_EQ(bio.Write(big), 1 << 20);
  EXPECT_EQ(bio.Read(1 << 20), big);
  EXPECT_EQ(bio->length(), 0u);

  const std::string data = Pattern(200000, 9);
  size_t offset = 0;
  while (offset < data.size()) {
    size_t size = 65536;
    char* region = bio->WritableRegion(&size);
    ASSERT_GT(size, 0u);
    const size_t n = std::min(size, data.size() - offset);
    memcpy(region, data.data() + offset, n);
    bio->AccountWritten(n);
    offset += n;
  }
  EXPECT_EQ(bio->length(), data.size());
  std::string out;
  while (bio->length() > 0) out += bio.Read(7777);
  EXPECT_EQ(out, data);
}

TEST(ChunkedBioTest, EmptyReadRetriesOrEnds) {
  char byte;
  {
    // Network input: an empty BIO asks to be read again later.
    Bio bio;
    EXPECT_EQ(BIO_read(bio.bio.get(), &byte, 1), -1);
    EXPECT_TRUE(BIO_should_retry(bio.bio.get()));
    EXPECT_TRUE(BIO_should_read(bio.bio.get()));
    EXPECT_EQ(BIO_eof(bio.bio.get()), 1);
    // Once data comes, the retry flags go.
    ASSERT_EQ(bio.Write("x"), 1);
    EXPECT_EQ(BIO_eof(bio.bio.get()), 0);
    EXPECT_EQ(BIO_read(bio.bio.get(), &byte, 1), 1);
    EXPECT_FALSE(BIO_should_retry(bio.bio.get()));
    // The EOF return turns the empty read into an end of data.
    EXPECT_EQ(BIO_set_mem_eof_return(bio.bio.get(), 0), 1);
    EXPECT_EQ(BIO_read(bio.bio.get(), &byte, 1), 0);
    EXPECT_FALSE(BIO_should_retry(bio.bio.get()));
  }
  {
    // Read-only input ends when drained.
    BioPtr bio = ChunkedBio::NewWithData("abc", 3);
    ASSERT_TRUE(bio);
    char out[8];
    EXPECT_EQ(BIO_read(bio.get(), out, sizeof(out)), 3);
    EXPECT_EQ(BIO_read(bio.get(), out, sizeof(out)), 0);
    EXPECT_FALSE(BIO_should_retry(bio.get()));
    BioPtr empty = ChunkedBio::NewWithData("", 0);
    ASSERT_TRUE(empty);
    EXPECT_EQ(BIO_read(empty.get(), out, sizeof(out)), 0);
  }
  // 2^31 bytes are refused before anything is copied.
  EXPECT_FALSE(ChunkedBio::NewWithData("", static_cast<size_t>(INT_MAX) + 1));
}

TEST(ChunkedBioTest, ReadableRegionsGatherChunks) {
  Bio bio;
  // Three chunks holding data: 1024, 16384, and 100 bytes.
  const std::string data = Pattern(1024 + 16384 + 100);
  ASSERT_EQ(bio.Write(data.substr(0, 1024)), 1024);
  ASSERT_EQ(bio.Write(data.substr(1024, 16384)), 16384);
  ASSERT_EQ(bio.Write(data.substr(1024 + 16384)), 100);
  ASSERT_EQ(bio->ChunkCount(), 3u);
  ASSERT_EQ(bio.Read(10).size(), 10u);
  struct Case {
    size_t count;
    size_t filled;
    size_t total;
  };
  for (const Case& c : {Case{10, 3, data.size() - 10}, Case{2, 2, 1014 + 16384}, Case{1, 1, 1014}}) {
    char* regions[10];
    size_t sizes[10];
    size_t count = c.count;
    EXPECT_EQ(bio->ReadableRegions(regions, sizes, &count), c.total);
    ASSERT_EQ(count, c.filled);
    std::string joined;
    for (size_t i = 0; i < count; i++) joined.append(regions[i], sizes[i]);
    EXPECT_EQ(joined, data.substr(10, joined.size()));
  }
  // Taking without a destination discards from the front.
  EXPECT_EQ(bio->Take(nullptr, 1014 + 5), 1014u + 5);
  size_t size = 0;
  char* first = bio->ReadableRegion(&size);
  EXPECT_EQ(size, 16384u - 5);
  EXPECT_EQ(std::string(first, 4), data.substr(1024 + 5, 4));
}

// Once the ring has grown to its working size, a steady stream allocates
// nothing: drained chunks are reused, and reading frees all but one spare.
TEST(ChunkedBioTest, SteadyStateReusesChunks) {
  Bio bio;
  const std::string record = Pattern(16421);
  for (int i = 0; i < 4; i++) ASSERT_EQ(bio.Write(record), 16421);
  const size_t grown = bio->ChunkCount();
  for (int round = 0; round < 200; round++) {
    ASSERT_EQ(bio.Read(16421), record);
    ASSERT_EQ(bio.Write(record), 16421);
    ASSERT_EQ(bio->ChunkCount(), grown) << "round " << round;
  }
  while (bio->length() > 0) bio.Read(16421);
  // A drained ring keeps the write head and one spare.
  EXPECT_LE(bio->ChunkCount(), 2u);
  // A reset forgets the data but keeps the chunks.
  ASSERT_EQ(bio.Write(Pattern(30000)), 30000);
  const size_t chunks = bio->ChunkCount();
  EXPECT_EQ(BIO_reset(bio.bio.get()), 1);
  EXPECT_EQ(bio->length(), 0u);
  EXPECT_EQ(bio->ChunkCount(), chunks);
  ASSERT_EQ(bio.Write("after"), 5);
  EXPECT_EQ(bio.Read(10), "after");
}

// gets copies a line with its line feed and always leaves room for the
// terminator: never more than size - 1 bytes, never a write at out[size].
TEST(ChunkedBioTest, GetsKeepsRoomForTheTerminator) {
  struct Case {
    const char* data;
    int size;
    int result;
    const char* line;
    const char* rest;
  };
  const Case cases[] = {
      {"ab\n", 5, 3, "ab\n", ""},
      {"ab\ncd", 10, 3, "ab\n", "cd"},
      // The line feed at out[size - 1] would leave no room: it waits.
      {"abc\n", 4, 3, "abc", "\n"},
      {"abcd\n", 5, 4, "abcd", "\n"},
      {"abcdef", 4, 3, "abc", "def"},
      {"abc", 10, 3, "abc", ""},
      {"\n", 2, 1, "\n", ""},
      {"abc", 1, 0, "", "abc"},
      {"abc", 0, 0, nullptr, "abc"},
      {"", 10, 0, "", ""},
  };
  for (const Case& c : cases) {
    BioPtr bio = ChunkedBio::NewWithData(c.data, strlen(c.data));
    ASSERT_TRUE(bio);
    char out[16];
    memset(out, '#', sizeof(out));
    const int result = BIO_gets(bio.get(), out, c.size);
    EXPECT_EQ(result, c.result) << c.data << " size " << c.size;
    if (c.line != nullptr) {
      EXPECT_STREQ(out, c.line) << c.data << " size " << c.size;
    } else {
      EXPECT_EQ(out[0], '#') << c.data << " size " << c.size;
    }
    if (c.size > 0) {
      for (size_t i = static_cast<size_t>(c.size); i < sizeof(out); i++) {
        ASSERT_EQ(out[i], '#') << c.data << " size " << c.size << " byte " << i;
      }
    }
    std::string rest(16, '\0');
    const int n = BIO_read(bio.get(), rest.data(), 16);
    rest.resize(n > 0 ? static_cast<size_t>(n) : 0);
    EXPECT_EQ(rest, c.rest) << c.data << " size " << c.size;
  }
  // OpenSSL refuses a negative size itself; the method does too.
  Bio bio;
  ASSERT_EQ(bio.Write("abc"), 3);
  char out[4] = {'#', '#', '#', '#'};
  EXPECT_EQ(bio->Gets(out, -1), 0);
  EXPECT_EQ(out[0], '#');
}

// A line that spans chunks is found and copied whole.
TEST(ChunkedBioTest, GetsAcrossChunks) {
  Bio bio;
  std::string first(1020, 'a');
  ASSERT_EQ(bio.Write(first), 1020);
  ASSERT_EQ(bio.Write("bbbbbbbb\nrest"), 13);
  ASSERT_EQ(bio->ChunkCount(), 2u);
  std::vector<char> out(2000);
  EXPECT_EQ(BIO_gets(bio.bio.get(), out.data(), static_cast<int>(out.size())), 1029);
  EXPECT_EQ(std::string(out.data()), first + "bbbbbbbb\n");
  EXPECT_EQ(bio.Read(10), "rest");
}

}  // namespace
}  // namespace fesk
