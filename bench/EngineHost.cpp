// The engine library hosted in a process of its own for the comparison benchmark (see EngineHost.h).
#include "bench/EngineHost.h"

#include <dlfcn.h>
#include <stdlib.h>

#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <iostream>
#include <map>
#include <mutex>
#include <random>
#include <thread>

#include "engine/RtpApi.h"
#include "engine/SipUaApi.h"
#include "platform/ThreadSafety.h"

namespace bench {
namespace {

// Runs an engine library as a small phone: its functions are bound by name, it is started and told
// to listen, and the chosen port is reported. The library's event callback and a thread reading
// stdin then both feed one locked queue. The main thread takes one item at a time and hands it to
// Host, so Host's call state needs no lock of its own. Host ties call ids to media channels and
// prints the outcome of the call it placed. The card library and the audio setting must be in
// place before the engine library is loaded.
struct Library {
  void* handle = nullptr;
  decltype(&_SIP_UA_Initialize) initialize = nullptr;
  decltype(&_SIP_UA_Finalize) finalize = nullptr;
  decltype(&_SIP_UA_Listen) listen = nullptr;
  decltype(&_SIP_UA_Invite) invite = nullptr;
  decltype(&_SIP_UA_CallAcknowledge) acknowledge = nullptr;
  decltype(&_SIP_UA_CallAnswer) answer = nullptr;
  decltype(&_SIP_UA_CallTerminate) terminate = nullptr;
  decltype(&_SIP_UA_GetMessageBody) messageBody = nullptr;
  decltype(&_RTP_Initialize) rtpInitialize = nullptr;
  decltype(&_RTP_Finalize) rtpFinalize = nullptr;
  decltype(&_RTP_AllocateChannel) allocate = nullptr;
  decltype(&_RTP_DeAllocateChannel) deallocate = nullptr;
  decltype(&_RTP_RX_SetPort) rxPort = nullptr;
  decltype(&_RTP_RX_SetPayloadType) rxType = nullptr;
  decltype(&_RTP_RX_Start) rxStart = nullptr;
  decltype(&_RTP_TX_SetAddress) txAddress = nullptr;
  decltype(&_RTP_TX_SetPort) txPort = nullptr;
  decltype(&_RTP_TX_SetPayloadType) txType = nullptr;
  decltype(&_RTP_TX_Start) txStart = nullptr;
  decltype(&_RTP_AUDIO_Start) audioStart = nullptr;
  decltype(&_RTP_StartPlayFile) playFile = nullptr;

  bool load(const std::string& path) {
    handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) return false;
    bool ok = true;
    // `decltype(fn)` is a reference to the pointer, so the reference is stripped to name the type
    // to cast to. `ok` gathers over all the binds: one absent name makes load() return false.
    auto bind = [&](auto& fn, const char* name) {
      fn = reinterpret_cast<std::remove_reference_t<decltype(fn)>>(dlsym(handle, name));
      ok = ok && fn;
    };
    bind(initialize, "_SIP_UA_Initialize");
    bind(finalize, "_SIP_UA_Finalize");
    bind(listen, "_SIP_UA_Listen");
    bind(invite, "_SIP_UA_Invite");
    bind(acknowledge, "_SIP_UA_CallAcknowledge");
    bind(answer, "_SIP_UA_CallAnswer");
    bind(terminate, "_SIP_UA_CallTerminate");
    bind(messageBody, "_SIP_UA_GetMessageBody");
    bind(rtpInitialize, "_RTP_Initialize");
    bind(rtpFinalize, "_RTP_Finalize");
    bind(allocate, "_RTP_AllocateChannel");
    bind(deallocate, "_RTP_DeAllocateChannel");
    bind(rxPort, "_RTP_RX_SetPort");
    bind(rxType, "_RTP_RX_SetPayloadType");
    bind(rxStart, "_RTP_RX_Start");
    bind(txAddress, "_RTP_TX_SetAddress");
    bind(txPort, "_RTP_TX_SetPort");
    bind(txType, "_RTP_TX_SetPayloadType");
    bind(txStart, "_RTP_TX_Start");
    bind(audioStart, "_RTP_AUDIO_Start");
    bind(playFile, "_RTP_StartPlayFile");
    return ok;
  }
};

// What the main thread works through: records from the library's callback and lines from stdin.
struct Work {
  // Chooses which of the other two fields counts: `event` when true, `line` when false.
  bool isEvent = false;
  SIP_UA_EVENT event{};
  std::string line;
};

platform::Mutex g_mutex;
std::condition_variable g_changed;
std::deque<Work> g_work TS_GUARDED_BY(g_mutex);

// Called from the callback and from the stdin thread. The lock is released before the notify, so
// the woken main thread does not run straight into a held mutex.
void push(Work w) {
  {
    platform::Lock lock(g_mutex);
    g_work.push_back(std::move(w));
  }
  g_changed.notify_one();
}

// Only copies the record and queues it; the work, including further library calls, is left to the
// main thread.
void onEvent(const SIP_UA_EVENT* e) {
  Work w;
  w.isEvent = true;
  w.event = *e;
  push(std::move(w));
}

// "m=audio " is 8 characters, so for "m=audio 20000 RTP/AVP 0" atoi starts at the port and stops
// at the space, giving 20000. Without such a line the result is 0, which handle() refuses.
int audioPort(const char* sdp) {
  const char* m = std::strstr(sdp, "m=audio ");
  return m ? std::atoi(m + 8) : 0;
}

// Serves both as the offer of a placed call and as the answer to an incoming one. Payload type 0
// must agree with the type set in openChannel() and startMedia().
std::string offerFor(int port) {
  return "v=0\r\no=- 1 1 IN IP4 127.0.0.1\r\ns=-\r\nc=IN IP4 127.0.0.1\r\nt=0 0\r\nm=audio " + std::to_string(port) +
         " RTP/AVP 0\r\na=rtpmap:0 PCMU/8000\r\na=sendrecv\r\n";
}

// Many incoming calls may be held in the map, but only one placed call is tracked. The Library is
// held by reference and must outlive the Host.
class Host {
 public:
  // An empty `wav`: the microphone is the sound card's.
  Host(Library& lib, std::string wav) : lib_(lib), wav_(std::move(wav)) {}

