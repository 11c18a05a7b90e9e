// The root certificate store; see root_store.h.
#include "tls/root_store.h"

#include <openssl/err.h>
#include <openssl/pem.h>

#include <atomic>
#include <mutex>
#include <vector>

#include "core/assert.h"
#include "core/formatter.h"
#include "core/std_stream.h"

namespace fesk {

// Builds certificate stores from a PEM table in the executable or from OpenSSL's default
// locations, and keeps one shared store for the process. The table is parsed by the first build
// that needs it, and later stores reuse the parsed certificates. The system-store switch has to be
// set before the first build, since a shared store once made is not rebuilt.
extern const char* const kBuiltinRootCertificates[];
extern const size_t kBuiltinRootCertificateCount;

namespace {

std::mutex root_list_mutex;
std::atomic<bool> use_system_store{false};
bool extra_roots_loaded = false;

// Filled once under root_list_mutex; never freed.
std::vector<X509*>& ParsedRoots() {
  static auto* roots = new std::vector<X509*>();
  return *roots;
}

// Passed so that OpenSSL never falls back to prompting on the terminal; an encrypted block is
// tried with an empty passphrase.
int NoPassword(char*, int, int, void*) { return 0; }

std::atomic<X509_STORE*> shared_store{nullptr};
std::once_flag shared_once;

}  // namespace

size_t BuiltinRootCount() { return kBuiltinRootCertificateCount; }
const char* BuiltinRootText(size_t index) { return kBuiltinRootCertificates[index]; }

void SetUseSystemRootStore(bool on) { use_system_store = on; }

X509_STORE* BuildRootCertificateStore() {
  std::lock_guard<std::mutex> lock(root_list_mutex);
  // Read once, so the parsing and the filling below follow the same choice.
  const bool system = use_system_store;
  std::vector<X509*>& roots = ParsedRoots();
  if (roots.empty() && !system) {
    for (size_t i = 0; i < kBuiltinRootCertificateCount; i++) {
      BIO* bio = BIO_new_mem_buf(kBuiltinRootCertificates[i], -1);
      CHECK_NOT_NULL(bio);
      X509* root = PEM_read_bio_X509(bio, nullptr, NoPassword, nullptr);
      BIO_free(bio);
      // The table was checked when the build made it.
      CHECK_NOT_NULL(root);
      roots.push_back(root);
    }
  }
  X509_STORE* store = X509_STORE_new();
  if (store == nullptr) return nullptr;
  if (system) {
    X509_STORE_set_default_paths(store);
  } else {
    // The store takes its own reference of each root.
    for (X509* root : roots) X509_STORE_add_cert(store, root);
  }
  ERR_clear_error();
  return store;
}

X509_STORE* SharedRootStore() {
  // A null result is remembered as well: call_once does not run the build again.
  std::call_once(shared_once, [] { shared_store = BuildRootCertificateStore(); });
  return shared_store;
}

bool IsSharedRootStore(const X509_STORE* store) {
  // The null test matters before the shared store exists, when shared_store is null too and would
  // equal a null argument.
  return store != nullptr && store == shared_store.load();
}

void LoadExtraRootCertificates(const char* file) {
  static std::once_flag once;
  std::call_once(once, [file] {
    X509_STORE* store = SharedRootStore();
    if (store == nullptr || file[0] == '\0') return;
    // Cleared after the shared store is ready, so the oldest error taken below comes from reading
    // this file.
    ERR_clear_error();
    ERR_set_mark();
    unsigned long error = 0;
    BIO* bio = BIO_new_file(file, "r");
    if (bio == nullptr) {
      error = ERR_get_error();
    } else {
      while (X509* cert = PEM_read_bio_X509(bio, nullptr, NoPassword, nullptr)) {
        X509_STORE_add_cert(store, cert);
        // The store holds its own reference by now, so the one from the PEM reader is given back.
        X509_free(cert);
      }
      error = ERR_peek_error();
      BIO_free(bio);
      // Reading ends at the end of the file with "no start line".
      if (ERR_GET_LIB(error) == ERR_LIB_PEM && ERR_GET_REASON(error) == PEM_R_NO_START_LINE) {
        error = 0;
      }
    }
    ERR_pop_to_mark();
    if (error == 0) {
      extra_roots_loaded = true;
    } else {
      char reason[256];
      ERR_error_string_n(error, reason, sizeof(reason));
      WriteToStdStream(stderr, FormatString("Warning: Ignoring extra certificates from %s: %s\n",
                                            file, reason));
    }
    ERR_clear_error();
  });
}

bool ExtraRootsLoaded() { return extra_roots_loaded; }

}  // namespace fesk
