/*
 * Checks the CSTA classes in two ways. Filler populates an object of each listed class, which must
 * then survive encoding and decoding unchanged and be refused when cut short. Handmade reports and
 * arguments then fix what a round trip cannot show: which class an identifier or event type
 * selects, the exact bytes, and the error texts.
 */
#include "framework/asn/Csta.h"

#include <gtest/gtest.h>

#include "framework/asn/Rose.h"
#include "framework/asn/tests/BerBytes.h"

namespace framework {
namespace {

using namespace bertest;

// Fills an object with a value in every member, choosing the alternatives in turn.
class Filler {
 public:
  // Recurses by the kind of object: table sequences get their members, lists two items, simple
  // types a value. An object that matches no branch stays as it was made.
  void Fill(TASN_Abstract& object, int depth = 0) {
    if (auto* sequence = dynamic_cast<TASN_TableSequence*>(&object)) {
      const auto specs = sequence->Specs();
      for (size_t i = 0; i < specs.size(); ++i) {
        const TASN_MemberSpec& spec = specs[i];
        auto& member = sequence->Members[i];
        // Private data can hold common arguments, which hold private data again. Below depth 3
        // optional members are skipped and lists stay empty, which ends such cycles.
        if (!spec.Mandatory && depth > 3) continue;
        switch (spec.Kind) {
          case TASN_MemberKind::Choice:
            // The counter is shared by all levels of one Filler, so successive choices rotate
            // through their alternatives and the values differ from each other.
            member = spec.Alternatives[turn_++ % spec.Alternatives.size()].Make();
            break;
          case TASN_MemberKind::Registered:
            member = std::make_unique<TASN_CSTA_CSTACommonArguments>();
            break;
          default:
            member = spec.Make();
            break;
        }
        Fill(*member, depth + 1);
      }
    } else if (auto* list = dynamic_cast<TASN_SEQUENCE_OF*>(&object)) {
      if (depth > 3) return;
      for (int i = 0; i < 2; ++i) {
        list->Items.push_back(list->CreateItem(0, false));
        Fill(*list->Items.back(), depth + 1);
      }
    } else if (auto* report = dynamic_cast<TASN_CSTA_CSTAEventReportArgument*>(&object)) {
      report->crossRefIdentifier->Value = "ref";
      // The decoder picks the class of eventInfo by eventType, so the two must be set as a
      // matching pair.
      report->eventType->Value = 104;
      report->eventInfo = std::make_unique<TASN_CSTA_MessageWaitingEventInfo>();
      Fill(*report->eventInfo, depth + 1);
      report->privateData = std::make_unique<TASN_CSTA_CSTAPrivateData>();
      Fill(*report->privateData, depth + 1);
    } else if (auto* number = dynamic_cast<TASN_Integer*>(&object)) {
      // Gives -300, -600 and so on as the counter grows: negative values that need more than one
      // content byte.
      number->Value = -300 * (turn_++ + 1);
    } else if (auto* flag = dynamic_cast<TASN_BOOLEAN*>(&object)) {
      flag->Value = true;
    } else if (auto* text = dynamic_cast<TASN_Octet_String*>(&object)) {
      text->Value = "t" + std::to_string(turn_++);
    } else if (auto* time = dynamic_cast<TASN_UTCTime*>(&object)) {
      time->Value = base::EncodeDateTime(2024, 2, 29, 23, 59, 58, 0);
    }
  }

