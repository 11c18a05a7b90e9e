// The messaging binding "messaging": message channels, named port groups,
// script-defined transferables and the port operations that are no methods.
//
//   PortPair()                  a new object with two entangled ports, port1, port2
//   ScriptTransferable()        base of script classes that travel in messages
//   MessagePort                 the port class (script cannot construct it)
//     send(value, transfer)     true when delivered, false with nobody to
//                               deliver to, undefined when nothing was sent
//     begin()                   starts delivering to script
//   setup(emit, cloneError)     the function that hands a message to script,
//                               called on the port with (payload, ports, type),
//                               and the class of clone errors
//   setTransferFactory(fn)      makes the object a transferred one revives
//   stopPort(port)              stops delivering; messages keep queuing
//   isChannelPort(value)
//   drainPort(port)             delivers everything queued now
//   takeFromPort(port)          one message, or the no-message symbol
//   rehomePort(port, sandbox)   a new port for the same channel in a sandbox
//   openNamedPort(name)         a port in the process-wide group of that name
//   structuredClone(value, transferList)
//
// Easy to get wrong: every function is reachable from user code, so a
// non-port argument throws rather than asserts.
#include "core/binding.h"
#include "core/binding_methods.h"
#include "core/coded_errors.h"
#include "core/environment.h"
#include "scripting/script_contexts.h"
#include "worker/message_port.h"
#include "worker/script_transferable.h"

