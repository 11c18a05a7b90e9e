// AddressFilterList and the BlockList class; see block_list.h.
//
// Choices: the methods are addAddress(address), addRange(start, end),
// addSubnet(network, prefix), check(address) and getRules(); rule texts
// read "Address: ipv4 1.2.3.4", "Range: ipv4 1.2.3.4-1.2.3.9" and
// "Subnet: ipv6 ::/0". A range whose ends cannot be ordered (an IPv4 end
// against an IPv6 one that is not IPv4-mapped) is accepted and matches
// nothing. getRules copies the texts under the mutex and makes the script
// strings after letting it go, so no engine call runs under the lock.
#include "net/block_list.h"

#include "core/assert.h"
#include "core/binding_methods.h"
#include "core/environment.h"
#include "core/external_refs.h"
#include "core/value_bytes.h"

namespace fesk {

namespace {

// Keeps a list of address rules that can be matched natively or driven from script. Each adder
// wraps its addresses in a rule object and appends it under the list's mutex; a lookup walks the
// rules under the same mutex and stops at the first match. The script-facing wrap holds the list
// by shared pointer, so a list can outlive one wrap or sit behind several. Its static methods
// unwrap the receiver and arguments, forward to the list and set the return value, leaving it
// unset when a needed object is missing.
constexpr char kClassName[] = "BlockList";

std::string FamilyText(const NetAddress& address) {
  // Any family other than AF_INET is labelled ipv6.
  return address.family() == AF_INET ? "ipv4" : "ipv6";
}

// Matches one address. Like the other rules, it shares ownership of its address, so the rule stays
// valid after the caller lets go of its own pointer.
class AddressRule final : public AddressFilterRule {
 public:
  explicit AddressRule(std::shared_ptr<NetAddress> address) : address_(std::move(address)) {}
  bool Match(const NetAddress& address) const override { return NetAddressSame(address, *address_); }
  std::string Text() const override {
    return "Address: " + FamilyText(*address_) + " " + address_->ToText();
  }
  void MemoryInfo(MemoryGraph* graph) const override { graph->TrackField("address", address_.get()); }
  const char* MemoryInfoName() const override { return "AddressRule"; }
  size_t SelfSize() const override { return sizeof(*this); }

 private:
  std::shared_ptr<NetAddress> address_;
};

class AddressRangeRule final : public AddressFilterRule {
 public:
  AddressRangeRule(std::shared_ptr<NetAddress> start, std::shared_ptr<NetAddress> end)
      : start_(std::move(start)), end_(std::move(end)) {}
  bool Match(const NetAddress& address) const override {
    const int from_start = NetAddressCompare(address, *start_);
    const int to_end = NetAddressCompare(address, *end_);
    return (from_start == 0 || from_start == 1) && (to_end == -1 || to_end == 0);
  }
  std::string Text() const override {
    // The family label comes from the start alone, so a range with mixed ends carries the family
    // of its start.
    return "Range: " + FamilyText(*start_) + " " + start_->ToText() + "-" + end_->ToText();
  }
  void MemoryInfo(MemoryGraph* graph) const override {
    graph->TrackField("start", start_.get());
    graph->TrackField("end", end_.get());
  }
  const char* MemoryInfoName() const override { return "AddressRangeRule"; }
  size_t SelfSize() const override { return sizeof(*this); }

 private:
  std::shared_ptr<NetAddress> start_;
  std::shared_ptr<NetAddress> end_;
};

class SubnetRule final : public AddressFilterRule {
 public:
  SubnetRule(std::shared_ptr<NetAddress> network, int prefix)
      : network_(std::move(network)), prefix_(prefix) {}
  bool Match(const NetAddress& address) const override {
    return NetAddressInNetwork(address, *network_, prefix_);
  }
  std::string Text() const override {
    return "Subnet: " + FamilyText(*network_) + " " + network_->ToText() + "/" +
           std::to_string(prefix_);
  }
  void MemoryInfo(MemoryGraph* graph) const override { graph->TrackField("network", network_.get()); }
  const char* MemoryInfoName() const override { return "SubnetRule"; }
  size_t SelfSize() const override { return sizeof(*this); }

