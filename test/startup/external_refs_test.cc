// The external reference list: registrars run in order, one terminator, and
// the process-wide list is one array for every caller.
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "core/external_refs.h"
#include "startup/binding_list.h"

namespace fesk {
namespace {

void First() {}
void Second() {}
void Third() {}

void RegisterFirst(ExternalRefRegistry* registry) { registry->Push(&First); }
void RegisterTwo(ExternalRefRegistry* registry) {
  registry->Push(&Second);
  registry->Push(&Third);
}

TEST(ExternalRefs, RegistrarsRunInOrderAndTheListEndsOnce) {
  ExternalRefRegistry registry({RegisterFirst, RegisterTwo});
  EXPECT_FALSE(registry.finalized());
  std::vector<intptr_t> expected{reinterpret_cast<intptr_t>(&First),
                                 reinterpret_cast<intptr_t>(&Second),
                                 reinterpret_cast<intptr_t>(&Third), 0};
  EXPECT_EQ(registry.Finalize(), expected);
  EXPECT_EQ(registry.Finalize(), expected);
  EXPECT_TRUE(registry.finalized());
}

struct Entry {
  const char* name;
  void (*callback)();
};
const Entry kTable[] = {{"second", Second}, {"third", Third}};
void (*const kPlainTable[])() = {Third, First};

TEST(ExternalRefs, PushAllTakesCallbacksTablesAndRegistrarsInOrder) {
  ExternalRefRegistry registry({});
  registry.PushAll(First, kTable, RegisterFirst, kPlainTable);
  auto ref = [](void (*f)()) { return reinterpret_cast<intptr_t>(f); };
  std::vector<intptr_t> expected{ref(First), ref(Second), ref(Third), ref(First),
                                 ref(Third), ref(First),  0};
  EXPECT_EQ(registry.Finalize(), expected);
}

TEST(ExternalRefs, TheProcessListIsOneArray) {
  const intptr_t* seen[4] = {};
  std::vector<std::thread> threads;
  for (auto& slot : seen) threads.emplace_back([&slot] { slot = GetExternalReferenceList(); });
  for (std::thread& thread : threads) thread.join();
  for (const intptr_t* list : seen) EXPECT_EQ(list, seen[0]);
  const intptr_t* list = GetExternalReferenceList();
  EXPECT_EQ(list, seen[0]);
  size_t length = 0;
  while (list[length] != 0) ++length;
  EXPECT_EQ(list[length], 0);
}

}  // namespace
}  // namespace fesk