namespace fesk {

namespace {

using engine::Local;
using Info = engine::FunctionCallbackInfo<engine::Value>;

ChannelPort* PortArgument(const Info& info) {
  return BindingObject::Unwrap<ChannelPort>(info[0]);
}

bool IsPortObject(Environment* env, Local<engine::Value> value) {
  return value->IsObject() && ChannelPort::Template(env)->HasInstance(value);
}

void NewPortPair(const Info& info) {
  engine::Isolate* isolate = info.GetIsolate();
  if (!info.IsConstructCall()) {
    isolate->ThrowException(NewCodedError(isolate, ErrorCode::kConstructCallRequired,
                                          "Class constructor PortPair cannot be invoked "
                                          "without 'new'"));
    return;
  }
  Environment* env = GetCallerEnvironment(info);
  if (env == nullptr) return;
  Local<engine::Context> context = env->context();
  ChannelPort* first = ChannelPort::Create(env, context);
  if (first == nullptr) return;
  ChannelPort* second = ChannelPort::Create(env, context);
  if (second == nullptr) {
    first->Close();
    return;
  }
  ChannelPortData::Link(first->data(), second->data());
  Local<engine::Object> pair = info.This();
  if (pair->Set(context, engine::String::NewFromUtf8(isolate, "port1").ToLocalChecked(),
                first->object())
          .IsNothing() ||
      pair->Set(context, engine::String::NewFromUtf8(isolate, "port2").ToLocalChecked(),
                second->object())
          .IsNothing()) {
    return;
  }
}

void Setup(const Info& info) {
  Environment* env = GetCallerEnvironment(info);
  CHECK_ARG(info, 0, IsFunction);
  CHECK_ARG(info, 1, IsFunction);
  env->set_messaging_emit_function(info[0].As<engine::Function>());
  env->set_messaging_clone_error_function(info[1].As<engine::Function>());
}

void SetTransferFactory(const Info& info) {
  Environment* env = GetCallerEnvironment(info);
  CHECK_ARG(info, 0, IsFunction);
  env->set_messaging_transfer_factory(info[0].As<engine::Function>());
}

void StopPort(const Info& info) {
  if (ChannelPort* port = PortArgument(info)) port->set_receiving(false);
}

void IsChannelPort(const Info& info) {
  Environment* env = GetCallerEnvironment(info);
  info.GetReturnValue().Set(IsPortObject(env, info[0]));
}

void DrainPort(const Info& info) {
  if (ChannelPort* port = PortArgument(info)) port->Deliver(true);
}

void TakeFromPort(const Info& info) {
  Environment* env = GetCallerEnvironment(info);
  CHECK_ARG_IF(info, 0, IsPortObject(env, info[0]), "MessagePort");
  ChannelPort* port = PortArgument(info);
  if (port == nullptr) {
    info.GetReturnValue().Set(env->isolate_data()->no_message_symbol());
    return;
  }
  Local<engine::Value> value;
  if (port->TakeMessage(port->object()->GetCreationContextChecked(), true, nullptr)
          .ToLocal(&value)) {
    info.GetReturnValue().Set(value);
  }
}

void RehomePort(const Info& info) {
  engine::Isolate* isolate = info.GetIsolate();
  Environment* env = GetCallerEnvironment(info);
  CHECK_ARG_IF(info, 0, IsPortObject(env, info[0]), "MessagePort");
  ChannelPort* port = PortArgument(info);
  if (port == nullptr || port->IsDetached()) {
    isolate->ThrowException(NewCodedError(isolate, ErrorCode::kMessagePortClosed,
                                          "The MessagePort is closed or detached"));
    return;
  }
  VmContext* target =
      info[1]->IsObject() ? ContextFromSandbox(env, info[1].As<engine::Object>()) : nullptr;
  Local<engine::Context> context = target != nullptr ? target->context() : Local<engine::Context>();
  CHECK_ARG_IF(info, 1, !context.IsEmpty(), "a contextified object");
  std::unique_ptr<ChannelPortData> data = port->DetachData();
  port->Close();
  ChannelPort* moved = ChannelPort::Create(env, context, std::move(data));
  if (moved != nullptr) info.GetReturnValue().Set(moved->object());
}

void OpenNamedPort(const Info& info) {
  Environment* env = GetCallerEnvironment(info);
  CHECK_ARG(info, 0, IsString);
  engine::String::Utf8Value name(info.GetIsolate(), info[0]);
  ChannelPort* port =
      ChannelPort::Create(env, env->context(), nullptr, PortGroup::ByName(std::string(*name, name.length())));
  if (port != nullptr) info.GetReturnValue().Set(port->object());
}

void StructuredClone(const Info& info) {
  Environment* env = GetCallerEnvironment(info);
  Local<engine::Context> context = env->context();
  std::vector<Local<engine::Value>> transfer;
  if (!info[1]->IsUndefined()) {
    bool iterable;
    if (!ReadTransferList(env, context, info[1], &transfer).To(&iterable)) return;
    CHECK_ARG_IF(info, 1, iterable, "an iterable transfer list");
  }
  PortMessage message;
  if (!message.Pack(env, context, info[0], transfer, Local<engine::Object>())) return;
  Local<engine::Value> value;
  if (message.Unpack(env, context, nullptr).ToLocal(&value)) info.GetReturnValue().Set(value);
}

const BindingClass kPortPairClass = {"PortPair", nullptr, NewPortPair};
const BindingClass kScriptTransferableClass = {"ScriptTransferable", BindingObject::ClassTemplate,
                                               ScriptTransferable::New};

void InstallPortClass(Environment* env, Local<engine::Object> target) {
  engine::HandleScope scope(env->isolate());
  Local<engine::Function> constructor;
  if (ChannelPort::Template(env)->GetFunction(env->context()).ToLocal(&constructor)) {
    (void)target->Set(env->context(),
                      engine::String::NewFromUtf8(env->isolate(), "MessagePort").ToLocalChecked(),
                      constructor);
  }
}

void PushPortExternals(ExternalRefRegistry* registry) { kChannelPortClass.PushExternals(registry); }

const BindingMember kMembers[] = {
    BindingClassMember(kPortPairClass),
    BindingClassMember(kScriptTransferableClass),
    BindingInstall(InstallPortClass, PushPortExternals),
    {"setup", Setup},
    {"setTransferFactory", SetTransferFactory},
    {"stopPort", StopPort},
    {"isChannelPort", IsChannelPort, true},
    {"drainPort", DrainPort},
    {"takeFromPort", TakeFromPort},
    {"rehomePort", RehomePort},
    {"openNamedPort", OpenNamedPort},
    {"structuredClone", StructuredClone},
};

}  // namespace

FESK_BINDING(messaging, kMembers);

}  // namespace fesk
