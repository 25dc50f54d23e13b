#include "datamodel/schema_objects/schema_objects.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "datamodel/core/schema_check.h"
#include "datamodel/dare/dare.h"
#include "tools/dare_writer/dare_writer.h"

namespace datamodel {
namespace {

// The catalogue of these types, transcribed once: each type with its stored
// size, then one line per element: name, type, offset, count ("var" for a
// variable array), "p" when the pointer flag is set.
const char kCatalogue[] = R"(
FilterCategoryDescriptor 52
  IsTheme bool 0 1 -
  InObjectPlacement bool 4 1 -
  InPaint bool 8 1 -
  InReskin bool 12 1 -
  InSprite bool 16 1 -
  InStickyTag bool 20 1 -
  InProps bool 24 1 -
  InCreatures bool 28 1 -
  InAcetates bool 32 1 -
  InFlipBooks bool 36 1 -
  InWeather bool 40 1 -
  StringID string 44 1 p
FilterCategoryDescriptorEntry 8
  FilterCategory string 0 1 p
Vector2D 8
  X float 0 1 -
  Y float 4 1 -
ShaderCoreGenesis 8
  AnimationNames string 0 var p
TextureDescriptor 28
  AssetClient DobAssetClient 0 1 -
  TextureName filename 20 1 p
DobThumbnailListEntry 8
  Filename filename 0 1 p
DobThumbnailList 8
  Thumbnails DobThumbnailListEntry 0 var p
)";

struct CatalogueRow {
  std::string name;
  std::string type;
  int32_t offset = 0;
  int32_t count = 1;  // 0: variable array
  bool pointer = false;
};

struct CatalogueType {
  std::string name;
  int32_t size = 0;
  std::vector<CatalogueRow> rows;
};

const std::vector<CatalogueType>& Catalogue() {
  static const std::vector<CatalogueType> types = [] {
    std::vector<CatalogueType> out;
    std::istringstream in(kCatalogue);
    std::string line;
    while (std::getline(in, line)) {
      if (line.empty()) continue;
      std::istringstream words(line);
      if (line[0] != ' ') {
        out.emplace_back();
        words >> out.back().name >> out.back().size;
        continue;
      }
      CatalogueRow row;
      std::string count;
      std::string flags;
      words >> row.name >> row.type >> row.offset >> count >> flags;
      row.count = count == "var" ? 0 : std::atoi(count.c_str());
      row.pointer = flags == "p";
      out.back().rows.push_back(row);
    }
    return out;
  }();
  return types;
}

const CatalogueType* FindInCatalogue(const std::string& name) {
  for (const CatalogueType& t : Catalogue()) {
    if (t.name == name) return &t;
  }
  return nullptr;
}

// Each type with the checked relocation of its stored record.
struct ObjectType {
  const char* name;
  bool (*relocateBlock)(StoredBlock&, uint32_t, const char**);
};
#define OBJECT_TYPE(T) \
  ObjectType { #T, &RelocateBlock < T> }
const ObjectType kObjectTypes[] = {
    OBJECT_TYPE(FilterCategoryDescriptor),
    OBJECT_TYPE(FilterCategoryDescriptorEntry),
    OBJECT_TYPE(Vector2D),
    OBJECT_TYPE(ShaderCoreGenesis),
    OBJECT_TYPE(TextureDescriptor),
    OBJECT_TYPE(DobThumbnailListEntry),
    OBJECT_TYPE(DobThumbnailList),
};
#undef OBJECT_TYPE

void PrintTo(const ObjectType& type, std::ostream* os) { *os << type.name; }

class QuietHost : public DataModelHost {
 public:
  void* Alloc(size_t size) override { return std::malloc(size); }
  void Free(void* block) override { std::free(block); }
  void Report(const char* message) override { reports.emplace_back(message); }
  std::vector<std::string> reports;
};

class ObjectSchemaTest : public ::testing::Test {
 protected:
  void SetUp() override {
    AddObjectSchemaTypes();
    SetDataModelHost(&host);
    BindDataTypes();
  }
  void TearDown() override {
    UnbindDataTypes();
    SetDataModelHost(nullptr);
  }
  QuietHost host;
};

bool IsTextKind(const std::string& kind) {
  return kind == "string" || kind == "filename" || kind == "WwiseEvent" || kind == "WwiseRtpc";
}

// Gives every field of a record a value of its own, as a DaRe writer
// description, and checks a converted record against the same values (both
// walks draw the values in the same order).
class SampleValues {
 public:
  void Describe(const DataTypeInfo& type, std::string& out) {
    out += "{ ";
    for (uint32_t i = 0; i < type.ElementCount; ++i) {
      const DataTypeElement& e = type.Elements[i];
      const DataTypeInfo* sub = e.LeafFlag ? nullptr : FindDataTypeByHash(e.TypeName.hash);
      out += std::string(e.ElementName.text) + " ";
      int items = e.ArrayCount == 0 ? kArrayItems : e.ArrayCount;
      if (e.ArrayCount != 1) out += "[ ";
      for (int k = 0; k < items; ++k) {
        if (sub != nullptr) {
          Describe(*sub, out);
        } else {
          out += LeafText(e.TypeName.text) + " ";
        }
      }
      if (e.ArrayCount != 1) out += "] ";
    }
    out += "} ";
  }

  void Check(const DataTypeInfo& type, const uint8_t* record, const StoredBlock& block,
             const std::string& path) {
    for (uint32_t i = 0; i < type.ElementCount; ++i) {
      const DataTypeElement& e = type.Elements[i];
      const DataTypeInfo* sub = e.LeafFlag ? nullptr : FindDataTypeByHash(e.TypeName.hash);
      std::string where = path + "." + e.ElementName.text;
      const uint8_t* field = record + e.Offset;
      if (e.ArrayCount == 0) {
        const auto* array = reinterpret_cast<const StoredArray<uint8_t>*>(field);
        ASSERT_EQ(array->count, static_cast<uint32_t>(kArrayItems)) << where;
        ASSERT_NE(array->items.value, 0u) << where;
        for (int k = 0; k < kArrayItems; ++k) {
          if (sub != nullptr) {
            Check(*sub, array->In(block) + k * sub->Size, block, where + "[" + std::to_string(k) + "]");
          } else {
            ++mNext;  // leaf items are not converted
          }
        }
      } else if (sub != nullptr) {
        for (int k = 0; k < e.ArrayCount; ++k) Check(*sub, field + k * sub->Size, block, where);
      } else {
        CheckLeaf(e.TypeName.text, field, block, where);
      }
    }
  }

 private:
  static constexpr int kArrayItems = 2;

  std::string LeafText(const std::string& kind) {
    uint32_t n = mNext++;
    if (IsTextKind(kind)) return "\"t" + std::to_string(n) + "\"";
    if (kind == "float" || kind == "F32" || kind == "FP32") return std::to_string(n) + ".5";
    return std::to_string(n);
  }

  void CheckLeaf(const std::string& kind, const uint8_t* field, const StoredBlock& block,
                 const std::string& where) {
    uint32_t n = mNext++;
    uint32_t word = LoadU32(field);
    if (IsTextKind(kind)) {
      const char* text = reinterpret_cast<const StoredString*>(field)->In(block);
      ASSERT_NE(text, nullptr) << where;
      EXPECT_EQ(std::string(text), "t" + std::to_string(n)) << where;
    } else if (kind == "float" || kind == "F32" || kind == "FP32") {
      float f;
      std::memcpy(&f, field, 4);
      EXPECT_EQ(f, static_cast<float>(n) + 0.5f) << where;
    } else if (kind == "reference") {
      EXPECT_EQ(word, 0u) << where;  // links are set by the program, never stored
    } else {
      EXPECT_EQ(word, n) << where;
    }
  }

  uint32_t mNext = 1;
};

class EachObjectType : public ObjectSchemaTest, public ::testing::WithParamInterface<ObjectType> {};

TEST_P(EachObjectType, RowsAreTheCatalogues) {
  const char* name = GetParam().name;
  const CatalogueType* expected = FindInCatalogue(name);
  ASSERT_NE(expected, nullptr);
  const DataTypeInfo* type = FindDataType(name);
  ASSERT_NE(type, nullptr);
  EXPECT_STREQ(type->TypeName.text, name);
  EXPECT_EQ(type->Size, expected->size);
  ASSERT_EQ(type->ElementCount, expected->rows.size());
  for (uint32_t i = 0; i < type->ElementCount; ++i) {
    const DataTypeElement& e = type->Elements[i];
    const CatalogueRow& row = expected->rows[i];
    SCOPED_TRACE(row.name);
    EXPECT_STREQ(e.ElementName.text, row.name.c_str());
    EXPECT_STREQ(e.TypeName.text, row.type.c_str());
    EXPECT_EQ(e.Offset, row.offset);
    EXPECT_EQ(e.ArrayCount, row.count);
    EXPECT_EQ(e.PointerFlag != 0, row.pointer);
    const ElementKind* kind = FindElementKind(row.type.c_str());
    EXPECT_EQ(e.LeafFlag != 0, kind != nullptr);
    EXPECT_EQ(e.BitFieldFlag, 0u);
    EXPECT_EQ(e.BitOffset, 0);
    EXPECT_EQ(e.BitFieldBitCount, kind != nullptr ? kind->bits : 0);
    if (row.count == 0) {
      EXPECT_EQ(e.ArrayCountOffset, row.offset + 4);
    }
  }
  EXPECT_EQ(CheckElementTable(*type), "");
  EXPECT_EQ(CheckRelocator(*type), "");
}

TEST_P(EachObjectType, ResourceLoadsReadsBackAndRelocates) {
  const char* name = GetParam().name;
  const DataTypeInfo* type = FindDataType(name);
  ASSERT_NE(type, nullptr);
  std::string description = std::string("object sample ") + name + " ";
  SampleValues().Describe(*type, description);
  std::vector<uint8_t> bytes;
  std::string error;
  ASSERT_TRUE(dare_writer::BuildDare(description, &bytes, &error)) << error;
  const auto size = static_cast<uint32_t>(bytes.size());
  const std::vector<uint8_t> written = bytes;

  ASSERT_TRUE(DaRe::Load(bytes.data(), size));
  ASSERT_TRUE(DaRe::Activate(bytes.data(), size));
  EXPECT_TRUE(host.reports.empty()) << host.reports.front();
  DataObject* object = FindDataObject(name, "sample");
  ASSERT_NE(object, nullptr);
  EXPECT_EQ(object->type, type);
  const StoredBlock& clone = object->resource->mpObjectsClone;
  SampleValues().Check(*type, object->mpData, clone, name);
  StoredBlock cloneCopy = clone;
  EXPECT_TRUE(
      GetParam().relocateBlock(cloneCopy, static_cast<uint32_t>(object->mpData - clone.base), nullptr));
  ASSERT_TRUE(DaRe::Unload(bytes.data(), size));

  // The stored record, where the writer put it: relocation validates it and
  // marks the block, delocation clears the mark, and neither touches a byte.
  const auto& header = *reinterpret_cast<const DataResourceRecord*>(bytes.data());
  const uint32_t record = LoadU32(&bytes[header.Objects.items.value + 16]);
  StoredBlock block{bytes.data(), size};
  const char* fault = nullptr;
  ASSERT_TRUE(GetParam().relocateBlock(block, record, &fault)) << fault;
  EXPECT_TRUE(block.relocated);
  DelocateBlock(block);
  EXPECT_FALSE(block.relocated);
  EXPECT_TRUE(GetParam().relocateBlock(block, record, nullptr));
  EXPECT_EQ(bytes, written);

  // Every address word the record reaches, sent just past the block, and the
  // record itself overhanging the end, are refused.
  std::vector<uint32_t> words;
  Relocation walk(bytes.data(), size);
  walk.visited = &words;
  ASSERT_TRUE(type->mfRelocator(walk, record));
  for (uint32_t word : words) {
    std::vector<uint8_t> spoiled = bytes;
    StoreU32(&spoiled[word], size);
    StoredBlock bad{spoiled.data(), size};
    EXPECT_FALSE(GetParam().relocateBlock(bad, record, &fault)) << "word at " << word;
    EXPECT_FALSE(bad.relocated);
    EXPECT_STREQ(fault, "offset outside of the block");
  }
  StoredBlock shortBlock{bytes.data(), record + static_cast<uint32_t>(type->Size) - 4};
  EXPECT_FALSE(GetParam().relocateBlock(shortBlock, record, &fault));
}

INSTANTIATE_TEST_SUITE_P(ObjectSchema, EachObjectType, ::testing::ValuesIn(kObjectTypes),
                         [](const ::testing::TestParamInfo<ObjectType>& info) { return info.param.name; });

TEST_F(ObjectSchemaTest, EveryTypeStandsInItsPlaceOfTheSequence) {
  ASSERT_EQ(Catalogue().size(), sizeof(kObjectTypes) / sizeof(kObjectTypes[0]));
  std::vector<int> places;
  for (const DataTypeInfo* t = GetDataTypeList(); t != nullptr; t = t->mpTypeInfoNext) {
    if (FindInCatalogue(t->TypeName.text) != nullptr)
      places.insert(places.begin(), RegistrationIndex(t->TypeName.hash));
  }
  ASSERT_EQ(places.size(), Catalogue().size());
  for (size_t i = 0; i < places.size(); ++i) {
    EXPECT_GE(places[i], 0);
    if (i > 0) {
      EXPECT_LT(places[i - 1], places[i]);
    }
  }
  EXPECT_TRUE(host.reports.empty()) << host.reports.front();  // no size mismatch
}

TEST_F(ObjectSchemaTest, PlainRowsCarryTheOffsetOfTheirRun) {
  struct Case {
    const char* type;
    const char* element;
    int32_t arrayCountOffset;
  };
  const Case cases[] = {
      {"FilterCategoryDescriptor", "StringID", 0},
      {"TextureDescriptor", "AssetClient", 0},
      {"TextureDescriptor", "TextureName", 20},
  };
  for (const Case& c : cases) {
    const DataTypeInfo* type = FindDataType(c.type);
    ASSERT_NE(type, nullptr) << c.type;
    const DataTypeElement* row = nullptr;
    for (uint32_t i = 0; i < type->ElementCount; ++i) {
      if (std::strcmp(type->Elements[i].ElementName.text, c.element) == 0) row = &type->Elements[i];
    }
    ASSERT_NE(row, nullptr) << c.element;
    EXPECT_EQ(row->ArrayCountOffset, c.arrayCountOffset) << c.type << "." << c.element;
  }
}

}  // namespace
}  // namespace datamodel
