// Heap snapshots (engine/heap_snapshot.h): the engine's heap walked through
// its heap-node interface (JS::ubi::Node) from the root list, merged with
// the host's native graph, kept as flat arrays and written as the standard
// .heapsnapshot JSON document.
//
// The document: node 0 is a synthetic root with an edge to "(GC roots)"
// (whose edges are the engine's roots, named by the engine), a shortcut to
// every global object and an edge to every native root vertex. Each node
// has the fields of kNodeFields, each edge those of kEdgeFields; an edge's
// target is the index of its node's first field, as the format wants.
// Objects are named by their prototype's constructor (found as the
// prototype's "constructor" edge to a function), else by their class;
// functions by their display name, strings by their text.
//
// Easy to get wrong:
//  - the walk holds raw engine pointers, so no collection may run from the
//    moment the root list is made until the last node has been described:
//    nothing in it may allocate an engine object. The host's graph is
//    collected first, its engine values in a rooted vector;
//  - sizes are asked of the engine with malloc_usable_size, which is sound
//    only for memory from the system allocator: a full collection first
//    empties the nursery, whose objects keep their slots in nursery memory;
//  - every node must be reachable from the root for the tools: a native
//    vertex no root and no edge reaches is linked from the root.
#include "internal.h"

#include <malloc.h>

#include <algorithm>
#include <charconv>
#include <cstring>
#include <deque>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "engine/heap_snapshot.h"

namespace engine {

struct HeapSnapshot::Impl {
  std::vector<std::string> strings;
  std::vector<uint32_t> nodes;  // kNodeFieldCount numbers per node
  std::vector<uint32_t> edges;  // kEdgeFieldCount numbers per edge
};

namespace internal {
namespace {

constexpr size_t kNodeFieldCount = 5;
constexpr size_t kEdgeFieldCount = 3;

enum NodeType : uint32_t {
  kHidden, kArray, kString, kObject, kCode, kClosure, kRegExp, kNumber, kNative,
  kSynthetic, kConsString, kSlicedString, kSymbol, kBigInt, kObjectShape,
};
enum EdgeType : uint32_t { kContext, kElement, kProperty, kInternal, kHiddenEdge, kShortcut, kWeak };

// The document carries what a heap graph needs: nodes, edges and strings.
// Readers find each node's and edge's fields by the names listed here. The
// field names are the heap-snapshot file format's own words, which the tools
// that open snapshots read, so they stay as the format has them; the type of
// `to_node`, which readers do not look at, says what it holds: an offset
// into the nodes array.
constexpr char kMeta[] =
    R"({"snapshot":{"meta":{"node_fields":["type","name","id","self_size","edge_count"],)"
    R"("node_types":[["hidden","array","string","object","code","closure","regexp",)"
    R"("number","native","synthetic","concatenated string","sliced string","symbol",)"
    R"("bigint","object shape"],"string","number","number","number"],)"
    R"("edge_fields":["type","name_or_index","to_node"],"edge_types":[["context",)"
    R"("element","property","internal","hidden","shortcut","weak"],"string_or_number",)"
    R"("node_offset"]},)";

// ---- Texts -----------------------------------------------------------------

void AppendUtf8(std::string* out, uint32_t c) {
  if (c < 0x80) {
    out->push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out->push_back(static_cast<char>(0xc0 | (c >> 6)));
    out->push_back(static_cast<char>(0x80 | (c & 0x3f)));
  } else if (c < 0x10000) {
    out->push_back(static_cast<char>(0xe0 | (c >> 12)));
    out->push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3f)));
    out->push_back(static_cast<char>(0x80 | (c & 0x3f)));
  } else {
    out->push_back(static_cast<char>(0xf0 | (c >> 18)));
    out->push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3f)));
    out->push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3f)));
    out->push_back(static_cast<char>(0x80 | (c & 0x3f)));
  }
}

// Lone surrogates become U+FFFD, so that the document is valid UTF-8.
std::string FromTwoByte(const char16_t* chars, size_t length) {
  std::string out;
  out.reserve(length);
  for (size_t i = 0; i < length; ++i) {
    uint32_t c = chars[i];
    if (c >= 0xd800 && c <= 0xdbff && i + 1 < length && chars[i + 1] >= 0xdc00 &&
        chars[i + 1] <= 0xdfff) {
      c = 0x10000 + ((c - 0xd800) << 10) + (chars[i + 1] - 0xdc00);
      ++i;
    } else if (c >= 0xd800 && c <= 0xdfff) {
      c = 0xfffd;
    }
    AppendUtf8(&out, c);
  }
  return out;
}

