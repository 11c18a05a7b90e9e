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
#include <vector>

namespace fesk {

class CleanupHookSet {
 public:
  using Callback = void (*)(void* arg);
  struct Entry {
    Callback fn;
    void* arg;
    uint64_t insertion_order;
  };

  // False when the pair is there already (or `fn` is null).
  bool Add(Callback fn, void* arg) {
    if (fn == nullptr) return false;
    if ((size_ + 1) * 2 > slots_.size()) Grow();
    size_t i = Find(fn, arg);
    if (slots_[i].fn != nullptr) return false;
    slots_[i] = Entry{fn, arg, counter_++};
    ++size_;
    return true;
  }
  void Remove(Callback fn, void* arg) {
    if (size_ == 0) return;
    size_t i = Find(fn, arg);
    if (slots_[i].fn != nullptr) EraseAt(i);
  }
  bool Has(Callback fn, void* arg) const {
    return size_ != 0 && slots_[Find(fn, arg)].fn != nullptr;
  }
  bool empty() const { return size_ == 0; }
  size_t size() const { return size_; }

  // A copy of the entries, the newest first.
  std::vector<Entry> NewestFirst() const {
    std::vector<Entry> pass;
    pass.reserve(size_);
    ForEach([&pass](const Entry& entry) { pass.push_back(entry); });
    std::sort(pass.begin(), pass.end(), [](const Entry& a, const Entry& b) {
      return a.insertion_order > b.insertion_order;
    });
    return pass;
  }
  // Calls `visit` with each entry, in the set's own order.
  template <typename Visit>
  void ForEach(Visit visit) const {
    for (const Entry& entry : slots_) {
      if (entry.fn != nullptr) visit(entry);
    }
  }

 private:
  size_t Home(Callback fn, void* arg) const {
    uint64_t key = reinterpret_cast<uintptr_t>(arg) ^ (reinterpret_cast<uintptr_t>(fn) << 1);
    return static_cast<size_t>((key * 0x9E3779B97F4A7C15ull) >> 32) & (slots_.size() - 1);
  }
  // The pair's slot, or the empty slot where it would go. Needs a free slot.
  size_t Find(Callback fn, void* arg) const {
    size_t mask = slots_.size() - 1;
    for (size_t i = Home(fn, arg);; i = (i + 1) & mask) {
      const Entry& entry = slots_[i];
      if (entry.fn == nullptr || (entry.fn == fn && entry.arg == arg)) return i;
    }
  }
  // Empties slot `hole` and moves later entries of its probe run back, so
  // that every entry stays reachable from its home without tombstones.
  void EraseAt(size_t hole) {
    size_t mask = slots_.size() - 1;
    for (size_t j = (hole + 1) & mask; slots_[j].fn != nullptr; j = (j + 1) & mask) {
      size_t home = Home(slots_[j].fn, slots_[j].arg);
      // Movable unless its home lies cyclically within (hole, j].
      if (((j - home) & mask) >= ((j - hole) & mask)) {
        slots_[hole] = slots_[j];
        hole = j;
      }
    }
    slots_[hole] = Entry{};
    --size_;
  }
  void Grow() {
    std::vector<Entry> old;
    old.swap(slots_);
    slots_.assign(old.empty() ? 64 : old.size() * 2, Entry{});
    for (const Entry& entry : old) {
      if (entry.fn != nullptr) slots_[Find(entry.fn, entry.arg)] = entry;
    }
  }

  // Open addressing with linear probing: adding and removing a hook costs
  // no allocation, which matters because every binding object does both.
  std::vector<Entry> slots_;
  size_t size_ = 0;
  uint64_t counter_ = 0;
};

}  // namespace fesk

#endif  // FESK_CORE_ENV_CLEANUP_HOOKS_H_
