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
#include "directory/http/HttpPage.h"

namespace directory {

// Transport, TLS and time-out failures of the HTTP component. HTTP status codes do not raise.
BASE_EXCEPTION_CLASS(EHttpComponentError, base::Exception);

// The time-outs are the parts of one request's overall deadline: the component's whole transfer, then the page
// request's connect and handshake (kHttpSocketTimeoutMs) and its wait for data. No request, and so no call on the
// caller's thread, takes longer than their sum.
struct WebSettings {
  std::string CAFile;                 // further trusted CA certificates (PEM), for both ways
  uint32_t ComponentTimeoutMs = 30000;
  uint32_t FallbackTimeoutMs = 18000;
  uint32_t SocketTimeoutMs = kHttpSocketTimeoutMs;
  uint64_t DeadlineMs() const { return uint64_t{ComponentTimeoutMs} + SocketTimeoutMs + FallbackTimeoutMs; }
};

class HttpComponent {
 public:
  virtual ~HttpComponent() = default;
  // Posts the fields as multipart/form-data in order and answers the reply's body.
  virtual std::string PostMultipart(const std::string& url, const FormFields& fields,
                                    const RequestCancel* cancel) = 0;
};

std::unique_ptr<HttpComponent> MakeCurlComponent(const WebSettings& settings);
// Replaces the component for every later request (nullptr: libcurl again). Tests use it to make the component fail.
using HttpComponentFactory = std::function<std::unique_ptr<HttpComponent>(const WebSettings&)>;
void SetHttpComponentFactory(HttpComponentFactory factory);

struct SendLabels {
  std::string Action;      // logged with "in" and "out"
  std::string ErrorTag;    // "HTTPS\t" + ErrorTag + class + "\t" + message when the component raises
};

// A reply as a log line shows it: the first kLogReplyChars bytes, and the whole length when it was cut.
constexpr size_t kLogReplyChars = 512;
std::string LogExcerpt(const std::string& reply);

// Posts the request and answers the reply's body; empty when both ways failed. It ends within settings.DeadlineMs()
// (and at once when cancelled). `multipart` goes to the component,
// `fallback` (URL-encoded, then `fallbackSuffix`) to the page request. Never logs a body.
std::string SendDirectoryRequest(const WebSettings& settings, const SendLabels& labels, const std::string& url,
                                 const FormFields& multipart, const FormFields& fallback,
                                 const std::string& fallbackSuffix, RequestCancel* cancel,
                                 const std::function<void(const std::string&)>& log);

}  // namespace directory
