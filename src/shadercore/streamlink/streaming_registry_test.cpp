#include "shadercore/streamlink/streaming_registry.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "framework/module/module.h"
#include "framework/text/name_hash.h"
#include "platform/d3d9/device.h"
#include "platform/d3d9/shader_programs.h"
#include "services/fs/game_filesys.h"
#include "services/streaming/graphics_hooks.h"
#include "services/streaming/pomkart.h"
#include "services/streaming/resource_table.h"
#include "services/streaming/sas_module.h"
#include "services/streaming/slot_manager.h"
#include "services/streaming/stream_queue.h"
#include "services/streaming/stream_reader.h"
#include "services/streaming/testing/streaming_fixtures.h"
#include "shadercore/device/device.h"
#include "shadercore/shaders/shader_table.h"
#include "tools/bigpack/big_writer.h"
#include "tools/streamfile/stream_writer.h"

namespace {

using Blob = std::vector<std::uint8_t>;

// Pixel code the device takes, one program each, so each copy is told apart.
Blob PixelCode(std::uint32_t program) {
  const auto c = platform::d3d9::MakeProgramCode(true, program, 0);
  return {c.begin(), c.end()};
}
const Blob kWater = PixelCode(platform::d3d9::kProgramModulate);
const Blob kVlit = PixelCode(platform::d3d9::kProgramColour);
const Blob kLavaStreamed = PixelCode(platform::d3d9::kProgramColourLookUp);
const Blob kLavaLoose = PixelCode(platform::d3d9::kProgramShadowId);

// Notes the owner value the shader core sees while each shader block is
// handed over, beside the streaming system's own delivery value.
class PublishedValueProbe : public SAS::TypeHandler {
 public:
  bool CanHandle(void*, std::uint32_t, SAS::ResourceEntry*) override { return true; }
  bool Load(void*, std::uint32_t, SAS::ResourceEntry*) override { return true; }
  bool Unload(void*, std::uint32_t, SAS::ResourceEntry*) override { return true; }
  bool Activate(void* data, std::uint32_t, SAS::ResourceEntry*) override {
    seen.push_back({data, ShaderCore::GetStreamPublishedValue(), SAS::GetCurrentDelivery()});
    return true;
  }
  bool Deactivate(void*, std::uint32_t, SAS::ResourceEntry*) override { return true; }

  struct Seen {
    void* data;
    std::int32_t shaderCoreValue;
    std::uintptr_t delivery;
  };
  std::vector<Seen> seen;
};

SAS::ResourceKey Key(const char* name) {
  SAS::ResourceKey key;
  SAS::MakeResourceKey(&key, name, "PSH");
  return key;
}

// The shader table over the streaming module, stepped frame by frame, with
// shader files in a generated archive: loose files and one stream file.
class StreamingRegistryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SAS::testing::InstallFakeGraphics();
    SAS::ClearResourceTable();
    const std::uint32_t psh = StringHashUntil("PSH", 0);
    std::vector<bigpack::Member> members = {
        {"BigFile/WATER.PSH", kWater},
        {"BigFile/LAVA.PSH", kLavaLoose},
        {"Level.str",
         streamfile::BuildStreamFile({{"VLIT", psh, kVlit}, {"shaders/Lava.psh", psh, kLavaStreamed}})},
    };
    dir.Write("data.big", bigpack::BuildArchive(members, bigpack::Options()));
    SAS::FileSysStartup(dir.path().c_str());
    ASSERT_EQ(SAS::AddGameArchives(), 1);
    SAS::GetSASModule();
    ModuleRegistry::Instance().InitAll(nullptr);
    ModuleStartRunner start;
    ModuleRegistry::Instance().RunPhase(start);
    const SAS::SlotDescription rows[] = {{SAS::HashName("Chapter"), 600, 4096, 2, 512, 1024}};
    ASSERT_TRUE(SAS::GlobalSlotManager::Create(rows, 1));
    SAS::RegisterTypeHandler("PSH", &probe);

