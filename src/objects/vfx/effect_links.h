// What object code asks of the effects runtime, which sits above it: effect
// handles requested by definition name (or its hash), switched on and off at
// a write stamp with a blend target, placed by matrix, tinted, faded, fed the
// update stamp, and let go of either at once or after they play out.
//
// The program installs links over the runtime; without them every request
// answers the handle 0 and nothing is shown. Handle 0 means none and is
// ignored by every other call. Main thread only.
#ifndef ZANVIL_OBJECTS_VFX_EFFECT_LINKS_H_
#define ZANVIL_OBJECTS_VFX_EFFECT_LINKS_H_

#include <cstdint>

#include "framework/math/vector_maths.h"

namespace gob {

class EffectLinks {
 public:
  virtual ~EffectLinks() = default;
  virtual uint32_t Request(const char* name) { return (void)name, 0; }
  virtual uint32_t RequestByHash(uint32_t hash) { return (void)hash, 0; }
  // The effect's activity: on from `stamp`, or stopping at `stamp`.
  virtual void SetActive(uint32_t handle, bool on, uint32_t stamp, float blendTarget) {
    (void)handle, (void)on, (void)stamp, (void)blendTarget;
  }
  virtual void SetBlendTarget(uint32_t handle, float blend) { (void)handle, (void)blend; }
  virtual void SetTransform(uint32_t handle, const cMatrix& m, uint32_t stamp) {
    (void)handle, (void)m, (void)stamp;
  }
  virtual void SetParticleTint(uint32_t handle, uint32_t tint) { (void)handle, (void)tint; }
  virtual void SetFade(uint32_t handle, float level) { (void)handle, (void)level; }
  virtual void UpdateTime(uint32_t handle, uint32_t stamp) { (void)handle, (void)stamp; }
  // Destroys the effect now and frees its records and definition.
  virtual void Release(uint32_t handle) { (void)handle; }
};

// Null restores the links that do nothing.
void SetEffectLinks(EffectLinks* links);
EffectLinks& GetEffectLinks();

}  // namespace gob

#endif  // ZANVIL_OBJECTS_VFX_EFFECT_LINKS_H_
