// The heap-utilities binding: heap snapshots written to files, and the
// graph of the environment's native objects as plain script objects.
//
//   writeHeapSnapshotToFile(path)  writes a snapshot to `path` (a string or
//                          a view of its bytes) and returns `path`;
//   writeHeapSnapshotToFile(undefined[, directory])  writes it under a
//                          generated name (heap_snapshot.h's prefix and
//                          extension, the shared diagnostic sequence) in
//                          `directory`, else the working directory, and
//                          returns the path written;
//   buildHeapGraph()       the native graph as an array of vertices:
//                          { label, rootFlag, byteSize, links, heapValue,
//                          wrapper }, each link { label, target }; undefined
//                          when making the objects failed.
//
// Snapshots read as streams come from the heap-snapshot stream binding
// (src/net), which is a stream class.
//
// In the graph, an engine value's vertex carries the value as heapValue,
// one vertex per value however often it is reached (strictly equal values
// are the same vertex); an edge without a name is labelled with its number
// among its source's unnamed edges, from 0.
#include <memory>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "core/assert.h"
#include "core/binding.h"
#include "core/binding_methods.h"
#include "core/environment.h"
#include "core/memory_graph.h"
#include "core/process_utils.h"
#include "diagnostics/heap_snapshot.h"
#include "core/value_bytes.h"

namespace fesk {

namespace {

using Info = engine::FunctionCallbackInfo<engine::Value>;

constexpr char kEngineValueName[] = "(engine value)";

// The graph of one buildHeapGraph call.
class HeapGraphBuilder final : public NativeGraph {
 public:
  class ValueVertex final : public Vertex {
   public:
    ValueVertex(engine::Isolate* isolate, engine::Local<engine::Value> value)
        : value_(isolate, value) {}
    const char* Name() override { return kEngineValueName; }
    size_t SizeInBytes() override { return 0; }
    engine::Local<engine::Value> value(engine::Isolate* isolate) const { return value_.Get(isolate); }

   private:
    engine::Global<engine::Value> value_;
  };

  struct Edge {
    const char* name;  // null: unnamed
    std::string text;
    Vertex* to;
  };

  explicit HeapGraphBuilder(engine::Isolate* isolate) : isolate_(isolate) {}

  Vertex* ScriptVertex(engine::Local<engine::Data> data) override {
    engine::Local<engine::Value> value = data.As<engine::Value>();
    std::vector<ValueVertex*>& bucket = by_hash_[HashOf(value)];
    for (ValueVertex* vertex : bucket) {
      if (vertex->value(isolate_)->StrictEquals(value)) return vertex;
    }
    auto vertex = std::make_unique<ValueVertex>(isolate_, value);
    bucket.push_back(vertex.get());
    values_.insert(vertex.get());
    return AddVertex(std::move(vertex));
  }

  Vertex* AddVertex(std::unique_ptr<Vertex> vertex) override {
    vertices_.push_back(std::move(vertex));
    return vertices_.back().get();
  }

  void AddEdge(Vertex* from, Vertex* to, const char* name) override {
    if (from == nullptr || to == nullptr) return;
    std::vector<Edge>& edges = edges_[from];
    for (const Edge& edge : edges) {
      if (edge.to == to && (edge.name == nullptr) == (name == nullptr) &&
          (name == nullptr || edge.text == name)) {
        return;
      }
    }
    if (edges.empty()) sources_.push_back(from);
    edges.push_back({name, name != nullptr ? name : "", to});
  }

  engine::MaybeLocal<engine::Array> ToScript(engine::Local<engine::Context> context);

 private:
  int HashOf(engine::Local<engine::Value> value) {
    if (value->IsObject()) return value.As<engine::Object>()->GetIdentityHash();
    if (value->IsName()) return value.As<engine::Name>()->GetIdentityHash();
    if (value->IsInt32()) return value.As<engine::Int32>()->Value();
    return 0;
  }