    ShaderCore::test::Reset();
    ShaderCore::SetMainWindow(1);
    ASSERT_EQ(ShaderCore::CreateDevice(640, 480, 6), ShaderCore::kDeviceOk);
    ShaderCore::InstallStreamingRegistry();
    ShaderCore::InitShaders();
  }
  void TearDown() override {
    ShaderCore::ReleaseAllShaders();
    ShaderCore::RemoveStreamingRegistry();
    EXPECT_EQ(ShaderCore::GetResourceRegistry(), nullptr);
    ShaderCore::test::Reset();
    EXPECT_EQ(platform::d3d9::test::LiveObjects(), 0);
    SAS::GlobalSlotManager::Destroy();
    ModuleStopRunner stop;
    ModuleRegistry::Instance().RunPhase(stop);
    ModuleShutdownRunner shutdown;
    ModuleRegistry::Instance().RunPhase(shutdown);
    Pomkart::Reset();
    SAS::FileSysShutdown();
    SAS::ClearResourceTable();
    SAS::ClearTypeHandlers();
    SAS::ResetGraphicsHooks();
    SAS::SetCurrentDelivery(0);
  }
  void Frame() {
    ModuleUpdateRunner update;
    ModuleRegistry::Instance().RunPhase(update);
    ModuleLateUpdateRunner late;
    ModuleRegistry::Instance().RunPhase(late);
    ModuleRenderFrameRunner render;
    ModuleRegistry::Instance().RunPhase(render);
    ShaderCore::FlushReleasedShaders();
    ++SAS::testing::gFakeFrame;
  }
  bool RunUntil(const std::function<bool()>& done) {
    return SAS::testing::StepUntil([this] { Frame(); }, done);
  }
  static Blob CodeOf(std::uint16_t index) {
    const ShaderCore::Shader* entry = ShaderCore::GetShaderEntry(index);
    if (entry == nullptr || entry->code == nullptr) return {};
    const auto* bytes = static_cast<const std::uint8_t*>(entry->code);
    return Blob(bytes, bytes + entry->codeSize);
  }
  // The device shader that draws for the index (the default's when it has
  // none of its own), as its code.
  static Blob DrawnWith(std::uint16_t index) {
    platform::d3d9::Shader* shader = ShaderCore::GetPixelShaderObject(index);
    return shader != nullptr ? shader->Code() : Blob{};
  }

  SAS::testing::TempDir dir;
  SAS::testing::CountingAllocator partition;
  PublishedValueProbe probe;
};

TEST_F(StreamingRegistryTest, LooseShaderFileArrivesAndGoesWithItsRelease) {
  std::uint16_t water = ShaderCore::FindOrLoadShader("shaders/Water.psh", 0);
  ASSERT_NE(water, ShaderCore::kNoShader);
  EXPECT_EQ(CodeOf(water), Blob{});

  SAS::ResourceKey key = Key("WATER");
  Pomkart::RequestResource(&key, &partition);
  ASSERT_TRUE(RunUntil([] { return !Pomkart::IsLoading(); }));
  EXPECT_EQ(CodeOf(water), kWater);
  EXPECT_EQ(DrawnWith(water), kWater);
  // The shader core read the loose block's address as the owner value while
  // the block was handed over.
  ASSERT_EQ(probe.seen.size(), 1u);
  EXPECT_EQ(probe.seen[0].delivery, reinterpret_cast<std::uintptr_t>(probe.seen[0].data));
  EXPECT_EQ(probe.seen[0].shaderCoreValue,
            static_cast<std::int32_t>(reinterpret_cast<std::uintptr_t>(probe.seen[0].data)));

  // Asked for again once present: the code is there at once.
  std::uint16_t again = ShaderCore::FindOrLoadShader("WATER", 0);
  EXPECT_EQ(again, water);
  EXPECT_EQ(CodeOf(again), kWater);

  Pomkart::ReleaseResource(&key, &partition);
  ASSERT_TRUE(RunUntil([this] { return partition.live() == 0; }));
  EXPECT_EQ(CodeOf(water), Blob{});
  EXPECT_EQ(DrawnWith(water), Blob{}) << "the default shader, itself without a file here";

  // The last release lets go of the resource: only the two standard
  // shaders' keys stay in the table.
  ASSERT_FALSE(ShaderCore::ReleaseShader(&again));
  ASSERT_TRUE(ShaderCore::ReleaseShader(&water));
  Frame();
  EXPECT_EQ(SAS::ResourceEntriesInUse(), 2);
}

