/*
 * Presents the members of the test classes to visitors, fills an Everything with random content
 * and compares two of them. Each visit() hands over a tag, the member and the same member of a
 * reference object, and leaves the action to the visitor. FillRandom() draws everything from one
 * generator in sequence, so adding or removing a draw changes the later values for a given seed.
 * SameContent() compares through the encoder rather than member by member.
 */
#include "service/zevu2/testing/sample_classes.h"

#include <string>

#include "service/zevu2/zevu2.h"

namespace zevu2_testkit {

bool Inner::visit(TdfVisitor& v, Tdf& root, const Tdf& reference) {
  // The cast is unchecked: the reference must be of the same class as this object.
  const auto& ref = static_cast<const Inner&>(reference);
  v.visitString(root, *this, TdfTag("NAME"), mName, ref.mName, "", 65);
  v.visitInt32(root, *this, TdfTag("VAL"), mVal, ref.mVal, 0);
  return true;
}

bool Other::visit(TdfVisitor& v, Tdf& root, const Tdf& reference) {
  v.visitInt64(root, *this, TdfTag("I64"), mI64, static_cast<const Other&>(reference).mI64, 0);
  return true;
}

namespace {
// The position in this table is the member index: switchActiveMember(0) gives an Inner and 1 gives
// an Other. FillRandom() casts the active member on that basis, so reordering the rows would break
// it.
const TdfUnionMember kChoiceMembers[] = {
    {TdfTag("IN"), [](uint8_t g) -> Tdf* { return GroupNew<Inner>(g, g); }},
    {TdfTag("OT"), [](uint8_t g) -> Tdf* { return GroupNew<Other>(g, g); }},
};
}  // namespace

// The count has to match the number of rows in kChoiceMembers.
Choice::Choice(uint8_t group) : TdfUnion(kChoiceMembers, 2, group) {}

void RegisterSampleClasses() {
  RegisterTdf(RegisteredInner::kTdfId, "Vexil::Test::RegisteredInner",
              [](uint8_t g) -> Tdf* { return GroupNew<RegisteredInner>(g, g); });
}

Everything::Everything(uint8_t group)
    : Tdf(group),
      mBlob(group),
      mLint(group),
      mLstr(group),
      mLsub(group),
      mMsi(group),
      mMss(group),
      mPass(group),
      mStr(group),
      mSub(group),
      mUni(group),
      mVar(group) {
  // Makes TdfPrinter show a fixed mask instead of this string.
  mPass.markSecret();
}

// Members are visited in ascending order of their tag text, which is therefore also the order in
// which TdfPrinter lists them. A member left out here reaches no visitor.
bool Everything::visit(TdfVisitor& v, Tdf& root, const Tdf& reference) {
  const auto& r = static_cast<const Everything&>(reference);
  v.visitBitfield(root, *this, TdfTag("BITS"), mBits, r.mBits);
  v.visitBlob(root, *this, TdfTag("BLOB"), mBlob, r.mBlob);
  v.visitBool(root, *this, TdfTag("BOOL"), mBool, r.mBool, false);
  v.visitEnum(root, *this, TdfTag("ENUM"), mEnum, r.mEnum, kLockerPermissionMap, 0);
  v.visitFloat(root, *this, TdfTag("FLT"), mFlt, r.mFlt, 0.0f);
  v.visitInt16(root, *this, TdfTag("I16"), mI16, r.mI16, 0);
  v.visitInt32(root, *this, TdfTag("I32"), mI32, r.mI32, 0);
  v.visitInt64(root, *this, TdfTag("I64"), mI64, r.mI64, 0);
  v.visitInt8(root, *this, TdfTag("I8"), mI8, r.mI8, 0);
  v.visitList(root, *this, TdfTag("LINT"), mLint, r.mLint);
  v.visitList(root, *this, TdfTag("LSTR"), mLstr, r.mLstr);
  v.visitList(root, *this, TdfTag("LSUB"), mLsub, r.mLsub);
  v.visitMap(root, *this, TdfTag("MSI"), mMsi, r.mMsi);
  v.visitMap(root, *this, TdfTag("MSS"), mMss, r.mMss);
  v.visitObjectId(root, *this, TdfTag("OID"), mOid, r.mOid);
  v.visitObjectType(root, *this, TdfTag("OTYP"), mOtyp, r.mOtyp);
  v.visitString(root, *this, TdfTag("PASS"), mPass, r.mPass, "", 65);
  v.visitString(root, *this, TdfTag("STR"), mStr, r.mStr, "", 257);
  v.visitStruct(root, *this, TdfTag("SUB"), mSub, r.mSub);
  v.visitTimeValue(root, *this, TdfTag("TIME"), mTime, r.mTime, TimeValue());
  v.visitUInt16(root, *this, TdfTag("U16"), mU16, r.mU16, 0);
  v.visitUInt32(root, *this, TdfTag("U32"), mU32, r.mU32, 0);
  v.visitUInt64(root, *this, TdfTag("U64"), mU64, r.mU64, 0);
  v.visitUInt8(root, *this, TdfTag("U8"), mU8, r.mU8, 0);
  v.visitUnion(root, *this, TdfTag("UNI"), mUni, r.mUni);
  v.visitVariable(root, *this, TdfTag("VAR"), mVar, r.mVar);
  return true;
}

namespace {

// Gives 0 to 11 printable ASCII characters, from space to '~'. No zero byte can occur, so passing
// the text on through c_str() does not shorten it.
std::string RandomText(std::mt19937& rng) {
  std::string s(rng() % 12, 'a');
  for (char& c : s) c = static_cast<char>(' ' + rng() % 95);
  return s;
}

// Picks evenly between zero, a small number from -99 to 99, 64 random bits and the lowest int64.
// Callers narrow the result, and INT64_MIN cut to 32 bits or fewer becomes 0, so that extreme
// reaches only the 64-bit members.
int64_t RandomInt(std::mt19937& rng) {
  switch (rng() % 4) {
    case 0:
      return 0;
    case 1:
      // Casting before the remainder is what allows negative results: -250 gives -50.
      return static_cast<int32_t>(rng()) % 100;
    case 2:
      return static_cast<int64_t>((static_cast<uint64_t>(rng()) << 32) | rng());
    default:
      return INT64_MIN;
  }
}

void FillInner(Inner& in, std::mt19937& rng) {
  in.mName.set(RandomText(rng).c_str());
  in.mVal = static_cast<int32_t>(RandomInt(rng));
}

}  // namespace

void FillRandom(Everything& e, std::mt19937& rng) {
  e.mBits.bits = rng();
  // Adds 0 to 2 zero bytes at the end. They count as content because the size is passed
  // explicitly.
  std::string blob = RandomText(rng) + std::string(rng() % 3, '\0');
  e.mBlob.set(reinterpret_cast<const uint8_t*>(blob.data()), static_cast<uint32_t>(blob.size()));
  e.mBool = rng() & 1;
  e.mEnum = static_cast<int32_t>(rng() % 4);
  // The mask clears bit 23, so the exponent is never all ones, which rules out infinities too. It
  // also clears the sign bit, so the value is never negative.
  uint32_t bits = rng() & 0x7F7FFFFF;  // no NaNs: they never compare equal
  std::memcpy(&e.mFlt, &bits, 4);
  e.mI16 = static_cast<int16_t>(RandomInt(rng));
  e.mI32 = static_cast<int32_t>(RandomInt(rng));
  e.mI64 = RandomInt(rng);
  e.mI8 = static_cast<int8_t>(RandomInt(rng));
  e.mLint.initVector(rng() % 4);
  for (uint32_t i = 0; i < e.mLint.size(); ++i) e.mLint.at(i) = static_cast<int32_t>(RandomInt(rng));
  e.mLstr.initVector(rng() % 4);
  for (uint32_t i = 0; i < e.mLstr.size(); ++i) e.mLstr.at(i).set(RandomText(rng).c_str());
  e.mLsub.initVector(rng() % 4);
  for (uint32_t i = 0; i < e.mLsub.size(); ++i) FillInner(*e.mLsub.at(i), rng);
  // Map keys ascend: "k0", "k1", ...
  uint32_t pairs = rng() % 4;
  e.mMsi.initMap(pairs);
  e.mMss.initMap(pairs);
  for (uint32_t i = 0; i < pairs; ++i) {
    // At most three pairs are made, so the numbers keep one digit and text order equals numeric
    // order; with eleven, "k10" would sort before "k2".
    std::string key = "k" + std::to_string(i);
    e.mMsi.keyAt(i).set(key.c_str());
    e.mMsi.valueAt(i) = static_cast<int32_t>(RandomInt(rng));
    e.mMss.keyAt(i).set(key.c_str());
    FillInner(*e.mMss.valueAt(i), rng);
  }
  e.mOid.id = RandomInt(rng);
  e.mOid.type.component = static_cast<uint16_t>(rng());
  e.mOid.type.type = static_cast<uint16_t>(rng());
  e.mOtyp.component = static_cast<uint16_t>(rng());
  e.mOtyp.type = static_cast<uint16_t>(rng());
  e.mPass.set(RandomText(rng).c_str());
  e.mStr.set(RandomText(rng).c_str());
  FillInner(e.mSub, rng);
  e.mTime.set(RandomInt(rng));
  e.mU16 = static_cast<uint16_t>(RandomInt(rng));
  e.mU32 = static_cast<uint32_t>(RandomInt(rng));
  e.mU64 = static_cast<uint64_t>(RandomInt(rng));
  e.mU8 = static_cast<uint8_t>(RandomInt(rng));
  // The member must be switched before it is filled, since activeMember() is cast to the class
  // that belongs to the chosen index.
  switch (rng() % 3) {
    case 0:
      e.mUni.switchActiveMember(TdfUnion::kNone);
      break;
    case 1:
      e.mUni.switchActiveMember(0);
      FillInner(*static_cast<Inner*>(e.mUni.activeMember()), rng);
      break;
    default:
      e.mUni.switchActiveMember(1);
      static_cast<Other*>(e.mUni.activeMember())->mI64 = RandomInt(rng);
  }
  // Clears what an earlier fill may have left, so that the variable ends up empty when the next
  // draw is even.
  e.mVar.reset();
  if (rng() & 1) {
    // create() is given only an id, so the class has to be registered before the call.
    RegisterSampleClasses();
    e.mVar.create(RegisteredInner::kTdfId, true);
    FillInner(*static_cast<Inner*>(e.mVar.get()), rng);
  }
}

// A failed encoding of either object also gives false, even when both hold the same values.
bool SameContent(Everything& a, Everything& b) {
  // Two encodings are equal exactly when the contents are.
  RawBuffer ba, bb;
  ba.allocate(256, true, kGroupDefault);
  bb.allocate(256, true, kGroupDefault);
  Zevu2Encoder enc;
  if (!enc.encode(a, &ba) || !enc.encode(b, &bb)) return false;
  // Sizes are compared first, so memcmp never reads past the shorter encoding.
  return ba.datasize() == bb.datasize() && std::memcmp(ba.head(), bb.head(), ba.datasize()) == 0;
}

}  // namespace zevu2_testkit
