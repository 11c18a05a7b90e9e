/*
 * Checks trace output from the JSON of a single argument up to whole events. The emission tests
 * install one process-wide fake controller, which hands out a flag address per category and
 * records the events it receives. Call sites keep that address in a static slot, so a test
 * switches a category on or off by changing the flag's value, and the site sees it without a new
 * lookup. Recorded flags, handles and structured arguments then show what was emitted, which
 * scopes were updated and who deleted an argument.
 */
#include <gtest/gtest.h>

#include <map>
#include <vector>

#include "core/async_trace_events.h"
#include "core/death_test.h"
#include "core/provider_types.h"
#include "core/trace_arg_value.h"
#include "core/trace_events.h"

namespace fesk {
namespace {

TEST(TraceArgValue, WritesCompactJson) {
  std::string out;
  TraceArgValue::Create()->AppendJson(&out);
  EXPECT_EQ(out, "{}");

  // Members come out in the order they were set, with no spaces, and an array closed without
  // elements still appears as [].
  auto value = TraceArgValue::Create();
  value->SetInteger("a", 5);
  value->SetInteger("b", -12);
  value->BeginArray("list");
  value->AppendString("x");
  value->AppendString("y");
  value->EndArray();
  value->SetString("s", "z");
  value->BeginDictionary("d");
  value->SetString("k", "v");
  value->EndDictionary();
  value->BeginArray("empty");
  value->EndArray();
  const char* expected =
      "{\"a\":5,\"b\":-12,\"list\":[\"x\",\"y\"],\"s\":\"z\",\"d\":{\"k\":\"v\"},\"empty\":[]}";
  out.clear();
  value->AppendJson(&out);
  EXPECT_EQ(out, expected);
  // Appending does not change the value.
  out.clear();
  value->AppendJson(&out);
  EXPECT_EQ(out, expected);
}

TEST(QuoteTraceString, EscapesAndReplacesIllFormedUtf8) {
  struct Case {
    const char* text;
    const char* quoted;
  };
  // Non-ASCII text is written as UTF-16 escapes. C3 A9 gives (3 << 6) | 0x29 = 00E9; F0 9F 98 80
  // is U+1F600, which needs the pair D83D DE00. Ill-formed input gives one FFFD for each longest
  // valid start of a sequence: the cut-off E2 82 gives one, but ED A0 80 gives three, because A0
  // may not follow ED and each byte then stands alone.
  const Case cases[] = {
      {"", "\"\""},
      {"a/b", "\"a/b\""},
      {"tab\there \"q\" \\", "\"tab\\there \\\"q\\\" \\\\\""},
      {"\b\f\n\r", "\"\\b\\f\\n\\r\""},
      {"\x01\x1f\x7f", "\"\\u0001\\u001F\\u007F\""},
      {"\xc3\xa9", "\"\\u00E9\""},
      {"\xf0\x9f\x98\x80", "\"\\uD83D\\uDE00\""},
      {"a\xc3", "\"a\\uFFFD\""},
      {"\x80", "\"\\uFFFD\""},
      {"\xed\xa0\x80", "\"\\uFFFD\\uFFFD\\uFFFD\""},
      {"\xe0\x80\x80", "\"\\uFFFD\\uFFFD\\uFFFD\""},
      {"\xf4\x90\x80\x80", "\"\\uFFFD\\uFFFD\\uFFFD\\uFFFD\""},
      {"\xe2\x82", "\"\\uFFFD\""},
      {"\xe2\x82" "A", "\"\\uFFFDA\""},
      {"\xc0\xaf", "\"\\uFFFD\\uFFFD\""},
      {"\xef\xbf\xbf", "\"\\uFFFF\""},
  };
  for (const Case& c : cases) EXPECT_EQ(QuoteTraceString(c.text), c.quoted) << c.quoted;
}

// A value that counts its deletions.
struct CountedValue : TraceStructuredValue {
  // The counter belongs to the test and must outlive the value, which increments it on deletion.
  explicit CountedValue(int* deletions) : deletions(deletions) {}
  ~CountedValue() override { ++*deletions; }
  void AppendJson(std::string* out) const override { *out += "{\"counted\":1}"; }
  int* deletions;
};

// Category flags outlast Clear(), which drops only the recordings. Clearing kept also deletes the
// structured arguments the controller took over.
class FakeController : public NullTracingController {
 public:
  struct Event {
    char phase;
    std::string category;
    std::string name;
    uint64_t id;
    uint32_t flags;
    int32_t num_args;
    std::string arg_name;
    std::string arg_json;
  };

