#pragma once
// kamailio as registrar and proxy on 127.0.0.1 for integration tests: digest authentication from a text-file user
// table, locations in memory, record-routing, nothing relayed outside 127.0.0.0/8, and every message it receives
// written to its log.
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "testsupport/ChildProcess.h"
#include "testsupport/FreePort.h"

namespace testsupport {

class Kamailio {
 public:
  // users: name -> password. The realm is 127.0.0.1. With serviceCodesTo ("127.0.0.1:port"), requests to a
  // service code (a user part starting with "*" or "#") go there, as a service's feature server takes them;
  // without it they are answered 404 like any user that is not registered.
  Kamailio(const std::string& folder, const std::map<std::string, std::string>& users,
           const std::string& serviceCodesTo = {})
      : folder_(folder), serviceCodesTo_(serviceCodesTo) {
    port_ = FreeUdpTcpPort();
    // The control socket's path must stay within a socket address (104 characters here): a short folder of its own.
    char control[] = "/tmp/kamctl-XXXXXX";
    if (::mkdtemp(control)) controlFolder_ = control;
    std::filesystem::create_directories(folder_ + "/db");
    std::filesystem::create_directories(folder_ + "/run");
    {
      std::ofstream v(folder_ + "/db/version");
      v << "table_name(string) table_version(int)\nsubscriber:7\n";
      std::ofstream t(folder_ + "/db/subscriber");
      t << "id(int,auto) username(string) domain(string) password(string)\n";
      int id = 1;
      for (const auto& [user, pass] : users) t << id++ << ":" << user << ":127.0.0.1:" << pass << "\n";
    }
    std::ofstream cfg(folder_ + "/kamailio.cfg");
    cfg << config();
    cfg.close();
    launch();
  }
  ~Kamailio() {
    stop();
    if (!controlFolder_.empty()) {
      std::error_code ignored;
      std::filesystem::remove_all(controlFolder_, ignored);
    }
  }
  void stop() {
    if (process_) process_->stop(std::chrono::seconds(5));
  }
  // Starts it again after stop(), on the same port, with the same configuration and users; the locations it held
  // are gone, as after a registrar's restart.
  void restart() {
    stop();
    if (process_) earlierLogs_ += process_->logText();
    launch();
  }

