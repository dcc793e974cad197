/*
 * Sends a directory request as an HTTP POST and returns the reply body, trying two ways in turn.
 * SendDirectoryRequest first lets a component post the fields as a multipart form, through libcurl
 * unless a factory has been set. If that throws, it posts the URL-encoded fields with
 * RequestHttpPagePost in the time that is left. Both ways get the same cancel, and a failure
 * described by a std::exception goes to the log while the caller gets an empty string.
 */
#include "directory/WebSender.h"

#include <curl/curl.h>

#include <algorithm>
#include <chrono>
#include <mutex>

#include "directory/http/HttpPage.h"
#include "framework/net/SocketErrors.h"
#include "platform/ThreadSafety.h"

namespace directory {

namespace {

platform::Mutex gFactoryMutex;
HttpComponentFactory gFactory TS_GUARDED_BY(gFactoryMutex);

struct CurlDeleter {
  void operator()(CURL* c) const { curl_easy_cleanup(c); }
};
struct MimeDeleter {
  void operator()(curl_mime* m) const { curl_mime_free(m); }
};
struct MultiDeleter {
  void operator()(CURLM* m) const { curl_multi_cleanup(m); }
};
// Takes the transfer out of its multi handle before either goes.
struct MultiMember {
  CURLM* multi;
  CURL* easy;
  ~MultiMember() { curl_multi_remove_handle(multi, easy); }
};

// How long one wait of a transfer lasts at most; a cancel wakes it at once.
constexpr int kTransferPollMs = 1000;

class CurlComponent : public HttpComponent {
 public:
  explicit CurlComponent(WebSettings settings) : settings_(std::move(settings)) {
    // libcurl's global setup has to come before its other calls; call_once makes threads that
    // build their first components together wait for a single setup.
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
  }

  std::string PostMultipart(const std::string& url, const FormFields& fields,
                            const RequestCancel* cancel) override {
    std::unique_ptr<CURL, CurlDeleter> curl(curl_easy_init());
    if (!curl) throw EHttpComponentError("curl_easy_init failed");
    std::unique_ptr<curl_mime, MimeDeleter> mime(curl_mime_init(curl.get()));
    for (const auto& [name, value] : fields) {
      curl_mimepart* part = curl_mime_addpart(mime.get());
      curl_mime_name(part, name.c_str());
      // The explicit size keeps zero bytes inside a value, and libcurl takes its own copy of the
      // data.
      curl_mime_data(part, value.data(), value.size());
    }
    // libcurl holds pointers to transfer and error, so both must outlive the call to perform.
    Transfer transfer{{}, cancel};
    char error[CURL_ERROR_SIZE] = "";
    CURL* c = curl.get();
    curl_easy_setopt(c, CURLOPT_URL, url.c_str());
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(c, CURLOPT_MIMEPOST, mime.get());
    // libcurl unpacks the reply itself, so write sees plain data and the size limit counts
    // unpacked bytes.
    curl_easy_setopt(c, CURLOPT_ACCEPT_ENCODING, "gzip");
    curl_easy_setopt(c, CURLOPT_USERAGENT, "LUMOX/1.0 [en]");
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
    if (!settings_.CAFile.empty()) curl_easy_setopt(c, CURLOPT_CAINFO, settings_.CAFile.c_str());
    curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(settings_.ComponentTimeoutMs));
    // Connecting may take the smaller of the two limits: with 5000 for the component and 8000 for
    // the socket it is 5000.
    curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(std::min(settings_.ComponentTimeoutMs,
                                                                              settings_.SocketTimeoutMs)));
    // Keeps libcurl from using signals for its timeouts, which is unsuitable in a process with
    // several threads.
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(c, CURLOPT_NOPROXY, "localhost,127.0.0.1");
    curl_easy_setopt(c, CURLOPT_ERRORBUFFER, error);
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, &CurlComponent::write);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &transfer);
    // Progress calls are off by default; without this line progress would not be called.
    curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, &CurlComponent::progress);
    curl_easy_setopt(c, CURLOPT_XFERINFODATA, &transfer);
    const CURLcode result = perform(c, cancel);
    if (result != CURLE_OK)
      throw EHttpComponentError(std::string(curl_easy_strerror(result)) + (error[0] ? std::string(": ") + error : ""));
    return std::move(transfer.body);
  }

 private:
  struct Transfer {
    std::string body;
    const RequestCancel* cancel;
  };
  static size_t write(char* data, size_t size, size_t count, void* user) {
    auto* t = static_cast<Transfer*>(user);
    // Taking fewer bytes than offered makes libcurl end with a write error, which PostMultipart
    // turns into an exception and so into the second way of sending. A body of exactly
    // kMaxReplySize still passes.
    if (t->body.size() + size * count > kMaxReplySize) return 0;  // fails the transfer
    t->body.append(data, size * count);
    return size * count;
  }
  static int progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    auto* t = static_cast<Transfer*>(user);
    return t->cancel && t->cancel->Cancelled() ? 1 : 0;
  }
  // Runs the transfer in a multi handle of its own, whose wait a cancel wakes at once: a cancelled request ends
  // without waiting for the next progress report, which a silent server leaves a second apart.
  static CURLcode perform(CURL* easy, const RequestCancel* cancel) {
    std::unique_ptr<CURLM, MultiDeleter> multi(curl_multi_init());
    if (!multi) throw EHttpComponentError("curl_multi_init failed");
    if (curl_multi_add_handle(multi.get(), easy) != CURLM_OK) throw EHttpComponentError("curl_multi_add_handle failed");
    MultiMember member{multi.get(), easy};
    // Declared last so that it is destroyed first: the wake callback uses the multi handle and
    // must be gone before that is cleaned up.
    RequestCancel::WakeScope wake(cancel, [m = multi.get()] { curl_multi_wakeup(m); });
    for (;;) {
      // Checked on every round, so a cancel made before the wake was registered is seen as well.
      // One that comes between this check and the poll is not lost either, because a wakeup also
      // ends the next poll.
      if (cancel && cancel->Cancelled()) return CURLE_ABORTED_BY_CALLBACK;
      int running = 0;
      const CURLMcode performed = curl_multi_perform(multi.get(), &running);
      if (performed != CURLM_OK) throw EHttpComponentError(curl_multi_strerror(performed));
      // Zero running transfers means finished, not successful; the outcome is in the message read
      // below.
      if (running == 0) break;
      const CURLMcode polled = curl_multi_poll(multi.get(), nullptr, 0, kTransferPollMs, nullptr);
      if (polled != CURLM_OK) throw EHttpComponentError(curl_multi_strerror(polled));
    }
    int left = 0;
    while (CURLMsg* message = curl_multi_info_read(multi.get(), &left))
      if (message->msg == CURLMSG_DONE && message->easy_handle == easy) return message->data.result;
    // No completion message was found for this transfer, so it counts as failed.
    return CURLE_FAILED_INIT;
  }
  WebSettings settings_;
};

