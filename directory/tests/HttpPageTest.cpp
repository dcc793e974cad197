// The page request against the web service double: what goes on the wire, how replies end, redirections, the
// Basic retry, the time-out and TLS (server verification and the client certificate).
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

#include "base/sys/Base64.h"
#include "directory/http/HttpPage.h"
#include "framework/net/SocketErrors.h"
#include "testsupport/WebServiceDouble.h"

namespace directory {
namespace {

using testsupport::WebCertificates;
using testsupport::WebReply;
using testsupport::WebRequest;
using testsupport::WebServiceDouble;

// The certificate and key that a client trusting caCert accepts for the double's own host name,
// unlike the otherHost pair in the TLS test.
WebServiceDouble::TlsFiles goodTls() {
  const auto& c = WebCertificates::Get();
  return {c.serverCert, c.serverKey, ""};
}

// The default settings of request(), so that https calls to a goodTls() server pass verification.
// A test that passes its own settings has to start from these or do without the test CA.
HttpPageSettings trustTestCa() {
  HttpPageSettings s;
  s.CAFile = WebCertificates::Get().caCert;
  return s;
}

// What one call left behind. error is the exception's text and stays empty when nothing was
// thrown; after an exception status is empty, because its assignment did not happen.
struct Result {
  std::string status, url, headers, reply, error;
};

// Runs RequestHttpPage and turns an exception into text, so that a test can compare failures like
// any other result. url is taken by value because the call writes to it: after a redirection it
// holds the new location.
Result request(const std::string& method, std::string url, const std::string& body = "", uint32_t flags = 0,
               const std::string& user = "", const std::string& password = "", uint32_t timeoutMs = 30000,
               const std::string& proxy = "", const HttpPageSettings& settings = trustTestCa()) {
  Result r;
  try {
    r.status = RequestHttpPage(method, url, body, flags, user, password, "", timeoutMs, proxy, r.headers, r.reply,
                               settings);
  } catch (const std::exception& e) {
    r.error = e.what();
  }
  // Read after the try block, so the address is recorded for failed calls as well.
  r.url = url;
  return r;
}

// Compares the header blocks as whole texts, so a change in order, spelling or letter case fails
// here, not just a missing header.
TEST(HttpPage, RequestHeadersOnTheWire) {
  WebServiceDouble server([](const WebRequest&) { return WebReply::Ok("ok"); });
  const std::string base = "http://" + server.hostPort();

  Result get = request("GET", base + "/dir/page.php?a=1");
  EXPECT_EQ(get.error, "");
  Result post = request("POST", base + "/orvela/user/contacts.php", "username=u&password=p");
  Result multi = request("POST", base + "/x", "------------abc\r\nContent-Disposition: form-data; name=\"a\"\r\n\r\n1\r\n"
                                              "------------abc--\r\n");
  // Stops the test here if a request is missing, since the checks below index requests[0] to
  // requests[2].
  ASSERT_EQ(server.requestCount(), 3u);
  // A snapshot of the first three requests; the fourth, sent further down, has to be fetched from
  // the server again.
  const auto requests = server.requests();

  EXPECT_EQ(requests[0].method, "GET");
  EXPECT_EQ(requests[0].target, "/dir/page.php?a=1");
  EXPECT_EQ(requests[0].version, "HTTP/1.0");
  EXPECT_EQ(requests[0].headerBlock,
            "User-Agent: LUMOX/1.0 [en]\r\nHost: " + server.hostPort() +
                "\r\nAccept: image/gif, image/x-xbitmap, image/jpeg, image/pjpeg, */*\r\nAccept-Language: sl,en\r\n"
                "Accept-Charset: iso-8859-1,*,utf-8");

  // A POST carries the content headers and none of the Accept lines of the GET above. The length
  // counts the body: "username=u" is 10, "&" is 1 and "password=p" is 10, together 21.
  EXPECT_EQ(requests[1].headerBlock, "User-Agent: LUMOX/1.0 [en]\r\nHost: " + server.hostPort() +
                                         "\r\nContent-Type: application/x-www-form-urlencoded\r\nContent-length: 21");
  EXPECT_EQ(requests[1].body, "username=u&password=p");
  EXPECT_EQ(post.reply, "ok");
  EXPECT_EQ(post.status, "200");

  // The caller passes no content type: it follows from the body, whose first line is the boundary
  // with two more dashes in front, as multipart delimiters are written.
  EXPECT_EQ(requests[2].header("Content-Type"), "multipart/form-data; boundary=----------abc");
  EXPECT_EQ(requests[2].header("Cookie"), "");

  // Calls RequestHttpPage directly because request() passes an empty cookie text. The address
  // needs a variable of its own, as the call may change it.
  std::string url = base + "/c", headers, reply;
  RequestHttpPage("GET", url, "", 0, "", "", "session=1; lang=sl", 30000, "", headers, reply);
  ASSERT_EQ(server.requestCount(), 4u);
  EXPECT_EQ(server.requests()[3].header("Cookie"), "session=1; lang=sl");
  EXPECT_EQ(requests[2].field("a"), "1");
  EXPECT_EQ(multi.error, "");
}

// One server answering with fixed bytes; what the client makes of them.
TEST(HttpPage, RepliesFromRawBytes) {
  struct Case {
    const char* name;
    WebReply reply;
    std::string status, body, error;
  };
  // In "too large" the body alone is exactly kMaxReplySize, so the 19 bytes of status line and
  // blank line take it over the cap. A length of -4 counts as no length, and the reply is read to
  // its end. The two 401 replies come back as they are, since neither offers Basic with a realm.
  const Case cases[] = {
      // The connection stays open: only the length ends the read.
      {"content-length 0", WebReply{"HTTP/1.0 200 OK\r\nContent-Length: 0\r\n\r\n", true}, "200", "", ""},
      {"content-length cuts", WebReply{"HTTP/1.0 200 OK\r\nContent-Length: 3\r\n\r\nabcdef", true}, "200", "abc", ""},
      {"one 5-byte chunk", WebReply::Raw("HTTP/1.0 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n0\r\n\r\n"),
       "200", "hello", ""},
      {"bad length read to the end", WebReply::Raw("HTTP/1.0 200 OK\r\nContent-Length: -4\r\n\r\nall of it"), "200",
       "all of it", ""},
      {"no status line", WebReply::Raw("ok, no header"), "", "", ""},
      {"closed without a reply", WebReply{"", false, true}, "", "", ""},
      {"digest 401 returned", WebReply::Status(401, "no", "WWW-Authenticate: Digest realm=\"r\", nonce=\"1\"\r\n"),
       "401", "no", ""},
      {"basic without realm returned", WebReply::Status(401, "no", "WWW-Authenticate: Basic\r\n"), "401", "no", ""},
      {"silence times out", WebReply{"", true}, "", "", "Timeout"},
      {"too large", WebReply::Raw("HTTP/1.0 200 OK\r\n\r\n" + std::string(kMaxReplySize, 'x')), "", "",
       "HttpPage ERROR: reply larger than 16 MiB"},
  };
  for (const Case& c : cases) {
    // A fresh server for each case, so that the request count below starts at zero. The handler
    // may refer to c because the server is gone before the loop moves on.
    WebServiceDouble server([&](const WebRequest&) { return c.reply; });
    // The silent case has to run into its time-out, so it gets 300 ms; the others keep 30 seconds,
    // which a slow machine should not reach.
    Result r = request("POST", "http://" + server.hostPort() + "/p", "a=1", 0, "", "", c.error == "Timeout" ? 300 : 30000);
    EXPECT_EQ(r.error, c.error) << c.name;
    EXPECT_EQ(r.status, c.status) << c.name;
    EXPECT_EQ(r.reply, c.body) << c.name;
    // One request even after a time-out, a 401 or an empty reply: none of these outcomes makes the
    // client send the POST a second time.
    EXPECT_EQ(server.requestCount(), 1u) << c.name;
  }
}

TEST(HttpPage, BadMethodAndUrlRaiseBeforeConnecting) {
  // This server would answer "ok" to anything, so the errors below can only come from the client's
  // own checks, and the count at the end shows that no request arrived.
  WebServiceDouble server([](const WebRequest&) { return WebReply::Ok("ok"); });
  EXPECT_EQ(request("PUT", "http://" + server.hostPort() + "/").error,
            "RequestHttpPage: aMethod must be either \"GET\" or \"POST\"!");
  // The method is put straight in front of "HttpPage ERROR", and the blank, which would be hard to
  // see in a message, is written as its code 32.
  EXPECT_EQ(request("POST", "http://" + server.hostPort() + "/a b").error,
            "POSTHttpPage ERROR: invalid character in URL: (ascii)32");
  EXPECT_EQ(server.requestCount(), 0u);
}

// The request counts add up through the whole test, so each expected number builds on the one
// before; a new step in the middle shifts those after it.
TEST(HttpPage, Redirections) {
  WebServiceDouble plain([](const WebRequest&) { return WebReply::Ok("plain"); });
  WebServiceDouble secure([](const WebRequest&) { return WebReply::Ok("secure"); }, goodTls());
  const std::string plainBase = "http://" + plain.hostPort(), secureBase = "https://" + secure.hostPort();
  auto redirectTo = [](const std::string& location) {
    // Holds its own copy of the location, because the server keeps the handler after redirectTo
    // has returned and its argument is gone.
    return [location](const WebRequest& r) {
      // "/start" is the one target that redirects. Any other path names itself in the reply, which
      // shows where the client ended up.
      return r.target == "/start" ? WebReply::Status(302, "moved", "Location: " + location + "\r\n")
                                  : WebReply::Ok("arrived at " + r.target);
    };
  };

  // Relative: returned with its location.
  plain.setHandler(redirectTo("/elsewhere"));
  Result relative = request("POST", plainBase + "/start", "a=1");
  EXPECT_EQ(relative.status, "302");
  // The location is handed back through the url argument, so the caller can decide what to do with
  // an address the client did not follow.
  EXPECT_EQ(relative.url, "/elsewhere");
  EXPECT_EQ(relative.reply, "moved");
  EXPECT_EQ(plain.requestCount(), 1u);

  // Absolute, same scheme and host: followed, the POST body re-sent.
  plain.setHandler(redirectTo(plainBase + "/next"));
  Result same = request("POST", plainBase + "/start", "a=1");
  EXPECT_EQ(same.status, "200");
  EXPECT_EQ(same.reply, "arrived at /next");
  EXPECT_EQ(same.url, plainBase + "/next");
  // One request from the relative case plus two here, the original and the followed one, make 3;
  // index 2 is therefore the re-sent POST.
  ASSERT_EQ(plain.requestCount(), 3u);
  EXPECT_EQ(plain.requests()[2].body, "a=1");

  // Flag bit 0: not followed.
  Result noFollow = request("POST", plainBase + "/start", "a=1", kHttpNoRedirect);
  EXPECT_EQ(noFollow.status, "302");
  // One more request, 3 + 1 = 4: the redirection itself was received, but "/next" was not asked
  // for.
  EXPECT_EQ(plain.requestCount(), 4u);

  // https to http: refused, nothing reaches the plain server.
  secure.setHandler(redirectTo(plainBase + "/next"));
  Result downgrade = request("GET", secureBase + "/start");
  EXPECT_EQ(downgrade.status, "302");
  EXPECT_EQ(downgrade.url, plainBase + "/next");
  // Still 4, because the "/start" of this step went to the secure server and a followed
  // redirection would have shown up here as a fifth.
  EXPECT_EQ(plain.requestCount(), 4u);

  // A POST to another host (127.0.0.1 is not "localhost"): refused. The same without body or credentials: followed.
  const std::string otherHost = "http://127.0.0.1:" + std::to_string(plain.port()) + "/next";
  // The new address leads to the same server under another name, so a redirection that was
  // followed by mistake would be counted: 6 instead of 5 after the next request.
  plain.setHandler(redirectTo(otherHost));
  EXPECT_EQ(request("POST", plainBase + "/start", "password=secret").status, "302");
  EXPECT_EQ(plain.requestCount(), 5u);
  // No body this time, but a user and password: these alone are enough to keep the client from
  // going to another host.
  EXPECT_EQ(request("GET", plainBase + "/start", "", 0, "user", "pw").status, "302");
  EXPECT_EQ(plain.requestCount(), 6u);
  Result followed = request("GET", plainBase + "/start");
  EXPECT_EQ(followed.reply, "arrived at /next");
  // 6 + 2 = 8: the request for "/start" and the followed one for "/next".
  EXPECT_EQ(plain.requestCount(), 8u);

  // A loop ends after five attempts with the last redirection.
  plain.setHandler([&](const WebRequest&) { return WebReply::Status(302, "", "Location: " + plainBase + "/start\r\n"); });
  EXPECT_EQ(request("GET", plainBase + "/start").status, "302");
  // 8 + 5 = 13: the first request counts as one of the five attempts, so four redirections are
  // followed and the fifth is returned.
  EXPECT_EQ(plain.requestCount(), 13u);
}

TEST(HttpPage, BasicAuthenticationRetriesOnceForTheSameDirectory) {
  // Starts without a handler because the handler needs the server's own address, and hostPort()
  // can be asked only once the server exists.
  WebServiceDouble server(nullptr);
  const std::string base = "http://" + server.hostPort();
  // The path through this handler is a 401 for "/a/page", a 302 to "/b/page" once credentials
  // arrive, and then a 401 again. That last challenge finds the one retry used up, so its reply is
  // what the caller gets.
  server.setHandler([base](const WebRequest& r) {
    if (r.target == "/a/page" && r.header("Authorization").empty())
      return WebReply::Status(401, "who?", "WWW-Authenticate: Basic realm=\"dir\"\r\n");
    if (r.target == "/a/page") return WebReply::Status(302, "", "Location: " + base + "/b/page\r\n");
    return WebReply::Status(401, "still no", "WWW-Authenticate: Basic realm=\"dir\"\r\n");
  });
  // The password contains a colon on purpose: Basic joins user and password with ":", and the text
  // has to go out as "user:pa:ss" with nothing escaped or cut.
  Result r = request("GET", base + "/a/page", "", 0, "user", "pa:ss");
  EXPECT_EQ(r.status, "401");
  EXPECT_EQ(r.reply, "still no");
  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 3u);
  // Credentials are not sent ahead of time; the server has to ask for them first.
  EXPECT_EQ(requests[0].header("Authorization"), "");
  EXPECT_EQ(requests[1].header("Authorization"), "Basic " + base::Base64Encode("user:pa:ss"));
  EXPECT_EQ(requests[2].target, "/b/page");
  EXPECT_EQ(requests[2].header("Authorization"), "");  // another directory, and only one retry
}

TEST(HttpPage, TlsVerifiesTheServerWithoutPlainFallback) {
  const auto& certs = WebCertificates::Get();
  WebServiceDouble good([](const WebRequest&) { return WebReply::Ok("secret ok"); }, goodTls());
  // Serves a certificate made out for another host, so a client that checks the chain but not the
  // name would get through to this reply.
  WebServiceDouble wrongName([](const WebRequest&) { return WebReply::Ok("must not be read"); },
                             WebServiceDouble::TlsFiles{certs.otherHostCert, certs.otherHostKey, ""});

  Result ok = request("POST", "https://" + good.hostPort() + "/p", "password=x", kHttpTlsOption);
  EXPECT_EQ(ok.error, "");
  EXPECT_EQ(ok.reply, "secret ok");

  // Tried with and without the option, as neither setting may let the request go on after a failed
  // verification, be it over TLS or in plain text.
  for (uint32_t flags : {0u, kHttpTlsOption}) {
    Result bad = request("POST", "https://" + wrongName.hostPort() + "/p", "password=x", flags);
    EXPECT_EQ(bad.error, "RequestHttpPage error: SSL_ClientInit failed");
  }
  // Without the test CA the good server is not trusted either.
  Result untrusted = request("POST", "https://" + good.hostPort() + "/p", "password=x", 0, "", "", 30000, "", {});
  EXPECT_EQ(untrusted.error, "RequestHttpPage error: SSL_ClientInit failed");
  // The password is in the request body, so a count of 0 shows that it did not reach the server
  // whose name was wrong. The good server saw the first request and not the untrusted one.
  EXPECT_EQ(wrongName.requestCount(), 0u);
  EXPECT_EQ(good.requestCount(), 1u);
}

// A password that starts with "cert:" picks a client certificate from CertificateFolder instead of
// being a password.
TEST(HttpPage, ClientCertificateFromTheUserFolder) {
  const auto& certs = WebCertificates::Get();
  WebServiceDouble server([](const WebRequest&) { return WebReply::Ok("hello client"); },
                          WebServiceDouble::TlsFiles{certs.serverCert, certs.serverKey, certs.caCert});
  const std::string folder = certs.dir + "/user-certificates";
  std::filesystem::create_directories(folder);
  // The folder lies beside the shared certificates and may still hold these files; without
  // overwrite_existing copy_file would raise an error then. Certificate and key get the same base
  // name.
  std::filesystem::copy_file(certs.clientCert, folder + "/mine.pem", std::filesystem::copy_options::overwrite_existing);
  std::filesystem::copy_file(certs.clientKey, folder + "/mine.key", std::filesystem::copy_options::overwrite_existing);
  HttpPageSettings settings = trustTestCa();
  settings.CertificateFolder = folder;

  // The prefix is accepted in upper case here and in lower case below, and the blanks around the
  // name do not count. The file is called "mine", so the name has to be matched against the
  // certificate and not against the file.
  Result r = request("GET", "https://" + server.hostPort() + "/", "", 0, "", "CERT: quillet-directory-client ", 30000,
                     "", settings);
  EXPECT_EQ(r.error, "");
  EXPECT_EQ(r.reply, "hello client");
  EXPECT_NE(server.lastClientSubject().find("quillet-directory-client"), std::string::npos);
  ASSERT_EQ(server.requestCount(), 1u);
  // The text after "CERT:" serves to choose the certificate and must not leak out as a Basic
  // password.
  EXPECT_EQ(server.requests()[0].header("Authorization"), "");

  // With no matching certificate the request fails, rather than connecting without one; a folder
  // that does not exist, tried next, ends the same way.
  EXPECT_EQ(request("GET", "https://" + server.hostPort() + "/", "", 0, "", "cert:nobody", 30000, "", settings).error,
            "RequestHttpPage error: SSL_ClientInit failed");
  settings.CertificateFolder = folder + "/missing";
  EXPECT_EQ(request("GET", "https://" + server.hostPort() + "/", "", 0, "", "cert:quillet", 30000, "", settings).error,
            "RequestHttpPage error: SSL_ClientInit failed");
  EXPECT_EQ(server.requestCount(), 1u);
}

TEST(HttpPage, ProxyGetsTheAbsoluteAddress) {
  WebServiceDouble proxy([](const WebRequest&) { return WebReply::Ok("via proxy"); });
  // Names under ".invalid" are reserved and do not resolve, so an answer can come only if the
  // client connects to the proxy and leaves the host name to it.
  Result r = request("GET", "http://directory.invalid/orvela/x.php", "", 0, "", "", 30000,
                     "127.0.0.1:" + std::to_string(proxy.port()));
  EXPECT_EQ(r.reply, "via proxy");
  ASSERT_EQ(proxy.requestCount(), 1u);
  // A proxy needs the full address to know where to go, whereas a direct request sends just the
  // path, as "/dir/page.php?a=1" did in the wire test.
  EXPECT_EQ(proxy.requests()[0].target, "http://directory.invalid/orvela/x.php");
  EXPECT_EQ(proxy.requests()[0].header("Host"), "directory.invalid");
}

TEST(HttpPage, CancelEndsAWaitingRequest) {
  // Sends nothing and keeps the connection open, so the request is still waiting when the cancel
  // comes.
  WebServiceDouble server([](const WebRequest&) { return WebReply{"", true}; });
  RequestCancel cancel;
  HttpPageSettings settings;
  settings.Cancel = &cancel;
  std::thread stopper([&] {
    // Waits until the server has the request, so that the cancel meets a client waiting for its
    // reply and not one that has yet to connect.
    server.waitForRequests(1, 60000);
    cancel.Cancel();
  });
  // The time-out is 60 seconds, so "Cancelled" cannot be mixed up with a request that ran out of
  // time.
  Result r = request("POST", "http://" + server.hostPort() + "/p", "a=1", 0, "", "", 60000, "", settings);
  // A thread that is still joinable when destroyed ends the program, so it is joined before the
  // check.
  stopper.join();
  EXPECT_EQ(r.error, "Cancelled");
}

// A reply is whole only when it holds what its Content-Length announces; one cut short by the end of the stream
// is a failed request, never an empty or partial "ok".
TEST(HttpPage, ReplyCutShortFails) {
  // "cut short" delivers 2 + 98 = 100 of 5000 announced bytes and "header only" none of 10.
  // Without a length the end of the stream is the proper end, so the last case succeeds.
  const struct {
    const char* name;
    std::string raw;
    std::string reply;  // expected body; empty with an error
    bool fails;
  } cases[] = {
      {"cut short", "HTTP/1.0 200 OK\r\nContent-Length: 5000\r\n\r\nok" + std::string(98, 'x'), "", true},
      {"header only", "HTTP/1.0 200 OK\r\nContent-Length: 10\r\n\r\n", "", true},
      {"whole", "HTTP/1.0 200 OK\r\nContent-Length: 4\r\n\r\nok!!", "ok!!", false},
      {"no length, to the end", "HTTP/1.0 200 OK\r\n\r\nok to the end", "ok to the end", false},
  };
  for (const auto& c : cases) {
    WebServiceDouble server([&](const WebRequest&) { return WebReply::Raw(c.raw); });
    Result r = request("POST", "http://" + server.hostPort() + "/p", "a=1");
    EXPECT_EQ(!r.error.empty(), c.fails) << c.name << ": " << r.error;
    if (c.fails) {
      // Looks for the telling words alone, so the rest of the message may change without breaking
      // the test.
      EXPECT_NE(r.error.find("cut short"), std::string::npos) << c.name << ": " << r.error;
    } else {
      EXPECT_EQ(r.reply, c.reply) << c.name;
    }
  }
}

// Against a TLS 1.3 server, whose session tickets make the socket readable after the handshake without any
// data, a server that stays silent or trickles one byte at a time ends the request at its time-out or its
// overall deadline.
TEST(HttpPage, SlowTls13ServersEndWithinTheDeadline) {
  using Clock = std::chrono::steady_clock;
  auto tls13 = goodTls();
  // Rules out an older protocol version, with which the session tickets described above would not
  // arrive after the handshake in this way.
  tls13.minVersion = TLS1_3_VERSION;
  // The silent server is ended by its 500 ms time-out, with no deadline set. The trickling one has
  // a 1500 ms deadline, shorter than its own 2000 ms time-out, so the deadline has to end it
  // although data keeps coming.
  const struct {
    const char* name;
    WebReply reply;
    uint32_t idleMs;
    uint32_t deadlineMs;
  } cases[] = {
      {"silent", WebReply{"", true}, 500, 0},
      {"trickling", WebReply{"HTTP/1.0 200 OK\r\nContent-Length: 100000\r\n\r\n" + std::string(100000, 'x'), true,
                             false, 100},
       2000, 1500},
  };
  for (const auto& c : cases) {
    WebServiceDouble server([&](const WebRequest&) { return c.reply; }, tls13);
    HttpPageSettings settings = trustTestCa();
    settings.DeadlineMs = c.deadlineMs;
    // A steady clock, as a change of the system time during the run would falsify the measured
    // span.
    const auto start = Clock::now();
    Result r = request("POST", "https://" + server.hostPort() + "/p", "a=1", 0, "", "", c.idleMs, "", settings);
    const auto took = Clock::now() - start;
    EXPECT_EQ(r.error, "Timeout") << c.name;
    // The limit, and slack for the handshake under sanitizers on a loaded machine.
    const uint32_t limit = c.deadlineMs ? c.deadlineMs : kHttpSocketTimeoutMs + c.idleMs;
    EXPECT_LT(took, std::chrono::milliseconds(limit) + std::chrono::seconds(5)) << c.name;
    // The lower bound catches a request that gives up too early and still reports "Timeout", as
    // would happen if the session tickets were mistaken for an end of the wait.
    EXPECT_GE(took, std::chrono::milliseconds(c.deadlineMs ? c.deadlineMs : c.idleMs)) << c.name;
  }
}

// Cancelling wakes a request in its TLS handshake at once: a listener that accepts and never answers the hello
// holds it no longer than the cancel.
TEST(HttpPage, CancelEndsAHandshakeAtOnce) {
  // A bare socket instead of the service double, which would answer the handshake and let the
  // request get past the point tested here.
  const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(listener, 0);
  // Zeroed, so the port is 0 and the system picks a free one; getsockname below reads back which.
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof address;
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(::listen(listener, 1), 0);
  ASSERT_EQ(::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &size), 0);
  RequestCancel cancel;
  HttpPageSettings settings = trustTestCa();
  settings.Cancel = &cancel;
  // This and the request's own time-out are 60 seconds, well over the 20 allowed at the end, so a
  // cancel that does nothing cannot pass the test by way of a time-out.
  settings.SocketTimeoutMs = 60000;
  int accepted = -1;
  std::thread stopper([&] {
    pollfd p{listener, POLLIN, 0};
    // A connection in the queue shows that the client has got as far as connecting. The accepted
    // socket stays open here, because closing it would end the handshake by itself and hide
    // whether the cancel worked. If nobody connects, the cancel still follows.
    if (::poll(&p, 1, 60000) == 1) accepted = ::accept(listener, nullptr, nullptr);
    cancel.Cancel();
  });
  const auto start = std::chrono::steady_clock::now();
  Result r = request("POST", "https://127.0.0.1:" + std::to_string(ntohs(address.sin_port)) + "/p", "a=1", 0, "",
                     "", 60000, "", settings);
  const auto took = std::chrono::steady_clock::now() - start;
  // After the join the thread's write to accepted is visible here, so it can be read without a
  // lock.
  stopper.join();
  if (accepted >= 0) ::close(accepted);
  ::close(listener);
  EXPECT_EQ(r.error, "Cancelled");
  EXPECT_LT(took, std::chrono::seconds(20));
}

}  // namespace
}  // namespace directory
