// ClientHelloReader: the small incremental parser a TLS server runs over
// the first record a client sends, to find the session id it wants to
// resume, whether it offers a session ticket, and the server name it asks
// for, before OpenSSL sees anything. It never consumes the bytes: OpenSSL
// reads the same input once the reader has ended.
//
// Easy to get wrong:
//  - The input is network data. Every length in it is checked against the
//    bytes actually there, and against the end of the first record, before
//    a byte is read; a record too short for the fields it claims ends the
//    reader instead of reading past it.
//  - A server name keeps its full 16-bit length.
//  - The hello handler gets pointers into the caller's input: it must copy
//    what it keeps before anything can change that input. Ending the reader
//    from inside the handler is allowed (Feed returns at once after it).
#ifndef FESK_TLS_CLIENT_HELLO_H_
#define FESK_TLS_CLIENT_HELLO_H_

#include <cstddef>
#include <cstdint>

namespace fesk {

class ClientHelloReader {
 public:
  struct Hello {
    uint8_t session_id_size = 0;
    const uint8_t* session_id = nullptr;
    bool has_ticket = false;
    uint16_t servername_size = 0;
    const uint8_t* servername = nullptr;
  };
  using HelloHandler = void (*)(void* arg, const Hello& hello);
  using EndHandler = void (*)(void* arg);

  enum State { kWaitHeader = 0, kWaitRecord = 1, kPaused = 2, kEnded = 3 };

  // The largest record length accepted (a TLS record of 2^14 bytes plus
  // the most a compression could add to it).
  static constexpr size_t kMaxRecordLength = 16388;

  // Resets the reader and starts it.
  void Arm(HelloHandler on_hello, EndHandler on_end, void* arg);
  // Examines the bytes received so far, from their start.
  void Feed(const uint8_t* data, size_t length);
  // Ends the reader and runs the end handler once.
  void Finish();

  State state() const { return state_; }
  bool IsActive() const { return state_ != kEnded; }

 private:
  // Parses the hello inside data[0, end); false when it is malformed.
  bool ParseHello(const uint8_t* data, size_t end);
  void ParseServerName(const uint8_t* data, size_t size);

  State state_ = kEnded;
  HelloHandler on_hello_ = nullptr;
  EndHandler on_end_ = nullptr;
  void* arg_ = nullptr;
  size_t record_length_ = 0;
  uint8_t session_id_size_ = 0;
  const uint8_t* session_id_ = nullptr;
  uint16_t servername_size_ = 0;
  const uint8_t* servername_ = nullptr;
  uint16_t ticket_size_ = 0xffff;
  const uint8_t* ticket_ = nullptr;
};

}  // namespace fesk

#endif  // FESK_TLS_CLIENT_HELLO_H_
