/*
 * Tests the type registry, the schema's element tables, the binding of objects and clients, and
 * the walk over active resources. A fixture installs a host that collects reports and binds the
 * types before each test, so a test can compare the exact texts reported. The type records are
 * globals shared by the tests, while objects and resources are locals that are taken out again
 * before they go out of scope.
 */
#include "datamodel/core/data_types.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "datamodel/core/schema.h"
#include "datamodel/core/schema_check.h"

namespace datamodel {
namespace {

// Keeps each report as its own string, so the text stays comparable after the caller's buffer is
// gone.
class RecordingHost : public DataModelHost {
 public:
  void* Alloc(size_t size) override { return std::malloc(size); }
  void Free(void* block) override { std::free(block); }
  void Report(const char* message) override { reports.emplace_back(message); }
  std::vector<std::string> reports;
};

class DataTypesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The host goes in before the types are bound, so that reports made while binding land in it.
    SetDataModelHost(&host);
    BindDataTypes();
  }
  void TearDown() override {
    UnbindDataTypes();
    // Null restores the default host, which must happen before the fixture and its host member are
    // destroyed.
    SetDataModelHost(nullptr);
  }
  RecordingHost host;
};

// Fills both hashes because names are compared through them. The object keeps the caller's
// pointers, so the texts must outlive it, as literals do.
DataObject MakeObject(const char* name, const char* type) {
  DataObject o;
  o.InstanceName = {name, HashNameNoCase(name)};
  o.TypeName = {type, HashNameNoCase(type)};
  return o;
}

TEST_F(DataTypesTest, RegistryFollowsTheSequenceNewestFirst) {
  std::vector<std::string> names;
  for (DataTypeInfo* t = GetDataTypeList(); t != nullptr; t = t->mpTypeInfoNext)
    names.push_back(t->TypeName.text);
  ASSERT_FALSE(names.empty());
  EXPECT_EQ(names.back(), "DataTypeElement");
  EXPECT_EQ(names.front(), "ColourRGBA");
  // Indices must fall strictly from head to tail, so a type linked twice fails here as well as one
  // out of order.
  for (size_t i = 1; i < names.size(); ++i) {
    EXPECT_GT(RegistrationIndex(HashNameNoCase(names[i - 1].c_str())),
              RegistrationIndex(HashNameNoCase(names[i].c_str())));
  }
  EXPECT_EQ(kRegistrationSequenceLength, 139u);
  EXPECT_STREQ(kRegistrationSequence[138], "SaveProfileSettings");
  EXPECT_TRUE(host.reports.empty());
  EXPECT_EQ(FindDataType("vector_3d"), &gVector_3DType);
  EXPECT_EQ(FindDataType("NoSuchType"), nullptr);
  // Binding twice must not duplicate or loop the list.
  BindDataTypes();
  size_t n = 0;
  for (DataTypeInfo* t = GetDataTypeList(); t != nullptr; t = t->mpTypeInfoNext) ++n;
  EXPECT_EQ(n, names.size());
}

TEST_F(DataTypesTest, ElementTablesAndRelocatorsAgree) {
  for (DataTypeInfo* t = GetDataTypeList(); t != nullptr; t = t->mpTypeInfoNext) {
    EXPECT_EQ(CheckElementTable(*t), "");
    EXPECT_EQ(CheckRelocator(*t), "");
  }
  const DataTypeInfo& res = gDataResourceType;
  // Objects is a variable array at offset 8, so its count word is at 12. The four leaves after it
  // form one run and share its start, 16.
  EXPECT_EQ(res.Elements[1].ArrayCountOffset, 12);
  for (int i = 2; i < 6; ++i) EXPECT_EQ(res.Elements[i].ArrayCountOffset, 16);
  EXPECT_EQ(gDataTypeElementType.Elements[9].ArrayCountOffset, 0);
  EXPECT_EQ(gDataObjectType.Elements[2].PointerFlag, 0u);  // container
  EXPECT_EQ(gDataObjectType.Elements[3].PointerFlag, 1u);  // reference
  EXPECT_EQ(gDataTypeElementType.Elements[0].BitFieldBitCount, 64);
}

#pragma pack(push, 1)
struct TwoTexts {
  StoredString a;
  StoredString b;
  static bool Relocate(Relocation& r, uint32_t at) { return r.Text(at); }  // forgets b
};
#pragma pack(pop)

