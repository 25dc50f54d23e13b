// The shadow pass as the model draws see it: whether the shadow render draws
// a map this frame, where model instances and skinned models offer
// themselves as casters, the light view-projection that turns a world matrix
// into the matrix receivers are drawn with, and whether skinned models are
// wanted as casters. Casters are tiled into the shadow render's tile target
// (`RFW::ModelRender::DrawShadowTiles`); the tile table they fill is the one
// the shadow-receiving draws read back.
//
// While the pass is inactive (no region, the region's disable-shadow flag,
// the fallback path, or no targets this frame) casters are ignored and the
// light view-projection is null. A record that is not ready, or still
// creates materials, casts nothing. Main thread only.
#ifndef ZANVIL_RENDER_MODELS_SHADOW_CASTERS_H_
#define ZANVIL_RENDER_MODELS_SHADOW_CASTERS_H_

#include "framework/math/vector_maths.h"

namespace RFW {
struct ModelInstance;
struct ModelRender;
}  // namespace RFW

namespace ShadowCasters {

bool IsActive();
// Tiled with the instance's shadow type.
void AddInstanceCaster(RFW::ModelInstance* instance, const cMatrix& worldMatrix);
// A skinned model posed for this frame: its render record, world matrix and
// bone palette (16 floats a bone, as the skinned draws take it). One tile
// code serves the whole model.
void AddSkinCaster(RFW::ModelRender* record, const cMatrix& worldMatrix, const float* palette);
// Null while inactive.
const cMatrix* LightViewProjection();
bool SkinCastersWanted();

}  // namespace ShadowCasters

#endif  // ZANVIL_RENDER_MODELS_SHADOW_CASTERS_H_