  void SetCategory(const char* category, uint8_t flag) { flags_[category] = flag; }
  void Clear() {
    events.clear();
    updated.clear();
    kept.clear();
  }

  const uint8_t* GetCategoryGroupEnabled(const char* category) override {
    // The first request for a category creates its flag with value 0, so an unknown category
    // starts switched off.
    return &flags_[category];
  }
  uint64_t AddTraceEvent(char phase, const uint8_t* flag, const char* name, const char* scope,
                         uint64_t id, uint64_t bind_id, int32_t num_args, const char** arg_names,
                         const uint8_t* arg_types, const uint64_t* arg_values,
                         std::unique_ptr<TraceStructuredValue>* arg_structured,
                         uint32_t flags) override {
    EXPECT_EQ(scope, nullptr);
    EXPECT_EQ(bind_id, 0u);
    Event event{phase, CategoryOf(flag), name, id, flags, num_args, "", ""};
    if (num_args == 1) {
      EXPECT_EQ(arg_types[0], kTraceArgTypeStructured);
      // A structured argument is passed twice, as a raw address in the value slot and as an owning
      // pointer; both must name the same object.
      EXPECT_EQ(arg_values[0], reinterpret_cast<uintptr_t>(arg_structured[0].get()));
      event.arg_name = arg_names[0];
      // The JSON is taken before the move below, which leaves the caller's pointer null. Without
      // that move the caller still owns the value and deletes it.
      arg_structured[0]->AppendJson(&event.arg_json);
      if (keep_structured) kept.push_back(std::move(arg_structured[0]));
    }
    events.push_back(event);
    // The handle is the event's position counted from 1, so 0 remains free to mean that nothing
    // was recorded.
    return events.size();
  }
  void UpdateTraceEventDuration(const uint8_t*, const char* name, uint64_t handle) override {
    updated.push_back(handle);
  }

  std::vector<Event> events;
  std::vector<uint64_t> updated;
  std::vector<std::unique_ptr<TraceStructuredValue>> kept;
  bool keep_structured = true;

