/*
 * Builds and takes down the small renderer the model tests draw with, and plays the streaming
 * system towards it. Start brings up the rig, then the memory map, then the modules, and the
 * destructor ends them in roughly the opposite order. Deliver and Remove announce blocks to the
 * resource handlers while this world owns the memory. A frame runs from BeginFrame through
 * RenderView to EndFrame, and while Record is on its draws are collected in the recorder.
 */
#include "render/models/model_testutil.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

#include "framework/memory/block_allocators/orvi_small_alloc.h"
#include "effects/orvi/orvi_waveform.h"
#include "framework/memory/testing/recording_map_host.h"
#include "framework/memory/zanvil_memory_map.h"
#include "framework/module/module.h"
#include "framework/text/name_hash.h"
#include "render/framework/render_framework.h"
#include "render/framework/zone_visibility.h"
#include "services/streaming/resource_table.h"
#include "shadercore/resources/resource_link.h"

namespace model_testkit {

// The command is copied, so the entry stays readable whatever the caller does with its own
// afterwards.
void RecordingSink::Draw(ShaderCore::RenderObjectHandle handle, ShaderCore::DrawCommand* command) {
  commands.push_back({handle, *command, false});
}

// Keeps just the handle and the command; the fog handle, matrices and palette are dropped, and the
// flag marks the draw as fogged.
void RecordingSink::FogDraw(std::uint32_t, ShaderCore::DrawCommand* command,
                            ShaderCore::RenderObjectHandle handle, ShaderCore::RenderObjectHandle,
                            const void*, const float*, const float*, const void*, const float*,
                            std::uint32_t) {
  commands.push_back({handle, *command, true});
}

// The test map's blocks come from a recording host that frees them with it.
class ModelWorld::Host : public memory_testkit::RecordingMapHost {};

// Only names the parts of the map; nothing is registered or allocated from it until Start.
ModelWorld::ModelWorld(std::uint32_t propCount)
    : propCount_(propCount),
      host_(std::make_unique<Host>()),
      map_("ModelTestMap"),
      group_("ModelTestGroup", 0),
      container_("ModelTestContainer") {}

bool ModelWorld::Start() {
  if (!rig.Start()) return false;
  // Set as soon as the rig runs, so the destructor does the whole teardown from here on. After a
  // failed rig start it returns at once.
  started_ = true;
  SAS::ClearResourceTable();
  SAS::ClearTypeHandlers();
  for (const ZanvilPartitionRow& row : kZanvilPartitions) {
    // 14 is the length of "PartitionMurlo", so this is a prefix test: "PartitionMurloNode" and its
    // like are taken over with the sizes of the program's own table.
    if (std::strncmp(row.name, "PartitionMurlo", 14) != 0) continue;
    partitions_.push_back(std::make_unique<MemoryPartition>(
        PartitionSpec{row.name, row.kind, row.alignment, row.size, row.item_size, row.item_count}));
  }
  // Heaps give a byte size, item pools an item size and count. The pools use this build's sizeof,
  // and the prop pool holds propCount_ items, so a world made with 2 runs out at the third prop.
  const PartitionSpec specs[] = {
      {"PartitionModelTestNames", PartitionKind::Heap, 16, 1u << 18},
      {"PartitionWiskelGeneral", PartitionKind::Heap, 16, 1u << 20},
      {"PartitionOrvi", PartitionKind::Heap, 16, 1u << 20},
      {"PartitionTexture", PartitionKind::Heap, 16, 4096},
      {"PartitionModelInstance", PartitionKind::ItemPool, 16, 0, sizeof(RFW::ModelInstance), 64},
      {"PartitionModelRender", PartitionKind::ItemPool, 16, 0, sizeof(RFW::ModelRender), 64},
      {"PartitionModelProp", PartitionKind::ItemPool, 16, 0, sizeof(RFW::ModelProp), propCount_},
  };
  for (const PartitionSpec& spec : specs) partitions_.push_back(std::make_unique<MemoryPartition>(spec));
  // The host has to be in place before the map is activated, since the map's blocks come from it.
  MemoryMap::SetHost(host_.get());
  map_.AddGroup(&group_);
  group_.AddContainer(&container_);
  for (auto& p : partitions_) container_.AddPartition(p.get());
  MemoryMap::Register(&map_);
  MemoryMap::Activate("ModelTestMap");
  MemoryMap::SwitchInContainer("ModelTestContainer");
  // Murlo copies its node and variable names into this allocator, so it must exist before the
  // Murlo module is started.
  OrviSmallAlloc::Get().Create(
      MemoryMap::FindPartition("PartitionModelTestNames", StringHashUntil("PartitionModelTestNames", 0)),
      0x10000, 4096);
  OrviWaveform::BuildTables();
  // Textures made from memory belong to no stream; the models' owner-bound
  // look-ups then find them.
  ShaderCore::SetStreamPublishedValue(-1);

  murlo.emplace();
  murlo->Init(nullptr);
  lights.emplace();
  lights->Init(nullptr);
  fog.emplace();
  fog->Start();
  wiskel.emplace();
  wiskel->Init(nullptr);
  wiskel->Start();
  assets.emplace();
  assets->Init(nullptr);
  assets->Start();
  instances.emplace();
  instances->Init(nullptr);
  instances->Start();
  props.emplace();
  props->Init(nullptr);
  return true;
}

ModelWorld::~ModelWorld() {
  if (!started_) return;
  // The recorder is a member of this object, so draws are turned away from it before anything else
  // goes.
  WiskelModule::SetCommandSink(nullptr);
  props.reset();
  // Removal is announced newest first, while the asset and instance managers still exist to react
  // to it. The memory itself is freed further down, after they are gone, so a pointer they hold
  // into a block stays valid until then.
  for (auto it = blocks_.rbegin(); it != blocks_.rend(); ++it) {
    SAS::ResourceKey key;
    SAS::MakeResourceKey(&key, it->name.c_str(), "QV3");
    SAS::ResourceRemoved(&key, it->data);
  }
  instances.reset();
  assets.reset();
  if (wiskel) wiskel->Shutdown();
  Wiskel::Init(nullptr);
  wiskel.reset();
  fog.reset();
  lights.reset();
  if (murlo) murlo->Shutdown();
  murlo.reset();
  // Follows the Murlo shutdown, which still frees the root's name into this allocator.
  OrviSmallAlloc::Get().Destroy();
  for (Block& b : blocks_) std::free(b.data);
  blocks_.clear();
  SAS::ClearResourceTable();
  SAS::ClearTypeHandlers();
  ShaderCore::SetStreamPublishedValue(0);
  MemoryMap::Unregister(&map_);
  MemoryMap::SetHost(nullptr);
  rig.Stop();
}

void ModelWorld::Record(bool on) { WiskelModule::SetCommandSink(on ? &recorder : nullptr); }

std::uint8_t* ModelWorld::Deliver(const std::string& name, const std::vector<std::uint8_t>& bytes) {
  // aligned_alloc wants a size that is a multiple of the alignment: 100 bytes become 112, 96 stay
  // 96. The added tail is zeroed, and the handler is told the unrounded size.
  const std::size_t rounded = (bytes.size() + 15) & ~std::size_t{15};
  auto* data = static_cast<std::uint8_t*>(std::aligned_alloc(16, rounded));
  std::memset(data, 0, rounded);
  std::memcpy(data, bytes.data(), bytes.size());
  blocks_.push_back({name, data, static_cast<std::uint32_t>(bytes.size())});
  SAS::ResourceKey key;
  SAS::MakeResourceKey(&key, blocks_.back().name.c_str(), "QV3");
  SAS::ResourceArrived(&key, data, static_cast<std::uint32_t>(bytes.size()));
  return data;
}

// Takes the oldest block of that name and does nothing for an unknown one. The handler hears of
// the removal before the memory is freed, and pointers from Deliver are dead afterwards.
void ModelWorld::Remove(const std::string& name) {
  for (auto it = blocks_.begin(); it != blocks_.end(); ++it) {
    if (it->name != name) continue;
    SAS::ResourceKey key;
    SAS::MakeResourceKey(&key, it->name.c_str(), "QV3");
    SAS::ResourceRemoved(&key, it->data);
    std::free(it->data);
    blocks_.erase(it);
    return;
  }
}

void ModelWorld::MakeTexture(const std::string& name, std::uint32_t argb) {
  rig.MakeTexture(name.c_str(), argb, argb);
}

RFW::View& ModelWorld::BeginFrame(const cVector& eye, std::uint32_t clear) {
  rig.BeginFrame(640, 480, clear);
  RFW::View& view = rig.MainView();
  sCameraUpdate state{};
  state.Pos = eye;
  const float l = std::sqrt(eye.x * eye.x + eye.y * eye.y + eye.z * eye.z);
  // Looks from the eye to the origin: an eye at (0, 0, -5) has length 5 and gives (0, 0, 1). An
  // eye at the origin has no direction, so +z is used instead of dividing by zero.
  state.Dir = l > 0.0f ? cVector{-eye.x / l, -eye.y / l, -eye.z / l, 0.0f} : cVector{0, 0, 1, 0};
  state.Up = cVector{0, 1, 0, 0};
  state.Right = cVector{1, 0, 0, 0};
  state.FovV = 60.0f;
  state.Near = 0.5f;
  state.Far = 100.0f;
  state.ProjectionType = 1;
  view.camera.aspect = 640.0f / 480.0f;
  RFW::RenderFramework::Get().SetupView(view, state);
  return view;
}

// The frame phase runs over all modules before the view phase, both at the same fixed time, so
// that repeated runs see the same clock.
void ModelWorld::RenderView(RFW::View& view) {
  frame_.viewCount = 1;
  RFW::View::Assign(frame_.views[0], view);
  VisibilityModule::Get();
  ModuleRegistry& registry = ModuleRegistry::Instance();
  ModuleRenderFrameRunner frameRunner;
  frameRunner.frameData = &frame_;
  frameRunner.time = 3000;
  registry.RunPhase(frameRunner);
  ModuleRenderViewRunner viewRunner;
  viewRunner.view = &view;
  viewRunner.time = 3000;
  registry.RunPhase(viewRunner);
}

bool ModelWorld::EndFrame(ShaderCore::Picture* picture) { return rig.EndFrame(picture); }

std::uint32_t Reference(const char* name) { return StringHashUntil(name, 0); }

}  // namespace model_testkit
