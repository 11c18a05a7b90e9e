// Weak handles and what the host hears when an object dies.
//
// A weak node is not traced as a root. The engine calls SweepWeakNodes (a
// weak-pointer callback) at the start of sweeping each group of zones and
// again after compacting: each weak value is updated in place, without
// barriers, and a dead one is cleared and its node queued. Nothing of the
// host runs there. The queue is worked off by RunFirstPassCallbacks at the
// end of the slice that swept the node (heap.cc calls it from the engine's
// slice and end-of-collection callbacks, where the heap is idle again), so
// that between two slices of an incremental collection no pending node is
// left whose handle reads undefined; see engine/weak.h for the two passes.
//
// Easy to get wrong:
//  - a callback may Reset other handles whose nodes are queued too, so a
//    queued node is only called while it is still pending;
//  - the internal fields of a kInternalFields handle must be read while the
//    dead object still exists, that is in the sweep, not after it.
//
// Template instances have no finalize op (so the engine may make them in
// the nursery): the engine sweeps weak pointers before it frees anything in
// the same zones, so every weak handle to a dying instance has been queued,
// with its fields read, by then. A weak handle keeps a nursery object alive
// through a minor collection (minor collections trace it as a root), so an
// instance dies in a minor collection only when nothing of the host refers
// to it.
#include "internal.h"

#include "engine/weak.h"
#include "template.h"

