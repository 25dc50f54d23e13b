/*
 * Keeps two time-stamped samples of an owner's transform and blends between them, and holds the
 * pointer to the current OrviHost along with the host's default operations. SetTransform
 * overwrites the older sample, flips the slots, works out a velocity and may ask the host for a
 * new zone; Evaluate later mixes the two samples for a given tick. Init has to run first, because
 * an empty sample is recognised by its time 0.
 */
#include "effects/orvi/orvi_locator.h"

namespace {

constexpr float kTicksToSeconds = 1.0f / 3000.0f;
// Not owned: whoever makes a host current has to keep it alive until another pointer, or null,
// replaces it.
OrviHost* g_host = nullptr;

// The unsigned subtraction wraps and the cast restores the sign, so the result holds across a
// counter overflow: 5 after 0xfffffffe gives 7, and the reverse gives -7.
int32_t TickDifference(uint32_t later, uint32_t earlier) { return static_cast<int32_t>(later - earlier); }

}  // namespace

OrviHost::~OrviHost() = default;
void OrviHost::RenderParticles(const OrviParticleState*, const cMatrix*, uint32_t, uint32_t, OrviEmitter*) {}
void OrviHost::CreateMaterialMesh(OrviMaterial*, const char*, uint32_t) {}
void OrviHost::ReleaseMaterialMesh(OrviMaterial*, uint32_t) {}
void OrviHost::CreateMaterialTexture(OrviMaterial*, const char*, const OrviMaterialNames&) {}
void OrviHost::ReleaseMaterialTexture(OrviMaterial*) {}
void OrviHost::LoadViewCamera(OrviEmitter*) {}
void OrviHost::EndEmitter(OrviEmitter*) {}
bool OrviHost::IsSphereVisible(const cVector&, float, uint32_t, const OrviLocator*, uint32_t) {
  return false;
}
void OrviHost::GetCameraMatrix(cMatrix& out) { cMatrix::SetIdentity(out); }
void OrviHost::SetCameraOffsets(const cVector&, const cVector&) {}
void OrviHost::CaptureDistortion() {}
uint32_t OrviHost::GetLightingColour(const cMatrix&) { return 0xff808080u; }
int32_t OrviHost::CreateLight(uint32_t, const OrviLightItem*) { return -1; }
void OrviHost::DestroyLight(int32_t, uint32_t) {}
void OrviHost::UpdateLight(int32_t, uint32_t, const OrviLightKey*, const cMatrix&, bool) {}
void OrviHost::DrawCube(const void*, const OrviGeomItem&, const OrviGeomEvaluation&, OrviInstanceContext&) {}
void OrviHost::DrawCylinder(const void*, const OrviGeomItem&, const OrviGeomEvaluation&,
                            OrviInstanceContext&) {}
void OrviHost::DrawQuad(const void*, const OrviGeomItem&, const OrviGeomEvaluation&, OrviInstanceContext&) {}
void OrviHost::DrawSphere(const void*, const OrviGeomItem&, const OrviGeomEvaluation&, OrviInstanceContext&) {
}
OrviHost* OrviHost::Current() { return g_host; }
void OrviHost::SetCurrent(OrviHost* host) { g_host = host; }

void OrviLocator::Init(OrviLocator* locator) {
  cMatrix::SetIdentity(locator->matrix);
  locator->velocity = {0, 0, 0, 0};
  for (int i = 0; i < 2; ++i) {
    locator->rotation[i] = {0, 0, 0, 1};
    locator->position[i] = {0, 0, 0, 0};
    locator->time[i] = 0;
  }
  locator->evaluatedAt = 0;
  locator->current = 0;
  locator->flags = kFlagRestart;
  locator->zone = kNoZone;
}

void OrviLocator::SetTransform(const cMatrix& matrix, OrviLocator* locator, uint32_t time) {
  const uint32_t a = locator->current & 1;
  const uint32_t b = a ^ 1;
  locator->position[a] = {matrix.m[3][0], matrix.m[3][1], matrix.m[3][2], 0.0f};
  locator->time[a] = time;
  cQuat::FromMatrix(matrix, locator->rotation[a]);
  locator->current = b;

  // Without two valid samples the velocity is zero, but control still reaches the zone refresh.
  if ((locator->flags & kFlagRestart) != 0 || locator->time[a] == 0 || locator->time[b] == 0) {
    locator->flags &= ~kFlagRestart;
    locator->velocity = {0, 0, 0, 0};
  } else {
    const float dt = static_cast<float>(TickDifference(locator->time[a], locator->time[b])) * kTicksToSeconds;
    // The sample is already stored here; a repeated or earlier time leaves velocity and zone as
    // they were and avoids a division by 0.
    if (dt <= 0.0f) return;
    const cVector& pa = locator->position[a];
    const cVector& pb = locator->position[b];
    // Moving 2 units in 50 ticks, a sixtieth of a second, gives 120 units per second.
    locator->velocity = {(pa.x - pb.x) / dt, (pa.y - pb.y) / dt, (pa.z - pb.z) / dt, 0.0f};
    if (!cVector::IsLongerThan(locator->velocity, 0.001f)) return;
  }
  if (g_host != nullptr) g_host->UpdateLocatorZone(locator);
}

void OrviLocator::Evaluate(OrviLocator* locator, uint32_t now) {
  if (locator->evaluatedAt == now) return;
  const uint32_t o = locator->current & 1;
  const uint32_t n = o ^ 1;
  const float dt = static_cast<float>(TickDifference(locator->time[n], locator->time[o])) * kTicksToSeconds;
  cMatrix newer;
  cQuat::ToMatrix(newer, locator->rotation[n]);
  const cVector& pn = locator->position[n];
  // Older times 0 to 2 divide to 0 and count as no sample; the newer transform is then used
  // unblended.
  if (dt > 0.0f && locator->time[o] / 3 != 0) {
    // With samples at 3000 and 3050, tick 3025 gives 0.5. The clamp below holds the newest
    // transform for later ticks instead of extrapolating.
    float f = static_cast<float>(TickDifference(now, locator->time[o])) * kTicksToSeconds / dt;
    f = f < 0.0f ? 0.0f : (f > 1.0f ? 1.0f : f);
    cMatrix older;
    cQuat::ToMatrix(older, locator->rotation[o]);
    for (int r = 0; r < 3; ++r) {
      for (int c = 0; c < 4; ++c) locator->matrix.m[r][c] = (1.0f - f) * older.m[r][c] + f * newer.m[r][c];
    }
    const cVector& po = locator->position[o];
    locator->matrix.m[3][0] = (1.0f - f) * po.x + f * pn.x;
    locator->matrix.m[3][1] = (1.0f - f) * po.y + f * pn.y;
    locator->matrix.m[3][2] = (1.0f - f) * po.z + f * pn.z;
  } else {
    locator->matrix = newer;
    locator->matrix.m[3][0] = pn.x;
    locator->matrix.m[3][1] = pn.y;
    locator->matrix.m[3][2] = pn.z;
  }
  locator->matrix.m[3][3] = 1.0f;
  locator->evaluatedAt = now;
}
