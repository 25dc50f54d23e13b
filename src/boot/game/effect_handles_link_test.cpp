/*
 * Tests the effect handles against a running effects module that is brought up and taken down
 * around each test. The fixture clears the shared resource table and type handlers on both sides,
 * and delivers the effect definition when a test asks for it. The tests cover a definition that
 * arrives after the switch, handles that are empty, unknown or released, and a placed level effect
 * run through the level resource links.
 */
#include "boot/game/effect_handles_link.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "boot/game/level_resource_link.h"
#include "datamodel/schema_content/content_records.h"
#include "effects/host/orvi_effect_handle.h"
#include "effects/host/orvi_module.h"
#include "framework/memory/block_allocators/testing/test_partition.h"
#include "framework/text/name_hash.h"
#include "tools/oef_writer/oef_writer.h"

namespace {

// The effects runtime with its "OEF" handler, and an effect definition that
// arrives through the resource table when the test says so.
class EffectHandlesLink : public ::testing::Test {
 protected:
  EffectHandlesLink() : partition_("PartitionOrvi", 4u << 20) {
    // Cleared before Init, since clearing later would also wipe any handler registered while the
    // module comes up.
    SAS::ClearResourceTable();
    SAS::ClearTypeHandlers();
    module_.SetStandInView(true);
    EXPECT_EQ(module_.Init(nullptr), ModuleResult::Done);
    EXPECT_EQ(module_.Start(), ModuleResult::Done);
  }
  ~EffectHandlesLink() override {
    // The definition goes while the module still runs and words_ still holds its bytes. Stop and
    // Shutdown also belong in this body: partition_ is declared after module_ and so is destroyed
    // before it.
    if (delivered_) Remove();
    module_.Stop();
    module_.Shutdown();
    SAS::ClearResourceTable();
    SAS::ClearTypeHandlers();
  }

  void Deliver() {
    const std::vector<uint8_t> bytes = oef_writer::Write(oef_writer::DemoFountain());
    // A vector of words gives the bytes four-byte alignment. The size rounds up with room to
    // spare: 10 bytes take 10 / 4 + 1 = 3 words. The arrival below still passes the exact byte
    // count. The buffer is a member because Remove passes the same pointer again.
    words_.assign(bytes.size() / 4 + 1, 0);
    std::memcpy(words_.data(), bytes.data(), bytes.size());
    SAS::ResourceKey key;
    SAS::MakeResourceKey(&key, kName, "OEF");
    SAS::ResourceArrived(&key, words_.data(), static_cast<uint32_t>(bytes.size()));
    delivered_ = true;
  }
  void Remove() {
    SAS::ResourceKey key;
    SAS::MakeResourceKey(&key, kName, "OEF");
    SAS::ResourceRemoved(&key, words_.data());
    delivered_ = false;
  }
  // Counts the whole runtime's pool, so it also shows instances that no longer belong to a handle.
  static uint32_t LiveInstances() { return OrviRuntime::Get().instances().pool.used(); }

  static constexpr const char* kName = "EL_Test_Puff";
  OrviModule module_;

