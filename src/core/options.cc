// The process-wide option record and its mutex; see options.h.
#include "core/options.h"

namespace fesk {

// Adjacent literals join into one string, so each piece but the last must end in a colon. In
// OpenSSL's syntax a leading ! bars the algorithm for good.
const char PerProcessOptions::kDefaultCipherList[] =
    "TLS_AES_256_GCM_SHA384:"
    "TLS_CHACHA20_POLY1305_SHA256:"
    "TLS_AES_128_GCM_SHA256:"
    "ECDHE-ECDSA-AES256-GCM-SHA384:"
    "ECDHE-RSA-AES256-GCM-SHA384:"
    "ECDHE-ECDSA-CHACHA20-POLY1305:"
    "ECDHE-RSA-CHACHA20-POLY1305:"
    "ECDHE-ECDSA-AES128-GCM-SHA256:"
    "ECDHE-RSA-AES128-GCM-SHA256:"
    "DHE-RSA-AES256-GCM-SHA384:"
    "DHE-RSA-AES128-GCM-SHA256:"
    "ECDHE-ECDSA-AES256-SHA384:"
    "ECDHE-RSA-AES256-SHA384:"
    "ECDHE-ECDSA-AES128-SHA256:"
    "ECDHE-RSA-AES128-SHA256:"
    "!aNULL:!eNULL:!EXPORT:!DES:!RC4:!MD5:!PSK:!SRP:!CAMELLIA";

// Port 0 counts as given. Merging an empty host and port 9230 into localhost, 9229 gives
// localhost, 9230.
void HostAndPort::Update(const HostAndPort& other) {
  if (!other.host.empty()) host = other.host;
  if (other.port >= 0) port = other.port;
}

const std::shared_ptr<PerProcessOptions>& ProcessOptions() {
  // C++ runs this initialiser once even if threads race to the first call.
  static const std::shared_ptr<PerProcessOptions> options =
      std::make_shared<PerProcessOptions>();
  return options;
}

std::mutex& OptionsMutex() {
  static std::mutex mutex;
  return mutex;
}

}  // namespace fesk
