// Weak handles and what the host hears when an object dies.
#include "internal.h"

namespace engine {
namespace internal {

void FinalizeInstance(JS::GCContext*, JSObject*) {}

}  // namespace internal
}  // namespace engine
