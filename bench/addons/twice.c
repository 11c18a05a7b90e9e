/* The add-on side of bench_addon_calls: twice(n) reads one number and
 * returns one, through the C add-on interface. */
#include "fesk_addon.h"

static AddonValue Twice(AddonEnv env, AddonCallInfo info) {
  AddonValue argv[1];
  size_t argc = 1;
  double value = 0;
  AddonValue result = NULL;
  if (AddonInspectCallInfo(env, info, &argc, argv, NULL, NULL) != AddonStatusSuccess ||
      AddonReadDouble(env, argv[0], &value) != AddonStatusSuccess ||
      AddonMakeDouble(env, value * 2, &result) != AddonStatusSuccess) {
    return NULL;
  }
  return result;
}

static AddonValue Init(AddonEnv env, AddonValue exports) {
  AddonValue function;
  AddonMakeFunction(env, "twice", FESK_ADDON_AUTO_LENGTH, Twice, NULL, &function);
  AddonPutNamed(env, exports, "twice", function);
  return exports;
}

FESK_ADDON_INIT(Init)
