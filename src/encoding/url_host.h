// URL hosts: the host text of a URL read as a domain, an IPv4 address, an
// IPv6 address or an opaque host, and written back as text.
#ifndef FESK_ENCODING_URL_HOST_H_
#define FESK_ENCODING_URL_HOST_H_

#include <cstddef>
#include <cstdint>
#include <string>

namespace fesk {

class UrlHost {
 public:
  enum Type : int32_t { kNone = 0, kDomain = 1, kIpv4 = 2, kIpv6 = 3, kOpaque = 4 };

  Type type() const { return type_; }
  // The domain or opaque text.
  const std::string& text() const { return text_; }
  // The first octet in the most significant byte.
  uint32_t ipv4() const { return ipv4_; }
  // First piece first.
  const uint16_t* ipv6() const { return ipv6_; }

  void SetDomain(std::string text);
  void SetOpaque(std::string text);
  void SetIpv4(uint32_t address);
  void SetIpv6(const uint16_t pieces[8]);
  void Reset();

 private:
  Type type_ = kNone;
  std::string text_;
  uint32_t ipv4_ = 0;
  uint16_t ipv6_[8] = {};
};

// Reads `input` into `host` (whose type must be kNone); a failure leaves the
// type kNone. `special` is true for the special schemes; `unicode` asks for
// a domain in its Unicode form.
void ParseUrlHost(UrlHost* host, const char* input, size_t length, bool special, bool unicode);

// The host's text (empty for kNone); the host is reset afterwards.
std::string SerializeUrlHost(UrlHost* host);

// An empty input is an empty host; anything else goes through ParseUrlHost
// and SerializeUrlHost. False when the host is refused.
bool ParseHostToString(const std::string& input, std::string* output, bool special,
                       bool unicode);

// Each '%' followed by two hexadecimal digits becomes the byte they spell.
std::string PercentDecode(const char* input, size_t length);

}  // namespace fesk

#endif  // FESK_ENCODING_URL_HOST_H_