std::string FromTwoByte(const char16_t* chars) {
  return chars == nullptr ? std::string() : FromTwoByte(chars, std::char_traits<char16_t>::length(chars));
}

// The text of a linear string; a rope cannot be read without flattening it,
// which allocates.
bool LinearText(JSContext* cx, const JS::AutoRequireNoGC& nogc, JSString* str, std::string* out) {
  if (str == nullptr || !JS_StringIsLinear(str)) return false;
  size_t length = 0;
  if (JS::StringHasLatin1Chars(str)) {
    const JS::Latin1Char* chars = JS_GetLatin1StringCharsAndLength(cx, nogc, str, &length);
    out->clear();
    out->reserve(length);
    for (size_t i = 0; i < length; ++i) AppendUtf8(out, chars[i]);
  } else {
    *out = FromTwoByte(JS_GetTwoByteStringCharsAndLength(cx, nogc, str, &length), length);
  }
  return true;
}

// Each text once, numbered in order of first use.
class StringTable {
 public:
  uint32_t Add(std::string text) {
    auto it = index_.find(text);
    if (it != index_.end()) return it->second;
    auto number = static_cast<uint32_t>(texts_.size());
    texts_.push_back(std::move(text));
    index_.emplace(texts_.back(), number);
    return number;
  }
  bool IsEmpty(uint32_t number) const { return texts_[number].empty(); }
  std::vector<std::string> Take() {
    index_.clear();
    return std::vector<std::string>(std::make_move_iterator(texts_.begin()),
                                    std::make_move_iterator(texts_.end()));
  }

 private:
  std::deque<std::string> texts_;  // stable, for the views the index keys on
  std::unordered_map<std::string_view, uint32_t> index_;
};

size_t UsableSize(const void* block) {
  return block == nullptr ? 0 : malloc_usable_size(const_cast<void*>(block));
}

// ---- The host's graph ------------------------------------------------------

class GraphCollector final : public EmbedderGraph {
 public:
  struct Edge {
    Vertex* from;
    Vertex* to;
    bool named;
    std::string name;
  };

  explicit GraphCollector(JSContext* cx) : values_(cx) {}

  Vertex* ScriptVertex(Local<Data> value) override {
    const JS::Value& v = V(value);
    if (!v.isGCThing()) return nullptr;
    auto it = by_bits_.find(v.asRawBits());
    if (it != by_bits_.end()) return it->second;
    if (!values_.append(v)) return nullptr;
    value_vertices_.push_back(std::make_unique<ValueVertex>());
    Vertex* kept = value_vertices_.back().get();
    slot_of_.emplace(kept, values_.length() - 1);
    by_bits_.emplace(v.asRawBits(), kept);
    return kept;
  }

  Vertex* AddVertex(std::unique_ptr<Vertex> vertex) override {
    natives_.push_back(std::move(vertex));
    return natives_.back().get();
  }

  void AddEdge(Vertex* from, Vertex* to, const char* name) override {
    if (from == nullptr || to == nullptr) return;
    edges_.push_back({from, to, name != nullptr, name != nullptr ? name : ""});
  }

  // The value slot of a vertex that ScriptVertex made, else -1.
  ptrdiff_t ValueSlot(Vertex* vertex) const {
    auto it = slot_of_.find(vertex);
    return it == slot_of_.end() ? -1 : static_cast<ptrdiff_t>(it->second);
  }

  JS::RootedValueVector& values() { return values_; }
  const std::vector<std::unique_ptr<Vertex>>& natives() const { return natives_; }
  const std::vector<Edge>& edges() const { return edges_; }

 private:
  // Stands for an engine value until the walk gives it its node.
  struct ValueVertex final : Vertex {
    const char* Name() override { return "(engine value)"; }
    size_t SizeInBytes() override { return 0; }
  };

  JS::RootedValueVector values_;
  std::unordered_map<uint64_t, Vertex*> by_bits_;
  std::unordered_map<Vertex*, size_t> slot_of_;
  std::vector<std::unique_ptr<Vertex>> value_vertices_;
  std::vector<std::unique_ptr<Vertex>> natives_;
  std::vector<Edge> edges_;
};

// ---- The walk --------------------------------------------------------------

