// Datagram sockets. DatagramApi is what can be asked of one (receive start
// and stop, send, its names); DatagramSink is who hears about it (buffers
// for receives, received datagrams, send requests and their completions, a
// finished bind). UdpWrap is both over a libuv UDP handle: its own sink is
// attached at construction and turns every event into a call on the script
// object, and native code may attach another sink in its place. The
// script-driven datagram socket (js_datagram_binding.cc) is a DatagramApi
// whose I/O script carries out. udp_binding.cc says what script sees.
//
// Easy to get wrong:
//  - A send tries a synchronous send first and answers size + 1 when it
//    went at once (so that a zero-length datagram sent at once, 1, differs
//    from one queued, 0). Only a queued send makes a request, and the bytes
//    of a queued send must not move: the request holds stable stores of the
//    script's views until libuv is done with them.
//  - The sink's MakeSendRequest of UdpWrap's own sink works only during a
//    script send call (it takes the request object of that call); native
//    code sending on its own attaches its own sink first.
//  - Field 1 of a script object points at its DatagramApi, which is cleared
//    when the native side goes, as field 0 is.
#ifndef FESK_NET_UDP_WRAP_H_
#define FESK_NET_UDP_WRAP_H_

#include <sys/socket.h>
#include <uv.h>

#include <memory>
#include <vector>

#include "core/binding_table.h"
#include "core/loop_handle_wrap.h"
#include "core/request_wrap.h"
#include "net/socket_address.h"

namespace fesk {

class DatagramSink;
class SendWrap;

// The address of `text` for `family` (AF_INET or AF_INET6, anything else is
// an assertion failure) and `port`: 0, or libuv's parse error.
int ParseSockAddr(int family, const char* text, uint16_t port, sockaddr_storage* out);

class DatagramApi {
 public:
  // Script objects of datagram classes: field 0 the binding object, field 1
  // this.
  static constexpr int kApiField = 1;
  static constexpr int kInternalFieldCount = 2;

  DatagramApi() = default;
  // Detaches the listener.
  virtual ~DatagramApi();
  DatagramApi(const DatagramApi&) = delete;
  DatagramApi& operator=(const DatagramApi&) = delete;

  virtual int RecvStart() = 0;
  virtual int RecvStop() = 0;
  // A negative libuv code, size + 1 for a datagram sent at once, 0 for one
  // queued (the listener hears of its completion), or the bytes of a
  // partial synchronous send. `destination` is null on a connected socket.
  virtual ssize_t Send(uv_buf_t* bufs, size_t count, const sockaddr* destination) = 0;
  virtual NetAddress PeerAddress() = 0;
  virtual NetAddress LocalAddress() = 0;
  virtual AsyncResourceWrap* GetAsyncWrap() = 0;

  // The listener; one must be attached.
  DatagramSink* listener() const;
  bool has_listener() const { return listener_ != nullptr; }
  // Attaches `sink` (which must not listen to another socket) in place of
  // the current listener; null detaches.
  void SetListener(DatagramSink* sink);

  void AttachToObject(engine::Local<engine::Object> object);
  // The socket of a script object, null when it has none (any more).
  static DatagramApi* FromObject(engine::Local<engine::Object> object);

  // recvStart() and recvStop(), each 0 or a libuv code (UV_EBADF when the
  // native side is gone); every datagram class's prototype includes them.
  static const BindingTable kMethods;

 private:
  DatagramSink* listener_ = nullptr;
};

class DatagramSink {
 public:
  DatagramSink() = default;
  // Detaches itself when still attached.
  virtual ~DatagramSink();
  DatagramSink(const DatagramSink&) = delete;
  DatagramSink& operator=(const DatagramSink&) = delete;

  // A buffer for the next datagram; a positive size must get at least one
  // byte, or {null, 0} when there is no memory.
  virtual uv_buf_t AllocateBuffer(size_t suggested_size) = 0;
  // nread > 0: that many bytes in `buf` from `sender`; 0 with a sender: an
  // empty datagram; 0 without one: nothing more to read now; < 0: a libuv
  // error. `buf` is the one AllocateBuffer gave (or {null, 0}).
  virtual void OnDatagram(ssize_t nread, const uv_buf_t& buf, const sockaddr* sender,
                          unsigned int flags) = 0;
  // The request of a send that goes asynchronous, of `size` bytes; null
  // when none can be made.
  virtual SendWrap* MakeSendRequest(size_t size) = 0;
  // Owns `req` from here: deletes it.
  virtual void OnSendComplete(SendWrap* req, int status) = 0;
  virtual void OnBound() {}

  DatagramApi* api() const { return api_; }

 private:
  DatagramApi* api_ = nullptr;

  friend class DatagramApi;
};

// One queued send. Its script object is a send-request object; script asked
// for a completion call or not. It keeps the stores of the bytes it sends.
class SendWrap final : public RequestWrap<uv_udp_send_t> {
 public:
  SendWrap(Environment* env, engine::Local<engine::Object> object, size_t size,
           bool has_callback);