// The factory runs with the lock held, so it cannot be replaced while it is being called.
std::unique_ptr<HttpComponent> makeComponent(const WebSettings& settings) {
  platform::Lock lock(gFactoryMutex);
  return gFactory ? gFactory(settings) : MakeCurlComponent(settings);
}

}  // namespace

std::unique_ptr<HttpComponent> MakeCurlComponent(const WebSettings& settings) {
  return std::make_unique<CurlComponent>(settings);
}

std::string LogExcerpt(const std::string& reply) {
  if (reply.size() <= kLogReplyChars) return reply;
  return reply.substr(0, kLogReplyChars) + "... (" + std::to_string(reply.size()) + " bytes)";
}

// An empty factory brings back the libcurl component.
void SetHttpComponentFactory(HttpComponentFactory factory) {
  platform::Lock lock(gFactoryMutex);
  gFactory = std::move(factory);
}

std::string SendDirectoryRequest(const WebSettings& settings, const SendLabels& labels, const std::string& url,
                                 const FormFields& multipart, const FormFields& fallback,
                                 const std::string& fallbackSuffix, RequestCancel* cancel,
                                 const std::function<void(const std::string&)>& log) {
  const auto start = std::chrono::steady_clock::now();
  try {
    log("HTTPS\tin\t" + labels.Action);
    std::string reply = makeComponent(settings)->PostMultipart(url, multipart, cancel);
    log("HTTPS\tout\t" + labels.Action + "\tsize=" + std::to_string(reply.size()));
    return reply;
  } catch (const std::exception& e) {
    log("HTTPS\t" + labels.ErrorTag + base::ExceptionClassName(e) + "\t" + e.what());
  }
  // Without this check a cancelled request would start over with the second way of sending.
  if (cancel && cancel->Cancelled()) return "";
  try {
    log("HTTPS2\tin\t" + labels.Action);
    std::string target = url, headers, reply;
    HttpPageSettings page;
    page.CAFile = settings.CAFile;
    page.Cancel = cancel;
    page.SocketTimeoutMs = settings.SocketTimeoutMs;
    // What the component left of the request's deadline; a component that overran it leaves the fallback nothing.
    const auto spent =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
    const uint64_t total = settings.DeadlineMs();
    // The min keeps the unsigned subtraction from wrapping: with a total of 60000 and 61000 spent,
    // 0 is left. With 45000 spent 15000 is left, and that becomes the page's deadline unless the
    // socket and fallback limits add up to less.
    const uint64_t left = spent < 0 ? total : total - std::min<uint64_t>(total, static_cast<uint64_t>(spent));
    // Caught by this function's own handler below, so it is logged like any other failure of the
    // fallback.
    if (left == 0) throw framework::EBlockSockError("Timeout");
    page.DeadlineMs = static_cast<uint32_t>(std::min<uint64_t>(left, uint64_t{settings.SocketTimeoutMs} +
                                                                         settings.FallbackTimeoutMs));
    RequestHttpPagePost(target, UrlEncodeFields(fallback) + fallbackSuffix, 0, "", "", "",
                        settings.FallbackTimeoutMs, "", headers, reply, page);
    log("HTTPS2\tout\t" + labels.Action + "\tsize=" + std::to_string(reply.size()));
    return reply;
  } catch (const std::exception& e) {
    log("HTTPS2\tERROR\t" + base::ExceptionClassName(e) + "\t" + e.what());
  }
  // Callers look for a reply that starts with "ok", so an empty one counts as a failure without a
  // separate error code.
  return "";
}

}  // namespace directory
