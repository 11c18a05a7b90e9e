// Whole-directory operations of the file-system binding: scandir (the names
// of a directory's entries, with their types on request), rmdir and mkdtemp.
//
// scandir delivers the names array, or [names, types] where types[i] is
// libuv's entry type of names[i]. A name that cannot be made into a string
// of the requested encoding fails the call with the conversion's error, not
// a libuv error. mkdtemp's prefix is libuv's template (it must end in six
// "X"); the created path comes back in the requested encoding.
//
// Easy to get wrong: the synchronous scandir reads the directory here, the
// asynchronous one through libuv on the thread pool; both must give the
// same entries ("." and ".." left out) in the same order, sorted by the
// names' bytes as libuv sorts them. A thread keeps its last listing's
// buffers for the next, so a listing starts by emptying them, and one that
// runs inside another (from a completion's script) must not share them.
#include <dirent.h>
#include <endian.h>
#include <uv.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "core/assert.h"
#include "core/binding_methods.h"
#include "core/environment.h"
#include "encoding/byte_encoding.h"
#include "encoding/encoding_names.h"
#include "fs/fs_methods.h"
#include "fs/fs_request.h"

namespace fesk {
namespace fs {

namespace {

constexpr char kScanDirSyscall[] = "scandir";
constexpr char kMkdtempSyscall[] = "mkdtemp";

// The result of a listing: the value, or the conversion error that ended
// it.
struct Listing {
  engine::Local<engine::Value> value;
  engine::Local<engine::Value> error;
};

// A directory's entry names with libuv's type of each: read into one text
// (each name as its type, its length and its bytes), then indexed by
// `entries` and sorted. The text comes first so that the index is made once
// at its final size: a growing index of a large directory would be copied
// again and again into fresh memory, and each first touch of a page costs
// more than the copy.
struct DirectoryNames {
  struct Entry {
    // The name's first eight bytes as a big-endian number, zeros after a
    // shorter name: comparing keys compares those bytes as the names would
    // (no name holds a zero byte), so most comparisons of a sort end there.
    uint64_t key;
    uint32_t offset;  // of the name's bytes in `text`
    uint8_t length;
    uint8_t type;
  };
  static_assert(sizeof(Entry) == 16, "a large index is a lot of memory: keep entries small");

  std::string text;
  size_t count = 0;
  // The index, then as much room again for the sort's passes.
  std::vector<Entry> entries;

  // False when the names outgrow what an entry can point at (4 GiB of
  // them, far past what the engine could hold as strings anyway).
  [[nodiscard]] bool Add(const char* name, size_t length, int type) {
    // A directory entry's name has at most 255 bytes (its dirent holds 256
    // with the NUL).
    CHECK_LE(length, kMaxNameLength);
    if (text.size() + 2 + length > UINT32_MAX) return false;
    text.push_back(static_cast<char>(type));
    text.push_back(static_cast<char>(length));
    text.append(name, length);
    ++count;
    return true;
  }
  std::string_view Name(const Entry& entry) const {
    return std::string_view(text.data() + entry.offset, entry.length);
  }
  // Makes the index, in the order the names were added, with `room` entries
  // for the index and whatever the sort needs after it.
  void Index(size_t room) {
    entries.resize(room);
    for (size_t i = 0, at = 0; i < count; ++i) {
      const uint8_t type = static_cast<uint8_t>(text[at]);
      const uint8_t length = static_cast<uint8_t>(text[at + 1]);
      unsigned char first[8] = {};
      memcpy(first, text.data() + at + 2, std::min<size_t>(length, 8));
      uint64_t key;
      memcpy(&key, first, 8);
      entries[i] = Entry{be64toh(key), static_cast<uint32_t>(at + 2), length, type};
      at += 2 + length;
    }
  }
  // Indexes the names sorted by their bytes. A long listing is sorted by
  // its keys a byte at a time (least significant first, each pass stable),
  // skipping the bytes all keys share, which is a few passes over the
  // entries instead of a comparison sort's many; then each run of equal keys
  // (names that share their first eight bytes) is sorted by the whole names.
  void IndexSorted() {
    Index(count < kRadixSortMinimum ? count : 2 * count);
    const auto by_name = [this](const Entry& a, const Entry& b) {
      if (a.key != b.key) return a.key < b.key;
      return Name(a) < Name(b);
    };
    Entry* const begin = entries.data();
    Entry* const end = begin + count;
    if (count < kRadixSortMinimum) {
      std::sort(begin, end, by_name);
      return;
    }
    Entry* from = begin;
    Entry* to = end;
    for (int shift = 0; shift < 64; shift += 8) {
      size_t starts[256] = {};
      for (const Entry* e = from; e != from + count; ++e) ++starts[e->key >> shift & 0xff];
      if (starts[from->key >> shift & 0xff] == count) continue;
      size_t next = 0;
      for (size_t& start : starts) {
        const size_t n = start;
        start = next;
        next += n;
      }
      for (const Entry* e = from; e != from + count; ++e) to[starts[e->key >> shift & 0xff]++] = *e;
      std::swap(from, to);
    }
    if (from != begin) std::copy(from, from + count, begin);
    for (Entry* run = begin; run != end;) {
      Entry* run_end = run + 1;
      while (run_end != end && run_end->key == run->key) ++run_end;
      if (run_end - run > 1) std::sort(run, run_end, by_name);
      run = run_end;
    }
  }

