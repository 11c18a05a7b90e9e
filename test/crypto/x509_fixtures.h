// The certificate fixtures of test/fixtures/x509 (see its make.sh), read as
// text or as OpenSSL objects.
#ifndef FESK_TEST_CRYPTO_X509_FIXTURES_H_
#define FESK_TEST_CRYPTO_X509_FIXTURES_H_

#include <gtest/gtest.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <fstream>
#include <sstream>
#include <string>

// Reads a named fixture whole, byte for byte, and parses the PEM ones into OpenSSL objects. A
// failed open or parse marks the running test as failed without stopping it, so a caller can still
// get an empty string or a null pointer.
inline std::string ReadFixture(const std::string& name) {
  std::ifstream file(std::string(FESK_FIXTURES_DIR) + "/x509/" + name, std::ios::binary);
  EXPECT_TRUE(file.good()) << name;
  std::ostringstream text;
  text << file.rdbuf();
  return text.str();
}

// A new reference the caller frees.
inline X509* LoadCertificate(const std::string& name) {
  const std::string pem = ReadFixture(name);
  // The BIO reads straight from pem's storage instead of copying it, so pem has to outlive the
  // BIO.
  BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
  X509* cert = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr);
  BIO_free(bio);
  EXPECT_NE(cert, nullptr) << name;
  return cert;
}

inline EVP_PKEY* LoadPrivateKey(const std::string& name) {
  const std::string pem = ReadFixture(name);
  BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
  EVP_PKEY* key = PEM_read_bio_PrivateKey(bio, nullptr, nullptr, nullptr);
  BIO_free(bio);
  EXPECT_NE(key, nullptr) << name;
  return key;
}

#endif  // FESK_TEST_CRYPTO_X509_FIXTURES_H_
