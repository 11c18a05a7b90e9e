// Handle scopes, slots and global nodes.
//
// Slots come from blocks of kHandleBlockSize values. A scope records the
// cursor (block index, next, limit) and restores it on close. When a block
// fills, its used end is recorded before moving on, so that tracing never
// reads the unused tail of a block that a nested scope left behind.
//
// Global nodes hold a JS::Heap<JS::Value>. Strong nodes are traced as roots
// by every collection, and weak ones by minor collections too, so no node
// ever needs the engine's post-write barrier: a request or callback scope
// makes, weakens and frees several per operation, and each barrier is a
// hash-set insert and remove in the engine's store buffer. A weak node holds
// a young object through a minor collection (as the store buffer would) and
// follows it to the tenured heap; only a full collection can find it dead,
// and weak.cc handles that. Nodes come from chunks and go back to a free
// list; they are freed all at once when the isolate is disposed.
#include "internal.h"


namespace engine {
namespace internal {

namespace {
// `undefined`, never written: handed out for absent arguments.
const JS::Value kUndefined = JS::UndefinedValue();
constexpr size_t kNodeChunk = 256;
}  // namespace

Address* UndefinedSlot() {
  return const_cast<Address*>(reinterpret_cast<const Address*>(&kUndefined));
}

bool SameValueBits(const Address* a, const Address* b) { return *a == *b; }

Address* CreateHandle(Isolate* isolate, Address value) {
  return IsolateImpl::From(isolate)->NewSlot(value);
}

void IsolateImpl::Extend() {
  if (sealed) Fatal("HandleScope", "new handle in a sealed handle scope");
  if (block >= 0) block_ends[block] = next;
  ++block;
  if (block == static_cast<int>(blocks.size())) {
    blocks.push_back(new Address[kHandleBlockSize]);
    block_ends.push_back(nullptr);
  }
  next = blocks[block];
  limit = next + kHandleBlockSize;
}

void NoteRootsMarked();  // gc_testing.cc

void TraceHandles(IsolateImpl* iso, JSTracer* trc) {
  if (trc->isMarkingTracer()) NoteRootsMarked();
  for (int b = 0; b <= iso->block; ++b) {
    Address* start = iso->blocks[b];
    Address* end = b == iso->block ? iso->next : iso->block_ends[b];
    for (Address* p = start; p < end; ++p) {
      JS::TraceRoot(trc, &Val(p), "handle");
    }
  }
  // Only the tenuring tracer (a minor collection) treats weak nodes as roots;
  // every other tracer, the marking one above all, must not.
  const bool minor = trc->isTenuringTracer();
  for (auto& chunk : iso->node_chunks) {
    for (size_t i = 0; i < kNodeChunk; ++i) {
      GlobalNode& node = chunk[i];
      if (node.state == GlobalNode::kStrong || (minor && node.state == GlobalNode::kWeak)) {
        JS::TraceEdge(trc, &node.value, "global");
      }
    }
  }
}

void DisposeHandles(IsolateImpl* iso) {
  for (Address* b : iso->blocks) delete[] b;
  iso->blocks.clear();
  iso->block_ends.clear();
  iso->block = -1;
  iso->next = iso->limit = nullptr;
  iso->node_chunks.clear();
  iso->free_nodes = nullptr;
  iso->node_count = 0;
}

GlobalNode* NewNode(IsolateImpl* iso) {
  if (iso->free_nodes == nullptr) {
    std::unique_ptr<GlobalNode[]> chunk(new GlobalNode[kNodeChunk]);
    for (size_t i = 0; i < kNodeChunk; ++i) {
      chunk[i].isolate = iso;
      chunk[i].next_free = iso->free_nodes;
      iso->free_nodes = &chunk[i];
    }
    iso->node_chunks.push_back(std::move(chunk));
  }
  GlobalNode* node = iso->free_nodes;
  iso->free_nodes = node->next_free;
  node->next_free = nullptr;
  ++iso->node_count;
  return node;
}

Address* GlobalCreate(Isolate* isolate, const Address* from) {
  IsolateImpl* iso = IsolateImpl::From(isolate);
  GlobalNode* node = NewNode(iso);
  node->state = GlobalNode::kStrong;
  node->value.unbarrieredSet(Val(from));
  return node->slot();
}

Address* GlobalCopy(Isolate* isolate, const Address* from_node) {
  IsolateImpl* iso = IsolateImpl::From(isolate);
  GlobalNode* node = NewNode(iso);
  node->state = GlobalNode::kStrong;
  // get(), not a raw read: the source may be weak (see ClearWeak in weak.cc).
  node->value.unbarrieredSet(GlobalNode::FromSlot(const_cast<Address*>(from_node))->value.get());
  return node->slot();
}

void GlobalDispose(Address* slot) {
  GlobalNode* node = GlobalNode::FromSlot(slot);
  IsolateImpl* iso = node->isolate;
  node->value.unbarrieredSet(JS::UndefinedValue());
  node->state = GlobalNode::kFree;
  node->ClearWeakInfo();
  node->next_free = iso->free_nodes;
  iso->free_nodes = node;
  --iso->node_count;
}

Isolate* GlobalIsolate(const Address* slot) {
  return GlobalNode::FromSlot(const_cast<Address*>(slot))->isolate->api();
}

Address GlobalRead(const Address* slot) {
  GlobalNode* node = GlobalNode::FromSlot(const_cast<Address*>(slot));
  // The read barrier costs as much as the rest of a handle read, and only a
  // weak value read while an incremental collection is under way needs it
  // (nothing is ever marked gray here, so there is nothing to unmark). A
  // strong node is a root: its value was marked when marking began, or came
  // from a handle that was (ClearWeak exposes a weak value as it turns
  // strong).
  if (node->state == GlobalNode::kStrong || !JS::IsIncrementalGCInProgress(node->isolate->cx)) {
    return Bits(node->value.unbarrieredGet());
  }
  return Bits(node->value.get());
}

}  // namespace internal

using internal::IsolateImpl;

HandleScope::HandleScope(Isolate* isolate) : isolate_(isolate) {
  IsolateImpl* iso = IsolateImpl::From(isolate);
  prev_next_ = iso->next;
  prev_limit_ = iso->limit;
  prev_block_ = iso->block;
  prev_scope_ = nullptr;
  sealed_prev_ = iso->sealed;
  iso->sealed = false;
}

HandleScope::~HandleScope() {
  IsolateImpl* iso = IsolateImpl::From(isolate_);
  iso->next = prev_next_;
  iso->limit = prev_limit_;
  iso->block = prev_block_;
  iso->sealed = sealed_prev_;
}

int HandleScope::NumberOfHandles(Isolate* isolate) {
  IsolateImpl* iso = IsolateImpl::From(isolate);
  int count = 0;
  for (int b = 0; b <= iso->block; ++b) {
    internal::Address* end = b == iso->block ? iso->next : iso->block_ends[b];
    count += static_cast<int>(end - iso->blocks[b]);
  }
  return count;
}

EscapableHandleScope::EscapableHandleScope(Isolate* isolate) : HandleScope(isolate) {
  // The escape slot belongs to the outer scope: take it now, then make it
  // part of what this scope restores to.
  IsolateImpl* iso = IsolateImpl::From(isolate);
  escape_slot_ = iso->NewSlot(internal::Bits(JS::UndefinedValue()));
  prev_next_ = iso->next;
  prev_limit_ = iso->limit;
  prev_block_ = iso->block;
}

internal::Address* EscapableHandleScope::EscapeSlot(internal::Address* value) {
  if (escape_slot_ == nullptr) internal::Fatal("EscapableHandleScope::Escape", "escaped twice");
  if (value == nullptr) return nullptr;
  *escape_slot_ = *value;
  internal::Address* slot = escape_slot_;
  escape_slot_ = nullptr;
  return slot;
}

SealHandleScope::SealHandleScope(Isolate* isolate) : isolate_(isolate) {
  IsolateImpl* iso = IsolateImpl::From(isolate);
  prev_limit_ = iso->limit;
  prev_sealed_ = iso->sealed;
  iso->limit = iso->next;
  iso->sealed = true;
}

SealHandleScope::~SealHandleScope() {
  IsolateImpl* iso = IsolateImpl::From(isolate_);
  iso->limit = prev_limit_;
  iso->sealed = prev_sealed_;
}

}  // namespace engine
