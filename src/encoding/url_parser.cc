// The URL parser; see url_parser.h.
//
// The parser walks the bytes of the UTF-8 input with one state per visit,
// like the standard URL parsing algorithm's code points: a state either
// moves on to the next byte or hands the same byte to the next state
// ("reprocess"). Bytes of multi-byte characters only ever reach the
// percent-encoders, which encode every byte from 0x80 up.
//
// Easy to get wrong:
//  - The end of input is a position, not a byte value: the parser also
//    reads file-system paths (UrlFromFilePath), which may hold any byte,
//    0xFF included.
//  - With a state override the parser changes one part of an existing
//    record and stops; "terminated" means it declined to, and the record is
//    then to be left as it was.
//  - The special flag a state tests is the record's at the start of the
//    byte's visit; the states that set the scheme test the new one.
//  - A cannot-be-a-base path always has its one segment: a path state
//    reached with none makes it first and keeps the byte.
#include "encoding/url_parser.h"

#include <array>
#include <bitset>
#include <utility>

#include "encoding/url_host.h"

namespace fesk {

namespace {

using ByteSets = std::array<std::bitset<256>, 6>;

// Built once, on first use. Each set starts as a copy of a smaller one, so the order of the blocks
// matters: a copy taken before its source is filled would miss bytes. The enum values index the
// array and must stay below its size of 6.
const ByteSets& PercentEncodeSets() {
  static const ByteSets sets = [] {
    ByteSets s;
    auto add = [](std::bitset<256>& set, const char* bytes) {
      for (const char* b = bytes; *b != '\0'; ++b) set.set(static_cast<uint8_t>(*b));
    };
    std::bitset<256>& c0 = s[static_cast<int>(PercentEncodeSet::kC0Control)];
    for (int b = 0; b < 256; ++b) {
      if (b < 0x20 || b >= 0x7F) c0.set(b);
    }
    // This set and the query set both grow from the C0 set, and neither contains the other: '`' is
    // in this one alone, '#' in the query set alone.
    std::bitset<256>& fragment = s[static_cast<int>(PercentEncodeSet::kFragment)];
    fragment = c0;
    add(fragment, " \"<>`");
    std::bitset<256>& query = s[static_cast<int>(PercentEncodeSet::kQuery)];
    query = c0;
    add(query, " \"#<>");
    std::bitset<256>& special_query = s[static_cast<int>(PercentEncodeSet::kSpecialQuery)];
    special_query = query;
    add(special_query, "'");
    // Copied from the plain query set, not the special one, so a single quote stays readable in
    // paths and in user info.
    std::bitset<256>& path = s[static_cast<int>(PercentEncodeSet::kPath)];
    path = query;
    add(path, "?`{}");
    std::bitset<256>& userinfo = s[static_cast<int>(PercentEncodeSet::kUserinfo)];
    userinfo = path;
    add(userinfo, "/:;=@[\\]^|");
    return s;
  }();
  return sets;
}

// Lies outside 0..255, so no input byte, widened to int, can equal it.
constexpr int kEnd = -1;

// These helpers take an int so that kEnd can be passed directly; it fails each range test, and
// ToLower leaves everything but A to Z alone.
bool IsAsciiAlpha(int c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool IsAsciiDigit(int c) { return c >= '0' && c <= '9'; }
char ToLower(int c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c); }

// Accepts both spellings, "C:" and "C|". The path state rewrites the second to the first when it
// stores the segment.
bool IsWindowsDriveLetter(const std::string& text) {
  return text.size() == 2 && IsAsciiAlpha(static_cast<uint8_t>(text[0])) &&
         (text[1] == ':' || text[1] == '|');
}

bool IsNormalizedDriveLetter(const std::string& text) {
  return text.size() == 2 && IsAsciiAlpha(static_cast<uint8_t>(text[0])) && text[1] == ':';
}

// Needs at <= n, since the subtraction is unsigned. The letter must be a whole segment: "C:",
// "C|/x" and "C:?q" match, "C:x" does not.
bool StartsWithWindowsDriveLetter(const char* p, size_t at, size_t n) {
  if (n - at < 2) return false;
  if (!IsAsciiAlpha(static_cast<uint8_t>(p[at])) || (p[at + 1] != ':' && p[at + 1] != '|')) {
    return false;
  }
  if (n - at == 2) return true;
  const char third = p[at + 2];
  return third == '/' || third == '\\' || third == '?' || third == '#';
}

// `lower` must already be in lower case, since `text` alone is folded. The final size test refuses
// a text that merely starts with `lower`.
bool EqualsIgnoringCase(const std::string& text, const char* lower) {
  size_t i = 0;
  for (; lower[i] != '\0'; ++i) {
    if (i >= text.size() || ToLower(static_cast<uint8_t>(text[i])) != lower[i]) return false;
  }
  return i == text.size();
}

// Runs on the percent-encoded buffer. That works because '%' is in no encode set, so "%2e" arrives
// here as it was typed.
bool IsSingleDotSegment(const std::string& text) {
  return text == "." || EqualsIgnoringCase(text, "%2e");
}

bool IsDoubleDotSegment(const std::string& text) {
  return text == ".." || EqualsIgnoringCase(text, ".%2e") || EqualsIgnoringCase(text, "%2e.") ||
         EqualsIgnoringCase(text, "%2e%2e");
}

void ShortenUrlPath(UrlRecord* url) {
  if (url->path.empty()) return;
  if (url->path.size() == 1 && url->scheme == "file:" && IsNormalizedDriveLetter(url->path[0])) {
    return;
  }
  url->path.pop_back();
}

// The flag is derived from the scheme, so call this after each change of scheme; the states and
// the choice of query set read the flag.
void SetSpecial(UrlRecord* url) {
  if (IsSpecialScheme(url->scheme)) {
    url->flags |= kUrlSpecial;
  } else {
    url->flags &= ~kUrlSpecial;
  }
}

// Copies one part of a relative URL's base, only where the base has it.
template <typename Part>
void CopyPart(UrlRecord* url, const UrlRecord& base, uint32_t flag, Part UrlRecord::*part) {
  // When the base lacks the part, the record keeps its own value and flag; nothing is cleared.
  if (base.flags & flag) {
    url->flags |= flag;
    url->*part = base.*part;
  }
}

void CopyHost(UrlRecord* url, const UrlRecord& base) {
  CopyPart(url, base, kUrlHasHost, &UrlRecord::host);
}
void CopyPath(UrlRecord* url, const UrlRecord& base) {
  CopyPart(url, base, kUrlHasPath, &UrlRecord::path);
}
void CopyQuery(UrlRecord* url, const UrlRecord& base) {
  CopyPart(url, base, kUrlHasQuery, &UrlRecord::query);
}
// The port has no presence flag (-1 means none), so it is not copied here and callers must copy it
// themselves.
void CopyCredentialsAndHost(UrlRecord* url, const UrlRecord& base) {
  CopyPart(url, base, kUrlHasUsername, &UrlRecord::username);
  CopyPart(url, base, kUrlHasPassword, &UrlRecord::password);
  CopyHost(url, base);
}

void AppendSegment(UrlRecord* url, std::string segment) {
  url->flags |= kUrlHasPath;
  url->path.push_back(std::move(segment));
}

}  // namespace

// A space under the path set becomes "%20", and byte 0xE9 becomes "%E9". A '%' passes through
// unchanged, so text that is already escaped is not escaped twice.
void AppendPercentEncoded(std::string* out, uint8_t byte, PercentEncodeSet set) {
  if (!PercentEncodeSets()[static_cast<int>(set)].test(byte)) {
    out->push_back(static_cast<char>(byte));
    return;
  }
  static constexpr char kHex[] = "0123456789ABCDEF";
  out->push_back('%');
  out->push_back(kHex[byte >> 4]);
  out->push_back(kHex[byte & 0xF]);
}

// Schemes are compared with their trailing colon and in lower case, the form in which the parser
// stores them.
bool IsSpecialScheme(const std::string& scheme) {
  return scheme == "http:" || scheme == "https:" || scheme == "ws:" || scheme == "wss:" ||
         scheme == "ftp:" || scheme == "file:";
}

int32_t NormalizePort(const std::string& scheme, int32_t port) {
  int32_t default_port = -1;
  if (scheme == "http:" || scheme == "ws:") {
    default_port = 80;
  } else if (scheme == "https:" || scheme == "wss:") {
    default_port = 443;
  } else if (scheme == "ftp:") {
    default_port = 21;
  }
  return port == default_port ? -1 : port;
}

// Writes straight into `url` and reports problems through its flags. A failure does not undo parts
// already written, so callers must look at the flags before they use the record.
void ParseUrl(const char* input, size_t length, int state_override, UrlRecord* url, bool has_url,
              const UrlRecord* base) {
  if (state_override < kUnknownState || state_override >= kUrlParseStateCount) {
    url->flags |= kUrlInvalidParseState;
    return;
  }
  const bool has_override = state_override != kUnknownState;

  const char* p = input;
  size_t n = length;
  // A new URL loses control characters and spaces at both ends. A value meant for an existing
  // record keeps its spaces, which may belong to the part being set.
  if (!has_url) {
    while (n > 0 && static_cast<uint8_t>(p[0]) <= 0x20) {
      ++p;
      --n;
    }
    while (n > 0 && static_cast<uint8_t>(p[n - 1]) <= 0x20) --n;
  }
  // Must outlive the main loop, because `p` may point into it. The copy is made only once a tab or
  // line break is found: "ht\ntp:" is then read as "http:".
  std::string stripped;
  for (size_t i = 0; i < n; ++i) {
    if (p[i] == '\t' || p[i] == '\n' || p[i] == '\r') {
      stripped.reserve(n);
      for (size_t j = 0; j < n; ++j) {
        if (p[j] != '\t' && p[j] != '\n' && p[j] != '\r') stripped.push_back(p[j]);
      }
      p = stripped.data();
      n = stripped.size();
      break;
    }
  }

  // `buffer` collects the part being read and is handed from state to state. A state that leaves
  // text in it does so for the next one, so the other exits must clear it.
  int state = has_override ? state_override : kSchemeStart;
  std::string buffer;
  bool at_sign_seen = false;
  bool inside_brackets = false;
  bool password_token_seen = false;
  auto fail = [url] { url->flags |= kUrlFailed; };
  auto terminate = [url] { url->flags |= kUrlTerminated; };

  // i may step back to -1 to restart; the loop's increment brings it to 0.
  for (ptrdiff_t i = 0; i <= static_cast<ptrdiff_t>(n); ++i) {
    // `i` is never negative here. The loop also visits position n, where `c` is kEnd, so that the
    // last state can store what it has buffered.
    const size_t at = static_cast<size_t>(i);
    const int c = at < n ? static_cast<uint8_t>(p[at]) : kEnd;
    const bool special = (url->flags & kUrlSpecial) != 0;
    const int next = at + 1 < n ? static_cast<uint8_t>(p[at + 1]) : kEnd;
// Expands to two statements, so it needs braces around it. It must also not stand inside a nested
// loop, where `continue` would bind to that loop.
#define REPROCESS \
  --i;            \
  continue

    switch (state) {
      case kSchemeStart:
        if (IsAsciiAlpha(c)) {
          buffer.push_back(ToLower(c));
          state = kScheme;
        } else if (!has_override) {
          state = kNoScheme;
          REPROCESS;
        } else {
          return fail();
        }
        break;

      case kScheme:
        if (IsAsciiAlpha(c) || IsAsciiDigit(c) || c == '+' || c == '-' || c == '.') {
          // A setter may leave out the colon: "https" and "https:" both end up as "https:".
          // Without an override, reaching the end means that the text was no scheme.
          buffer.push_back(ToLower(c));
        } else if (c == ':' || (has_override && c == kEnd)) {
          if (has_override && buffer.empty()) return terminate();
          buffer.push_back(':');
          const bool new_special = IsSpecialScheme(buffer);
          if (has_override) {
            // A setter cannot cross between special and other schemes: http: may become https: but
            // not foo:. The two kinds differ in how hosts and backslashes are read.
            if (special != new_special) return terminate();
            // File URLs carry no credentials or port, so a record that has them cannot become one.
            if (buffer == "file:" &&
                ((url->flags & (kUrlHasUsername | kUrlHasPassword)) || url->port != -1)) {
              return terminate();
            }
            // The reverse case: a file URL may have an empty host, which the other special schemes
            // do not allow.
            if (url->scheme == "file:" && url->host.empty()) return terminate();
          }
          url->scheme = std::move(buffer);
          buffer.clear();
          // The port is judged again under the new scheme: 443 is kept under http: but becomes -1
          // when the scheme changes to https:.
          url->port = NormalizePort(url->scheme, url->port);
          SetSpecial(url);
          if (has_override) return;
          if (url->scheme == "file:") {
            state = kFile;
          } else if (new_special && base != nullptr && base->scheme == url->scheme) {
            state = kSpecialRelativeOrAuthority;
          } else if (new_special) {
            state = kSpecialAuthoritySlashes;
          } else if (next == '/') {
            state = kPathOrAuthority;
            // Skips the slash just seen, so the next state looks at the byte after it: a second
            // slash opens an authority, anything else a path.
            ++i;
          } else {
            url->flags |= kUrlCannotBeBase;
            AppendSegment(url, std::string());
            state = kCannotBeBase;
          }
        } else if (!has_override) {
          // The text was no scheme after all, as in "foo/bar", where '/' ends the attempt. Reading
          // restarts at the first byte with an empty buffer.
          buffer.clear();
          state = kNoScheme;
          i = -1;
          continue;
        } else {
          return fail();
        }
        break;

      case kNoScheme:
        if (base == nullptr) return fail();
        // Such a base has no segments to resolve against, so only a fragment can be added: "#x"
        // works on mailto:a, while "b" and an empty input fail.
        if (base->flags & kUrlCannotBeBase) {
          if (c != '#') return fail();
          url->scheme = base->scheme;
          SetSpecial(url);
          CopyPath(url, *base);
          CopyQuery(url, *base);
          url->flags |= kUrlCannotBeBase;
          state = kFragment;
        } else if (base->scheme != "file:") {
          state = kRelative;
          REPROCESS;
        } else {
          url->scheme = "file:";
          url->flags |= kUrlSpecial;
          state = kFile;
          REPROCESS;
        }
        break;

      case kSpecialRelativeOrAuthority:
        if (c == '/' && next == '/') {
          state = kSpecialAuthorityIgnoreSlashes;
          ++i;
        } else {
          state = kRelative;
          REPROCESS;
        }
        break;

      case kPathOrAuthority:
        if (c == '/') {
          state = kAuthority;
        } else {
          state = kPath;
          REPROCESS;
        }
        break;

      // Both transitions into this state have already established that `base` is not null.
      case kRelative: {
        url->scheme = base->scheme;
        SetSpecial(url);
        // Read again because `special` was taken before the scheme was copied from the base, and
        // would be false for an input without a scheme.
        const bool now_special = (url->flags & kUrlSpecial) != 0;
        if (c == '/' || (now_special && c == '\\')) {
          state = kRelativeSlash;
        } else if (c == kEnd) {
          CopyCredentialsAndHost(url, *base);
          CopyQuery(url, *base);
          CopyPath(url, *base);
          url->port = base->port;
        } else if (c == '?') {
          CopyCredentialsAndHost(url, *base);
          CopyPath(url, *base);
          url->port = base->port;
          state = kQuery;
        } else if (c == '#') {
          CopyCredentialsAndHost(url, *base);
          CopyQuery(url, *base);
          CopyPath(url, *base);
          url->port = base->port;
          state = kFragment;
        } else {
          CopyCredentialsAndHost(url, *base);
          url->port = base->port;
          // Drops the base's last segment before the new text is added: "c" against /a/b gives
          // /a/c.
          if (base->flags & kUrlHasPath) {
            CopyPath(url, *base);
            ShortenUrlPath(url);
          }
          state = kPath;
          REPROCESS;
        }
        break;
      }

      case kRelativeSlash:
        if (IsSpecialScheme(url->scheme) && (c == '/' || c == '\\')) {
          state = kSpecialAuthorityIgnoreSlashes;
        } else if (c == '/') {
          state = kAuthority;
        } else {
          CopyCredentialsAndHost(url, *base);
          url->port = base->port;
          state = kPath;
          REPROCESS;
        }
        break;

      case kSpecialAuthoritySlashes:
        state = kSpecialAuthorityIgnoreSlashes;
        if (c == '/' && next == '/') {
          ++i;
        } else {
          REPROCESS;
        }
        break;

      case kSpecialAuthorityIgnoreSlashes:
        if (c != '/' && c != '\\') {
          state = kAuthority;
          REPROCESS;
        }
        break;

      // Whether the text is credentials or a host is unknown until an '@' or the end of the
      // authority, so it is buffered raw and decided then.
      case kAuthority:
        if (c == '@') {
          // Another '@' shows that the previous one belonged to the credentials: "a@b@h" gives the
          // user name "a%40b" and the host "h".
          if (at_sign_seen) buffer.insert(0, "%40");
          at_sign_seen = true;
          if (!buffer.empty() && buffer[0] != ':') url->flags |= kUrlHasUsername;
          for (char b : buffer) {
            if (b == ':') {
              url->flags |= kUrlHasPassword;
              // The first colon alone separates name from password. Later ones are encoded into
              // the password: "u:p:q@" gives "p%3Aq".
              if (!password_token_seen) {
                password_token_seen = true;
                continue;
              }
            }
            AppendPercentEncoded(password_token_seen ? &url->password : &url->username,
                                 static_cast<uint8_t>(b), PercentEncodeSet::kUserinfo);
          }
          buffer.clear();
        } else if (c == kEnd || c == '/' || c == '?' || c == '#' || (special && c == '\\')) {
          if (at_sign_seen && buffer.empty()) return fail();
          // Goes back to the start of the host. The buffer holds one char per input byte here,
          // nothing encoded, so its size is the distance: for "h:80/" it steps from '/' back four
          // bytes to 'h'.
          i -= static_cast<ptrdiff_t>(buffer.size());
          buffer.clear();
          state = kHost;
          REPROCESS;
        } else {
          buffer.push_back(static_cast<char>(c));
        }
        break;

      case kHost:
      case kHostname:
        if (has_override && url->scheme == "file:") {
          state = kFileHost;
          // A colon inside brackets belongs to an IPv6 address; in "[::1]:80" only the last one
          // starts the port.
          REPROCESS;
        } else if (c == ':' && !inside_brackets) {
          if (buffer.empty()) return fail();
          // Returns before the host is written, so a host name given with a port leaves the record
          // as it was.
          if (state_override == kHostname) return;
          std::string host;
          // Parsing into a local keeps the old host when the new one is refused.
          if (!ParseHostToString(buffer, &host, special, false)) return fail();
          url->flags |= kUrlHasHost;
          url->host = std::move(host);
          buffer.clear();
          state = kPort;
        } else if (c == kEnd || c == '/' || c == '?' || c == '#' || (special && c == '\\')) {
          if (special && buffer.empty()) return fail();
          // Credentials and a port make no sense without a host, so a setter cannot empty the host
          // while either is present.
          if (has_override && buffer.empty() &&
              (!url->username.empty() || !url->password.empty() || url->port != -1)) {
            return terminate();
          }
          std::string host;
          if (!ParseHostToString(buffer, &host, special, false)) return fail();
          url->flags |= kUrlHasHost;
          url->host = std::move(host);
          buffer.clear();
          state = kPathStart;
          if (has_override) return;
          REPROCESS;
        } else {
          if (c == '[') inside_brackets = true;
          if (c == ']') inside_brackets = false;
          buffer.push_back(static_cast<char>(c));
        }
        break;

      case kPort:
        if (IsAsciiDigit(c)) {
          // Digits are only collected here. With an override any other byte ends the number, so
          // "8080abc" sets 8080; without one, "80x" fails.
          buffer.push_back(static_cast<char>(c));
        } else if (c == kEnd || c == '/' || c == '?' || c == '#' || (special && c == '\\') ||
                   has_override) {
          if (buffer.empty()) {
            if (!has_override) {
              state = kPathStart;
              REPROCESS;
            }
            // The host setter keeps the port it does not give
            // ("example.com:"): dropping it would lose part of the URL.
            if (state_override == kHost) return;
            return terminate();
          }
          int32_t port = 0;
          for (char digit : buffer) {
            port = port * 10 + (digit - '0');
            // Checked after each digit, so the value cannot overflow however long the text is, and
            // leading zeros do no harm: "00080" is 80.
            if (port > 65535) {
              if (state_override == kHost) return;  // the new host, the old port
              return fail();
            }
          }
          url->port = NormalizePort(url->scheme, port);
          // The stored -1 would otherwise look like a missing port; the flag tells the caller that
          // the default was written out.
          if (url->port == -1) url->flags |= kUrlIsDefaultSchemePort;
          buffer.clear();
          if (has_override) return;
          state = kPathStart;
          REPROCESS;
        } else {
          return fail();
        }
        break;

      case kFile:
        url->scheme = "file:";
        url->host.clear();
        url->flags |= kUrlHasHost;
        if (c == '/' || c == '\\') {
          state = kFileSlash;
        } else if (base != nullptr && base->scheme == "file:") {
          if (c == kEnd) {
            CopyHost(url, *base);
            CopyPath(url, *base);
            CopyQuery(url, *base);
          } else if (c == '?') {
            CopyHost(url, *base);
            CopyPath(url, *base);
            url->flags |= kUrlHasQuery;
            url->query.clear();
            state = kQuery;
          } else if (c == '#') {
            CopyHost(url, *base);
            CopyPath(url, *base);
            CopyQuery(url, *base);
            url->flags |= kUrlHasFragment;
            url->fragment.clear();
            state = kFragment;
          } else {
            url->query.clear();
            CopyHost(url, *base);
            CopyPath(url, *base);
            if (!StartsWithWindowsDriveLetter(p, at, n)) {
              ShortenUrlPath(url);
            } else {
              url->path.clear();
            }
            state = kPath;
            REPROCESS;
          }
        } else {
          state = kPath;
          REPROCESS;
        }
        break;

      case kFileSlash:
        if (c == '/' || c == '\\') {
          state = kFileHost;
        } else {
          if (base != nullptr && base->scheme == "file:") {
            url->flags |= kUrlHasHost;
            url->host = base->host;
            if (!StartsWithWindowsDriveLetter(p, at, n) && !base->path.empty() &&
                IsNormalizedDriveLetter(base->path[0])) {
              AppendSegment(url, base->path[0]);
            }
          }
          state = kPath;
          REPROCESS;
        }
        break;

      case kFileHost:
        if (c == kEnd || c == '/' || c == '\\' || c == '?' || c == '#') {
          if (!has_override && IsWindowsDriveLetter(buffer)) {
            // The buffer is the first path segment.
            state = kPath;
          } else if (buffer.empty()) {
            url->flags |= kUrlHasHost;
            url->host.clear();
            if (has_override) return;
            state = kPathStart;
          } else {
            std::string host;
            if (!ParseHostToString(buffer, &host, special, false)) return fail();
            if (host == "localhost") host.clear();
            url->flags |= kUrlHasHost;
            url->host = std::move(host);
            if (has_override) return;
            buffer.clear();
            state = kPathStart;
          }
          REPROCESS;
        } else {
          buffer.push_back(static_cast<char>(c));
        }
        break;

      case kPathStart:
        if (IsSpecialScheme(url->scheme)) {
          state = kPath;
          if (c != '/' && c != '\\') {
            REPROCESS;
          }
        } else if (!has_override && c == '?') {
          url->flags |= kUrlHasQuery;
          url->query.clear();
          state = kQuery;
        } else if (!has_override && c == '#') {
          url->flags |= kUrlHasFragment;
          url->fragment.clear();
          state = kFragment;
        } else if (c != kEnd) {
          state = kPath;
          if (c != '/') {
            REPROCESS;
          }
        } else if (has_override && !(url->flags & kUrlHasHost)) {
          AppendSegment(url, std::string());
        }
        break;

      case kPath: {
        const bool slash = c == '/' || (special && c == '\\');
        // With an override '?' and '#' do not end the path; they fall through to the encoder as
        // %3F and %23.
        if (c == kEnd || slash || (!has_override && (c == '?' || c == '#'))) {
          if (IsDoubleDotSegment(buffer)) {
            ShortenUrlPath(url);
            // A dot segment at the very end leaves an empty segment so that the trailing slash
            // survives: /a/b/.. becomes /a/.
            if (!slash) AppendSegment(url, std::string());
          } else if (IsSingleDotSegment(buffer)) {
            if (!slash) AppendSegment(url, std::string());
          } else {
            if (url->scheme == "file:" && url->path.empty() && IsWindowsDriveLetter(buffer)) {
              buffer[1] = ':';
            }
            AppendSegment(url, std::move(buffer));
          }
          buffer.clear();
          if (c == '?') {
            url->flags |= kUrlHasQuery;
            url->query.clear();
            state = kQuery;
          } else if (c == '#') {
            url->flags |= kUrlHasFragment;
            url->fragment.clear();
            state = kFragment;
          }
        } else {
          AppendPercentEncoded(&buffer, static_cast<uint8_t>(c), PercentEncodeSet::kPath);
        }
        break;
      }

      case kCannotBeBase:
        if (c == '?') {
          state = kQuery;
        } else if (c == '#') {
          state = kFragment;
        } else {
          // All the text goes into this one segment: '/' does not split it, and spaces stay as
          // they are.
          if (url->path.empty()) AppendSegment(url, std::string());
          if (c != kEnd) {
            AppendPercentEncoded(&url->path[0], static_cast<uint8_t>(c),
                                 PercentEncodeSet::kC0Control);
          }
        }
        break;

      case kQuery:
        if (c == kEnd || (!has_override && c == '#')) {
          url->flags |= kUrlHasQuery;
          url->query = std::move(buffer);
          buffer.clear();
          // A setter never gets here with '#', which is encoded as %23 instead of starting a
          // fragment.
          if (c == '#') state = kFragment;
        } else {
          AppendPercentEncoded(&buffer, static_cast<uint8_t>(c),
                               special ? PercentEncodeSet::kSpecialQuery : PercentEncodeSet::kQuery);
        }
        break;

      case kFragment:
        if (c == kEnd) {
          url->flags |= kUrlHasFragment;
          url->fragment = std::move(buffer);
          buffer.clear();
        } else {
          // A further '#' is ordinary text here, since it is not in the fragment set.
          AppendPercentEncoded(&buffer, static_cast<uint8_t>(c), PercentEncodeSet::kFragment);
        }
        break;
    }
#undef REPROCESS
  }
}

std::string SerializeUrl(const UrlRecord& url, bool exclude_fragment) {
  // The 16 covers the separators: at most "//", ':', '@', ':' with five port digits, "/.", '?' and
  // '#', 14 characters in all. Path slashes are counted per segment.
  size_t size = url.scheme.size() + url.username.size() + url.password.size() + url.host.size() +
                url.query.size() + url.fragment.size() + 16;
  for (const std::string& segment : url.path) size += segment.size() + 1;
  std::string out;
  out.reserve(size);
  out += url.scheme;
  const bool has_host = (url.flags & kUrlHasHost) != 0;
  // The flag decides, not the text, so an empty host still writes "//". Credentials and port are
  // written only along with a host.
  if (has_host) {
    out += "//";
    if (!url.username.empty() || !url.password.empty()) {
      out += url.username;
      if (!url.password.empty()) {
        out += ':';
        out += url.password;
      }
      out += '@';
    }
    out += url.host;
    if (url.port != -1) {
      out += ':';
      out += std::to_string(url.port);
    }
  }
  if (url.flags & kUrlCannotBeBase) {
    if (!url.path.empty()) out += url.path[0];
  } else {
    // Without the "/." a path starting with an empty segment would read
    // back as a host.
    if (!has_host && url.path.size() > 1 && url.path[0].empty()) out += "/.";
    for (const std::string& segment : url.path) {
      out += '/';
      out += segment;
    }
  }
  if (url.flags & kUrlHasQuery) {
    out += '?';
    out += url.query;
  }
  if (!exclude_fragment && (url.flags & kUrlHasFragment)) {
    out += '#';
    out += url.fragment;
  }
  return out;
}

}  // namespace fesk