 private:
  size_t turn_ = 0;
};

TEST(CstaTest, EveryClassRoundTripsAndRefusesTruncatedInput) {
  // Guards against a class list that is empty or cut down, with which the loop would pass while
  // checking little.
  ASSERT_GT(TASN_CSTA_Classes().size(), 130u);
  for (const auto& info : TASN_CSTA_Classes()) {
    SCOPED_TRACE(info.Name);
    std::unique_ptr<TASN_Abstract> original = info.Make();
    EXPECT_STREQ(original->ClassName(), info.Name);
    Filler().Fill(*original);
    const std::string bytes = BER_EncodeToString(*original);
    std::unique_ptr<TASN_Abstract> copy = info.Make();
    ASSERT_EQ(BER_DecodeFromString(*copy, bytes), bytes.size());
    EXPECT_EQ(BER_EncodeToString(*copy), bytes);
    if (auto* sequence = dynamic_cast<TASN_SEQUENCE*>(copy.get())) {
      // Bytes that no member reads are kept and written back, so the encodings would match even if
      // a member had not been decoded. Only an empty UnknownData shows that the members took
      // everything.
      EXPECT_TRUE(sequence->UnknownData.empty());
    }
    // Every proper prefix is tried, the empty one included, and each must raise EASN_Error. A
    // fresh object per cut keeps members of an earlier partial decode out of the result.
    for (size_t cut = 0; cut < bytes.size(); ++cut) {
      std::unique_ptr<TASN_Abstract> partial = info.Make();
      EXPECT_THROW(BER_DecodeFromString(*partial, bytes.substr(0, cut)), EASN_Error) << cut;
    }
  }
}

// Each device sits in a wrapper of its own, and the identifier inside selects the class: 87 under
// 0x61 gives the notKnown calling device, 88 under 0x64 the notRequired redirection device. Both
// have no content, so the identifier alone carries the meaning.
TEST(CstaTest, DeliveredEventWithUnknownCallingDevice) {
  const std::string connection = Tlv(0x6B, Bytes({0x82, 0x01, 0x01}));
  const std::string info = Tlv(0x30, connection + Tlv(0x63, Bytes({0x80, 0x01, '1'})) + Tlv(0x61, Bytes({0x87, 0x00})) +
                                          Tlv(0x62, Bytes({0x80, 0x01, '2'})) + Tlv(0x64, Bytes({0x88, 0x00})) +
                                          Bytes({0x4E, 0x01, 0x02}));
  const std::string report = Tlv(0x30, Bytes({0x55, 0x01, 'r', 0x80, 0x01, 0x04}) + info);
  TASN_CSTA_CSTAEventReportArgument argument;
  BER_DecodeFromString(argument, report);
  // Event type 4 must have produced this class; the reference cast throws otherwise.
  auto& delivered = dynamic_cast<TASN_CSTA_DeliveredEventInfo&>(*argument.eventInfo);
  EXPECT_STREQ((*delivered.Member("callingDevice"))->ClassName(), "TASN_CSTA_CallingDeviceID_notKnown");
  EXPECT_STREQ((*delivered.Member("lastRedirectionDevice"))->ClassName(),
               "TASN_CSTA_RedirectionDeviceID_notRequired");
  EXPECT_EQ(BER_EncodeToString(argument), report);

  // The same report inside an invoke of operation 21.
  TASN_ROSE_InvokeIndication invoke;
  // The two integers are invoke id 1 and operation 21. The operation value alone decides the
  // argument's class.
  BER_DecodeFromString(invoke, Tlv(0xA1, Bytes({0x02, 0x01, 0x01, 0x02, 0x01, 21}) + report));
  EXPECT_STREQ(invoke.Argument->ClassName(), "TASN_CSTA_CSTAEventReportArgument");

  // In turn: event type 15, which is not supported; type 4 followed by a NULL where its info
  // belongs; and a device whose identifier 0x85 is not among the alternatives. The same argument
  // object is reused, so the errors must not depend on what an earlier decode left in it.
  const std::pair<std::string, std::string> refusals[] = {
      {Tlv(0x30, Bytes({0x55, 0x01, 'r', 0x80, 0x01, 15}) + info),
       "TASN_CSTA_CSTAEventReportArgument.BER_DecodeSequence: not supported eventType"},
      {Tlv(0x30, Bytes({0x55, 0x01, 'r', 0x80, 0x01, 0x04, 0x05, 0x00})),
       "TASN_CSTA_CSTAEventReportArgument.BER_DecodeSequence: invalid eventInfo"},
      {Tlv(0x30, Bytes({0x55, 0x01, 'r', 0x80, 0x01, 0x04}) +
                     Tlv(0x30, connection + Tlv(0x63, Bytes({0x85, 0x00})))),
       "BER_DecodeObjectChoice: object not recognized"},
  };
  for (const auto& [bytes, text] : refusals) {
    try {
      BER_DecodeFromString(argument, bytes);
      ADD_FAILURE() << text;
    } catch (const EASN_Error& e) {
      EXPECT_EQ(e.Message(), text);
    }
  }
}

TEST(CstaTest, EncodingRulesOfMembers) {
  // Absent members without an error name are simply left out, which leaves a bare header with
  // length 0.
  TASN_CSTA_ConnectionID empty;
  EXPECT_EQ(BER_EncodeToString(empty), Bytes({0x6B, 0x00}));

  TASN_CSTA_MakeCallArgument call;
  *call.Member("callingDevice") = std::make_unique<TASN_CSTA_DeviceID_dialingNumber>();
  try {
    BER_EncodeToString(call);
    FAIL();
  } catch (const EASN_Error& e) {
    EXPECT_EQ(e.Message(), "TASN_CSTA_MakeCallArgument.BER_EncodeSequence: calledDirectoryNumber is not defined");
  }
  // The class name in this message is spelled differently from ClassName(): a table sequence can
  // carry a separate name for encoding errors, and the text must stay as it is here.
  TASN_CSTA_DeliveredEventInfo delivered;
  try {
    BER_EncodeToString(delivered);
    FAIL();
  } catch (const EASN_Error& e) {
    EXPECT_EQ(e.Message(), "TASN_CSTA_DeliveredeEventInfo.BER_EncodeSequence: alertingDevice is not defined");
  }

  TASN_CSTA_SetFeatureArgument feature;
  auto device = std::make_unique<TASN_CSTA_DeviceID_deviceNumber>();
  device->Value = 7;
  *feature.Member("device") = std::move(device);
  auto forward = std::make_unique<TASN_CSTA_SetDeviceFeature_Forward>();
  static_cast<TASN_CSTA_NumberDigits&>(*forward->Members[1]).Value = "55";
  *feature.Member("feature") = std::move(forward);
  // The 12 content bytes are the device (81 01 07) and the feature (A2 07 and its 7 bytes). A2
  // replaces the forward class's own sequence identifier. Its first member was not set here, yet
  // it is written with value 0, since mandatory members exist from construction.
  EXPECT_EQ(BER_EncodeToString(feature),
            Bytes({0x30, 0x0C, 0x81, 0x01, 0x07, 0xA2, 0x07, 0x0A, 0x01, 0x00, 0x16, 0x02, '5', '5'}));

  // Monitor filters travel under [0]..[3] both ways.
  TASN_CSTA_MonitorFilter filter;
  // Only slot 2 is set, so the filter is written under 0x80 + 2 = 0x82 in place of its class's own
  // identifier. On decoding, that identifier must skip slots 0 and 1 and land in slot 2 again.
  filter.Members[2] = std::make_unique<TASN_CSTA_AgentFilter>();
  static_cast<TASN_CSTA_AgentFilter&>(*filter.Members[2]).Value = Bytes({0x00, 0x80});
  const std::string bytes = BER_EncodeToString(filter);
  EXPECT_EQ(bytes, Bytes({0x30, 0x04, 0x82, 0x02, 0x00, 0x80}));
  TASN_CSTA_MonitorFilter back;
  BER_DecodeFromString(back, bytes);
  EXPECT_EQ(back.Members[0], nullptr);
  ASSERT_NE(back.Members[2], nullptr);
  EXPECT_STREQ(back.Members[2]->ClassName(), "TASN_CSTA_AgentFilter");
}

}  // namespace
}  // namespace framework
