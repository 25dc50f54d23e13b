/*
 * Turns the model draws' offers of casters into tile draws of the shadow render. Both Add
 * functions check that the pass is active and end in Tile, which lends the shadow render's
 * counters to the shared tile table for one draw and hands them back.
 */
#include "render/models/shadow_casters.h"

#include <cstring>

#include "render/framework/shadow_render.h"
#include "render/models/model_instances.h"
#include "render/models/model_render.h"
#include "render/models/model_stats.h"
#include "shadercore/frame/frame_memory.h"

namespace ShadowCasters {

namespace {

constexpr std::int32_t kSkinShadowType = 8;

// The entries live here, beside the draws that write and read them; the
// shadow render keeps the counters, which it restarts every frame.
struct TileTable {
  // Runs once, on the first caster, and registers the table with the model render, which keeps a
  // pointer to it; the function static in Tiles keeps it alive.
  TileTable() {
    std::memset(tiles.entries, 0xff, sizeof tiles.entries);
    RFW::ModelRender::SetShadowTileTable(&tiles);
  }
  RFW::ShadowTileTable tiles{};
};

RFW::ShadowTileTable& Tiles() {
  static TileTable table;
  return table.tiles;
}

void Tile(RFW::ModelRender* record, const cMatrix& worldMatrix, const float* palette,
          std::int32_t shadowType) {
  if (record == nullptr || (record->flags & RFW::kModelReady) == 0 || record->pendingMaterial != -1) return;
  RFW::ShadowTileTable& tiles = Tiles();
  tiles.position = ShadowRender::RunningCounter();
  tiles.counter = ShadowRender::TileCodeCounter();
  // Casters are offered in the middle of other drawing, so the caller's render target is
  // remembered and put back after the draw.
  const int previous = ShaderCore::GetCurrentRenderTarget();
  ShaderCore::SetRenderTarget(ShadowRender::ShadowTarget());
  // Drawn into the tile target, the one "FSShadowTex" shows.
  if (RFW::ModelRender::DrawShadowTiles(ShadowRender::TileView(), record, worldMatrix,
                                        ShadowRender::CasterBox(), palette, ShadowRender::CasterObject(),
                                        shadowType, &tiles))
    ++RFW::GetModelStats().casterDraws;
  ShaderCore::SetRenderTarget(previous);
  // Written back whatever the draw returned, so the next caster carries on from where this one
  // left the counters.
  ShadowRender::RunningCounter() = tiles.position;
  ShadowRender::TileCodeCounter() = tiles.counter;
}

}  // namespace

bool IsActive() { return ShadowRender::IsActive(); }

void AddInstanceCaster(RFW::ModelInstance* instance, const cMatrix& worldMatrix) {
  if (instance == nullptr || !ShadowRender::IsActive()) return;
  // A null palette marks an unskinned model.
  Tile(&instance->render, worldMatrix, nullptr, instance->shadowType);
}

void AddSkinCaster(RFW::ModelRender* record, const cMatrix& worldMatrix, const float* palette) {
  if (!ShadowRender::IsActive()) return;
  Tile(record, worldMatrix, palette, kSkinShadowType);
}

const cMatrix* LightViewProjection() {
  return ShadowRender::IsActive() ? &ShadowRender::LightViewProjection() : nullptr;
}

bool SkinCastersWanted() { return ShadowRender::IsActive() && ShadowRender::SkinCastersWanted(); }

}  // namespace ShadowCasters
