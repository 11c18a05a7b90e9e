// The binding registry: where a record goes depending on its flags and on
// whether start-up has finished, and lookups by name.
#include <gtest/gtest.h>

#include <thread>

#include "core/binding_registry.h"

namespace fesk {
namespace {

// Only the version, the flags and the name matter here: these tests register and look up but never
// run an initialiser, so the other pointers stay null.
BindingModule Record(const char* name, uint32_t flags) {
  return BindingModule{kAddonInterfaceVersion, flags, nullptr, nullptr, nullptr,
                       nullptr,                name,  nullptr, nullptr};
}

// The registry keeps the addresses it is given, so each record must outlive its lookups.
TEST(BindingRegistry, InternalAndLinkedListsAreSeparate) {
  BindingRegistry registry;
  BindingModule fs = Record("fs", BindingInternalFlag);
  BindingModule newerFs = Record("fs", BindingInternalFlag);
  BindingModule linkedFs = Record("fs", BindingBuiltinFlag);
  BindingModule embedder = Record("embedder", 0);
  registry.Register(&fs, false);
  registry.Register(&linkedFs, false);
  registry.Register(&newerFs, false);
  registry.Register(&embedder, false);

  EXPECT_EQ(registry.FindInternal("fs"), &newerFs);  // newest first
  // The lists are chained through the records themselves: registering newerFs points its link at
  // fs, which stays in the list behind it.
  EXPECT_EQ(newerFs.link, &fs);
  EXPECT_EQ(registry.FindLinked("fs"), &linkedFs);
  EXPECT_EQ(linkedFs.flags, BindingLinkedFlag);  // overwritten
  EXPECT_EQ(registry.FindLinked("embedder"), &embedder);
  EXPECT_EQ(registry.FindInternal("embedder"), nullptr);
  EXPECT_EQ(registry.FindInternal("FS"), nullptr);
  EXPECT_EQ(TakePendingAddonRecord(), nullptr);
}

TEST(BindingRegistry, AfterStartUpAddonsRegisterOnTheirOwnThread) {
  BindingRegistry registry;
  BindingModule addon = Record("addon", 0);
  BindingModule other = Record("other", 0);
  registry.Register(&addon, true);
  // The pending slot is per thread: taking `other` here leaves `addon` waiting on the main thread.
  // The join comes first, so both registrations are over before the checks below.
  std::thread([&] {
    registry.Register(&other, true);
    EXPECT_EQ(TakePendingAddonRecord(), &other);
  }).join();
  EXPECT_EQ(registry.FindLinked("addon"), nullptr);
  // The flags stay 0 because a pending record is not entered in the linked list.
  EXPECT_EQ(addon.flags, 0u);
  // Taking empties the slot, so a second take gives null.
  EXPECT_EQ(TakePendingAddonRecord(), &addon);
  EXPECT_EQ(TakePendingAddonRecord(), nullptr);

  // An internal record still joins the internal list.
  BindingModule internal = Record("late", BindingInternalFlag);
  registry.Register(&internal, true);
  EXPECT_EQ(registry.FindInternal("late"), &internal);
}

}  // namespace
}  // namespace fesk
