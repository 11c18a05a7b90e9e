// Heap statistics of one isolate, filled by Isolate::GetHeapStatistics and
// Isolate::GetHeapSpaceStatistics (heap.cc says where each number comes from).
//
// The engine divides its heap into two spaces: the nursery, where new
// objects are made, and the tenured heap, where the survivors of a nursery
// collection live. The engine does not tell how much of the nursery is in
// use, so the nursery counts as empty: used sizes are those of the tenured
// heap.
#ifndef FESK_ENGINE_HEAP_H_
#define FESK_ENGINE_HEAP_H_

#include <cstddef>

namespace engine {

class Isolate;

class HeapStatistics {
 public:
  HeapStatistics() = default;

  size_t total_heap_size() const { return total_heap_size_; }
  size_t total_heap_size_executable() const { return total_heap_size_executable_; }
  size_t total_physical_size() const { return total_physical_size_; }
  size_t total_available_size() const { return total_available_size_; }
  size_t used_heap_size() const { return used_heap_size_; }
  size_t heap_size_limit() const { return heap_size_limit_; }
  size_t malloced_memory() const { return malloced_memory_; }
  size_t peak_malloced_memory() const { return peak_malloced_memory_; }
  size_t does_zap_garbage() const { return does_zap_garbage_; }
  size_t number_of_native_contexts() const { return number_of_native_contexts_; }
  size_t number_of_detached_contexts() const { return number_of_detached_contexts_; }
  size_t total_global_handles_size() const { return total_global_handles_size_; }
  size_t used_global_handles_size() const { return used_global_handles_size_; }
  size_t external_memory() const { return external_memory_; }

 private:
  friend class Isolate;
  size_t total_heap_size_ = 0;
  size_t total_heap_size_executable_ = 0;
  size_t total_physical_size_ = 0;
  size_t total_available_size_ = 0;
  size_t used_heap_size_ = 0;
  size_t heap_size_limit_ = 0;
  size_t malloced_memory_ = 0;
  size_t peak_malloced_memory_ = 0;
  size_t does_zap_garbage_ = 0;
  size_t number_of_native_contexts_ = 0;
  size_t number_of_detached_contexts_ = 0;
  size_t total_global_handles_size_ = 0;
  size_t used_global_handles_size_ = 0;
  size_t external_memory_ = 0;
};

class HeapSpaceStatistics {
 public:
  HeapSpaceStatistics() = default;

  const char* space_name() const { return space_name_; }
  size_t space_size() const { return space_size_; }
  size_t space_used_size() const { return space_used_size_; }
  size_t space_available_size() const { return space_available_size_; }
  size_t physical_space_size() const { return physical_space_size_; }

 private:
  friend class Isolate;
  const char* space_name_ = nullptr;
  size_t space_size_ = 0;
  size_t space_used_size_ = 0;
  size_t space_available_size_ = 0;
  size_t physical_space_size_ = 0;
};

// The engine does not measure its code apart from the rest of the heap:
// every size here is 0 (heap.cc).
class HeapCodeStatistics {
 public:
  HeapCodeStatistics() = default;

  size_t code_and_metadata_size() const { return code_and_metadata_size_; }
  size_t bytecode_and_metadata_size() const { return bytecode_and_metadata_size_; }
  size_t external_script_source_size() const { return external_script_source_size_; }
  size_t cpu_profiler_metadata_size() const { return cpu_profiler_metadata_size_; }

 private:
  friend class Isolate;
  size_t code_and_metadata_size_ = 0;
  size_t bytecode_and_metadata_size_ = 0;
  size_t external_script_source_size_ = 0;
  size_t cpu_profiler_metadata_size_ = 0;
};

}  // namespace engine

#endif  // FESK_ENGINE_HEAP_H_