  engine::Isolate* isolate_;
  std::vector<std::unique_ptr<Vertex>> vertices_;
  std::unordered_set<Vertex*> values_;
  std::unordered_map<int, std::vector<ValueVertex*>> by_hash_;
  std::unordered_map<Vertex*, std::vector<Edge>> edges_;
  std::vector<Vertex*> sources_;  // in the order of their first edge
};

engine::MaybeLocal<engine::Array> HeapGraphBuilder::ToScript(engine::Local<engine::Context> context) {
  engine::EscapableHandleScope scope(isolate_);
  auto key = [this](const char* text) {
    return engine::String::NewFromUtf8(isolate_, text, engine::NewStringType::kInternalized)
        .ToLocalChecked();
  };
  auto text = [this](const std::string& value) {
    return engine::String::NewFromUtf8(isolate_, value.data(), engine::NewStringType::kNormal,
                                       static_cast<int>(value.size()));
  };
  auto set = [&](engine::Local<engine::Object> object, const char* name,
                 engine::Local<engine::Value> value) {
    return object->Set(context, key(name), value).FromMaybe(false);
  };

  const auto count = static_cast<uint32_t>(vertices_.size());
  engine::Local<engine::Array> result = engine::Array::New(isolate_, static_cast<int>(count));
  std::unordered_map<Vertex*, engine::Local<engine::Object>> objects;
  for (const auto& vertex : vertices_) objects.emplace(vertex.get(), engine::Object::New(isolate_));

  for (uint32_t i = 0; i < count; ++i) {
    Vertex* vertex = vertices_[i].get();
    engine::Local<engine::Object> object = objects[vertex];
    std::string label = vertex->Name();
    if (const char* prefix = vertex->NamePrefix()) label = std::string(prefix) + " " + label;
    engine::Local<engine::String> label_text;
    if (!text(label).ToLocal(&label_text) || !set(object, "label", label_text) ||
        !set(object, "rootFlag", engine::Boolean::New(isolate_, vertex->IsRoot())) ||
        !set(object, "byteSize",
             engine::Number::New(isolate_, static_cast<double>(vertex->SizeInBytes()))) ||
        !set(object, "links", engine::Array::New(isolate_)) ||
        !result->Set(context, i, object).FromMaybe(false)) {
      return {};
    }
    if (values_.count(vertex) != 0 &&
        !set(object, "heapValue", static_cast<ValueVertex*>(vertex)->value(isolate_))) {
      return {};
    }
  }
  for (const auto& vertex : vertices_) {
    Vertex* wrapper = vertex->WrapperVertex();
    if (wrapper == nullptr || objects.count(wrapper) == 0) continue;
    if (!set(objects[vertex.get()], "wrapper", objects[wrapper])) return {};
  }
  for (Vertex* source : sources_) {
    engine::Local<engine::Value> links;
    if (!objects[source]->Get(context, key("links")).ToLocal(&links) || !links->IsArray()) {
      return {};
    }
    engine::Local<engine::Array> array = links.As<engine::Array>();
    uint32_t unnamed = 0;
    uint32_t next = 0;
    for (const Edge& edge : edges_[source]) {
      engine::Local<engine::Object> link = engine::Object::New(isolate_);
      engine::Local<engine::Value> label;
      if (edge.name == nullptr) {
        label = engine::Integer::NewFromUnsigned(isolate_, unnamed++);
      } else {
        engine::Local<engine::String> name;
        if (!text(edge.text).ToLocal(&name)) return {};
        label = name;
      }
      if (objects.count(edge.to) == 0 || !set(link, "label", label) ||
          !set(link, "target", objects[edge.to]) || !array->Set(context, next++, link).FromMaybe(false)) {
        return {};
      }
    }
  }
  return scope.Escape(result);
}

void BuildHeapGraph(const Info& info) {
  Environment* env = GetCallerEnvironment(info);
  engine::Isolate* isolate = info.GetIsolate();
  HeapGraphBuilder graph(isolate);
  Environment::BuildEmbedderGraph(isolate, &graph, env);
  engine::Local<engine::Array> result;
  if (graph.ToScript(env->context()).ToLocal(&result)) info.GetReturnValue().Set(result);
}

void WriteHeapSnapshotToFile(const Info& info) {
  Environment* env = GetCallerEnvironment(info);
  if (!info[0]->IsUndefined()) {
    CHECK_ARG_IF(info, 0, info[0]->IsString() || info[0]->IsArrayBufferView(), "string or view");
    ValueBytes bytes(info.GetIsolate(), info[0]);
    std::string path(bytes.out(), bytes.length());
    // A null byte would end the name the system sees early.
    CHECK_ARG_IF(info, 0, path.find('\0') == std::string::npos, "path without null bytes");
    if (WriteHeapSnapshotFile(env, path)) {
      info.GetReturnValue().Set(info[0]);
    }
    return;
  }
  CHECK_ARG_IF(info, 1, info[1]->IsUndefined() || info[1]->IsString(), "string");
  std::string path = MakeDiagnosticFileName(env->thread_id(), kHeapSnapshotPrefix,
                                            kHeapSnapshotExtension);
  if (info[1]->IsString()) {
    engine::String::Utf8Value directory(info.GetIsolate(), info[1]);
    if (directory.length() > 0) path = std::string(*directory, directory.length()) + "/" + path;
  }
  if (!WriteHeapSnapshotFile(env, path)) return;
  engine::Local<engine::String> name;
  if (engine::String::NewFromUtf8(info.GetIsolate(), path.data(), engine::NewStringType::kNormal,
                                  static_cast<int>(path.size()))
          .ToLocal(&name)) {
    info.GetReturnValue().Set(name);
  }
}

const BindingMember kMembers[] = {
    {"buildHeapGraph", BuildHeapGraph},
    {"writeHeapSnapshotToFile", WriteHeapSnapshotToFile},
};

}  // namespace

FESK_BINDING(heap_utils, kMembers);

}  // namespace fesk