 private:
  orvi_testkit::TestPartition partition_;
  std::vector<uint32_t> words_;
  bool delivered_ = false;
};

cMatrix At(float x, float y) {
  cMatrix m = cMatrix::kIdentity;
  // Row 3 of the matrix holds the translation.
  m.m[3][0] = x;
  m.m[3][1] = y;
  return m;
}

TEST_F(EffectHandlesLink, AnObjectEffectStartsWhereItsOwnerPutItWhenItsDefinitionArrivesLate) {
  GameEffectLinks links;
  const uint32_t h = links.Request(kName);
  ASSERT_NE(h, 0u);
  // Place and switch both come before the definition, so there is no locator to write to yet and
  // the values have to wait in the handle.
  links.SetTransform(h, At(40, 5), 3000);
  links.SetActive(h, true, 3000, 0.25f);
  EXPECT_EQ(links.Find(h)->instance, nullptr);
  EXPECT_EQ(links.Running(), 0);

  Deliver();
  DobOrviInstance* handle = links.Find(h);
  ASSERT_NE(handle->instance, nullptr);
  OrviLocator::Evaluate(handle->locator, 3001);
  EXPECT_FLOAT_EQ(handle->locator->matrix.m[3][0], 40.0f);
  EXPECT_FLOAT_EQ(handle->locator->matrix.m[3][1], 5.0f);
  EXPECT_FLOAT_EQ(*handle->scaler, 0.25f);
  EXPECT_EQ(links.Running(), 1);
  EXPECT_EQ(links.switchedOn(), 1);

  // Moving follows; the locator's samples give the effect its velocity.
  links.SetTransform(h, At(41, 5), 3300);
  OrviLocator::Evaluate(handle->locator, 3300);
  EXPECT_FLOAT_EQ(handle->locator->matrix.m[3][0], 41.0f);
  // The move is 1 unit, from 40 to 41, over 3300 - 3000 = 300 ticks of 1/3000 s, which is 0.1 s
  // and so 10 units per second.
  EXPECT_NEAR(handle->locator->velocity.x, 10.0f, 1e-3f);

  links.Release(h);
  EXPECT_EQ(links.Find(h), nullptr);
  EXPECT_EQ(LiveInstances(), 0u);
}

TEST_F(EffectHandlesLink, NoHandleForNoNameAndUnknownHandlesAreIgnored) {
  GameEffectLinks links;
  EXPECT_EQ(links.Request(nullptr), 0u);
  EXPECT_EQ(links.Request(""), 0u);
  EXPECT_EQ(links.RequestByHash(0), 0u);
  // 0 is the number for none, and 7 was not handed out because the requests above all failed.
  for (uint32_t h : {0u, 7u}) {
    links.SetActive(h, true, 3000, 1.0f);
    links.SetTransform(h, At(1, 1), 3000);
    links.UpdateTime(h, 3000);
    links.Release(h);
  }
  EXPECT_EQ(links.switchedOn(), 0);
  // A released handle is gone for good.
  const uint32_t h = links.Request(kName);
  links.Release(h);
  links.SetActive(h, true, 3000, 1.0f);
  EXPECT_EQ(links.Running(), 0);
}

TEST_F(EffectHandlesLink, APlacedLevelEffectRunsAtItsPlaceUntilItsRecordLetsGo) {
  Deliver();
  LevelResourceLinks& links = *GameLevelResourceLinks();
  datamodel::DobOrviEffect record{};
  LevelEffectSettings s;
  // Ones on the diagonal leave the effect unturned and unscaled; row 3 then sets its place.
  s.matrix[0][0] = s.matrix[1][1] = s.matrix[2][2] = s.matrix[3][3] = 1.0f;
  s.matrix[3][0] = -12.0f;
  s.matrix[3][1] = 6.0f;
  s.on = true;
  s.frameStamp = 3000;
  // Must be the hash of the name that Deliver used, or the effect would not find its definition.
  s.oefHash = StringHashUntil(kName, 0);
  s.blendWeight = 1.0f;
  links.StartLevelEffect(record, s);
  ASSERT_NE(record.mOrviInstance.mpEff, 0);
  EXPECT_NE(record.mOrviInstance.mFlags & static_cast<int32_t>(DobOrviInstance::kActive), 0);
  EXPECT_EQ(LiveInstances(), 1u);

  // Started again after its record was reset: still the one effect.
  std::memset(&record.mOrviInstance, 0, sizeof(record.mOrviInstance));
  // The reset wiped what the record held about its effect, so a start that looked only there would
  // make a second one and the count would be 2.
  links.StartLevelEffect(record, s);
  EXPECT_EQ(LiveInstances(), 1u);

  links.AdvanceLevelEffect(record);
  EXPECT_EQ(LiveInstances(), 1u);
  links.StopLevelEffect(record, 6000);
  links.ReleaseLevelEffect(record);
  EXPECT_EQ(record.mOrviInstance.mpEff, 0);
  EXPECT_EQ(LiveInstances(), 0u);
}

}  // namespace
