// The renderer's side of the post-processing plug-ins: shared pass
// resources (render objects and screen-copy textures on a render layer
// slot) and the draws of BLOOM, GLOOM, BULGE, LENS, FLEXIBLETINT,
// TEXTURETINT, FASTTINT and MOTIONBLUR into the current render target.
//
// Passes come from six fixed pools of 16, one per plug-in with resources,
// and are shared by every record that asks for the same layer, render group
// and texture name; a record's pass words hold the pass id (pool and
// element), 0 for none. A full pool leaves the record without a pass and
// its draws do nothing. Geometry goes to frame memory and is queued on the
// pass objects (layer "FSFX" unless the channel names an existing layer);
// step counts from effect files are held to the vertex batch: BULGE rings
// 1..32 and arcs 1..63, LENS cells 1..45 per axis, TEXTURETINT divisions
// 0..255. Positions are target pixels. Main thread only.
#ifndef ZANVIL_EFFECTS_HOST_ORVI_POSTPRO_PASSES_H_
#define ZANVIL_EFFECTS_HOST_ORVI_POSTPRO_PASSES_H_

#include <cstdint>

#include "effects/orvi/orvi_postpro.h"
#include "shadercore/objects/render_objects.h"

namespace RFW {
struct View;
}
namespace ShaderCore {
class EngineTexture;
}

class OrviPostProPasses : public OrviPostProRenderer {
 public:
  static constexpr uint32_t kPoolSize = 16;
  static constexpr int32_t kMaxBulgeRings = 32;
  static constexpr int32_t kMaxBulgeArcs = 63;
  static constexpr uint32_t kMaxLensCells = 45;
  static constexpr uint32_t kMaxTintDivisions = 255;
  static constexpr int16_t kDefaultGroup = 143;

  struct Pass {
    uint32_t refs = 0;
    bool hasTexture = false;
    char textureName[64] = {};
    char layerName[32] = {};
    int16_t group = kDefaultGroup;
    ShaderCore::EngineTexture* textures[3] = {};
    ShaderCore::RenderObjectHandle objects[5] = {};
    uint32_t objectCount = 0;
  };

  static OrviPostProPasses& Get();

  void CreateResources(OrviPostProKind kind, void* record, const OrviPostProChannelRef* channel) override;
  void ReleaseResources(OrviPostProKind kind, void* record) override;
  void Render(OrviPostProKind kind, void* record, const OrviPostProChannelRef& channel,
              const OrviInstanceContext* instance, float localTime) override;

  // The view drawn for (BULGE places itself through its camera); null: none.
  void SetView(const RFW::View* view) { view_ = view; }

  // A shared pass of the plug-in's pool for the channel (null: the
  // plug-in's own records); its id, 0 when the pool is full or the plug-in
  // has no passes.
  uint32_t FindOrCreate(OrviPostProKind kind, const OrviPostProChannelRef* channel);
  // Drops a reference; the last one releases the pass's objects and textures.
  void Drop(uint32_t id);
  const Pass* PassOf(uint32_t id) const;
  uint32_t PassesInUse(OrviPostProKind kind) const;
  // Renders that drew or changed the target since the program started.
  uint64_t rendered() const { return rendered_; }

 private:
  Pass* Lookup(uint32_t id);
  void Create(int pool, Pass& pass, uint32_t id);
  void Release(int pool, Pass& pass);

  Pass pools_[6][kPoolSize];
  const RFW::View* view_ = nullptr;
  uint64_t rendered_ = 0;
};

#endif  // ZANVIL_EFFECTS_HOST_ORVI_POSTPRO_PASSES_H_
