// The IP block list: AddressFilterList, rules (single addresses, ranges and
// subnets) that a socket address is checked against, newest rule first;
// and its script class BlockList. A list sent to another thread is shared,
// not copied: rules added on any side are seen by all, so every walk and
// every insertion holds the list's mutex. Rules and their addresses never
// change once made.
//
// Ports, flow labels and scope ids never take part in matching; an IPv4
// address matches its IPv4-mapped IPv6 form and the reverse (see
// socket_address.h for the comparisons).
#ifndef FESK_NET_BLOCK_LIST_H_
#define FESK_NET_BLOCK_LIST_H_

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/binding_object.h"
#include "core/binding_table.h"
#include "core/memory_graph.h"
#include "net/socket_address.h"

namespace fesk {

class AddressFilterRule : public HeapRetainer {
 public:
  virtual bool Match(const NetAddress& address) const = 0;
  virtual std::string Text() const = 0;
};

class AddressFilterList : public HeapRetainer {
 public:
  void AddAddress(std::shared_ptr<NetAddress> address);
  // False, adding nothing, when `start` comes after `end`.
  bool AddRange(std::shared_ptr<NetAddress> start, std::shared_ptr<NetAddress> end);
  void AddSubnet(std::shared_ptr<NetAddress> network, int prefix);
  // Whether a rule matches `address`.
  bool Apply(const NetAddress& address) const;
  // The rules' texts, newest first.
  std::vector<std::string> RuleTexts() const;

  void MemoryInfo(MemoryGraph* graph) const override;
  const char* MemoryInfoName() const override { return "BlockList"; }
  size_t SelfSize() const override { return sizeof(*this); }

 private:
  void Add(std::unique_ptr<AddressFilterRule> rule);

  mutable std::mutex mutex_;
  // Oldest first: walks go from the back.
  std::vector<std::unique_ptr<AddressFilterRule>> rules_;
};

class AddressFilterListWrap : public BindingObject {
 public:
  using Info = engine::FunctionCallbackInfo<engine::Value>;

  AddressFilterListWrap(Environment* env, engine::Local<engine::Object> object,
                        std::shared_ptr<AddressFilterList> list);

  // The class, which the environment keeps (made on first use).
  static const BindingClass kClass;
  static engine::Local<engine::FunctionTemplate> GetTemplate(Environment* env);
  static StrongRef Create(Environment* env, engine::Local<engine::Context> context,
                          std::shared_ptr<AddressFilterList> list);

  const std::shared_ptr<AddressFilterList>& list() const { return list_; }

  static void New(const Info& info);
  static void AddAddress(const Info& info);
  static void AddRange(const Info& info);
  static void AddSubnet(const Info& info);
  static void Check(const Info& info);
  static void ListRules(const Info& info);

  TransferMode GetTransferMode() const override { return TransferMode::kCloneable; }
  std::unique_ptr<TransferData> CloneForMessage() const override;

  void MemoryInfo(MemoryGraph* graph) const override { graph->TrackField("list", list_.get()); }
  const char* MemoryInfoName() const override { return "BlockListWrap"; }
  size_t SelfSize() const override { return sizeof(*this); }

 private:
  std::shared_ptr<AddressFilterList> list_;
};

// What a message carries for a BlockList: the same list.
class AddressFilterListTransfer : public TransferData {
 public:
  explicit AddressFilterListTransfer(std::shared_ptr<AddressFilterList> list)
      : list_(std::move(list)) {}
  StrongRef Deserialize(Environment* env, engine::Local<engine::Context> context) override {
    return AddressFilterListWrap::Create(env, context, list_);
  }

 private:
  std::shared_ptr<AddressFilterList> list_;
};

}  // namespace fesk

#endif  // FESK_NET_BLOCK_LIST_H_
