// The shadow render module ("ShadowRender", priority -5): the shadow map of
// the current shadow region. The game writes the region into the 28-word
// parameter block; every frame BeginFrame declares the targets "shadow" and
// "shadowtile0" (512 x 1024), keeps the tile target's outermost pixels empty
// and latches the block, and RenderFrame fits the region to what the main
// view sees and sets up the two downward-looking orthographic light cameras.
// Model casters (the model library's ShadowCasters) then draw into the tile
// target with the views, caster object and tile counters exposed here, each
// with its tile code of a 64 x 64 grid; receivers read "FSShadowTex" and the
// light view-projection. The frame
// driver renders nothing until this module has started.
//
// Units: world units and radians. A block whose x- or z-extent is 0 switches
// shadows off from the next frame on; a frame whose targets cannot be
// declared (or whose current target is not declared) keeps the current
// target and draws no shadows. Nothing happens on the shader core's fallback
// path. Main thread only.
#ifndef ZANVIL_RENDER_FRAMEWORK_SHADOW_RENDER_H_
#define ZANVIL_RENDER_FRAMEWORK_SHADOW_RENDER_H_

#include <cstdint>

#include "framework/math/vector_maths.h"
#include "framework/module/module.h"
#include "render/framework/views.h"
#include "shadercore/frame/projections.h"
#include "shadercore/objects/render_objects.h"

// The block as the game writes it: vectors padded with a 0 word.
struct ShadowParameterBlock {
  float position[4];
  float extents[4];  // an x or z of 0: no shadows
  float nextPosition[4];
  float nextExtents[4];
  float lightHeight;
  float lightNear;
  float lightFar;
  float nextLightHeight;
  float nextLightNear;
  float nextLightFar;
  float rotation;
  float filterBias;
  std::uint32_t tint;   // bytes red, green, blue, display-region flag
  std::uint32_t flags;  // bytes display-silhouette, disable-shadow, region-adjust, skinned-casters
  std::uint32_t reserved[2];
};
static_assert(sizeof(ShadowParameterBlock) == 28 * 4, "the parameter block is 28 words");

class ShadowRender final : public Module {
 public:
  static constexpr int kParameterWords = 28;
  static constexpr int kSamplePoints = 60;
  static constexpr int kTargetWidth = 512;
  static constexpr int kTargetHeight = 1024;

  static ShadowRender& Get();

  const char* GetName() const override { return "ShadowRender"; }
  std::int32_t GetPriority() const override { return -5; }
  ModuleResult Init(void* initData) override;
  ModuleResult Start() override;
  ModuleResult RenderFrame(RFW::FrameData* frame, const std::int32_t* time) override;
  ModuleResult RenderView(RFW::View*, const std::int32_t*) override { return ModuleResult::Done; }
  ModuleResult Shutdown() override { return ModuleResult::NotImplemented; }
  ModuleResult Stop() override { return ModuleResult::NotImplemented; }
  ModuleResult Reserved() override { return ModuleResult::NotImplemented; }
  ModuleResult Update(const std::int32_t*) override { return ModuleResult::NotImplemented; }
  ModuleResult LateUpdate(const std::int32_t*) override { return ModuleResult::NotImplemented; }
  void OnFailed() override {}

  // The game's copy of the current shadow region, read at the next frame.
  static void SetParameterBlock(const ShadowParameterBlock& block);
  static void SetParameterBlock(const std::uint32_t (&words)[kParameterWords]);

  // Called by the frame driver before the views are set up.
  static void BeginFrame();

  // Shadows are drawn and received this frame: not the fallback path, the
  // disable-shadow flag clear, non-zero latched x- and z-extents, and this
  // frame's targets declared. Casters draw only while it holds.
  static bool IsActive();
  // The latched skinned-casters flag is 1.
  static bool SkinCastersWanted();

  // What casters draw with this frame.
  static RFW::View& ShadowView();
  static RFW::View& TileView();
  static int ShadowTarget();
  static int TileTarget();
  static ShaderCore::RenderObjectHandle CasterObject();
  // The next tile code and the next position in the casters' tile table;
  // both start at 1 every frame (0 means "no entries").
  static std::uint32_t& TileCodeCounter();
  static std::uint32_t& RunningCounter();
  // The region's own flat box of this frame.
  static const ShaderCore::Box& CasterBox();
  // Light view matrix times its projection; receivers' shadow matrices are
  // their world matrices times this.
  static const cMatrix& LightViewProjection();

  // This frame's light camera centre and its width along the region's
  // rotated x axis, as fitted to the main view.
  static const cVector& CameraCentre();
  static float FittedXExtent();

 private:
  ShadowRender() = default;
};

#endif  // ZANVIL_RENDER_FRAMEWORK_SHADOW_RENDER_H_
