// ReadStores: the backing stores of reads in progress, kept by their data
// address until the read completes, and one spare store kept after a short
// read was copied out of it, for the next read to reuse.
//
// Easy to get wrong: a read's completion carries only the address of its
// data, so that address is the key; the store must stay tracked until the
// completion takes it, since libuv writes into it until then.
#ifndef FESK_CORE_ENV_READ_STORES_H_
#define FESK_CORE_ENV_READ_STORES_H_

#include <memory>
#include <unordered_map>

#include "engine/engine.h"

namespace fesk {

class ReadStores {
 public:
  void Track(std::unique_ptr<engine::BackingStore> store);
  // The store tracked for `data`, or empty.
  std::unique_ptr<engine::BackingStore> Take(void* data);
  // The spare store, or empty when there is none.
  std::unique_ptr<engine::BackingStore> TakeSpare() { return std::move(spare_); }
  // Keeps `store` as the spare unless one is kept already.
  void KeepSpare(std::unique_ptr<engine::BackingStore> store) {
    if (spare_ == nullptr) spare_ = std::move(store);
  }

 private:
  std::unordered_map<void*, std::unique_ptr<engine::BackingStore>> tracked_;
  std::unique_ptr<engine::BackingStore> spare_;
};

}  // namespace fesk

#endif  // FESK_CORE_ENV_READ_STORES_H_
