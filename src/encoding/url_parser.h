// The URL record and the URL parser: the state machine that turns URL text
// (UTF-8) into a record, optionally against a base URL, and, with a state
// override, applies one component of a setter to an existing record.
#ifndef FESK_ENCODING_URL_PARSER_H_
#define FESK_ENCODING_URL_PARSER_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace fesk {

// Flag bits of a record; their values are also constants of the URL binding.
enum UrlFlags : uint32_t {
  kUrlFlagsNone = 0,
  kUrlFailed = 0x001,
  kUrlCannotBeBase = 0x002,
  kUrlInvalidParseState = 0x004,
  kUrlTerminated = 0x008,
  kUrlSpecial = 0x010,
  kUrlHasUsername = 0x020,
  kUrlHasPassword = 0x040,
  kUrlHasHost = 0x080,
  kUrlHasPath = 0x100,
  kUrlHasQuery = 0x200,
  kUrlHasFragment = 0x400,
  kUrlIsDefaultSchemePort = 0x800,
};

// Parse states by number (the binding's constants); a state override names
// the state that a setter starts in.
enum UrlParseState : int {
  kUnknownState = -1,
  kSchemeStart = 0,
  kScheme,
  kNoScheme,
  kSpecialRelativeOrAuthority,
  kPathOrAuthority,
  kRelative,
  kRelativeSlash,
  kSpecialAuthoritySlashes,
  kSpecialAuthorityIgnoreSlashes,
  kAuthority,
  kHost,
  kHostname,
  kPort,
  kFile,
  kFileSlash,
  kFileHost,
  kPathStart,
  kPath,
  kCannotBeBase,
  kQuery,
  kFragment,
};
constexpr int kUrlParseStateCount = kFragment + 1;

// A parsed URL. Every text is UTF-8, percent-encoded where the parser
// encodes; the scheme keeps its colon ("http:"); query and fragment are
// without their '?' and '#'.
struct UrlRecord {
  uint32_t flags = kUrlFlagsNone;
  int32_t port = -1;  // -1: none
  std::string scheme;
  std::string username;
  std::string password;
  std::string host;
  std::string query;
  std::string fragment;
  std::vector<std::string> path;
};

// The percent-encode sets, smallest first: each holds the one before it.
enum class PercentEncodeSet { kC0Control, kFragment, kQuery, kSpecialQuery, kPath, kUserinfo };

// Appends `byte`, as "%XX" when it is in `set`.
void AppendPercentEncoded(std::string* out, uint8_t byte, PercentEncodeSet set);

// True for the six special schemes (with their colon).
bool IsSpecialScheme(const std::string& scheme);
// -1 when `port` is the scheme's default, else `port`.
int32_t NormalizePort(const std::string& scheme, int32_t port);

// Parses `input` into `url`. `state_override` is kUnknownState for a whole
// URL; `has_url` says that `url` holds the URL a setter changes; `base` is
// read only when it is not null. The outcome is in url->flags.
void ParseUrl(const char* input, size_t length, int state_override, UrlRecord* url, bool has_url,
              const UrlRecord* base);

// The text of `url` (its href), without the fragment when asked.
std::string SerializeUrl(const UrlRecord& url, bool exclude_fragment);

}  // namespace fesk

#endif  // FESK_ENCODING_URL_PARSER_H_
