/*
 * Builds DaRe blocks from text descriptions, runs them through load, activate, deactivate and
 * unload, and checks the objects that come out. The fixture registers three packed record types
 * and a host that counts memory and keeps reports; at the end of a test it unloads the built
 * blocks and expects no memory in use. Tests of good input activate a block and read the converted
 * records through the compiled structs, resolving offsets against the clone. Tests of bad input
 * spoil a description or single words of a block and compare the report. A block has to be loaded
 * before it can be activated, and its data address is the key by which it is found again.
 */
#include "datamodel/dare/dare.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <string>
#include <utility>
#include <vector>

#include "datamodel/core/schema.h"
#include "tools/dare_writer/dare_writer.h"

namespace datamodel {
namespace {

#pragma pack(push, 1)
// Packed to 12 bytes: the text takes 8 (offset, then hash) and Value follows at 8. Relocate visits
// just the text, because a plain number holds no offset to check.
struct TestItem {
  StoredString Label;
  int32_t Value;
  static bool Relocate(Relocation& r, uint32_t at) { return r.Text(at); }
};
// Members lie at 0, 8, 16, 20, 24 and 36, which gives 40 bytes when packed. The rows in
// kTestHolderRows repeat these offsets by hand, so a change here has to be made there too.
struct TestHolder {
  StoredString Name;
  StoredArray<TestItem> Items;
  uint8_t Small[4];
  uint32_t Flags;  // Low: bits 0-3, High: bits 4-6
  Vector_3D Position;
  uint32_t Link;
  static bool Relocate(Relocation& r, uint32_t at) {
    // The text at 0, the array at 8 and the nested record at 24 are visited; the chain stops at
    // the first one that fails.
    return r.Text(at) && r.Array<TestItem>(at + 8) && r.Record<Vector_3D>(at + 24);
  }
};
// Variable arrays of leaves of every shape: texts, narrow and wide plain
// values, and run-time links.
struct TestLists {
  StoredArray<StoredString> Names;
  StoredArray<uint16_t> Codes;
  StoredArray<float> Weights;
  StoredArray<uint32_t> Links;
  static bool Relocate(Relocation& r, uint32_t at) {
    // The second argument is the size of one item: 8 for a text with its hash, 2 for a U16, 4 for
    // a float or a link. Each array member itself takes 8 bytes, hence the steps of 8.
    return r.LeafArray(at, 8) && r.LeafArray(at + 8, 2) && r.LeafArray(at + 16, 4) && r.LeafArray(at + 24, 4);
  }
};
#pragma pack(pop)
// The sizes and offsets in the rows below are literals, so a struct that grows or loses its
// packing must stop the build here.
static_assert(sizeof(TestItem) == 12, "");
static_assert(sizeof(TestHolder) == 40, "");

DataTypeElement kTestItemRows[] = {Leaf("Label", "string", 0), Leaf("Value", "int", 8)};
// Low and High share the word at 20: Low is 4 bits wide from bit 0, High 3 bits wide from bit 4.
// Flags has no row of its own, since conversion sees just the two bit fields. The last argument of
// Small is its fixed item count.
DataTypeElement kTestHolderRows[] = {
    Leaf("Name", "string", 0),     VarArray("Items", "TestItem", 8), Leaf("Small", "U8", 16, 4),
    Bits("Low", "int", 20, 4, 0),  Bits("High", "int", 20, 3, 4),    Record("Position", "Vector_3D", 24),
    Leaf("Link", "reference", 36),
};
// Conversion pairs stored and compiled fields by name, so these names have to match the ones used
// in the descriptions of older layouts.
DataTypeElement kTestListsRows[] = {
    VarArray("Names", "string", 0),
    VarArray("Codes", "U16", 8),
    VarArray("Weights", "float", 16),
    VarArray("Links", "reference", 24),
};
DataTypeInfo gTestItem = DefineDataType<TestItem>("TestItem", 12, kTestItemRows);
DataTypeInfo gTestLists = DefineDataType<TestLists>("TestLists", 32, kTestListsRows);
DataTypeInfo gTestHolder = DefineDataType<TestHolder>("TestHolder", 40, kTestHolderRows);

// Stands in for the program's memory and log. A failed Alloc leaves the counter alone, so live
// equals zero exactly when each block handed out has come back.
class CountingHost : public DataModelHost {
 public:
  void* Alloc(size_t size) override {
    if (failAlloc) return nullptr;
    ++live;
    return std::malloc(size);
  }
  void Free(void* block) override {
    --live;
    std::free(block);
  }
  void Report(const char* message) override { reports.emplace_back(message); }
  bool Reported(const std::string& prefix) const {
    for (const std::string& r : reports) {
      // Comparing a prefix lets a caller leave out the tail of a message, such as an offset. A
      // report shorter than the prefix compares unequal and does not match.
      if (r.compare(0, prefix.size(), prefix) == 0) return true;
    }
    return false;
  }
  int live = 0;
  bool failAlloc = false;
  std::vector<std::string> reports;
};

class DareTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The array is static so that the pointer passed on stays valid after this method returns. The
    // type descriptors are globals shared by the tests, which is why TearDown unbinds them again.
    static DataTypeInfo* const kTypes[] = {&gTestItem, &gTestHolder, &gTestLists};
    AddDataTypes(kTypes, 3);
    SetDataModelHost(&host);
    BindDataTypes();
  }
  void TearDown() override {
    // Runs over each block the test built, including refused ones and ones already unloaded, so
    // the result is ignored. A test may end with a block still active; the two checks that follow
    // expect unloading to have retired it and freed its clone.
    for (auto& b : blocks) DaRe::Unload(b.data(), static_cast<uint32_t>(b.size()));
    EXPECT_EQ(GetActiveResources(), nullptr);
    EXPECT_EQ(host.live, 0);
    UnbindDataTypes();
    SetDataModelHost(nullptr);
  }
  std::vector<uint8_t>& Build(const std::string& description) {
    std::vector<uint8_t> b;
    std::string error;
    // EXPECT rather than ASSERT, because a fatal assertion returns without a value and cannot be
    // used in a function that returns a reference.
    EXPECT_TRUE(dare_writer::BuildDare(description, &b, &error)) << error;
    // Moving the vector keeps its heap buffer, so the bytes are not copied a second time.
    blocks.push_back(std::move(b));
    return blocks.back();
  }
  static bool Load(std::vector<uint8_t>& b) { return DaRe::Load(b.data(), static_cast<uint32_t>(b.size())); }
  static bool Activate(std::vector<uint8_t>& b) {
    return DaRe::Activate(b.data(), static_cast<uint32_t>(b.size()));
  }
  static bool Deactivate(std::vector<uint8_t>& b) {
    return DaRe::Deactivate(b.data(), static_cast<uint32_t>(b.size()));
  }
  CountingHost host;
  // A test can hold the results of two Build calls at once, because adding to the end of a deque
  // leaves its elements in place. The data pointers also have to stay the same, as the loader
  // finds a resource by them.
  std::deque<std::vector<uint8_t>> blocks;  // stable references
};

