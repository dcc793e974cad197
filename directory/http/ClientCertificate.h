#pragma once
// Finding a client certificate by a subject substring in a folder of PEM (or DER) certificate files.
#include <string>

namespace directory {

struct ClientCertificate {
  std::string CertFile;  // the certificate
  std::string KeyFile;   // its private key: the same file, or "<name>.key" beside it
  std::string Subject;   // the subject as one line
};

enum class CertLookup { Found, FolderMissing, NotFound };

// The first certificate (files in name order) whose subject contains `subject` and whose key is at hand. `error`
// receives the reason when the folder cannot be read.
CertLookup FindClientCertificate(const std::string& folder, const std::string& subject, ClientCertificate& out,
                                 std::string& error);

}  // namespace directory