 private:
  std::shared_ptr<NetAddress> network_;
  int prefix_;
};

}  // namespace

// The rule is fully built before the call, so the lock covers just the append.
void AddressFilterList::Add(std::unique_ptr<AddressFilterRule> rule) {
  std::lock_guard<std::mutex> lock(mutex_);
  rules_.push_back(std::move(rule));
}

void AddressFilterList::AddAddress(std::shared_ptr<NetAddress> address) {
  Add(std::make_unique<AddressRule>(std::move(address)));
}

bool AddressFilterList::AddRange(std::shared_ptr<NetAddress> start,
                                 std::shared_ptr<NetAddress> end) {
  if (NetAddressCompare(*start, *end) == 1) return false;
  Add(std::make_unique<AddressRangeRule>(std::move(start), std::move(end)));
  return true;
}

void AddressFilterList::AddSubnet(std::shared_ptr<NetAddress> network, int prefix) {
  // The prefix must lie in 0 to 32 for IPv4 and 0 to 128 otherwise. The family has to be read
  // here, before the move below empties the pointer.
  CHECK_GE(prefix, 0);
  CHECK_LE(prefix, network->family() == AF_INET ? 32 : 128);
  Add(std::make_unique<SubnetRule>(std::move(network), prefix));
}

// True if at least one rule matches; an empty list gives false. The newest rule is tried first,
// which affects how soon a match is found but not the answer. Match runs with the mutex held, and
// the mutex is not recursive, so a rule must not call back into the list.
bool AddressFilterList::Apply(const NetAddress& address) const {
  std::lock_guard<std::mutex> lock(mutex_);
  for (auto it = rules_.rbegin(); it != rules_.rend(); ++it) {
    if ((*it)->Match(address)) return true;
  }
  return false;
}

std::vector<std::string> AddressFilterList::RuleTexts() const {
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<std::string> texts;
  texts.reserve(rules_.size());
  // Texts come out newest first, the reverse of the order in which rules were added.
  for (auto it = rules_.rbegin(); it != rules_.rend(); ++it) texts.push_back((*it)->Text());
  return texts;
}

void AddressFilterList::MemoryInfo(MemoryGraph* graph) const {
  std::lock_guard<std::mutex> lock(mutex_);
  for (const auto& rule : rules_) graph->TrackField("rule", rule.get());
}

AddressFilterListWrap::AddressFilterListWrap(Environment* env, engine::Local<engine::Object> object,
                                             std::shared_ptr<AddressFilterList> list)
    : BindingObject(env, object), list_(std::move(list)) {
  MakeWeak();
}

namespace {

const BindingMethod kListMethods[] = {
    {"addAddress", AddressFilterListWrap::AddAddress},
    {"addRange", AddressFilterListWrap::AddRange},
    {"addSubnet", AddressFilterListWrap::AddSubnet},
    {"check", AddressFilterListWrap::Check},
    {"getRules", AddressFilterListWrap::ListRules},
};

}  // namespace

const BindingClass AddressFilterListWrap::kClass = {
    kClassName, BindingObject::ClassTemplate, New, kListMethods, {}, 1, nullptr,
    EnvTemplateId::block_list_template};

engine::Local<engine::FunctionTemplate> AddressFilterListWrap::GetTemplate(Environment* env) {
  return KeptClassTemplate(env, kClass);
}

// Wraps an existing list in a new script object, whereas New starts with an empty one. If the
// object cannot be instantiated, the result is an empty StrongRef and no wrap is made, so callers
// must test for it.
StrongRef AddressFilterListWrap::Create(Environment* env, engine::Local<engine::Context> context,
                                        std::shared_ptr<AddressFilterList> list) {
  engine::Local<engine::Object> object;
  if (!GetTemplate(env)->InstanceTemplate()->NewInstance(context).ToLocal(&object)) {
    return StrongRef();
  }
  return StrongRef(new AddressFilterListWrap(env, object, std::move(list)));
}

void AddressFilterListWrap::New(const Info& info) {
  new AddressFilterListWrap(GetCallerEnvironment(info), info.This(),
                            std::make_shared<AddressFilterList>());
}

namespace {

// The address of a SocketAddress argument; null when its native object is
// gone.
NetAddressWrap* AddressArg(const AddressFilterListWrap::Info& info, int index) {
  NetAddressWrap* address = BindingObject::Unwrap<NetAddressWrap>(info[index]);
  // On a failed check this returns null, and the callers then stop without touching the list.
  CHECK_ARG_IF(info, index, address != nullptr, "SocketAddress", nullptr);
  return address;
}

}  // namespace

void AddressFilterListWrap::AddAddress(const Info& info) {
  AddressFilterListWrap* self = Unwrap<AddressFilterListWrap>(info.This());
  NetAddressWrap* address = AddressArg(info, 0);
  if (self == nullptr || address == nullptr) return;
  self->list_->AddAddress(address->address());
  info.GetReturnValue().Set(true);
}

void AddressFilterListWrap::AddRange(const Info& info) {
  AddressFilterListWrap* self = Unwrap<AddressFilterListWrap>(info.This());
  NetAddressWrap* start = AddressArg(info, 0);
  // Returning before the second argument is looked at keeps a bad start from being followed by a
  // second failed check on the end.
  if (start == nullptr) return;
  NetAddressWrap* end = AddressArg(info, 1);
  if (self == nullptr || end == nullptr) return;
  // Script sees false when the start is greater than the end, so a refused range is reported
  // through the return value.
  info.GetReturnValue().Set(self->list_->AddRange(start->address(), end->address()));
}

void AddressFilterListWrap::AddSubnet(const Info& info) {
  AddressFilterListWrap* self = Unwrap<AddressFilterListWrap>(info.This());
  NetAddressWrap* network = AddressArg(info, 0);
  if (network == nullptr) return;
  CHECK_ARG(info, 1, IsInt32);
  if (self == nullptr) return;
  self->list_->AddSubnet(network->address(), info[1].As<engine::Int32>()->Value());
  info.GetReturnValue().Set(true);
}

void AddressFilterListWrap::Check(const Info& info) {
  AddressFilterListWrap* self = Unwrap<AddressFilterListWrap>(info.This());
  NetAddressWrap* address = AddressArg(info, 0);
  if (self == nullptr || address == nullptr) return;
  info.GetReturnValue().Set(self->list_->Apply(*address->address()));
}

void AddressFilterListWrap::ListRules(const Info& info) {
  AddressFilterListWrap* self = Unwrap<AddressFilterListWrap>(info.This());
  if (self == nullptr) return;
  engine::Local<engine::Array> rules;
  // RuleTexts has released the mutex by the time the array is built. If the conversion fails, the
  // return value stays unset.
  if (StringVectorToArray(info.GetIsolate()->GetCurrentContext(), self->list_->RuleTexts(),
                          info.GetIsolate())
          .ToLocal(&rules)) {
    info.GetReturnValue().Set(rules);
  }
}

// Passes on the shared list pointer instead of duplicating the rules. This is why the list carries
// its own mutex: holders of the same list may use it from different threads.
std::unique_ptr<TransferData> AddressFilterListWrap::CloneForMessage() const {
  return std::make_unique<AddressFilterListTransfer>(list_);
}

}  // namespace fesk