  // A channel receiving PCMU on a free even port; -1 when none.
  int openChannel(int* port) {
    int ch = lib_.allocate();
    if (ch < 0) return -1;
    for (int attempt = 0; attempt < 100; ++attempt) {
      // Gives even ports from 20000 to 39998, leaving the odd port above each for RTCP by RTP's
      // convention.
      int candidate = 20000 + 2 * static_cast<int>(random_() % 10000);
      if (lib_.rxPort(ch, static_cast<uint16_t>(candidate)) == 1) {
        *port = candidate;
        lib_.rxType(ch, "PCMU", 0);
        return ch;
      }
    }
    // The caller gets only -1 and could not free the channel itself.
    lib_.deallocate(ch);
    return -1;
  }

  void startMedia(int ch, int remotePort) {
    // The chain stops at the first step that fails, and the success values differ: txType and
    // playFile return 0, the others 1.
    bool ok = lib_.txAddress(ch, "127.0.0.1") == 1 && lib_.txPort(ch, static_cast<uint16_t>(remotePort)) == 1 &&
              lib_.txType(ch, "PCMU", 0) == 0 && lib_.rxStart(ch) == 1 && lib_.audioStart(ch) == 1 &&
              (wav_.empty() || lib_.playFile(ch, wav_.c_str(), 1) == 0) && lib_.txStart(ch) == 1;
    if (!ok) std::fprintf(stderr, "the media of channel %d did not start\n", ch);
  }

  // The answer's audio port, from the dialog's remote SDP as the library gives it (a property list).
  int remoteAudioPort(int32_t did) {
    char text[4096] = {};
    if (lib_.messageBody(did, text, sizeof text) != 1) return 0;
    const char* at = std::strstr(text, "MEDIA_DESCRIPTION");
    // Skips the 17 characters of the name and the one separator after it, then reads the number.
    return at ? std::atoi(at + std::strlen("MEDIA_DESCRIPTION") + 1) : 0;
  }

  // An unknown id is ignored, so a call that reports both closed and released frees its channel
  // once.
  void endCall(int32_t cid) {
    auto it = channels_.find(cid);
    if (it == channels_.end()) return;
    lib_.deallocate(it->second);
    channels_.erase(it);
  }

  void handle(const SIP_UA_EVENT& e) {
    switch (e.Code) {
      case EVENT_CALL_INVITE: {
        int port = 0;
        int ch = openChannel(&port);
        int remote = audioPort(e.Body);
        if (ch < 0 || remote <= 0) {
          // 488 is SIP's "Not Acceptable Here": no channel could be opened, or the caller's body
          // names no audio port.
          lib_.answer(e.Tid, 488, nullptr, nullptr);
          if (ch >= 0) lib_.deallocate(ch);
          return;
        }
        channels_[int32_t{e.Cid}] = ch;  // a copy: the packed field may not be bound to a reference
        lib_.answer(e.Tid, 200, "application/sdp", offerFor(port).c_str());
        startMedia(ch, remote);
        return;
      }
      case EVENT_CALL_ANSWERED: {
        // Acknowledged before the check below, so a repeated answer is acknowledged again while
        // the media starts only once.
        lib_.acknowledge(e.Did);
        if (e.Cid != outgoing_ || established_) return;
        established_ = true;
        did_ = e.Did;
        auto it = channels_.find(int32_t{e.Cid});  // a copy: the packed field may not be bound to a reference
        int remote = remoteAudioPort(e.Did);
        if (it == channels_.end() || remote <= 0) {
          std::printf("failed\n");
          std::fflush(stdout);
          return;
        }
        startMedia(it->second, remote);
        std::printf("established\n");
        std::fflush(stdout);
        return;
      }
      case EVENT_CALL_CLOSED:
      case EVENT_CALL_RELEASED:
      case EVENT_CALL_REQUEST_FAILURE:
      case EVENT_CALL_SERVER_FAILURE:
      case EVENT_CALL_GLOBAL_FAILURE:
      case EVENT_CALL_TIMEOUT:
        endCall(e.Cid);
        if (e.Cid == outgoing_) {
          std::printf(established_ ? "closed\n" : "failed\n");
          std::fflush(stdout);
          // With the id cleared, a later closing event of the same call prints no second line that
          // the reader would take for the next command's result.
          outgoing_ = 0;
          established_ = false;
        }
        return;
      default:
        return;
    }
  }

