#include "render/models/shadow_casters.h"

namespace ShadowCasters {

// No shadow maps are drawn yet: nothing casts and nothing receives.
bool IsActive() { return false; }
void AddInstanceCaster(RFW::ModelInstance*, const cMatrix&) {}
const cMatrix* LightViewProjection() { return nullptr; }
bool SkinCastersWanted() { return false; }

}  // namespace ShadowCasters
