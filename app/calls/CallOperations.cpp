// The desktop's call operations that talk to the call-control library, and the text rules of dialling.
#include <filesystem>

#include "app/desktop/DesktopTexts.h"
#include "app/calls/DesktopCalls.h"
#include "base/Exceptions.h"
#include "base/SysUtils.h"
#include "base/TextHelpers.h"
#include "platform/Process.h"

namespace app {

namespace {

// Logs the exception being handled: label, "EXCEPTION", the CallGUID, its class and message (level 1).
void LogOperationException(const char* Label, const std::string& CallGUID) {
  try {
    // Rethrows the exception the caller is handling to learn its type, so this may only be called
    // from inside a catch block; with no exception in flight, a bare throw ends the program.
    throw;
  } catch (const std::exception& e) {
    Log(1, "", {Label, "EXCEPTION", CallGUID, base::ExceptionClassName(e), base::ExceptionMessage(e)});
  } catch (...) {
    Log(1, "", {Label, "EXCEPTION", CallGUID, "", "unknown error"});
  }
}

// A voice call gets a record and a tab in MAKE_CALL; a message call gets neither and skips the
// digit filter.
constexpr int16_t kVoiceCall = 3;
constexpr int16_t kMessageCall = 8;

}  // namespace

// ---- text rules -------------------------------------------------------------------------------------------------

std::string FilterDialNumber(const std::string& Text) {
  // Keeps the dialable characters in their order wherever they stand: "+49 (0)89-12" becomes
  // "+4908912". A text without any of them gives an empty string, which the caller has to check.
  std::string out;
  for (char c : Text)
    if ((c >= '0' && c <= '9') || c == '*' || c == '+' || c == '#') out += c;
  return out;
}

// Turns what was typed into what Setup dials. A plain number is filtered, "anna@host" stays as it
// is, and "sip:anna@host" becomes "<sip:anna@host>". False means an address with a forbidden
// character; a text with nothing to dial still returns true, with Target empty.
bool DialTarget(const std::string& Text, std::string& Target) {
  // Target is emptied before Text is read, so the two must not be the same string; MAKE_CALL
  // passes a copy of its own dial text for this reason.
  Target.clear();
  const std::string text = base::Trim(Text);
  // Five characters are enough to recognise "sips:", and a shorter text is simply taken whole.
  const std::string lower = base::LowerCase(text.substr(0, 5));
  const bool scheme = lower.rfind("sip:", 0) == 0 || lower.rfind("sips:", 0) == 0;
  if (!scheme && text.find('@') == std::string::npos) {
    Target = FilterDialNumber(text);
    return true;
  }
  // The cast keeps bytes from 0x80 up, as in UTF-8 names, from counting as negative and so as
  // control characters. Blanks, quotes and angle brackets are refused because they would break the
  // "<...>" form built below.
  for (char c : text)
    if (static_cast<unsigned char>(c) <= ' ' || c == 0x7F || c == '"' || c == '<' || c == '>') return false;
  Target = scheme ? "<" + text + ">" : text;
  return true;
}

// Fills the pattern by hand instead of using it as a format string. "*31#%s" with "0891" gives
// "*31#0891", and "%%" gives one "%". A second "%s", another specifier or a "%" at the end is
// refused. A pattern without "%s" is accepted and leaves the number out.
bool ApplyClirPattern(const std::string& Pattern, const std::string& Number, std::string& Result,
                      std::string& Problem) {
  Result.clear();
  Problem.clear();
  std::string out;
  bool placed = false;
  for (size_t i = 0; i < Pattern.size(); ++i) {
    if (Pattern[i] != '%') {
      out += Pattern[i];
      continue;
    }
    // A "%" as the last character gets a zero as its follower and so ends in the refusal below.
    const char next = i + 1 < Pattern.size() ? Pattern[i + 1] : '\0';
    if (next == '%') {
      out += '%';
      ++i;
    } else if (next == 's' && !placed) {
      out += Number;
      placed = true;
      ++i;
    } else {
      // The position counts from 0: "%s%s" is refused with "specifier at 2".
      Problem = "specifier at " + std::to_string(i) + " of \"" + Pattern + "\"";
      return false;
    }
  }
  // Set only after the whole pattern has passed, so a refusal leaves Result empty and not half
  // filled.
  Result = out;
  return true;
}

// Drops blanks that stand before a digit, before another blank or at the end, and stops at the
// first blank before anything else. "030 12 34" becomes "0301234", while "030 12 Anna 4" becomes
// "03012 Anna 4": from the word on, the text stays as it is.
std::string SqueezeDialBlanks(const std::string& Text) {
  std::string s = Text;
  size_t i = 0;
  while (i < s.size()) {
    if (s[i] != ' ') {
      ++i;
      continue;
    }
    const bool last = i + 1 == s.size();
    if (last || s[i + 1] == ' ' || (s[i + 1] >= '0' && s[i + 1] <= '9')) {
      // The index stays where it is, because the next character has moved into this place and
      // still has to be looked at.
      s.erase(i, 1);
      continue;
    }
    break;
  }
  return s;
}

std::string ContactRingtone(const std::string& Value, const std::string& RingTonesFolder) {
  // A value from the directory is a name in the folder, never a path: separators and the like become "_".
  const std::string name = base::MakeValidFileName(base::Trim(Value));
  // An empty result means that the contact has no ringtone of its own; the two dot names would
  // point at folders.
  if (name.empty() || name == "." || name == "..") return {};
  const std::string path = RingTonesFolder + "/" + name;
  // With the error code the check does not throw, and a failed look at the disk counts as no such
  // file. The name then gets ".wav" added, without a check that this second file exists.
  std::error_code error;
  if (std::filesystem::is_regular_file(path, error)) return path;
  return path + ".wav";
}

// ---- operations ----------------------------------------------------------------------------------------------------

bool TDesktopCalls::MAKE_CALL(const std::string& CallingParty, const std::string& CallingName,
                                     const std::string& Number, const std::string& CalledName,
                                     const std::string& Subject, std::string& CallGUID, int16_t CallType,
                                     bool ClirOnce) {
  // Emptied first, so a refusal before Setup hands back no old id. After a failed ADD_CALL the id
  // may still be filled, so callers must go by the return value.
  CallGUID.clear();
  const std::string user = gSipUsername;
  std::string dial;
  try {
    std::string name = CallingName;
    // The name sent with the call is the given one, else the own profile's, with the alias behind
    // it: "Reception (desk1)", or just "desk1" when there is no name.
    if (TQVO_Contact* own = host_.OwnProfile(); name.empty() && own != nullptr) name = own->GetDisplayName();
    const std::string alias = ShortAlias(gImUsername);
    name = name.empty() ? alias : name + " (" + alias + ")";

    dial = Number;
    if (host_.ClirAlways() || ClirOnce) {
      // The service's pattern takes the number in its one "%s"; a pattern that asks for more places nothing.
      std::string problem;
      if (!ApplyClirPattern(host_.ServiceValue("vkr_svc_clirs_activate"), Number, dial, problem)) {
        Log(3, "", {"MAKE_CALL", "WARNING", "CLIR", "PATTERN_REFUSED", problem});
        return false;
      }
    }
    // Taken before DialTarget reduces the text, so without a name the called party keeps the
    // number as typed, inside the CLIR pattern if one was applied.
    const std::string called = CalledName.empty() ? dial : CalledName;
    // A message conversation goes to an alias, which the digit filter would empty.
    if (CallType != kMessageCall && !DialTarget(std::string(dial), dial)) {
      Log(3, "", {"MAKE_CALL", "WARNING", "ADDRESS_REFUSED", user});
      return false;
    }
    // Text without a dialable character ends here, since DialTarget reports success with an empty
    // target. An empty CLIR pattern ends here too.
    if (dial.empty() || Library() == nullptr || Channel() == 0) return false;

    if (Library()->Setup(Channel(), dial.c_str(), called.c_str(), user.c_str(), name.c_str(), "",
                          Subject.c_str(), CallType, CallGUID) == 0) {
      Log(3, "", {"MAKE_CALL", "WARNING", "SETUP", "OPERATION_FAILED", user, dial, Subject});
      return false;
    }
    if (CallType == kVoiceCall) {
      TQVO_Call* call = nullptr;
      // An exception from ADD_CALL is caught here and not by the outer handler, because the call
      // is already set up by then and must still be disconnected below.
      try {
        // The record gets the number as it was passed in, not the filtered or CLIR-extended dial
        // text, so the tab shows what the user chose.
        call = host_.ADD_CALL(CallGUID, CALL_KIND_OUTGOING, csCalling, CallingParty, CallingName, Number, CalledName,
                        Subject);
      } catch (const std::exception& e) {
        Log(1, "", {"MAKE_CALL", "EXCEPTION", "ADD_CALL", user, dial, Subject, base::ExceptionMessage(e)});
      }
      // A call placed without a record would run unseen: it goes at once.
      if (call == nullptr) {
        if (!CallGUID.empty()) Library()->Disconnect(Channel(), CallGUID, 0);
        return false;
      }
      return true;
    }
    if (CallType == kMessageCall && host_.CallMessagesSupported() && CallHooks.SelectMessageConversation)
      CallHooks.SelectMessageConversation(Number, CallGUID);
    return true;
  } catch (...) {
    LogOperationException("MAKE_CALL", CallGUID);
  }
  return false;
}

// The id of a conference releases each member that has an id and returns true whatever the library
// answers. Any other id, also a member's or one without a record, is disconnected on its own and
// returns the library's result.
bool TDesktopCalls::RELEASE_CALL(const std::string& CallGUID, const std::string& /*Reason*/) {
  try {
    if (Library() == nullptr || Channel() == 0 || CallGUID.empty()) return false;
    TQVO_Call* call = host_.FIND_CALL(CallGUID, false);
    if (call != nullptr && call->Kind() == CALL_KIND_CONFERENCE && call->CallGUID() == CallGUID) {
      // The library's reason is a number it does not read: 0.
      const auto& members = call->Members();
      // Goes from the last member down, so one that drops off the end does not shift those still
      // to be visited.
      for (size_t m = members.size(); m-- > 0;)
        if (!members[m]->CallGUID().empty()) Library()->Disconnect(Channel(), members[m]->CallGUID(), 0);
      return true;
    }
    return Library()->Disconnect(Channel(), CallGUID, 0) != 0;
  } catch (...) {
    LogOperationException("RELEASE_CALL", CallGUID);
  }
  return false;
}

bool TDesktopCalls::ANSWER_CALL(const std::string& CallGUID, const std::string& Text) {
  if (Library() == nullptr || Channel() == 0 || CallGUID.empty()) return false;
  // Holding the active call has its own handler: if it fails, the incoming call is still answered.
  try {
    if (TQVO_Call* active = host_.FIND_ACTIVE_CALL(); active != nullptr && active->CallGUID() != CallGUID)
      host_.HOLD_CALL(active->CallGUID());
  } catch (...) {
    LogOperationException("HoldActiveCall", CallGUID);
  }
  try {
    return Library()->Connect(Channel(), CallGUID, Text.c_str(), 3) != 0;
  } catch (...) {
    LogOperationException("Connect", CallGUID);
  }
  return false;
}

bool TDesktopCalls::DEFLECT_CALL(const std::string& CallGUID, const std::string& Destination) {
  try {
    if (Library() == nullptr || Channel() == 0 || CallGUID.empty()) return false;
    // The destination goes to the library as given; DialTarget is not applied to it.
    return Library()->Deflect(Channel(), CallGUID, Destination.c_str()) != 0;
  } catch (...) {
    LogOperationException("DEFLECT_CALL", CallGUID);
  }
  return false;
}

// Chooses between joining two existing calls and a blind transfer. With a held call to "200" and
// an active call being transferred to "200", the two are joined; with no such second call, the
// destination is simply passed to the library.
bool TDesktopCalls::TRANSFER_CALL(const std::string& CallGUID, const std::string& Destination,
                                         const std::string& Extra) {
  try {
    if (Library() == nullptr || Channel() == 0 || CallGUID.empty()) return false;
    TQVO_Call* held = host_.FIND_HELD_CALL();
    TQVO_Call* active = host_.FIND_ACTIVE_CALL();
    // Compares both parties, because the far end is the calling party of an incoming call and the
    // called party of an outgoing one.
    auto isParty = [&](TQVO_Call& call) {
      return base::SameText(call.GetCallingParty(), Destination) || base::SameText(call.GetCalledParty(), Destination);
    };
    // Attended: the destination is the party of the other call.
    if (held != nullptr && held->CallGUID() != CallGUID && isParty(*held))
      return Library()->Transfer(Channel(), held->CallGUID(), CallGUID) != 0;
    // The same pair seen from the other side: the user transfers the held call to the party of the
    // active one. The held call is the first argument in both cases.
    if (held != nullptr && held->CallGUID() == CallGUID && active != nullptr && isParty(*active))
      return Library()->Transfer(Channel(), held->CallGUID(), active->CallGUID()) != 0;
    return Library()->UnAttendedCallTransfer(Channel(), CallGUID, Destination, Extra) != 0;
  } catch (...) {
    LogOperationException("TRANSFER_CALL", CallGUID);
  }
  return false;
}

bool TDesktopCalls::IgnoreCall(const std::string& CallGUID, const std::string& /*Text*/) {
  try {
    TQVO_Call* call = host_.FIND_CALL(CallGUID, false);
    // Only a ringing call that is not yet ignored can be ignored; a repeated request changes
    // nothing.
    if (call == nullptr || call->State() != csDelivered || IsIgnored(*call)) return false;
    // The call stays until the network ends it (the caller gives up, or no answer); only its ringing stops.
    ignored_.insert(call->Serial());
    Log(7, "", {"IgnoreCall", CallGUID, "ringing stopped"});
    if (CallHooks.UpdateCallTones) CallHooks.UpdateCallTones(false);
    // The call is already in the ignored set here, so FIND_DELIVERED_CALL can only return another
    // ringing call. The order matters: asked earlier, it could return this very call.
    CallMenu(host_.FIND_DELIVERED_CALL() != nullptr ? 3 : 2);
  } catch (...) {
    LogOperationException("IgnoreCall", CallGUID);
  }
  return false;
}

bool TDesktopCalls::HOLD_CALL(const std::string& CallGUID) {
  try {
    if (Library() == nullptr || Channel() == 0 || CallGUID.empty()) return false;
    // The return value is Hold's alone. A missing OnHold.wav or a playback that fails does not
    // change it, and the call record is not touched here.
    const bool held = Library()->Hold(Channel(), CallGUID) != 0;
    const std::string music = platform::ProgramFolder() + "/OnHold.wav";
    std::error_code error;
    if (std::filesystem::is_regular_file(music, error)) START_PLAY_FILE(CallGUID, music, true);
    return held;
  } catch (...) {
    LogOperationException("HOLD_CALL", CallGUID);
  }
  return false;
}

bool TDesktopCalls::RETRIEVE_CALL(const std::string& CallGUID) {
  try {
    if (Library() == nullptr || Channel() == 0 || CallGUID.empty()) return false;
    return Library()->Retrieve(Channel(), CallGUID) != 0;
  } catch (...) {
    LogOperationException("RETRIEVE_CALL", CallGUID);
  }
  return false;
}

bool TDesktopCalls::CONFERENCE_ADD_USER(const std::string& CallGUID) {
  try {
    if (Library() == nullptr || Channel() == 0 || CallGUID.empty()) return false;
    const bool added = Library()->ConferenceAddUser(Channel(), CallGUID.c_str(), 0) != 0;
    // The display is refreshed even when the library refused the request.
    if (CallHooks.RefreshCallDisplay) CallHooks.RefreshCallDisplay();
    return added;
  } catch (...) {
    LogOperationException("CONFERENCE_ADD_USER", CallGUID);
  }
  return false;
}

bool TDesktopCalls::START_PLAY_FILE(const std::string& CallGUID, const std::string& FileName, bool Repeat) {
  try {
    if (Library() == nullptr || Channel() == 0 || CallGUID.empty()) return false;
    return Library()->StartPlayFile(Channel(), CallGUID.c_str(), FileName.c_str(), Repeat ? 1 : 0) != 0;
  } catch (...) {
    LogOperationException("START_PLAY_FILE", CallGUID);
  }
  return false;
}

}  // namespace app
