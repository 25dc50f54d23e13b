// A renderer for the model tests and the model bench: the render rig's
// shader core on the rasterising device stand-in, one memory map with the
// partitions the model code and its neighbours find by name (the models'
// own sized for this build's records), the Murlo store, the Wiskel host with
// a command recorder, the lights and fog modules and the three model
// modules, and a streaming side that delivers FPM8 files as "QV3" resources.
// One at a time (the memory map's host and the module registry are
// process-wide); main thread.
#ifndef ZANVIL_RENDER_MODELS_MODEL_TESTUTIL_H_
#define ZANVIL_RENDER_MODELS_MODEL_TESTUTIL_H_

#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "effects/wiskel_host/wiskel_module.h"
#include "framework/memory/memory_map.h"
#include "render/fog/fog_map_render.h"
#include "render/lights/lights.h"
#include "render/models/model_instances.h"
#include "render/models/model_props.h"
#include "render/murlo/murlo_types.h"
#include "render/testing/render_rig.h"

namespace model_testkit {

struct Recorded {
  ShaderCore::RenderObjectHandle handle;
  ShaderCore::DrawCommand command;
  bool fogged;
};

class RecordingSink : public WiskelCommandSink {
 public:
  void Draw(ShaderCore::RenderObjectHandle handle, ShaderCore::DrawCommand* command) override;
  void FogDraw(std::uint32_t flags, ShaderCore::DrawCommand* command, ShaderCore::RenderObjectHandle handle,
               ShaderCore::RenderObjectHandle fogHandle, const void* primitive, const float* matrix,
               const float* bones, const void* palette, const float* fogMatrix,
               std::uint32_t fogColour) override;
  std::vector<Recorded> commands;
};

class ModelWorld {
 public:
  // Items of each model pool (props: its own count, for exhaustion tests).
  explicit ModelWorld(std::uint32_t propCount = 8);
  ~ModelWorld();
  ModelWorld(const ModelWorld&) = delete;
  ModelWorld& operator=(const ModelWorld&) = delete;

  // False when the rig could not start.
  bool Start();
  // Draws go to `recorder` (true) or to the shader core.
  void Record(bool on);

  // Delivers the bytes as the "QV3" resource of `name` (kept 16-aligned
  // until removed or the world goes) and answers the block.
  std::uint8_t* Deliver(const std::string& name, const std::vector<std::uint8_t>& bytes);
  void Remove(const std::string& name);
  // A texture with data under `name`, so that the materials that show it
  // are ready.
  void MakeTexture(const std::string& name, std::uint32_t argb = 0xFF808080u);

  // A main view on the back buffer looking from `eye` at the origin.
  RFW::View& BeginFrame(const cVector& eye, std::uint32_t clear = 0x80000000u);
  // Runs RenderFrame and RenderView of every module for the view.
  void RenderView(RFW::View& view);
  bool EndFrame(ShaderCore::Picture* picture);

  render_testing::RenderRig rig;
  RecordingSink recorder;
  std::optional<MurloModule> murlo;
  std::optional<RFW::Lights> lights;
  std::optional<RFW::FogMapRender> fog;
  std::optional<WiskelModule> wiskel;
  std::optional<ModelAssetManager> assets;
  std::optional<ModelInstanceManager> instances;
  std::optional<ModelPropManager> props;

 private:
  struct Block {
    std::string name;
    std::uint8_t* data;
    std::uint32_t size;
  };
  class Host;

  std::uint32_t propCount_;
  bool started_ = false;
  std::unique_ptr<Host> host_;
  MemoryMap map_;
  MemoryGroup group_;
  MemoryContainer container_;
  std::vector<std::unique_ptr<MemoryPartition>> partitions_;
  std::deque<Block> blocks_;
  RFW::FrameData frame_;
};

// The model reference of a base name: its name hash.
std::uint32_t Reference(const char* name);

}  // namespace model_testkit

#endif  // ZANVIL_RENDER_MODELS_MODEL_TESTUTIL_H_