// Has no type lines, so the records use the current layout. Objects keep the order of the text:
// first is entry 0 and corner entry 1. Members that are not named, such as Y and Z of corner, are
// left out on purpose.
const char* kCurrent = R"(
  id 3
  object first TestHolder {
    Name "Alpha"
    Items [ { Label "one" Value 1 } { Label "two" Value -2 } ]
    Small [ 7 8 9 10 ]
    Low 9 High 5
    Position { X 1.5 Y 2 Z -3 }
  }
  object corner Vector_3D { X 4 }
)";

// The client callbacks are plain functions without a context argument, so their log is a global
// that a test has to clear before use.
std::vector<std::string> gBinds;
void OnHolderBind(DataObject* o, void* data) {
  auto* h = static_cast<TestHolder*>(data);
  // Reading Name through the clone proves that the resource, its clone and the record's offsets
  // are already usable when the bind callback runs.
  gBinds.push_back(std::string("bind ") + o->InstanceName.text + " " +
                   h->Name.In(o->resource->mpObjectsClone));
}
void OnHolderUnbind(DataObject* o, void*) { gBinds.push_back(std::string("unbind ") + o->InstanceName.text); }

TEST_F(DareTest, CurrentLayoutLoadsConvertsBindsAndUnloads) {
  // SetUp has bound the types before this client exists, so binding is run again to include it.
  // The log is cleared after that and holds just the events of this block.
  DataTypeClient client("TestHolder", &OnHolderBind, &OnHolderUnbind);
  BindDataTypes();
  gBinds.clear();
  auto& b = Build(kCurrent);
  // A full copy taken before loading, to compare with the block after activation.
  const std::vector<uint8_t> before = b;
  DareTypeHandler handler;
  ASSERT_TRUE(handler.CanHandle(b.data(), 0, nullptr));
  ASSERT_TRUE(handler.Load(b.data(), static_cast<uint32_t>(b.size()), nullptr));
  ASSERT_TRUE(handler.Activate(b.data(), static_cast<uint32_t>(b.size()), nullptr));
  EXPECT_EQ(b, before);  // the loaded bytes are never rewritten
  // The streamed part is evaluated only when the check fails, so reports[0] is not touched while
  // the list is empty.
  EXPECT_TRUE(host.reports.empty()) << host.reports[0];

  DataResource* res = DaRe::Find(b.data());
  ASSERT_NE(res, nullptr);
  EXPECT_EQ(res->ID, 3);
  EXPECT_EQ(GetActiveResources(), res);
  // The upper-case spelling checks that look-up by name ignores case.
  DataObject* first = FindDataObject("TestHolder", "FIRST");
  ASSERT_NE(first, nullptr);
  // The arguments are the instance hash first and the type hash second; swapping them still
  // compiles.
  EXPECT_EQ(FindDataObjectByHash(HashNameNoCase("corner"), HashNameNoCase("Vector_3D")), &res->Objects[1]);
  EXPECT_EQ(gTestHolder.mInstanceCount, 1);
  EXPECT_EQ(gBinds, (std::vector<std::string>{"bind first Alpha"}));

  const StoredBlock& clone = res->mpObjectsClone;
  const auto* h = reinterpret_cast<const TestHolder*>(first->mpData);
  EXPECT_STREQ(h->Name.In(clone), "Alpha");
  EXPECT_EQ(h->Name.hash, HashNameNoCase("Alpha"));
  ASSERT_EQ(h->Items.count, 2u);
  const TestItem* items = h->Items.In(clone);
  EXPECT_STREQ(items[1].Label.In(clone), "two");
  EXPECT_EQ(items[1].Value, -2);
  EXPECT_EQ(h->Small[3], 10);
  // Low 9 stays in bits 0 to 3 and High 5 moves up by 4 to give 80, so the word is 89.
  EXPECT_EQ(h->Flags, 9u | (5u << 4));
  EXPECT_EQ(h->Position.Z, -3.0f);
  EXPECT_EQ(reinterpret_cast<const Vector_3D*>(res->Objects[1].mpData)->X, 4.0f);
  // The clone relocates like any stored block.
  StoredBlock copy = clone;
  // The record's position is needed as an offset, so the base of the clone is subtracted from the
  // record pointer.
  EXPECT_TRUE(RelocateBlock<TestHolder>(copy, static_cast<uint32_t>(first->mpData - clone.base)));

  // Deactivating alone has to unbind the objects and free the clone, which the next checks confirm
  // before Unload drops the resource itself.
  ASSERT_TRUE(handler.Deactivate(b.data(), static_cast<uint32_t>(b.size()), nullptr));
  EXPECT_EQ(GetActiveResources(), nullptr);
  EXPECT_EQ(gTestHolder.mInstanceCount, 0);
  EXPECT_EQ(gTestHolder.mpDataObjects, nullptr);
  EXPECT_EQ(host.live, 0);
  EXPECT_EQ(gBinds.back(), "unbind first");
  EXPECT_TRUE(handler.Unload(b.data(), static_cast<uint32_t>(b.size()), nullptr));
  EXPECT_EQ(DaRe::Find(b.data()), nullptr);
}

