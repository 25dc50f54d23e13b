/*
 * Checks the keyword tables that map names in effect text to fields of stored records, and the
 * operations that blend, add and scale records through such tables. The first tests walk the real
 * tables and hold them to rules on hashes, byte ranges and named values. The later ones use
 * Sample, a small record with its own table kSampleKeywords; First and Second fill two records
 * whose values make each field type show its own rounding, wrapping or copying. The last test
 * looks up some geometry keywords by name and compares their offsets and types.
 */
#include "effects/orvi/orvi_keywords.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstddef>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "framework/memory/block_allocators/testing/test_partition.h"
#include "framework/math/vector_maths.h"
#include "framework/text/name_hash.h"

namespace {

// Both table tests run their value lists through this helper. Sets find a duplicate anywhere in
// the list, because insert reports false for a member that is already there.
void CheckValueList(const NameHashTable& list, const std::string& where) {
  std::set<uint32_t> values, hashes;
  for (uint32_t i = 0; i < list.count; ++i) {
    const NameHashEntry& e = list.entries[i];
    // The fatal check returns from this helper alone, before a null name could reach the hash
    // function; the calling test goes on.
    ASSERT_NE(e.name, nullptr) << where;
    EXPECT_EQ(e.hash, StringHashUntil(e.name, 0)) << where << " " << e.name;
    EXPECT_TRUE(values.insert(e.value).second) << where << " value " << e.value;
    EXPECT_TRUE(hashes.insert(e.hash).second) << where << " " << e.name;
  }
}

// Every table: known types, fields inside the record, no two fields sharing
// bytes (flag rows share only their flag word, one distinct bit each), hashes
// of the names, names unique without case, and a clean end row.
TEST(OefKeywordTables, EveryTableDescribesItsRecordConsistently) {
  // Rows per record, the end row not counted. A row added to or dropped from a table fails the
  // count below until the number here changes with it.
  const std::map<std::string, int> rows_in_record = {
      {"OrviParticleDescriptor", 23},
      {"OrviParticleBehaviour", 83},
      {"OrviMaterial", 43},
      {"OrviWaveform", 13},
      {"Vector", 1},
      {"OrviLightItem", 13},
      {"OrviLightKey", 19},
      {"GeomDescriptor", 1},
      {"Cube", 3},
      {"Cylinder", 4},
      {"Quad", 4},
      {"Sphere", 7},
      {"ControlPoints", 3},
      {"OrviGeomItem", 158},
      {"WiskelMaterial", 1},
      {"WiskelBindGroup", 5},
      {"WiskelCrossFade", 2},
      {"WiskelController", 1},
      {"WiskelPass", 61},
      {"WiskelUv", 8},
      {"WiskelWaveform", 13},
  };
  size_t count = 0;
  const OefKeywordTable* tables = OefKeywordTables(&count);
  // Fatal, because the loop looks up each record name with at(), which throws for a name that the
  // map lacks.
  ASSERT_EQ(count, rows_in_record.size());
  for (size_t t = 0; t < count; ++t) {
    const OefKeywordTable& table = tables[t];
    SCOPED_TRACE(table.record);
    std::vector<int> owner(table.recordSize, -1);  // row that holds each byte
    std::map<uint32_t, uint32_t> flag_bits;        // flag word offset -> bits named
    std::set<uint32_t> hashes;
    int rows = 0;
    const OefKeyword* row = table.rows;
    for (; row->type != kOefNone; ++row, ++rows) {
      ASSERT_NE(row->name, nullptr);
      SCOPED_TRACE(row->name);
      const uint32_t size = OefTypeSize(row->type);
      ASSERT_GT(size, 0u);
      // This has to be fatal: the byte loop below indexes owner up to offset + size - 1, which
      // must stay inside recordSize entries.
      ASSERT_LE(row->offset + size, table.recordSize);
      EXPECT_EQ(row->hash, StringHashUntil(row->name, 0));
      EXPECT_TRUE(hashes.insert(row->hash).second) << "keyword twice";
      if (row->type == kOefFlag) {
        // Clearing the lowest set bit leaves 0 for a single bit: 4 & 3 is 0, while 6 & 5 is 4. The
        // value 0 passes this test too, hence the separate check on the next line.
        EXPECT_EQ(row->extra & (row->extra - 1), 0u) << "one bit per flag";
        EXPECT_NE(row->extra, 0u);
        EXPECT_EQ(flag_bits[row->offset] & row->extra, 0u) << "bit named twice";
        flag_bits[row->offset] |= row->extra;
      } else {
        EXPECT_EQ(row->extra, 0u);
      }
      // A flag word belongs to all its flag rows; anything else to one row.
      const int id = row->type == kOefFlag ? 100000 + static_cast<int>(row->offset) : rows;
      // Ids of flag words start at 100000 so that they cannot equal a row number: a flag word at
      // byte 892 gets 100892, while the largest table has 158 rows. A second flag row on the same
      // word meets its own id and passes; a plain field there does not.
      for (uint32_t b = row->offset; b < row->offset + size; ++b) {
        EXPECT_TRUE(owner[b] == -1 || owner[b] == id) << "overlaps at byte " << b;
        owner[b] = id;
      }
      if (row->values != nullptr) CheckValueList(*row->values, row->name);
      EXPECT_EQ(row->blender, nullptr);
    }
    // The loop stopped on the type alone, so the rest of the end row is checked here.
    EXPECT_EQ(row->name, nullptr);
    EXPECT_EQ(row->hash, 0u);
    EXPECT_EQ(rows, rows_in_record.at(table.record));
  }
}

// Beyond the distinctness that the helper checks, entry i of each list has to hold value i, so
// that a value can serve as an index into its own list.
TEST(OefKeywordTables, NamedValueListsAreHashedAndDistinct) {
  const std::pair<const NameHashTable*, const char*> lists[] = {
      {&kOrviShapeNames, "shapes"},
      {&kOrviAlphaTestModeNames, "alpha tests"},
      {&kOrviDepthTestModeNames, "depth tests"},
      {&kOrviBlendModeNames, "blend modes"},
      {&kOrviWaveformTypeNames, "waveform types"},
      {&kOrviRgbaVarianceModeNames, "variance modes"},
      {&kOrviCoordOptionNames, "coordinate options"},
      {&kOrviRecordKindNames, "record kinds"},
      {&kOrviTopLevelBlockNames, "top-level blocks"},
      {&kOrviParticleBlockNames, "particle blocks"},
      {&kOrviParticleBlockNamesByUse, "particle blocks by use"},
      {&kOrviWaveformSlotNames, "waveform slots"},
      {&kOrviWaveformSwitchLines, "waveform switches"},
      {&kOrviTypeNames, "type names"},
      {&kOrviLightTypeNames, "light types"},
      {&kOrviLightWaveformTypeNames, "light waveform types"},
      {&kOrviGeomWaveformTypeNames, "geometry waveform types"},
  };
  for (const auto& [list, name] : lists) {
    CheckValueList(*list, name);
    // Values run from 0 without gaps.
    for (uint32_t i = 0; i < list->count; ++i) EXPECT_EQ(list->entries[i].value, i) << name;
  }
  // OefTypeName takes the type number, so the order of this list and the numbering of the types
  // have to agree entry by entry.
  for (uint32_t i = 0; i < kOrviTypeNames.count; ++i) {
    EXPECT_STREQ(kOrviTypeNames.entries[i].name, OefTypeName(i));
  }
}

// Pins the hash to fixed numbers as well as to itself: a changed function could still agree with
// itself across upper and lower case, but not with these constants. An empty string gives the
// 32-bit FNV offset basis and null gives 0, so the two stay apart.
TEST(OefKeywords, KeywordsAreFoundWithoutCase) {
  EXPECT_EQ(OefHash("shape"), OefHash("SHAPE"));
  EXPECT_EQ(OefHash(""), 0x811c9dc5u);
  EXPECT_EQ(OefHash("a"), 0x050c5d7eu);  // published FNV-1 vectors
  EXPECT_EQ(OefHash("foobar"), 0x31f0b262u);
  EXPECT_EQ(OefHash(nullptr), 0u);
  const OefKeyword* shape = OefFindKeyword(kOrviParticleDescriptorKeywords, "shape");
  ASSERT_NE(shape, nullptr);
  EXPECT_EQ(shape->offset, 44u);
  EXPECT_EQ(shape->values, &kOrviShapeNames);
  EXPECT_EQ(OefFindKeyword(kOrviParticleDescriptorKeywords, "nonsense"), nullptr);

  // One row with a name and no hash, one with a hash and no name, then the end row. The 7 is a
  // leftover that hashing has to replace by 0, which shows that the field is written for nameless
  // rows too.
  OefKeyword built[] = {{kOefU32, 0, 0, "Lod", 0, nullptr, nullptr},
                        {kOefU32, 0, 4, nullptr, 7, nullptr, nullptr},
                        {kOefNone, 0, 0, nullptr, 0, nullptr, nullptr}};
  OrviTextParser::HashKeywordTable(built);
  EXPECT_EQ(built[0].hash, OefHash("LOD"));
  EXPECT_EQ(built[1].hash, 0u);  // no name
}

// The numbers 16 and 999 have to give size 0, the size that the table test above rejects for a
// row.
TEST(OefKeywords, TypeSizes) {
  const std::pair<uint32_t, uint32_t> sizes[] = {{0, 0},   {1, 1},   {2, 1},  {3, 2},   {4, 2},  {5, 4},
                                                 {6, 4},   {7, 4},   {8, 4},  {9, 4},   {10, 4}, {11, 4},
                                                 {12, 64}, {13, 16}, {14, 4}, {15, 16}, {16, 0}, {999, 0}};
  for (const auto& [type, size] : sizes) EXPECT_EQ(OefTypeSize(type), size) << type;
  EXPECT_EQ(OefTypeName(16), nullptr);
}

// One record with a field of every kind the operations treat differently.
struct Sample {
  uint8_t u8;
  int8_t s8;
  uint16_t u16;
  int16_t s16;
  // No row of kSampleKeywords names this field, so the lerp test can tell whether bytes outside
  // the table are left alone.
  uint16_t pad;
  uint32_t u32;
  int32_t s32;
  float f;
  uint32_t flags;
  uint32_t hash;
  uint8_t rgba[4];
  uint32_t string;
  uint32_t callback;
  float vector[4];
  float quat[4];
  float matrix[16];
};

// Picks one of its two values instead of mixing them: below 0.5 the first, from 0.5 on the second.
// At 0.5 it gives the second record's 2, where copying the first would give 1, so the result shows
// that the row's blender was called.
class Halfway : public OefFieldBlender {
 public:
  void Blend(const void* first, const void* second, float f, void* out) override {
    // Both inputs are read before the output is written, so out may be the same field as first, as
    // in the in-place lerp below.
    uint32_t a, b;
    std::memcpy(&a, first, 4);
    std::memcpy(&b, second, 4);
    const uint32_t v = f < 0.5f ? a : b;
    std::memcpy(out, &v, 4);
  }
};
Halfway g_halfway;

// Row order matters to one check: the add and scale test takes kSampleKeywords[5] as the S32 row.
const OefKeyword kSampleKeywords[] = {
    {kOefU8, 0, offsetof(Sample, u8), "U8", OefHash("U8"), nullptr, nullptr},
    {kOefS8, 0, offsetof(Sample, s8), "S8", OefHash("S8"), nullptr, nullptr},
    {kOefU16, 0, offsetof(Sample, u16), "U16", OefHash("U16"), nullptr, nullptr},
    {kOefS16, 0, offsetof(Sample, s16), "S16", OefHash("S16"), nullptr, nullptr},
    {kOefU32, 0, offsetof(Sample, u32), "U32", OefHash("U32"), nullptr, nullptr},
    {kOefS32, 0, offsetof(Sample, s32), "S32", OefHash("S32"), nullptr, nullptr},
    {kOefFP32, 0, offsetof(Sample, f), "F", OefHash("F"), nullptr, nullptr},
    {kOefFlag, 1, offsetof(Sample, flags), "FLAG", OefHash("FLAG"), nullptr, nullptr},
    {kOefHash, 0, offsetof(Sample, hash), "HASH", OefHash("HASH"), nullptr, nullptr},
    {kOefRgba, 0, offsetof(Sample, rgba), "RGBA", OefHash("RGBA"), nullptr, nullptr},
    {kOefString, 0, offsetof(Sample, string), "STRING", OefHash("STRING"), nullptr, nullptr},
    {kOefCallback, 0, offsetof(Sample, callback), "CALLBACK", OefHash("CALLBACK"), nullptr, &g_halfway},
    {kOefVector, 0, offsetof(Sample, vector), "VECTOR", OefHash("VECTOR"), nullptr, nullptr},
    {kOefQuat, 0, offsetof(Sample, quat), "QUAT", OefHash("QUAT"), nullptr, nullptr},
    {kOefMatrix, 0, offsetof(Sample, matrix), "MATRIX", OefHash("MATRIX"), nullptr, nullptr},
    {kOefNone, 0, 0, nullptr, 0, nullptr, nullptr},
};

// Several values sit where a wrong signedness would show: 200 read as a signed byte is -56, and
// 60000 read as a signed 16-bit number is -5536.
Sample First() {
  Sample s{};
  s.u8 = 200;
  s.s8 = -100;
  s.u16 = 60000;
  s.s16 = -3;
  s.u32 = 4000000000u;
  s.s32 = 0;
  s.f = 1.0f;
  s.flags = 0x5;
  s.hash = 0x1111;
  // The bytes 255, 0, 16 and 200 are copied by count, because the zero in second place would end a
  // string copy.
  std::memcpy(s.rgba, "\xff\x00\x10\xc8", 4);
  s.string = 8;
  s.callback = 1;
  const float v[4] = {0, 10, -2, 7};
  std::memcpy(s.vector, v, sizeof(v));
  // With x, y and z zero from the initialiser this is the identity rotation.
  s.quat[3] = 1;
  cMatrix identity;
  cMatrix::SetIdentity(identity);
  std::memcpy(s.matrix, &identity, sizeof(identity));
  return s;
}

// The partner of First: quat and matrix both hold a quarter turn about z, and the matrix is also
// moved by 10 and -4 in its fourth row, so that rotation and translation can be checked apart.
Sample Second() {
  Sample s{};
  s.u8 = 100;
  s.s8 = 100;
  s.u16 = 40000;
  s.s16 = 0;
  s.u32 = 4000000100u;
  s.s32 = -3;
  s.f = 3.0f;
  s.flags = 0xa;
  s.hash = 0x2222;
  std::memcpy(s.rgba, "\x00\xff\x10\x64", 4);
  s.string = 12;
  s.callback = 2;
  const float v[4] = {4, 0, 2, 99};
  std::memcpy(s.vector, v, sizeof(v));
  cQuat q;
  cQuat::FromAxisAngle(q, {0, 0, 1, 0}, kHalfPi);
  std::memcpy(s.quat, &q, sizeof(q));
  cMatrix m;
  cQuat::ToMatrix(m, q);
  m.m[3][0] = 10;
  m.m[3][1] = -4;
  std::memcpy(s.matrix, &m, sizeof(m));
  return s;
}

TEST(OefKeywords, LerpBlendsEachFieldByItsType) {
  const Sample a = First(), b = Second();
  Sample out{};
  // The 0xcd filling makes an unwritten field stand out and gives pad a known content that has to
  // survive the call.
  std::memset(&out, 0xcd, sizeof(out));
  const uint16_t pad = out.pad;
  OefRecordLerp(kSampleKeywords, &a, &b, 0.5f, &out);
  EXPECT_EQ(out.u8, 150);  // read unsigned: 200 and 100 meet in the middle
  EXPECT_EQ(out.s8, 0);
  EXPECT_EQ(out.u16, 50000);
  EXPECT_EQ(out.s16, -2);  // -3 + truncate(1.5)
  // Floats near four billion are 256 apart, so 4000000050 cannot come out of single precision on
  // the whole values; the difference of 100 has to be scaled apart or in a wider type.
  EXPECT_EQ(out.u32, 4000000050u);
  EXPECT_EQ(out.s32, -1);  // truncate(-1.5) towards zero
  EXPECT_FLOAT_EQ(out.f, 2.0f);
  EXPECT_EQ(out.flags, 0x5u);  // first record's word
  EXPECT_EQ(out.hash, 0x1111u);
  EXPECT_EQ(out.string, 8u);
  EXPECT_EQ(out.callback, 2u);  // the blender's own answer
  // 255 -> 0 gives 128, 0 -> 255 gives 127, equal bytes stay.
  EXPECT_EQ(out.rgba[0], 128);
  EXPECT_EQ(out.rgba[1], 127);
  EXPECT_EQ(out.rgba[2], 0x10);
  EXPECT_EQ(out.rgba[3], 150);
  EXPECT_FLOAT_EQ(out.vector[0], 2.0f);
  EXPECT_FLOAT_EQ(out.vector[1], 5.0f);
  EXPECT_FLOAT_EQ(out.vector[2], 0.0f);
  EXPECT_FLOAT_EQ(out.vector[3], 7.0f);  // w from the first
  // Half of a quarter turn about z.
  cQuat expected;
  cQuat::FromAxisAngle(expected, {0, 0, 1, 0}, kHalfPi / 2);
  EXPECT_NEAR(out.quat[2], expected.z, 1e-5);
  EXPECT_NEAR(out.quat[3], expected.w, 1e-5);
  // The upper rows have to be a true rotation by 45 degrees: averaging the identity and the
  // quarter turn would leave 0.5 in m[0][0] instead of about 0.707. The fourth row is blended
  // straight, giving 5 and -2.
  cMatrix half;
  std::memcpy(&half, out.matrix, sizeof(half));
  cMatrix rotation;
  cQuat::ToMatrix(rotation, expected);
  for (int r = 0; r < 3; ++r) {
    for (int c = 0; c < 3; ++c) EXPECT_NEAR(half.m[r][c], rotation.m[r][c], 1e-5) << r << c;
  }
  EXPECT_FLOAT_EQ(half.m[3][0], 5.0f);
  EXPECT_FLOAT_EQ(half.m[3][1], -2.0f);
  EXPECT_FLOAT_EQ(half.m[3][3], 1.0f);
  EXPECT_EQ(out.pad, pad);  // bytes no row names stay as they were

  // Whatever the fraction, a flag word is the first record's.
  for (float f : {0.0f, 0.3f, 1.0f, 7.0f}) {
    OefRecordLerp(kSampleKeywords, &a, &b, f, &out);
    EXPECT_EQ(out.flags, 0x5u) << f;
  }
  // The ends give the records back, in place too.
  Sample in_place = a;
  // Output and first input are the same record here, so each field has to be read before it is
  // written.
  OefRecordLerp(kSampleKeywords, &in_place, &b, 1.0f, &in_place);
  EXPECT_EQ(in_place.u8, 100);
  EXPECT_EQ(in_place.s32, -3);
  EXPECT_EQ(in_place.rgba[1], 255);
  EXPECT_FLOAT_EQ(in_place.f, 3.0f);
}

// Add and scale take one row at a time, so the test drives them through the table itself. They
// differ from the lerp: integers wrap in their width, the w of a vector takes part, and matrix
// elements are treated as plain numbers.
TEST(OefKeywords, AddAndScaleWorkFieldByField) {
  const Sample a = First(), b = Second();
  Sample sum{};
  for (const OefKeyword* row = kSampleKeywords; row->type != kOefNone; ++row) OefFieldAdd(*row, &a, &b, &sum);
  // 200 + 100 is 300, which leaves 44 in a byte.
  EXPECT_EQ(sum.u8, static_cast<uint8_t>(300));  // wraps in its width
  EXPECT_EQ(sum.s8, 0);
  EXPECT_EQ(sum.s32, -3);
  EXPECT_FLOAT_EQ(sum.f, 4.0f);
  EXPECT_EQ(sum.rgba[0], 255);
  EXPECT_EQ(sum.rgba[1], 255);
  EXPECT_EQ(sum.rgba[2], 0x20);
  EXPECT_EQ(sum.rgba[3], static_cast<uint8_t>(0xc8 + 0x64));  // wraps
  EXPECT_EQ(sum.flags, 0x5u);
  EXPECT_FLOAT_EQ(sum.vector[3], 106.0f);  // all four floats
  EXPECT_FLOAT_EQ(sum.matrix[0], 1.0f + b.matrix[0]);
  EXPECT_FLOAT_EQ(sum.matrix[12], 10.0f);

  Sample scaled{};
  for (const OefKeyword* row = kSampleKeywords; row->type != kOefNone; ++row)
    OefFieldScale(*row, &a, &scaled, 1.5f);
  EXPECT_EQ(scaled.u8, static_cast<uint8_t>(300));
  // -100 times 1.5 is -150, which a signed byte holds as 106.
  EXPECT_EQ(scaled.s8, static_cast<int8_t>(-150));
  EXPECT_EQ(scaled.s16, -4);  // -4.5 truncated
  // 6000000000 less 2 to the power of 32 leaves 1705032704.
  EXPECT_EQ(scaled.u32, static_cast<uint32_t>(6000000000u));
  EXPECT_FLOAT_EQ(scaled.f, 1.5f);
  // Scaling holds a colour byte at 255, unlike the sum above, which let 300 wrap to 44.
  EXPECT_EQ(scaled.rgba[0], 255);  // 382 held to a byte
  EXPECT_EQ(scaled.rgba[2], 24);
  EXPECT_EQ(scaled.hash, 0x1111u);
  EXPECT_FLOAT_EQ(scaled.vector[1], 15.0f);
  EXPECT_FLOAT_EQ(scaled.matrix[15], 1.5f);
  // A factor that is no number gives zeros, not undefined integers.
  OefFieldScale(kSampleKeywords[5], &a, &scaled, std::nanf(""));
  EXPECT_EQ(scaled.s32, 0);
}

// The second call finds fileName set and allocates nothing. The name lives in the settings'
// partition, so ReleaseDefaultFile has to give it back for the count to return to 0.
TEST(OrviTextParser, KeepsOneCopyOfTheDefaultFileName) {
  orvi_testkit::TestPartition partition("PartitionOrvi", 4096);
  OrviTextSettings settings{nullptr, partition.get()};
  OrviTextParser::SetDefaultFile(&settings);
  ASSERT_NE(settings.fileName, nullptr);
  EXPECT_STREQ(settings.fileName, "tool.oef");
  OrviTextParser::SetDefaultFile(&settings);
  EXPECT_EQ(partition.get()->alloc_count(), 1u);
  OrviTextParser::ReleaseDefaultFile(&settings);
  EXPECT_EQ(settings.fileName, nullptr);
  EXPECT_EQ(partition.get()->alloc_count(), 0u);
}

}  // namespace

// The geometry items' channel keywords are composed from channel, axis and
// field; a few spots pin the composition to the stored layout.
TEST(OefKeywords, GeometryItemKeywordsLandOnTheirChannels) {
  const struct {
    const char* keyword;
    uint32_t offset;
    uint32_t type;
  } cases[] = {
      {"POS_BASE", 0, kOefVector},
      {"SCALE_WAVEX_TYPE", 372, kOefU32},
      {"ROT_WAVEZ_CLAMPMAX_VARIANCE", 804, kOefFP32},
      {"rot_acc_variance", 624, kOefVector},
      {"FLAG_LIT", 892, kOefFlag},
      {"PRIORITY", 908, kOefS32},
  };
  for (const auto& c : cases) {
    const OefKeyword* row = OefFindKeyword(kOrviGeomItemKeywords, c.keyword);
    // Fatal, since the row is read next.
    ASSERT_NE(row, nullptr) << c.keyword;
    EXPECT_EQ(row->offset, c.offset) << c.keyword;
    EXPECT_EQ(row->type, c.type) << c.keyword;
  }
}
