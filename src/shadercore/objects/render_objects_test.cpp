/*
 * Drives the render object pool through creation, slot and texture lists, merging, release and the
 * state setters. The fixture brings up device, shaders, textures and the two built-in objects
 * before a test runs, so the first handle a test makes is 2. A new object starts with one
 * reference. ShareRenderObject trades a copy for an equal object, ReleaseRenderObject drops a
 * reference, and a handle whose count reached zero is given back by FlushReleasedRenderObjects.
 */
#include "shadercore/objects/render_objects.h"

#include <gtest/gtest.h>

#include <vector>

#include "framework/memory/memory_handler.h"
#include "platform/d3d9/device.h"
#include "shadercore/device/device.h"
#include "shadercore/shaders/shader_table.h"
#include "shadercore/textures/texture_manager.h"

namespace d3d9 = platform::d3d9;
using namespace ShaderCore;

namespace {

// Setup goes from the device up to the render objects, because these are built from a loaded
// texture and a named shader. Teardown runs the other way and then expects no device object to be
// left, so a leaked reference fails the test that caused it.
class RenderObjectsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ShaderCore::test::Reset();
    SetMainWindow(1);
    ASSERT_EQ(CreateDevice(640, 480, 6), kDeviceOk);
    ASSERT_FALSE(FallbackPath());
    InitShaders();
    ASSERT_TRUE(EngineTextureManager::Init(MemoryHandler::GetDefaultAllocator(), &value_));
    wood_ = EngineTextureManager::Load(kCreateNoRequest, "wood");
    InitRenderObjects(nullptr);
  }
  void TearDown() override {
    ShutdownRenderObjects();
    EngineTextureManager::Shutdown();
    ReleaseAllShaders();
    ShaderCore::test::Reset();
    EXPECT_EQ(d3d9::test::LiveObjects(), 0);
  }
  // Unless told otherwise, objects share texture, slot, kind and shader, so two plain Make() calls
  // give objects that can merge.
  RenderObjectHandle Make(std::uint32_t kind = 0, std::uint32_t slot = 10) {
    return CreateRenderObject(wood_, slot, kind, "VLIT");
  }

  int value_ = 0;
  EngineTexture* wood_ = nullptr;
};

TEST_F(RenderObjectsTest, DefaultObjectsComeFirst) {
  EXPECT_EQ(NullRenderObject(), 0);
  EXPECT_EQ(DefaultRenderObject(), 1);
  RenderObject* null = GetRenderObject(0);
  RenderObject* def = GetRenderObject(1);
  EXPECT_EQ(null->stages[0].texture, InvalidTexture);
  EXPECT_EQ(def->stages[0].texture, NoTexture);
  EXPECT_EQ(null->LayerSlot(), 143u);
  // The first argument picks the object's shader and the second is the handle, the reverse of
  // SetRenderObjectShader.
  EXPECT_STREQ(GetRenderObjectShaderName(0, 1), "VLIT");
  EXPECT_EQ(def->BlendMode(), 1u);
  EXPECT_EQ(def->blendWord & (1u << 6), 0u);
  EXPECT_EQ(def->depthWord & ((1u << 16) | (1u << 20) | (1u << 27)), 0u);
  EXPECT_EQ((def->depthWord >> 17) & 7, 1u);
  EXPECT_EQ(Make(), 2);
  EXPECT_EQ(Make(), 3);

  RenderObject* o = GetRenderObject(2);
  EXPECT_EQ(o->tag, kRenderObjectTag);
  EXPECT_EQ(o->BlendMode(), 2u);
  // Bits 1 to 3 and 4 to 11 of depthWord are the fields SetRenderObjectBlendState writes; 5 and 96
  // are what a new object starts with.
  EXPECT_EQ((o->depthWord >> 1) & 7, 5u);
  EXPECT_EQ((o->depthWord >> 4) & 0xFF, 96u);
  EXPECT_EQ(o->stencilWord & 7, 7u);
  EXPECT_EQ(o->stages[1].texture, NoneTexture);
  EXPECT_EQ(o->stages[0].addressByte, 0xC0);
  EXPECT_EQ(o->stages[0].textureIndex, wood_->slot);
  EXPECT_EQ(o->ReferenceCount(), 1u);

  // Freeing the highest handle lowers the mark by one.
  EXPECT_EQ(GetRenderObjectStats().highWater, 4);
  // A copy of the handle is passed because the call overwrites it with the null handle on the last
  // release. Handles 0 to 3 are out here, hence the mark of 4.
  RenderObjectHandle top = 3;
  EXPECT_TRUE(ReleaseRenderObject(&top));
  FlushReleasedRenderObjects();
  EXPECT_EQ(GetRenderObjectStats().highWater, 3);
  EXPECT_NE(GetRenderObject(2), nullptr);
}

