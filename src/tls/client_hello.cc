// ClientHelloReader; see client_hello.h. Offsets are from the start of the
// input, which is the start of the first record:
//   0 content type, 1-2 record version, 3-4 record length L,
//   5 handshake type, 6-8 handshake length, 9-10 client version,
//   11-42 random, 43 session id length S, then the session id, the cipher
//   suites (2-byte length), the compression methods (1-byte length) and
//   the extensions (2-byte length, then type, length and data each).
#include "tls/client_hello.h"

namespace fesk {

namespace {

constexpr size_t kHeaderSize = 5;
constexpr size_t kVersionEnd = 11;
constexpr size_t kSessionIdOffset = 43;
constexpr size_t kMaxSessionId = 32;
constexpr uint8_t kClientHello = 1;
constexpr uint16_t kServerNameExtension = 0;
constexpr uint16_t kSessionTicketExtension = 35;
constexpr uint8_t kHostName = 0;

uint16_t Read16(const uint8_t* p) { return static_cast<uint16_t>((p[0] << 8) | p[1]); }

}  // namespace

void ClientHelloReader::Arm(HelloHandler on_hello, EndHandler on_end, void* arg) {
  state_ = kWaitHeader;
  on_hello_ = on_hello;
  on_end_ = on_end;
  arg_ = arg;
  record_length_ = 0;
  session_id_size_ = 0;
  session_id_ = nullptr;
  servername_size_ = 0;
  servername_ = nullptr;
  ticket_size_ = 0xffff;
  ticket_ = nullptr;
}

void ClientHelloReader::Finish() {
  state_ = kEnded;
  EndHandler on_end = on_end_;
  on_end_ = nullptr;
  if (on_end != nullptr) on_end(arg_);
}

void ClientHelloReader::Feed(const uint8_t* data, size_t length) {
  if (state_ == kPaused || state_ == kEnded) return;
  if (state_ == kWaitHeader) {
    if (length < kHeaderSize) return;
    const uint8_t type = data[0];
    // change_cipher_spec, alert, handshake, application_data.
    if (type < 20 || type > 23) return Finish();
    record_length_ = Read16(data + 3);
    if (record_length_ > kMaxRecordLength) return Finish();
    state_ = kWaitRecord;
  }
  const size_t end = kHeaderSize + record_length_;
  if (end > length) return;
  // Too short for the handshake header and client version it must hold.
  if (end < kVersionEnd) return Finish();
  if (data[9] != 3 || data[10] < 1 || data[10] > 3) return Finish();
  if (data[5] == kClientHello) {
    // Only the first record is read, whatever follows it in the input.
    if (!ParseHello(data, end)) return Finish();
    if (session_id_ == nullptr || session_id_size_ > kMaxSessionId ||
        session_id_ + session_id_size_ > data + end) {
      return Finish();
    }
  }
  state_ = kPaused;
  Hello hello;
  hello.session_id_size = session_id_size_;
  hello.session_id = session_id_;
  hello.has_ticket = ticket_ != nullptr && ticket_size_ != 0;
  hello.servername_size = servername_size_;
  hello.servername = servername_;
  on_hello_(arg_, hello);
}

bool ClientHelloReader::ParseHello(const uint8_t* data, size_t end) {
  size_t p = kSessionIdOffset;
  if (p + 1 >= end) return false;
  session_id_size_ = data[p];
  session_id_ = data + p + 1;
  if (p + session_id_size_ + 2 >= end) return false;
  const size_t ciphers = Read16(data + p + session_id_size_ + 1);
  const size_t compression = p + session_id_size_ + 3 + ciphers;
  if (compression >= end) return false;
  size_t e = compression + 1 + data[compression];
  if (e > end) return false;
  if (e == end) return true;  // no extensions
  e += 2;                     // the extensions' total length is not needed
  if (e > end) return false;
  while (e < end) {
    if (e + 4 > end) return false;
    const uint16_t type = Read16(data + e);
    const size_t size = Read16(data + e + 2);
    const size_t next = e + 4 + size;
    if (next > end) return false;
    if (type == kServerNameExtension) {
      ParseServerName(data + e + 4, size);
    } else if (type == kSessionTicketExtension) {
      ticket_size_ = static_cast<uint16_t>(size);
      ticket_ = data + e + 4;
    }
    e = next;
  }
  return true;
}

// server_name: a 2-byte list length, then entries of a type byte and a
// 2-byte name length. A later host name replaces an earlier one.
void ClientHelloReader::ParseServerName(const uint8_t* data, size_t size) {
  if (size < 2) return;
  const size_t list_end = Read16(data) + 2u;
  if (list_end > size) return;
  for (size_t i = 2; i < list_end;) {
    if (i + 3 > size || data[i] != kHostName) return;
    const size_t n = Read16(data + i + 1);
    if (i + 3 + n > size) return;
    servername_ = data + i + 3;
    servername_size_ = static_cast<uint16_t>(n);
    i += 3 + n;
  }
}

}  // namespace fesk