TEST_F(DataTypesTest, SchemaChecksCatchAForgottenWordAndAGap) {
  DataTypeElement rows[] = {Leaf("a", "string", 0), Leaf("b", "string", 8)};
  // The type refers to the rows instead of copying them, so later edits of a row reach the checks.
  DataTypeInfo type = DefineDataType<TwoTexts>("TwoTexts", 16, rows);
  FinishElementTable(rows, 2);
  EXPECT_EQ(CheckElementTable(type), "");
  EXPECT_EQ(CheckRelocator(type), "TwoTexts: relocator visits other words than its element table names");
  // Text a covers bytes 0 to 7; moving b to 12 leaves bytes 8 to 11 uncovered.
  rows[1].Offset = 12;
  EXPECT_EQ(CheckElementTable(type), "TwoTexts.b: gap or overlap at offset 12");
  DataTypeElement unknown[] = {Leaf("a", "string", 0), Record("b", "NotAType", 8)};
  FinishElementTable(unknown, 2);
  type.Elements = unknown;
  EXPECT_EQ(CheckElementTable(type), "TwoTexts.b: type not registered");
}

// A global, because the callbacks are plain function pointers and cannot capture a test's locals.
std::vector<std::string> gEvents;
void OnBindA(DataObject* o, void*) { gEvents.push_back(std::string("bindA:") + o->InstanceName.text); }
void OnUnbindA(DataObject* o, void*) { gEvents.push_back(std::string("unbindA:") + o->InstanceName.text); }
void OnBindB(DataObject* o, void*) { gEvents.push_back(std::string("bindB:") + o->InstanceName.text); }

TEST_F(DataTypesTest, ObjectsBindInOrderAndClientsHearOfThem) {
  DataTypeClient a("Vector_3D", &OnBindA, &OnUnbindA);
  DataTypeClient b("Vector_3D", &OnBindB);
  DataTypeClient lost("NoSuchType", &OnBindB);
  // The clients were built after SetUp had bound the types, so a second bind is needed to attach
  // them.
  BindDataTypes();
  // Later-registered clients come first in the chain; binding reverses it.
  EXPECT_EQ(gVector_3DType.mpCallbacks, &a);
  EXPECT_EQ(a.nextOfType, &b);
  EXPECT_EQ(lost.boundType, nullptr);
  // With an instance hash set, b hears of that instance alone, while a has none and hears of both
  // objects.
  b.instanceName = "second";
  b.instanceHash = HashNameNoCase("second");

  gEvents.clear();
  DataObject first = MakeObject("first", "Vector_3D");
  DataObject second = MakeObject("second", "vector_3d");
  DataObject stray = MakeObject("stray", "NoSuchType");
  BindDataObject(&first);
  BindDataObject(&second);
  BindDataObject(&stray);
  EXPECT_EQ(gVector_3DType.mInstanceCount, 2);
  EXPECT_EQ(gVector_3DType.mpDataObjects, &first);
  EXPECT_EQ(first.mpTypeNext, &second);
  EXPECT_EQ(a.boundObject, &second);
  EXPECT_EQ(b.boundObject, &second);
  EXPECT_EQ(gEvents, (std::vector<std::string>{"bindA:first", "bindA:second", "bindB:second"}));

  DataObjectIterator it("Vector_3D");
  EXPECT_EQ(it.Next(), &first);
  EXPECT_EQ(it.Next(), &second);
  EXPECT_EQ(it.Next(), nullptr);
  EXPECT_EQ(it.Next(), &first);  // starts again
  DataObjectIterator none("NoSuchType");
  EXPECT_EQ(none.Next(), nullptr);

  gEvents.clear();
  UnbindDataObject(&first);
  EXPECT_EQ(gVector_3DType.mpDataObjects, &second);
  EXPECT_EQ(gVector_3DType.mInstanceCount, 1);
  // Having no instance name, a loses its bound object when any object of the type leaves, even
  // though it last held second.
  EXPECT_EQ(a.boundObject, nullptr);
  EXPECT_EQ(b.boundObject, &second);  // not its instance
  UnbindDataObject(&second);
  EXPECT_EQ(gEvents, (std::vector<std::string>{"unbindA:first", "unbindA:second"}));
  EXPECT_EQ(gVector_3DType.mInstanceCount, 0);

  // Unbinding the last object and binding another keeps the order.
  DataObject third = MakeObject("third", "Vector_3D");
  BindDataObject(&first);
  BindDataObject(&second);
  // Removing the last object must move the type's tail back to first; otherwise third would be
  // appended behind an object that is no longer in the list.
  UnbindDataObject(&second);
  BindDataObject(&third);
  EXPECT_EQ(gVector_3DType.mpDataObjects, &first);
  EXPECT_EQ(first.mpTypeNext, &third);
  UnbindDataObject(&first);
  UnbindDataObject(&third);
  EXPECT_EQ(gVector_3DType.mpDataObjects, nullptr);

  DataTypeClient::Unbind(&a);
  EXPECT_EQ(gVector_3DType.mpCallbacks, &b);
}