class SnapshotBuilder {
 public:
  SnapshotBuilder(JSContext* cx, const JS::AutoRequireNoGC& nogc) : cx_(cx), nogc_(nogc) {
    AddNode(kSynthetic, "", 0);              // the root
    AddNode(kSynthetic, "(GC roots)", 0);  // the engine's roots
    AddEdge(kRoot, kElement, 0, kGCRoots);
  }

  bool ok() const { return ok_; }

  // The engine's roots, then every node they reach.
  void WalkFromRoots(const JS::ubi::Node& root_list) {
    AddEdgesOf(kGCRoots, root_list, /*from_object=*/false);
    Drain();
  }

  // The node of an engine value the host holds, walking what it reaches
  // when the walk has not met it yet.
  bool NodeOfValue(const JS::Value& value, uint32_t* index) {
    JS::ubi::Node thing;
    if (value.isObject()) {
      thing = &value.toObject();
    } else if (value.isString()) {
      thing = value.toString();
    } else if (value.isSymbol()) {
      thing = value.toSymbol();
    } else if (value.isBigInt()) {
      thing = value.toBigInt();
    } else {
      return false;
    }
    *index = NodeOf(thing);
    Drain();
    return true;
  }

  // A node of the host's; returns its index.
  uint32_t AddNativeNode(const std::string& name, size_t size) {
    return AddNode(kNative, name, size);
  }

  void AddNamedEdge(uint32_t from, uint32_t to, const std::string& name) {
    AddEdge(from, kInternal, strings_.Add(name), to);
  }
  void AddElementEdge(uint32_t from, uint32_t to) {
    AddEdge(from, kElement, next_element_[from]++, to);
  }

  std::unique_ptr<HeapSnapshot::Impl> Finish();

 private:
  static constexpr uint32_t kRoot = 0;
  static constexpr uint32_t kGCRoots = 1;

  struct NodeRecord {
    uint32_t type;
    uint32_t name;
    uint32_t size;
  };
  struct EdgeRecord {
    uint32_t from;
    uint32_t type;
    uint32_t name_or_index;
    uint32_t to;
  };

  uint32_t AddNode(uint32_t type, const std::string& name, size_t size) {
    nodes_.push_back({type, strings_.Add(name),
                      static_cast<uint32_t>(std::min<size_t>(size, UINT32_MAX))});
    return static_cast<uint32_t>(nodes_.size() - 1);
  }

  void AddEdge(uint32_t from, uint32_t type, uint32_t name_or_index, uint32_t to) {
    edges_.push_back({from, type, name_or_index, to});
  }

  // The node of an engine thing, described (and queued for its edges) on
  // first sight.
  uint32_t NodeOf(const JS::ubi::Node& thing) {
    auto [it, inserted] = index_.try_emplace(thing.identifier(), 0);
    if (!inserted) return it->second;
    uint32_t index = Describe(thing);
    it->second = index;
    pending_.push_back({index, thing});
    return index;
  }

  void Drain() {
    while (next_pending_ < pending_.size() && ok_) {
      Pending item = pending_[next_pending_++];
      AddEdgesOf(item.index, item.thing, item.thing.is<JSObject>());
    }
  }

  uint32_t Describe(const JS::ubi::Node& thing);
  void AddEdgesOf(uint32_t from, const JS::ubi::Node& thing, bool from_object);

  JSContext* cx_;
  const JS::AutoRequireNoGC& nogc_;
  bool ok_ = true;
  StringTable strings_;
  std::vector<NodeRecord> nodes_;
  std::vector<EdgeRecord> edges_;
  std::unordered_map<uint64_t, uint32_t> index_;
  struct Pending {
    uint32_t index;
    JS::ubi::Node thing;
  };
  std::vector<Pending> pending_;
  size_t next_pending_ = 0;
  std::unordered_map<uint32_t, uint32_t> next_element_;
  // Objects named after their prototype's constructor once the walk is done.
  std::vector<std::pair<uint32_t, uint64_t>> prototype_of_;
  std::unordered_map<uint32_t, uint32_t> constructor_of_;  // prototype -> function
  std::vector<uint32_t> globals_;
};

