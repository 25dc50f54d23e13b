/*
 * Checks three things about the redirector: the names its component gives for command, error and
 * notification codes, the decoding of whole server replies, and the creation of a registered class
 * from its id. The reply tests load a corpus file with Seed and pass its bytes to Decode, so they
 * need the fuzz corpus at its place relative to ZANVIL_TEST_DATA_DIR.
 */
#include "service/redirector/redirector_component.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>

#include "service/zevu2/zevu2.h"

namespace Vexil {
namespace {

// A file that cannot be opened gives an empty string; nothing is reported here.
std::string Seed(const char* name) {
  std::ifstream in(std::string(ZANVIL_TEST_DATA_DIR) + "/../../../fuzz/corpus/server_instance_info/" + name,
                   std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Callers pass a temporary string and read the object afterwards, so the decoded strings must not
// point into body.
bool Decode(Tdf& object, const std::string& body) {
  Zevu2Decoder decoder(false);
  return decoder.decode(object, reinterpret_cast<const uint8_t*>(body.data()),
                        static_cast<uint32_t>(body.size()));
}

TEST(RedirectorComponentTest, NamesItsCommandAndErrors) {
  RedirectorComponent component(nullptr);
  EXPECT_STREQ(component.getComponentName(), "RedirectorComponent");
  EXPECT_STREQ(component.getCommandName(1), "getServerInstance");
  EXPECT_STREQ(component.getCommandName(2), "");
  EXPECT_STREQ(component.getErrorName(0x00010005), "REDIRECTOR_SERVER_NOT_FOUND");
  EXPECT_STREQ(component.getErrorName(0x000A0005), "REDIRECTOR_INVALID_PARAMETER");
  // The low half 0005 matches the two codes above, but no name belongs to the upper half 000B.
  EXPECT_STREQ(component.getErrorName(0x000B0005), "");
  EXPECT_STREQ(component.getErrorName(0x00010009), "");  // another component's code
  EXPECT_STREQ(component.getNotificationName(1), "");
}

TEST(RedirectorClassesTest, RepliesDecodeWithEitherAddress) {
  Redirector::ServerInstanceInfo ip;
  ASSERT_TRUE(Decode(ip, Seed("ip_address")));
  ASSERT_NE(ip.mAddress.ipAddress(), nullptr);
  EXPECT_STREQ(ip.mAddress.ipAddress()->mHostName.c_str(), "instance.test");
  EXPECT_EQ(ip.mAddress.ipAddress()->mIp, 0x7F000001u);
  EXPECT_EQ(ip.mAddress.ipAddress()->mPort, 10744);
  EXPECT_TRUE(ip.mSecure);
  ASSERT_EQ(ip.mMessages.size(), 1u);
  EXPECT_STREQ(ip.mMessages.at(0).c_str(), "welcome");

  // Another member decodes, but nobody may read it as an IP address.
  Redirector::ServerInstanceInfo xbox;
  ASSERT_TRUE(Decode(xbox, Seed("xbox_address")));
  EXPECT_EQ(xbox.mAddress.getActiveMemberIndex(), 1);
  EXPECT_EQ(xbox.mAddress.ipAddress(), nullptr);

  Redirector::ServerInstanceInfo none;
  // A reply without an address is still a valid reply; only the address look-up comes back null.
  ASSERT_TRUE(Decode(none, Seed("no_address")));
  EXPECT_EQ(none.mAddress.ipAddress(), nullptr);

  Redirector::ServerInstanceInfo truncated;
  EXPECT_FALSE(Decode(truncated, Seed("truncated")));
}

TEST(RedirectorClassesTest, ServerInfoDataTravelsAsARegisteredClass) {
  ASSERT_TRUE(Redirector::RegisterServerInfoData());
  // Registering a second time must succeed too, so callers need not track whether it was done.
  ASSERT_TRUE(Redirector::RegisterServerInfoData());
  EXPECT_STREQ(RegisteredTdfName(0xDBFBD5BC), "Vexil::Redirector::ServerInfoData");
  Tdf* made = CreateRegisteredTdf(0xDBFBD5BC, kGroupDefault);
  ASSERT_NE(made, nullptr);
  EXPECT_EQ(made->getTdfId(), 0xDBFBD5BCu);
  EXPECT_TRUE(made->isRegisteredTdf());
  auto* data = static_cast<Redirector::ServerInfoData*>(made);
  // Nothing was decoded into the object, so these are the values its construction sets.
  EXPECT_EQ(data->mMasterInstance.mId, -1);
  EXPECT_TRUE(data->mMasterInstance.mInService);
  // Freed in the group it was created in.
  GroupDelete(kGroupDefault, made);
}

}  // namespace
}  // namespace Vexil