  // A request with a new send-request object (for sinks other than the
  // socket's own); null when the object cannot be made.
  static SendWrap* Create(Environment* env, size_t size, bool has_callback);
  // The request of a script object; null when it has none, or another kind.
  static SendWrap* FromObject(engine::Local<engine::Value> object);

  size_t size() const { return size_; }
  bool has_callback() const { return has_callback_; }
  // The socket the request was made for (a sink may only complete its own).
  DatagramApi* api() const { return api_; }
  void set_api(DatagramApi* api) { api_ = api; }
  // Keeps `views`' bytes still until the request is gone and points
  // `bufs` (one per view) at the kept bytes.
  void HoldViews(const engine::Local<engine::Value>* views, uv_buf_t* bufs, size_t count);

  void MemoryInfo(MemoryGraph*) const override {}
  const char* MemoryInfoName() const override { return "SendWrap"; }
  size_t SelfSize() const override { return sizeof(*this); }

 private:
  const size_t size_;
  const bool has_callback_;
  DatagramApi* api_ = nullptr;
  std::vector<std::shared_ptr<engine::BackingStore>> stores_;
};

class UdpWrap final : public LoopHandleWrap, public DatagramApi, public DatagramSink {
 public:
  using Info = engine::FunctionCallbackInfo<engine::Value>;

  // A socket object made by native code, under `parent` as trigger (a
  // socket passed over a pipe); empty when the constructor threw.
  static engine::MaybeLocal<engine::Object> Instantiate(Environment* env,
                                                        AsyncResourceWrap* parent);

  uv_udp_t* handle() { return &handle_; }

  // DatagramApi.
  int RecvStart() override;
  int RecvStop() override;
  ssize_t Send(uv_buf_t* bufs, size_t count, const sockaddr* destination) override;
  NetAddress PeerAddress() override { return NetAddress::FromUdpPeerName(&handle_); }
  NetAddress LocalAddress() override { return NetAddress::FromUdpName(&handle_); }
  AsyncResourceWrap* GetAsyncWrap() override { return this; }

  // DatagramSink: the socket's own, which reports to its script object.
  uv_buf_t AllocateBuffer(size_t suggested_size) override;
  void OnDatagram(ssize_t nread, const uv_buf_t& buf, const sockaddr* sender,
                  unsigned int flags) override;
  SendWrap* MakeSendRequest(size_t size) override;
  void OnSendComplete(SendWrap* req, int status) override;

  void MemoryInfo(MemoryGraph*) const override {}
  const char* MemoryInfoName() const override { return "UDPWrap"; }
  size_t SelfSize() const override { return sizeof(*this); }

  // Script methods.
  static void New(const Info& info);
  static void GetFd(const Info& info);
  static void Open(const Info& info);
  static void Bind(const Info& info);
  static void Bind6(const Info& info);
  static void Connect(const Info& info);
  static void Connect6(const Info& info);
  static void Send4(const Info& info);
  static void Send6(const Info& info);
  static void Disconnect(const Info& info);
  static void GetPeerName(const Info& info);
  static void GetSockName(const Info& info);
  static void AddMembership(const Info& info);
  static void DropMembership(const Info& info);
  static void AddSourceSpecificMembership(const Info& info);
  static void DropSourceSpecificMembership(const Info& info);
  static void SetMulticastInterface(const Info& info);
  static void SetMulticastLoopback(const Info& info);
  static void SetMulticastTTL(const Info& info);
  static void SetBroadcast(const Info& info);
  static void SetTTL(const Info& info);
  static void BufferSize(const Info& info);

 private:
  UdpWrap(Environment* env, engine::Local<engine::Object> object);
  ~UdpWrap() override;

  bool IsClosingOrClosed() const { return state() != kInitialized; }
  static void DoBind(const Info& info, int family);
  static void DoConnect(const Info& info, int family);
  static void DoSend(const Info& info, int family);
  template <uv_membership membership>
  static void SetMembership(const Info& info);
  template <uv_membership membership>
  static void SetSourceMembership(const Info& info);
  template <int (*setter)(uv_udp_t*, int)>
  static void SetIntOption(const Info& info);

  static void OnUvAlloc(uv_handle_t* handle, size_t suggested_size, uv_buf_t* buf);
  static void OnUvRecv(uv_udp_t* handle, ssize_t nread, const uv_buf_t* buf,
                       const sockaddr* sender, unsigned int flags);
  static void OnUvSendDone(uv_udp_send_t* req, int status);

  uv_udp_t handle_;
  // Set only for the length of a script send call: whether it asked for a
  // completion, its request object and its views (one per buffer).
  bool current_send_has_callback_ = false;
  engine::Local<engine::Object> current_send_req_;
  const engine::Local<engine::Value>* current_send_views_ = nullptr;
};

}  // namespace fesk

#endif  // FESK_NET_UDP_WRAP_H_