TEST_F(StreamingRegistryTest, StreamedShadersLoadRebindAndUnload) {
  std::uint16_t lava = ShaderCore::FindOrLoadShader("LAVA", 0);
  SAS::ResourceKey key = Key("LAVA");
  Pomkart::RequestResource(&key, &partition);
  ASSERT_TRUE(RunUntil([] { return !Pomkart::IsLoading(); }));
  ASSERT_EQ(CodeOf(lava), kLavaLoose);
  probe.seen.clear();

  ASSERT_TRUE(SAS::LoadSlot("Level.str", nullptr, 1, 600));
  ASSERT_TRUE(RunUntil([] { return SAS::GlobalSlotManager::GetSlot(1)->mState == SAS::kSlotLoaded; }));
  EXPECT_EQ(DrawnWith(ShaderCore::DefaultShaderIndex()), kVlit);
  // The streamed copy of a shader already held waits as a newer version.
  EXPECT_EQ(CodeOf(lava), kLavaLoose);
  // While the stream registers, the owner value is its stream slot.
  ASSERT_EQ(probe.seen.size(), 2u);
  const std::int32_t streamSlot = SAS::GlobalSlotManager::GetSlot(1)->mStreamSlot;
  ASSERT_GT(streamSlot, 0);
  for (const auto& seen : probe.seen) {
    EXPECT_EQ(seen.delivery, static_cast<std::uintptr_t>(streamSlot));
    EXPECT_EQ(seen.shaderCoreValue, streamSlot);
  }

  // The loose copy goes: the shader moves to the streamed one.
  Pomkart::ReleaseResource(&key, &partition);
  ASSERT_TRUE(RunUntil([this] { return partition.live() == 0; }));
  EXPECT_EQ(CodeOf(lava), kLavaStreamed);
  EXPECT_EQ(DrawnWith(lava), kLavaStreamed);

  ASSERT_TRUE(SAS::UnloadSlot(1));
  ASSERT_TRUE(RunUntil([] { return !SAS::IsStreamingActive() && !SAS::Stream::AnySlotEmptying(); }));
  EXPECT_EQ(CodeOf(lava), Blob{});
  EXPECT_EQ(CodeOf(ShaderCore::DefaultShaderIndex()), Blob{});
  EXPECT_EQ(DrawnWith(lava), Blob{});
}

TEST_F(StreamingRegistryTest, OwnerValueIsTheStreamingSystemsDeliveryValue) {
  ShaderCore::SetStreamPublishedValue(-1);
  EXPECT_EQ(SAS::GetCurrentDelivery(), UINTPTR_MAX);
  EXPECT_EQ(ShaderCore::GetStreamPublishedValue(), -1);
  SAS::SetCurrentDelivery((std::uintptr_t{0x12345} << 32) | 7u);
  EXPECT_EQ(ShaderCore::GetStreamPublishedValue(), 7);
  SAS::SetCurrentDelivery(0);
  // Without the registry the shader core keeps a value of its own.
  ShaderCore::RemoveStreamingRegistry();
  ShaderCore::SetStreamPublishedValue(5);
  EXPECT_EQ(SAS::GetCurrentDelivery(), 0u);
  EXPECT_EQ(ShaderCore::GetStreamPublishedValue(), 5);
  ShaderCore::SetStreamPublishedValue(0);
}

TEST_F(StreamingRegistryTest, RemovingTheRegistryLetsGoOfEveryListener) {
  std::uint16_t water = ShaderCore::FindOrLoadShader("WATER", 0);
  SAS::ResourceKey key = Key("WATER");
  Pomkart::RequestResource(&key, &partition);
  ASSERT_TRUE(RunUntil([] { return !Pomkart::IsLoading(); }));
  ASSERT_EQ(CodeOf(water), kWater);

  ShaderCore::RemoveStreamingRegistry();
  EXPECT_EQ(CodeOf(water), Blob{});
  EXPECT_EQ(SAS::ResourceEntriesInUse(), 1) << "only the loaded file keeps its entry";
  // Releasing afterwards asks nothing of the streaming table.
  ShaderCore::ReleaseAllShaders();
  EXPECT_EQ(SAS::ResourceEntriesInUse(), 1);
  Pomkart::ReleaseResource(&key, &partition);
  ASSERT_TRUE(RunUntil([this] { return partition.live() == 0; }));
  EXPECT_EQ(SAS::ResourceEntriesInUse(), 0);
}

}  // namespace