uint32_t SnapshotBuilder::Describe(const JS::ubi::Node& thing) {
  const size_t size = thing.size(UsableSize);
  std::string text;
  if (thing.is<JSObject>()) {
    JSObject* obj = thing.as<JSObject>();
    if (JSFunction* fn = JS_GetObjectFunction(obj)) {
      if (!LinearText(cx_, nogc_, JS_GetFunctionDisplayId(fn), &text)) text.clear();
      return AddNode(kClosure, text, size);
    }
    const JSClass* cls = JS::GetClass(obj);
    const bool regexp = strcmp(cls->name, "RegExp") == 0;
    uint32_t index = AddNode(regexp ? kRegExp : kObject, cls->name, size);
    if (JS_IsGlobalObject(obj)) {
      globals_.push_back(index);
    } else if (!js::IsProxy(obj)) {
      if (JSObject* proto = js::GetStaticPrototype(obj)) {
        prototype_of_.emplace_back(index, JS::ubi::Node(proto).identifier());
      }
    }
    return index;
  }
  if (thing.is<JSString>()) {
    if (LinearText(cx_, nogc_, thing.as<JSString>(), &text)) return AddNode(kString, text, size);
    return AddNode(kConsString, "(concatenated string)", size);
  }
  if (thing.is<JS::Symbol>()) {
    JS::Symbol* symbol = thing.as<JS::Symbol>();
    JS::Handle<JS::Symbol*> handle = JS::Handle<JS::Symbol*>::fromMarkedLocation(&symbol);
    std::string description;
    if (!LinearText(cx_, nogc_, JS::GetSymbolDescription(handle), &description)) description.clear();
    return AddNode(kSymbol, "Symbol(" + description + ")", size);
  }
  if (thing.is<JS::BigInt>()) return AddNode(kBigInt, "bigint", size);
  std::string type_name = FromTwoByte(thing.typeName());
  uint32_t type = kHidden;
  if (type_name.find("Shape") != std::string::npos || type_name.find("PropMap") != std::string::npos) {
    type = kObjectShape;
  } else if (type_name.find("Script") != std::string::npos ||
             type_name.find("JitCode") != std::string::npos) {
    type = kCode;
    if (const char* file = thing.scriptFilename()) type_name += std::string(" ") + file;
  }
  return AddNode(type, type_name, size);
}

// Edge names the engine gives an object's own slots are the property
// names; its other edges carry fixed names of the engine's.
bool IsInternalObjectEdge(std::string_view name) {
  static const std::string_view kInternal[] = {
      "shape", "baseshape", "proto", "private", "objectElements", "**UNKNOWN SLOT",
      "group", "realm", "global",
  };
  for (std::string_view prefix : kInternal) {
    if (name.substr(0, prefix.size()) == prefix) return true;
  }
  return false;
}

void SnapshotBuilder::AddEdgesOf(uint32_t from, const JS::ubi::Node& thing, bool from_object) {
  js::UniquePtr<JS::ubi::EdgeRange> range = thing.edges(cx_, /*wantNames=*/true);
  if (!range) {
    ok_ = false;
    return;
  }
  for (; !range->empty(); range->popFront()) {
    const JS::ubi::Edge& edge = range->front();
    if (!edge.referent) continue;
    const uint32_t to = NodeOf(edge.referent);
    std::string name = FromTwoByte(edge.name.get());
    if (name.empty()) {
      AddElementEdge(from, to);
      continue;
    }
    constexpr std::string_view kElements = "objectElements[";
    if (from_object && name.compare(0, kElements.size(), kElements) == 0) {
      uint32_t element = 0;
      std::from_chars(name.data() + kElements.size(), name.data() + name.size(), element);
      AddEdge(from, kElement, element, to);
      continue;
    }
    const bool property = from_object && !IsInternalObjectEdge(name);
    if (property && name == "constructor" && nodes_[to].type == kClosure) {
      constructor_of_.emplace(from, to);
    }
    AddEdge(from, property ? kProperty : kInternal, strings_.Add(std::move(name)), to);
  }
}

