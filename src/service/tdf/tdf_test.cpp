/*
 * Checks tags, strings, blobs, deep copies, parsing, enum lookup, the type registry, unions and
 * the collections through small Tdf classes defined here. Tests about memory install a counting
 * allocator for group 1, then either make it refuse requests or check that its live count returns
 * to zero. Tests that register a type also unregister it, because the registry outlasts a single
 * test.
 */
#include "service/tdf/tdf.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace Vexil {
namespace {

// Counts and optionally refuses allocations of one allocator-table entry.
class CountingAllocator : public IAllocator {
 public:
  void* Alloc(size_t size, const char*, uint32_t) override {
    // A negative limit refuses nothing, 0 refuses the first request, and n lets n requests through
    // before refusing the rest.
    if (fail_after >= 0 && allocs >= fail_after) return nullptr;
    ++allocs;
    ++live;
    return std::malloc(size);
  }
  void Free(void* block, size_t) override {
    --live;
    std::free(block);
  }
  int allocs = 0;
  int live = 0;
  int fail_after = -1;
};

// Routes group 1 to the given allocator until the scope ends. Declare it after the allocator, so
// that it is destroyed first and the table does not keep a pointer to a dead object.
struct AllocatorScope {
  explicit AllocatorScope(IAllocator* a) { SetGroupAllocator(1, a); }
  ~AllocatorScope() { SetGroupAllocator(1, nullptr); }
};

class Pair : public Tdf {
 public:
  explicit Pair(uint8_t group = kGroupDefault) : Tdf(group), mFirst(group), mSecond(group) {}
  // The visiting order also fixes the order in which a deep copy packs the strings: mFirst, then
  // mSecond.
  bool visit(TdfVisitor& v, Tdf& root, const Tdf& reference) override {
    const auto& ref = static_cast<const Pair&>(reference);
    v.visitString(root, *this, TdfTag("FRST"), mFirst, ref.mFirst, "", 257);
    // The 7 passed here matches the initial value of mNum; change both together.
    v.visitInt32(root, *this, TdfTag("NUM"), mNum, ref.mNum, 7);
    v.visitString(root, *this, TdfTag("SCND"), mSecond, ref.mSecond, "", 257);
    return true;
  }
  Tdf* clone(uint8_t group) const override { return CloneAs<Pair>(group); }
  const char* getClassName() const override { return "Pair"; }
  const char* getFullClassName() const override { return "Vexil::Test::Pair"; }
  TdfString mFirst;
  int32_t mNum = 7;
  TdfString mSecond;
};

// Combines a list of structs with a variable member, so that copying it has to go through nested
// objects of both kinds.
class Holder : public Tdf {
 public:
  explicit Holder(uint8_t group = kGroupDefault) : Tdf(group), mRows(group, "Holder::mRows"), mVar(group) {}
  bool visit(TdfVisitor& v, Tdf& root, const Tdf& reference) override {
    const auto& ref = static_cast<const Holder&>(reference);
    v.visitList(root, *this, TdfTag("ROWS"), mRows, ref.mRows);
    v.visitVariable(root, *this, TdfTag("VAR"), mVar, ref.mVar);
    return true;
  }
  Tdf* clone(uint8_t group) const override { return CloneAs<Holder>(group); }
  const char* getClassName() const override { return "Holder"; }
  const char* getFullClassName() const override { return "Vexil::Test::Holder"; }
  TdfStructVector<Pair> mRows;
  TdfVariable mVar;
};

class RegisteredPair : public Pair {
 public:
  using Pair::Pair;
  static constexpr uint32_t kId = 0x1234;
  // Overridden again because the inherited clone would build a plain Pair and lose the registered
  // id.
  Tdf* clone(uint8_t group) const override { return CloneAs<RegisteredPair>(group); }
  uint32_t getTdfId() const override { return kId; }
  bool isRegisteredTdf() const override { return true; }
  // The group is given twice: once for the memory of the object and once for its constructor,
  // which passes it on to the strings.
  static Tdf* Create(uint8_t group) { return GroupNew<RegisteredPair>(group, group); }
};

TEST(TdfTag, PacksCharactersIntoSixBitGroups) {
  // Each character contributes its code minus 32: D, S, N, M give 36, 51, 46, 45, which pack to
  // 0x933BAD and are then shifted up by 8 bits.
  EXPECT_EQ(TdfTag("DSNM"), 0x933BAD00u);
  EXPECT_EQ(TdfTag("A"), (33u << 18) << 8);  // short tags leave trailing zero groups
  EXPECT_EQ(TdfTag("AB"), ((33u << 18) | (34u << 12)) << 8);
  // Four characters and the terminator.
  char text[5];
  TdfTagText(TdfTag("DSNM"), text);
  EXPECT_STREQ(text, "DSNM");
  TdfTagText(TdfTag("ID"), text);
  EXPECT_STREQ(text, "ID");
}

TEST(TdfStringTest, CopyConstructionSharesOrCopiesByFlag) {
  TdfString owned("hello", kGroupDefault);
  TdfString copy(owned, kGroupDefault);  // source has the copy flag: own buffer
  EXPECT_NE(copy.c_str(), owned.c_str());
  EXPECT_STREQ(copy.c_str(), "hello");
  EXPECT_TRUE(copy.ownsBuffer());

  // Static storage keeps the text alive for both strings, since neither of them copies it.
  static const char kText[] = "shared";
  TdfString ref;
  ref.setReference(kText);
  ref.shareOnCopy();
  TdfString shared(ref, kGroupDefault);
  EXPECT_EQ(shared.c_str(), kText);
  EXPECT_FALSE(shared.ownsBuffer());
}

TEST(TdfStringTest, SetKeepsBufferForShorterTextAndReallocatesForLonger) {
  TdfString s("abcdef", kGroupDefault);
  const char* buffer = s.c_str();
  // Two characters fit in the buffer made for six, so the pointer must stay the same.
  ASSERT_TRUE(s.set("xy"));
  EXPECT_EQ(s.c_str(), buffer);
  EXPECT_STREQ(s.c_str(), "xy");
  ASSERT_TRUE(s.set("a longer text"));
  EXPECT_STREQ(s.c_str(), "a longer text");
  EXPECT_EQ(s.length(), 13u);
  ASSERT_TRUE(s.set(""));
  EXPECT_TRUE(s.ownsBuffer());
  EXPECT_EQ(s.length(), 0u);
  EXPECT_STREQ(s.c_str(), "");
}

TEST(TdfBlobTest, ReserveOnAReferencingBlobLeavesTheReferencedData) {
  uint8_t outside[4] = {1, 2, 3, 4};
  TdfBlob blob;
  blob.setReference(outside, 4);
  EXPECT_FALSE(blob.ownsData());
  ASSERT_TRUE(blob.reserve(8, true));  // would free stack memory if it took ownership
  EXPECT_TRUE(blob.ownsData());
  // The second argument of reserve asked for the old content to be kept, so the four referenced
  // bytes must now be in the owned buffer.
  EXPECT_EQ(blob.data()[3], 4);
  EXPECT_FALSE(blob.reserve(0, false));
  TdfBlob empty;
  ASSERT_TRUE(blob.copy(empty));
  EXPECT_EQ(blob.size(), 0u);
  EXPECT_EQ(blob.data(), nullptr);
}

TEST(TdfCopy, DeepCopyPacksStringsIntoOneBlock) {
  Pair src;
  src.mFirst.set("ab");
  src.mSecond.set("c");
  src.mNum = 42;
  Pair dst;
  ASSERT_TRUE(src.copyInto(dst));
  // "ab" and "c" with their terminators take 3 + 2 = 5 bytes, which puts mSecond at offset 3. The
  // number lives in the object and adds nothing.
  ASSERT_EQ(dst.auxDataSize(), 5u);
  const char* block = dst.mFirst.c_str();
  // The explicit length is needed because a plain C string comparison would stop at the first
  // terminator.
  EXPECT_EQ(std::string(block, 5), std::string("ab\0c\0", 5));
  EXPECT_EQ(dst.mSecond.c_str(), block + 3);
  EXPECT_EQ(dst.mNum, 42);
  src.mFirst.set("zz");  // the copy does not share the source's buffers
  EXPECT_STREQ(dst.mFirst.c_str(), "ab");
}

TEST(TdfCopy, CloneCopiesListsAndVariables) {
  // The variable creates its content by id, so the type must be registered before create is
  // called.
  ASSERT_TRUE(RegisterTdf(RegisteredPair::kId, "Vexil::Test::RegisteredPair", &RegisteredPair::Create));
  Holder src;
  for (const char* text : {"one", "two", "three"}) src.mRows.pull_back()->mFirst.set(text);
  ASSERT_TRUE(src.mVar.create(RegisteredPair::kId, true));
  static_cast<Pair*>(src.mVar.get())->mSecond.set("inside");

  Tdf* copy = src.clone(kGroupDefault);
  ASSERT_NE(copy, nullptr);
  auto* held = static_cast<Holder*>(copy);
  ASSERT_EQ(held->mRows.size(), 3u);
  EXPECT_STREQ(held->mRows.at(2)->mFirst.c_str(), "three");
  ASSERT_NE(held->mVar.get(), nullptr);
  // A different address with equal text shows that the held object was cloned and not shared.
  EXPECT_NE(held->mVar.get(), src.mVar.get());
  EXPECT_STREQ(static_cast<Pair*>(held->mVar.get())->mSecond.c_str(), "inside");
  // The clone belongs to the caller and is deleted in the group it was requested from.
  GroupDelete(kGroupDefault, copy);
  UnregisterTdf(RegisteredPair::kId);
}

TEST(TdfCopy, CompactionMovesReferencedTextOutOfTheBuffer) {
  char buffer[] = "referenced\0blob";
  Pair p;
  p.mFirst.set("owned");
  p.mSecond.setReference(buffer);
  ASSERT_TRUE(p.compact());
  // Overwrites all but the final terminator. Had mSecond still pointed into the buffer, the next
  // check would read only X characters.
  std::memset(buffer, 'X', sizeof(buffer) - 1);
  EXPECT_STREQ(p.mSecond.c_str(), "referenced");
  EXPECT_STREQ(p.mFirst.c_str(), "owned");
  ASSERT_TRUE(p.compact());  // a second pass copies out of the old block before freeing it
  EXPECT_STREQ(p.mSecond.c_str(), "referenced");
}

TEST(TdfMemory, FailedAllocationsAreReportedNotWrittenThrough) {
  CountingAllocator failing;
  failing.fail_after = 0;
  AllocatorScope scope(&failing);
  TdfString s(kGroupDefault);
  EXPECT_FALSE(s.set("text"));
  EXPECT_STREQ(s.c_str(), "");
  // The two objects use different groups, so src can be given text while allocations for dst are
  // refused.
  Pair src(kGroupLongLived), dst(kGroupDefault);
  dst.mFirst.set("kept?");  // fails as well: dst is in the failing group
  EXPECT_STREQ(dst.mFirst.c_str(), "");
  SetGroupAllocator(1, nullptr);
  src.mFirst.set("x");
  SetGroupAllocator(1, &failing);
  // src now holds "x", so the copy needs a block in the failing group and has to report the
  // refusal.
  EXPECT_FALSE(src.copyInto(dst));
  EXPECT_EQ(src.clone(kGroupDefault), nullptr);
  TdfBlob blob;
  EXPECT_FALSE(blob.reserve(4, false));
  TdfStructVector<Pair> list;
  // A refused pool allocation must leave the list empty, as the size check confirms.
  EXPECT_FALSE(list.initVector(2));
  EXPECT_EQ(list.size(), 0u);
}

TEST(TimeValueTest, ParsesUnitsAndRejectsEverythingElse) {
  // Covers separators, unit order, repeated units and both overflow limits. 4294967296s would fit
  // in 64 bits as microseconds, so it is refused because the number itself exceeds 32 bits;
  // 4294967295d passes that limit but overflows in total.
  const struct {
    const char* text;
    bool ok;
    int64_t us;
  } cases[] = {
      {"1h:30m", true, 5400000000LL},
      {"30m1h", true, 5400000000LL},
      {"2d", true, 172800000000LL},
      {"1s250ms", true, 1250000LL},
      {"5s:5s", true, 5000000LL},  // a repeated unit overwrites
      {"2562047788h", true, 2562047788LL * 3600000000LL},
      {"2562047789h", false, 0},  // total above the signed 64-bit range
      {"4294967295d", false, 0},
      {"4294967296s", false, 0},
      {"90", false, 0},
      {"1 h", false, 0},
      {"1h:", false, 0},
      {"h", false, 0},
      {"", false, 0},
      {"1x", false, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    // Starting from -1 makes a write by a failed parse visible, since the value must still be -1
    // afterwards.
    TimeValue t(-1);
    EXPECT_EQ(t.parse(c.text), c.ok);
    EXPECT_EQ(t.microseconds(), c.ok ? c.us : -1);
  }
}

TEST(TdfEnumMapTest, FindsFirstNameOfAValue) {
  // Value 1 has two names in the table, and the earlier one must win.
  EXPECT_STREQ(kClientTypeMap.findName(1), "CLIENT_TYPE_HTTP_USER");
  EXPECT_STREQ(kClientTypeMap.findName(0), "CLIENT_TYPE_GAMEPLAY_USER");
  bool found = true;
  // Value 2 lies in a gap of this table, so the fallback text comes back and found is cleared.
  EXPECT_STREQ(kLockerContentStatusMap.findName(2, &found), "UNKNOWN");
  EXPECT_FALSE(found);
}

TEST(TdfRegistryTest, SecondRegistrationMustCarryTheSameName) {
  constexpr uint32_t kId = 0xDBFBD5BC;
  ASSERT_TRUE(RegisterTdf(kId, "Vexil::Redirector::ServerInfoData", &RegisteredPair::Create));
  // Repeating a registration with the same id and name is harmless; the same id under another name
  // is refused and the first name stays.
  EXPECT_TRUE(RegisterTdf(kId, "Vexil::Redirector::ServerInfoData", &RegisteredPair::Create));
  EXPECT_FALSE(RegisterTdf(kId, "Vexil::Other::Thing", &RegisteredPair::Create));
  EXPECT_STREQ(RegisteredTdfName(kId), "Vexil::Redirector::ServerInfoData");
  TdfVariable var;
  EXPECT_FALSE(var.create(0, true));
  // Nothing is registered under this id, so creation fails and the variable stays empty.
  EXPECT_FALSE(var.create(0x777, true));
  EXPECT_EQ(var.get(), nullptr);
  EXPECT_TRUE(var.create(kId, true));
  EXPECT_NE(var.get(), nullptr);
  UnregisterTdf(kId);
  EXPECT_EQ(RegisteredTdfName(kId), nullptr);
}

// The position in this table is the member index. The lambda captures nothing, which lets it
// convert to a plain function pointer.
const TdfUnionMember kPairUnion[] = {
    {TdfTag("PA"), [](uint8_t g) -> Tdf* { return GroupNew<Pair>(g, g); }},
};
class PairUnion : public TdfUnion {
 public:
  // The 1 is the length of kPairUnion and must grow with the table.
  explicit PairUnion(uint8_t group = kGroupDefault) : TdfUnion(kPairUnion, 1, group) {}
  Tdf* clone(uint8_t group) const override { return CloneAs<PairUnion>(group); }
};

TEST(TdfUnionTest, UnknownIndexLeavesNoMember) {
  PairUnion u;
  EXPECT_EQ(u.getActiveMemberIndex(), TdfUnion::kNone);
  EXPECT_TRUE(u.switchActiveMember(0));
  EXPECT_NE(u.activeMember(), nullptr);
  static_cast<Pair*>(u.activeMember())->mFirst.set("x");
  PairUnion copy;
  ASSERT_TRUE(u.copyInto(copy));
  EXPECT_STREQ(static_cast<Pair*>(copy.activeMember())->mFirst.c_str(), "x");
  // Index 5 is outside the one-entry table. The switch fails but still drops the old member, so
  // the union ends up empty instead of keeping "x".
  EXPECT_FALSE(u.switchActiveMember(5));
  EXPECT_EQ(u.getActiveMemberIndex(), TdfUnion::kNone);
  EXPECT_EQ(u.activeMember(), nullptr);
}

// ---- Collections ----------------------------------------------------------------

TEST(TdfStructVectorTest, PoolHoldsTheInitialisedElementsAndExtrasAreSeparate) {
  CountingAllocator counter;
  AllocatorScope scope(&counter);
  {
    TdfStructVector<Pair> list(kGroupDefault, "Test::mRows");
    ASSERT_TRUE(list.initVector(3));
    int after_init = counter.allocs;  // pool + pointer array
    EXPECT_EQ(after_init, 2);
    EXPECT_EQ(list.pool().poolCount(), 3u);
    // All three slots are taken, so this element gets an allocation of its own.
    Pair* fourth = list.pull_back();
    ASSERT_NE(fourth, nullptr);
    EXPECT_FALSE(list.pool().inPool(fourth));
    EXPECT_TRUE(list.pool().inPool(list.at(0)));
    // Gives the separate element a string buffer, so that releasing it must free both the buffer
    // and the object to bring the live count back to zero.
    fourth->mFirst.set("own buffer");
    list.releaseElements(true);
    EXPECT_EQ(list.size(), 0u);
    ASSERT_TRUE(list.initVector(2));  // the pool of three is reused
    EXPECT_EQ(list.pool().poolCapacity(), 3u);
    ASSERT_TRUE(list.initVector(0));
    EXPECT_EQ(list.size(), 0u);
    // Copying a list onto itself succeeds without touching it.
    EXPECT_TRUE(list.copyInto(list));
  }
  EXPECT_EQ(counter.live, 0);
}

TEST(TdfStructVectorTest, CopyIntoGivesEachElementItsOwnText) {
  TdfStructVector<Pair> a, b;
  a.pull_back()->mFirst.set("first");
  a.pull_back()->mSecond.set("second");
  ASSERT_TRUE(a.copyInto(b));
  ASSERT_EQ(b.size(), 2u);
  EXPECT_STREQ(b.at(1)->mSecond.c_str(), "second");
  // Equal text at different addresses: changing one list cannot alter the other.
  EXPECT_NE(b.at(0)->mFirst.c_str(), a.at(0)->mFirst.c_str());
}

TEST(TdfStructMapTest, PoolAndKeyOrder) {
  CountingAllocator counter;
  AllocatorScope scope(&counter);
  {
    TdfStructMap<TdfString, Pair> map;
    ASSERT_TRUE(map.initMap(2));
    map.keyAt(0).set("alpha");
    map.keyAt(1).set("beta");
    TdfString* key = nullptr;
    // The pool holds two values, so this third one is allocated separately and must be freed with
    // the map.
    Pair* extra = map.append(&key);
    ASSERT_NE(extra, nullptr);
    key->set("aaa");
    EXPECT_FALSE(map.pool().inPool(extra));
    EXPECT_STREQ(map.keyAt(2).c_str(), "aaa");  // appended pairs keep the order they came in
    EXPECT_EQ(map.keyType(), kTypeString);
    EXPECT_EQ(map.valueType(), kTypeStruct);
  }
  EXPECT_EQ(counter.live, 0);
}

TEST(TdfPrimitiveCollections, ListsAndMapsOfPlainValues) {
  TdfPrimitiveVector<TdfString> names;
  ASSERT_TRUE(names.initVector(2));
  names.at(1).set("b");
  EXPECT_EQ(names.elementType(), kTypeString);
  EXPECT_STREQ(names.at(0).c_str(), "");
  TdfPrimitiveMap<TdfString, int32_t> map;
  // Each value is the character code of its key, which ties every value to one key.
  for (const char* k : {"a", "c", "e"}) {
    TdfString* key;
    int32_t* value;
    ASSERT_TRUE(map.append(&key, &value));
    key->set(k);
    *value = k[0];
  }
  TdfString probe("c", kGroupDefault);
  ASSERT_NE(map.find(probe), nullptr);
  EXPECT_EQ(*map.find(probe), 'c');
  // "d" lies between two stored keys, so a lookup that settled for a neighbour instead of an exact
  // match would be caught.
  probe.set("d");
  EXPECT_EQ(map.find(probe), nullptr);
}

TEST(TdfStringValueMapTest, KeysFoldCaseAndStaySorted) {
  TdfStringValueMap map;
  *map.valueOf("Beta") = 2;
  *map.valueOf("alpha") = 1;
  *map.valueOf("gamma") = 3;
  // Finds the pair stored as "Beta"; the size check that follows proves no second pair was added.
  EXPECT_EQ(*map.valueOf("BETA"), 2u);
  EXPECT_EQ(map.size(), 3u);
  EXPECT_STREQ(map.keyAt(0), "alpha");
  EXPECT_STREQ(map.keyAt(2), "gamma");
  // Hint 3 is the end, but "gamma" there does not sort before "delta", so the search places it at
  // 2.
  EXPECT_EQ(map.insert(3, "delta", 4), 2);  // a wrong hint falls back to a plain insert
  // With four pairs, hint 4 is the end and "gamma" sorts before "zeta", so the hint is used
  // directly.
  EXPECT_EQ(map.insert(4, "zeta", 5), 4);
  EXPECT_STREQ(map.keyAt(2), "delta");
  // Matches "alpha" at index 0; the 9 is ignored and the stored 1 remains.
  EXPECT_EQ(map.insert("ALPHA", 9), 0);
  EXPECT_EQ(map.valueAt(0), 1u);
}

}  // namespace
}  // namespace Vexil