  // Waits until it answers an OPTIONS over UDP; false when it has not by the deadline.
  bool waitReady(std::chrono::milliseconds deadline = std::chrono::seconds(20)) const {
    int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    sa.sin_port = htons(static_cast<uint16_t>(port_));
    ::connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa);
    sockaddr_in local{};
    socklen_t length = sizeof local;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &length);
    std::string via = "127.0.0.1:" + std::to_string(ntohs(local.sin_port));
    auto end = std::chrono::steady_clock::now() + deadline;
    bool ready = false;
    for (int n = 0; !ready && std::chrono::steady_clock::now() < end; ++n) {
      std::string p = std::to_string(port_), branch = "z9hG4bKready" + std::to_string(n);
      std::string options = "OPTIONS sip:127.0.0.1:" + p + " SIP/2.0\r\nVia: SIP/2.0/UDP " + via + ";branch=" + branch +
                            "\r\nFrom: <sip:probe@127.0.0.1>;tag=1\r\nTo: <sip:127.0.0.1:" + p +
                            ">\r\nCall-ID: ready" + std::to_string(n) + "\r\nCSeq: 1 OPTIONS\r\nMax-Forwards: 70\r\n"
                            "Content-Length: 0\r\n\r\n";
      ::send(fd, options.data(), options.size(), 0);
      pollfd pf{fd, POLLIN, 0};
      char answer[2048];
      if (::poll(&pf, 1, 200) > 0) {
        ssize_t got = ::recv(fd, answer, sizeof answer - 1, 0);
        ready = got > 0 && std::string(answer, static_cast<size_t>(got)).rfind("SIP/2.0 200", 0) == 0;
        if (got < 0) ::poll(nullptr, 0, 20);  // refused: not listening yet, ask again shortly
      }
    }
    ::close(fd);
    return ready;
  }

  // The location table as `kamcmd ul.dump` prints it; empty when the control socket does not answer.
  std::string locationDump() const {
    const std::string out = "ul-dump-" + std::to_string(++dumps_) + ".txt";
    ChildProcess kamcmd({"kamcmd", "-s", "unix:" + controlSocket(), "ul.dump"}, folder_, out);
    if (kamcmd.waitExit(std::chrono::seconds(10)) != 0) return {};
    return kamcmd.logText();
  }
  // The addresses of record in the location table (the user names: locations are kept without domain), in the
  // order listed.
  std::vector<std::string> registeredUsers() const {
    std::vector<std::string> users;
    std::istringstream lines(locationDump());
    for (std::string line; std::getline(lines, line);) {
      const size_t at = line.find("AoR:");
      if (at == std::string::npos) continue;
      const size_t from = line.find_first_not_of(" \t", at + 4);
      if (from != std::string::npos) users.push_back(line.substr(from, line.find_last_not_of(" \t\r") + 1 - from));
    }
    return users;
  }
  // Locations for `users` at `hostPort` ("127.0.0.1:5999"), as if each had registered from there (for `expires`
  // seconds), made through the control socket: one server then takes the requests of many users. False when the
  // control program failed.
  bool addLocations(const std::vector<std::string>& users, const std::string& hostPort, int expires = 3600) const {
    const std::string commands = folder_ + "/ul-add-" + std::to_string(++dumps_) + ".txt";
    {
      std::ofstream out(commands);
      for (const auto& user : users)
        out << "ul.add s:location s:" << user << " s:sip:" << user << "@" << hostPort << " " << expires
            << " 1.0 s:0 0 0 0\n";
    }
    ChildProcess kamcmd({"kamcmd", "-s", "unix:" + controlSocket()}, folder_, "ul-add.txt", commands);
    return kamcmd.waitExit(std::chrono::seconds(60)) == 0 && kamcmd.logText().find("error") == std::string::npos;
  }
  // The locations of `user` as `kamcmd ul.lookup` prints them; empty when it has none (or the control socket does
  // not answer). Unlike the whole table's dump, it answers with any number of users in the table.
  std::string locationsOf(const std::string& user) const {
    const std::string out = "ul-lookup-" + std::to_string(++dumps_) + ".txt";
    ChildProcess kamcmd({"kamcmd", "-s", "unix:" + controlSocket(), "ul.lookup", "s:location", "s:" + user}, folder_,
                        out);
    if (kamcmd.waitExit(std::chrono::seconds(10)) != 0) return {};
    const std::string text = kamcmd.logText();
    return text.find("AoR: " + user + "\n") == std::string::npos ? std::string() : text;
  }
  // Whether `user` is registered now.
  bool registered(const std::string& user) const { return !locationsOf(user).empty(); }

  int port() const { return port_; }
  std::string uri() const { return "sip:127.0.0.1:" + std::to_string(port_); }
  std::string route() const { return "<sip:127.0.0.1:" + std::to_string(port_) + ";lr>"; }
  // Its log since the first start.
  std::string log() const { return earlierLogs_ + (process_ ? process_->logText() : std::string()); }

 private:
  void launch() {
    process_ = std::make_unique<ChildProcess>(
        std::vector<std::string>{"kamailio", "-f", folder_ + "/kamailio.cfg", "-DD", "-E", "-P",
                                 folder_ + "/kamailio.pid", "-Y", folder_ + "/run", "-w", folder_, "-m", "32", "-M",
                                 "8"},
        folder_, "kamailio-" + std::to_string(++starts_) + ".log");
  }

  std::string config() const {
    std::string p = std::to_string(port_);
    return R"(#!KAMAILIO
debug=2
log_stderror=yes
children=2
tcp_children=2
auto_aliases=no
dns=no
rev_dns=no
use_dns_cache=no
listen=udp:127.0.0.1:)" + p + R"(
listen=tcp:127.0.0.1:)" + p + R"(
mpath="/usr/lib/x86_64-linux-gnu/kamailio/modules/"
loadmodule "pv.so"
loadmodule "tm.so"
loadmodule "sl.so"
loadmodule "rr.so"
loadmodule "maxfwd.so"
loadmodule "sanity.so"
loadmodule "textops.so"
loadmodule "siputils.so"
loadmodule "xlog.so"
loadmodule "usrloc.so"
loadmodule "registrar.so"
loadmodule "db_text.so"
loadmodule "auth.so"
loadmodule "auth_db.so"
loadmodule "ctl.so"
modparam("ctl", "binrpc", "unix:)" + controlSocket() + R"(")
modparam("usrloc", "db_mode", 0)
modparam("registrar", "min_expires", 5)
modparam("registrar", "default_expires", 600)
modparam("registrar", "max_expires", 3600)
modparam("auth_db", "db_url", "text://)" + folder_ + R"(/db")
modparam("auth_db", "calculate_ha1", 1)
modparam("auth_db", "password_column", "password")
modparam("auth_db", "use_domain", 0)
modparam("auth_db", "load_credentials", "$avp(au_pw)=password")
modparam("rr", "append_fromtag", 1)

request_route {
  xlog("L_NOTICE", "received from $si:$sp:\n$mb\n");
  if (!mf_process_maxfwd_header("10")) { sl_send_reply("483", "Too Many Hops"); exit; }
  if (is_method("OPTIONS") && uri==myself && $rU==$null) { sl_send_reply("200", "OK"); exit; }
  if (has_totag()) {
    if (loose_route()) { t_relay(); exit; }
    if (is_method("ACK")) { if (t_check_trans()) { t_relay(); } exit; }
    sl_send_reply("404", "Not here");
    exit;
  }
  if (is_method("CANCEL")) { if (t_check_trans()) { t_relay(); } exit; }
  t_check_trans();
  remove_hf("Route");
  if (is_method("INVITE|SUBSCRIBE|REFER")) { record_route(); }
  if (is_method("REGISTER")) {
    if (!www_authorize("$td", "subscriber")) { www_challenge("$td", "1"); exit; }
    if ($au != $tU) { sl_send_reply("403", "Forbidden"); exit; }
    consume_credentials();
    if (!save("location")) { sl_reply_error(); }
    exit;
  }
  if (is_method("INVITE|MESSAGE|SUBSCRIBE") && is_subscriber("$fu", "subscriber", "1")) {
    if (!proxy_authorize("$fd", "subscriber")) { proxy_challenge("$fd", "1"); exit; }
    if ($au != $fU) { sl_send_reply("403", "Forbidden"); exit; }
    consume_credentials();
  }
  if (uri!=myself) { sl_send_reply("403", "Not relaying"); exit; }
)" + serviceRoute() + R"(  if (!lookup("location")) { sl_send_reply("404", "Not Found"); exit; }
  if (!($du =~ "^sip:127\.") && !($ru =~ "^sip:[^@]*@?127\.")) { sl_send_reply("403", "Not relaying"); exit; }
  t_relay();
}

onreply_route {
  xlog("L_NOTICE", "received from $si:$sp:\n$mb\n");
}
)";
  }

  // The route of service codes to their server, when one is given (loopback addresses only).
  std::string serviceRoute() const {
    if (serviceCodesTo_.empty() || serviceCodesTo_.rfind("127.", 0) != 0) return {};
    return "  if ($rU =~ \"^([*#]|%23)\") { $du = \"sip:" + serviceCodesTo_ + "\"; t_relay(); exit; }\n";
  }

  std::string controlSocket() const {
    return (controlFolder_.empty() ? folder_ + "/run" : controlFolder_) + "/ctl.sock";
  }

  std::string folder_;
  std::string serviceCodesTo_;
  std::string controlFolder_;
  int port_ = 0;
  std::unique_ptr<ChildProcess> process_;
  mutable int dumps_ = 0;
  int starts_ = 0;
  std::string earlierLogs_;
};

}  // namespace testsupport
