/*
 * Checks the XML reader on literal texts: path lookup, stepping between siblings, decoding of
 * content, and conversion to integers and IPv4 addresses. The lookups return pointers into the
 * text, and the tests pass these on to the content functions or to a further lookup whose path
 * starts with a dot. Two shared documents serve the lookup tests, while the others use short
 * inline snippets.
 */
#include "net/xml/vorm_xml.h"

#include <gtest/gtest.h>

#include <string>

namespace {

const char kSoapFault[] =
    "<?xml version=\"1.0\"?>\r\n"
    "<SOAP-ENV:Envelope xmlns:SOAP-ENV=\"http://schemas.xmlsoap.org/soap/envelope/\">"
    "<SOAP-ENV:Body><SOAP-ENV:Fault><faultcode>SOAP-ENV:Client</faultcode>"
    "<detail><UPnPError xmlns=\"urn:schemas-upnp-org:control-1-0\"><errorCode>725</errorCode>"
    "<errorDescription>OnlyPermanentLeasesSupported</errorDescription></UPnPError></detail>"
    "</SOAP-ENV:Fault></SOAP-ENV:Body></SOAP-ENV:Envelope>";

// The comment holds tag-like text, so a reader that ended it at the first '>' would take 'nested'
// for an element. The outer device has no UDN, so uuid:abc can only come from the inner one.
const char kDescription[] =
    "<?xml version=\"1.0\"?><!-- a comment <with><nested/></with> angle brackets -->"
    "<root><specVersion><major>1</major></specVersion>"
    "<device><deviceType>urn:x:InternetGatewayDevice:1</deviceType>"
    "<deviceList><device><deviceType>urn:x:WANConnectionDevice:1</deviceType><UDN>uuid:abc</UDN>"
    "<serviceList><service><serviceType>a</serviceType></service>"
    "<service><serviceType>b</serviceType></service><service/></serviceList>"
    "</device></deviceList></device></root>";

std::string Text(const char* element, const char* fallback = "-") {
  char out[128];
  int32_t n = VormXmlContent(element, out, sizeof(out), fallback);
  return n < 0 ? "<fail>" : std::string(out, static_cast<size_t>(n));
}

TEST(VormXml, WildcardPathFindsFaultUnderAnyPrefix) {
  const char* fault = VormXmlFind(kSoapFault, "%*:Envelope.%*:Body.%*:Fault");
  ASSERT_NE(fault, nullptr);
  EXPECT_EQ(std::string(fault, 15), "<SOAP-ENV:Fault");
  EXPECT_EQ(VormXmlContentInt(VormXmlFind(fault, ".detail.UPnPError.errorCode"), -1), 725);
  std::string other = kSoapFault;
  // Only the prefix with its colon is replaced, so xmlns:SOAP-ENV= stays and 's' is never
  // declared: the match goes by the tag name as written.
  for (size_t at; (at = other.find("SOAP-ENV:")) != std::string::npos;) other.replace(at, 9, "s:");
  EXPECT_NE(VormXmlFind(other.c_str(), "%*:Envelope.%*:Body.%*:Fault.detail"), nullptr);
  EXPECT_EQ(VormXmlFind(kSoapFault, "Envelope"), nullptr);
}

TEST(VormXml, NamesMatchWholeAndSiblingsWalk) {
  // 'device' must not stop at 'deviceList'; the walk goes past the comment.
  const char* device = VormXmlFind(kDescription, "root.device.deviceList.device");
  ASSERT_NE(device, nullptr);
  EXPECT_EQ(Text(VormXmlFind(device, ".UDN")), "uuid:abc");
  EXPECT_EQ(VormXmlFind(kDescription, "root.devic"), nullptr);
  const char* service = VormXmlFind(device, ".serviceList.service");
  EXPECT_EQ(Text(VormXmlFind(service, ".serviceType")), "a");
  service = VormXmlNextSame(service);
  EXPECT_EQ(Text(VormXmlFind(service, ".serviceType")), "b");
  service = VormXmlNextSame(service);
  ASSERT_NE(service, nullptr);
  EXPECT_EQ(Text(service, "empty"), "empty");  // empty-element tag gives the default
  EXPECT_EQ(VormXmlNextSame(service), nullptr);
}

TEST(VormXml, ContentDecoding) {
  // Outer blanks go while inner ones stay, an unknown entity keeps its text with '~' in place of
  // '&', and CDATA is copied undecoded. &#233; is 0xE9 and comes out as the UTF-8 pair C3 A9, the
  // same bytes as the raw character before it.
  struct Case {
    const char* xml;
    const char* text;
  } cases[] = {
      {"<a>a &amp; b </a>", "a & b"},
      {"<a>  &lt;&gt;&quot;&apos;&#65;&#x42;</a>", "<>\"'AB"},
      {"<a>x&bogus;y</a>", "x~bogus;y"},
      {"<a><![CDATA[<raw> &amp;]]></a>", "<raw> &amp;"},
      {"<a>\xc3\xa9&#233;</a>", "\xc3\xa9\xc3\xa9"},
      {"<a/>", "-"},
      {"<a>cut", "cut"},
  };
  for (const Case& c : cases) EXPECT_EQ(Text(c.xml), c.text) << c.xml;
  char small[4];
  // Four bytes hold three characters and the terminator, so the text is cut and the count is 3.
  EXPECT_EQ(VormXmlContent("<a>abcdef</a>", small, sizeof(small), nullptr), 3);
  EXPECT_STREQ(small, "abc");
  EXPECT_EQ(VormXmlContent("<a/>", small, sizeof(small), nullptr), -1);
  EXPECT_EQ(VormXmlContent("<a>x</a>", small, 0, ""), -1);
}

TEST(VormXml, NumbersAndAddresses) {
  EXPECT_EQ(VormXmlContentInt("<n> -42x</n>", 7), -42);
  EXPECT_EQ(VormXmlContentInt("<n>+5</n>", 7), 5);
  EXPECT_EQ(VormXmlContentInt("<n/>", 7), 7);
  EXPECT_EQ(VormXmlContentInt("<n>abc</n>", 7), 7);
  EXPECT_EQ(VormXmlContentInt("<n>99999999999</n>", 7), 2147483647);
  // The first octet lands in the highest byte. Three parts, or an octet above 255, give the
  // default.
  EXPECT_EQ(VormXmlContentAddr("<ip>10.1.2.3</ip>", 1), 0x0a010203u);
  EXPECT_EQ(VormXmlContentAddr("<ip>10.1.2</ip>", 1), 1u);
  EXPECT_EQ(VormXmlContentAddr("<ip>10.1.2.256</ip>", 1), 1u);
}

TEST(VormXml, CutTextsEndTheSearch) {
  // Each text stops inside a construct or is empty; in the tag with x the '>' sits inside quotes
  // and must not close it.
  const char* cut[] = {"<root><a", "<root><!-- open", "<root><![CDATA[x", "<?pi", "<root><a x=\">\"", ""};
  for (const char* text : cut) {
    EXPECT_EQ(VormXmlFind(text, "root.a.b"), nullptr) << text;
    EXPECT_EQ(VormXmlNext(text), nullptr) << text;
  }
}

}  // namespace
