// The path binding: POSIX path joining and normalising over the code units of
// strings that the path module has already checked, in one native call.
// Reading a string char by char costs script code tens of instructions per
// character (and far more on a string made by concatenation); here it is a
// copy and a loop.
//
// normalize keeps what a path means: "." segments go, ".." removes the
// segment before it (never climbing above the root of an absolute path, and
// staying at the front of a relative one), repeated slashes become one, a
// trailing slash stays, and an empty result is "." for a relative path
// ("./" when it had a trailing slash) and "/" for an absolute one. join is
// normalize over the non-empty arguments joined by "/", and "." when there
// are none.
//
// Easy to get wrong: strings may hold two-byte text; the work is then done
// in two-byte units throughout, never narrowed. Results longer than the
// engine's longest string are refused with an error, not truncated.
#include <emmintrin.h>

#include <cstdint>
#include <cstring>

#include "core/assert.h"
#include "core/binding.h"
#include "core/binding_methods.h"
#include "core/coded_errors.h"
#include "core/inline_buffer.h"

namespace fesk {

namespace {

using Info = engine::FunctionCallbackInfo<engine::Value>;

constexpr size_t kInlinePath = 512;

template <typename Unit>
using PathBuffer = InlineBuffer<Unit, kInlinePath>;

// Copies the code units of a flat string to `to`, widening one-byte text
// when Unit is two bytes wide. Room was made before: nothing here may call
// into the engine.
template <typename Unit>
void CopyUnits(const uint8_t* one_byte, const uint16_t* two_byte, size_t length, void* data) {
  Unit* to = static_cast<Unit*>(data);
  if (one_byte == nullptr) {
    CHECK_EQ(sizeof(Unit), sizeof(uint16_t));
    memcpy(to, two_byte, length * sizeof(Unit));
  } else if constexpr (sizeof(Unit) == 1) {
    memcpy(to, one_byte, length);
  } else {
    for (size_t i = 0; i < length; ++i) to[i] = one_byte[i];
  }
}

// The index of the first slash in path[from, length), or length.
inline size_t NextSlash(const uint8_t* path, size_t from, size_t length) {
  const void* slash = memchr(path + from, '/', length - from);
  return slash == nullptr ? length : static_cast<const uint8_t*>(slash) - path;
}
inline size_t NextSlash(const uint16_t* path, size_t from, size_t length) {
  while (from < length && path[from] != '/') ++from;
  return from;
}

// Where the first segment of path[0, length) that normalising would change
// starts (a "." or ".." segment, or an empty one between two slashes), or
// length when there is none; `segments` counts the segments before it.
// Only the first units of each segment need a look.
template <typename Unit>
size_t NormalStart(const Unit* path, size_t length, size_t* segments) {
  size_t count = 0;
  size_t i = length > 0 && path[0] == '/' ? 1 : 0;
  while (i < length) {
    // path[i] starts a segment.
    const Unit c = path[i];
    if (c == '/') break;
    if (c == '.') {
      if (i + 1 == length || path[i + 1] == '/') break;
      if (path[i + 1] == '.' && (i + 2 == length || path[i + 2] == '/')) break;
    }
    ++count;
    const size_t slash = NextSlash(path, i, length);
    if (slash == length) {
      i = length;
      break;
    }
    i = slash + 1;
  }
  *segments = count;
  return i;
}

// NormalStart for one-byte text of 1 to 64 units in a buffer with at least
// 64 readable bytes, from bit masks of its slashes and dots (16 units per
// compare): a change is due at the second slash of "//" and at the start
// of a "." or ".." segment. Bytes past the text are read but masked off.
// When no change is due, `segments` is left at 0: nobody reads it then.
// `*slash_mask` gets the slashes of the text, one bit per unit.
size_t NormalStartShort(const uint8_t* path, size_t length, size_t* segments,
                        uint64_t* slash_mask) {
  uint64_t slashes = 0;
  uint64_t dots = 0;
  for (size_t k = 0; k < length; k += 16) {
    const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(path + k));
    const auto slash_bits = static_cast<uint32_t>(
        _mm_movemask_epi8(_mm_cmpeq_epi8(block, _mm_set1_epi8('/'))));
    const auto dot_bits = static_cast<uint32_t>(
        _mm_movemask_epi8(_mm_cmpeq_epi8(block, _mm_set1_epi8('.'))));
    slashes |= static_cast<uint64_t>(slash_bits) << k;
    dots |= static_cast<uint64_t>(dot_bits) << k;
  }
  const uint64_t text = length == 64 ? ~uint64_t{0} : (uint64_t{1} << length) - 1;
  slashes &= text;
  dots &= text;
  *slash_mask = slashes;
  const uint64_t last = uint64_t{1} << (length - 1);
  // Units that start a segment (the first, and each after a slash), and
  // units followed by a slash or the end, one or two units on.
  const uint64_t starts = ((slashes << 1) | 1) & text;
  const uint64_t end_after_one = (slashes >> 1) | last;
  const uint64_t end_after_two = (slashes >> 2) | (last >> 1);
  const uint64_t changes = (slashes & (slashes << 1)) | (dots & starts & end_after_one) |
                           (dots & (dots >> 1) & starts & end_after_two);
  // The segments before the first change are only needed when there is
  // one (and counting bits is a call on this target).
  if (changes == 0) {
    *segments = 0;
    return length;
  }
  const auto from = static_cast<size_t>(__builtin_ctzll(changes));
  *segments = static_cast<size_t>(
      __builtin_popcountll(starts & ~slashes & ((uint64_t{1} << from) - 1)));
  return from;
}

// Where the segment that starts at path[i] ends: at the next slash, or at
// the end. With the text's slash mask (one-byte text of at most 64 units)
// that is a bit scan; otherwise a loop over the units.
template <typename Unit>
inline size_t SegmentEnd(const Unit* path, size_t i, size_t length, const uint64_t* slash_mask) {
  if (slash_mask != nullptr) {
    const uint64_t after = *slash_mask >> i;
    return after != 0 ? i + static_cast<size_t>(__builtin_ctzll(after)) : length;
  }
  while (i < length && path[i] != '/') ++i;
  return i;
}

// Copies a segment: short ones, the most common, with two moves that may
// overlap instead of a call to memcpy.
template <typename Word>
inline void CopyOverlapping(const uint8_t* from, uint8_t* to, size_t n) {
  Word head;
  Word tail;
  memcpy(&head, from, sizeof(Word));
  memcpy(&tail, from + n - sizeof(Word), sizeof(Word));
  memcpy(to, &head, sizeof(Word));
  memcpy(to + n - sizeof(Word), &tail, sizeof(Word));
}
inline void CopySegment(const uint8_t* from, uint8_t* to, size_t n) {
  if (n > 16) {
    memcpy(to, from, n);
  } else if (n >= 8) {
    CopyOverlapping<uint64_t>(from, to, n);
  } else if (n >= 4) {
    CopyOverlapping<uint32_t>(from, to, n);
  } else if (n >= 2) {
    CopyOverlapping<uint16_t>(from, to, n);
  } else if (n == 1) {
    to[0] = from[0];
  }
}
inline void CopySegment(const uint16_t* from, uint16_t* to, size_t n) {
  memcpy(to, from, n * sizeof(uint16_t));
}

// The normal form of path[0, length) into `out` (see the top of the file),
// given that path[0, from) needs no change and holds `segments` segments
// (from and segments as NormalStart finds them). `slash_mask` as for
// SegmentEnd.
template <typename Unit>
void Normalize(const Unit* path, size_t length, size_t from, size_t segments,
               const uint64_t* slash_mask, PathBuffer<Unit>* out) {
  constexpr Unit kSlash = '/';
  constexpr Unit kDot = '.';
  out->Resize(length + 2);
  Unit* to = out->out();
  size_t n = 0;
  if (length == 0) {
    to[n++] = kDot;
    out->Resize(n);
    return;
  }
  const bool absolute = path[0] == kSlash;
  const bool trailing = path[length - 1] == kSlash;
  if (absolute) to[n++] = kSlash;
  const size_t root = n;
  // Segments written so far that are "..", at the front of a relative path;
  // the segments written after them can be taken off again.
  size_t kept_dot_dots = 0;
  size_t written = 0;
  if (segments > 0) {
    // The normal start as it is, without the slash that ends it.
    memcpy(to + root, path + root, (from - 1 - root) * sizeof(Unit));
    n = from - 1;
    written = segments;
  }
  size_t i = from;
  while (i < length) {
    if (path[i] == kSlash) {
      ++i;
      continue;
    }
    const size_t start = i;
    i = SegmentEnd(path, i, length, slash_mask);
    const size_t size = i - start;
    if (size == 1 && path[start] == kDot) continue;
    if (size == 2 && path[start] == kDot && path[start + 1] == kDot) {
      if (written > kept_dot_dots) {
        // Take the last segment off, with the slash before it.
        while (n > root && to[n - 1] != kSlash) --n;
        if (n > root) --n;
        --written;
        continue;
      }
      if (absolute) continue;
      ++kept_dot_dots;
    }
    if (written > 0) to[n++] = kSlash;
    CopySegment(path + start, to + n, size);
    n += size;
    ++written;
  }
  if (written == 0) {
    if (!absolute) {
      to[n++] = kDot;
      if (trailing) to[n++] = kSlash;
    }
  } else if (trailing) {
    to[n++] = kSlash;
  }
  out->Resize(n);
}

engine::MaybeLocal<engine::String> MakeString(engine::Isolate* isolate, const uint16_t* units,
                                              size_t length, engine::Local<engine::String>) {
  return engine::String::NewFromTwoByte(isolate, units, engine::NewStringType::kNormal,
                                        static_cast<int>(length));
}

// A joined path is mostly made, used once and dropped: a one-byte one is
// kept in the engine's string cells, which allocates nothing outside the
// heap, and a last part that ends it unchanged is reused as it is.
engine::MaybeLocal<engine::String> MakeString(engine::Isolate* isolate, const uint8_t* units,
                                              size_t length, engine::Local<engine::String> tail) {
  return engine::String::NewFromOneByteInCells(isolate, units, length, tail);
}

// The arguments as join sees them: how many are not empty, which is the
// last that is not empty, and its length.
struct Parts {
  int count = 0;
  int last = -1;
  size_t last_length = 0;
};

// Gathers the non-empty one-byte texts of join's arguments into `joined`,
// joined by "/", with one copy per argument straight into the buffer; false
// when an argument holds two-byte text.
bool GatherOneByte(const Info& info, PathBuffer<uint8_t>* joined, Parts* parts) {
  engine::Isolate* isolate = info.GetIsolate();
  size_t at = 0;
  for (int i = 0; i < info.Length(); ++i) {
    engine::Local<engine::String> part = info[i].As<engine::String>();
    const size_t slash = parts->count > 0 ? 1 : 0;
    const size_t free = joined->capacity() - at;
    const size_t room = free > slash ? free - slash : 0;
    size_t length = part->CopyOneByte(isolate, joined->out() + at + slash, room);
    if (length == engine::String::kTwoByte) return false;
    if (length == 0) continue;
    if (length > room) {
      joined->Resize(at + slash + length);
      length = part->CopyOneByte(isolate, joined->out() + at + slash, length);
    }
    if (slash != 0) joined->out()[at] = '/';
    at += slash + length;
    ++parts->count;
    parts->last = i;
    parts->last_length = length;
  }
  joined->Resize(at);
  return true;
}

// The same in two-byte units, for joins with two-byte text in them.
struct Gather {
  PathBuffer<uint16_t>* joined = nullptr;
  Parts parts;
  int index = 0;
};

void GatherTwoByte(const uint8_t* one_byte, const uint16_t* two_byte, size_t length,
                   void* data) {
  auto* gather = static_cast<Gather*>(data);
  if (length == 0) return;
  PathBuffer<uint16_t>* joined = gather->joined;
  const size_t at = joined->length();
  const size_t slash = gather->parts.count > 0 ? 1 : 0;
  joined->Resize(at + slash + length);
  uint16_t* to = joined->out() + at;
  if (slash != 0) *to++ = '/';
  CopyUnits<uint16_t>(one_byte, two_byte, length, to);
  ++gather->parts.count;
  gather->parts.last = gather->index;
  gather->parts.last_length = length;
}

void GatherTwoByteArguments(const Info& info, PathBuffer<uint16_t>* joined, Parts* parts) {
  engine::Isolate* isolate = info.GetIsolate();
  Gather gather;
  gather.joined = joined;
  for (int i = 0; i < info.Length(); ++i) {
    gather.index = i;
    info[i].As<engine::String>()->ReadFlat(isolate, GatherTwoByte, &gather);
  }
  *parts = gather.parts;
}

// The normal form of the joined text as join's result.
template <typename Unit>
void FinishJoin(const Info& info, const PathBuffer<Unit>& joined, const Parts& parts) {
  engine::Isolate* isolate = info.GetIsolate();
  const size_t total = joined.length();
  // Most joins are normal already: their joined text is the result, made
  // without a second pass. One path that is normal (what normalize mostly
  // gets) comes back as it is, with nothing made.
  size_t segments;
  size_t from;
  uint64_t slashes;
  const uint64_t* slash_mask = nullptr;
  if constexpr (sizeof(Unit) == 1) {
    if (total > 0 && total <= 64 && joined.capacity() >= 64) {
      from = NormalStartShort(joined.out(), total, &segments, &slashes);
      slash_mask = &slashes;
    } else {
      from = NormalStart(joined.out(), total, &segments);
    }
  } else {
    from = NormalStart(joined.out(), total, &segments);
  }
  const bool normal = total > 0 && from == total;
  if (normal && parts.count == 1) {
    info.GetReturnValue().Set(info[parts.last]);
    return;
  }
  // The rest is normalised from where the first change is due.
  PathBuffer<Unit> normalized;
  if (!normal) Normalize(joined.out(), total, from, segments, slash_mask, &normalized);
  const PathBuffer<Unit>& text = normal ? joined : normalized;
  const size_t length = text.length();
  if (length > static_cast<size_t>(engine::String::kMaxLength)) {
    ThrowStringTooLongError(isolate);
    return;
  }
  // The last part ends the result unchanged when its text does.
  engine::Local<engine::String> tail;
  const size_t tail_length = parts.last_length;
  if (parts.count > 0 && tail_length <= length &&
      memcmp(text.out() + length - tail_length, joined.out() + total - tail_length,
             tail_length * sizeof(Unit)) == 0) {
    tail = info[parts.last].As<engine::String>();
  }
  engine::Local<engine::String> result;
  if (MakeString(isolate, text.out(), length, tail).ToLocal(&result)) {
    info.GetReturnValue().Set(result);
  }
}

// join(...paths): every argument a string (the script checked them). The
// arguments are read once, as one-byte text; only a join with two-byte text
// in it reads them again, in two-byte units.
void Join(const Info& info) {
  for (int i = 0; i < info.Length(); ++i) CHECK_ARG(info, i, IsString);
  {
    Parts parts;
    PathBuffer<uint8_t> joined;
    if (GatherOneByte(info, &joined, &parts)) {
      FinishJoin(info, joined, parts);
      return;
    }
  }
  Parts parts;
  PathBuffer<uint16_t> joined;
  GatherTwoByteArguments(info, &joined, &parts);
  FinishJoin(info, joined, parts);
}

const BindingMember kMembers[] = {
    {"join", Join, false},
};

}  // namespace

FESK_BINDING(path, kMembers);

}  // namespace fesk