  static constexpr size_t kMaxNameLength = 255;
  // Below this many entries a comparison sort costs less than the passes.
  static constexpr size_t kRadixSortMinimum = 64;
};

// The buffers of a thread's last listing, kept for its next one: listing a
// large directory again and again would otherwise take fresh memory from
// the system every time, and touching it first costs more than the work.
// Buffers past kKeptListingBytes are let go. A listing takes them for its
// whole life, so one that runs inside another (a completion's script
// listing again) simply starts with empty ones.
constexpr size_t kKeptListingBytes = size_t{1} << 20;
thread_local DirectoryNames t_kept_listing;

class ListingBuffers {
 public:
  ListingBuffers() : names_(std::move(t_kept_listing)) {
    names_.text.clear();
    names_.count = 0;
  }
  ~ListingBuffers() {
    const size_t bytes =
        names_.text.capacity() + names_.entries.capacity() * sizeof(DirectoryNames::Entry);
    if (bytes <= kKeptListingBytes) t_kept_listing = std::move(names_);
  }
  ListingBuffers(const ListingBuffers&) = delete;
  ListingBuffers& operator=(const ListingBuffers&) = delete;

  DirectoryNames* get() { return &names_; }

 private:
  DirectoryNames names_;
};

// libuv's entry type of a directory entry.
int DirentType(const dirent* entry) {
  switch (entry->d_type) {
    case DT_REG: return UV_DIRENT_FILE;
    case DT_DIR: return UV_DIRENT_DIR;
    case DT_LNK: return UV_DIRENT_LINK;
    case DT_FIFO: return UV_DIRENT_FIFO;
    case DT_SOCK: return UV_DIRENT_SOCKET;
    case DT_CHR: return UV_DIRENT_CHAR;
    case DT_BLK: return UV_DIRENT_BLOCK;
    default: return UV_DIRENT_UNKNOWN;
  }
}

// The synchronous scandir: the entries of `path` but "." and "..", sorted
// by their bytes, which is the order libuv's scandir gives the asynchronous
// form. Read here rather than by libuv, whose scandir allocates every entry
// and sorts through a comparison callback; 0 or a libuv error code (on
// this platform the negative errno).
int ReadDirectoryNames(const char* path, DirectoryNames* names) {
  DIR* dir = opendir(path);
  if (dir == nullptr) return -errno;
  int result = 0;
  for (;;) {
    errno = 0;
    const dirent* entry = readdir(dir);
    if (entry == nullptr) {
      if (errno != 0) result = -errno;
      break;
    }
    const char* name = entry->d_name;
    if (name[0] == '.' && (name[1] == 0 || (name[1] == '.' && name[2] == 0))) continue;
    if (!names->Add(name, strlen(name), DirentType(entry))) {
      result = UV_ENOMEM;
      break;
    }
  }
  closedir(dir);
  if (result != 0) return result;
  names->IndexSorted();
  return 0;
}

// The names of a finished libuv scandir request, in its order.
int TakeScanDirNames(uv_fs_t* req, DirectoryNames* names) {
  uv_dirent_t entry;
  int result;
  while ((result = uv_fs_scandir_next(req, &entry)) == 0) {
    if (!names->Add(entry.name, strlen(entry.name), entry.type)) return UV_ENOMEM;
  }
  if (result != UV_EOF) return result;
  names->Index(names->count);
  return 0;
}

// The i-th name of a DirectoryNames, for Array::NewFromUtf8.
engine::Array::Utf8Text NameText(const void* data, size_t index) {
  const auto* names = static_cast<const DirectoryNames*>(data);
  const DirectoryNames::Entry& entry = names->entries[index];
  return {names->text.data() + entry.offset, entry.length};
}

// The names array, or [names, types], of a directory's names. UTF-8 names
// (the usual encoding) go to the engine directly, all in one call: a name is
// at most a few hundred bytes, far below any length limit, so only the
// engine running out of memory could fail that, and that path then goes the
// long way to find the error.
Listing ListEntries(engine::Isolate* isolate, const DirectoryNames& names, ByteEncoding encoding,
                    bool with_types) {
  const size_t count = names.count;
  Listing listing;
  engine::Local<engine::Array> names_array;
  if (encoding != kUtf8 ||
      !engine::Array::NewFromUtf8(isolate, count, NameText, &names).ToLocal(&names_array)) {
    std::vector<engine::Local<engine::Value>> values(count);
    for (size_t i = 0; i < count; ++i) {
      const DirectoryNames::Entry& entry = names.entries[i];
      const char* name = names.text.data() + entry.offset;
      if (!EncodeBytes(isolate, name, entry.length, encoding, &listing.error).ToLocal(&values[i])) {
        return listing;
      }
    }
    names_array = engine::Array::New(isolate, values.data(), count);
  }
  if (!with_types) {
    listing.value = names_array;
    return listing;
  }
  std::vector<engine::Local<engine::Value>> types(count);
  for (size_t i = 0; i < count; ++i) {
    types[i] = engine::Integer::New(isolate, names.entries[i].type);
  }
  engine::Local<engine::Value> pair[] = {names_array,
                                         engine::Array::New(isolate, types.data(), count)};
  listing.value = engine::Array::New(isolate, pair, 2);
  return listing;
}

void AfterScanDir(uv_fs_t* req, bool with_types) {
  FsReq* wrap = FsReq::From(req);
  FsReqAfterScope after(wrap, req);
  if (!after.Proceed()) return;
  ListingBuffers names;
  if (int error = TakeScanDirNames(req, names.get()); error != 0) {
    req->result = error;
    after.Proceed();
    return;
  }
  Listing listing = ListEntries(after.isolate(), *names.get(), wrap->encoding(), with_types);
  if (!listing.value.IsEmpty()) {
    wrap->Resolve(listing.value);
  } else {
    after.Reject(listing.error);
  }
}

void AfterScanDirNames(uv_fs_t* req) { AfterScanDir(req, false); }
void AfterScanDirWithTypes(uv_fs_t* req) { AfterScanDir(req, true); }

void AfterStringPath(uv_fs_t* req) {
  FsReq* wrap = FsReq::From(req);
  FsReqAfterScope after(wrap, req);
  if (!after.Proceed()) return;
  engine::Local<engine::Value> error;
  engine::Local<engine::Value> path;
  if (EncodeCString(after.isolate(), req->path, wrap->encoding(), &error).ToLocal(&path)) {
    wrap->Resolve(path);
  } else {
    after.Reject(error);
  }
}

}  // namespace

void ScanDir(const Info& info) {
  engine::Isolate* isolate = info.GetIsolate();
  CHECK_ARG_COUNT(info, 3);
  PathArg path(info, 0);
  const ByteEncoding encoding = ParseEncodingArg(isolate, info[1], kUtf8);
  const bool with_types = info[2]->IsTrue();
  FsReq* req;
  if (!GetFsReq(info, 3, &req)) return;
  if (req != nullptr) {
    FsAsyncCall(info, req, kScanDirSyscall, encoding,
                with_types ? AfterScanDirWithTypes : AfterScanDirNames, uv_fs_scandir, *path, 0);
    return;
  }
  FsSyncReq sync(GetCallerEnvironment(info), info, 4);
  ListingBuffers names;
  auto read_names = [&names](uv_loop_t*, uv_fs_t*, const char* directory, uv_fs_cb) {
    return ReadDirectoryNames(directory, names.get());
  };
  if (sync.Call(kScanDirSyscall, read_names, *path) < 0) return;
  Listing listing = ListEntries(isolate, *names.get(), encoding, with_types);
  if (!listing.value.IsEmpty()) {
    info.GetReturnValue().Set(listing.value);
  } else {
    sync.SetError(listing.error);
  }
}

void RmDir(const Info& info) {
  CHECK_ARG_COUNT(info, 2);
  PathArg path(info, 0);
  FsPlainCall(info, 1, "rmdir", AfterNoArgs, uv_fs_rmdir, *path);
}

void MkdTemp(const Info& info) {
  engine::Isolate* isolate = info.GetIsolate();
  CHECK_ARG_COUNT(info, 2);
  PathArg prefix(info, 0);
  const ByteEncoding encoding = ParseEncodingArg(isolate, info[1], kUtf8);
  FsReq* req;
  if (!GetFsReq(info, 2, &req)) return;
  if (req != nullptr) {
    FsAsyncCall(info, req, kMkdtempSyscall, encoding, AfterStringPath, uv_fs_mkdtemp, *prefix);
    return;
  }
  FsSyncReq sync(GetCallerEnvironment(info), info, 3);
  if (sync.Call(kMkdtempSyscall, uv_fs_mkdtemp, *prefix) < 0) return;
  engine::Local<engine::Value> error;
  engine::Local<engine::Value> path;
  if (EncodeCString(isolate, sync.req()->path, encoding, &error).ToLocal(&path)) {
    info.GetReturnValue().Set(path);
  } else {
    sync.SetError(error);
  }
}

}  // namespace fs
}  // namespace fesk
