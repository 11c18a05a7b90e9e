// CleanupHookSet: the hooks an environment runs at its end, each a function
// and an argument, kept with the order they were added in.
//
// Easy to get wrong:
//  - a hook is known by its function and argument together: the same
//    argument with another function is another hook, and adding a pair
//    that is already there is a bug of the caller's;
//  - hooks run newest first, and a hook may add or remove others: a pass
//    works on a copy (NewestFirst) and checks Has before each call.
#ifndef FESK_CORE_ENV_CLEANUP_HOOKS_H_
#define FESK_CORE_ENV_CLEANUP_HOOKS_H_

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <unordered_set>
#include <vector>

namespace fesk {

class CleanupHookSet {
 public:
  using Callback = void (*)(void* arg);
  struct Entry {
    Callback fn;
    void* arg;
    uint64_t insertion_order;
    bool operator==(const Entry& other) const { return fn == other.fn && arg == other.arg; }
  };

  // False when the pair is there already.
  bool Add(Callback fn, void* arg) {
    return entries_.insert(Entry{fn, arg, counter_++}).second;
  }
  void Remove(Callback fn, void* arg) { entries_.erase(Entry{fn, arg, 0}); }
  bool Has(Callback fn, void* arg) const { return entries_.count(Entry{fn, arg, 0}) != 0; }
  bool empty() const { return entries_.empty(); }
  size_t size() const { return entries_.size(); }

  // A copy of the entries, the newest first.
  std::vector<Entry> NewestFirst() const {
    std::vector<Entry> pass(entries_.begin(), entries_.end());
    std::sort(pass.begin(), pass.end(), [](const Entry& a, const Entry& b) {
      return a.insertion_order > b.insertion_order;
    });
    return pass;
  }
  // Calls `visit` with each entry, in the set's own order.
  template <typename Visit>
  void ForEach(Visit visit) const {
    for (const Entry& entry : entries_) visit(entry);
  }

 private:
  struct Hash {
    size_t operator()(const Entry& entry) const { return std::hash<void*>()(entry.arg); }
  };
  std::unordered_set<Entry, Hash> entries_;
  uint64_t counter_ = 0;
};

}  // namespace fesk

#endif  // FESK_CORE_ENV_CLEANUP_HOOKS_H_
