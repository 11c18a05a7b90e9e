// Facts about the shared libraries loaded into the process.
//
// A build id is the library's GNU build-id note as lower-case hex: two files
// with the same id hold the same build, whatever their names or dates. What
// is computed at build time from a library is kept with that id and checked
// against the loaded library's before use.
#ifndef FESK_PLATFORM_LOADED_LIBRARY_H_
#define FESK_PLATFORM_LOADED_LIBRARY_H_

#include <string>

namespace fesk {
namespace platform {

// The build id of the first loaded object whose path contains `name_part`;
// empty when no such object is loaded or it carries no build-id note.
std::string LoadedLibraryBuildId(const char* name_part);

}  // namespace platform
}  // namespace fesk

#endif  // FESK_PLATFORM_LOADED_LIBRARY_H_