TEST_F(DataTypesTest, AllObjectIterationAndLookUpGoNewestResourceFirst) {
  DataObject olderObjects[2] = {MakeObject("shared", "ColourRGBA"), MakeObject("old", "Vector_3D")};
  DataObject newerObjects[2] = {MakeObject("new", "Vector_3D"), MakeObject("shared", "Vector_3D")};
  DataResource older;
  older.Objects = olderObjects;
  older.objectCount = 2;
  DataResource newer;
  newer.Objects = newerObjects;
  newer.objectCount = 2;
  DataResource empty;
  PushActiveResource(&older);
  // A resource without objects sits in the middle, so the iterator has to step over it instead of
  // ending there.
  PushActiveResource(&empty);
  PushActiveResource(&newer);

  std::vector<std::string> seen;
  DataObjectIterator it;
  for (DataObject* o = it.Next(); o != nullptr; o = it.Next()) seen.push_back(o->InstanceName.text);
  EXPECT_EQ(seen, (std::vector<std::string>{"new", "shared", "shared", "old"}));

  uint32_t shared = HashNameNoCase("shared");
  // Type hash 0 accepts any type, so the newest resource wins; asking for ColourRGBA passes over
  // that match and reaches the older one.
  EXPECT_EQ(FindDataObjectByHash(shared, 0), &newerObjects[1]);
  EXPECT_EQ(FindDataObjectByHash(shared, HashNameNoCase("ColourRGBA")), &olderObjects[0]);
  EXPECT_EQ(FindDataObjectByHash(HashNameNoCase("missing"), 0), nullptr);

  // The active list holds pointers to these locals, so they are unlinked before the test returns.
  UnlinkActiveResource(&newer);
  UnlinkActiveResource(&empty);
  UnlinkActiveResource(&older);
  EXPECT_EQ(GetActiveResources(), nullptr);
}

void Tweak(void*) {}

TEST_F(DataTypesTest, TweakerOfAnUnknownTypeIsReported) {
  SetDataTypeTweaker("Vector_3D", &Tweak);
  EXPECT_EQ(gVector_3DType.mfTweaker, &Tweak);
  SetDataTypeTweaker("Nope", &Tweak);
  EXPECT_EQ(host.reports, (std::vector<std::string>{"DataType not found"}));
  // The type is a global, so the tweaker is cleared for the tests that follow.
  gVector_3DType.mfTweaker = nullptr;
}

#pragma pack(push, 1)
struct WrongSize {
  uint32_t a;
  uint32_t b;
};
#pragma pack(pop)

TEST_F(DataTypesTest, SizeMismatchIsReportedAndTheTypeStays) {
  // Static storage keeps the type and its rows alive through TearDown, which unbinds the types
  // after this body has ended. The stored record has 8 bytes but is registered with 12.
  static DataTypeElement rows[] = {Leaf("a", "U32", 0), Leaf("b", "U32", 4)};
  static DataTypeInfo wrong = DefineDataType<WrongSize>("ZzWrongSizeForTest", 12, rows);
  static DataTypeInfo* const list[] = {&wrong};
  AddDataTypes(list, 1);
  host.reports.clear();
  BindDataTypes();
  EXPECT_EQ(host.reports, (std::vector<std::string>{"size mismatch"}));
  EXPECT_EQ(FindDataType("ZzWrongSizeForTest"), &wrong);
  // Outside the sequence, so linked last: the head of the list.
  EXPECT_EQ(GetDataTypeList(), &wrong);
}

}  // namespace
}  // namespace datamodel
