/*
 * Tests the binary encoding of Tdf objects in both directions, and the printer that renders them
 * as text. One hand-written body, kEverythingGolden, ties the parts together: FillGolden builds
 * the matching object, the encoder must produce those bytes, the decoder must read them back, and
 * the printer must render the same object. Hex turns readable byte text into buffers, and Encode
 * runs the encoder on a growing buffer. The remaining tests use random objects or short bodies
 * with absent, unknown or malformed members. Classes held by variable members have to be
 * registered through RegisterSampleClasses before they can be created by id.
 */
#include "service/zevu2/zevu2.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "service/zevu2/testing/sample_classes.h"

namespace Vexil {
namespace {

using zevu2_testkit::Everything;
using zevu2_testkit::Inner;
using zevu2_testkit::Other;
using zevu2_testkit::RegisteredInner;
using Bytes = std::vector<uint8_t>;

// Characters other than 0-9 and A-F are skipped, so bodies can be spaced freely, but lowercase hex
// digits are dropped too. Digits pair up across gaps, and a lone last digit yields no byte.
Bytes Hex(const char* text) {
  Bytes out;
  unsigned value = 0;
  int digits = 0;
  for (const char* p = text; *p; ++p) {
    int d = (*p >= '0' && *p <= '9') ? *p - '0' : (*p >= 'A' && *p <= 'F') ? *p - 'A' + 10 : -1;
    if (d < 0) continue;
    value = value * 16 + static_cast<unsigned>(d);
    if (++digits == 2) {
      out.push_back(static_cast<uint8_t>(value));
      value = 0;
      digits = 0;
    }
  }
  return out;
}

// Returns whatever was written even when encoding fails, so a caller that cares about the result
// must pass ok.
Bytes Encode(Tdf& object, bool* ok = nullptr) {
  RawBuffer buffer;
  // Starts at 16 bytes and may grow; the golden body is much longer, so encoding it also exercises
  // growth.
  EXPECT_TRUE(buffer.allocate(16, true, kGroupDefault));
  Zevu2Encoder encoder;
  bool result = encoder.encode(object, &buffer);
  if (ok) *ok = result;
  return Bytes(buffer.head(), buffer.head() + buffer.datasize());
}

// The first byte holds a continue bit 0x80, a sign bit 0x40 and the six lowest value bits; each
// later byte adds seven bits, low groups first. 300 is 44 + 4 * 64, so it becomes AC (44 with the
// continue bit) and 04. INT64_MIN has no positive counterpart and is written as the bare sign bit,
// 40.
TEST(Zevu2Varint, Table) {
  const struct {
    int64_t value;
    const char* bytes;
  } cases[] = {
      {0, "00"},         {1, "01"},
      {63, "3F"},        {64, "80 01"},
      {300, "AC 04"},    {-1, "41"},
      {-64, "C0 01"},    {2147483647, "BF FF FF FF 0F"},
      {INT64_MIN, "40"}, {INT64_MAX, "BF FF FF FF FF FF FF FF FF 01"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    uint8_t out[16];
    uint32_t n = WriteVarint(out, c.value);
    EXPECT_EQ(Bytes(out, out + n), Hex(c.bytes));
    int64_t back = 0;
    EXPECT_EQ(ReadVarint(out, out + n, &back), n);
    EXPECT_EQ(back, c.value);
    // ReadVarint returns the number of bytes used, or 0 on failure. For one-byte values the cut
    // leaves an empty range, which must fail as well.
    EXPECT_EQ(ReadVarint(out, out + n - 1, &back), 0u) << "a cut varint is an error";
  }
  // Groups beyond 64 bits add nothing.
  Bytes long_form = Hex("81 80 80 80 80 80 80 80 80 80 80 80 00");
  // Preset to something other than the expected 1, so an output that was not written would show.
  int64_t v = -1;
  EXPECT_EQ(ReadVarint(long_form.data(), long_form.data() + long_form.size(), &v), long_form.size());
  EXPECT_EQ(v, 1);
}

// Every member kind, each value worked out by hand from the wire form.
const char kEverythingGolden[] =
    "8A 9D 33 00 05"                                                               // BITS 5
    "8A CB E2 02 02 01 02"                                                         // BLOB 01 02
    "8A FB EC 00 01"                                                               // BOOL true
    "96 ED 6D 00 02"                                                               // ENUM 2
    "9A CD 00 0A 3F C0 00 00"                                                      // FLT 1.5
    "A5 15 80 00 42"                                                               // I16 -2
    "A5 34 80 00 C0 01"                                                            // I32 -64
    "A5 65 00 00 40"                                                               // I64 most negative
    "A5 80 00 00 41"                                                               // I8 -1
    "B2 9B B4 04 00 02 01 80 01"                                                   // LINT [1, 64]
    "B3 3D 32 04 01 01 02 78 00"                                                   // LSTR ["x"]
    "B3 3D 62 04 03 01 BA 1B 65 01 01 00 DA 1B 00 00 01 00"                        // LSUB [{"" 1}]
    "B7 3A 40 05 01 00 01 02 61 00 03"                                             // MSI {"a": 3}
    "B7 3C C0 05 01 03 01 02 62 00 BA 1B 65 01 01 00 DA 1B 00 00 00 00"            // MSS {"b": {"" 0}}
    "BE 99 00 09 04 01 92 13"                                                      // OID 4/1/1234
    "BF 4E 70 08 04 01"                                                            // OTYP 4/1
    "C2 1C F3 01 03 70 77 00"                                                      // PASS "pw"
    "CF 4C 80 01 04 61 62 63 00"                                                   // STR "abc"
    "CF 58 80 03 BA 1B 65 01 02 6E 00 DA 1B 00 00 BF FF FF FF 0F 00"               // SUB {"n" 2147483647}
    "D2 9B 65 00 AC 04"                                                            // TIME 300
    "D5 15 80 00 BF FF 07"                                                         // U16 65535
    "D5 34 80 00 BF FF FF FF 1F"                                                   // U32 0xFFFFFFFF
    "D5 65 00 00 41"                                                               // U64 all ones
    "D5 80 00 00 88 03"                                                            // U8 200
    "D6 EA 40 06 01 BF 40 00 03 A5 65 00 00 45 00"                                 // UNI member 1 {I64 -5}
    "DA 1C 80 07 01 9A E9 02 DA 1C 80 03 BA 1B 65 01 01 00 DA 1B 00 00 07 00 00";  // VAR id 0x5A5A {"" 7}

// Sets each member to the value spelled out in its golden row, so the two must change together,
// along with the printer's expected text. Registration comes first because mVar.create is given
// just a class id.
void FillGolden(Everything& e) {
  zevu2_testkit::RegisterSampleClasses();
  e.mBits.bits = 5;
  const uint8_t blob[] = {1, 2};
  e.mBlob.set(blob, 2);
  e.mBool = true;
  e.mEnum = 2;
  e.mFlt = 1.5f;
  e.mI16 = -2;
  e.mI32 = -64;
  e.mI64 = INT64_MIN;
  e.mI8 = -1;
  *e.mLint.pull_back() = 1;
  *e.mLint.pull_back() = 64;
  e.mLstr.pull_back()->set("x");
  e.mLsub.pull_back()->mVal = 1;
  TdfString* key;
  int32_t* value;
  e.mMsi.append(&key, &value);
  key->set("a");
  *value = 3;
  // The value is not asked for and stays a default Inner, which the golden row shows as an empty
  // name and 0.
  e.mMss.append(&key);
  key->set("b");
  // The id is given first here but goes last on the wire: 4, 1, then 1234 = 18 + 19 * 64 as 92 13.
  e.mOid = VexilObjectId{1234, {4, 1}};
  e.mOtyp = VexilObjectType{4, 1};
  e.mPass.set("pw");
  e.mStr.set("abc");
  e.mSub.mName.set("n");
  e.mSub.mVal = 2147483647;
  e.mTime.set(300);
  e.mU16 = 65535;
  e.mU32 = 0xFFFFFFFFu;
  // Goes out as 41, the same byte as -1, because the 64 bits are written as a signed value.
  e.mU64 = UINT64_MAX;
  e.mU8 = 200;
  // The member has to be active before activeMember can be cast to its class.
  e.mUni.switchActiveMember(1);
  static_cast<Other*>(e.mUni.activeMember())->mI64 = -5;
  e.mVar.create(RegisteredInner::kTdfId, true);
  static_cast<Inner*>(e.mVar.get())->mVal = 7;
}

TEST(Zevu2Golden, EncodesEveryKindByteExactly) {
  Everything e;
  FillGolden(e);
  bool ok = false;
  EXPECT_EQ(Encode(e, &ok), Hex(kEverythingGolden));
  EXPECT_TRUE(ok);
}

TEST(Zevu2Golden, DecodesEveryKind) {
  zevu2_testkit::RegisterSampleClasses();
  // Declared before e so that it is destroyed after it, since the decoded object refers to this
  // memory.
  Bytes body = Hex(kEverythingGolden);
  Everything e;
  Zevu2Decoder decoder;
  ASSERT_TRUE(decoder.decode(e, body.data(), static_cast<uint32_t>(body.size())));
  EXPECT_EQ(e.mBits.bits, 5u);
  ASSERT_EQ(e.mBlob.size(), 2u);
  EXPECT_EQ(e.mBlob.data()[1], 2);
  EXPECT_TRUE(e.mBool);
  EXPECT_EQ(e.mFlt, 1.5f);
  EXPECT_EQ(e.mI16, -2);
  EXPECT_EQ(e.mI64, INT64_MIN);
  ASSERT_EQ(e.mLint.size(), 2u);
  EXPECT_EQ(e.mLint.at(1), 64);
  ASSERT_EQ(e.mLsub.size(), 1u);
  EXPECT_EQ(e.mLsub.at(0)->mVal, 1);
  ASSERT_EQ(e.mMss.size(), 1u);
  EXPECT_STREQ(e.mMss.keyAt(0).c_str(), "b");
  EXPECT_EQ(e.mOid.id, 1234);
  EXPECT_STREQ(e.mStr.c_str(), "abc");
  EXPECT_STREQ(e.mSub.mName.c_str(), "n");
  EXPECT_EQ(e.mU32, 0xFFFFFFFFu);
  EXPECT_EQ(e.mU64, UINT64_MAX);
  ASSERT_EQ(e.mUni.getActiveMemberIndex(), 1);
  EXPECT_EQ(static_cast<Other*>(e.mUni.activeMember())->mI64, -5);
  ASSERT_NE(e.mVar.get(), nullptr);
  EXPECT_EQ(static_cast<Inner*>(e.mVar.get())->mVal, 7);
  // Strings point into the body until compacted; the count covers them all.
  const char* begin = reinterpret_cast<const char*>(body.data());
  EXPECT_TRUE(e.mStr.c_str() > begin && e.mStr.c_str() < begin + body.size());
  // Terminators count: in body order the strings take 2 + 1 + 2 + 2 + 1 + 3 + 4 + 2 + 1 = 18
  // bytes, and the blob adds 2.
  EXPECT_EQ(decoder.referencedBytes(), 20u);
  // Encoding the result again covers the members not compared above, such as mEnum and mTime.
  EXPECT_EQ(Encode(e), body);
}

TEST(Zevu2RoundTrip, RandomObjectsSurviveEncodeDecodeAndCompaction) {
  // The fixed seed repeats the same generator sequence on each run, so the traced round number
  // leads back to the failing object.
  std::mt19937 rng(20261214);
  for (int round = 0; round < 300; ++round) {
    SCOPED_TRACE(round);
    Everything original;
    zevu2_testkit::FillRandom(original, rng);
    bool ok = false;
    Bytes body = Encode(original, &ok);
    ASSERT_TRUE(ok);

    Everything copy;
    Zevu2Decoder decoder(round % 2 == 0);
    ASSERT_TRUE(decoder.decode(copy, body.data(), static_cast<uint32_t>(body.size())));
    // Has to run before the fill below. It makes the copy independent of body; a pointer left
    // behind would read 0xEE bytes and fail the comparison.
    ASSERT_TRUE(copy.compact());
    std::fill(body.begin(), body.end(), 0xEE);  // the buffer is reused
    EXPECT_TRUE(zevu2_testkit::SameContent(original, copy));

    // Decoding into an object that already holds data gives the same result.
    Bytes again = Encode(original);
    Everything reused;
    // Unrelated old content gives decoding something to replace. This object is not compacted, so
    // the buffer it was decoded from stays untouched until the comparison is done.
    zevu2_testkit::FillRandom(reused, rng);
    ASSERT_TRUE(decoder.decode(reused, again.data(), static_cast<uint32_t>(again.size())));
    if (!original.mVar.get()) reused.mVar.reset();  // an absent variable leaves the holder as it was
    EXPECT_TRUE(zevu2_testkit::SameContent(original, reused));
  }
}

// The body holds just SUB, closed at once by 00. The absent int falls back to its default while
// the string and the bool stay as they were, so decoding into a used object is neither a full
// reset nor a plain merge.
TEST(Zevu2Decode, AbsentMembersTakeDefaultsOrKeepTheirValue) {
  Everything e;
  e.mI32 = 99;
  e.mStr.set("kept");
  e.mBool = true;
  *e.mLint.pull_back() = 5;
  Bytes body = Hex("CF 58 80 03 00");  // only an empty SUB
  Zevu2Decoder decoder;
  ASSERT_TRUE(decoder.decode(e, body.data(), static_cast<uint32_t>(body.size())));
  EXPECT_EQ(e.mI32, 0);
  EXPECT_STREQ(e.mStr.c_str(), "kept");
  EXPECT_TRUE(e.mBool);
  EXPECT_EQ(e.mLint.size(), 0u);  // an absent list is emptied
}

TEST(Zevu2Decode, MapsKeepTheWireOrderAndClassZeroFillsTheHoldersObject) {
  zevu2_testkit::RegisterSampleClasses();
  struct Case {
    const char* name;
    const char* map;  // MSI with keys b, a or a, a
    const char* firstKey;
    // The values find must give for each key; -1 in b means that key must be missing.
    int32_t a, b;
  } cases[] = {
      {"keys out of order", "B7 3A 40 05 01 00 02 02 62 00 01 02 61 00 02", "b", 2, 1},
      {"a key repeated: the first pair answers", "B7 3A 40 05 01 00 02 02 61 00 01 02 61 00 02", "a", 1, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Everything e;
    const Bytes body = Hex(c.map);
    Zevu2Decoder decoder;
    ASSERT_TRUE(decoder.decode(e, body.data(), static_cast<uint32_t>(body.size())));
    ASSERT_EQ(e.mMsi.size(), 2u);
    EXPECT_STREQ(e.mMsi.keyAt(0).c_str(), c.firstKey);
    TdfString key;
    key.set("a");
    ASSERT_NE(e.mMsi.find(key), nullptr);
    EXPECT_EQ(*e.mMsi.find(key), c.a);
    key.set("b");
    if (c.b < 0) {
      EXPECT_EQ(e.mMsi.find(key), nullptr);
    } else {
      ASSERT_NE(e.mMsi.find(key), nullptr);
      EXPECT_EQ(*e.mMsi.find(key), c.b);
    }
    // Written again in the order held.
    const Bytes again = Encode(e);
    // The map's bytes are searched for as one run, not compared with the whole output, because
    // other members are encoded around them.
    EXPECT_NE(std::search(again.begin(), again.end(), body.begin(), body.end()), again.end());
  }

  // A variable of class 0 decodes into the object the holder has.
  Everything e;
  ASSERT_TRUE(e.mVar.create(RegisteredInner::kTdfId, true));
  // Kept to tell filling the same object apart from replacing it with a new one.
  Inner* held = static_cast<Inner*>(e.mVar.get());
  held->mVal = 3;
  // After the type code 07, 01 marks the variable as present and 00 is the class id; the struct
  // that follows sets VAL to 7.
  const Bytes var = Hex("DA 1C 80 07 01 00 DA 1C 80 03 BA 1B 65 01 01 00 DA 1B 00 00 07 00 00");
  Zevu2Decoder decoder;
  ASSERT_TRUE(decoder.decode(e, var.data(), static_cast<uint32_t>(var.size())));
  EXPECT_EQ(e.mVar.get(), held);
  EXPECT_EQ(held->mVal, 7);
}

TEST(Zevu2Decode, UnknownAndMismatchedMembers) {
  // An unknown lower tag is skipped; a list of the wrong element type is
  // passed over and leaves the list empty; a union with 127 has no member.
  Inner in;
  Bytes skip = Hex("86 18 61 01 02 7A 00  DA 1B 00 00 05");  // "AAAA" string, then VAL 5
  Zevu2Decoder decoder;
  ASSERT_TRUE(decoder.decode(in, skip.data(), static_cast<uint32_t>(skip.size())));
  EXPECT_EQ(in.mVal, 5);

  // Type code 11 on a higher tag: the wanted member is absent, not an error.
  Bytes higher = Hex("FF FF FF 0B 00");
  // The 9 is there to be overwritten. The FF tag sorts above VAL, which tells the decoder that VAL
  // is absent, and an absent int gets its default.
  in.mVal = 9;
  ASSERT_TRUE(decoder.decode(in, higher.data(), static_cast<uint32_t>(higher.size())));
  EXPECT_EQ(in.mVal, Inner().mVal);

  Everything e;
  *e.mLint.pull_back() = 1;
  e.mUni.switchActiveMember(0);
  // LINT arrives with element type 01 and a single string where integers are wanted. U8 comes
  // next, so reading 7 shows that the list was passed over to its exact end.
  Bytes mismatch = Hex("B2 9B B4 04 01 01 02 78 00  D5 80 00 00 07  D6 EA 40 06 7F");
  ASSERT_TRUE(decoder.decode(e, mismatch.data(), static_cast<uint32_t>(mismatch.size())));
  EXPECT_EQ(e.mLint.size(), 0u);
  EXPECT_EQ(e.mUni.getActiveMemberIndex(), TdfUnion::kNone);
  EXPECT_EQ(e.mU8, 7);

  // A union index the class does not know: the element after it is skipped.
  Bytes unknown_member = Hex("D5 80 00 00 08  D6 EA 40 06 05 C0 00 00 00 09  DA 1C 80 07 00");
  // Index 5 is followed by an element with tag C0 00 00 and value 9, which must be stepped over
  // completely for the empty VAR behind it to parse.
  ASSERT_TRUE(decoder.decode(e, unknown_member.data(), static_cast<uint32_t>(unknown_member.size())));
  EXPECT_EQ(e.mUni.getActiveMemberIndex(), TdfUnion::kNone);
  EXPECT_EQ(e.mU8, 8);
}

// Each case must stop with its own reason, not merely fail. Type code 11 is refused on a lower
// tag, which has to be skipped, but the test above accepts it on a higher one; 12 is refused even
// there. A known tag with the wrong type is an error, unlike a list whose element type differs.
TEST(Zevu2Decode, BadInputFailsWithItsReason) {
  zevu2_testkit::RegisterSampleClasses();
  std::string deep;
  for (int i = 0; i < 40; ++i) deep += "86 18 61 03 ";  // unknown structs nested 40 deep
  // Closes all the structs again, leaving depth as the one reason to fail.
  for (int i = 0; i < 40; ++i) deep += "00 ";
  const struct {
    const char* name;
    std::string body;
    Zevu2Error reason;
  } cases[] = {
      {"string runs past the end", "CF 4C 80 01 09 61 62", Zevu2Error::kTruncated},
      {"string without terminator", "CF 4C 80 01 03 61 62 63", Zevu2Error::kBadString},
      {"string length 0", "CF 4C 80 01 00", Zevu2Error::kBadString},
      {"cut varint", "A5 34 80 00 80", Zevu2Error::kTruncated},
      {"type code 11 on a lower tag", "86 18 61 0B 00", Zevu2Error::kBadTypeCode},
      {"type code 12 on a higher tag", "FF FF FF 0C 00", Zevu2Error::kBadTypeCode},
      {"known tag, wrong type", "CF 4C 80 00 01", Zevu2Error::kTypeMismatch},
      {"unknown member of type 8", "86 18 61 08 01 01", Zevu2Error::kCannotSkip},
      {"unknown member of type 10", "86 18 61 0A 00 00 00 00", Zevu2Error::kCannotSkip},
      {"list count beyond the body", "B2 9B B4 04 00 E8 07 01 02", Zevu2Error::kCountTooLarge},
      {"list count beyond 65535", "B2 9B B4 04 00 " + std::string(70000, 'x'), Zevu2Error::kCountTooLarge},
      {"unregistered variable class", "DA 1C 80 07 01 05 DA 1C 80 03 00 00", Zevu2Error::kUnknownClass},
      {"variable class 0 with no object to fill", "DA 1C 80 07 01 00 DA 1C 80 03 00 00",
       Zevu2Error::kUnknownClass},
      {"nesting too deep", deep, Zevu2Error::kTooDeep},
      {"struct without its end", "CF 58 80 03 DA 1B 00 00 01", Zevu2Error::kTruncated},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A text above 60000 characters merely marks the oversized case, whose body is built here. 83
    // A2 08 reads as 3 + 34 * 64 + 8 * 8192 = 67715, which is over 65535 but covered by the 70000
    // bytes added next, so the limit on the count is what rejects it, not the body's length.
    Bytes body = c.body.size() > 60000 ? Hex("B2 9B B4 04 00 83 A2 08") : Hex(c.body.c_str());
    if (c.body.size() > 60000) body.resize(body.size() + 70000, 1);  // count 70000 with the bytes to match
    Everything e;
    Zevu2Decoder decoder;
    EXPECT_FALSE(decoder.decode(e, body.data(), static_cast<uint32_t>(body.size())));
    EXPECT_EQ(decoder.lastError(), c.reason);
  }
}

TEST(Zevu2Encode, FixedBufferThatIsTooSmallFails) {
  Everything e;
  FillGolden(e);
  RawBuffer small;
  // Passing false keeps the buffer at 40 bytes, well short of the golden body.
  ASSERT_TRUE(small.allocate(40, false, kGroupDefault));
  Zevu2Encoder encoder;
  EXPECT_FALSE(encoder.encode(e, &small));
  EXPECT_EQ(encoder.lastError(), Zevu2Error::kNoRoom);
  EXPECT_LE(small.datasize(), 40u);

  Everything unregistered;
  unregistered.mVar.set(new (GroupAlloc(kGroupDefault, sizeof(Inner))) Inner(kGroupDefault), true);
  EXPECT_FALSE(encoder.encode(unregistered, nullptr));
  // Starts true so that the false has to come from Encode. This run has a real buffer, which
  // leaves the held class as the cause of the failure.
  bool ok = true;
  Encode(unregistered, &ok);
  EXPECT_FALSE(ok);
}

// The printer passes lines without a line break, so one is added here. user is the string given to
// the printer's constructor and must stay alive while it prints.
void Collect(void* user, const char* line) { static_cast<std::string*>(user)->append(line).append("\n"); }

TEST(TdfPrinterTest, RendersIndentedTextAndMasksSecrets) {
  Everything e;
  FillGolden(e);
  std::string text;
  TdfPrinter printer(&Collect, &text);
  ASSERT_TRUE(printer.visit(e));
  // The hex in parentheses has the width of the member's type: -1 in I8 is 0xFF, while -5 in I64
  // takes sixteen digits. Blob bytes without a printable character show as dots.
  const char* expected =
      "  Everything = {\n"
      "    BITS = 5 (0x00000005)\n"
      "    BLOB = {\n"
      "      01 02                                           ..\n"
      "    }\n"
      "    BOOL = true\n"
      "    ENUM = FRIENDS_ONLY (2) (0x00000002)\n"
      "    FLT = 1.50000000\n"
      "    I16 = -2 (0xFFFE)\n"
      "    I32 = -64 (0xFFFFFFC0)\n"
      "    I64 = -9223372036854775808 (0x8000000000000000)\n"
      "    I8 = -1 (0xFF)\n"
      "    LINT = [\n"
      "      [0] = 1 (0x00000001)\n"
      "      [1] = 64 (0x00000040)\n"
      "    ]\n"
      "    LSTR = [\n"
      "      [0] = \"x\"\n"
      "    ]\n"
      "    LSUB = [\n"
      "      [0] = {\n"
      "        NAME = \"\"\n"
      "        VAL = 1 (0x00000001)\n"
      "      }\n"
      "    ]\n"
      "    MSI = [\n"
      "      (\"a\", 3 (0x00000003))\n"
      "    ]\n"
      "    MSS = [\n"
      "      (\"b\", {\n"
      "        NAME = \"\"\n"
      "        VAL = 0 (0x00000000)\n"
      "      })\n"
      "    ]\n"
      "    OID = 4/1/1234\n"
      "    OTYP = 4/1\n"
      "    PASS = \"********\"\n"
      "    STR = \"abc\"\n"
      "    SUB = {\n"
      "      NAME = \"n\"\n"
      "      VAL = 2147483647 (0x7FFFFFFF)\n"
      "    }\n"
      "    TIME = 300 (0x000000000000012C)\n"
      "    U16 = 65535 (0xFFFF)\n"
      "    U32 = 4294967295 (0xFFFFFFFF)\n"
      "    U64 = 18446744073709551615 (0xFFFFFFFFFFFFFFFF)\n"
      "    U8 = 200 (0xC8)\n"
      "    UNI (union : 1) = {\n"
      "      OT = {\n"
      "        I64 = -5 (0xFFFFFFFFFFFFFFFB)\n"
      "      }\n"
      "    }\n"
      "    VAR = {\n"
      "      NAME = \"\"\n"
      "      VAL = 7 (0x00000007)\n"
      "    }\n"
      "  }\n";
  EXPECT_EQ(text, expected);
  EXPECT_EQ(text.find("pw"), std::string::npos);
}

TEST(TdfPrinterTest, LongValuesPrintEmptyAndBlobsWrapAtSixteenBytes) {
  Inner in;
  std::string long_text(2000, 'z');
  in.mName.set(long_text.c_str());
  std::string text;
  TdfPrinter printer(&Collect, &text);
  ASSERT_TRUE(printer.visit(in));
  // Nothing follows the equals sign, not even quotes, whereas an empty string prints as a pair of
  // quotes.
  EXPECT_NE(text.find("    NAME = \n"), std::string::npos);

  Everything e;
  // 18 bytes fill one row of 16 and leave X and Y for a second, whose hex column is padded to keep
  // the characters aligned.
  std::string bytes = "0123456789abcdefXY";
  e.mBlob.set(reinterpret_cast<const uint8_t*>(bytes.data()), 18);
  text.clear();
  ASSERT_TRUE(printer.visit(e));
  EXPECT_NE(text.find("      30 31 32 33 34 35 36 37 38 39 61 62 63 64 65 66 0123456789abcdef\n"
                      "      58 59                                           XY\n"),
            std::string::npos);
}

}  // namespace
}  // namespace Vexil
