// The build step that reads the Unicode data versions (time zones, CLDR)
// once, so that start-up need not load the data library's tables to fill
// process.versions: it writes a source file that defines
// BuiltUnicodeDataVersions() with the versions and the build id of the data
// library it read them from. Start-up uses them only when the loaded data
// library has that id.
//
// Usage: fesk_mkunicodeversions OUTPUT.cc. Run in an empty environment, so
// that no variable of the build's shell points the library at other data.
#include <cctype>
#include <cstdio>
#include <string>

#include "platform/loaded_library.h"
#include "process/version_info.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: %s OUTPUT.cc\n", argv[0]);
    return 2;
  }
  std::string tz, cldr;
  const std::string id = fesk::platform::LoadedLibraryBuildId(fesk::kUnicodeDataLibrary);
  auto plain = [](const std::string& text) {
    for (char c : text) {
      if (!isalnum(static_cast<unsigned char>(c)) && c != '.' && c != '-' && c != '_') return false;
    }
    return !text.empty();
  };
  if (!fesk::ReadUnicodeDataVersions(&tz, &cldr) || id.empty() || !plain(tz) || !plain(cldr) ||
      !plain(id)) {
    // Nothing to carry: start-up reads the library, as without this file.
    tz.clear();
    cldr.clear();
  }
  std::string text =
      "// Made by fesk_mkunicodeversions; do not edit.\n"
      "#include \"process/version_info.h\"\n\n"
      "namespace fesk {\n\n";
  if (tz.empty()) {
    text += "const BuiltUnicodeVersions* BuiltUnicodeDataVersions() { return nullptr; }\n";
  } else {
    text += "const BuiltUnicodeVersions* BuiltUnicodeDataVersions() {\n"
            "  static const BuiltUnicodeVersions versions = {\"" + id + "\", \"" + tz + "\", \"" +
            cldr + "\"};\n  return &versions;\n}\n";
  }
  text += "\n}  // namespace fesk\n";
  FILE* out = fopen(argv[1], "w");
  if (out == nullptr || fwrite(text.data(), 1, text.size(), out) != text.size() || fclose(out) != 0) {
    perror(argv[1]);
    return 1;
  }
  return 0;
}