TEST_F(DareTest, OlderLayoutConvertsFieldByField) {
  // Fields change order, offset and size here, and some exist on one side only. High moves from
  // bit 10 to bit 4 and Low from bit 20 to bit 0. Stored items are 16 bytes apart while converted
  // ones are 12, so the items cannot be copied as one run of bytes.
  auto& b = Build(R"(
    type TestItem size 16 {
      Extra U32 0
      Value int 4
      Label string 8
    }
    type TestHolder size 48 {
      Small  U8 0 count 8
      High   int 8 bits 3 10
      Low    int 8 bits 4 20
      Name   string 12
      Items  TestItem 20 var
      OldName string 28
      Position Vector_3D 36
    }
    object old TestHolder {
      Small [ 1 2 3 4 5 6 7 8 ]
      High 6 Low 15
      Name "n"
      OldName "dropped"
      Items [ { Extra 99 Value 5 Label "x" } { Value 6 } ]
      Position { Y 7 }
    }
  )");
  ASSERT_TRUE(Load(b));
  ASSERT_TRUE(Activate(b));
  EXPECT_TRUE(host.reports.empty()) << host.reports[0];
  DataObject* o = FindDataObject("TestHolder", "old");
  ASSERT_NE(o, nullptr);
  const StoredBlock& clone = o->resource->mpObjectsClone;
  const auto* h = reinterpret_cast<const TestHolder*>(o->mpData);
  // Eight bytes are stored but the compiled array has four, so the first four are kept and the
  // rest must not spill into Flags.
  EXPECT_EQ(std::vector<int>(h->Small, h->Small + 4), (std::vector<int>{1, 2, 3, 4}));
  // 15 in the low bits plus 6 shifted by 4 gives 15 + 96 = 111.
  EXPECT_EQ(h->Flags, 15u | (6u << 4));
  EXPECT_STREQ(h->Name.In(clone), "n");
  EXPECT_EQ(h->Position.Y, 7.0f);
  ASSERT_EQ(h->Items.count, 2u);
  const TestItem* items = h->Items.In(clone);
  EXPECT_STREQ(items[0].Label.In(clone), "x");
  EXPECT_EQ(items[0].Value, 5);
  // The second item gives no Label, and a missing text is stored as offset 0.
  EXPECT_EQ(items[1].Label.text.value, 0u);
  EXPECT_EQ(items[1].Value, 6);
  // OldName has no compiled row, so its text must not reach the clone. The search tries each byte
  // offset and compares 8 bytes, the seven letters and the terminator; the loop bound keeps the
  // comparison inside the block.
  for (uint32_t at = 0; at + 8 <= clone.size; ++at) {
    EXPECT_NE(std::memcmp(clone.base + at, "dropped", 8), 0);
  }
}

