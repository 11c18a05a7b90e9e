// URL hosts; see url_host.h.
//
// A host of a special URL is percent-decoded, mapped to ASCII under UTS #46
// and then read as IPv4 when it looks numeric; any other host is opaque and
// only percent-encoded. Easy to get wrong:
//  - A host whose last label is a number (all digits, or a valid 0x or
//    octal part) must be a whole IPv4 address: 1.2.3.4.5, 1..2, a.1 and
//    1.2.3.09 are failures, not domains, while 1.2.3.4.x and 0xg are
//    domains. One trailing dot is allowed.
//  - The bracketed IPv6 text is read by libuv, which would take a NUL as
//    the end of the text and drops a "%zone" suffix: both would turn a
//    malformed host into a different, valid one, so any byte other than a
//    hexadecimal digit, ':' and '.' refuses the host first.
#include "encoding/url_host.h"

#include <uv.h>

#include <cstring>
#include <utility>

#include "core/assert.h"
#include "encoding/unicode_binding.h"
#include "encoding/url_parser.h"

namespace fesk {

namespace {

bool IsForbiddenOpaqueByte(uint8_t c) {
  switch (c) {
    case 0x00: case 0x09: case 0x0A: case 0x0D: case ' ': case '#': case '/': case ':':
    case '<': case '>': case '?': case '@': case '[': case '\\': case ']': case '^': case '|':
      return true;
    default:
      return false;
  }
}

bool IsForbiddenDomainByte(uint8_t c) { return c == '%' || IsForbiddenOpaqueByte(c); }

int HexValue(uint8_t c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool ParseIpv6Host(UrlHost* host, const char* input, size_t length) {
  for (size_t i = 0; i < length; ++i) {
    const auto c = static_cast<uint8_t>(input[i]);
    if (HexValue(c) < 0 && c != ':' && c != '.') return false;
  }
  // Longer than any address text; libuv refuses it too.
  if (length >= 64) return false;
  char text[64];
  memcpy(text, input, length);
  text[length] = '\0';
  unsigned char bytes[16];
  if (uv_inet_pton(AF_INET6, text, bytes) != 0) return false;
  uint16_t pieces[8];
  for (int i = 0; i < 8; ++i) pieces[i] = static_cast<uint16_t>(bytes[2 * i] << 8 | bytes[2 * i + 1]);
  host->SetIpv6(pieces);
  return true;
}

// One part of an IPv4 host: decimal, octal after a leading 0 or hexadecimal
// after 0x ("0x" alone is 0). False when it has a digit its base lacks or
// is empty. Saturates: any such part is far above 255 already.
bool ParseIpv4Number(const char* p, size_t n, uint64_t* value) {
  if (n == 0) return false;
  int base = 10;
  if (n >= 2 && p[0] == '0' && (p[1] == 'x' || p[1] == 'X')) {
    base = 16;
    p += 2;
    n -= 2;
  } else if (n > 1 && p[0] == '0') {
    base = 8;
    ++p;
    --n;
  }
  uint64_t result = 0;
  for (size_t i = 0; i < n; ++i) {
    const int digit = HexValue(static_cast<uint8_t>(p[i]));
    if (digit < 0 || digit >= base) return false;
    constexpr uint64_t kMax = INT64_MAX;
    result = result > (kMax - digit) / base ? kMax : result * base + digit;
  }
  *value = result;
  return true;
}

// Whether the last label (one trailing dot aside) is a number: such a host
// must be an IPv4 address, or it is no host at all.
bool EndsInNumber(const char* input, size_t length) {
  if (length > 0 && input[length - 1] == '.') --length;
  size_t start = length;
  while (start > 0 && input[start - 1] != '.') --start;
  const char* last = input + start;
  const size_t n = length - start;
  if (n == 0) return false;
  bool digits = true;
  for (size_t i = 0; i < n; ++i) digits = digits && last[i] >= '0' && last[i] <= '9';
  uint64_t value;
  return digits || ParseIpv4Number(last, n, &value);
}

// Fills `host` when the text is an IPv4 address; `ends_in_number` false
// means the text is a domain, true with `host` unset a failed address.
void ParseIpv4Host(UrlHost* host, const char* input, size_t length, bool* ends_in_number) {
  *ends_in_number = EndsInNumber(input, length);
  if (!*ends_in_number) return;
  if (input[length - 1] == '.') --length;
  uint64_t parts[4];
  size_t count = 0;
  int too_big = 0;
  bool last_too_big = false;
  for (size_t start = 0;;) {
    size_t end = start;
    while (end < length && input[end] != '.') ++end;
    if (count == 4 || !ParseIpv4Number(input + start, end - start, &parts[count])) return;
    last_too_big = parts[count] > 255;
    if (last_too_big) ++too_big;
    ++count;
    if (end == length) break;
    start = end + 1;
  }
  if (too_big > 1 || (too_big == 1 && !last_too_big)) return;
  const uint64_t last = parts[count - 1];
  if (last >= (uint64_t{1} << (8 * (5 - count)))) return;
  uint64_t address = last;
  for (size_t i = 0; i + 1 < count; ++i) address += parts[i] << (8 * (3 - i));
  host->SetIpv4(static_cast<uint32_t>(address));
}

void ParseOpaqueHost(UrlHost* host, const char* input, size_t length) {
  std::string text;
  text.reserve(length);
  for (size_t i = 0; i < length; ++i) {
    const auto c = static_cast<uint8_t>(input[i]);
    if (IsForbiddenOpaqueByte(c)) return;
    AppendPercentEncoded(&text, c, PercentEncodeSet::kC0Control);
  }
  host->SetOpaque(std::move(text));
}

}  // namespace

void UrlHost::SetDomain(std::string text) {
  type_ = kDomain;
  text_ = std::move(text);
}

void UrlHost::SetOpaque(std::string text) {
  type_ = kOpaque;
  text_ = std::move(text);
}

void UrlHost::SetIpv4(uint32_t address) {
  type_ = kIpv4;
  ipv4_ = address;
}

void UrlHost::SetIpv6(const uint16_t pieces[8]) {
  type_ = kIpv6;
  memcpy(ipv6_, pieces, sizeof(ipv6_));
}

void UrlHost::Reset() {
  type_ = kNone;
  text_.clear();
  text_.shrink_to_fit();
}

std::string PercentDecode(const char* input, size_t length) {
  std::string out;
  out.reserve(length);
  for (size_t i = 0; i < length; ++i) {
    int high;
    int low;
    if (input[i] == '%' && i + 2 < length &&
        (high = HexValue(static_cast<uint8_t>(input[i + 1]))) >= 0 &&
        (low = HexValue(static_cast<uint8_t>(input[i + 2]))) >= 0) {
      out.push_back(static_cast<char>(high << 4 | low));
      i += 2;
    } else {
      out.push_back(input[i]);
    }
  }
  return out;
}

void ParseUrlHost(UrlHost* host, const char* input, size_t length, bool special, bool unicode) {
  CHECK_EQ(host->type(), UrlHost::kNone);
  if (length == 0) return;
  if (input[0] == '[') {
    if (input[length - 1] != ']') return;
    ParseIpv6Host(host, input + 1, length - 2);
    return;
  }
  if (!special) {
    ParseOpaqueHost(host, input, length);
    return;
  }
  const std::string decoded = PercentDecode(input, length);
  std::string ascii;
  if (!IdnaToAscii(decoded.data(), decoded.size(), IdnaMode::kDefault, &ascii) || ascii.empty()) {
    return;
  }
  for (char c : ascii) {
    if (IsForbiddenDomainByte(static_cast<uint8_t>(c))) return;
  }
  bool ends_in_number;
  ParseIpv4Host(host, ascii.data(), ascii.size(), &ends_in_number);
  if (ends_in_number) return;
  if (unicode) {
    std::string text;
    if (!IdnaToUnicode(ascii.data(), ascii.size(), &text)) return;
    ascii = std::move(text);
  }
  host->SetDomain(std::move(ascii));
}

std::string SerializeUrlHost(UrlHost* host) {
  std::string out;
  switch (host->type()) {
    case UrlHost::kDomain:
    case UrlHost::kOpaque:
      out = host->text();
      break;
    case UrlHost::kIpv4: {
      const uint32_t address = host->ipv4();
      for (int shift = 24; shift >= 0; shift -= 8) {
        out += std::to_string((address >> shift) & 0xFF);
        if (shift > 0) out += '.';
      }
      break;
    }
    case UrlHost::kIpv6: {
      const uint16_t* pieces = host->ipv6();
      // The first longest run of two or more zero pieces is compressed.
      int run_start = -1;
      int run_length = 1;
      for (int i = 0; i < 8;) {
        int j = i;
        while (j < 8 && pieces[j] == 0) ++j;
        if (j - i > run_length) {
          run_start = i;
          run_length = j - i;
        }
        i = j == i ? i + 1 : j;
      }
      out += '[';
      for (int i = 0; i < 8; ++i) {
        if (i == run_start) {
          out += i == 0 ? "::" : ":";
          i += run_length - 1;
          continue;
        }
        char piece[8];
        snprintf(piece, sizeof(piece), "%x", pieces[i]);
        out += piece;
        if (i < 7) out += ':';
      }
      out += ']';
      break;
    }
    case UrlHost::kNone:
      break;
  }
  host->Reset();
  return out;
}

bool ParseHostToString(const std::string& input, std::string* output, bool special,
                       bool unicode) {
  output->clear();
  if (input.empty()) return true;
  UrlHost host;
  ParseUrlHost(&host, input.data(), input.size(), special, unicode);
  if (host.type() == UrlHost::kNone) return false;
  *output = SerializeUrlHost(&host);
  return true;
}

}  // namespace fesk
