/*
 * Checks the core data classes mostly through their encoded form. Objects are filled in by hand
 * and compared with fixed hex strings, read from fixture files whose maps are out of order, or
 * encoded and decoded again into a fresh object. Further tests cover union switching, case folding
 * of keys and the names and defaults that other code can see. The fixtures are shared with the
 * fuzzer's corpus, so changing a file there can change results here.
 */
#include "service/core/core_classes.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>

#include "service/zevu2/zevu2.h"

namespace Vexil {
namespace {

// Encodes an object and returns the bytes as lowercase hex, high digit first, so 0xA7 becomes
// "a7". A failed encode marks the test as failed but does not stop it; the comparison then runs on
// whatever reached the buffer.
std::string Hex(Tdf& object) {
  RawBuffer buffer;
  // 64 bytes is only a starting size. The strings of the ClientInfo case alone take 81 bytes, so
  // the buffer has to grow during encoding.
  buffer.allocate(64, true, kGroupDefault);
  Zevu2Encoder encoder;
  EXPECT_TRUE(encoder.encode(object, &buffer));
  static const char* digits = "0123456789abcdef";
  std::string out;
  for (uint32_t i = 0; i < buffer.datasize(); ++i) {
    out += digits[buffer.head()[i] >> 4];
    out += digits[buffer.head()[i] & 15];
  }
  return out;
}

std::string Fixture(const char* name) {
  std::ifstream in(std::string(ZANVIL_TEST_DATA_DIR) + "/../../../fuzz/corpus/service_notifications/" + name,
                   std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The empty check matters because substr(1) on an empty string throws std::out_of_range. A file
  // that can't be opened thus gives an empty body.
  return bytes.empty() ? bytes : bytes.substr(1);  // the first byte picks the class for the fuzzer
}

template <class T>
bool Decode(T& object, const std::string& body) {
  Zevu2Decoder decoder(false);
  return decoder.decode(object, reinterpret_cast<const uint8_t*>(body.data()),
                        static_cast<uint32_t>(body.size()));
}

// Golden bytes worked out by hand from the member tables: 4-byte headers of
// tag and type, signed varints, strings with their terminator, structs
// closed by a 0 byte, unions as index then the member under tag 0xDA1B35.
TEST(CoreClassesTest, GoldenEncodings) {
  // The latency map is left empty on purpose of the comparison: it adds no bytes, and the quality
  // data (bb1bf3) follows the address directly. Zero integers, by contrast, are written.
  NetworkInfo info;
  ASSERT_TRUE(info.mAddress.switchActiveMember(NetworkAddress::kIpPair));
  EXPECT_EQ(Hex(info),
            "8649320602da1b3503978a7003a700000000c2fcb4000000a6ea7003a700000000c2fcb400000000"
            "bb1bf303922c330000ba1d340000d62c33000000");

  UserIdentification user;
  // The first varint byte holds six value bits and later ones seven. 300 is 4 * 64 + 44, so it
  // becomes ac (44 with the continuation bit) and 04.
  user.mUserId = 300;
  user.mName.set("ann");
  EXPECT_EQ(Hex(user), "869900000086cbe300009788a20200978a640000a6400000ac04ba1b650104616e6e00");

  ClientInfo client;
  client.mSdkVersion.set("3.5.1.1");
  client.mSdkBuildStamp.set("Oct 12 2010 16:41:10");
  client.mClientName.set("QV Zanvil");
  client.mClientSkuId.set("WW");
  client.mClientVersion.set("0.1");
  client.mNetworkLibraryVersion.set("8.5.3.0");
  client.mEnvironment.set("prod");
  // Needs five bytes, 93 d5 f2 d6 0c: the low six bits are 0x13, which gives 93 with the
  // continuation bit.
  client.mLocale = 0x656E5553;
  client.mMacAddress.set("$0a1b2c3d4e5f");
  client.mPlatform.set("Windows");
  EXPECT_EQ(
      Hex(client),
      "8b392b0108332e352e312e31008b4a6d01154f637420313220323031302031363a34313a3130008ecbb4010a5156205a616e76"
      "696c008f3af501035757008f69720104302e310093392b0108382e352e332e300096ed80010570726f6400b2f8c00093d5f2d6"
      "0cb618c0010e2430613162326333643465356600c2c874010857696e646f777300");
}

TEST(CoreClassesTest, AddressUnionSwitchesAndRefusesUnknownMembers) {
  NetworkAddress address;
  EXPECT_EQ(address.getActiveMemberIndex(), TdfUnion::kNone);
  ASSERT_TRUE(address.switchActiveMember(NetworkAddress::kIpPair));
  address.ipPair()->mExternalAddress.mIp = 0x0A000001;
  ASSERT_TRUE(address.switchActiveMember(NetworkAddress::kHostName));
  // Switching to the host name ends the ip pair's turn, so a pointer taken from ipPair() earlier
  // must not be used after a switch.
  EXPECT_EQ(address.ipPair(), nullptr);
  address.switchActiveMember(5);
  EXPECT_EQ(address.getActiveMemberIndex(), TdfUnion::kNone);
  NetworkInfo info;
  info.mAddress.switchActiveMember(5);
  // The union with the "none" marker and nothing after it.
  EXPECT_EQ(Hex(info).substr(0, 10), "864932067f");
  // The quality data starts right after the 7f marker, which shows that no member bytes were
  // written.
  EXPECT_EQ(Hex(info).substr(10, 8), "bb1bf303");
}

TEST(CoreClassesTest, LatencyMapKeepsOneEntryPerAliasWhateverItsCase) {
  NetworkInfo info;
  ASSERT_TRUE(info.mLatencyByAlias.set("AMS", 10));
  ASSERT_TRUE(info.mLatencyByAlias.set("zrh", 40));
  // Differs from the first key only in case, so it replaces 10 with 20 and the size stays at two.
  ASSERT_TRUE(info.mLatencyByAlias.set("ams", 20));
  EXPECT_EQ(info.mLatencyByAlias.size(), 2u);
  ASSERT_NE(info.mLatencyByAlias.find("Ams"), nullptr);
  EXPECT_EQ(*info.mLatencyByAlias.find("Ams"), 20);
  EXPECT_EQ(info.mLatencyByAlias.find("lhr"), nullptr);
}

// A map from the wire need not be sorted; look-ups must still find every key.
TEST(CoreClassesTest, UnsortedMapsFromTheWireAreFound) {
  NetworkInfo info;
  ASSERT_TRUE(Decode(info, Fixture("network_info_unsorted")));
  ASSERT_NE(info.mAddress.ipPair(), nullptr);
  EXPECT_EQ(info.mAddress.ipPair()->mExternalAddress.mIp, 1u);
  ASSERT_NE(info.mLatencyByAlias.find("ams"), nullptr);
  EXPECT_EQ(*info.mLatencyByAlias.find("ams"), 25);
  ASSERT_NE(info.mLatencyByAlias.find("ZRH"), nullptr);
  EXPECT_EQ(*info.mLatencyByAlias.find("ZRH"), 40);
  // "Ams" comes first because ams sorts before zrh, and it keeps the spelling from the wire.
  EXPECT_STREQ(info.mLatencyByAlias.keyAt(0), "Ams");

  QosConfigInfo config;
  ASSERT_TRUE(Decode(config, Fixture("qos_config_unsorted")));
  EXPECT_EQ(config.mLatencyProbeCount, 10);
  ASSERT_NE(config.findPingSite("ams"), nullptr);
  EXPECT_EQ(config.findPingSite("ams")->mPort, 17502);
  ASSERT_NE(config.findPingSite("zrh"), nullptr);
  EXPECT_EQ(config.findPingSite("lhr"), nullptr);
}

TEST(CoreClassesTest, NotificationsRoundTrip) {
  NotifyUserAdded added;
  added.mUser.mUserId = 77;
  added.mUser.mName.set("builder");
  added.mExtendedData.mCountry.set("NL");
  added.mExtendedData.mQosData.mNatType = 4;
  *added.mExtendedData.mLatencyList.pull_back() = 35;
  added.mExtendedData.mAddress.switchActiveMember(NetworkAddress::kIp);
  RawBuffer buffer;
  buffer.allocate(64, true, kGroupDefault);
  Zevu2Encoder encoder;
  ASSERT_TRUE(encoder.encode(added, &buffer));

  // Starts from defaults, so each non-default value checked below must have come out of the bytes.
  NotifyUserAdded copy;
  Zevu2Decoder decoder(false);
  ASSERT_TRUE(decoder.decode(copy, buffer.head(), buffer.datasize()));
  EXPECT_EQ(copy.mUser.mUserId, 77);
  EXPECT_STREQ(copy.mUser.mName.c_str(), "builder");
  EXPECT_STREQ(copy.mExtendedData.mCountry.c_str(), "NL");
  EXPECT_EQ(copy.mExtendedData.mQosData.mNatType, 4);
  ASSERT_EQ(copy.mExtendedData.mLatencyList.size(), 1u);
  EXPECT_EQ(copy.mExtendedData.mLatencyList.at(0), 35);
  EXPECT_EQ(copy.mExtendedData.mAddress.getActiveMemberIndex(), NetworkAddress::kIp);

  Tdf* clone = copy.clone(kGroupDefault);
  ASSERT_NE(clone, nullptr);
  EXPECT_STREQ(static_cast<NotifyUserAdded*>(clone)->mUser.mName.c_str(), "builder");
  // Uses the group that was passed to clone().
  GroupDelete(kGroupDefault, clone);
}

TEST(CoreClassesTest, NamesAndDefaults) {
  NetworkQosData qos;
  EXPECT_STREQ(qos.getFullClassName(), "Vexil::Util::NetworkQosData");
  UserData data;
  EXPECT_STREQ(data.getFullClassName(), "Vexil::UserData");
  EXPECT_EQ(data.getTdfId(), 0u);
  EXPECT_FALSE(data.isRegisteredTdf());
  EXPECT_EQ(data.mExtendedData.mAddress.getActiveMemberIndex(), TdfUnion::kNone);
  EXPECT_STREQ(GetClientTypeMap().findName(1), "CLIENT_TYPE_HTTP_USER");
}

}  // namespace
}  // namespace Vexil