std::unique_ptr<HeapSnapshot::Impl> SnapshotBuilder::Finish() {
  // Names from constructors; a constructor without a name leaves the class.
  for (const auto& [object, proto_id] : prototype_of_) {
    auto proto = index_.find(proto_id);
    if (proto == index_.end()) continue;
    auto constructor = constructor_of_.find(proto->second);
    if (constructor == constructor_of_.end()) continue;
    const uint32_t name = nodes_[constructor->second].name;
    if (!strings_.IsEmpty(name)) nodes_[object].name = name;
  }
  const uint32_t global_name = strings_.Add("global");
  for (uint32_t global : globals_) AddEdge(kRoot, kShortcut, global_name, global);

  // Every node reachable from the root: a node nothing reaches gets an edge
  // from the root, in index order, so the first of a group carries the rest.
  const size_t node_count = nodes_.size();
  auto by_source = [&](std::vector<uint32_t>* first, std::vector<uint32_t>* order) {
    first->assign(node_count + 1, 0);
    for (const EdgeRecord& e : edges_) ++(*first)[e.from + 1];
    for (size_t i = 0; i < node_count; ++i) (*first)[i + 1] += (*first)[i];
    std::vector<uint32_t> cursor(first->begin(), first->end() - 1);
    order->resize(edges_.size());
    for (size_t i = 0; i < edges_.size(); ++i) (*order)[cursor[edges_[i].from]++] = i;
  };
  std::vector<uint32_t> first, order;
  by_source(&first, &order);
  std::vector<bool> reached(node_count, false);
  std::vector<uint32_t> queue;
  auto visit = [&](uint32_t start) {
    reached[start] = true;
    queue.assign(1, start);
    while (!queue.empty()) {
      uint32_t n = queue.back();
      queue.pop_back();
      for (uint32_t i = first[n]; i < first[n + 1]; ++i) {
        uint32_t to = edges_[order[i]].to;
        if (!reached[to]) {
          reached[to] = true;
          queue.push_back(to);
        }
      }
    }
  };
  visit(kRoot);
  bool added = false;
  for (uint32_t n = 0; n < node_count; ++n) {
    if (reached[n]) continue;
    AddElementEdge(kRoot, n);
    visit(n);
    added = true;
  }
  if (added) by_source(&first, &order);

  auto impl = std::make_unique<HeapSnapshot::Impl>();
  impl->nodes.reserve(node_count * kNodeFieldCount);
  for (uint32_t n = 0; n < node_count; ++n) {
    const NodeRecord& node = nodes_[n];
    // Ids unique within the snapshot, odd as the format's tools expect of
    // heap objects.
    impl->nodes.insert(impl->nodes.end(),
                       {node.type, node.name, 2 * n + 1, node.size, first[n + 1] - first[n]});
  }
  impl->edges.reserve(edges_.size() * kEdgeFieldCount);
  for (uint32_t i : order) {
    const EdgeRecord& e = edges_[i];
    impl->edges.insert(impl->edges.end(),
                       {e.type, e.name_or_index, static_cast<uint32_t>(e.to * kNodeFieldCount)});
  }
  impl->strings = strings_.Take();
  return impl;
}

// ---- Writing ---------------------------------------------------------------

class ChunkWriter {
 public:
  explicit ChunkWriter(OutputStream* stream)
      : stream_(stream), chunk_(std::max<size_t>(stream->GetChunkSize(), 1)) {
    buffer_.reserve(chunk_ + 64);
  }

  bool aborted() const { return aborted_; }

  void Text(std::string_view text) {
    while (!text.empty() && !aborted_) {
      size_t room = chunk_ - buffer_.size();
      size_t n = std::min(room, text.size());
      buffer_.append(text.data(), n);
      text.remove_prefix(n);
      if (buffer_.size() >= chunk_) Flush();
    }
  }

  void Number(uint32_t value) {
    char digits[16];
    auto result = std::to_chars(digits, digits + sizeof(digits), value);
    Text(std::string_view(digits, result.ptr - digits));
  }

  void Quoted(const std::string& text) {
    static const char kHex[] = "0123456789abcdef";
    Text("\"");
    size_t start = 0;
    for (size_t i = 0; i < text.size(); ++i) {
      auto c = static_cast<unsigned char>(text[i]);
      if (c >= 0x20 && c != '"' && c != '\\') continue;
      Text(std::string_view(text).substr(start, i - start));
      start = i + 1;
      switch (c) {
        case '"': Text("\\\""); break;
        case '\\': Text("\\\\"); break;
        case '\n': Text("\\n"); break;
        case '\r': Text("\\r"); break;
        case '\t': Text("\\t"); break;
        default: {
          const char escape[] = {'\\', 'u', '0', '0', kHex[c >> 4], kHex[c & 15]};
          Text(std::string_view(escape, sizeof(escape)));
        }
      }
    }
    Text(std::string_view(text).substr(start));
    Text("\"");
  }

  // Numbers, `per_line` to a line.
  void Numbers(const std::vector<uint32_t>& values, size_t per_line) {
    for (size_t i = 0; i < values.size() && !aborted_; ++i) {
      if (i > 0) Text(i % per_line == 0 ? ",\n" : ",");
      Number(values[i]);
    }
  }

  void Finish() {
    if (!buffer_.empty()) Flush();
    if (!aborted_) stream_->EndOfStream();
  }

