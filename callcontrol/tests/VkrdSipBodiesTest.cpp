// The three message bodies the binding builds, as golden texts, with outside texts escaped as XML.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "callcontrol/binding/VkrdSipLibrary.h"

namespace callcontrol {
namespace {

// Fixes the atom id, which ends up as atomid="4242" in the document. Without the override the
// golden texts below could not be compared as whole strings. It works because AtomId is virtual
// and the body builder asks for it through the object.
class FixedClockLibrary : public TVKRD_SIP_Library {
 protected:
  uint32_t AtomId() override { return 4242; }
};

// Whole documents are compared, so the order of the elements, the CRLF line ends and the space
// before each "/>" are all part of what is checked.
TEST(VkrdSipBodies, PresenceDocument) {
  FixedClockLibrary library;
  const std::string head =
      "<?xml version=\"1.0\"?>\r\n"
      "<!DOCTYPE presence\r\n"
      "PUBLIC \"-//IETF//DTD RFCxxxx XPIDF 1.0//EN\" \"xpidf.dtd\">\r\n"
      "<presence>\r\n";
  // The address is passed bare and comes back twice, each time with "sip:" in front but with a
  // different ending: ";method=SUBSCRIBE" for the presentity, ";user=ip" for the address element.
  EXPECT_EQ(library.UA_BUILD_PRESENCE_MESSAGE_BODY("ann@example.org", "open", "online", "Back at 3"),
            head +
                "<presentity uri=\"sip:ann@example.org;method=SUBSCRIBE\" />\r\n"
                "<atom atomid=\"4242\">\r\n"
                "<address uri=\"sip:ann@example.org;user=ip\">\r\n"
                "<status status=\"open\" />\r\n"
                "<msnsubstatus substatus=\"online\" />\r\n"
                "</address>\r\n"
                "</atom>\r\n"
                "<note>Back at 3</note>\r\n"
                "</presence>\r\n");
  // No note line for an empty note; every inserted text escaped.
  EXPECT_EQ(library.UA_BUILD_PRESENCE_MESSAGE_BODY("a\"b@h", "inuse", "on-the-phone", ""),
            head +
                "<presentity uri=\"sip:a&quot;b@h;method=SUBSCRIBE\" />\r\n"
                "<atom atomid=\"4242\">\r\n"
                "<address uri=\"sip:a&quot;b@h;user=ip\">\r\n"
                "<status status=\"inuse\" />\r\n"
                "<msnsubstatus substatus=\"on-the-phone\" />\r\n"
                "</address>\r\n"
                "</atom>\r\n"
                "</presence>\r\n");
  // Each text tries to break out of its place. Put in unescaped, the second argument would close
  // its own status element and open another one.
  std::string hostile = library.UA_BUILD_PRESENCE_MESSAGE_BODY(
      "ann@h", "open\"/><status status=\"x", "a<b", "Tom & \"Jerry\" </note><evil/>'");
  EXPECT_NE(hostile.find("<status status=\"open&quot;/&gt;&lt;status status=&quot;x\" />\r\n"), std::string::npos);
  EXPECT_NE(hostile.find("<msnsubstatus substatus=\"a&lt;b\" />\r\n"), std::string::npos);
  // The note holds all five characters that XML escapes. The ampersand needs care: if it were
  // replaced after the others, "&lt;" would turn into "&amp;lt;".
  EXPECT_NE(hostile.find("<note>Tom &amp; &quot;Jerry&quot; &lt;/note&gt;&lt;evil/&gt;&apos;</note>\r\n"),
            std::string::npos)
      << hostile;
  EXPECT_EQ(hostile.find("<evil"), std::string::npos);
}

TEST(VkrdSipBodies, DialogInfoDocumentForEachState) {
  TVKRD_SIP_Library library;
  const std::string head =
      "<?xml version=\"1.0\"?>\r\n"
      "<dialog-info xmlns=\"urn:ietf:params:xml:ns:dialog-info\" version=\"0\" state=\"full\" "
      "entity=\"sip:ann@h\">\r\n";
  // The space before ">" belongs to the expected text. The fourth argument, "ignored", must turn
  // up nowhere in the document.
  const std::string attributes = "<dialog id=\"d1\" call-id=\"c@h\" local-tag=\"lt\" remote-tag=\"rt\" >\r\n";
  struct Case {
    uint16_t state;
    std::string middle;
  };
  const std::vector<Case> cases = {
      {1, attributes + "<state>trying</state>\r\n</dialog>\r\n"},
      {2, attributes + "<state>trying</state>\r\n</dialog>\r\n"},
      {3, attributes + "<state>early</state>\r\n</dialog>\r\n"},
      {4, attributes + "<state>confirmed</state>\r\n</dialog>\r\n"},
      // Any other state: no dialog element at all, so the document stays well-formed.
      {0, ""},
      {5, ""},
      {65535, ""},
  };
  for (const auto& c : cases)
    EXPECT_EQ(library.UA_BUILD_DIALOG_INFO_MESSAGE_BODY("sip:ann@h", "d1", "c@h", "ignored", "lt", "rt", c.state),
              head + c.middle + "</dialog-info>\r\n")
        << c.state;

  // Empty values leave their attributes out; a display name in the entity is escaped.
  EXPECT_EQ(library.UA_BUILD_DIALOG_INFO_MESSAGE_BODY("\"Bob <&> Co\" <sip:bob@h>", "", "c@h", "", "", "r\"t", 4),
            "<?xml version=\"1.0\"?>\r\n"
            "<dialog-info xmlns=\"urn:ietf:params:xml:ns:dialog-info\" version=\"0\" state=\"full\" "
            "entity=\"&quot;Bob &lt;&amp;&gt; Co&quot; &lt;sip:bob@h&gt;\">\r\n"
            "<dialog call-id=\"c@h\" remote-tag=\"r&quot;t\" >\r\n"
            "<state>confirmed</state>\r\n"
            "</dialog>\r\n"
            "</dialog-info>\r\n");
}

// Only the signal comes from the caller, as a character rather than a number; the duration is 250
// in both bodies.
TEST(VkrdSipBodies, TouchToneBody) {
  TVKRD_SIP_Library library;
  EXPECT_EQ(library.UA_BUILD_TOUCH_TONE_MESSAGE_BODY('#'), "Signal=#\r\nDuration=250\r\n");
  EXPECT_EQ(library.UA_BUILD_TOUCH_TONE_MESSAGE_BODY('7'), "Signal=7\r\nDuration=250\r\n");
}

}  // namespace
}  // namespace callcontrol