 private:
  // Finds the category from the flag's address, not its value. An address that this controller did
  // not hand out gives "?".
  std::string CategoryOf(const uint8_t* flag) {
    for (auto& entry : flags_) {
      if (&entry.second == flag) return entry.first;
    }
    return "?";
  }
  std::map<std::string, uint8_t> flags_;  // node-based: flag addresses stay put
};

// Sites cache flag addresses for the life of the process, so one controller
// serves every test of this binary.
FakeController* Controller() {
  // The controller is never deleted, so flag addresses held in static slots stay valid until the
  // process ends.
  static FakeController* controller = new FakeController();
  return controller;
}

class TraceEmission : public ::testing::Test {
 protected:
  // Flags are not reset between tests. Each test therefore uses a category name of its own and
  // sets the flag before relying on it.
  void SetUp() override {
    ReplaceTraceController(Controller());
    Controller()->Clear();
    Controller()->keep_structured = true;
  }
};

TEST_F(TraceEmission, WithoutControllerNothingIsEmittedAndSitesStayOff) {
  // Undoes the installation made by SetUp, so the slot below is filled while no controller exists.
  ReplaceTraceController(nullptr);
  static TraceSiteSlot slot;
  const uint8_t* flag = CachedCategoryFlag(&slot, "early");
  EXPECT_EQ(*flag, 0);
  EXPECT_EQ(EmitTraceEvent('B', flag, "e", nullptr, 0, 0, 0), 0u);
  int deletions = 0;
  std::unique_ptr<TraceStructuredValue> holder(new CountedValue(&deletions));
  EXPECT_EQ(EmitTraceEventWithArg('b', flag, "e", nullptr, 0, 0, 0, "data", std::move(holder)),
            0u);
  // The argument is taken over even though no event is recorded, and it is deleted exactly once.
  // The caller must not use it after the call.
  EXPECT_EQ(holder, nullptr);
  EXPECT_EQ(deletions, 1);

  ReplaceTraceController(Controller());
  Controller()->SetCategory("early", 1);
  // The slot was filled without a controller and keeps that flag for good, so switching the
  // category on later does not reach this site.
  EXPECT_EQ(CachedCategoryFlag(&slot, "early"), flag);
  EXPECT_FALSE(TraceCategoryRecords(CachedCategoryFlag(&slot, "early")));
}

// A flag records when it shares a bit with 5: 2 & 5 is 0, while 4 & 5 and 1 & 5 are not. The slot
// is filled once and later changes are seen through the same address.
TEST_F(TraceEmission, SitesFollowTheControllersFlagWithMaskFive) {
  static TraceSiteSlot slot;
  Controller()->SetCategory("mask", 2);
  const uint8_t* flag = CachedCategoryFlag(&slot, "mask");
  EXPECT_FALSE(TraceCategoryRecords(flag));
  Controller()->SetCategory("mask", 4);
  EXPECT_TRUE(TraceCategoryRecords(CachedCategoryFlag(&slot, "mask")));
  Controller()->SetCategory("mask", 1);
  EXPECT_TRUE(TraceCategoryRecords(CachedCategoryFlag(&slot, "mask")));
}

TEST_F(TraceEmission, StructuredArgumentsPassToTheControllerOrAreDeletedOnce) {
  static TraceSiteSlot slot;
  Controller()->SetCategory("args", 1);
  const uint8_t* flag = CachedCategoryFlag(&slot, "args");
  int deletions = 0;
  EXPECT_EQ(EmitTraceEventWithArg('b', flag, "kept", nullptr, 9, 0, kTraceEventFlagHasId, "data",
                                  std::make_unique<CountedValue>(&deletions)),
            1u);
  // The controller holds the first value in kept, so it is still alive. The second is left with
  // the caller and dies during the call, giving 1; Clear() then deletes the first, giving 2.
  EXPECT_EQ(deletions, 0);
  Controller()->keep_structured = false;
  EmitTraceEventWithArg('b', flag, "dropped", nullptr, 9, 0, 0, "data",
                        std::make_unique<CountedValue>(&deletions));
  EXPECT_EQ(deletions, 1);
  ASSERT_EQ(Controller()->events.size(), 2u);
  EXPECT_EQ(Controller()->events[0].arg_name, "data");
  EXPECT_EQ(Controller()->events[0].arg_json, "{\"counted\":1}");
  EXPECT_EQ(Controller()->events[0].id, 9u);
  EXPECT_EQ(Controller()->events[0].flags, kTraceEventFlagHasId);
  Controller()->Clear();
  EXPECT_EQ(deletions, 2);
}

// The flag is checked on entry and again on exit. "off" starts with the flag at 0 and emits
// nothing, even though the flag is 1 on exit. "dropped" emits event 1 but gets no duration,
// because the flag is 0 on exit. "on" emits event 2 and is the one updated, hence the single
// handle 2.
TEST_F(TraceEmission, TraceScopeUpdatesOnlyWhileItsCategoryStaysOn) {
  static TraceSiteSlot slot;
  Controller()->SetCategory("scope", 0);
  {
    TraceScope off(&slot, "scope", "off");
    Controller()->SetCategory("scope", 1);
  }
  EXPECT_TRUE(Controller()->events.empty());
  EXPECT_TRUE(Controller()->updated.empty());
  {
    TraceScope dropped(&slot, "scope", "dropped");
    Controller()->SetCategory("scope", 0);
  }
  Controller()->SetCategory("scope", 1);
  { TraceScope on(&slot, "scope", "on"); }
  ASSERT_EQ(Controller()->events.size(), 2u);
  EXPECT_EQ(Controller()->events[0].phase, 'X');
  EXPECT_EQ(Controller()->events[0].name, "dropped");
  EXPECT_EQ(Controller()->events[1].name, "on");
  EXPECT_EQ(Controller()->updated, std::vector<uint64_t>{2});
}

TEST_F(TraceEmission, AsyncResourceLifeIsNestedPairsWithOneId) {
  Controller()->SetCategory(kAsyncHooksTraceCategory, 1);
  // The last two numbers are the execution and trigger ids, which become the argument of this
  // first event; the other events carry none.
  TraceProviderEvent(AsyncTraceEventKind::kBegin, PROVIDER_TCP, 12, 1, 3);
  for (int call = 0; call < 2; ++call) {
    TraceProviderEvent(AsyncTraceEventKind::kCallbackBegin, PROVIDER_TCP, 12);
    TraceProviderEvent(AsyncTraceEventKind::kCallbackEnd, PROVIDER_TCP, 12);
  }
  TraceProviderEvent(AsyncTraceEventKind::kEnd, PROVIDER_TCP, 12);
  // Another provider type is another site.
  TraceProviderEvent(AsyncTraceEventKind::kEnd, PROVIDER_RESERVED, 13);

  struct Expected {
    char phase;
    const char* name;
  };
  const Expected expected[] = {{'b', "TCP"},          {'b', "TCP_CALLBACK"},
                               {'e', "TCP_CALLBACK"}, {'b', "TCP_CALLBACK"},
                               {'e', "TCP_CALLBACK"}, {'e', "TCP"},
                               {'e', "RESERVED"}};
  const auto& events = Controller()->events;
  ASSERT_EQ(events.size(), std::size(expected));
  for (size_t i = 0; i < events.size(); ++i) {
    EXPECT_EQ(events[i].phase, expected[i].phase) << i;
    EXPECT_EQ(events[i].name, expected[i].name) << i;
    EXPECT_EQ(events[i].category, kAsyncHooksTraceCategory);
    EXPECT_EQ(events[i].id, i < 6 ? 12u : 13u);
    EXPECT_EQ(events[i].flags, kTraceEventFlagHasId);
    EXPECT_EQ(events[i].num_args, i == 0 ? 1 : 0);
  }
  EXPECT_EQ(events[0].arg_name, "data");
  EXPECT_EQ(events[0].arg_json, "{\"executionAsyncId\":1,\"triggerAsyncId\":3}");

  Controller()->Clear();
  // The sites used above have cached the flag's address, so this also shows that they stop
  // emitting once its value changes.
  Controller()->SetCategory(kAsyncHooksTraceCategory, 0);
  TraceProviderEvent(AsyncTraceEventKind::kBegin, PROVIDER_TCP, 14, 1, 3);
  TraceProviderEvent(AsyncTraceEventKind::kEnd, PROVIDER_TCP, 14);
  EXPECT_TRUE(Controller()->events.empty());
}

using AsyncTraceDeathTest = DeathTest;

TEST_F(AsyncTraceDeathTest, ProviderTypeOutOfRangeIsAnAssertion) {
  // The count is one past the last valid provider type, so it is the smallest value that must be
  // refused.
  EXPECT_EXIT(TraceProviderEvent(AsyncTraceEventKind::kEnd, kAsyncProviderTypeCount, 1),
              ExitedWithAbortStatus(), "Assertion failed");
}

}  // namespace
}  // namespace fesk
