// Supplementary services against the fake engine library and a temporary registry: the codes and their
// defaults, the service calls they dial (with the parameter put in as plain text), the status report of a
// service, and the pick-up call.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "base/Fields.h"
#include "callcontrol/tests/ComponentState.h"
#include "callcontrol/services/SupplementaryServices.h"
#include "callcontrol/sip/SipCall.h"
#include "callcontrol/sip/SipChannel.h"
#include "callcontrol/tests/OpsChannel.h"
#include "callcontrol/tests/TestProcess.h"
#include "platform/registry/Registry.h"
#include "testsupport/OwnerThread.h"
#include "testsupport/fakeengine/FakeEngineControl.h"

namespace callcontrol {
namespace {

using Profile = TVKR_SIP_GenericSupplementaryServicesProfile;

// The section is machine-wide, so a code that one test stores would be read by the profiles of the
// tests after it; the fixture deletes it on both sides of a test.
void DeleteSection() {
  platform::Registry reg(platform::RegRoot::LocalMachine);
  reg.DeleteKey(Profile::kRegistryKey);
}

std::string ReadSection(const std::string& name) {
  platform::Registry reg(platform::RegRoot::LocalMachine);
  if (!reg.OpenKeyReadOnly(Profile::kRegistryKey) || !reg.ValueExists(name)) return "<none>";
  return reg.ReadString(name);
}

class SupplementaryServices : public OpsChannelTest {
 protected:
  // Deleted before the base fixture starts, so that a profile made from then on finds no stored
  // code and takes its defaults.
  void SetUp() override {
    DeleteSection();
    OpsChannelTest::SetUp();
  }
  void TearDown() override {
    OpsChannelTest::TearDown();
    DeleteSection();
  }
  // The To address of every INVITE sent since the last reset.
  std::vector<std::string> invited() {
    std::vector<std::string> out;
    for (const auto& call : fake_->callsOf("_SIP_UA_Invite")) out.push_back(base::GetField('\t', call, 1));
    return out;
  }
  std::vector<std::shared_ptr<TVKR_SIP_Call>> listed() {
    std::vector<uint32_t> ids;
    // The visitor answers false for each call, so the search walks the whole list and chooses
    // none. The ids are looked up only after the walk; a call that is gone by then, or is no SIP
    // call, gives a null entry.
    ch().FindLastCall([&](const TVKR_Call& c) {
      ids.push_back(c.CallID);
      return false;
    });
    std::vector<std::shared_ptr<TVKR_SIP_Call>> out;
    for (uint32_t id : ids) out.push_back(std::dynamic_pointer_cast<TVKR_SIP_Call>(ch().FindCallById(id)));
    return out;
  }
  void removeAll() {
    // listed() returns a copy, so removing calls does not disturb the loop. Naming TVKR_Channel
    // calls that class's REMOVE_CALL itself, past any override.
    for (auto call : listed()) {
      TVKR_CallRef ref = call;
      ch().TVKR_Channel::REMOVE_CALL(ref);
    }
  }

};

TEST_F(SupplementaryServices, AFreshStoreGetsEveryDefaultAndAStoredCodeIsKept) {
  // The fixture's channel is let go on its owner thread before the section is deleted, so the
  // profile made below is the one that fills it.
  owner_.InvokeSync([&] { channel_.reset(); });
  DeleteSection();
  {
    platform::Registry reg(platform::RegRoot::LocalMachine);
    ASSERT_TRUE(reg.OpenKey(Profile::kRegistryKey, true));
    reg.WriteString("CFU_ACTIVATE", "*21*%s#");
  }
  Profile profile;
  ASSERT_TRUE(profile.Codes);
  EXPECT_EQ(profile.Codes->Count(), 16);
  for (const auto& code : Profile::kDefaultCodes) {
    const std::string expected = std::string(code.Name) == "CFU_ACTIVATE" ? "*21*%s#" : code.Code;
    EXPECT_EQ(profile.Codes->GetValue(code.Name), expected) << code.Name;
    EXPECT_EQ(ReadSection(code.Name), expected) << code.Name;
  }
  // The loop compares with kDefaultCodes itself and would follow a change in that table; these two
  // literals would not.
  EXPECT_EQ(ReadSection("PICKUP"), "**");
  EXPECT_EQ(ReadSection("CW_ACTIVATE"), "*431");
}

TEST_F(SupplementaryServices, ServiceCallsDialTheCodeWithTheParameterAsPlainText) {
  enum Op { Activate, Deactivate, Query };
  struct Case {
    const char* what;
    Op op;
    std::string service, parameter, code;  // code: set for the service's key first, unless empty
    std::string dialled;                   // empty: no call at all
  };
  // Codes set by one case stay for the later ones, so a case that relies on a default uses a key
  // no earlier case has set: the "cw" deactivation still finds *430 because only CW_ACTIVATE was
  // changed. An empty code here means leave the present one, which is why the blank code is a
  // space.
  const std::vector<Case> cases = {
      {"parameter in the code", Activate, "cfu", "0123", "*21*%s#", "*21*0123#"},
      {"code without a placeholder ignores the parameter", Activate, "CFU", "0123", "*211", "*211"},
      {"placeholder kept without a parameter", Activate, "cfb", "", "*67*%s#", "*67*%s#"},
      {"other conversions are literal", Activate, "cfnr", "0123", "*%d*%s%n#", "*%d*0123%n#"},
      {"only the first placeholder is filled", Activate, "cw", "0123", "*%s*%s#", "*0123*%s#"},
      {"a parameter with a percent is literal", Activate, "dnd", "%n%s", "*26*%s#", "*26*%n%s#"},
      {"deactivation dials its code unchanged", Deactivate, "cw", "", "", "*430"},
      {"deactivation never fills the placeholder", Deactivate, "CFU", "", "#21%s#", "#21%s#"},
      {"status query", Query, "Dnd", "", "", "*269"},
      {"unknown service", Activate, "xyz", "1", "", ""},
      {"empty service", Query, "", "", "", ""},
      {"blank code", Query, "cfu", "", " ", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fake_->reset();
    const char* suffix = c.op == Activate ? "_ACTIVATE" : c.op == Deactivate ? "_DEACTIVATE" : "_STATUS";
    // Set straight in the profile's list, so the registry keeps what it had. The key is
    // upper-cased as a whole: "cfu" and "_ACTIVATE" make CFU_ACTIVATE.
    if (!c.code.empty()) ServicesOf(ch()).Profile()->Codes->SetValue(base::UpperCase(c.service + suffix), c.code);
    uint32_t result = 0;
    owner_.InvokeSync([&] {
      result = c.op == Activate     ? ch().SUPPLEMENTARY_SERVICE_ACTIVATE(c.service, c.parameter)
               : c.op == Deactivate ? ch().SUPPLEMENTARY_SERVICE_DEACTIVATE(c.service)
                                    : ch().SUPPLEMENTARY_SERVICE_QUERY_STATUS(c.service);
    });
    // The outcome arrives as the events of the service call, never as the result.
    EXPECT_EQ(result, VKR_RESULT_FAILED);
    if (c.dialled.empty()) {
      EXPECT_TRUE(invited().empty());
      EXPECT_TRUE(listed().empty());
    } else {
      EXPECT_EQ(invited(), std::vector<std::string>{"<sip:" + c.dialled + "@example.test>"});
      auto calls = listed();
      ASSERT_EQ(calls.size(), 1u);
      EXPECT_EQ(calls[0]->CallType, VKR_SERVICE_CALL_TYPE);
      EXPECT_EQ(calls[0]->Direction, TVKR_Call::DIRECTION_OUTGOING);
    }
    owner_.InvokeSync([&] { removeAll(); });
  }
}

TEST_F(SupplementaryServices, CodesAreSetInMemoryAndStoreAndReadBackByAnyCase) {
  // Set in mixed case and read in upper case, from the list and the registry alike: the case of a
  // name must not matter in either.
  EXPECT_EQ(ch().SET_SUPPLEMENTARY_SERVICE_CODE("cfu_Activate", "*21*%s#"), 0);
  std::string code = "stale";
  EXPECT_EQ(ch().GET_SUPPLEMENTARY_SERVICE_CODE("CFU_ACTIVATE", code), VKR_RESULT_OK);
  EXPECT_EQ(code, "*21*%s#");
  EXPECT_EQ(ReadSection("CFU_ACTIVATE"), "*21*%s#");
  // A new code from the server, under a name of its own.
  EXPECT_EQ(ch().SET_SUPPLEMENTARY_SERVICE_CODE("Call_Forward_All", "*72"), 0);
  ch().GET_SUPPLEMENTARY_SERVICE_CODE("call_forward_all", code);
  EXPECT_EQ(code, "*72");
  // A name that looks like a path stays a value of the section.
  EXPECT_EQ(ch().SET_SUPPLEMENTARY_SERVICE_CODE("..\\..\\RUN", "x"), 0);
  EXPECT_EQ(ReadSection("..\\..\\RUN"), "x");
  {
    platform::Registry reg(platform::RegRoot::LocalMachine);
    // Taken as a path from the section's key, "..\..\RUN" would go up past
    // GENERIC-SUPPLEMENTARY-SERVICE-PROFILE and VKR30 to \SOFTWARE\LUMOX\RUN; one level further up
    // is \SOFTWARE\RUN. Neither key may appear.
    EXPECT_FALSE(reg.KeyExists("\\SOFTWARE\\LUMOX\\RUN"));
    EXPECT_FALSE(reg.KeyExists("\\SOFTWARE\\RUN"));
  }
  // A new profile reads what was stored.
  Profile again;
  EXPECT_EQ(again.Codes->GetValue("CFU_ACTIVATE"), "*21*%s#");

  // Refusals, and a name without a code.
  EXPECT_EQ(static_cast<uint32_t>(ch().SET_SUPPLEMENTARY_SERVICE_CODE("", "1")), VKR_RESULT_FAILED);
  // The empty value is refused before it changes anything: the next read still gives the default
  // *431.
  EXPECT_EQ(static_cast<uint32_t>(ch().SET_SUPPLEMENTARY_SERVICE_CODE("CW_ACTIVATE", "")), VKR_RESULT_FAILED);
  ch().GET_SUPPLEMENTARY_SERVICE_CODE("CW_ACTIVATE", code);
  EXPECT_EQ(code, "*431");
  // The variable still holds "*431" here, so the empty answer shows that the output is cleared and
  // not just left alone.
  ch().GET_SUPPLEMENTARY_SERVICE_CODE("NO_SUCH_CODE", code);
  EXPECT_EQ(code, "");

  // Without a profile every operation fails and the code comes back empty.
  auto profile = std::move(ServicesOf(ch()).Profile());
  code = "stale";
  EXPECT_EQ(ch().GET_SUPPLEMENTARY_SERVICE_CODE("CW_ACTIVATE", code), VKR_RESULT_FAILED);
  EXPECT_EQ(code, "");
  EXPECT_EQ(static_cast<uint32_t>(ch().SET_SUPPLEMENTARY_SERVICE_CODE("CW_ACTIVATE", "1")), VKR_RESULT_FAILED);
  EXPECT_EQ(ch().SUPPLEMENTARY_SERVICE_ACTIVATE("cw", ""), VKR_RESULT_FAILED);
  EXPECT_TRUE(invited().empty());
  ServicesOf(ch()).Profile() = std::move(profile);
}

TEST_F(SupplementaryServices, StatesAreNormalisedAndServiceReportsPostedAsStatus) {
  struct State { std::string in, out; };
  for (const State& s : std::vector<State>{{" enabled ", "1"}, {"Active", "1"}, {"ACTIVATED", "1"}, {"yes", "1"},
                                          {"disabled", "0"}, {"Deactivated", "0"}, {"no", "0"},
                                          {" pending ", "pending"}, {"   ", ""}, {"on", "on"}}) {
    std::string value = s.in;
    ServicesOf(ch()).Profile()->NORMALIZE_STATE(value);
    EXPECT_EQ(value, s.out) << s.in;
  }
  struct Report { std::string body; uint32_t result; std::string posted; };
  // "cfu_status/0123 active" is cut at the slash and the blank: CFU_STATUS loses its suffix to
  // give CFU, the value is 0123, and active is normalised to 1. Letters come back in upper case, a
  // missing value or state leaves its place empty, and a name that matches no code fails without
  // posting.
  const std::vector<Report> reports = {
      {"cfu_status/0123 active", VKR_RESULT_OK, "539:0:$STATUS:CFU,0123,1"},
      {"DND_ACTIVATE/ no", VKR_RESULT_OK, "539:0:$STATUS:DND,,0"},
      {"cfnr_status/%s%n%d unknown", VKR_RESULT_OK, "539:0:$STATUS:CFNR,%S%N%D,UNKNOWN"},
      {"pickup", VKR_RESULT_OK, "539:0:$STATUS:PICKUP,,"},
      {"nothing/1 active", VKR_RESULT_FAILED, ""},
      {"/1 active", VKR_RESULT_FAILED, ""},
      {"", VKR_RESULT_FAILED, ""},
  };
  for (const Report& r : reports) {
    SCOPED_TRACE(r.body);
    ch().posted.clear();
    SIP_UA_EVENT event{};
    // One byte less than the buffer is copied, as strncpy adds no terminator when it fills its
    // limit; the last byte stays zero from event{}.
    std::strncpy(event.Body, r.body.c_str(), sizeof event.Body - 1);
    EXPECT_EQ(ServicesOf(ch()).Profile()->SERVICE_MESSAGE_HANDLER(&ch(), &event), r.result);
    // An empty posted text means no event at all, not an event with an empty text.
    EXPECT_EQ(ch().posted, r.posted.empty() ? std::vector<std::string>{} : std::vector<std::string>{r.posted});
  }
  EXPECT_EQ(ServicesOf(ch()).Profile()->SERVICE_MESSAGE_HANDLER(&ch(), nullptr), VKR_RESULT_FAILED);
  EXPECT_EQ(ServicesOf(ch()).Profile()->SERVICE_MESSAGE_HANDLER(nullptr, nullptr), VKR_RESULT_FAILED);
}

TEST_F(SupplementaryServices, PickUpDialsTheCodeFollowedByTheTarget) {
  // The id starts at a value that the operation has to replace: by the new call's id on success,
  // by 0 on failure.
  uint32_t id = 99, result = 0;
  owner_.InvokeSync([&] { result = ch().PICKUP("201", id); });
  EXPECT_EQ(result, VKR_RESULT_OK);
  EXPECT_EQ(invited(), std::vector<std::string>{"<sip:**201@example.test>"});
  auto call = std::dynamic_pointer_cast<TVKR_SIP_Call>(ch().FindCallById(id));
  ASSERT_TRUE(call);
  EXPECT_EQ(call->State, CALL_STATE_DIALING);
  EXPECT_EQ(call->LocalAddress, "\"100@example.test\"<sip:100@example.test>");
  owner_.InvokeSync([&] { removeAll(); });

  struct Case { const char* what; std::string code; std::string inviteResult; };
  // The blank code stays in the profile, so the second case sets "**" again to get as far as the
  // engine.
  for (const Case& c : std::vector<Case>{{"blank pick-up code", " ", ""}, {"engine refuses", "**", "-1"}}) {
    SCOPED_TRACE(c.what);
    fake_->reset();
    if (!c.code.empty()) ServicesOf(ch()).Profile()->Codes->SetValue("PICKUP", c.code);
    if (!c.inviteResult.empty()) fake_->setResult("_SIP_UA_Invite", std::stoi(c.inviteResult));
    id = 99;
    owner_.InvokeSync([&] { result = ch().PICKUP("201", id); });
    EXPECT_EQ(result, VKR_RESULT_FAILED);
    EXPECT_EQ(id, 0u);
    EXPECT_TRUE(listed().empty());  // nothing left behind that the application could never release
    // A blank code fails before an INVITE is sent; a refusal by the engine can only come after the
    // one attempt.
    EXPECT_EQ(invited().size(), c.inviteResult.empty() ? 0u : 1u);
  }
}

}  // namespace
}  // namespace callcontrol