TEST_F(RenderObjectsTest, KindsDecideTheLists) {
  RenderObjectHandle batched = Make(0);
  RenderObjectHandle ordered = Make(1);
  RenderObjectHandle never = Make(4);
  EXPECT_EQ(GetRenderObject(batched)->Type(), kRenderObjectBatched);
  EXPECT_EQ(GetRenderObject(ordered)->Type(), kRenderObjectOrdered);
  EXPECT_TRUE(GetRenderObject(never)->NeverShare());
  // Newest first: never, then batched; the ordered one is on no list.
  EXPECT_EQ(FirstRenderObjectOfSlot(10), never);
  EXPECT_EQ(OlderRenderObjectInSlot(never), batched);
  EXPECT_EQ(OlderRenderObjectInSlot(batched), -1);
  EXPECT_EQ(wood_->firstRenderObject, never);
  EXPECT_EQ(OlderRenderObjectOfTexture(never), batched);
  // The slot's count includes the ordered object although walking the slot's list does not reach
  // it.
  EXPECT_EQ(RenderObjectsInSlot(10), 3);
  // A slot beyond the table is refused.
  EXPECT_EQ(Make(0, 0xFFFF), NullRenderObject());
  // 144 is the first slot refused; 143, where the null object sits, is still valid.
  EXPECT_EQ(Make(0, 144), NullRenderObject());
}

TEST_F(RenderObjectsTest, IdenticalObjectsMerge) {
  RenderObjectHandle first = Make();
  RenderObjectHandle second = Make();
  Shader* vlit = GetShaderEntry(DefaultShaderIndex());
  // Read after both objects exist, so their references to the shader are already in the number and
  // only the merge can move it.
  const int shaderRefs = vlit->referenceCount;
  RenderObjectHandle shared = ShareRenderObject(second);
  EXPECT_EQ(shared, first);
  EXPECT_EQ(GetRenderObject(first)->ReferenceCount(), 2u);
  EXPECT_EQ(GetRenderObject(second)->ReferenceCount(), 0u);  // pending free
  EXPECT_EQ(vlit->referenceCount, shaderRefs);  // one added for the merge, one dropped with the copy
  EXPECT_EQ(ShareRenderObject(first), first);

  // Differences that keep objects apart.
  struct Case {
    const char* what;
    void (*change)(RenderObjectHandle);
  } cases[] = {
      {"share key", [](RenderObjectHandle h) { GetRenderObject(h)->shareKey = 0x7FFF; }},
      {"clamp bit", [](RenderObjectHandle h) { GetRenderObject(h)->stages[0].addressByte = 0x40; }},
      {"pixel block", [](RenderObjectHandle h) { GetRenderObject(h)->pixelBlock = &h; }},
      {"blend mode", [](RenderObjectHandle h) { SetRenderObjectShaderMode(h, 5); }},
      {"stage 1", [](RenderObjectHandle h) { SetRenderObjectTexture(h, 1, NoTexture); }},
  };
  // The first object is still live, so an unchanged copy would merge into it as above. One changed
  // property must be enough to get the copy's own handle back with its count still 1.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    RenderObjectHandle h = Make();
    c.change(h);
    EXPECT_EQ(ShareRenderObject(h), h);
    EXPECT_EQ(GetRenderObject(h)->ReferenceCount(), 1u);
  }
  // Nothing is changed here: kind 4 alone keeps the object from merging.
  RenderObjectHandle apart = Make(4);
  EXPECT_EQ(ShareRenderObject(apart), apart);
}

