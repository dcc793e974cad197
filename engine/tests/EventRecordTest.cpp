/*
 * Checks how EventRecordBuilder turns parsed SIP messages into the fixed-size SIP_UA_EVENT record
 * handed to the callback. Most tests follow one path: parse a request, a response or both, reset a
 * record, call fillFromMessages with an event code, and compare the fields. The code decides which
 * message is read and which fields are filled, so several tests supply headers that must not show
 * up. The others cover the text fields, where a length byte of 255 marks a cut value, bodies too
 * long for Body, and the choice of a registration's lifetime.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "engine/sip/EventRecordBuilder.h"
#include "engine/tests/ParsedMessage.h"

namespace engine::sip {
namespace {

using engine::testing::parseMessage;

// The value of a short text field: its length byte and the zero-terminated characters after it.
struct ShortText {
  int lengthByte;
  std::string text;
};
// The text is read up to its zero and not by the length byte, because 255 there is a mark for a
// cut value and not a length. It relies on the field being terminated.
ShortText read(const uint8_t* field) {
  return {field[0], std::string(reinterpret_cast<const char*>(field + 1))};
}

bool allZero(const uint8_t* from, size_t count) {
  for (size_t i = 0; i < count; ++i)
    if (from[i] != 0) return false;
  return true;
}

// Some headers are here to be ignored or told apart: Event must not reach an INVITE record, the
// two Via headers must become one list, and the To has no tag yet. The long-party test searches
// this text for the exact From and To values, and replace throws if they are no longer found.
const char* kInvite =
    "INVITE sip:bob@127.0.0.1:5070 SIP/2.0\n"
    "Via: SIP/2.0/UDP 127.0.0.1:5060;branch=z9hG4bK1;rport\n"
    "Via: SIP/2.0/UDP 127.0.0.2:5060;branch=z9hG4bK0\n"
    "From: \"Alice\" <sip:alice@127.0.0.1>;tag=a1\n"
    "To: <sip:bob@127.0.0.1>\n"
    "Call-ID: c1@127.0.0.1\n"
    "CSeq: 1 INVITE\n"
    "Contact: <sip:alice@127.0.0.1:5060>\n"
    "Subject: lunch\n"
    "Call-Info: <http://127.0.0.1/a.png>;purpose=icon\n"
    "Event: presence\n"
    "Content-Type: application/sdp\n"
    "\n"
    "v=0\r\n";

// Differs from the request in the To tag, the Contact, the rport value and the number of Via
// headers, so an expected value shows which of the two messages it was read from.
const char* kOk =
    "SIP/2.0 200 OK\n"
    "Via: SIP/2.0/UDP 127.0.0.1:5060;branch=z9hG4bK1;rport=5060\n"
    "From: \"Alice\" <sip:alice@127.0.0.1>;tag=a1\n"
    "To: <sip:bob@127.0.0.1>;tag=b2\n"
    "Call-ID: c1@127.0.0.1\n"
    "CSeq: 1 INVITE\n"
    "Contact: <sip:bob@127.0.0.1:5070>\n"
    "Content-Type: application/sdp\n"
    "\n"
    "v=0\r\n";

// The cases sit on both sides of the limit: 254 characters fit and are counted as 254, while 255
// and 300 both store 254 characters under the length byte 255. A length byte of 254 therefore
// still means a whole value.
TEST(EventRecord, ShortTextKeepsAtMost254CharactersAndMarksLongValues) {
  struct Case {
    size_t length;
    int lengthByte;
    size_t stored;
  } cases[] = {{0, 0, 0}, {1, 1, 1}, {254, 254, 254}, {255, 255, 254}, {300, 255, 254}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.length);
    uint8_t field[256];
    // Filled with a non-zero byte so that the terminator checked below must have been written by
    // setShortText. For 254 stored characters it is the last byte, field[255].
    std::memset(field, 0xEE, sizeof field);
    EventRecordBuilder::setShortText(field, std::string(c.length, 'x'));
    EXPECT_EQ(field[0], c.lengthByte);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(field + 1)), std::string(c.stored, 'x'));
    EXPECT_EQ(field[1 + c.stored], 0);
  }
}

TEST(EventRecord, ListTextAppendsCommasAndCutsAt254) {
  ListText list;
  list.append("a");
  // An empty value still adds its comma, which keeps the number of commas equal to the number of
  // appended values.
  list.append("");
  list.append("bc");
  EXPECT_EQ(list.text(), "a,,bc,");

  ListText full;
  // Thirty values of ten characters and a comma would make 330. The cut at 254 keeps 23 whole
  // entries (253 characters) and the first character of the next, so a full list can end inside a
  // value.
  for (int i = 0; i < 30; ++i) full.append("0123456789");
  EXPECT_EQ(full.text().size(), 254u);
  EXPECT_EQ(full.text().substr(0, 22), "0123456789,0123456789,");
}

TEST(EventRecord, ResetZeroesEverythingButSizeAndTag) {
  SIP_UA_EVENT record;
  // The garbage makes sure that reset itself clears the record and does not lean on memory that
  // happened to be zero.
  std::memset(&record, 0x5A, sizeof record);
  EventRecordBuilder(record).reset(77);
  EXPECT_EQ(record.Size, 6196);
  EXPECT_EQ(record.UserTag, 77);
  // The first 8 bytes hold Size and UserTag, which were checked above; the rest, padding included,
  // has to be zero.
  EXPECT_TRUE(allZero(reinterpret_cast<uint8_t*>(&record) + 8, sizeof record - 8));
}

TEST(EventRecord, IncomingInviteTakesHeadersFromTheRequest) {
  auto invite = parseMessage(kInvite);
  auto ok = parseMessage(kOk);
  SIP_UA_EVENT record;
  EventRecordBuilder builder(record);
  // The record starts out uninitialized, so reset must come before any fill: fields that an event
  // does not use keep the zeros it wrote.
  builder.reset(5);
  // Three different numbers, so that swapped ids would be noticed.
  builder.setIds({.tid = 3, .did = 2, .cid = 1});
  builder.setCode(EVENT_CALL_INVITE);
  // Both messages are passed although this event takes its values from the request. The
  // expectations below would fail if the response were read, since its To has the tag b2 and its
  // Contact names bob.
  builder.fillFromMessages(EVENT_CALL_INVITE, invite.get(), ok.get());

  EXPECT_EQ(record.Code, EVENT_CALL_INVITE);
  EXPECT_EQ(record.Tid, 3);
  EXPECT_EQ(record.Did, 2);
  EXPECT_EQ(record.Cid, 1);
  // The 200 of the response passed along is not taken over for this event.
  EXPECT_EQ(record.Status, 0);
  EXPECT_EQ(read(record.From).text, "\"Alice\" <sip:alice@127.0.0.1>;tag=a1");
  EXPECT_EQ(read(record.To).text, "<sip:bob@127.0.0.1>");
  EXPECT_EQ(read(record.CallId).text, "c1@127.0.0.1");
  // Via, Contact and Call-Info are list fields, where each value is followed by a comma, even a
  // single one. From, To and Subject hold one value and have no comma.
  EXPECT_EQ(read(record.Via).text,
            "SIP/2.0/UDP 127.0.0.1:5060;branch=z9hG4bK1;rport,SIP/2.0/UDP 127.0.0.2:5060;branch=z9hG4bK0,");
  EXPECT_EQ(read(record.Contact).text, "<sip:alice@127.0.0.1:5060>,");
  EXPECT_EQ(read(record.Subject).text, "lunch");
  EXPECT_EQ(read(record.CallInfo).text, "<http://127.0.0.1/a.png>;purpose=icon,");
  EXPECT_EQ(read(record.ContentType).text, "application/sdp");
  EXPECT_STREQ(record.Body, "v=0\r\n");
  // The Event header is read only for MESSAGE, NOTIFY and SUBSCRIBE.
  EXPECT_EQ(read(record.Event).lengthByte, 0);
  EXPECT_EQ(record.Expires, 0);
}

TEST(EventRecord, AnswerEventsTakeHeadersAndStatusFromTheResponse) {
  auto invite = parseMessage(kInvite);
  auto ok = parseMessage(kOk);
  SIP_UA_EVENT record;
  EventRecordBuilder builder(record);
  builder.reset(5);
  // The same two messages as in the test before, with only the event code changed, so the code
  // alone moves the source from the request to the response.
  builder.fillFromMessages(EVENT_CALL_ANSWERED, invite.get(), ok.get());

  EXPECT_EQ(record.Status, 200);
  EXPECT_EQ(read(record.To).text, "<sip:bob@127.0.0.1>;tag=b2");
  EXPECT_EQ(read(record.Contact).text, "<sip:bob@127.0.0.1:5070>,");
  EXPECT_EQ(read(record.Via).text, "SIP/2.0/UDP 127.0.0.1:5060;branch=z9hG4bK1;rport=5060,");
  // Nothing else of either message.
  EXPECT_EQ(read(record.ContentType).lengthByte, 0);
  // Only the request has a Subject, while both messages have a Content-Type and a body, so these
  // checks rule out leftovers from either one.
  EXPECT_EQ(read(record.Subject).lengthByte, 0);
  EXPECT_EQ(record.Body[0], 0);
}

// A From or To too long for its field keeps its address and tag whole and gives up the display name and the
// parameters; only one whose address and tag alone do not fit is cut, and marked 255, so it is never read as
// another address.
TEST(EventRecord, ALongPartyKeepsItsAddressWholeOrIsMarkedCut) {
  const std::string pad(300, 'd');
  // The display name that fits beside an address: what the field's 254 characters leave after the address, its
  // tag, two quotes and a blank.
  const auto shown = [](const std::string& inner, const std::string& address) {
    return "\"" + inner.substr(0, 254 - address.size() - 3) + "\" " + address;
  };
  const std::string d230(230, 'd'), d229(229, 'd');
  // The inputs give way in different places: the display name is shortened, while long URI and
  // header parameters are dropped altogether. In the two cases cut inside a character or an
  // escape, the broken piece goes too, so 230 of the 231 free characters are used and the value is
  // 253 long. The long user leaves nothing to give up: 5 characters of "<sip:" and 249 of the user
  // fill the field, marked 255.
  struct Case {
    const char* what;
    std::string header;  // replaces "\"Alice\" <sip:alice@127.0.0.1>" in the From
    int lengthByte;      // 0: the stored text's length
    std::string stored;
  } cases[] = {
      {"a long display name", "\"" + pad + "\" <sip:alice@127.0.0.1:5070>", 0,
       shown(pad, "<sip:alice@127.0.0.1:5070>;tag=a1")},
      {"a long URI parameter", "<sip:alice@127.0.0.1;x=" + pad + ">", 0, "<sip:alice@127.0.0.1>;tag=a1"},
      {"a long header parameter", "\"Al\" <sip:alice@127.0.0.1>;p=" + pad, 0,
       "\"Al\" <sip:alice@127.0.0.1>;tag=a1"},
      // 231 characters are left for the name: the cut falls inside the last "\u00e9", or inside an escape.
      {"a name cut inside a character", "\"" + d230 + "\u00e9\" <sip:alice@h>", 0, "\"" + d230 + "\" <sip:alice@h>;tag=a1"},
      {"a name cut inside an escape", "\"" + d230 + "\\\"" + pad + "\" <sip:alice@h>", 0,
       "\"" + d230 + "\" <sip:alice@h>;tag=a1"},
      {"a name cut after an escape", "\"" + d229 + "\\\\" + pad + "\" <sip:alice@h>", 0,
       "\"" + d229 + "\\\\\" <sip:alice@h>;tag=a1"},
      {"a long user", "<sip:" + pad + "@127.0.0.1>", 255, "<sip:" + pad.substr(0, 249)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string text = kInvite;
    const std::string alice = "\"Alice\" <sip:alice@127.0.0.1>";
    // Only the From value is exchanged; the ;tag=a1 after it stays, which is why the stored values
    // end in that tag.
    text.replace(text.find(alice), alice.size(), c.header);
    auto invite = parseMessage(text);
    ASSERT_TRUE(invite);
    SIP_UA_EVENT record;
    EventRecordBuilder builder(record);
    builder.reset(1);
    // An INVITE event needs no response, so null is passed for it.
    builder.fillFromMessages(EVENT_CALL_INVITE, invite.get(), nullptr);
    EXPECT_EQ(read(record.From).text, c.stored);
    // A value that was shortened but kept its address whole reports its real length. Only the cut
    // address reports 255.
    EXPECT_EQ(read(record.From).lengthByte, c.lengthByte ? c.lengthByte : static_cast<int>(c.stored.size()));
    EXPECT_LE(c.stored.size(), 254u);
    // The field is 256 bytes: the length byte, up to 254 characters and this last byte, which has
    // to stay zero even when the field is full.
    EXPECT_EQ(record.From[255], 0);
  }
  // The To is read alike.
  std::string text = kInvite;
  // 23 is the length of the searched text, "To: " and the 19 characters of the address. The To of
  // this request has no tag, so 254 - 19 - 3 leaves 232 characters for the name.
  text.replace(text.find("To: <sip:bob@127.0.0.1>"), 23, "To: \"" + pad + "\" <sip:bob@127.0.0.1>");
  auto invite = parseMessage(text);
  SIP_UA_EVENT record;
  EventRecordBuilder builder(record);
  builder.reset(1);
  builder.fillFromMessages(EVENT_CALL_INVITE, invite.get(), nullptr);
  EXPECT_EQ(read(record.To).text, shown(pad, "<sip:bob@127.0.0.1>"));
}

// Body holds at most 2047 bytes and a zero; where that is not the whole body (a longer one, or one that a zero byte
// in it would end early for a reader of Body), BodyLength says how long the whole one is and the builder keeps it
// for the callback. The CSeq number comes with the headers.
TEST(EventRecord, BodyThatBodyCannotHoldWholeIsToldAndKept) {
  // whole is true where Body alone gives the complete body. The sizes 2047 and 2048 lie on either
  // side of the limit, and the final z of the 3000 bytes shows that the kept copy reaches to the
  // end. The body with a zero inside needs its explicit length of 12, since a plain literal would
  // end at "before".
  struct Case {
    const char* name;
    std::string body;
    bool whole;
  };
  const Case cases[] = {
      {"short", "hello", true},
      {"exactly 2047 bytes", std::string(2047, 'a'), true},
      {"2048 bytes", std::string(2048, 'a'), false},
      {"3000 bytes", std::string(2999, 'b') + "z", false},
      {"a zero byte inside", std::string("before\0after", 12), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string message =
        "MESSAGE sip:bob@127.0.0.1 SIP/2.0\n"
        "Via: SIP/2.0/UDP 127.0.0.1:5060;branch=z9hG4bK7\n"
        "From: <sip:alice@127.0.0.1>;tag=a\n"
        "To: <sip:bob@127.0.0.1>\n"
        "Call-ID: m1\n"
        "CSeq: 4711 MESSAGE\n"
        "Content-Type: text/plain\n"
        "\n" + c.body;
    auto request = parseMessage(message);
    ASSERT_TRUE(request);
    SIP_UA_EVENT record;
    EventRecordBuilder builder(record);
    builder.reset(1);
    builder.fillFromMessages(EVENT_MESSAGE_NEW, request.get(), nullptr);
    // For 2048 bytes this is 2047, with the terminator in Body[2047]; for "hello" it is 5.
    const size_t stored = std::min<size_t>(c.body.size(), 2047);
    // Built with a length, so the bytes after an embedded zero are compared as well: Body does
    // hold all 12 of them, although a reader that stops at the zero would see 6.
    EXPECT_EQ(std::string(record.Body, stored), c.body.substr(0, stored));
    EXPECT_EQ(record.Body[stored], 0);
    // A BodyLength of 0 means that nothing is missing from Body, not that the body is empty.
    // EventLog::callback relies on this when it asks for the whole body only above 0.
    EXPECT_EQ(record.BodyLength, c.whole ? 0u : c.body.size());
    EXPECT_EQ(std::string(builder.wholeBody()), c.whole ? std::string() : c.body);
    EXPECT_EQ(record.BodyId, 0u);  // the event thread gives it, for the callback
    EXPECT_EQ(record.CSeq, 4711u);
    EXPECT_EQ(read(record.ContentType).text, "text/plain");
  }
}

// Three separate Accept headers have to end up in one comma-terminated list, in the order of the
// message. Event is filled here because the message is a SUBSCRIBE.
TEST(EventRecord, SubscribeListsEveryAcceptValueAndTheEvent) {
  auto subscribe = parseMessage(
      "SUBSCRIBE sip:bob@127.0.0.1 SIP/2.0\n"
      "Via: SIP/2.0/UDP 127.0.0.1:5060;branch=z9hG4bK9\n"
      "From: <sip:alice@127.0.0.1>;tag=a\n"
      "To: <sip:bob@127.0.0.1>\n"
      "Call-ID: s1\n"
      "CSeq: 1 SUBSCRIBE\n"
      "Event: presence\n"
      "Accept: application/pidf+xml\n"
      "Accept: application/xpidf+xml\n"
      "Accept: multipart/related\n"
      "\n");
  SIP_UA_EVENT record;
  EventRecordBuilder builder(record);
  builder.reset(1);
  builder.fillFromMessages(EVENT_WATCHER_NEW, subscribe.get(), nullptr);
  EXPECT_EQ(read(record.Event).text, "presence");
  EXPECT_EQ(read(record.Accept).text, "application/pidf+xml,application/xpidf+xml,multipart/related,");
  // Accept is larger than one 256-byte text field; what lies behind the first 256 bytes has to
  // stay as reset left it.
  EXPECT_TRUE(allZero(record.Accept + 256, 256));
}

TEST(EventRecord, ReferCarriesReferToAndAnEmptyReferredByWhenAbsent) {
  auto refer = parseMessage(
      "REFER sip:bob@127.0.0.1 SIP/2.0\n"
      "Via: SIP/2.0/UDP 127.0.0.1:5060;branch=z9hG4bK5\n"
      "From: <sip:alice@127.0.0.1>;tag=a\n"
      "To: <sip:bob@127.0.0.1>;tag=b\n"
      "Call-ID: r1\n"
      "CSeq: 2 REFER\n"
      "Refer-To: <sip:carol@127.0.0.1>\n"
      "\n");
  SIP_UA_EVENT record;
  EventRecordBuilder builder(record);
  builder.reset(1);
  builder.fillFromMessages(EVENT_CALL_REFER, refer.get(), nullptr);
  EXPECT_EQ(read(record.ReferTo).text, "<sip:carol@127.0.0.1>");
  // A header that is not in the message leaves a length byte of 0, the same as an empty value.
  EXPECT_EQ(read(record.ReferredBy).lengthByte, 0);
}

TEST(EventRecord, ExpiresIsFilledOnlyForRegistrationSuccess) {
  // Ends without the blank line that closes the headers, so that each case can add its own header
  // first.
  const std::string head =
      "SIP/2.0 200 OK\n"
      "Via: SIP/2.0/UDP 127.0.0.1:5060;branch=z9hG4bK3\n"
      "From: <sip:alice@127.0.0.1>;tag=a\n"
      "To: <sip:alice@127.0.0.1>;tag=r\n"
      "Call-ID: reg1\n"
      "CSeq: 2 REGISTER\n"
      "User-Agent: registrar\n"
      "Allow: INVITE, ACK\n";
  // On success a missing header gives -1, which keeps "not told" apart from a lifetime of 0, and a
  // number too large for 32 bits is held at INT32_MAX. For the other two events the field keeps
  // its 0 from reset, even when the header says 3600.
  struct Case {
    std::string extra;
    int32_t code;
    int32_t expires;
  } cases[] = {
      {"", EVENT_REGISTRATION_SUCCESS, -1},
      {"Expires: 3600\n", EVENT_REGISTRATION_SUCCESS, 3600},
      {"Expires: 99999999999\n", EVENT_REGISTRATION_SUCCESS, INT32_MAX},
      {"Expires: 3600\n", EVENT_REGISTRATION_FAILURE, 0},
      {"", EVENT_MESSAGE_ANSWERED, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.extra + std::to_string(c.code));
    auto response = parseMessage(head + c.extra + "\n");
    SIP_UA_EVENT record;
    EventRecordBuilder builder(record);
    builder.reset(1);
    // Without a request there is no contact of our own to look for, so a success can only take its
    // lifetime from the Expires header.
    builder.fillFromMessages(c.code, nullptr, response.get());
    EXPECT_EQ(record.Expires, c.expires);
    // The status comes from the response whatever the event code is, so even the failure event
    // shows 200 here.
    EXPECT_EQ(record.Status, 200);
    if (c.code == EVENT_REGISTRATION_SUCCESS) {
      EXPECT_EQ(read(record.UserAgent).text, "registrar");
      // The blank after the comma in "INVITE, ACK" is gone: the header is split into its values
      // and each is appended on its own.
      EXPECT_EQ(read(record.Allow).text, "INVITE,ACK,");
    } else {
      // The response does carry a User-Agent; it is left out because of the event code.
      EXPECT_EQ(read(record.UserAgent).lengthByte, 0);
    }
  }
}

// The lifetime of a registration success is that of our own binding: registrars give it as the expires parameter
// of each binding they list, often without an Expires header, and list other devices' bindings beside ours.
TEST(EventRecord, RegistrationExpiryIsOurOwnContactsThenTheHeader) {
  const std::string registerHead =
      "REGISTER sip:127.0.0.1:5060 SIP/2.0\n"
      "Via: SIP/2.0/UDP 127.0.0.1:5070;branch=z9hG4bK9\n"
      "From: <sip:alice@127.0.0.1>;tag=a\n"
      "To: <sip:alice@127.0.0.1>\n"
      "Call-ID: reg2\n"
      "CSeq: 3 REGISTER\n";
  const std::string okHead =
      "SIP/2.0 200 OK\n"
      "Via: SIP/2.0/UDP 127.0.0.1:5070;branch=z9hG4bK9\n"
      "From: <sip:alice@127.0.0.1>;tag=a\n"
      "To: <sip:alice@127.0.0.1>;tag=r\n"
      "Call-ID: reg2\n"
      "CSeq: 3 REGISTER\n";
  // The transport parameter does not count when bindings are compared: one case answers with the
  // same user, host and port but without it, and still matches.
  const std::string ours = "Contact: <sip:alice@127.0.0.1:5070;transport=udp>\n";
  // The cases fix an order: the expires of our own contact, then the Expires header, then 0 if the
  // request was a removal, and -1 if nothing tells. A contact is ours only if user, host and port
  // agree, so of 3000, 300 and 50 in the second case the 300 is taken. A removal yields 0 only
  // when the answer has no header of its own; with Expires: 5 it yields 5.
  struct Case {
    const char* what;
    std::string request, response;
    int32_t expires;
  } cases[] = {
      {"granted on our contact, no header", ours + "Expires: 600\n",
       "Contact: <sip:alice@127.0.0.1:5070;transport=udp>;expires=120\n", 120},
      {"ours among other bindings", ours + "Expires: 600\n",
       "Contact: <sip:alice@10.1.1.1:5090>;expires=3000, <sip:alice@127.0.0.1:5070;transport=udp>;expires=300\n"
       "Contact: <sip:alice@127.0.0.1:5071>;expires=50\n",
       300},
      {"our contact wins over the header", ours, "Contact: <sip:alice@127.0.0.1:5070>;expires=90\nExpires: 3600\n",
       90},
      {"other bindings only: the header", ours, "Contact: <sip:alice@127.0.0.1:5071>;expires=50\nExpires: 45\n", 45},
      {"port 5060 when absent", "Contact: <sip:alice@127.0.0.1>\n", "Contact: <sip:alice@127.0.0.1:5060>;expires=77\n",
       77},
      {"another user at our address is not ours", ours, "Contact: <sip:bob@127.0.0.1:5070>;expires=50\n", -1},
      {"removal by Expires: 0, nothing listed", ours + "Expires: 0\n", "", 0},
      {"removal by the contact's expires=0", "Contact: <sip:alice@127.0.0.1:5070>;expires=0\n",
       "Contact: <sip:alice@10.1.1.1:5090>;expires=3000\n", 0},
      {"removal of every binding", "Contact: *\nExpires: 0\n", "", 0},
      {"removal answered with a header", ours + "Expires: 0\n", "Expires: 5\n", 5},
      {"nothing tells", ours, "", -1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The blank line added here closes the headers, so the case strings must end each header line
    // themselves.
    auto request = parseMessage(registerHead + c.request + "\n");
    auto response = parseMessage(okHead + c.response + "\n");
    ASSERT_TRUE(request && response);
    SIP_UA_EVENT record;
    EventRecordBuilder builder(record);
    builder.reset(1);
    // The request is passed as well, since it tells which contact is our own and whether a removal
    // was asked for.
    builder.fillFromMessages(EVENT_REGISTRATION_SUCCESS, request.get(), response.get());
    EXPECT_EQ(record.Expires, c.expires);
  }
}

}  // namespace
}  // namespace engine::sip
