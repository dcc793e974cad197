/*
 * Checks ROSE encoding and decoding against BER bytes written out by hand. The tests assemble wire
 * bytes with the bertest helpers or build them with ROSE_BuildAPDU, decode them, and compare
 * fields, class names, error texts or the re-encoded bytes. No state is shared between tests, but
 * within a test one object is often decoded into again, so those checks also need a decode to
 * replace what the one before left behind.
 */
#include "framework/asn/Rose.h"

#include <gtest/gtest.h>

#include "framework/asn/Csta.h"
#include "framework/asn/tests/BerBytes.h"

namespace framework {
namespace {

using namespace bertest;

// The content is the invoke id 5 (02 01 05), the operation (02 01 op) and the argument, which must
// already be encoded. op fills a single INTEGER byte, so it has to stay within 0..127 to be read
// back as positive.
std::string Invoke(int op, const std::string& argument) {
  return Tlv(0xA1, Bytes({0x02, 0x01, 0x05, 0x02, 0x01, op}) + argument);
}

TEST(RoseTest, TextMessagesTravelAsOperation99) {
  TASN_Octet_String text;
  text.Value = "abc";
  std::string out;
  ROSE_BuildAPDU(ROSE_INVOKE, 5, ROSE_OPERATION_TEXT, &out, &text);
  // The length 0x0B is 11: three bytes of invoke id, three of operation (0x63 is 99) and five of
  // octet string.
  EXPECT_EQ(out, Bytes({0xA1, 0x0B, 0x02, 0x01, 0x05, 0x02, 0x01, 0x63, 0x04, 0x03, 'a', 'b', 'c'}));
  EXPECT_EQ(text.Value, "abc");  // the caller's argument is only lent

  TASN_ROSE_InvokeIndication invoke;
  BER_DecodeFromString(invoke, out);
  EXPECT_EQ(invoke.InvokeID->Value, 5);
  EXPECT_EQ(invoke.Operation->Value, 99);
  // An ASSERT, because the static_cast below is valid only when the argument really has this type.
  ASSERT_NE(dynamic_cast<TASN_Octet_String*>(invoke.Argument.get()), nullptr);
  EXPECT_EQ(static_cast<TASN_Octet_String&>(*invoke.Argument).Value, "abc");
  EXPECT_EQ(invoke.LinkedID, nullptr);

  std::string plain;
  // Without an argument a result shrinks to its invoke id: neither the inner sequence nor the
  // operation is written.
  ROSE_BuildAPDU(ROSE_RETURN_RESULT, 5, ROSE_OPERATION_TEXT, &plain, nullptr);
  EXPECT_EQ(plain, Bytes({0xA2, 0x03, 0x02, 0x01, 0x05}));
  std::string nothing;
  // For ROSE_RETURN_ERROR the builder leaves the output empty, even though an argument is given.
  ROSE_BuildAPDU(ROSE_RETURN_ERROR, 5, 1, &nothing, &text);
  EXPECT_TRUE(nothing.empty());
  // A null output has to be tolerated; the test passes this step by returning from it. The cast
  // picks the string overload over the stream one.
  ROSE_BuildAPDU(ROSE_INVOKE, 5, 1, static_cast<std::string*>(nullptr), &text);

  // A long text needs the long length form, and comes back whole in a result.
  text.Value = std::string(300, 'x');
  base::TMemoryStream stream;
  // The id 200 needs two content bytes (00 C8), since a lone C8 would be read as -56.
  ROSE_BuildAPDU(ROSE_RETURN_RESULT, 200, ROSE_OPERATION_TEXT, &stream, &text);
  std::string wire(reinterpret_cast<const char*>(stream.Memory()), static_cast<size_t>(stream.Size()));
  // 0x84 announces four length bytes, although two would be enough for this size.
  EXPECT_EQ(wire.substr(0, 2), Bytes({0xA2, 0x84}));
  TASN_ROSE_ResultRequest result;
  EXPECT_EQ(BER_DecodeFromString(result, wire), wire.size());
  EXPECT_EQ(result.InvokeID->Value, 200);
  ASSERT_NE(result.Result, nullptr);
  EXPECT_EQ(result.Result->Operation->Value, 99);
  EXPECT_EQ(static_cast<TASN_Octet_String&>(*result.Result->Result).Value, std::string(300, 'x'));
}

TEST(RoseTest, RefusalsCarryTheirTexts) {
  // The inner sequence names operation 12 but holds no result. The expected text shows 12 as hex
  // C, padded with spaces to eight places.
  const std::string noResult = Tlv(0xA2, Bytes({0x02, 0x01, 0x05}) + Tlv(0x30, Bytes({0x02, 0x01, 12})));
  EXPECT_EQ(DecodeError<TASN_ROSE_ResultRequest>(noResult),
            "TASN_ROSE_ResultStruct.BER_DecodeSequence: Unsupported ROSE_OperationID ($       C)");
  EXPECT_EQ(DecodeError<TASN_ROSE_InvokeIndication>(Invoke(17, "")),
            "TASN_ROSE_InvokeIndication.BER_DecodeSequence: Unsupported ROSE_OperationID ($      11)");
  EXPECT_EQ(DecodeError<TASN_ROSE_InvokeIndication>(Invoke(1, Tlv(0xA3, ""))),
            "BER_DecodeObjectChoice: object not recognized");
  // Error value 2 is refused, while the next test decodes value 1. This text pads its number with
  // zeros, unlike the operation texts above.
  EXPECT_EQ(DecodeError<TASN_ROSE_Error>(Tlv(0xA3, Bytes({0x02, 0x01, 0x05, 0x02, 0x01, 0x02}))),
            "TASN_ROSE_Error.BER_DecodeSequence: unsupported ROSE_Error_Value ($00000002)");
}

TEST(RoseTest, ErrorsWithAndWithoutParameter) {
  TASN_ROSE_Error error;
  BER_DecodeFromString(error, Tlv(0xA3, Bytes({0x02, 0x01, 0x05, 0x02, 0x01, 0x01})));
  EXPECT_EQ(error.InvokeID->Value, 5);
  EXPECT_EQ(error.Parameter, nullptr);

  // The parameter is 82 01 03, a context tag [2] with the value 3. Getting identical bytes back
  // shows that the tag survives decoding.
  const std::string withState = Tlv(0xA3, Bytes({0x02, 0x01, 0x06, 0x02, 0x01, 0x01, 0x82, 0x01, 0x03}));
  BER_DecodeFromString(error, withState);
  ASSERT_NE(error.Parameter, nullptr);
  EXPECT_STREQ(error.Parameter->ClassName(), "TASN_CSTA_stateErrors");
  EXPECT_EQ(static_cast<TASN_ENUMERATED&>(*error.Parameter).Value, 3);
  EXPECT_EQ(BER_EncodeToString(error), withState);
}

TEST(RoseTest, ChoiceOperationsDecodeEachAlternative) {
  const std::string connection = Tlv(0x6B, Bytes({0x82, 0x01, 0x07}));
  // The first two alternatives hold the connection's content directly under A0 or A1, in place of
  // its own tag 6B. The third needs two complete connections, each with its 6B.
  const std::string alternatives[] = {Tlv(0xA0, Bytes({0x82, 0x01, 0x07})), Tlv(0xA1, Bytes({0x82, 0x01, 0x07})),
                                      Tlv(0xA2, connection + connection)};
  const std::pair<int, const char*> expected[] = {
      {1, "TASN_CSTA_AlternateCallArgument_"}, {6, "TASN_CSTA_ConferenceCallArgument_"},
      {13, "TASN_CSTA_ReconnectCallArgument_"}, {16, "TASN_CSTA_TransferCallArgument_"}};
  const char* suffixes[] = {"HeldCall", "ActiveCall", "BothCalls"};
  // Runs four operations against three alternatives. Operation 1 with tag A2, for example, must
  // give TASN_CSTA_AlternateCallArgument_BothCalls.
  for (const auto& [op, prefix] : expected) {
    for (int i = 0; i < 3; ++i) {
      TASN_ROSE_InvokeIndication invoke;
      const std::string bytes = Invoke(op, alternatives[i]);
      BER_DecodeFromString(invoke, bytes);
      ASSERT_NE(invoke.Argument, nullptr);
      EXPECT_EQ(std::string(invoke.Argument->ClassName()), std::string(prefix) + suffixes[i]);
      EXPECT_EQ(BER_EncodeToString(invoke), bytes);
    }
  }
  const char* others[][3] = {
      {"TASN_CSTA_CallCompletionArgument_CampOn", "TASN_CSTA_CallCompletionArgument_CallBack",
       "TASN_CSTA_CallCompletionArgument_Intrude"},
      {"TASN_CSTA_DivertCallArgument_deflect", "TASN_CSTA_DivertCallArgument_pickup",
       "TASN_CSTA_DivertCallArgument_group"}};
  const std::string dialing = Bytes({0x80, 0x02, '4', '2'});
  // The three forms differ in more than the tag: a connection with the number wrapped in 62, a
  // connection with the bare number, and the number alone.
  const std::string divert[] = {Tlv(0xA0, connection + Tlv(0x62, dialing)), Tlv(0xA1, connection + dialing),
                                Tlv(0xA2, dialing)};
  for (int i = 0; i < 3; ++i) {
    TASN_ROSE_InvokeIndication invoke;
    // Only the tag byte is borrowed from alternatives[i]; the content is one connection id each
    // time, so the third argument is A2 03 82 01 07.
    BER_DecodeFromString(invoke, Invoke(3, alternatives[i].substr(0, 1) + Bytes({0x03, 0x82, 0x01, 0x07})));
    EXPECT_STREQ(invoke.Argument->ClassName(), others[0][i]);
    BER_DecodeFromString(invoke, Invoke(8, divert[i]));
    EXPECT_STREQ(invoke.Argument->ClassName(), others[1][i]);
  }
}

TEST(RoseTest, ForeignArgumentsAndRejects) {
  // An argument whose identifier does not fit a plain operation is no argument; its bytes are kept.
  TASN_ROSE_InvokeIndication invoke;
  BER_DecodeFromString(invoke, Invoke(2, Tlv(0x30, "")));
  EXPECT_EQ(invoke.Argument, nullptr);
  EXPECT_EQ(invoke.UnknownData, Bytes({0x30, 0x00}));

  // A linked id under [0] is read.
  BER_DecodeFromString(invoke, Tlv(0xA1, Bytes({0x02, 0x01, 0x05, 0x80, 0x01, 0x04, 0x02, 0x01, 0x02}) +
                                             Tlv(0x6B, "")));
  ASSERT_NE(invoke.LinkedID, nullptr);
  EXPECT_EQ(invoke.LinkedID->Value, 4);
  EXPECT_STREQ(invoke.Argument->ClassName(), "TASN_CSTA_AnswerCallArgument");

  // A reject: its invoke id may be NULL; the problem is kept aside.
  TASN_ROSE_ResultRequest reject;
  // 05 00 is the NULL that stands in for the invoke id, so InvokeIDPresent must be false.
  BER_DecodeFromString(reject, Tlv(0xA4, Bytes({0x05, 0x00, 0x80, 0x01, 0x01})));
  EXPECT_FALSE(reject.InvokeIDPresent);
  EXPECT_EQ(reject.Result, nullptr);
  BER_DecodeFromString(reject, Tlv(0xA4, Bytes({0x02, 0x01, 0x09, 0x81, 0x01, 0x02})));
  EXPECT_TRUE(reject.InvokeIDPresent);
  EXPECT_EQ(reject.InvokeID->Value, 9);
  // The problem is kept with its tag and length, and the bytes of the reject decoded before are
  // gone.
  EXPECT_EQ(reject.UnknownData, Bytes({0x81, 0x01, 0x02}));
}

}  // namespace
}  // namespace framework