TEST_F(RenderObjectsTest, ReleaseCountsFlushesAndReusesHandles) {
  RenderObjectHandle a = Make();
  RenderObjectHandle b = Make();
  // The merge leaves a with two references and b with none, so a needs two releases and b already
  // waits for the flush.
  ASSERT_EQ(ShareRenderObject(b), a);
  RenderObjectHandle held = a;
  EXPECT_FALSE(ReleaseRenderObject(&held));
  EXPECT_EQ(held, a);
  EXPECT_TRUE(ReleaseRenderObject(&held));
  EXPECT_EQ(held, NullRenderObject());
  RenderObjectHandle again = a;
  EXPECT_FALSE(ReleaseRenderObject(&again));  // already waiting: nothing changes
  EXPECT_EQ(again, a);
  // The null object cannot be released, so code holding it after a failed creation may release it
  // like any other handle.
  RenderObjectHandle null = NullRenderObject();
  EXPECT_FALSE(ReleaseRenderObject(&null));

  // Still drawable and not handed out again before the flush.
  EXPECT_NE(GetRenderObject(a), nullptr);
  RenderObjectHandle fresh = Make();
  EXPECT_NE(fresh, a);
  EXPECT_NE(fresh, b);
  const int highWater = GetRenderObjectStats().highWater;
  EXPECT_EQ(highWater, fresh + 1);
  EXPECT_TRUE(ReleaseRenderObject(&fresh));
  FlushReleasedRenderObjects();
  EXPECT_EQ(GetRenderObject(a), nullptr);
  EXPECT_LT(GetRenderObjectStats().highWater, highWater);
  EXPECT_EQ(wood_->firstRenderObject, -1);
  EXPECT_EQ(RenderObjectsInSlot(10), 0);
  // After the flush the handle names no object, and releasing it is refused instead of disturbing
  // the pool.
  RenderObjectHandle stale = a;
  EXPECT_FALSE(ReleaseRenderObject(&stale));
}

TEST_F(RenderObjectsTest, AFullPoolAnswersTheNullObject) {
  // The two built-in objects count as live, so the loop makes two fewer than kMaxRenderObjects.
  std::vector<RenderObjectHandle> handles;
  while (GetRenderObjectStats().live < kMaxRenderObjects) handles.push_back(Make(1));
  EXPECT_EQ(Make(), NullRenderObject());
  EXPECT_EQ(GetRenderObjectStats().live, kMaxRenderObjects);
  EXPECT_EQ(GetRenderObjectStats().failedCreations, 1);
  // Releasing only queues the objects; the live count falls back to the two built-in ones with the
  // flush.
  for (RenderObjectHandle& h : handles) ReleaseRenderObject(&h);
  FlushReleasedRenderObjects();
  EXPECT_EQ(GetRenderObjectStats().live, 2);
}

