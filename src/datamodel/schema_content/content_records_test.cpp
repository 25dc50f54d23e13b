/*
 * Checks the content record types against their registered element rows, first with sample data
 * and then with expected values. For each type, Describe writes a sample object as text, the
 * loader turns it into a block, and Verify reads that block back. Both walk the rows in the same
 * order, each with its own Sampler, so a change to one walk must be matched in the other. Further
 * tests compare the registry with a fixed list of names, and selected rows with fixed numbers. The
 * last tests relocate save blocks read from disk and expect one with an out-of-range array to be
 * refused unchanged.
 */
#include "datamodel/schema_content/content_records.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "datamodel/core/schema_check.h"
#include "datamodel/schema_content/content_testutil.h"

namespace datamodel {
namespace {

// The vector holds pointers to the type descriptions, not copies, so the tests can compare them by
// address with what the registry lookups return.
std::vector<const DataTypeInfo*> AllContentTypes() {
  size_t count = 0;
  DataTypeInfo* const* types = ContentDataTypes(&count);
  return std::vector<const DataTypeInfo*>(types, types + count);
}

// Picks out the kinds stored as two 32-bit words: the offset of the text, and 4 bytes later the
// hash of that text, as Verify reads them. A pointer kind of another size is handled as a number,
// and an unknown kind gives false.
bool IsTextKind(const DataTypeElement& e) {
  const ElementKind* k = FindElementKindByHash(e.TypeName.hash);
  return k != nullptr && k->pointer && k->bytes == 8;
}

// Produces the same sequence of field values for writing a sample object
// and for checking what the loader made of it. Every leaf gets a distinct
// value that fits its width; references get one too and must come back 0.
class Sampler {
 public:
  // The counter moves by one on each call, whatever the width, so two samplers stay in step as
  // long as they get the same calls. The value is cut to the bits the field can hold: with the
  // counter at 9, a 3-bit field gets 9 & 7 = 1. Unless the row is a bit field its kind must be
  // known, because the lookup result is used directly.
  uint32_t NextNumber(const DataTypeElement& e) {
    uint32_t v = mNext++;
    int width = e.BitFieldFlag ? e.BitFieldBitCount
                               : static_cast<int>(FindElementKindByHash(e.TypeName.hash)->bytes * 8);
    // Widths of 32 or more skip the mask, since shifting a 32-bit one by 32 places is undefined.
    return width >= 32 ? v : v & ((1u << width) - 1);
  }
  // Text draws from the same counter as the numbers, so a counter of 5 gives "t5" and the next
  // number starts from 6.
  std::string NextText() { return "t" + std::to_string(mNext++); }

