/*
 * Picks a certificate and its private key out of a folder for a TLS client. The folder is listed
 * and sorted first; then each candidate is parsed, matched by its subject line and paired with a
 * key, and the first to pass wins. File and OpenSSL handles sit in owning pointers, so early exits
 * release them.
 */
#include "directory/http/ClientCertificate.h"

#include <openssl/pem.h>
#include <openssl/x509.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <vector>

namespace directory {

namespace {

struct FileCloser {
  void operator()(FILE* f) const { std::fclose(f); }
};
struct X509Free {
  void operator()(X509* x) const { X509_free(x); }
};
struct KeyFree {
  void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
using FilePtr = std::unique_ptr<FILE, FileCloser>;

std::unique_ptr<X509, X509Free> readCertificate(const std::string& path) {
  FilePtr file(std::fopen(path.c_str(), "rb"));
  if (!file) return nullptr;
  std::unique_ptr<X509, X509Free> cert(PEM_read_X509(file.get(), nullptr, nullptr, nullptr));
  if (cert) return cert;
  // The PEM attempt has read through the file, so DER parsing must start again at the beginning.
  std::rewind(file.get());
  return std::unique_ptr<X509, X509Free>(d2i_X509_fp(file.get(), nullptr));
}

bool holdsKey(const std::string& path) {
  FilePtr file(std::fopen(path.c_str(), "rb"));
  if (!file) return false;
  std::unique_ptr<EVP_PKEY, KeyFree> key(PEM_read_PrivateKey(file.get(), nullptr, nullptr, nullptr));
  return key != nullptr;
}

std::string subjectLine(X509* cert) {
  char buffer[1024];
  X509_NAME_oneline(X509_get_subject_name(cert), buffer, sizeof buffer);
  return buffer;
}

}  // namespace

CertLookup FindClientCertificate(const std::string& folder, const std::string& subject, ClientCertificate& out,
                                 std::string& error) {
  namespace fs = std::filesystem;
  std::error_code ec;
  std::vector<fs::path> files;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    // A failed type check only skips the entry: the increment that follows sets ec afresh, so ec
    // after the loop tells of the listing itself.
    if (!it->is_regular_file(ec)) continue;
    const std::string ext = it->path().extension().string();
    if (ext == ".pem" || ext == ".crt" || ext == ".cer") files.push_back(it->path());
  }
  if (ec) {
    error = ec.message();
    return CertLookup::FolderMissing;
  }
  // Directory order is unspecified; sorting makes the choice repeatable when several certificates
  // match.
  std::sort(files.begin(), files.end());
  for (const fs::path& file : files) {
    auto cert = readCertificate(file.string());
    if (!cert) continue;
    const std::string name = subjectLine(cert.get());
    if (name.find(subject) == std::string::npos) continue;
    std::string key = file.string();
    if (!holdsKey(key)) {
      fs::path beside = file;
      // For user.crt without a key inside, user.key is tried; with neither, the search goes on.
      beside.replace_extension(".key");
      if (!holdsKey(beside.string())) continue;
      key = beside.string();
    }
    out = ClientCertificate{file.string(), key, name};
    return CertLookup::Found;
  }
  return CertLookup::NotFound;
}

}  // namespace directory