TEST_F(RenderObjectsTest, MergesStopBeforeTheCountWraps) {
  RenderObjectHandle target = Make();
  // The target starts at 1 and the loop merges one time fewer than the limit, so 1 + 1022 ends
  // exactly on 1023.
  for (std::uint32_t i = 1; i < kMaxRenderObjectReferences; ++i) {
    ASSERT_EQ(ShareRenderObject(Make()), target);
    // Merged copies keep their handles until a flush; flushing now and then keeps them from piling
    // up in the pool.
    if (i % 512 == 0) FlushReleasedRenderObjects();
  }
  EXPECT_EQ(GetRenderObject(target)->ReferenceCount(), 1023u);
  RenderObjectHandle extra = Make();
  EXPECT_EQ(ShareRenderObject(extra), extra);
  EXPECT_EQ(GetRenderObject(target)->ReferenceCount(), 1023u);
  // A second full-count-free twin takes the next merges.
  EXPECT_EQ(ShareRenderObject(Make()), extra);
  // Only the refused merge of extra is counted; the later one found room in extra and does not add
  // to the number.
  EXPECT_EQ(GetRenderObjectStats().saturatedMerges, 1);
}

TEST_F(RenderObjectsTest, StateSetters) {
  RenderObjectHandle h = Make();
  SetRenderObjectShaderMode(h, 4);
  RenderObject* o = GetRenderObject(h);
  EXPECT_EQ(o->blendWord & (1u << 6), 0u);
  EXPECT_EQ(o->writeMask, 0x00FFFFFFu);  // colour off, alpha written
  SetRenderObjectShaderMode(h, 23);
  EXPECT_EQ(o->writeMask, 0xFFFFFFFFu);
  EXPECT_NE(o->blendWord & (1u << 6), 0u);

  SetRenderObjectTexture(h, 3, NoTexture);
  SetRenderObjectTexture(h, 8, NoTexture);  // ignored
  // 0x9 is bit 0 for the wood texture and bit 3 for the stage just set; stage 8 left no trace.
  EXPECT_EQ(o->UsedStages(), 0x9u);
  // The parameter lands in the upper four bits of filterByte. Stage 3 is in use and takes the 7,
  // while the unused stage 4 stays at 4.
  SetRenderObjectStageParam(h, 7);
  EXPECT_EQ(o->stages[3].filterByte >> 4, 7);
  EXPECT_EQ(o->stages[4].filterByte >> 4, 4);

  // The first three values pack into the low twelve bits of depthWord: 1 | 6 << 1 | 200 << 4 is
  // 0xC8D.
  SetRenderObjectBlendState(h, 1, 6, 200, 0, 5);
  EXPECT_EQ(o->depthWord & 1, 1u);
  EXPECT_EQ((o->depthWord >> 1) & 7, 6u);
  EXPECT_EQ((o->depthWord >> 4) & 0xFF, 200u);
  EXPECT_EQ((o->depthWord >> 17) & 7, 1u);  // no depth code given: always

  SetRenderObjectShader(h, 1, "WATER", 0);
  EXPECT_STREQ(GetRenderObjectShaderName(1, h), "WATER");
  EXPECT_EQ(GetRenderObjectShaderName(2, h), nullptr);
  EXPECT_TRUE(ReleaseRenderObject(&h));
  // No flush is needed for this: ReleaseShader takes the name out of the table with the last
  // reference, and only the slot waits.
  EXPECT_EQ(FindShader("WATER", false), nullptr);  // its only reference went with the object
}

TEST_F(RenderObjectsTest, ObjectsFollowTheirTexturesLevels) {
  RenderObjectHandle h = Make();
  EXPECT_EQ(GetRenderObject(h)->stages[0].filterByte & 15, 0);
  // Room for three levels of four bytes a pixel: 1024 + 256 + 64 bytes.
  std::vector<std::uint8_t> pixels(16 * 16 * 4 + 8 * 8 * 4 + 4 * 4 * 4);
  wood_->block.Setup(21, 16, 16, pixels.data(), 0, nullptr, 0, 3);
  // The object holds its own copy of the level count in the low four bits of filterByte, so a
  // changed texture has to be pushed to the objects using it.
  EngineTextureManager::UpdateRenderObjects(wood_);
  EXPECT_EQ(GetRenderObject(h)->stages[0].filterByte & 15, 3);
}

}  // namespace
