// CallbackQueue: a singly linked queue of owned callbacks with a size that
// any thread may read without the lock (the environment's native immediates,
// thread-safe immediates and interrupts).
//
// Entries are linked through their own `next`, so pushing allocates nothing
// beyond the entry. The queue itself takes no lock: the environment pushes
// and moves its cross-thread queues under its thread-safe mutex, and only
// `size()` is read without it. Destroying a queue destroys the entries left
// in it without calling them.
#ifndef FESK_CORE_CALLBACK_QUEUE_H_
#define FESK_CORE_CALLBACK_QUEUE_H_

#include <atomic>
#include <cstdint>
#include <memory>
#include <utility>

namespace fesk {

template <typename R, typename... Args>
class CallbackQueue {
 public:
  enum Flags : uint32_t { kUnrefed = 0, kRefed = 1 };

  class Entry {
   public:
    explicit Entry(uint32_t flags) : flags_(flags) {}
    virtual ~Entry() = default;
    virtual R Call(Args... args) = 0;

    bool is_refed() const { return (flags_ & kRefed) != 0; }

   private:
    friend class CallbackQueue;
    uint32_t flags_;
    std::unique_ptr<Entry> next_;
  };

  template <typename Fn>
  static std::unique_ptr<Entry> CreateEntry(Fn&& fn, uint32_t flags) {
    return std::make_unique<CallableEntry<std::decay_t<Fn>>>(std::forward<Fn>(fn), flags);
  }

  CallbackQueue() = default;
  CallbackQueue(CallbackQueue&& other) noexcept { other.MoveInto(this); }
  CallbackQueue& operator=(CallbackQueue&& other) = delete;
  CallbackQueue(const CallbackQueue&) = delete;
  CallbackQueue& operator=(const CallbackQueue&) = delete;
  ~CallbackQueue() {
    // Unlink iteratively: a long chain must not recurse through destructors.
    while (Shift() != nullptr) {
    }
  }

  void Push(std::unique_ptr<Entry> entry) {
    Entry* old_tail = tail_;
    size_.fetch_add(1, std::memory_order_relaxed);
    tail_ = entry.get();
    if (old_tail != nullptr) {
      old_tail->next_ = std::move(entry);
    } else {
      head_ = std::move(entry);
    }
  }

  // The front entry, or null when the queue is empty.
  std::unique_ptr<Entry> Shift() {
    std::unique_ptr<Entry> entry = std::move(head_);
    if (entry == nullptr) return entry;
    head_ = std::move(entry->next_);
    if (head_ == nullptr) tail_ = nullptr;
    size_.fetch_sub(1, std::memory_order_relaxed);
    return entry;
  }

  // Moves every entry into `target`, which must be empty.
  void MoveInto(CallbackQueue* target) {
    target->size_.fetch_add(size_.load(std::memory_order_relaxed), std::memory_order_relaxed);
    target->head_ = std::move(head_);
    target->tail_ = tail_;
    tail_ = nullptr;
    size_.exchange(0, std::memory_order_relaxed);
  }

  size_t size() const { return size_.load(std::memory_order_relaxed); }

 private:
  template <typename Fn>
  class CallableEntry final : public Entry {
   public:
    CallableEntry(Fn&& fn, uint32_t flags) : Entry(flags), fn_(std::move(fn)) {}
    CallableEntry(const Fn& fn, uint32_t flags) : Entry(flags), fn_(fn) {}
    R Call(Args... args) override { return fn_(std::forward<Args>(args)...); }

   private:
    Fn fn_;
  };

  std::atomic<size_t> size_{0};
  std::unique_ptr<Entry> head_;
  Entry* tail_ = nullptr;
};

}  // namespace fesk

#endif  // FESK_CORE_CALLBACK_QUEUE_H_