 private:
  uint32_t mNext = 1;
};

// Float rows are told apart because they are written with a fraction and have to be compared as
// floats, not as raw integer bits.
bool IsFloat(const DataTypeElement& e) {
  return e.TypeName.hash == HashNameNoCase("float") || e.TypeName.hash == HashNameNoCase("F32") ||
         e.TypeName.hash == HashNameNoCase("FP32");
}

constexpr int kMaxDepth = 6;     // deeper arrays stay empty
constexpr int kLeafItems = 3;    // items written of a fixed leaf array
constexpr int kRecordItems = 2;  // records written of a fixed record array

// Writes one record as a braced list of row names and values in table order. The sampler is passed
// by reference, so nested records carry on the same sequence instead of starting again at 1.
std::string Describe(const DataTypeInfo& type, Sampler& s, int depth) {
  std::string out = "{";
  for (uint32_t i = 0; i < type.ElementCount; ++i) {
    const DataTypeElement& e = type.Elements[i];
    out += std::string(" ") + e.ElementName.text + " ";
    // Leaf rows never look up a record type, so a run of leaf items ends up as an empty pair of
    // brackets below.
    const DataTypeInfo* sub = e.LeafFlag ? nullptr : FindDataTypeByHash(e.TypeName.hash);
    if (e.ArrayCount == 0) {
      // A count of 0 marks a run whose length is stored in the record. Depths 0 to 5 write one
      // record for it and depth 6 writes none, which ends the recursion for a type that reaches
      // itself through its runs. Verify has to apply the same limit.
      out += (sub != nullptr && depth < kMaxDepth) ? "[ " + Describe(*sub, s, depth + 1) + " ]" : "[ ]";
    } else if (sub != nullptr) {
      // A fixed array of 256 records gets min(256, 2) = 2 of them written, which keeps the samples
      // small. Verify looks at the same two and ignores the rest.
      int n = std::min(e.ArrayCount, kRecordItems);
      if (e.ArrayCount > 1) out += "[ ";
      for (int k = 0; k < n; ++k) out += Describe(*sub, s, depth + 1) + " ";
      if (e.ArrayCount > 1) out += "]";
    } else if (IsTextKind(e)) {
      out += "\"" + s.NextText() + "\"";
    } else {
      int n = std::min(e.ArrayCount, kLeafItems);
      if (e.ArrayCount > 1) out += "[ ";
      for (int k = 0; k < n; ++k) {
        uint32_t v = s.NextNumber(e);
        // Adding ".5" shows that the fraction survives loading. A half is exact in binary, so
        // Verify can compare small values such as 7.5 for equality without a tolerance.
        out += (IsFloat(e) ? std::to_string(v) + ".5" : std::to_string(v)) + " ";
      }
      if (e.ArrayCount > 1) out += "]";
    }
  }
  return out + " }";
}

// Checks the converted record at `at` of `block` against the values that
// `Describe` wrote, in the same order.
void Verify(const DataTypeInfo& type, const StoredBlock& block, uint32_t at, Sampler& s, int depth,
            const std::string& path) {
  for (uint32_t i = 0; i < type.ElementCount; ++i) {
    const DataTypeElement& e = type.Elements[i];
    std::string where = path + "." + e.ElementName.text;
    // Row offsets count from the start of their own record, so they are added to the record's
    // position to get a position in the block.
    uint32_t field = at + static_cast<uint32_t>(e.Offset);
    const DataTypeInfo* sub = e.LeafFlag ? nullptr : FindDataTypeByHash(e.TypeName.hash);
    if (e.ArrayCount == 0) {
      // A run takes two words in the record: the block offset of its first item at the row's
      // offset, and the item count at ArrayCountOffset. An empty run must have 0 in both.
      uint32_t first = LoadU32(block.base + field);
      uint32_t count = LoadU32(block.base + at + e.ArrayCountOffset);
      if (sub != nullptr && depth < kMaxDepth) {
        // A failed ASSERT leaves only the current call of Verify. The calling record then goes on
        // with a sampler that is out of step, so later mismatches may merely follow from the first
        // one.
        ASSERT_EQ(count, 1u) << where;
        ASSERT_NE(first, 0u) << where;
        Verify(*sub, block, first, s, depth + 1, where + "[0]");
      } else {
        EXPECT_EQ(count, 0u) << where;
        EXPECT_EQ(first, 0u) << where;
      }
    } else if (sub != nullptr) {
      int n = std::min(e.ArrayCount, kRecordItems);
      for (int k = 0; k < n; ++k) {
        // Fixed records lie inside the parent, one after another, so item k starts k times the
        // record size after the field. No stored address is followed here, unlike for a run.
        Verify(*sub, block, field + static_cast<uint32_t>(k * sub->Size), s, depth + 1,
               where + "[" + std::to_string(k) + "]");
      }
    } else if (IsTextKind(e)) {
      std::string want = s.NextText();
      uint32_t text = LoadU32(block.base + field);
      ASSERT_NE(text, 0u) << where;
      // The offset is checked against the block size before the string is read, so a wrong word
      // fails the test instead of sending the comparison outside the block.
      ASSERT_LT(text, block.size) << where;
      EXPECT_STREQ(reinterpret_cast<const char*>(block.base + text), want.c_str()) << where;
      EXPECT_EQ(LoadU32(block.base + field + 4), HashNameNoCase(want.c_str())) << where;
    } else {
      const ElementKind* kind = FindElementKindByHash(e.TypeName.hash);
      int n = std::min(e.ArrayCount, kLeafItems);
      for (int k = 0; k < n; ++k) {
        // The number is drawn even for a reference whose value is then expected to be 0. Describe
        // drew one for it too, and skipping it here would shift every later value.
        uint32_t want = s.NextNumber(e);
        uint32_t got = 0;
        if (e.BitFieldFlag) {
          // The mask is built in 64 bits so that a field of the full 32 bits works as well. For 3
          // bits at bit offset 26, the word is shifted right by 26 and masked with 7.
          uint64_t mask = (uint64_t{1} << e.BitFieldBitCount) - 1;
          got = static_cast<uint32_t>((LoadU32(block.base + field) >> e.BitOffset) & mask);
        } else {
          // Kinds narrower than 4 bytes fill only the first bytes of the zeroed variable, which
          // gives the right number on a little-endian machine. The kind must not be wider than 4
          // bytes.
          std::memcpy(&got, block.base + field + k * kind->bytes, kind->bytes);
        }
        if (kind->pointer) {
          EXPECT_EQ(got, 0u) << where << ": run-time links start empty";
        } else if (IsFloat(e)) {
          float f;
          std::memcpy(&f, &got, 4);
          EXPECT_EQ(f, static_cast<float>(want) + 0.5f) << where;
        } else {
          EXPECT_EQ(got, want) << where << "[" << k << "]";
        }
      }
    }
  }
}

class ContentTypeTest : public ::testing::TestWithParam<const DataTypeInfo*> {
 protected:
  // Binding is repeated before each test, so a test can be run alone or in any order.
  void SetUp() override { BindContentTypesForTest(); }
};

TEST_P(ContentTypeTest, RegisteredWithRowsThatCoverTheRecord) {
  const DataTypeInfo& type = *GetParam();
  // Comparing addresses proves that the lookup by name ends at this very description and not at
  // another one with the same name.
  EXPECT_EQ(FindDataType(type.TypeName.text), &type);
  EXPECT_GE(RegistrationIndex(type.TypeName.hash), 0);
  EXPECT_EQ(CheckElementTable(type), "");
}

TEST_P(ContentTypeTest, RelocatorValidatesExactlyTheAddressWords) {
  const DataTypeInfo& type = *GetParam();
  // The check returns text, and an empty string means that it found nothing to report.
  EXPECT_EQ(CheckRelocator(type), "");
}

// One object of the type, every field set, written as a DaRe resource, loaded,
// converted and read back through the registered rows; then the converted
// record passes its relocator and a relocate/delocate pass changes no byte.
TEST_P(ContentTypeTest, DareResourceReadsBack) {
  const DataTypeInfo& type = *GetParam();
  LoadedResources loaded;
  Sampler write;
  std::string error;
  std::string description =
      std::string("object sample ") + type.TypeName.text + " " + Describe(type, write, 0);
  ASSERT_TRUE(loaded.Add(description, &error)) << error;
  // The streamed operand is evaluated only when the expectation fails, so front() is not called on
  // an empty list.
  EXPECT_TRUE(loaded.host.reports.empty()) << loaded.host.reports.front();

  DataObject* object = FindDataObject(type.TypeName.text, "sample");
  ASSERT_NE(object, nullptr);
  EXPECT_EQ(object->type, &type);
  StoredBlock& clone = object->resource->mpObjectsClone;
  // Verify works with offsets from the block base, so the object's pointer is turned into one
  // first.
  auto at = static_cast<uint32_t>(object->mpData - clone.base);
  // A fresh sampler starts again at 1 and so repeats the values that the first one handed to
  // Describe.
  Sampler check;
  Verify(type, clone, at, check, 0, type.TypeName.text);

  // The copy is taken before relocation, which works on the block in place. Delocation has to use
  // the same Relocation object and position to bring back these bytes.
  std::vector<uint8_t> before(clone.base, clone.base + clone.size);
  Relocation r(clone.base, clone.size);
  EXPECT_TRUE(type.mfRelocator(r, at)) << r.error();
  type.mfDelocator(r, at);
  EXPECT_TRUE(std::equal(before.begin(), before.end(), clone.base));
}

INSTANTIATE_TEST_SUITE_P(Catalogue, ContentTypeTest, ::testing::ValuesIn(AllContentTypes()),
                         [](const ::testing::TestParamInfo<const DataTypeInfo*>& info) {
                           // GoogleTest accepts only letters, digits and underscores here and
                           // wants each name once, so type names have to keep to that.
                           return std::string(info.param->TypeName.text);
                         });

// The families' types as the registration sequence names them.
const char* const kExpectedTypes[] = {
    // sound banks and the event table
    "DobWwiseSoundBank",
    "DobWwiseStreamPackaged",
    "DobWwiseSoundBankCollection",
    "WwiseEventSoundBankEntry",
    "WwiseHashTableHead",
    "WwiseSoundBankFileName",
    "DobWwiseEventTable",
    // effects, Wiskel lists, motion banks
    "DobWiskelWithBinding",
    "DobWiskelAssets",
    "DobOrviInstance",
    "DobOrviEffect",
    "DobOrviControl",
    "DobMotionChannelKeyFrameWwiseEvent",
    "DobMotionChannelWwiseEvent",
    "DobMotionChannelKeyFrameOrvi",
    "DobMotionChannelOrvi",
    "DobMotionBankEntry",
    "DobMotionBankContainer",
    "DobMotionBank",
    // scene and palette items
    "AcetateDescriptor",
    "DobClut",
    "DobEnvironmentalTheme",
    "DobFogMap",
    "DobLight",
    "DobMaterialListEntry",
    "DobMaterialList",
    "DobShadowRegion",
    "DobWeather",
    // saved creations
    "SaveTheme",
    "SaveWeather",
    "SaveImageData",
    "SaveBackPlane",
    "SaveMagnetData",
    "SaveMagnet",
    "SaveDecorative",
    "SaveStickyTag",
    "SaveAcetates",
    "SaveSkinningData",
    "SaveSkinning",
    "SaveCreation",
    // puzzle, snapshot and profile saves
    "SavePhysicsData",
    "SavePhysics",
    "SavePuzzle",
    "Content",
    "SnapshotProfile",
    "PlatformAwardStorage",
    "SaveProfileSettings",
    // loaders and product variants
    "DobBigLoadaItem",
    "DobBigLoada",
    "DobDareLoadaItem",
    "DobDareLoada",
    "DobSkuLanguage",
    "DobSkuPlatform",
    "DobSku",
    "DobSkuList",
    // music, game audio, movies
    "DobDynamicMusicInstrumentNote",
    "DobDynamicMusicWaveFormDescriptor",
    "DobDynamicMusicInstrumentDescriptor",
    "DobAudioRtpc",
    "DobAudioRtpcChanger",
    "DobAudioEvent",
    "DobGameAudioEvents",
    "DobChordChange",
    "DobMusicSequence",
    "DobNoteMap",
    "DobVideoAudioEvent",
    "DobVideo",
    // material animations
    "DobWaveForm",
    "DobWiskelWaveForm",
    "DobWiskelMatrix",
    "DobWiskelUV",
    "DobWiskelMaterial",
    "DobWiskelMaterialSettings",
    "DobWiskelTexture",
    "DobWiskelPass",
    "DobWiskel",
    "DobWiskelBinding",
    "DobWiskelBindGroup",
    // paint and decoration
    "ErasorDescriptor",
    "FlipBookDescriptor",
    "PaintBackdropDescriptor",
    "PaintBrushDescriptor",
    "PaintTubeDescriptor",
    "SpriteBrushDescriptor",
    "StickyTagDescriptor",
};

TEST(ContentRegistration, EveryTypeIsInTheRegistryInSequenceOrder) {
  BindContentTypesForTest();
  std::set<std::string> ours;
  for (const DataTypeInfo* t : AllContentTypes()) ours.insert(t->TypeName.text);
  // Comparing sets finds missing and extra names but ignores order and repeats. The comparison of
  // the two vectors at the end covers those.
  std::set<std::string> expected(std::begin(kExpectedTypes), std::end(kExpectedTypes));
  EXPECT_EQ(ours, expected);
  for (const char* name : kExpectedTypes) EXPECT_NE(FindDataType(name), nullptr) << name;

  // With the object family linked too, the whole sequence is registered and
  // the registry list runs through it backwards, from the profile settings
  // to the element record.
  std::vector<std::string> listed;
  for (DataTypeInfo* t = GetDataTypeList(); t != nullptr; t = t->mpTypeInfoNext) {
    // Registered types outside the sequence are left out, so they may stand anywhere in the list
    // without upsetting the order check.
    if (RegistrationIndex(t->TypeName.hash) >= 0) listed.emplace_back(t->TypeName.text);
  }
  std::vector<std::string> sequence(kRegistrationSequence,
                                    kRegistrationSequence + kRegistrationSequenceLength);
  std::reverse(sequence.begin(), sequence.end());
  EXPECT_EQ(listed, sequence);
}

// Rows whose unseen values (run offsets, bit widths, flags) the layouts spell
// out: packed bit words, rows listed out of offset order, fixed arrays of
// records, text rows after records, and the long profile arrays.
struct RowCase {
  const char* type;
  const char* element;
  // The kind is compared by its hash, as the rows store it.
  const char* kind;
  int32_t offset;
  // A count of 0 stands for a run, as in WaveForm of DobWiskelUV, with its address at 64 and its
  // count at 68. For other rows countOffset is still compared, though Verify does not use it.
  int32_t count;
  int32_t countOffset;
  uint32_t leaf;
  uint32_t pointer;
  uint32_t bitField;
  // The width is that of one item, not of the whole array: 4096 U32 values still have 32 here.
  // Record rows have 0.
  int32_t bits;
  int32_t bitOffset;
};

// Neighbouring rows can be checked against each other: HashTable starts at 8 and SoundBanksXML at
// 2056, which leaves 2048 bytes for 256 heads, or 8 bytes each.
const RowCase kRowCases[] = {
    {"DobWiskelMaterialSettings", "AlphaTestEnable", "bool", 0, 1, 0, 1, 0, 1, 1, 0},
    {"DobWiskelMaterialSettings", "ZTestMode", "int", 0, 1, 0, 1, 0, 1, 3, 26},
    {"DobWiskelMaterialSettings", "LayerIndex", "int", 16, 1, 0, 1, 0, 1, 32, 0},
    {"DobWiskelMaterialSettings", "MipMapBias", "F32", 20, 1, 0, 1, 0, 0, 32, 0},
    {"DobWiskelMaterialSettings", "RenderRegionName", "string", 28, 1, 0, 1, 1, 0, 64, 0},
    {"DobWiskelPass", "MaterialSettings", "DobWiskelMaterialSettings", 24, 1, 24, 0, 0, 0, 0, 0},
    {"DobWiskelPass", "Colour1", "colour", 68, 1, 60, 1, 0, 0, 32, 0},
    {"DobWiskelPass", "ShaderType", "int", 60, 1, 60, 1, 0, 1, 2, 10},
    {"DobWiskelPass", "AnimSpeed", "float", 92, 1, 60, 1, 0, 0, 32, 0},
    {"DobWiskelBindGroup", "Global", "bool", 24, 1, 24, 1, 0, 1, 1, 2},
    {"DobWiskelUV", "WaveForm", "DobWaveForm", 64, 0, 68, 0, 1, 0, 0, 0},
    {"DobWwiseEventTable", "HashTable", "WwiseHashTableHead", 8, 256, 8, 0, 0, 0, 0, 0},
    {"DobWwiseEventTable", "SoundBanksXML", "filename", 2056, 1, 2056, 1, 1, 0, 64, 0},
    {"DobDynamicMusicInstrumentDescriptor", "Notes", "DobDynamicMusicInstrumentNote", 8, 128, 8, 0, 0, 0, 0,
     0},
    {"DobDynamicMusicInstrumentDescriptor", "mpNext", "reference", 2632, 1, 2568, 1, 1, 0, 32, 0},
    {"DobMotionBankContainer", "mpHashNext", "reference", 16, 1, 8, 1, 1, 0, 32, 0},
    {"DobMusicSequence", "MusicEventName", "WwiseEvent", 16, 1, 16, 1, 1, 0, 64, 0},
    {"DobLight", "LightHandle", "int", 116, 1, 28, 1, 0, 0, 32, 0},
    {"DobWeather", "WeatherEffect", "DobOrviEffect", 0, 1, 0, 0, 0, 0, 0, 0},
    {"DobWeather", "UnlockThreshold", "int", 148, 1, 124, 1, 0, 0, 32, 0},
    {"SaveCreation", "MagnetData", "SaveMagnet", 24, 0, 28, 0, 1, 0, 0, 0},
    {"SaveCreation", "MusicHash", "U32", 72, 1, 64, 1, 0, 0, 32, 0},
    {"SaveStickyTag", "flipped", "U8", 26, 1, 0, 1, 0, 0, 8, 0},
    {"SaveMagnetData", "Orientation", "U16", 12, 4, 0, 1, 0, 0, 16, 0},
    {"SnapshotProfile", "Name", "U16", 1068, 256, 16, 1, 0, 0, 16, 0},
    {"SaveProfileSettings", "UnlockingData", "U32", 176, 4096, 160, 1, 0, 0, 32, 0},
    {"SaveProfileSettings", "OnlinePassword", "U8", 17228, 64, 160, 1, 0, 0, 8, 0},
    {"StickyTagDescriptor", "NumberOfInstancesActive", "S32", 244, 1, 180, 1, 0, 0, 32, 0},
};

TEST(ContentRegistration, RowsCarryTheirUnseenValues) {
  BindContentTypesForTest();
  for (const RowCase& c : kRowCases) {
    SCOPED_TRACE(std::string(c.type) + "." + c.element);
    const DataTypeInfo* type = FindDataType(c.type);
    // A missing type or row ends the whole test, so the cases after it are not checked in that
    // run.
    ASSERT_NE(type, nullptr);
    const DataTypeElement* row = nullptr;
    for (uint32_t i = 0; i < type->ElementCount; ++i) {
      // The search does not stop at a match, so if two rows shared a name the last one would be
      // compared.
      if (type->Elements[i].ElementName.hash == HashNameNoCase(c.element)) row = &type->Elements[i];
    }
    ASSERT_NE(row, nullptr);
    EXPECT_EQ(row->TypeName.hash, HashNameNoCase(c.kind));
    EXPECT_EQ(row->Offset, c.offset);
    EXPECT_EQ(row->ArrayCount, c.count);
    EXPECT_EQ(row->ArrayCountOffset, c.countOffset);
    EXPECT_EQ(row->LeafFlag, c.leaf);
    EXPECT_EQ(row->PointerFlag, c.pointer);
    EXPECT_EQ(row->BitFieldFlag, c.bitField);
    EXPECT_EQ(row->BitFieldBitCount, c.bits);
    EXPECT_EQ(row->BitOffset, c.bitOffset);
  }
}

// Save blocks as level storage reads them back: the record at the start and
// its arrays behind it, every address an offset from the record. The blocks
// are the fuzz seeds of these records.
std::vector<uint8_t> ReadSeed(const char* name) {
  std::ifstream in(std::string(ZANVIL_TEST_DATA_DIR) + "/../../../fuzz/corpus/dare/" + name,
                   std::ios::binary);
  // A file that cannot be opened gives an empty vector and no error, which is why callers check
  // the size before using the bytes.
  return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

TEST(SaveBlocks, RelocateWhenEveryArrayLiesInTheBlock) {
  std::vector<uint8_t> bytes = ReadSeed("save_block_creation.bin");
  ASSERT_EQ(bytes.size(), 428u);
  // The block points into the vector without copying it, so the vector must not be resized or
  // destroyed while the block is in use.
  StoredBlock block{bytes.data(), static_cast<uint32_t>(bytes.size()), false};
  const char* error = nullptr;
  ASSERT_TRUE(RelocateBlock<SaveCreation>(block, 0, &error)) << error;
  EXPECT_TRUE(block.relocated);
  const auto* creation = reinterpret_cast<const SaveCreation*>(bytes.data());
  const SaveMagnet* magnets = creation->MagnetData.In(block);
  // The count is asserted before the first magnet is touched, so an empty array stops the test
  // here.
  ASSERT_EQ(creation->MagnetData.count, 1u);
  // Reading the second child also tests the size of the child record, because a wrong size would
  // land on other bytes.
  EXPECT_EQ(magnets[0].ChildData.In(block)[1].AttachedToHash, 8u);
  EXPECT_EQ(creation->BackPlaneData.BackPlaneAlpha.In(block)[0].ImageData, 255);
  EXPECT_EQ(creation->SkinningData.In(block)[0].ChildData.In(block)[0].MaterialHash[0], 1u);
  // In can return null, so code that reads an array has to test the pointer or the count before
  // indexing.
  EXPECT_EQ(creation->DecorativeData.In(block), nullptr);

  std::vector<uint8_t> puzzleBytes = ReadSeed("save_block_puzzle.bin");
  StoredBlock puzzle{puzzleBytes.data(), static_cast<uint32_t>(puzzleBytes.size()), false};
  ASSERT_TRUE(RelocateBlock<SavePuzzle>(puzzle, 0, &error)) << error;
  const auto* p = reinterpret_cast<const SavePuzzle*>(puzzleBytes.data());
  EXPECT_EQ(p->PhysicsData.In(puzzle)[0].ChildData.In(puzzle)[0].GluedToHash, 21u);

  // Packed records are read at any offset inside the block.
  std::vector<uint8_t> oddBytes = ReadSeed("save_block_puzzle_misaligned_array.bin");
  ASSERT_FALSE(oddBytes.empty());
  StoredBlock odd{oddBytes.data(), static_cast<uint32_t>(oddBytes.size()), false};
  EXPECT_TRUE(RelocateBlock<SavePuzzle>(odd, 0, &error)) << error;
}

TEST(SaveBlocks, RefuseArraysThatLeaveTheBlock) {
  struct Case {
    const char* seed;
    // Each case names its own instance of the relocation template, so seeds of different record
    // types can share the loop below.
    bool (*relocate)(StoredBlock&, uint32_t, const char**);
    const char* message;
  } const cases[] = {
      {"save_block_creation_child_count_past_end.bin", &RelocateBlock<SaveCreation>,
       "offset outside of the block"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.seed);
    std::vector<uint8_t> bytes = ReadSeed(c.seed);
    ASSERT_FALSE(bytes.empty());
    std::vector<uint8_t> before = bytes;
    StoredBlock block{bytes.data(), static_cast<uint32_t>(bytes.size()), false};
    // Starting from null means that a relocation which wrongly succeeds without setting a message
    // shows up as a failed string comparison, not as a read through a wild pointer.
    const char* error = nullptr;
    EXPECT_FALSE(c.relocate(block, 0, &error));
    EXPECT_STREQ(error, c.message);
    EXPECT_FALSE(block.relocated);
    // A refusal must leave no trace: words already changed before the bad array is found would
    // show up here.
    EXPECT_EQ(bytes, before);
  }
}

}  // namespace
}  // namespace datamodel
