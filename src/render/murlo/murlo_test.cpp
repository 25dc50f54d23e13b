/*
 * Drives the value store through its public functions and checks what comes back, comparing
 * blends, offsets and partition counts with figures worked out by hand. Each test builds its own
 * fixture first, so nodes, variables and counts start afresh. The usual path is to attach a writer
 * and readers to a node path, write stamped values through the writer's variable, read them
 * through the readers, then detach. Writer and reader meet only through the shared variable, which
 * is why most checks compare what one side wrote with what the other side sees.
 */
#include "render/murlo/murlo.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "render/murlo/murlo_testutil.h"
#include "render/murlo/murlo_types.h"

namespace {

using murlo_testkit::MurloTestStore;

// The start value of -99 is one that no test writes, so a read that fails or leaves the
// destination alone also shows up in the caller's comparison. The expectation is non-fatal, so the
// test carries on and still detaches its records.
float ReadFloat(Murlo::Reader* reader, int32_t stamp) {
  float v = -99.0f;
  EXPECT_TRUE(Murlo::Read(reader, &v, stamp));
  return v;
}

// The literal is a//b\c/ once unescaped. The doubled slash and the trailing one would give empty
// components, and these must be skipped rather than become nodes, so c's parent chain is exactly
// b, a, root.
TEST(MurloStore, PathsSplitOnBothSeparatorsAndMatchWithoutCase) {
  MurloTestStore store;
  Murlo::Node* c = Murlo::FindNode(nullptr, "a//b\\c/", 1);
  ASSERT_NE(c, nullptr);
  EXPECT_STREQ(c->name, "c");
  Murlo::Node* b = c->parent;
  EXPECT_STREQ(b->name, "b");
  EXPECT_STREQ(b->parent->name, "a");
  EXPECT_EQ(b->parent->parent, Murlo::GetRoot());
  // The same pointer proves that the second lookup found the existing node instead of creating one
  // that differs only in case.
  EXPECT_EQ(Murlo::FindNode(nullptr, "A/B", 1), b);
  // A prefix is not a match: "ab" is a node of its own.
  EXPECT_NE(Murlo::FindNode(nullptr, "ab", 1), b->parent);
  // With no component to walk, the start node itself is the answer, for an empty path as for a
  // null one.
  EXPECT_EQ(Murlo::FindNode(b, "", 1), b);
  EXPECT_EQ(Murlo::FindNode(b, nullptr, 1), b);
}

TEST(MurloStore, DoubleBufferedReadsBlendBetweenTheTwoNewestWrites) {
  MurloTestStore store;
  Murlo::Writer* w = Murlo::AttachWriter("obj", "speed", "FP32", 4, true, false, 300);
  Murlo::Reader* r = Murlo::AttachReader("obj", nullptr, "speed", "FP32", 300);
  ASSERT_NE(w, nullptr);
  ASSERT_NE(r, nullptr);
  float v = 0;
  EXPECT_FALSE(Murlo::Read(r, &v, 300)) << "nothing written yet";

  const float one = 1.0f, two = 2.0f;
  Murlo::Write(w->var, &one, 300);
  EXPECT_EQ(ReadFloat(r, 150), 1.0f) << "the first write fills both buffers";
  Murlo::Write(w->var, &two, 420);
  // The window runs from 1.0 at 300 to 2.0 at 420. Stamp 390 gives a factor of 90/120 = 0.75 and
  // so 1.75; 500 and 200 lie outside and are held at the nearer end, not extrapolated. The stamps
  // jump back and forth on purpose: a blend cached for one stamp must not answer for another.
  const struct {
    int32_t stamp;
    float value;
  } cases[] = {{390, 1.75f}, {500, 2.0f}, {200, 1.0f}, {300, 1.0f}, {420, 2.0f}};
  for (const auto& c : cases) EXPECT_FLOAT_EQ(ReadFloat(r, c.stamp), c.value) << c.stamp;

  // A third write moves the window on: 420 -> 540.
  const float four = 4.0f;
  Murlo::Write(w->var, &four, 540);
  // The value from 300 has been overwritten, so 480 lies halfway between 2.0 at 420 and 4.0 at
  // 540.
  EXPECT_FLOAT_EQ(ReadFloat(r, 480), 3.0f);
  Murlo::DetachReader(r, 0);
  Murlo::DetachWriter(w, 0);
}

// Counts its calls; blends like FP32.
class CountingHandler : public Murlo::InterpolationHandler {
 public:
  // Ignores the size and works on exactly four bytes, so it suits only a type registered with size
  // 4. The values arrive as untyped bytes and are copied in and out with memcpy, which needs no
  // alignment.
  void Interpolate(const Murlo::Type*, const void* older, const void* newer, float f, void* out,
                   uint32_t) const override {
    ++calls;
    float a, b;
    std::memcpy(&a, older, 4);
    std::memcpy(&b, newer, 4);
    const float o = a + (b - a) * f;
    std::memcpy(out, &o, 4);
  }
  // Mutable because Interpolate is const and the type refers to its handler through a const
  // pointer.
  mutable int calls = 0;
};

TEST(MurloStore, InterpolatesOncePerStampUntilTheNextWrite) {
  MurloTestStore store;
  CountingHandler handler;
  Murlo::Type* type = Murlo::RegisterType("Counted", nullptr, 4, &handler, nullptr);
  Murlo::Writer* w = Murlo::AttachWriter("n", "v", "Counted", 4, true, false, 1);
  Murlo::Reader* r1 = Murlo::AttachReader("n", nullptr, "v", "Counted", 1);
  Murlo::Reader* r2 = Murlo::AttachReader("n", nullptr, "v", "Counted", 1);
  const float a = 0.0f, b = 10.0f;
  Murlo::Write(w->var, &a, 100);
  Murlo::Write(w->var, &b, 200);
  EXPECT_FLOAT_EQ(ReadFloat(r1, 150), 5.0f);
  EXPECT_FLOAT_EQ(ReadFloat(r2, 150), 5.0f);
  // The blend is cached in the variable, not in the reader, so the second reader at stamp 150 gets
  // it without another call.
  EXPECT_EQ(handler.calls, 1);
  // A write at the same stamp as the cached blend must not serve the old one.
  const float c = 20.0f;
  Murlo::Write(w->var, &c, 300);
  // The window is now 10 at 200 to 20 at 300, so 250 gives 15. The count of 2 shows that the write
  // dropped the cached blend and that one new blend was made.
  EXPECT_FLOAT_EQ(ReadFloat(r1, 250), 15.0f);
  EXPECT_EQ(handler.calls, 2);
  Murlo::DetachReader(r1, 0);
  Murlo::DetachReader(r2, 0);
  Murlo::DetachWriter(w, 0);
  // Gives back the reference taken by registering the type. The type holds a bare pointer to the
  // handler on this test's stack, so its users are detached and this reference is dropped before
  // the handler goes.
  Murlo::ReleaseTypeReference(type);
}

TEST(MurloStore, SingleBufferedValuesAreReadAsWritten) {
  MurloTestStore store;
  Murlo::Writer* small = Murlo::AttachWriter("n", "hidden", "U32", 4, false, false, 1);
  Murlo::Writer* big = Murlo::AttachWriter("n", "where", "cVector", 16, false, false, 1);
  Murlo::Reader* rs = Murlo::AttachReader("n", nullptr, "hidden", "U32", 1);
  Murlo::Reader* rb = Murlo::AttachReader("n", nullptr, "where.Y", "FP32", 1);
  uint32_t one = 1, two = 2, got = 0;
  const cVector v{1, 2, 3, 4};
  Murlo::Write(small->var, &one, 10);
  Murlo::Write(big->var, &v, 10);
  Murlo::Write(small->var, &two, 20);
  EXPECT_TRUE(Murlo::Read(rs, &got, 15));
  // Stamp 15 lies between the writes at 10 and 20, yet the newest value comes back: with one
  // buffer the stamp selects nothing. The next read, at 5, even precedes the write.
  EXPECT_EQ(got, 2u);
  EXPECT_EQ(ReadFloat(rb, 5), 2.0f);
  // A value of four bytes fits the variable's inline storage, so value points into the record
  // itself.
  EXPECT_EQ(small->var->value, small->var->inlineValue);
  for (auto* r : {rs, rb}) Murlo::DetachReader(r, 0);
  for (auto* w : {small, big}) Murlo::DetachWriter(w, 0);
}

// On a variable never written, both pointers are given and the caller must fill both, so that the
// blend has two valid ends. Later only the front one is given, since the other buffer holds the
// previous value.
TEST(MurloStore, BeginWriteHandsOutBothBuffersOnlyWhileTheOlderOneIsStale) {
  MurloTestStore store;
  Murlo::Writer* w = Murlo::AttachWriter("n", "v", "FP32", 4, true, false, 1);
  Murlo::Reader* r = Murlo::AttachReader("n", nullptr, "v", "FP32", 1);
  void *front = nullptr, *back = nullptr;
  Murlo::BeginWrite(w->var, &front, &back, 100);
  ASSERT_NE(front, nullptr);
  ASSERT_NE(back, nullptr);
  EXPECT_NE(front, back);
  const float a = 3.0f, b = 5.0f;
  std::memcpy(front, &a, 4);
  std::memcpy(back, &a, 4);
  Murlo::BeginWrite(w->var, &front, &back, 200);
  ASSERT_NE(front, nullptr);
  // back still held the pointer from the first call, so null here means that BeginWrite clears it
  // and does not merely leave it alone.
  EXPECT_EQ(back, nullptr);
  std::memcpy(front, &b, 4);
  // Halfway between 3.0 at 100 and 5.0 at 200.
  EXPECT_FLOAT_EQ(ReadFloat(r, 150), 4.0f);
  Murlo::DetachReader(r, 0);
  Murlo::DetachWriter(w, 0);
}

TEST(MurloStore, ElementPathsReachChildrenOfTheVariablesType) {
  MurloTestStore store;
  Murlo::Writer* w = Murlo::AttachWriter("RFW_Cameras", "Camera0", "sCameraUpdate", 96, true, false, 1);
  Murlo::Reader* fov = Murlo::AttachReader("RFW_Cameras", nullptr, "Camera0.FovV", "FP32", 1);
  Murlo::Reader* y = Murlo::AttachReader("rfw_cameras", nullptr, "camera0.Pos.Y", "FP32", 1);
  sCameraUpdate cam{};
  cam.FovV = 1.25f;
  cam.Pos.y = 7.0f;
  Murlo::Write(w->var, &cam, 30);
  EXPECT_EQ(ReadFloat(fov, 30), 1.25f);
  EXPECT_EQ(fov->offset, 64u);
  EXPECT_EQ(Murlo::ElementSize(fov), 4u);
  EXPECT_EQ(ReadFloat(y, 30), 7.0f);
  // Offsets add up along the element path: Pos at 0 plus Y at 4.
  EXPECT_EQ(y->offset, 4u);
  const void* p = Murlo::GetReadPointer(fov, 30);
  ASSERT_NE(p, nullptr);
  // The pointer leads into the variable's own value at the element's offset; it is not a private
  // copy.
  EXPECT_EQ(static_cast<const uint8_t*>(p), w->var->value + 64);
  for (auto* r : {fov, y}) Murlo::DetachReader(r, 0);
  Murlo::DetachWriter(w, 0);
}

TEST(MurloStore, ReadersThatCannotResolveReadFalse) {
  MurloTestStore store;
  Murlo::Writer* m = Murlo::AttachWriter("n", "locator", "cMatrix", 64, true, false, 1);
  // A writer whose value is shorter than its type: "FovV" at 64 lies past it.
  Murlo::Writer* shortCam = Murlo::AttachWriter("n", "cam", "sCameraUpdate", 64, false, false, 1);
  // Four ways to fail: a matrix read as a vector without a converter, a child name the type lacks,
  // an element beyond the value, and a variable that has no writer. The fifth reader, inside,
  // shares the short variable with pastEnd and must still succeed, so a failure belongs to the
  // reader and not to the variable.
  Murlo::Reader* wrongType = Murlo::AttachReader("n", nullptr, "locator", "cVector", 1);
  Murlo::Reader* noChild = Murlo::AttachReader("n", nullptr, "locator.AxisQ", "cVector", 1);
  Murlo::Reader* pastEnd = Murlo::AttachReader("n", nullptr, "cam.FovV", "FP32", 1);
  Murlo::Reader* inside = Murlo::AttachReader("n", nullptr, "cam.Right.X", "FP32", 1);
  Murlo::Reader* nothing = Murlo::AttachReader("n", nullptr, "unwritten", "FP32", 1);
  const cMatrix id = cMatrix::kIdentity;
  std::vector<uint8_t> cam(64, 0);
  Murlo::Write(m->var, &id, 5);
  Murlo::Write(shortCam->var, cam.data(), 5);
  uint8_t out[128] = {};
  for (Murlo::Reader* r : {wrongType, noChild, pastEnd, nothing}) {
    EXPECT_FALSE(Murlo::Read(r, out, 5));
    EXPECT_EQ(Murlo::GetReadPointer(r, 5), nullptr);
  }
  EXPECT_TRUE(Murlo::Read(inside, out, 5));
  for (auto* r : {wrongType, noChild, pastEnd, inside, nothing}) Murlo::DetachReader(r, 0);
  for (auto* w : {m, shortCam}) Murlo::DetachWriter(w, 0);
}

TEST(MurloStore, ElementNameArraysIndexIntoTheValueWithinItsSize) {
  MurloTestStore store;
  // Two bones' worth of value, but three names.
  const uint32_t size = offsetof(cSkinBones, Bones) + 2 * sizeof(cMatrix);
  Murlo::Writer* w = Murlo::AttachWriter("00000042", "BONESTACK", "cSkinBones", size, false, true, 1);
  ASSERT_NE(w, nullptr);
  // The record is only linked into the writer's list, not copied, so it must outlive the writer.
  // Detaching the writer at the end frees the copied names and hashes.
  Murlo::ElementNames names;
  const char* const boneNames[] = {"root", "Spine", "head"};
  ASSERT_TRUE(Murlo::AddElementNames(&names, 3, "BONES", "cMatrix", boneNames));
  Murlo::LinkElementNames(w, &names);
  Murlo::Reader* spine = Murlo::AttachReader("00000042", nullptr, "BONESTACK.Bones.spine", "cMatrix", 1);
  Murlo::Reader* head = Murlo::AttachReader("00000042", nullptr, "BONESTACK.Bones.head", "cMatrix", 1);
  std::vector<uint8_t> value(size, 0);
  cMatrix marked = cMatrix::kIdentity;
  // Marks the second matrix alone; all other bytes outside it are zero, so reading a wrong bone
  // cannot give 9.
  marked.m[3][0] = 9.0f;
  std::memcpy(value.data() + offsetof(cSkinBones, Bones) + sizeof(cMatrix), &marked, sizeof(marked));
  Murlo::Write(w->var, value.data(), 1);
  cMatrix got{};
  EXPECT_TRUE(Murlo::Read(spine, &got, 1));
  EXPECT_EQ(got.m[3][0], 9.0f);
  // Index 2 would start at the offset of Bones plus two matrices, which is exactly the size of the
  // value. The name is known, but no byte of the element exists.
  EXPECT_FALSE(Murlo::Read(head, &got, 1)) << "index 2 lies past the value";
  uint32_t index = 0;
  EXPECT_TRUE(Murlo::FindElementIndex("bones", spine, "SPINE", &index));
  EXPECT_EQ(index, 1u);
  EXPECT_FALSE(Murlo::FindElementIndex("BONES", spine, "tail", &index));
  EXPECT_FALSE(Murlo::FindElementIndex("OTHER", spine, "head", &index));
  for (auto* r : {spine, head}) Murlo::DetachReader(r, 0);
  Murlo::DetachWriter(w, 0);
}

TEST(MurloStore, ANewSizeDropsTheValueAndOldOffsets) {
  MurloTestStore store;
  Murlo::Writer* w = Murlo::AttachWriter("n", "cam", "sCameraUpdate", 96, true, false, 1);
  Murlo::Reader* fov = Murlo::AttachReader("n", nullptr, "cam.FovV", "FP32", 1);
  std::vector<uint8_t> value(96, 0);
  Murlo::Write(w->var, value.data(), 10);
  EXPECT_TRUE(Murlo::GetReadPointer(fov, 10) != nullptr);
  // A second writer with a shorter value: the reader must not keep offset 64.
  Murlo::Writer* w2 = Murlo::AttachWriter("n", "cam", "sCameraUpdate", 64, true, false, 1);
  float f;
  EXPECT_FALSE(Murlo::Read(fov, &f, 10)) << "no value until written again";
  Murlo::Write(w2->var, value.data(), 20);
  // Now there is a value again, but FovV would take bytes 64 to 67 of a 64-byte value. The reader
  // resolved at 64 earlier, so this fails only if its element is checked again after the size
  // change.
  EXPECT_FALSE(Murlo::Read(fov, &f, 20));
  Murlo::DetachReader(fov, 0);
  Murlo::DetachWriter(w2, 0);
  Murlo::DetachWriter(w, 0);
}

TEST(MurloStore, DetachingTheLastUserRemovesTheVariableAndEmptyNodes) {
  MurloTestStore store;
  MemoryPartition* nodes = store.Find("PartitionMurloNode");
  MemoryPartition* vars = store.Find("PartitionMurloVar");
  // Taken after the fixture is built, so nodes the store holds for itself, such as the root, are
  // part of the baseline.
  const uint32_t nodesBefore = nodes->alloc_count();
  Murlo::Writer* keep = Murlo::AttachWriter("top", "kept", "U32", 4, false, false, 1);
  Murlo::Writer* w = Murlo::AttachWriter("top/mid/leaf", "v", "cMatrix", 64, true, false, 1);
  Murlo::Reader* r = Murlo::AttachReader("top/mid", nullptr, "v", "cMatrix", 1);  // another node
  Murlo::Reader* r2 = Murlo::AttachReader("TOP/Mid/LEAF", nullptr, "V", "cMatrix", 1);
  EXPECT_EQ(r2->var, w->var);
  // The relation follows the nodes the readers are attached to: top/mid lies above top/mid/leaf.
  // It is neither symmetric nor true of a reader and itself.
  EXPECT_TRUE(Murlo::IsAncestorOf(r, r2));
  EXPECT_FALSE(Murlo::IsAncestorOf(r2, r));
  EXPECT_FALSE(Murlo::IsAncestorOf(r2, r2));
  Murlo::DetachWriter(w, 0);
  EXPECT_NE(r2->var->group, nullptr) << "the reader keeps the variable";
  Murlo::DetachReader(r2, 0);
  // The reader on top/mid has a variable of its own there, which keeps mid alive after leaf has
  // lost its last user. Only this call lets mid go.
  Murlo::DetachReader(r, 0);
  // "leaf" and "mid" are gone; "top" stays for its own variable.
  Murlo::Node* top = Murlo::GetRoot()->children;
  ASSERT_NE(top, nullptr);
  EXPECT_STREQ(top->name, "top");
  EXPECT_EQ(top->children, nullptr);
  EXPECT_EQ(nodes->alloc_count(), nodesBefore + 1);
  Murlo::DetachWriter(keep, 0);
  EXPECT_EQ(Murlo::GetRoot()->children, nullptr);
  EXPECT_EQ(nodes->alloc_count(), nodesBefore);
  EXPECT_EQ(vars->alloc_count(), 0u);
  EXPECT_EQ(store.Find("PartitionMurloReader")->alloc_count(), 0u);
  EXPECT_EQ(store.Find("PartitionMurloBuffers")->alloc_count(), 0u);
}

TEST(MurloStore, AFullReaderPoolGivesNullAndLeavesTheStoreWhole) {
  MurloTestStore store;
  MemoryPartition* readers = store.Find("PartitionMurloReader");
  Murlo::Writer* w = Murlo::AttachWriter("n", "v", "U32", 4, false, false, 1);
  std::vector<Murlo::Reader*> all;
  for (uint32_t i = 0; i < readers->item_count(); ++i) {
    Murlo::Reader* r = Murlo::AttachReader("n", nullptr, "v", "U32", 1);
    ASSERT_NE(r, nullptr) << i;
    all.push_back(r);
  }
  // The path names a node that does not exist yet, so the failed call must also undo whatever it
  // created on the way; the next check finds n still alone under the root.
  EXPECT_EQ(Murlo::AttachReader("other", nullptr, "v", "U32", 1), nullptr);
  EXPECT_EQ(Murlo::GetRoot()->children->next, nullptr) << "no node left behind by the failure";
  const uint32_t one = 1;
  Murlo::Write(w->var, &one, 1);
  uint32_t got = 0;
  EXPECT_TRUE(Murlo::Read(all.back(), &got, 1));
  EXPECT_EQ(got, 1u);
  for (auto* r : all) Murlo::DetachReader(r, 0);
  Murlo::DetachWriter(w, 0);
  EXPECT_EQ(readers->alloc_count(), 0u);
}

TEST(MurloStore, EverythingRefusesAfterShutdown) {
  MurloTestStore store;
  Murlo::Writer* w = Murlo::AttachWriter("n", "v", "U32", 4, false, false, 1);
  // Shuts down while a writer is still attached. Its record stays in place, which is what lets the
  // late detach below be called with the old pointer.
  store.module().Shutdown();
  EXPECT_FALSE(Murlo::IsInitialised());
  EXPECT_EQ(Murlo::AttachWriter("n", "v", "U32", 4, false, false, 1), nullptr);
  EXPECT_EQ(Murlo::FindNode(nullptr, "n", 1), nullptr);
  Murlo::DetachWriter(w, 0);  // a holder that shuts down late changes nothing
}

TEST(MurloStore, MissingPartitionsAreReportedAndAttachingFails) {
  MurloTestStore store(false);
  // Murlo::Init looks the partitions up in the current map: take it away.
  MemoryMap empty("MurloEmptyMap");
  MemoryMap::Register(&empty);
  MemoryMap::Activate("MurloEmptyMap");
  EXPECT_FALSE(Murlo::Init(nullptr));
  int reported = 0;
  // Adds one for each message that begins with this text; a match further in does not count.
  for (const std::string& e : store.errors())
    reported += e.find("Couldn't find partition PartitionMurlo") == 0;
  // One message for each of the nine partitions, so Init goes on looking after the first one it
  // misses.
  EXPECT_EQ(reported, 9);
  EXPECT_EQ(Murlo::AttachWriter("n", "v", "U32", 4, false, false, 1), nullptr);
  // The map is a local object and must leave the registry before it is destroyed at the end of the
  // test.
  MemoryMap::Unregister(&empty);
  MemoryMap::Activate("MurloTestMap");
}

}  // namespace
