// The list of native function addresses that an engine heap snapshot would
// refer to by index: one fixed array per process, the same in every process
// of one build.
//
// Easy to get wrong: the order is the contract. Each binding's definition
// pushes its callbacks in its own fixed order, and start-up runs the
// definitions in the fixed order of its list of built-in bindings; a
// callback a binding installs but does not push cannot be referred to.
#ifndef FESK_CORE_EXTERNAL_REFS_H_
#define FESK_CORE_EXTERNAL_REFS_H_

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <type_traits>
#include <utility>
#include <vector>

namespace fesk {

class ExternalRefRegistry {
 public:
  // Appends the addresses of one binding's (or one class's) native callbacks.
  using Registrar = void (*)(ExternalRefRegistry* registry);

  // Runs the registrars in order.
  explicit ExternalRefRegistry(std::initializer_list<Registrar> registrars);

  void Push(intptr_t address) { entries_.push_back(address); }
  template <typename Function>
  void Push(Function* function) {
    Push(reinterpret_cast<intptr_t>(function));
  }
  // Appends each of `refs` in order: a callback, a table (of callbacks, of
  // binding members, or of entries with a `callback` member), a binding
  // class, or another part's registrar, which runs.
  template <typename... Refs>
  void PushAll(const Refs&... refs) {
    (Add(refs), ...);
  }

  // Appends the null terminator on the first call only; returns the entries.
  const std::vector<intptr_t>& Finalize();
  bool finalized() const { return finalized_; }

 private:
  // Whether `T` lists its own callbacks (binding tables and classes do).
  template <typename T, typename = void>
  struct ListsItself : std::false_type {};
  template <typename T>
  struct ListsItself<T, std::void_t<decltype(std::declval<const T&>().PushExternals(
                            static_cast<ExternalRefRegistry*>(nullptr)))>> : std::true_type {};

  template <typename Ref>
  void Add(const Ref& ref) {
    if constexpr (std::is_array_v<Ref>) {
      for (const auto& entry : ref) {
        if constexpr (std::is_pointer_v<std::remove_extent_t<Ref>>) {
          Push(entry);
        } else if constexpr (ListsItself<std::remove_extent_t<Ref>>::value) {
          entry.PushExternals(this);
        } else {
          Push(entry.callback);
        }
      }
    } else if constexpr (ListsItself<Ref>::value) {
      ref.PushExternals(this);
    } else if constexpr (std::is_same_v<std::decay_t<Ref>, Registrar>) {
      ref(this);
    } else if constexpr (std::is_function_v<Ref>) {
      Push(&ref);
    } else {
      Push(ref);
    }
  }

  bool finalized_ = false;
  std::vector<intptr_t> entries_;
};

}  // namespace fesk

#endif  // FESK_CORE_EXTERNAL_REFS_H_