 private:
  void Flush() {
    if (aborted_) return;
    if (stream_->WriteAsciiChunk(buffer_.data(), buffer_.size()) == OutputStream::kAbort) {
      aborted_ = true;
    }
    buffer_.clear();
  }

  OutputStream* stream_;
  size_t chunk_;
  std::string buffer_;
  bool aborted_ = false;
};

}  // namespace
}  // namespace internal

HeapSnapshot::HeapSnapshot(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
HeapSnapshot::~HeapSnapshot() = default;

size_t HeapSnapshot::node_count() const {
  return impl_->nodes.size() / internal::kNodeFieldCount;
}
size_t HeapSnapshot::edge_count() const {
  return impl_->edges.size() / internal::kEdgeFieldCount;
}

std::unique_ptr<HeapSnapshot> HeapSnapshot::Take(Isolate* isolate,
                                                 BuildEmbedderGraphCallback callback,
                                                 void* data) {
  internal::IsolateImpl* iso = internal::IsolateImpl::From(isolate);
  JSContext* cx = iso->cx;
  internal::GraphCollector graph(cx);
  if (callback != nullptr) callback(isolate, &graph, data);
  // Survivors only, and none in the nursery (see the file heading).
  JS::PrepareForFullGC(cx);
  JS::NonIncrementalGC(cx, JS::GCOptions::Normal, JS::GCReason::API);

  std::unique_ptr<Impl> impl;
  {
    JS::ubi::RootList roots(cx, /*wantNames=*/true);
    auto [ok, nogc] = roots.init();
    if (!ok) return nullptr;
    internal::SnapshotBuilder builder(cx, nogc);
    builder.WalkFromRoots(JS::ubi::Node(&roots));

    // The host's vertices: engine values become their engine nodes.
    JS::RootedValueVector& values = graph.values();
    constexpr uint32_t kNoNode = UINT32_MAX;
    std::vector<uint32_t> value_nodes(values.length(), kNoNode);
    for (size_t i = 0; i < values.length() && builder.ok(); ++i) {
      if (!builder.NodeOfValue(values[i], &value_nodes[i])) value_nodes[i] = kNoNode;
    }
    std::unordered_map<EmbedderGraph::Vertex*, uint32_t> native_nodes;
    for (const auto& vertex : graph.natives()) {
      std::string name = vertex->Name() != nullptr ? vertex->Name() : "";
      if (const char* prefix = vertex->NamePrefix()) name = std::string(prefix) + " " + name;
      uint32_t node = builder.AddNativeNode(name, vertex->SizeInBytes());
      native_nodes.emplace(vertex.get(), node);
      if (vertex->IsRoot()) builder.AddElementEdge(0, node);
    }
    auto node_of = [&](EmbedderGraph::Vertex* vertex, uint32_t* node) {
      ptrdiff_t slot = graph.ValueSlot(vertex);
      if (slot >= 0) {
        *node = value_nodes[slot];
        return *node != kNoNode;
      }
      auto it = native_nodes.find(vertex);
      if (it == native_nodes.end()) return false;
      *node = it->second;
      return true;
    };
    for (const internal::GraphCollector::Edge& edge : graph.edges()) {
      uint32_t from, to;
      if (!node_of(edge.from, &from) || !node_of(edge.to, &to)) continue;
      if (edge.named) {
        builder.AddNamedEdge(from, to, edge.name);
      } else {
        builder.AddElementEdge(from, to);
      }
    }
    if (!builder.ok()) return nullptr;
    impl = builder.Finish();
  }
  return std::make_unique<HeapSnapshot>(std::move(impl));
}

void HeapSnapshot::Serialize(OutputStream* stream) const {
  internal::ChunkWriter out(stream);
  out.Text(internal::kMeta);
  out.Text("\"node_count\":");
  out.Number(static_cast<uint32_t>(node_count()));
  out.Text(",\"edge_count\":");
  out.Number(static_cast<uint32_t>(edge_count()));
  out.Text("},\n\"nodes\":[");
  out.Numbers(impl_->nodes, internal::kNodeFieldCount);
  out.Text("],\n\"edges\":[");
  out.Numbers(impl_->edges, internal::kEdgeFieldCount);
  out.Text("],\n\"strings\":[");
  for (size_t i = 0; i < impl_->strings.size() && !out.aborted(); ++i) {
    if (i > 0) out.Text(",\n");
    out.Quoted(impl_->strings[i]);
  }
  out.Text("]}");
  out.Finish();
}

}  // namespace engine