namespace engine {
namespace internal {

void GlobalDispose(Address* slot);  // handles.cc
bool PostIsolateTask(IsolateImpl* iso, void (*run)(IsolateImpl* iso));  // platform.cc

struct WeakState {
  // Nodes made weak; entries whose node is no longer weak are dropped at the
  // next sweep (GlobalNode::weak_listed keeps a node listed once).
  std::vector<GlobalNode*> weak;
  // Swept nodes whose first pass is due.
  std::vector<GlobalNode*> pending;
  struct SecondPass {
    WeakCallbackErased callback;
    void* parameter;
    void* fields[2];
  };
  std::vector<SecondPass> second_pass;
  bool running_first_pass = false;
  bool second_pass_posted = false;
};

namespace {

// Aligned-pointer field `index` of a template instance or of an interceptor
// proxy's target; null otherwise. Plain reads, so it works on an object being
// swept.
void* InternalFieldPointer(JSObject* obj, int index) {
  if (IsInterceptorProxy(obj)) obj = js::GetProxyTargetObject(obj);
  const JSClass* clasp = JS::GetClass(obj);
  if (!IsInstanceClass(clasp) || index >= FieldCountOf(clasp)) return nullptr;
  return PointerField(obj, index);
}

void SweepWeakNodes(JSTracer* trc, void* data) {
  WeakState* ws = static_cast<IsolateImpl*>(data)->weak;
  if (ws == nullptr) return;
  size_t keep = 0;
  for (GlobalNode* node : ws->weak) {
    if (node->state != GlobalNode::kWeak) {
      node->weak_listed = false;
      continue;
    }
    JS::Value& value = *node->value.unsafeGet();
    JSObject* obj = value.isObject() ? &value.toObject() : nullptr;
    if (!value.isGCThing() || js::gc::TraceWeakEdge(trc, &node->value)) {
      ws->weak[keep++] = node;
      continue;
    }
    // Dead: the value is undefined now; the object itself is not finalised
    // before this callback returns.
    node->weak_listed = false;
    node->state = GlobalNode::kPendingCallback;
    if (node->weak_callback == nullptr) {
      auto** owner = static_cast<Address**>(node->weak_parameter);
      if (owner != nullptr) *owner = nullptr;
      node->weak_parameter = nullptr;
    } else if (node->weak_type == WeakCallbackType::kInternalFields && obj != nullptr) {
      node->embedder_fields[0] = InternalFieldPointer(obj, 0);
      node->embedder_fields[1] = InternalFieldPointer(obj, 1);
    }
    ws->pending.push_back(node);
  }
  ws->weak.resize(keep);
}

GlobalNode* Node(const Address* slot) {
  return GlobalNode::FromSlot(const_cast<Address*>(slot));
}

void List(GlobalNode* node) {
  WeakState* ws = node->isolate->weak;
  if (ws == nullptr || node->weak_listed) return;
  node->weak_listed = true;
  ws->weak.push_back(node);
}

void ScheduleSecondPass(IsolateImpl* iso);

}  // namespace

void RunSecondPassCallbacks(IsolateImpl* iso) {
  WeakState* ws = iso->weak;
  if (ws == nullptr) return;
  ws->second_pass_posted = false;
  while (!ws->second_pass.empty()) {
    std::vector<WeakState::SecondPass> batch;
    batch.swap(ws->second_pass);
    for (WeakState::SecondPass& entry : batch) {
      MaybeStressGC(iso);
      HandleScope scope(iso->api());
      WeakCallbackInfo<void> info(iso->api(), entry.parameter, entry.fields, nullptr);
      entry.callback(info);
    }
  }
}

void RunFirstPassCallbacks(IsolateImpl* iso) {
  WeakState* ws = iso->weak;
  if (ws == nullptr || ws->running_first_pass) return;
  ENGINE_CHECK(!JS::RuntimeHeapIsBusy());
  ws->running_first_pass = true;
  while (!ws->pending.empty()) {
    std::vector<GlobalNode*> batch;
    batch.swap(ws->pending);
    for (GlobalNode* node : batch) {
      if (node->state != GlobalNode::kPendingCallback) continue;
      if (node->weak_callback == nullptr) {
        GlobalDispose(node->slot());
        continue;
      }
      auto callback = reinterpret_cast<WeakCallbackErased>(node->weak_callback);
      void* parameter = node->weak_parameter;
      void* fields[2] = {node->embedder_fields[0], node->embedder_fields[1]};
      WeakCallbackErased second_pass = nullptr;
      {
        HandleScope scope(iso->api());
        WeakCallbackInfo<void> info(iso->api(), parameter, fields, &second_pass);
        callback(info);
      }
      if (node->state == GlobalNode::kPendingCallback) {
        Fatal("weak callback", "the first-pass callback must Reset its handle");
      }
      if (second_pass != nullptr) {
        ws->second_pass.push_back({second_pass, parameter, {fields[0], fields[1]}});
      }
    }
  }
  ws->running_first_pass = false;
  if (!ws->second_pass.empty()) ScheduleSecondPass(iso);
}

namespace {

void ScheduleSecondPass(IsolateImpl* iso) {
  WeakState* ws = iso->weak;
  if (ws->second_pass_posted) return;
  // Without a bridge they wait for the next forced collection.
  ws->second_pass_posted = PostIsolateTask(iso, RunSecondPassCallbacks);
}

}  // namespace

void InitWeak(IsolateImpl* iso) {
  iso->weak = new WeakState();
  JS_AddWeakPointerZonesCallback(iso->cx, SweepWeakNodes, iso);
}

void DisposeWeak(IsolateImpl* iso) {
  JS_RemoveWeakPointerZonesCallback(iso->cx, SweepWeakNodes);
  delete iso->weak;
  iso->weak = nullptr;
}

void MakeWeak(Address* slot, void* parameter, WeakCallbackErased callback,
              WeakCallbackType type) {
  GlobalNode* node = Node(slot);
  node->state = GlobalNode::kWeak;
  node->weak_type = type;
  node->weak_parameter = parameter;
  node->weak_callback = reinterpret_cast<void*>(callback);
  List(node);
}

void MakeWeakClearing(Address** owner) {
  GlobalNode* node = Node(*owner);
  node->state = GlobalNode::kWeak;
  node->weak_type = WeakCallbackType::kParameter;
  node->weak_callback = nullptr;
  node->weak_parameter = owner;
  List(node);
}

void GlobalMoved(Address** owner) {
  GlobalNode* node = Node(*owner);
  if (node->state == GlobalNode::kWeak && node->weak_callback == nullptr) {
    node->weak_parameter = owner;
  }
}

void* ClearWeak(Address* slot) {
  GlobalNode* node = Node(slot);
  if (node->state != GlobalNode::kWeak && node->state != GlobalNode::kPendingCallback) {
    return nullptr;
  }
  void* parameter = node->weak_callback == nullptr ? nullptr : node->weak_parameter;
  // The engine's read barrier: while the collector marks incrementally, an
  // object that only a weak handle reached is unmarked, and turning the
  // handle strong would not mark it (roots were traced when marking began).
  // A pending node's value is already cleared.
  if (node->state == GlobalNode::kWeak) node->value.exposeToActiveJS();
  node->state = GlobalNode::kStrong;
  node->ClearWeakInfo();
  return parameter;
}

bool IsWeak(const Address* slot) { return Node(slot)->state == GlobalNode::kWeak; }

}  // namespace internal
}  // namespace engine