  void command(const std::string& line, int listenPort) {
    if (line.rfind("dial ", 0) == 0) {
      int port = 0;
      int ch = openChannel(&port);
      std::string from = "<sip:bench@127.0.0.1:" + std::to_string(listenPort) + ">";
      std::string to = line.substr(5);
      to.insert(to.begin(), '<');
      to.push_back('>');
      // Without a channel the invite is skipped and -1 takes the same failure path as a refused
      // invite.
      int32_t cid = ch < 0 ? -1 : lib_.invite(to.c_str(), from.c_str(), nullptr, nullptr, "application/sdp",
                                              offerFor(port).c_str());
      if (cid <= 0) {
        if (ch >= 0) lib_.deallocate(ch);
        std::printf("failed\n");
        std::fflush(stdout);
        return;
      }
      // Events of this call may already be queued, but they are handled only after this method
      // returns, so they find the id and channel set.
      outgoing_ = cid;
      established_ = false;
      channels_[cid] = ch;
    } else if (line == "hangup" && outgoing_ > 0) {
      // Nothing is printed here; "closed" follows when the closing event arrives.
      lib_.terminate(outgoing_, did_);
    }
  }

 private:
  Library& lib_;
  std::string wav_;
  std::mt19937 random_{std::random_device{}()};
  std::map<int32_t, int> channels_;  // call id -> media channel
  int32_t outgoing_ = 0, did_ = 0;
  bool established_ = false;
};

}  // namespace

int RunEngineHost(const std::string& library, const std::string& wav, const std::string& card) {
  // A library already loaded answers later loads of its name: the engine's sound devices find the card.
  if (!card.empty() && !dlopen(card.c_str(), RTLD_NOW | RTLD_GLOBAL)) {
    std::fprintf(stderr, "cannot load %s: %s\n", card.c_str(), dlerror());
    return 2;
  }
  setenv("QUILLET_AUDIO", card.empty() ? "null" : "portaudio", 1);
  Library lib;
  if (!lib.load(library)) {
    std::fprintf(stderr, "cannot load %s: %s\n", library.c_str(), dlerror());
    return 2;
  }
  if (lib.initialize(1) != 1 || lib.rtpInitialize() != 1) return 3;
  int port = 0;
  for (int attempt = 0; attempt < 50 && port == 0; ++attempt) {
    // Ports 15000 to 18999, below the media range that starts at 20000, so signalling and media
    // never compete for one.
    int candidate = 15000 + static_cast<int>(std::random_device{}() % 4000);
    if (lib.listen("127.0.0.1", static_cast<uint16_t>(candidate), onEvent) == 1) port = candidate;
  }
  if (port == 0) return 4;
  std::printf("ready %d\n", port);
  // Stdout to a pipe is buffered in blocks; unflushed, the line would not reach the waiting
  // parent.
  std::fflush(stdout);

  std::thread input([] {
    for (std::string line; std::getline(std::cin, line);) push(Work{false, {}, line});
    // End of input counts as "quit", so the host also ends when its parent closes the pipe.
    push(Work{false, {}, "quit"});
  });
  Host host(lib, card.empty() ? wav : std::string());
  for (;;) {
    Work w;
    {
      platform::UniqueLock lock(g_mutex);
      lock.wait(g_changed, []() TS_REQUIRES(g_mutex) { return !g_work.empty(); });
      // Taken out under the lock but handled after its release, so the callback can queue events
      // while a library call is running.
      w = std::move(g_work.front());
      g_work.pop_front();
    }
    if (w.isEvent) {
      host.handle(w.event);
    } else if (w.line == "quit") {
      break;
    } else {
      host.command(w.line, port);
    }
  }
  lib.rtpFinalize();
  lib.finalize();
  input.detach();  // blocked on stdin; the process ends now
  // _Exit does not run the usual exit steps, so output is flushed by hand; the queue and mutex are
  // also not destroyed under the detached reader.
  std::fflush(stdout);
  std::_Exit(0);
}

}  // namespace bench
