// The shadow pass as the model draws see it: whether shadows are drawn this
// frame, where a model instance offers itself as a caster, the light
// view-projection that turns a world matrix into the matrix receivers are
// drawn with, and whether skinned models are wanted as casters.
//
// Until the shadow render draws shadow maps the pass is inactive: casters
// are ignored and the light view-projection is null. Main thread only.
#ifndef ZANVIL_RENDER_MODELS_SHADOW_CASTERS_H_
#define ZANVIL_RENDER_MODELS_SHADOW_CASTERS_H_

#include "framework/math/vector_maths.h"

namespace RFW {
struct ModelInstance;
}

namespace ShadowCasters {

bool IsActive();
void AddInstanceCaster(RFW::ModelInstance* instance, const cMatrix& worldMatrix);
// Null while inactive.
const cMatrix* LightViewProjection();
bool SkinCastersWanted();

}  // namespace ShadowCasters

#endif  // ZANVIL_RENDER_MODELS_SHADOW_CASTERS_H_
