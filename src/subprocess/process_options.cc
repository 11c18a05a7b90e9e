// Spawn options shared by the child-process bindings; see process_options.h.
#include "subprocess/process_options.h"

#include "core/assert.h"

namespace fesk {

bool SpawnText(engine::Local<engine::Context> context, engine::Local<engine::Value> value,
               std::string* out) {
  engine::Local<engine::String> text;
  if (!value->ToString(context).ToLocal(&text)) return false;
  engine::Isolate* isolate = context->GetIsolate();
  // Sized to the encoded byte count first, so the write fills the string exactly: "é" is one
  // character but two bytes. No terminator is asked for, as the string keeps its own past the end.
  out->resize(text->Utf8Length(isolate));
  text->WriteUtf8(isolate, out->data(), static_cast<int>(out->size()), nullptr,
                  engine::String::NO_NULL_TERMINATION);
  return true;
}

bool SpawnTextList::Read(engine::Local<engine::Context> context,
                         engine::Local<engine::Array> array) {
  const uint32_t length = array->Length();
  // The list needs one slot more than the texts, for the closing null. A length of 2147483647
  // turns negative here and aborts.
  CHECK_GT(static_cast<int32_t>(length + 1), 0);
  texts_.assign(length, std::string());
  for (uint32_t i = 0; i < length; ++i) {
    engine::Local<engine::Value> element;
    if (!array->Get(context, i).ToLocal(&element) || !SpawnText(context, element, &texts_[i])) {
      return false;
    }
  }
  pointers_.clear();
  // Pointers are taken only once every text has its final size, since resizing a string can move
  // its bytes.
  for (std::string& text : texts_) pointers_.push_back(text.data());
  pointers_.push_back(nullptr);
  return true;
}

bool ReadSpawnIds(Environment* env, engine::Local<engine::Object> object,
                  uv_process_options_t* options) {
  engine::Local<engine::Context> context = env->context();
  engine::Local<engine::Value> uid;
  engine::Local<engine::Value> gid;
  if (!object->Get(context, env->isolate_data()->uid_string()).ToLocal(&uid)) return false;
  // An id of 0 counts as given and sets the flag; undefined or null leaves the child with the
  // parent's id.
  if (IsSet(uid)) {
    CHECK(uid->IsInt32());
    options->flags |= UV_PROCESS_SETUID;
    options->uid = static_cast<uv_uid_t>(uid.As<engine::Int32>()->Value());
  }
  // A throw here leaves the uid already on the options; both callers then give up the spawn.
  if (!object->Get(context, env->isolate_data()->gid_string()).ToLocal(&gid)) return false;
  if (IsSet(gid)) {
    CHECK(gid->IsInt32());
    options->flags |= UV_PROCESS_SETGID;
    options->gid = static_cast<uv_gid_t>(gid.As<engine::Int32>()->Value());
  }
  return true;
}

}  // namespace fesk
