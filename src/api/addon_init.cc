// The C add-on interface's entry; see addon_init.h.
#include "api/addon_init.h"

#include "core/coded_errors.h"

namespace fesk {

bool RunAddonModuleInit(engine::Local<engine::Object>, engine::Local<engine::Value>,
                        engine::Local<engine::Context> context, CAddonInitFunction) {
  engine::Isolate* isolate = context->GetIsolate();
  isolate->ThrowException(MakeCodedError(
      isolate, ErrorCode::kAddonOpenFailed,
      "This add-on uses the C add-on interface, which this build of fesk does not offer yet"));
  return false;
}

}  // namespace fesk
