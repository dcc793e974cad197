#pragma once
// Sending one directory request: a multipart POST through the HTTP component (libcurl: gzip, certificate and host
// name verification, a CA file the settings may add) and, when the component raises, the same fields URL-encoded
// through the plug-in's own page request, verified the same way.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "base/Exceptions.h"
#include "directory/http/FormFields.h"

namespace directory {

// Transport, TLS and time-out failures of the HTTP component. HTTP status codes do not raise.
BASE_EXCEPTION_CLASS(EHttpComponentError, base::Exception);

struct WebSettings {
  std::string CAFile;                 // further trusted CA certificates (PEM), for both ways
  uint32_t ComponentTimeoutMs = 30000;
  uint32_t FallbackTimeoutMs = 18000;
};

class HttpComponent {
 public:
  virtual ~HttpComponent() = default;
  // Posts the fields as multipart/form-data in order and answers the reply's body.
  virtual std::string PostMultipart(const std::string& url, const FormFields& fields,
                                    const std::atomic<bool>* cancel) = 0;
};

std::unique_ptr<HttpComponent> MakeCurlComponent(const WebSettings& settings);
// Replaces the component for every later request (nullptr: libcurl again). Tests use it to make the component fail.
using HttpComponentFactory = std::function<std::unique_ptr<HttpComponent>(const WebSettings&)>;
void SetHttpComponentFactory(HttpComponentFactory factory);

struct SendLabels {
  std::string Action;      // logged with "in" and "out"
  std::string ErrorTag;    // "HTTPS\t" + ErrorTag + class + "\t" + message when the component raises
};

// Posts the request and answers the reply's body; empty when both ways failed. `multipart` goes to the component,
// `fallback` (URL-encoded, then `fallbackSuffix`) to the page request. Never logs a body.
std::string SendDirectoryRequest(const WebSettings& settings, const SendLabels& labels, const std::string& url,
                                 const FormFields& multipart, const FormFields& fallback,
                                 const std::string& fallbackSuffix, const std::atomic<bool>* cancel,
                                 const std::function<void(const std::string&)>& log);

}  // namespace directory
