/*
 * Checks each Murlo type's blend and text handlers against worked values, then the module's start
 * and stop. A test first makes a MurloTestStore, because the type look-ups search whatever that
 * store has brought up. Most blend tests turn values into byte vectors with Bytes, run them
 * through Blend, and turn the result back with As. The output buffer is often filled beforehand
 * with marker values, so a byte that the handler must leave alone shows up as changed when it is
 * written.
 */
#include "render/murlo/murlo_types.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "render/murlo/murlo_testutil.h"

namespace {

using murlo_testkit::MurloTestStore;

// Hashes the name without its terminating zero and looks the hash up. The result is null for a
// type that is not registered, which the module test relies on after Shutdown.
const Murlo::Type* TypeNamed(const char* name) {
  return Murlo::FindType(Murlo::HashRange(name, static_cast<uint32_t>(std::strlen(name))));
}

// Runs the type's own handler over values of exactly the given size, so
// that the address sanitizer sees any read or write past them.
std::vector<uint8_t> Blend(const char* typeName, const std::vector<uint8_t>& a, const std::vector<uint8_t>& b,
                           float f, std::vector<uint8_t> out) {
  const Murlo::Type* type = TypeNamed(typeName);
  EXPECT_NE(type, nullptr) << typeName;
  // EXPECT_NE records the failure but carries on, so the null type has to be caught here before it
  // is dereferenced.
  if (type == nullptr) return out;
  // The size handed over is that of out, so a and b must be at least as long. As out came in by
  // value with the caller's bytes, whatever the handler skips is returned unchanged.
  type->interpolate->Interpolate(type, a.data(), b.data(), f, out.data(), static_cast<uint32_t>(out.size()));
  return out;
}

// Copies the raw object bytes, so T must be trivially copyable.
template <typename T>
std::vector<uint8_t> Bytes(const T& v) {
  std::vector<uint8_t> out(sizeof(T));
  std::memcpy(out.data(), &v, sizeof(T));
  return out;
}

// The vector must hold at least sizeof(T) bytes. Copying instead of casting keeps the read valid
// whatever the alignment of the bytes.
template <typename T>
T As(const std::vector<uint8_t>& bytes) {
  T v;
  std::memcpy(&v, bytes.data(), sizeof(T));
  return v;
}

TEST(MurloTypes, IntegersBlendByTruncatedSignedDifference) {
  MurloTestStore store;
  struct Case {
    const char* type;
    int64_t a, b;
    float f;
    int64_t expected;
  };
  // The step is (b - a) * f cut towards zero, then added to a. From 10 to 5 at 0.5 the step is
  // -2.5, cut to -2, giving 8, where rounding down would give 7. The U32 row from 0 to 4000000000
  // needs a difference wider than 32 bits: wrapped to a signed 32-bit value it would be
  // -294967296, and the blend would come out as 4147483648.
  const Case cases[] = {
      {"S8", -100, 100, 0.75f, 50},
      {"U8", 200, 100, 0.5f, 150},
      {"U8", 10, 5, 0.5f, 8},
      {"S16", -30000, 30000, 0.5f, 0},
      {"U16", 10, 5, 0.5f, 8},
      {"U16", 0, 65535, 1.0f, 65535},
      {"S32", -7, 7, 0.5f, 0},
      {"S32", 10, 5, 0.5f, 8},
      {"U32", 10, 5, 0.5f, 8},
      {"U32", 0, 4000000000, 0.5f, 2000000000},
      {"U32", 4000000000, 0, 0.25f, 3000000000},
  };
  for (const Case& c : cases) {
    const Murlo::Type* type = TypeNamed(c.type);
    ASSERT_NE(type, nullptr) << c.type;
    std::vector<uint8_t> a(type->size), b(type->size), out(type->size, 0);
    std::memcpy(a.data(), &c.a, type->size);  // little-endian: the low bytes
    std::memcpy(b.data(), &c.b, type->size);
    out = Blend(c.type, a, b, c.f, out);
    int64_t got = 0;
    std::memcpy(&got, out.data(), type->size);
    // Sign extension for the narrow types: for a one-byte type the shift is 56, which moves the
    // value's sign bit to the top of the 64 bits, and the shift back copies it down. Unsigned
    // results stay zero-extended, since got started at 0.
    const int shift = 64 - 8 * static_cast<int>(type->size);
    const bool isSigned = c.type[0] == 'S';
    got = isSigned ? (got << shift) >> shift : got;
    EXPECT_EQ(got, c.expected) << c.type << " " << c.a << " -> " << c.b << " at " << c.f;
  }
}

TEST(MurloTypes, FloatsAndVectorsBlendComponentWise) {
  MurloTestStore store;
  const float a[2] = {0.0f, 10.0f}, b[2] = {4.0f, 20.0f};
  // Eight bytes hold two FP32 values, so the handler has to go by the size it is given and blend
  // both: 0 to 4 gives 1 and 10 to 20 gives 12.5 at 0.25.
  std::vector<uint8_t> fa(8), fb(8);
  std::memcpy(fa.data(), a, 8);
  std::memcpy(fb.data(), b, 8);
  const auto out = Blend("FP32", fa, fb, 0.25f, std::vector<uint8_t>(8, 0));
  EXPECT_FLOAT_EQ(As<float>(out), 1.0f);
  EXPECT_FLOAT_EQ(As<float>({out.begin() + 4, out.end()}), 12.5f);

  const cVector va{1, 2, 3, 9}, vb{3, 4, 5, 7};
  // The inputs have w of 9 and 7 and the output starts at -1, so both copying and blending w would
  // be noticed.
  const cVector untouched{0, 0, 0, -1};
  const cVector v = As<cVector>(Blend("cVector", Bytes(va), Bytes(vb), 0.5f, Bytes(untouched)));
  EXPECT_EQ(v.x, 2.0f);
  EXPECT_EQ(v.y, 3.0f);
  EXPECT_EQ(v.z, 4.0f);
  EXPECT_EQ(v.w, -1.0f) << "w is not written";
}

TEST(MurloTypes, QuaternionsTakeTheShorterArc) {
  MurloTestStore store;
  const float s = std::sqrt(0.5f);
  const cQuat a{0, 0, 0, 1}, b{0, 0, s, s};  // 0 and 90 degrees about z
  const cQuat half = As<cQuat>(Blend("cQuat", Bytes(a), Bytes(b), 0.5f, std::vector<uint8_t>(16)));
  // Halfway to 90 degrees is 45 degrees, and a quaternion stores the sine and cosine of half the
  // angle, hence kPi / 8.
  EXPECT_NEAR(half.z, std::sin(kPi / 8), 1e-5f);
  EXPECT_NEAR(half.w, std::cos(kPi / 8), 1e-5f);
  const cQuat negated{0, 0, -s, -s};  // the same rotation
  const cQuat same = As<cQuat>(Blend("cQuat", Bytes(a), Bytes(negated), 0.5f, std::vector<uint8_t>(16)));
  // A quaternion and its negation are the same rotation, so either sign of the result is right and
  // only magnitudes are compared. Blending the long way round would give a z of about 0.92 instead
  // of 0.38.
  EXPECT_NEAR(std::fabs(same.z), std::sin(kPi / 8), 1e-5f);
  EXPECT_NEAR(std::fabs(same.w), std::cos(kPi / 8), 1e-5f);
}

TEST(MurloTypes, MatricesBlendScaleRotationAndTranslationApart) {
  MurloTestStore store;
  cMatrix a = cMatrix::kIdentity, b = cMatrix::kIdentity;
  // Scale goes from 1 to 3 and translation from 0 to 10, so halfway gives 2 and 5.
  for (int r = 0; r < 3; ++r) b.m[r][r] = 3.0f;
  b.m[3][0] = 10.0f;
  const cMatrix m = As<cMatrix>(Blend("cMatrix", Bytes(a), Bytes(b), 0.5f, std::vector<uint8_t>(64)));
  for (int r = 0; r < 3; ++r) {
    for (int c = 0; c < 4; ++c) EXPECT_NEAR(m.m[r][c], r == c ? 2.0f : 0.0f, 1e-5f) << r << c;
  }
  EXPECT_NEAR(m.m[3][0], 5.0f, 1e-5f);
  EXPECT_EQ(m.m[3][1], 0.0f);
  EXPECT_EQ(m.m[3][3], 1.0f);

  // A quarter turn about z with a scale of 2 on x, halfway: 45 degrees.
  cMatrix turned, expected;
  cMatrix::SetRotationZ(turned, kHalfPi);
  // Scaling row 0 after the rotation puts the scale on the matrix's own x axis, which is a row
  // here; translation sits in row 3. A plain blend of the elements would shorten the turned rows,
  // so only separate scale and rotation give 45 degrees with a row length of 1.5.
  for (int c = 0; c < 3; ++c) turned.m[0][c] *= 2.0f;
  cMatrix::SetRotationZ(expected, kPi / 4);
  const cMatrix h =
      As<cMatrix>(Blend("cMatrix", Bytes(cMatrix::kIdentity), Bytes(turned), 0.5f, std::vector<uint8_t>(64)));
  for (int r = 0; r < 3; ++r) {
    const float scale = r == 0 ? 1.5f : 1.0f;
    for (int c = 0; c < 3; ++c) EXPECT_NEAR(h.m[r][c], expected.m[r][c] * scale, 1e-5f) << r << c;
  }
}

TEST(MurloTypes, SkinBonesBlendOnlyTheBonesThatFit) {
  MurloTestStore store;
  std::vector<uint8_t> a(sizeof(cSkinBones), 0), b(sizeof(cSkinBones), 0);
  auto* sa = reinterpret_cast<cSkinBones*>(a.data());
  auto* sb = reinterpret_cast<cSkinBones*>(b.data());
  sa->Count = 2;
  // The two counts differ, and bone 2 is filled in both inputs though it lies past the older count
  // of 2. It must therefore stay zero in the output.
  sb->Count = 7;
  sa->skin.m[3][2] = 5.0f;
  sb->skin.m[3][2] = 50.0f;
  for (int i = 0; i < 3; ++i) {
    for (int r = 0; r < 4; ++r) {
      for (int c = 0; c < 4; ++c) {
        sa->Bones[i].m[r][c] = 1.0f;
        sb->Bones[i].m[r][c] = 3.0f;
      }
    }
  }
  std::vector<uint8_t> out(sizeof(cSkinBones), 0);
  out = Blend("cSkinBones", a, b, 0.25f, out);
  const auto* so = reinterpret_cast<const cSkinBones*>(out.data());
  EXPECT_EQ(so->Count, 2u) << "Count comes from the older value";
  EXPECT_EQ(so->skin.m[3][2], 5.0f);
  EXPECT_FLOAT_EQ(so->Bones[1].m[2][1], 1.5f);
  // Both inputs hold 1 and 3 throughout the bone, yet the fourth column comes out as 0, 0, 0, 1:
  // it is set, not blended.
  EXPECT_EQ(so->Bones[1].m[0][3], 0.0f);
  EXPECT_EQ(so->Bones[1].m[3][3], 1.0f);
  EXPECT_EQ(so->Bones[2].m[0][0], 0.0f) << "past Count";

  // A Count past the array, and values shorter than the type: clamped.
  for (const uint32_t size : {static_cast<uint32_t>(sizeof(cSkinBones)), 128u + 64u, 100u}) {
    // Besides the full size, 192 bytes end exactly after the first bone (64 of header, 64 of skin
    // matrix, 64 of bone), and 100 bytes end inside the skin matrix. Nothing is compared; an
    // access past the buffers is what would fail.
    std::vector<uint8_t> x(size, 0), y(size, 0);
    const uint32_t huge = 100000;
    std::memcpy(x.data(), &huge, 4);
    Blend("cSkinBones", x, y, 0.5f, std::vector<uint8_t>(size, 0));
  }
  std::vector<uint8_t> w(sizeof(cSkinBlendShapes), 0), z(sizeof(cSkinBlendShapes), 0);
  const uint32_t many = 1000;
  std::memcpy(w.data(), &many, 4);
  Blend("cSkinBlendShapes", w, z, 0.5f, std::vector<uint8_t>(sizeof(cSkinBlendShapes)));
  // Twelve bytes hold Count and two weights, so a Count of 1000 must be cut to 2.
  Blend("cSkinBlendShapes", std::vector<uint8_t>(w.begin(), w.begin() + 12),
        std::vector<uint8_t>(z.begin(), z.begin() + 12), 0.5f, std::vector<uint8_t>(12));

  cSkinBlendShapes ba{}, bb{};
  // bb.Count stays 0, so the 2 expected below can only come from the older value.
  ba.Count = 2;
  ba.Weights[0] = 0.0f;
  bb.Weights[0] = 1.0f;
  ba.Weights[2] = 7.0f;
  const auto bo =
      As<cSkinBlendShapes>(Blend("cSkinBlendShapes", Bytes(ba), Bytes(bb), 0.5f, Bytes(cSkinBlendShapes{})));
  EXPECT_EQ(bo.Count, 2u);
  EXPECT_FLOAT_EQ(bo.Weights[0], 0.5f);
  EXPECT_EQ(bo.Weights[2], 0.0f) << "past Count";
}

TEST(MurloTypes, CameraStateBlendsPositionAndLensButNotItsIndices) {
  MurloTestStore store;
  sCameraUpdate a{}, b{}, out{};
  a.Pos = {0, 0, 0, 3};
  b.Pos = {10, 20, 30, 4};
  a.FovV = 1.0f;
  b.FovV = 2.0f;
  a.Far = 100.0f;
  b.Far = 200.0f;
  a.Index = 1;
  b.Index = 2;
  a.ProjectionType = 0;
  b.ProjectionType = 1;
  a.flags[0] = 1;
  b.flags[0] = 1;
  // Marker values in the output: flags and Pos.w must still hold them after the blend.
  out.flags[0] = 7;
  out.Pos.w = -1;
  const auto o = As<sCameraUpdate>(Blend("sCameraUpdate", Bytes(a), Bytes(b), 0.5f, Bytes(out)));
  EXPECT_EQ(o.Pos.x, 5.0f);
  EXPECT_EQ(o.Pos.z, 15.0f);
  EXPECT_EQ(o.Pos.w, -1.0f);
  EXPECT_EQ(o.FovV, 1.5f);
  EXPECT_EQ(o.Far, 150.0f);
  EXPECT_EQ(o.Index, 1u);
  EXPECT_EQ(o.ProjectionType, 0u);
  EXPECT_EQ(o.flags[0], 7) << "bytes 88-91 are not written";
}

TEST(MurloTypes, AMatrixReaderOfABonesVariableReadsTheSkinMatrix) {
  MurloTestStore store;
  Murlo::Writer* w = Murlo::AttachWriter("obj", "BONESTACK", "cSkinBones", sizeof(cSkinBones), true, true, 1);
  // The reader asks for cMatrix on a variable written as cSkinBones, so each read goes through the
  // registered converter, which yields the skin matrix and none of the bones.
  Murlo::Reader* r = Murlo::AttachReader("obj", nullptr, "BONESTACK", "cMatrix", 1);
  auto bones = std::make_unique<cSkinBones>();
  std::memset(bones.get(), 0, sizeof(cSkinBones));
  bones->skin = cMatrix::kIdentity;
  bones->skin.m[3][1] = 4.0f;
  Murlo::Write(w->var, bones.get(), 100);
  EXPECT_EQ(store.Find("PartitionMurloBones")->alloc_count(), 1u);
  cMatrix got{};
  EXPECT_TRUE(Murlo::Read(r, &got, 100));
  EXPECT_EQ(got.m[3][1], 4.0f);
  EXPECT_EQ(got.m[0][0], 1.0f);
  // The converted value exists only in the caller's buffer, so there is no stored cMatrix to point
  // at.
  EXPECT_EQ(Murlo::GetReadPointer(r, 100), nullptr) << "a converting reader has no pointer";
  Murlo::DetachReader(r, 0);
  Murlo::DetachWriter(w, 0);
}

TEST(MurloTypes, TypesWithoutTheirOwnHandlerBlendChildByChild) {
  MurloTestStore store;
  // Each row gives the child's type, name, byte offset and element count, and the null row ends
  // the table. B covers bytes 4 and 5, which leaves bytes 6 and 7 of the 8 outside every child.
  static const Murlo::TypeEntry kPair[] = {{"FP32", "A", 0, 1}, {"U8", "B", 4, 2}, {nullptr, nullptr, 0, 0}};
  Murlo::Type* pair = Murlo::RegisterType("Pair", kPair, 8, nullptr, nullptr);
  Murlo::Type* plain = Murlo::RegisterType("Plain", nullptr, 4, nullptr, nullptr);
  ASSERT_NE(pair, nullptr);
  EXPECT_EQ(pair->childCount, 2u);
  EXPECT_EQ(plain->childCount, 0u);
  const uint8_t a[8] = {0, 0, 0, 0, 10, 20, 99, 99}, b[8] = {0, 0, 0x80, 0x40, 30, 40, 0, 0};  // A: 0 -> 4.0
  uint8_t out[8] = {};
  pair->interpolate->Interpolate(pair, a, b, 0.5f, out, 8);
  float f;
  std::memcpy(&f, out, 4);
  EXPECT_FLOAT_EQ(f, 2.0f);
  EXPECT_EQ(out[4], 20);
  EXPECT_EQ(out[5], 30);
  EXPECT_EQ(out[6], 0) << "bytes outside every child are not written";
  plain->interpolate->Interpolate(plain, a + 4, b + 4, 0.5f, out, 4);
  EXPECT_EQ(out[0], 10) << "no children: the older value";
  EXPECT_EQ(out[1], 20);
  // RegisterType leaves the caller holding a reference, which has to be given back here.
  Murlo::ReleaseTypeReference(pair);
  Murlo::ReleaseTypeReference(plain);
}

// Gathers the text by appending, so a handler may deliver it in several pieces.
class CollectText : public Murlo::TextSink {
 public:
  void Append(const char* t) override { text += t; }
  std::string text;
};

TEST(MurloTypes, ScalarsPrintAsText) {
  MurloTestStore store;
  struct Case {
    const char* type;
    uint32_t bits;
    const char* text;
  };
  // The handler reads only as many low bytes as its type has, so the same 0xfb is -5 as S8 and 251
  // as U8. Floats print with six decimals.
  const Case cases[] = {{"S8", 0xfb, "-5"},
                        {"U8", 0xfb, "251"},
                        {"S16", 0x8000, "-32768"},
                        {"U16", 0x8000, "32768"},
                        {"S32", 0xffffffff, "-1"},
                        {"U32", 3000000000u, "-1294967296"},
                        {"FP32", 0x3fc00000, "1.500000"}};
  for (const Case& c : cases) {
    const Murlo::Type* type = TypeNamed(c.type);
    ASSERT_NE(type->toText, nullptr) << c.type;
    CollectText sink;
    type->toText->ToText(type, &c.bits, sink);
    EXPECT_EQ(sink.text, c.text) << c.type;
  }
  // A type may have no text handler, so callers must check toText before using it.
  EXPECT_EQ(TypeNamed("cMatrix")->toText, nullptr);
}

TEST(MurloTypes, TheModuleRegistersThirteenTypesAndReleasesThemAll) {
  // Passing false leaves the module down, so that the test can call Init itself.
  MurloTestStore store(false);
  MurloModule& module = store.module();
  EXPECT_STREQ(module.GetName(), "MurloModule");
  ASSERT_EQ(module.Init(nullptr), ModuleResult::Done);
  const char* names[] = {"S8",           "U8",      "S16",   "U16",     "S32",        "U32",
                         "FP32",         "cMatrix", "cQuat", "cVector", "cSkinBones", "cSkinBlendShapes",
                         "sCameraUpdate"};
  for (const char* name : names) {
    const Murlo::Type* t = TypeNamed(name);
    ASSERT_NE(t, nullptr) << name;
    EXPECT_NE(t->interpolate, nullptr) << name;
  }
  EXPECT_EQ(TypeNamed("cSkinBones")->size, 8320u);
  // sCameraUpdate has twelve members; flags has no child, which leaves eleven.
  EXPECT_EQ(TypeNamed("sCameraUpdate")->childCount, 11u);
  // Ten built-in types and three framework types.
  EXPECT_EQ(store.Find("PartitionMurloType")->alloc_count(), 13u);
  EXPECT_EQ(module.Start(), ModuleResult::Done);
  EXPECT_EQ(module.Update(nullptr), ModuleResult::NotImplemented);
  EXPECT_EQ(module.Shutdown(), ModuleResult::Done);
  for (const char* p : {"PartitionMurloType", "PartitionMurloTypeChild", "PartitionMurloNode"}) {
    EXPECT_EQ(store.Find(p)->alloc_count(), 0u) << p;
  }
  // A look-up after Shutdown has to give null, not a stale type.
  EXPECT_EQ(TypeNamed("U32"), nullptr);
  // Up again after a shutdown.
  EXPECT_EQ(module.Init(nullptr), ModuleResult::Done);
  // Thirteen again and not twenty-six: the first run left no type behind.
  EXPECT_EQ(store.Find("PartitionMurloType")->alloc_count(), 13u);
}

}  // namespace
