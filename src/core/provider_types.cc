// The name table of the provider types.
#include "core/provider_types.h"

namespace fesk {

const char* AsyncProviderName(int32_t type) {
  static const char* const kNames[] = {
#define V(name) #name,
      FESK_ASYNC_PROVIDER_TYPES(V)
#undef V
  };
  if (type < 0 || type >= kAsyncProviderTypeCount) return nullptr;
  return kNames[type];
}

}  // namespace fesk
