// The extra root certificates; see extra_root_certs.h.
#include "tls/extra_root_certs.h"

#include <openssl/err.h>
#include <openssl/pem.h>

#include <memory>
#include <mutex>
#include <string>

#include "core/formatter.h"
#include "core/std_stream.h"

namespace fesk {

namespace {

// Reads PEM certificates from a file, once per process, into a heap vector that is never
// destroyed, so the pointers handed out stay good until exit. The vector has no lock of its own,
// so the load has to be finished before another thread reads the list.
std::vector<X509*>& Certificates() {
  static auto* certificates = new std::vector<X509*>();
  return *certificates;
}

}  // namespace

void LoadExtraRootCertificates(const char* file) {
  static std::once_flag once;
  std::call_once(once, [file] {
    std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new_file(file, "r"), BIO_free);
    if (bio != nullptr) {
      while (X509* certificate = PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr)) {
        Certificates().push_back(certificate);
      }
    }
    // Reading stops at the end of the file with an error on the queue.
    unsigned long error = ERR_peek_last_error();
    ERR_clear_error();
    if (bio == nullptr || Certificates().empty()) {
      char reason[256];
      ERR_error_string_n(error, reason, sizeof(reason));
      WriteToStdStream(stderr, FormatString("Warning: Ignoring extra certificates from %s: %s\n",
                                            file, reason));
    }
  });
}

const std::vector<X509*>& ExtraRootCertificates() { return Certificates(); }

}  // namespace fesk