TEST_F(DareTest, OlderLayoutCopiesTheItemsOfLeafArrays) {
  // The four arrays are stored in the reverse of some of their compiled order and between fields
  // that no longer exist. Object b names just two of them, one empty.
  auto& b = Build(R"(
    type TestLists size 44 {
      Gone    U32 0
      Weights float 4 var
      Links   reference 12 var
      Codes   U16 20 var
      Names   string 28 var
      Extra   U32 36
    }
    object a TestLists {
      Gone 7
      Weights [ 1.5 -2 ]
      Links [ 11 12 ]
      Codes [ 1 65535 3 ]
      Names [ "walk" null "jump" ]
    }
    object b TestLists { Names [ "idle" ] Codes [ ] }
  )");
  ASSERT_TRUE(Load(b));
  ASSERT_TRUE(Activate(b));
  EXPECT_TRUE(host.reports.empty()) << host.reports[0];
  DataResource* res = DaRe::Find(b.data());
  const StoredBlock& clone = res->mpObjectsClone;
  const auto* a = reinterpret_cast<const TestLists*>(res->Objects[0].mpData);
  const auto* bb = reinterpret_cast<const TestLists*>(res->Objects[1].mpData);

  ASSERT_EQ(a->Names.count, 3u);
  const StoredString* names = a->Names.In(clone);
  EXPECT_STREQ(names[0].In(clone), "walk");
  EXPECT_EQ(names[0].hash, HashNameNoCase("walk"));
  // A null text keeps its place in the array with offset 0, so jump stays at index 2 instead of
  // moving up.
  EXPECT_EQ(names[1].text.value, 0u);
  EXPECT_STREQ(names[2].In(clone), "jump");
  ASSERT_EQ(a->Codes.count, 3u);
  const uint16_t* codes = a->Codes.In(clone);
  EXPECT_EQ(std::vector<int>(codes, codes + 3), (std::vector<int>{1, 65535, 3}));
  ASSERT_EQ(a->Weights.count, 2u);
  EXPECT_EQ(a->Weights.In(clone)[0], 1.5f);
  EXPECT_EQ(a->Weights.In(clone)[1], -2.0f);
  // Links are run-time state: the count survives, the values start empty.
  ASSERT_EQ(a->Links.count, 2u);
  EXPECT_EQ(a->Links.In(clone)[0] | a->Links.In(clone)[1], 0u);
  ASSERT_EQ(bb->Names.count, 1u);
  EXPECT_STREQ(bb->Names.In(clone)[0].In(clone), "idle");
  EXPECT_EQ(bb->Codes.count, 0u);

  // Every array lies word-aligned inside the clone (read in place under the
  // sanitizer above), and no two arrays overlap.
  std::vector<std::pair<uint32_t, uint32_t>> spans;
  // Collects offset and byte length of each array of both objects. The lengths use the compiled
  // item sizes: the three codes of object a take 6 bytes, so whatever follows them needs 2 bytes
  // of padding to start on a multiple of 4.
  for (const TestLists* l : {a, bb}) {
    spans.emplace_back(l->Names.items.value, l->Names.count * 8);
    spans.emplace_back(l->Codes.items.value, l->Codes.count * 2);
    spans.emplace_back(l->Weights.items.value, l->Weights.count * 4);
    spans.emplace_back(l->Links.items.value, l->Links.count * 4);
  }
  // After sorting, comparing neighbours is enough to find an overlap. Pairs with equal offsets
  // sort by length, so an empty array that shares its position with a filled one comes first and
  // passes.
  std::sort(spans.begin(), spans.end());
  for (size_t i = 0; i < spans.size(); ++i) {
    EXPECT_EQ(spans[i].first % 4, 0u);
    // The sum is made in 64 bits, so a large offset cannot wrap around and look as if it lay
    // inside the clone.
    EXPECT_LE(uint64_t{spans[i].first} + spans[i].second, clone.size);
    if (i > 0) {
      EXPECT_LE(spans[i - 1].first + spans[i - 1].second, spans[i].first);
    }
  }
}

