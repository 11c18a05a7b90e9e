// ReadStores: the backing stores of reads in progress, kept by their data
// address until the read completes, one spare store kept after a short
// read was copied out of it, for the next read to reuse, and the pool that
// such short reads are copied into.
//
// Easy to get wrong: a read's completion carries only the address of its
// data, so that address is the key; the store must stay tracked until the
// completion takes it, since libuv writes into it until then. The pool is
// only ever appended to: bytes handed to script are never written again.
#ifndef FESK_CORE_ENV_READ_STORES_H_
#define FESK_CORE_ENV_READ_STORES_H_

#include <cstddef>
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

  // One ArrayBuffer that short reads fill one after another, each handed to
  // script as a slice at its offset: one buffer object for many reads,
  // where a buffer per read made the engine allocate (and, after each full
  // collection, fault in again) a tenured object per read.
  struct Pool {
    engine::Global<engine::ArrayBuffer> buffer;
    std::shared_ptr<engine::BackingStore> store;
    size_t used = 0;
  };
  Pool& pool() { return pool_; }

 private:
  std::unordered_map<void*, std::unique_ptr<engine::BackingStore>> tracked_;
  std::unique_ptr<engine::BackingStore> spare_;
  Pool pool_;
};

}  // namespace fesk

#endif  // FESK_CORE_ENV_READ_STORES_H_
