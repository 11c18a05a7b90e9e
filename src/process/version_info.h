// The version texts of fesk and of every library it carries, the release
// record and the build-configuration binding.
//
// The record is built on first use, before any other thread exists, and is
// only read afterwards, except for the two Unicode data versions (CLDR and
// time zones), which per-process set-up fills; until then they are empty.
// Library versions are asked from the libraries themselves, so they name
// what is really loaded. Those of the libraries loaded on first use
// (OpenSSL, c-ares, nghttp2, Brotli, the Unicode library) are asked only
// when read, so that a program that never reads them never loads the
// library. The Unicode data versions are the exception when
// the build saw the same data library (by build id) and nothing points the
// library at other data: reading them loads about 1 MiB of the library's
// tables, so the build reads them once and the executable carries them.
#ifndef FESK_PROCESS_VERSION_INFO_H_
#define FESK_PROCESS_VERSION_INFO_H_

#include <string>
#include <utility>
#include <vector>

#include "engine/engine.h"

namespace fesk {

// The Unicode data versions read at build time, from the data library with
// that build id.
struct BuiltUnicodeVersions {
  const char* data_build_id;
  const char* tz;
  const char* cldr;
};

// What the build read; null in programs built without it (the tests).
const BuiltUnicodeVersions* BuiltUnicodeDataVersions();

// Reads the CLDR and time-zone data versions from the Unicode library;
// false (with both left as they were) when the library cannot say.
bool ReadUnicodeDataVersions(std::string* tz, std::string* cldr);

// The part of a data library's path that names it.
inline constexpr char kUnicodeDataLibrary[] = "libicudata";

class VersionInfo {
 public:
  // A version known at once (`value`), or one that `read` asks its library
  // for each time it is wanted.
  struct Entry {
    std::string key;
    std::string value;
    std::string (*read)(const VersionInfo& info) = nullptr;
  };

  VersionInfo();

  // In a fixed order: fesk, engine, uv, zlib, brotli, ares, nghttp2, modules
  // (the add-on interface), openssl, icu, unicode, cldr, tz.
  const std::vector<Entry>& entries() const { return entries_; }
  // The version under `key`; empty for an unknown key.
  std::string Get(const std::string& key) const;

  // Gives the CLDR and time-zone data versions, read when first wanted:
  // from `built` when it is given, `data_redirected` is false (no data
  // folder or time-zone folder named) and the data library, once loaded,
  // has its build id; else from the Unicode library.
  void SetUnicodeVersions(const BuiltUnicodeVersions* built, bool data_redirected);

 private:
  void Set(const std::string& key, const std::string& value);
  void SetRead(const std::string& key, std::string (*read)(const VersionInfo& info));
  std::string UnicodeVersion(bool tz) const;

  std::vector<Entry> entries_;
  const BuiltUnicodeVersions* unicode_built_ = nullptr;
  bool unicode_redirected_ = false;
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

// process.config: the build's configuration `text` parsed, with what the
// build has (the config binding's facts) among its "variables", frozen
// throughout. Empty with an exception pending, or when the text is no
// object.
engine::MaybeLocal<engine::Object> BuildProcessConfig(engine::Local<engine::Context> context,
                                                      engine::Local<engine::String> text);

}  // namespace fesk

#endif  // FESK_PROCESS_VERSION_INFO_H_
