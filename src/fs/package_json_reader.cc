// The package-descriptor reader: two synchronous methods the module loader
// calls outside the request machinery, which never throw for file-system
// errors and emit no trace events.
//
//   readPackageDescriptor(path)  [text, mentions-key], or [] when the file
//                                cannot be read
//   pathKind(path)               1 directory, 0 anything else that exists,
//                                or the negative libuv code of the stat
//
// The text is the whole file after an optional UTF-8 byte-order mark.
// mentions-key tells whether a quoted word in it is one of "main", "name",
// "type", "exports" or "imports": quotes pair up in order of appearance, a
// backslash skips a following quote, and a key whose closing quote is the
// last byte of the text does not count.
//
// The file is outside input, so nothing about it is an assertion: a path
// holding a zero byte names no file (an empty result, or EINVAL from
// pathKind), and a failed read or a failed close makes the result [] as
// well (a close that fails means the read cannot be trusted either).
// Directories are told apart by the file type, not by a single mode bit.
#include <fcntl.h>
#include <sys/stat.h>
#include <uv.h>

#include <cstring>
#include <vector>

#include "core/assert.h"
#include "core/binding_methods.h"
#include "core/environment.h"
#include "core/value_bytes.h"
#include "fs/fs_methods.h"

namespace fesk {
namespace fs {

namespace {

constexpr size_t kReadChunk = 0x8000;

// The bytes of `path`, or false when it cannot be read completely.
bool ReadWholeFile(uv_loop_t* loop, const char* path, std::vector<char>* bytes) {
  uv_fs_t req;
  const int fd = uv_fs_open(loop, &req, path, O_RDONLY, 0, nullptr);
  uv_fs_req_cleanup(&req);
  if (fd < 0) return false;
  bool ok = true;
  size_t total = 0;
  while (true) {
    bytes->resize(total + kReadChunk);
    uv_buf_t buf = uv_buf_init(bytes->data() + total, kReadChunk);
    const int result = uv_fs_read(loop, &req, fd, &buf, 1, static_cast<int64_t>(total), nullptr);
    uv_fs_req_cleanup(&req);
    if (result < 0) {
      ok = false;
      break;
    }
    total += static_cast<size_t>(result);
    if (static_cast<size_t>(result) != kReadChunk) break;
  }
  bytes->resize(total);
  const int closed = uv_fs_close(loop, &req, fd, nullptr);
  uv_fs_req_cleanup(&req);
  return ok && closed == 0;
}

bool IsKeyWord(const char* word, size_t length) {
  if (length == 4) {
    return memcmp(word, "main", 4) == 0 || memcmp(word, "name", 4) == 0 ||
           memcmp(word, "type", 4) == 0;
  }
  if (length == 7) return memcmp(word, "exports", 7) == 0 || memcmp(word, "imports", 7) == 0;
  return false;
}

bool MentionsKey(const char* text, size_t length) {
  size_t open = 0;  // the position after an opening quote, when one is open
  bool in_word = false;
  for (size_t i = 0; i < length; ++i) {
    const char c = text[i];
    if (c == '\\') {
      if (i + 1 == length) return false;
      if (text[i + 1] == '"') ++i;
      continue;
    }
    if (c != '"') continue;
    if (!in_word) {
      open = i + 1;
      in_word = true;
      continue;
    }
    in_word = false;
    // A key whose closing quote ends the text is no key.
    if (IsKeyWord(text + open, i - open)) return i + 1 < length;
  }
  return false;
}

}  // namespace

void ReadPackageDescriptor(const Info& info) {
  engine::Isolate* isolate = info.GetIsolate();
  Environment* env = GetCallerEnvironment(info);
  CHECK_ARG(info, 0, IsString);
  Utf8Text path(isolate, info[0]);
  info.GetReturnValue().Set(engine::Array::New(isolate));
  if (strlen(*path) != path.length()) return;
  std::vector<char> bytes;
  if (!ReadWholeFile(env->event_loop(), *path, &bytes)) return;
  size_t start = 0;
  if (bytes.size() >= 3 && memcmp(bytes.data(), "\xEF\xBB\xBF", 3) == 0) start = 3;
  const char* text = bytes.data() + start;
  const size_t length = bytes.size() - start;
  if (length > static_cast<size_t>(engine::String::kMaxLength)) return;
  engine::Local<engine::String> string;
  if (!engine::String::NewFromUtf8(isolate, text, engine::NewStringType::kNormal,
                                   static_cast<int>(length))
           .ToLocal(&string)) {
    return;
  }
  engine::Local<engine::Value> result[] = {
      string, engine::Boolean::New(isolate, MentionsKey(text, length))};
  info.GetReturnValue().Set(engine::Array::New(isolate, result, 2));
}

void PathKind(const Info& info) {
  Environment* env = GetCallerEnvironment(info);
  CHECK_ARG(info, 0, IsString);
  Utf8Text path(info.GetIsolate(), info[0]);
  if (strlen(*path) != path.length()) {
    info.GetReturnValue().Set(UV_EINVAL);
    return;
  }
  uv_fs_t req;
  const int result = uv_fs_stat(env->event_loop(), &req, *path, nullptr);
  const bool is_directory = result == 0 && S_ISDIR(req.statbuf.st_mode);
  uv_fs_req_cleanup(&req);
  info.GetReturnValue().Set(result != 0 ? result : (is_directory ? 1 : 0));
}

}  // namespace fs
}  // namespace fesk
