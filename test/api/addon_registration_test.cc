// The binding record an add-on's module descriptor becomes.
#include <gtest/gtest.h>

#include "api/addon_init.h"

namespace fesk {
namespace {

// Builds a binding record from an add-on's descriptor and checks it field by field, with Init
// standing as the descriptor's entry function.
AddonValue Init(AddonEnv, AddonValue exports) { return exports; }

TEST(AddonRegistration, DescriptorBecomesARecordWithTheAddonFlag) {
  AddonModuleDescriptor descriptor = {FESK_ADDON_INTERFACE_VERSION, 0, "file.c", Init, "name",
                                      nullptr};
  BindingModule record;
  BuildAddonModuleRecord(&record, &descriptor);
  EXPECT_EQ(record.version, -1);
  EXPECT_EQ(record.flags, 0x8u);
  EXPECT_STREQ(record.fileName, "file.c");
  EXPECT_STREQ(record.moduleName, "name");
  // The record points back at the descriptor itself, so the descriptor must live as long as the
  // record.
  EXPECT_EQ(record.privateData, &descriptor);
  EXPECT_EQ(record.registerFunction, nullptr);
  EXPECT_NE(record.contextRegisterFunction, nullptr);
  EXPECT_EQ(record.libraryHandle, nullptr);
  EXPECT_EQ(record.link, nullptr);
}

}  // namespace
}  // namespace fesk