TEST_F(DareTest, SmallerStoredArrayLeavesTheRestZero) {
  auto& b = Build(R"(
    type TestHolder size 8 { Small U8 0 count 2  Name string 4 }
    object o TestHolder { Small [ 3 4 ] }
  )");
  ASSERT_FALSE(Load(b));  // a text needs 8 bytes: the description does not fit
  EXPECT_TRUE(host.Reported("DaRe refused: type description: stored element outside its record"));
  // With 12 bytes the text at 4 ends exactly at the end of the record, so the same fields are now
  // accepted.
  auto& good = Build(R"(
    type TestHolder size 12 { Small U8 0 count 2  Name string 4 }
    object o TestHolder { Small [ 3 4 ] }
  )");
  ASSERT_TRUE(Load(good));
  ASSERT_TRUE(Activate(good));
  const auto* h = reinterpret_cast<const TestHolder*>(FindDataObject("TestHolder", "o")->mpData);
  // Two bytes are stored for an array of four; the other two must read as zero.
  EXPECT_EQ(std::vector<int>(h->Small, h->Small + 4), (std::vector<int>{3, 4, 0, 0}));
  EXPECT_EQ(h->Name.text.value, 0u);
}

TEST_F(DareTest, CloneHoldsTableThenRecordsThenArraysThenTexts) {
  auto& b = Build(R"(
    object a TestHolder { Name "A" Items [ { Label "ia" } ] }
    object b TestHolder { Name "B" Items [ ] }
  )");
  ASSERT_TRUE(Load(b));
  ASSERT_TRUE(Activate(b));
  DataResource* res = DaRe::Find(b.data());
  const StoredBlock& clone = res->mpObjectsClone;
  const auto* a = reinterpret_cast<const TestHolder*>(res->Objects[0].mpData);
  const auto* bb = reinterpret_cast<const TestHolder*>(res->Objects[1].mpData);
  uint32_t recordA = static_cast<uint32_t>(res->Objects[0].mpData - clone.base);
  // An entry of the object table takes 28 bytes, so two of them put the first record at 56. The
  // second follows 40 bytes later at 96, and the arrays start at 136.
  EXPECT_EQ(recordA, 2 * 28u);
  EXPECT_EQ(static_cast<uint32_t>(res->Objects[1].mpData - clone.base), recordA + 40);
  uint32_t arrays = recordA + 80;
  EXPECT_EQ(a->Items.items.value, arrays);
  // An empty array still gets its turn's position.
  EXPECT_EQ(bb->Items.count, 0u);
  EXPECT_GE(bb->Items.items.value, arrays);
  const TestItem* item = a->Items.In(clone);
  // The single item takes 12 bytes from 136, so no text may start before 148.
  EXPECT_GE(item->Label.text.value, arrays + 12);
  EXPECT_GE(a->Name.text.value, arrays + 12);
  EXPECT_STREQ(res->Objects[1].InstanceName.text, "b");
}

TEST_F(DareTest, ResourcesStackNewestFirstAndObserversHearBoth) {
  struct Observer : ResourceObserver {
    void OnResourceActivated(DataResource* r) override { events.push_back("on " + std::to_string(r->ID)); }
    void OnResourceDeactivated(DataResource* r) override { events.push_back("off " + std::to_string(r->ID)); }
    std::vector<std::string> events;
  } observer;
  AddResourceObserver(&observer);
  auto& one = Build("id 1 object a Vector_3D { } object b Vector_3D { }");
  auto& two = Build("id 2 object c Vector_3D { }");
  // The order of the chain matters: one is activated before two, which makes two the newest.
  ASSERT_TRUE(Load(one) && Activate(one) && Load(two) && Activate(two));
  std::string order;
  DataObjectIterator it;
  for (DataObject* o = it.Next(); o != nullptr; o = it.Next()) order += o->InstanceName.text;
  // Without a type the iterator goes through resources from the newest, and through each one's
  // objects in table order: c from the second, then a and b from the first.
  EXPECT_EQ(order, "cab");
  order.clear();
  DataObjectIterator byType("Vector_3D");
  for (DataObject* o = byType.Next(); o != nullptr; o = byType.Next()) order += o->InstanceName.text;
  EXPECT_EQ(order, "abc");  // binding order
  // Takes out the older resource from beneath the newer one, so the head of the list must not
  // change.
  ASSERT_TRUE(Deactivate(one));
  EXPECT_EQ(GetActiveResources(), DaRe::Find(two.data()));
  // Removed before the local observer goes out of scope. TearDown unloads the second block later,
  // so its deactivation is not in the expected events.
  RemoveResourceObserver(&observer);
  EXPECT_EQ(observer.events, (std::vector<std::string>{"on 1", "on 2", "off 1"}));
}

TEST_F(DareTest, WrongVersionIsRefusedAndNeverActivates) {
  auto& b = Build("version 3 object a Vector_3D { }");
  EXPECT_FALSE(Load(b));
  // Compares the whole list, so a second report from the same load would fail the test too.
  EXPECT_EQ(host.reports, (std::vector<std::string>{"Wrong DaRe version. Rebuild your data."}));
  EXPECT_FALSE(Activate(b));
  EXPECT_EQ(GetActiveResources(), nullptr);
}

