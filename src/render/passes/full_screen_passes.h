// The full-screen passes of the main view, each a render module:
//  * FadeRender fades the picture to or from a colour on the game's request
//    and keeps it covered after a fade towards the colour; it runs on the
//    render clock, so it goes on while the game is paused, and a long frame
//    (a second or more) advances it by the previous step grown by a tenth.
//  * CLUTRender re-colours the finished frame through 3-D colour look-up
//    tables ("FullScreenCLUT" resources), cross-fading between two of them;
//    the environment themes set its strength, mix and table ids. A table
//    whose texels do not fit in its resource is refused.
//  * SafeZoneRender, BloomRender and MotionBlurRenderCG make their render
//    objects and textures but draw nothing: nothing supplies their inputs.
// All of them draw only in the main view (view flags 1) on ordered render
// objects in late layers, so they come after the scene. Main thread only.
#ifndef ZANVIL_RENDER_PASSES_FULL_SCREEN_PASSES_H_
#define ZANVIL_RENDER_PASSES_FULL_SCREEN_PASSES_H_

#include <cstdint>
#include <vector>

#include "framework/module/module.h"
#include "services/streaming/resource_table.h"
#include "shadercore/objects/render_objects.h"

namespace RFW {

struct FadeRequest {
  std::int32_t mode;  // 1: towards the colour; anything else: away from it
  float duration;     // seconds
  std::uint8_t immediate;
  std::uint32_t colour;  // red, green, blue in the low 24 bits
};

class FadeRender : public Module {
 public:
  FadeRender();
  const char* GetName() const override { return "FadeRender"; }
  ModuleResult Init(void* initData) override;
  ModuleResult Start() override;
  ModuleResult Stop() override;
  ModuleResult RenderView(View* view, const std::int32_t* time) override;
  // The per-view work at a given render clock (1/3000 s).
  ModuleResult RenderViewAt(View* view, std::int32_t renderClock);

  static void StartFade(FadeRender* fader, const FadeRequest& request);
  // truncate((1 - (1 - level)^2) x 128).
  static std::uint32_t AlphaOfLevel(float level);

  void* initData = nullptr;
  ShaderCore::RenderObjectHandle renderObject = 0;
  std::int32_t lastClock = 0;
  bool active = false;
  float elapsed = 0.0f;
  float duration = 0.0f;
  bool towardsColour = false;
  float level = 0.0f;
  std::uint32_t colour = 0;
  float lastStep = 0.1f;
  bool haveObject = false;
};

// One loaded look-up table: its resource data (used in place, never written)
// and what activation made of it.
struct ClutTable {
  std::uint32_t id;
  const std::uint8_t* data;
  ShaderCore::EngineTexture* texture;
};

constexpr std::uint32_t kClutHeaderBytes = 16;

class CLUTRender : public Module, public SAS::TypeHandler {
 public:
  CLUTRender();
  ~CLUTRender() override;
  const char* GetName() const override { return "CLUTRender"; }
  ModuleResult Init(void* initData) override;
  ModuleResult Start() override;
  ModuleResult Stop() override;
  ModuleResult RenderView(View* view, const std::int32_t* time) override;

  bool CanHandle(void* data, std::uint32_t size, SAS::ResourceEntry* entry) override;
  bool Load(void* data, std::uint32_t size, SAS::ResourceEntry* entry) override;
  bool Unload(void* data, std::uint32_t size, SAS::ResourceEntry* entry) override;
  // Makes the table's volume texture; false (nothing made) for a table
  // whose header or texels do not fit in `size`.
  bool Activate(void* data, std::uint32_t size, SAS::ResourceEntry* entry) override;
  bool Deactivate(void* data, std::uint32_t size, SAS::ResourceEntry* entry) override;

  const ClutTable* FindTable(std::uint32_t id) const;
  // Loaded tables, the most recent first.
  const std::vector<ClutTable>& Tables() const { return tables_; }

  // Set by the environment themes.
  float strength = 0.0f;
  float mix = 0.0f;
  std::uint32_t currentTable = 0;
  std::uint32_t previousTable = 0;

  ShaderCore::EngineTexture* copyTexture = nullptr;
  ShaderCore::RenderObjectHandle renderObject = 0;

 private:
  std::vector<ClutTable> tables_;
  bool haveObject_ = false;
  bool registered_ = false;
};

class SafeZoneRender : public Module {
 public:
  const char* GetName() const override { return "SafeZoneRender"; }
  ModuleResult Start() override;
  ShaderCore::RenderObjectHandle renderObject = 0;
  std::uint32_t colour = 0x60000080u;
  bool haveObject = false;
};

constexpr int kBloomSources = 32;
constexpr int kBloomPassObjects = 7;

struct BloomSource {
  std::uint8_t active = 0;
};

class BloomRender : public Module {
 public:
  const char* GetName() const override { return "BloomRender"; }
  ModuleResult Init(void* initData) override;
  ModuleResult Start() override;
  ModuleResult Stop() override;
  ModuleResult RenderView(View* view, const std::int32_t* time) override;
  // Whether a frame would draw: only with an active source.
  bool HasActiveSource() const;

  std::uint32_t colours[2] = {0x80808080u, 0x80808080u};
  BloomSource sources[2][kBloomSources];
  ShaderCore::RenderObjectHandle passObjects[kBloomPassObjects] = {};
  ShaderCore::EngineTexture* targets[3] = {};
  bool haveObjects = false;
};

constexpr int kMotionBlurObjects = 5;

class MotionBlurRenderCG : public Module {
 public:
  const char* GetName() const override { return "MotionBlurRenderCG"; }
  ModuleResult Start() override;
  ModuleResult Stop() override;
  ModuleResult RenderView(View* view, const std::int32_t* time) override;

  float strength = 0.0f;
  ShaderCore::EngineTexture* textures[3] = {};
  ShaderCore::RenderObjectHandle objects[kMotionBlurObjects] = {};
  bool haveObjects = false;
};

// Whether a view is the main one (view flags 1, camera 0).
bool IsMainView(const View* view);

}  // namespace RFW

#endif  // ZANVIL_RENDER_PASSES_FULL_SCREEN_PASSES_H_
