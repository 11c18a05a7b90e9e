// The file-system binding's per-context state: the two shared arrays that
// stat results reach script through, one Float64 and one BigInt64, each
// room for two stat records of kStatRecordFieldCount numbers.
//
// Easy to get wrong: a synchronous stat and a callback stat deliver the very
// same array object and overwrite it on the next stat, so script must copy
// the numbers out before it makes another call (promise stats get arrays of
// their own, because a promise may be read later). The data object is kept
// alive by the environment's binding-data store and by every request that
// holds a reference to it.
#ifndef FESK_FS_FS_BINDING_H_
#define FESK_FS_FS_BINDING_H_

#include <cstddef>
#include <cstdint>
#include <vector>

#include "core/binding_object.h"
#include "core/script_shared_array.h"
#include "engine/engine.h"

namespace fesk {

class Environment;

namespace fs {

using SharedBigInt64Array = ScriptSharedArray<int64_t, engine::BigInt64Array>;

// Numbers per stat record (see WriteStatRecord in fs_request.h).
constexpr size_t kStatRecordFieldCount = 18;
// Finished stream reads of open-file handles kept for reuse, at most.
constexpr size_t kReadReqFreeListLimit = 100;

class FsBindingData : public BindingObject {
 public:
  FsBindingData(Environment* env, engine::Local<engine::Object> holder);

  SharedFloat64Array& stat_array() { return stat_array_; }
  SharedBigInt64Array& bigint_stat_array() { return bigint_stat_array_; }

  // The data of the environment's context; null before the binding was
  // loaded and once tear-down released it.
  static FsBindingData* Get(Environment* env);

  // The free list of finished read requests of open-file handles: the last
  // one put back (empty when there is none), and putting one back (it goes
  // when the list is full).
  StrongRef TakeReadReq();
  void PutBackReadReq(StrongRef req);
  size_t free_read_reqs() const { return read_req_free_list_.size(); }
  // The class of those requests.
  engine::Local<engine::FunctionTemplate> read_req_template() const;
  void set_read_req_template(engine::Isolate* isolate,
                             engine::Local<engine::FunctionTemplate> tmpl) {
    read_req_template_.Reset(isolate, tmpl);
  }

  void MemoryInfo(MemoryGraph* graph) const override;
  const char* MemoryInfoName() const override { return "FsBindingData"; }
  size_t SelfSize() const override { return sizeof(*this); }

 private:
  SharedFloat64Array stat_array_;
  SharedBigInt64Array bigint_stat_array_;
  std::vector<StrongRef> read_req_free_list_;
  engine::Global<engine::FunctionTemplate> read_req_template_;
};

}  // namespace fs
}  // namespace fesk

#endif  // FESK_FS_FS_BINDING_H_