// Byte offsets inside a block that the writer made, found by walking it.
uint32_t At(const std::vector<uint8_t>& b, uint32_t at) { return LoadU32(b.data() + at); }
// The header word at 8 holds the offset of the object table, whose entries are 28 bytes apart.
uint32_t ObjectAt(const std::vector<uint8_t>& b, uint32_t i) { return At(b, 8) + i * 28; }
// The word at 16 of an object entry holds the offset of its record.
uint32_t RecordOf(const std::vector<uint8_t>& b, uint32_t i) { return At(b, ObjectAt(b, i) + 16); }
// The header word at 0 holds the offset of the type table, whose entries are 48 bytes apart.
uint32_t TypeInfoAt(const std::vector<uint8_t>& b, uint32_t i) { return At(b, 0) + i * 48; }

TEST_F(DareTest, EveryBadOffsetCountTextAndSizeRefusesTheResource) {
  // The spoil member is a plain function pointer, so its lambdas cannot capture and must work out
  // positions from the block. It is null where the description alone already makes the block bad.
  struct Case {
    const char* name;
    const char* description;
    void (*spoil)(std::vector<uint8_t>&);
    const char* report;
  };
  const char* holder = "object h TestHolder { Name \"nm\" Items [ { Label \"l\" } ] }";
  // Each case breaks one thing, so the report names the check that caught it. The count 0x20000000
  // is chosen for overflow: times 12 bytes it is 0x180000000, which no longer fits 32 bits. The
  // bit field starts at bit 30 and is 4 wide, so it would end at 34.
  const Case cases[] = {
      {"truncated header", holder, [](std::vector<uint8_t>& b) { b.resize(20); },
       "DaRe refused: block smaller than its header"},
      {"object table past the end", holder, [](std::vector<uint8_t>& b) { StoreU32(&b[12], 1000000); },
       "DaRe refused: header: offset outside of the block"},
      {"object name past the end", holder,
       [](std::vector<uint8_t>& b) { StoreU32(&b[ObjectAt(b, 0)], static_cast<uint32_t>(b.size())); },
       "DaRe refused: header: offset outside of the block"},
      {"unterminated last text", holder, [](std::vector<uint8_t>& b) { b.back() = 'x'; },
       "DaRe refused: object record: unterminated text"},
      {"record past the end", holder,
       [](std::vector<uint8_t>& b) {
         // Leaves 8 bytes for a record that needs 40, so the start is inside the block but the end
         // is not.
         StoreU32(&b[ObjectAt(b, 0) + 16], static_cast<uint32_t>(b.size()) - 8);
       },
       "DaRe refused: object record: offset outside of the block"},
      {"record missing", holder, [](std::vector<uint8_t>& b) { StoreU32(&b[ObjectAt(b, 0) + 16], 0); },
       "DaRe refused: object: object without a record"},
      {"array count too large", holder,
       [](std::vector<uint8_t>& b) { StoreU32(&b[RecordOf(b, 0) + 12], 0x20000000); },
       "DaRe refused: object record: offset outside of the block"},
      {"array count without address", holder,
       [](std::vector<uint8_t>& b) { StoreU32(&b[RecordOf(b, 0) + 8], 0); },
       "DaRe refused: object record: array with items but no address"},
      {"text in a record past the end", holder,
       [](std::vector<uint8_t>& b) { StoreU32(&b[RecordOf(b, 0)], 0xFFFFFFF0); },
       "DaRe refused: object record: offset outside of the block"},
      {"stored size zero", holder, [](std::vector<uint8_t>& b) { StoreU32(&b[TypeInfoAt(b, 0) + 16], 0); },
       "DaRe refused: type description: stored type size out of range"},
      {"element beyond its record", holder,
       [](std::vector<uint8_t>& b) { StoreU32(&b[At(b, TypeInfoAt(b, 0)) + 16], 1000); },
       "DaRe refused: type description: stored element outside its record"},
      {"text of a text array past the end", "object l TestLists { Names [ \"a\" \"b\" ] }",
       [](std::vector<uint8_t>& b) { StoreU32(&b[At(b, RecordOf(b, 0)) + 8], 0xFFFFFF00); },
       "DaRe refused: object record: offset outside of the block"},
      {"unterminated text of a text array", "object l TestLists { Names [ \"a\" ] }",
       [](std::vector<uint8_t>& b) {
         // Points the text at the very last byte, which the next statement overwrites with a
         // letter, so no terminator follows before the block ends.
         StoreU32(&b[At(b, RecordOf(b, 0))], static_cast<uint32_t>(b.size()) - 1);
         b.back() = 'x';
       },
       "DaRe refused: object record: unterminated text"},
      {"bit field wider than a word", "type T size 4 { f int 0 bits 4 30 } object o T { }", nullptr,
       "DaRe refused: type description: stored element outside its record"},
      {"record nested in itself", "type Loop size 8 { Self Loop 0 } object o Loop { }", nullptr,
       "DaRe refused: object record: records nested too deeply"},
      {"objects without DataObject described", "omit DataObject object a Vector_3D { }", nullptr,
       "DaRe refused: type description: DataObject is not described"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The cases share one host, so old reports have to go before the next case counts its own.
    host.reports.clear();
    auto& b = Build(c.description);
    if (c.spoil != nullptr) c.spoil(b);
    EXPECT_FALSE(Load(b));
    EXPECT_FALSE(Activate(b));
    // Exactly one report means that activating a refused block adds none. The assertion is fatal
    // because the next line reads the first element.
    ASSERT_EQ(host.reports.size(), 1u);
    EXPECT_EQ(host.reports[0].substr(0, std::strlen(c.report)), c.report);
    EXPECT_EQ(GetActiveResources(), nullptr);
    EXPECT_EQ(gTestHolder.mInstanceCount, 0);
  }
}

TEST_F(DareTest, FixupTableLimitIsReportedAndTheRestStillConverts) {
  std::string items;
  // Each label is a different text, ten more than the limit, so the table must run out whether or
  // not equal texts could share an entry.
  for (int i = 0; i < DataClone::kPointerLimit + 10; ++i) items += "{ Label \"t" + std::to_string(i) + "\" }";
  auto& b = Build("object many TestHolder { Name \"m\" Items [ " + items + " ] }");
  ASSERT_TRUE(Load(b));
  ASSERT_TRUE(Activate(b));
  EXPECT_TRUE(host.Reported("out of space for string load buffer. Increase eDATACLONE_POINTER_LIMIT"));
  DataObject* o = FindDataObject("TestHolder", "many");
  ASSERT_NE(o, nullptr);
  const auto* h = reinterpret_cast<const TestHolder*>(o->mpData);
  // Only texts are lost at the limit; the items themselves are still converted in full.
  EXPECT_EQ(h->Items.count, static_cast<uint32_t>(DataClone::kPointerLimit + 10));
  uint32_t missing = 0;
  const TestItem* item = h->Items.In(o->resource->mpObjectsClone);
  // The comparison adds 1 for each item without a text. The check below asks for more than zero,
  // not for exactly ten, as the object's own Name is a text as well.
  for (uint32_t i = 0; i < h->Items.count; ++i) missing += item[i].Label.text.value == 0;
  EXPECT_GT(missing, 0u);
}

TEST_F(DareTest, ObjectsSharingOneBigRecordCannotBlowUpTheClone) {
  // 4-byte stored items grow to 12 bytes each, and 100 objects share the
  // record that holds 1000 of them: every offset is sound and the walk stays
  // within its budget, but the copy would be 80 times the block.
  std::string text = "type TestItem size 4 { Value int 0 } object o0 TestHolder { Items [";
  for (int i = 0; i < 1000; ++i) text += " { Value 1 }";
  text += " ] }";
  for (int i = 1; i < 100; ++i) text += " object o" + std::to_string(i) + " TestHolder { }";
  auto& b = Build(text);
  // Points the other 99 objects at the first one's record. Converted separately, their items alone
  // would need 100 x 1000 x 12 = 1,200,000 bytes.
  for (uint32_t i = 1; i < 100; ++i) StoreU32(&b[ObjectAt(b, i) + 16], RecordOf(b, 0));
  ASSERT_TRUE(Load(b)) << host.reports[0];
  EXPECT_FALSE(Activate(b));
  // The refusal comes from the clone step and is the one report, as loading the block succeeded.
  EXPECT_EQ(host.reports,
            (std::vector<std::string>{"DaRe refused: clone: clone larger than allowed (offset 0x0)"}));
  EXPECT_EQ(host.live, 0);
  EXPECT_EQ(GetActiveResources(), nullptr);
}

TEST_F(DareTest, ObjectIsBoundAsTheTypeItsRecordWasConvertedAs) {
  // A stored DataObject layout that reads the type name from the instance
  // name's words must not bind a 12-byte record as a 40-byte one.
  auto& b = Build(R"(
    type DataObject size 28 {
      InstanceName string 0  TypeName string 0  mpData container 16
      mpTypeNext reference 20  mpClients reference 24
    }
    object TestHolder Vector_3D { X 3 }
  )");
  ASSERT_TRUE(Load(b));
  ASSERT_TRUE(Activate(b));
  DataObject& o = DaRe::Find(b.data())->Objects[0];
  EXPECT_EQ(o.type, &gVector_3DType);
  // Checks that the object did not enter the list of the type whose name it happens to carry.
  EXPECT_EQ(gTestHolder.mInstanceCount, 0);
  EXPECT_EQ(reinterpret_cast<const Vector_3D*>(o.mpData)->X, 3.0f);
}

TEST_F(DareTest, NoMemoryForTheCloneBindsNothing) {
  auto& b = Build(kCurrent);
  ASSERT_TRUE(Load(b));
  // Set after loading, so that activation is the step that meets the failure.
  host.failAlloc = true;
  EXPECT_FALSE(Activate(b));
  EXPECT_TRUE(host.Reported("DaRe refused: no memory for the clone block"));
  EXPECT_EQ(GetActiveResources(), nullptr);
  EXPECT_EQ(gTestHolder.mInstanceCount, 0);
  host.failAlloc = false;
  // A failed activation leaves the resource loaded, so a second try succeeds once memory can be
  // had.
  EXPECT_TRUE(Activate(b));
}

TEST_F(DareTest, ObjectOfAnUnknownTypeStaysUnbound) {
  auto& b = Build("type Gone size 4 { v U32 0 } object g Gone { v 5 } object p Vector_3D { Y 2 }");
  ASSERT_TRUE(Load(b));
  ASSERT_TRUE(Activate(b));
  DataResource* res = DaRe::Find(b.data());
  EXPECT_STREQ(res->Objects[0].InstanceName.text, "g");
  // The block describes Gone but the program has not registered it, so there is no compiled type
  // to bind. The object keeps its table entry, and the one after it converts as usual.
  EXPECT_EQ(res->Objects[0].type, nullptr);
  EXPECT_EQ(reinterpret_cast<const Vector_3D*>(res->Objects[1].mpData)->Y, 2.0f);
  // A type hash of 0 matches any type, which makes even an unbound object reachable by its
  // instance name.
  EXPECT_EQ(FindDataObjectByHash(HashNameNoCase("g"), 0), &res->Objects[0]);
}

TEST_F(DareTest, OneRecordConvertsOutsideTheCloneStep) {
  auto& b = Build(R"(
    type TestHolder size 16 { High int 0 bits 3 8  Small U8 4 count 8  Name string 8 }
    object o TestHolder { High 5 Small [ 1 2 3 4 5 ] Name "n" }
  )");
  // Calls the conversion directly on the built bytes, without loading or activating, so the source
  // and output blocks are set up by hand.
  StoredBlock source{b.data(), static_cast<uint32_t>(b.size())};
  DataClone::StoredSchemaPtr schema = DataClone::ReadStoredSchema(source, 0);
  ASSERT_NE(schema, nullptr);
  // Zeroed room for two records, 80 bytes, so that the second call can be given a start that
  // leaves too little.
  std::vector<uint8_t> out(2 * sizeof(TestHolder), 0);
  StoredBlock output{out.data(), static_cast<uint32_t>(out.size())};
  uint32_t src = RecordOf(b, 0);
  uint32_t dst = 0;
  // Both offsets are passed by address and move past the record on success: the source by its
  // stored 16 bytes, the output by the compiled 40.
  ASSERT_TRUE(DataClone::CopyElement(*schema, source, &src, output, &dst, HashNameNoCase("TestHolder")));
  // Activation is not involved here, so the test has to reset the scratch tables itself after each
  // conversion.
  DataClone::ResetScratchTables();
  EXPECT_EQ(src, RecordOf(b, 0) + 16);
  EXPECT_EQ(dst, sizeof(TestHolder));
  const auto* h = reinterpret_cast<const TestHolder*>(out.data());
  EXPECT_EQ(h->Flags, 5u << 4);
  EXPECT_EQ(h->Small[3], 4);
  EXPECT_EQ(h->Name.hash, HashNameNoCase("n"));
  // No room for a second record at the end of the output.
  dst = sizeof(TestHolder) + 8;
  src = RecordOf(b, 0);
  // The output starts at 48 and a record of 40 would end at 88, beyond the 80 bytes there are. The
  // call fails and leaves the output offset where it was.
  EXPECT_FALSE(DataClone::CopyElement(*schema, source, &src, output, &dst, HashNameNoCase("TestHolder")));
  EXPECT_EQ(dst, sizeof(TestHolder) + 8);
  DataClone::ResetScratchTables();
  StoreU32(&b[0], 3);  // a type table overlapping the header
  EXPECT_EQ(DataClone::ReadStoredSchema(source, 0), nullptr);
}

TEST_F(DareTest, UndescribedRegisteredTypeGetsAZeroedRecordOfItsOwn) {
  // The object names a registered type, but the block does not describe its layout, so the stored
  // 5 cannot be assigned to X.
  auto& b = Build("omit Vector_3D object p Vector_3D { X 5 }");
  ASSERT_TRUE(Load(b));
  ASSERT_TRUE(Activate(b));
  DataResource* res = DaRe::Find(b.data());
  const StoredBlock& clone = res->mpObjectsClone;
  DataObject& p = res->Objects[0];
  EXPECT_EQ(p.type, &gVector_3DType);
  // Checks that a whole compiled record was reserved inside the clone, before X is read from it.
  ASSERT_LE(p.mpData + sizeof(Vector_3D), clone.base + clone.size);
  EXPECT_EQ(reinterpret_cast<const Vector_3D*>(p.mpData)->X, 0.0f);
}

}  // namespace
}  // namespace datamodel
