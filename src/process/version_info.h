// The version texts of fesk and of every library it carries, the release
// record and the build-configuration binding.
//
// The record is built on first use, before any other thread exists, and is
// only read afterwards, except for the two Unicode data versions (CLDR and
// time zones), which per-process set-up fills once the Unicode library is
// initialised; until then they are empty. Library versions are asked from
// the libraries themselves, so they name what is really loaded.
#ifndef FESK_PROCESS_VERSION_INFO_H_
#define FESK_PROCESS_VERSION_INFO_H_

#include <string>
#include <utility>
#include <vector>

namespace fesk {

class VersionInfo {
 public:
  VersionInfo();

  // (key, version) in a fixed order: fesk, engine, uv, zlib, brotli, ares,
  // nghttp2, modules (the add-on interface), openssl, icu, unicode, cldr, tz.
  const std::vector<std::pair<std::string, std::string>>& entries() const { return entries_; }
  // The version under `key`; empty for an unknown key.
  const std::string& Get(const std::string& key) const;

  // Fills the CLDR and time-zone data versions from the Unicode library.
  void SetUnicodeVersions();

 private:
  void Set(const std::string& key, const std::string& value);

  std::vector<std::pair<std::string, std::string>> entries_;
};

VersionInfo& ProcessVersionInfo();

// "v" and fesk's version number: what --version prints and process.version
// holds.
std::string RuntimeVersionText();

// The release name, and the architecture and platform names scripts see.
inline constexpr char kReleaseName[] = "fesk";
const char* ArchitectureName();
inline constexpr char kPlatformName[] = "linux";

// "OpenSSL 3.0.2 15 Mar 2022" gives "3.0.2": the text between the first and
// the second space (empty without a space).
std::string VersionFromBanner(const char* banner);
// Brotli's packed version (major << 24 | minor << 12 | patch) as "1.0.9".
std::string UnpackBrotliVersion(uint32_t packed);

}  // namespace fesk

#endif  // FESK_PROCESS_VERSION_INFO_H_
