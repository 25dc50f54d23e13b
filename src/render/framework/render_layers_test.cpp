/*
 * Exercises the layer table, slot sharing, draw order, pool exhaustion, slot reuse and stage wrap
 * bits through the public functions. The layers live in one static record, so the fixture runs
 * Init before each test and the expected indices count from an empty pool. Tests that create
 * render objects also start and shut down the shader core's object pool themselves, because the
 * fixture resets only the layers.
 */
#include "render/framework/render_layers.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "shadercore/objects/render_objects.h"

namespace {

using RFW::RenderLayers::FindOrCreate;
using RFW::RenderLayers::GetSlot;

// Order triggers a build itself, so a test only has to request its slots first. It also checks
// that each slot's drawPosition agrees with its place in the sequence.
class RenderLayersTest : public ::testing::Test {
 protected:
  void SetUp() override { RFW::RenderLayers::Init(); }

  // The built order as "LAYER:key" entries.
  static std::vector<std::string> Order() {
    RFW::RenderLayers::BuildDrawOrder();
    int count = 0;
    const std::uint8_t* order = RFW::RenderLayers::DrawOrder(&count);
    std::vector<std::string> out;
    for (int i = 0; i < count; ++i) {
      const RFW::LayerSlot* slot = RFW::RenderLayers::Slot(order[i]);
      out.push_back(std::string(slot->layer->name) + ":" + std::to_string(slot->key));
      EXPECT_EQ(slot->drawPosition, i);
    }
    return out;
  }
};

// The capacity check adds up as 24 standard layers, one "world" and seven extras, which makes 32;
// the next name is refused.
TEST_F(RenderLayersTest, StandardLayersAndNames) {
  EXPECT_EQ(RFW::RenderLayers::LayerCount(), 24);
  EXPECT_EQ(RFW::RenderLayers::IndexOf("SHADOWMAP"), 0);
  EXPECT_EQ(RFW::RenderLayers::IndexOf("FEDEBUG"), 23);
  EXPECT_EQ(RFW::RenderLayers::IndexOf(nullptr), -1);
  EXPECT_FALSE(RFW::RenderLayers::Exists("NOPE"));

  RFW::RenderLayer* world = FindOrCreate("WORLD", 2);
  EXPECT_EQ(world->index, 2);
  EXPECT_EQ(world->fixedList, -1);                     // the existing layer keeps its list
  RFW::RenderLayer* lower = FindOrCreate("world", 2);  // names are case-sensitive
  // The standard layers hold indices 0 to 23, so the first new one gets 24.
  EXPECT_EQ(lower->index, 24);
  EXPECT_EQ(lower->fixedList, 2);
  for (int i = 0; i < 7; ++i) ASSERT_NE(FindOrCreate(("EXTRA" + std::to_string(i)).c_str(), -1), nullptr);
  EXPECT_EQ(FindOrCreate("ONE_TOO_MANY", -1), nullptr);
  EXPECT_EQ(RFW::RenderLayers::LayerCount(), 32);
  EXPECT_EQ(FindOrCreate(nullptr, 0), nullptr);
}

// A slot is identified by layer, list and key together, so the same key in list 0 has to yield a
// different index than in list 1.
TEST_F(RenderLayersTest, SlotsAreSharedPerKeyAndFollowTheFixedList) {
  RFW::RenderLayer* world = FindOrCreate("WORLD", -1);
  const std::uint16_t a = GetSlot(world, 4, 1);
  EXPECT_EQ(GetSlot(world, 4, 1), a);
  EXPECT_EQ(world->slotCount, 1);
  EXPECT_NE(GetSlot(world, 4, 0), a);  // another list, another slot
  RFW::RenderLayer* bloom = FindOrCreate("BLOOM", -1);
  // BLOOM was created with fixed list 2. Neither the -1 given to FindOrCreate nor the 0 given to
  // GetSlot changes that.
  EXPECT_EQ(RFW::RenderLayers::Slot(GetSlot(bloom, 1, 0))->list, 2);
  EXPECT_EQ(GetSlot(nullptr, 1, 0), RFW::kNoLayerSlot);
  // WORLD leaves the list to the caller, so the 3 reaches the range check and is refused.
  EXPECT_EQ(GetSlot(world, 1, 3), RFW::kNoLayerSlot);
}

// Keys are requested out of order, so the test covers the sorted insertion as well as the merge.
// GLASS asks for key 7 before WORLD does, yet WORLD:7 comes first: a tie goes by layer creation,
// not by the order of requests.
TEST_F(RenderLayersTest, DrawOrderMergesTheMiddleListByKey) {
  RFW::RenderLayer* world = FindOrCreate("WORLD", -1);
  RFW::RenderLayer* glass = FindOrCreate("GLASS", -1);
  RFW::RenderLayer* fe = FindOrCreate("FE", -1);
  RFW::RenderLayer* backdrop = FindOrCreate("BACKDROP", -1);
  GetSlot(fe, -3, 2);
  GetSlot(glass, 7, 1);
  GetSlot(world, 7, 1);
  GetSlot(glass, 6, 1);
  GetSlot(world, 3, 1);
  GetSlot(world, -5, 1);  // keys compare signed
  GetSlot(fe, 1, 0);      // FE's fixed list wins: list 2
  GetSlot(glass, 2, 0);
  GetSlot(backdrop, 9, 0);
  const std::vector<std::string> expected = {// List 0 by layer, whatever the later layers hold.
                                             "BACKDROP:9", "GLASS:2",
                                             // List 1 merged; the earlier layer wins a tie.
                                             "WORLD:-5", "WORLD:3", "GLASS:6", "WORLD:7", "GLASS:7",
                                             // List 2 by layer.
                                             "FE:-3", "FE:1"};
  EXPECT_EQ(Order(), expected);
  EXPECT_EQ(RFW::RenderLayers::BuiltLayerCount(), 24);
}

TEST_F(RenderLayersTest, ExhaustedPoolAnswersNoSlotAndChangesNothing) {
  RFW::RenderLayer* fx = FindOrCreate("FX", -1);
  // In an untouched pool the indices run 0, 1, 2 and so on, so each one equals its key here.
  for (int key = 0; key < RFW::kLayerSlotCount; ++key) ASSERT_EQ(GetSlot(fx, key, 2), key);
  EXPECT_EQ(GetSlot(fx, 1000, 2), RFW::kNoLayerSlot);
  // GetSlot searches the list before it allocates, so a full pool does not matter for a key that
  // is present.
  EXPECT_EQ(GetSlot(fx, 5, 2), 5);  // an existing key still answers
  EXPECT_EQ(fx->slotCount, RFW::kLayerSlotCount);
  EXPECT_EQ(Order().size(), static_cast<size_t>(RFW::kLayerSlotCount));
  // The shader core refuses the no-slot answer rather than writing past its tables.
  ShaderCore::InitRenderObjects(nullptr);
  EXPECT_EQ(ShaderCore::CreateRenderObject(nullptr, RFW::kNoLayerSlot, 1, nullptr),
            ShaderCore::NullRenderObject());
  ShaderCore::ShutdownRenderObjects();
}

// Both objects share the slot of key 1, so the first release must keep it and the second must free
// it.
TEST_F(RenderLayersTest, ReleasingTheLastObjectFreesTheSlotForReuse) {
  ShaderCore::InitRenderObjects(nullptr);
  RFW::RenderLayer* world = FindOrCreate("WORLD", -1);
  const std::uint16_t first = GetSlot(world, 1, 0);
  const std::uint16_t second = GetSlot(world, 2, 0);
  ShaderCore::RenderObjectHandle a = ShaderCore::CreateRenderObject(nullptr, first, 1, nullptr);
  ShaderCore::RenderObjectHandle b = ShaderCore::CreateRenderObject(nullptr, first, 1, nullptr);
  EXPECT_TRUE(RFW::RenderLayers::ReleaseRenderObject(a));
  EXPECT_EQ(RFW::RenderLayers::Slot(first)->layer, world);  // b still uses it
  EXPECT_TRUE(RFW::RenderLayers::ReleaseRenderObject(b));
  EXPECT_EQ(RFW::RenderLayers::Slot(first)->layer, nullptr);
  // Only the slot of key 2 is left in the layer.
  EXPECT_EQ(world->slotCount, 1);
  EXPECT_FALSE(RFW::RenderLayers::ReleaseRenderObject(b));  // already null
  EXPECT_EQ(GetSlot(world, 9, 0), first);                   // the free list first
  // The pool had handed out 0 and 1; key 9 took the freed 0, so key 10 gets 2.
  EXPECT_EQ(GetSlot(world, 10, 0), second + 1);             // then the high-water mark
  ShaderCore::FlushReleasedRenderObjects();
  ShaderCore::ShutdownRenderObjects();
}

// 0xC5 has both clamp bits set over a low part of 0x05, and that low part has to survive each
// call. Wrapping U leaves just 0x80, giving 0x85; wrapping V leaves just 0x40, giving 0x45.
TEST_F(RenderLayersTest, StageWrapSetsOnlyTheClampBits) {
  ShaderCore::InitRenderObjects(nullptr);
  // Slot 3 is passed directly, without GetSlot, since no layer takes part in this test.
  ShaderCore::RenderObjectHandle h = ShaderCore::CreateRenderObject(nullptr, 3, 1, nullptr);
  ShaderCore::RenderObject* o = ShaderCore::GetRenderObject(h);
  o->stages[1].addressByte = 0xC5;
  RFW::SetStageWrap(1, 1, h);  // wrap in U, clamp in V
  EXPECT_EQ(o->stages[1].addressByte, 0x85);
  RFW::SetStageWrap(2, 1, h);
  EXPECT_EQ(o->stages[1].addressByte, 0x45);
  RFW::SetStageWrap(0, 8, h);  // no such stage
  ShaderCore::ShutdownRenderObjects();
}

}  // namespace
