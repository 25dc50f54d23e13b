/*
 * Runs a layout's chains of links: each link asks for a number of successes, and filling it sends
 * a spark on to the next. `Start` binds the layout, `Update` waits until the game is ready, then
 * drives countdowns, completion, the spark's flight and the beam, while `AddFill` and its callers
 * report the player's work. Progress sits in one shared `g_state`, and effects, sound, camera and
 * panel are reached through `g_links`. The panel's movie takes part in the control flow: a full
 * link completes only after `OnMovieEvent` or a recount has set `kFillingIdle`.
 */
#include "gameplay/chains/zanvil_chain.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>

#include "datamodel/schema_objects/schema_objects.h"
#include "framework/math/geometry.h"
#include "objects/collision/collision_mesh.h"
#include "objects/gob/game_objects.h"
#include "objects/render_plugin/render_plugin.h"

namespace ZanvilChain {
namespace {

constexpr const char* kIcons[5] = {"MaterialReskinImage", "ScenePropsImage", "DecoratorBrushImage",
                                   "StickyTagImage", "AcetateImage"};
// Lies beyond the index of the last link in a chain of up to 999 links, so `Current` returns null
// while the chain number still tells which chain was finished.
constexpr int32_t kLinkDone = 999;
constexpr int32_t kAudioFill = 61;
constexpr int32_t kAudioPipsFull = 62;
constexpr int32_t kAudioSparkLeaves = 63;
constexpr int32_t kAudioChainDone = 64;
constexpr int32_t kAudioLinkBurst = 65;
constexpr int32_t kAudioSparkArrives = 66;
constexpr int32_t kAudioNextLink = 83;
constexpr float kPi = 3.14159265f;

ChainLinks g_defaultLinks;
ChainLinks* g_links = &g_defaultLinks;
State g_state;
// Borrowed pointers, not copies: layout and block must stay alive until `Stop` or the next
// `Start`. With either one null, `ChainCount` is 0 and the lookups below return null.
const datamodel::Layout* g_layout = nullptr;
const datamodel::StoredBlock* g_block = nullptr;

int32_t ChainCount() { return g_layout != nullptr && g_block != nullptr ? static_cast<int32_t>(g_layout->Chains.count) : 0; }

const datamodel::Chain* ChainAt(int32_t i) {
  if (i < 0 || i >= ChainCount()) return nullptr;
  const datamodel::Chain* chains = g_layout->Chains.In(*g_block);
  return chains != nullptr ? &chains[i] : nullptr;
}

const datamodel::ChainLink* LinkAt(int32_t chain, int32_t link) {
  const datamodel::Chain* c = ChainAt(chain);
  if (c == nullptr || link < 0 || link >= static_cast<int32_t>(c->Links.count)) return nullptr;
  const datamodel::ChainLink* links = c->Links.In(*g_block);
  return links != nullptr ? &links[link] : nullptr;
}

const datamodel::ChainLink* Current() { return LinkAt(g_state.chain, g_state.link); }

// A link that asks for 0 successes is full from the start.
bool Full(const datamodel::ChainLink& link) { return static_cast<float>(link.SuccessCount) <= g_state.fill; }

// Rounds down, so a pip lights when it is fully earned: 3 of 8 gives 6 pips, 1 of 10 gives 1. A
// count of zero shows a full row instead of dividing by zero.
int32_t PipsOf(float fill, uint32_t count) {
  if (count == 0) return kPips;
  const float pips = fill / static_cast<float>(count) * kPips;
  return pips >= kPips ? kPips : static_cast<int32_t>(pips);
}

void StartCountdown() {
  // After the last chain there is nothing to wait for. Otherwise the wait is 120 seconds plus 120
  // times the random number, so 0.5 gives 180.
  if (g_state.chain >= ChainCount() - 1) return;
  g_state.countdown = 120.0f + 120.0f * g_links->NextRandom();
  g_state.countingDown = true;
}

// With `recount` the panel opens at the pips already earned, as after a restore or painting;
// without it a new link starts at 0.
void ShowPanel(bool recount) {
  const datamodel::ChainLink* link = Current();
  if ((g_state.flags & kRunning) == 0 || link == nullptr) return;
  int32_t pips = 0;
  if (recount) {
    pips = PipsOf(g_state.fill, link->SuccessCount);
    if (pips == kPips) {
      // A link that is already full gets no further pip animation to report back, so the flag that
      // lets `Update` complete it is set here.
      g_state.flags |= kFillingIdle;
      g_links->PlayAudioEvent(kAudioPipsFull);
    }
  }
  // Comes after the recount on purpose: the flag above is still updated in flight, but the panel
  // stays closed until the spark lands.
  if ((g_state.flags & kSparkFlying) != 0) return;
  char text[64];
  g_links->Hud("_root.ZanvilChainShow", "");
  std::snprintf(text, sizeof(text), "%d", pips);
  g_links->Hud("_root.ZanvilChainSetPips", text);
  // An unknown type borrows the first icon, which keeps the index inside the table; the movie
  // still receives the raw type number.
  const int32_t type = link->Type >= 0 && link->Type < 5 ? link->Type : 0;
  std::snprintf(text, sizeof(text), "%s %d", kIcons[type], link->Type);
  g_links->Hud("_root.ZanvilChainSetIcon", text);
  // Cleared until the movie reports `ShowFinished`.
  g_state.flags &= static_cast<uint8_t>(~kPanelShown);
}

void ClosePanel() {
  if ((g_state.flags & kRunning) == 0) return;
  g_links->Hud("_root.ZanvilChainSetPips", "0");
  g_links->Hud("_root.ZanvilChainClose", "");
  g_state.flags &= static_cast<uint8_t>(~kPanelClosed);
}

// Moves on to the next link with a spark flight, or ends the chain. The index advances first, so
// `Current` below already means the link the spark flies to, while `done` still gives the place it
// leaves.
void CompleteLink(const datamodel::ChainLink& done) {
  ++g_state.linksCompleted;
  ++g_state.link;
  g_state.flags &= static_cast<uint8_t>(~kFillingIdle);
  g_state.fill = 0;
  ClosePanel();
  g_links->StartEffect(kExplosion, LinkPosition(done));
  if (const datamodel::ChainLink* next = Current()) {
    g_state.flags |= kSparkFlying;
    g_state.flightStart = LinkPosition(done);
    g_state.flightTarget = LinkPosition(*next);
    g_state.flightTime = 0;
    g_links->FollowWithCamera();
    g_links->StartEffect(kTrail, g_state.flightStart);
    g_links->PlayAudioEvent(kAudioLinkBurst);
    g_links->PlayAudioEvent(kAudioSparkLeaves);
    g_links->StopEffect(kBeam);
    return;
  }
  g_links->Hud("_root.ZanvilChainFlurrish", "");
  g_links->StopEffect(kBeam);
  g_links->PlayAudioEvent(kAudioChainDone);
  ++g_state.chainsCompleted;
  if (g_links->HudLoaded()) {
    char spark[32];
    std::snprintf(spark, sizeof(spark), "ChainSpark%d", g_state.chain);
    g_links->RecordSpark(spark);
  }
  // On the home level even the last chain gets the ordinary message, and `StartCountdown` then
  // does nothing, as no chain follows.
  if (g_state.chain < ChainCount() - 1 || g_links->IsHomeLevel()) {
    g_links->ShowMessage("$GUI_ZANVIL_CHAINS_CHAIN_COMPLETE");
    StartCountdown();
  } else {
    g_links->ShowMessage("$GUI_ZANVIL_CHAINS_ALL_COMPLETE");
  }
  // Set last, since it makes `Current` null and thereby ends link handling until the next
  // `Advance`.
  g_state.link = kLinkDone;
}

}  // namespace

// Null brings back the default object, so `g_links` can be used without a check.
void SetLinks(ChainLinks* links) { g_links = links != nullptr ? links : &g_defaultLinks; }

const State& Get() { return g_state; }

// Full credit up to 5 units, none beyond 40 and a straight line between: 22.5 units give 0.5.
float FillAt(float distance) {
  if (distance < 5.0f) return 1.0f;
  if (distance > 40.0f) return 0.0f;
  return 1.0f - (distance - 5.0f) / 35.0f;
}

cVector LinkPosition(const datamodel::ChainLink& link) {
  // Links of type 4 have no place of their own and use the layout's back plane point; the others
  // float 0.75 above their stored position.
  if (link.Type == 4) {
    if (g_layout == nullptr) return {0, 30, -50, 0};
    return {g_layout->ZanvilChainBackPlanePositionX, g_layout->ZanvilChainBackPlanePositionY,
            g_layout->ZanvilChainBackPlanePositionZ, 0};
  }
  return {link.Position.X, link.Position.Y + 0.75f, link.Position.Z, 0};
}

// The straight line plus a sine arch: `kArcHeight` is added at p = 0.5 and nothing at either end.
cVector FlightPosition(const cVector& start, const cVector& target, float p) {
  return {start.x + (target.x - start.x) * p, start.y + (target.y - start.y) * p + kArcHeight * std::sin(kPi * p),
          start.z + (target.z - start.z) * p, 0};
}

void Start(const datamodel::Layout* layout, const datamodel::StoredBlock* block) {
  // Stopping first returns the camera and effects of the previous run before they are requested
  // again.
  if ((g_state.flags & kSetUp) != 0) Stop();
  g_layout = layout;
  g_block = block;
  // Wipes all progress, so `Restore` has to be called after `Start`. `kRunning` stays off until
  // `Update` finds the game ready.
  g_state = State();
  g_state.flags = kSetUp;
  g_links->RegisterCamera();
  g_links->RequestEffects();
}

void Stop() {
  if ((g_state.flags & kSetUp) == 0) return;
  g_links->UnregisterCamera();
  g_links->ReleaseEffects();
  // Must come before the flags are cleared, because `ClosePanel` does nothing unless `kRunning` is
  // set.
  ClosePanel();
  g_state.flags = 0;
  g_layout = nullptr;
  g_block = nullptr;
}

// Only stores the saved place; the first `Advance` acts on it. A negative, infinite or NaN fill
// becomes 0, as it would upset the comparison in `Full`.
void Restore(int32_t chain, int32_t link, float fill) {
  g_state.chain = chain;
  g_state.link = link;
  g_state.fill = std::isfinite(fill) && fill > 0 ? fill : 0;
  g_state.flags |= kRestored;
}

void Advance() {
  if (ChainCount() == 0) return;
  g_state.countdown = 0;
  g_state.countingDown = false;
  // The flag means "show the present place instead of moving on" and is used up here. If the saved
  // place is a finished chain, there is no link to show and the wait for the next chain begins.
  if ((g_state.flags & kRestored) != 0) {
    g_state.flags &= static_cast<uint8_t>(~kRestored);
    if (Current() == nullptr) {
      StartCountdown();
      return;
    }
    ShowPanel(true);
  } else {
    // With no chain left the call ends quietly, before the sound and the beam.
    if (g_state.chain + 1 >= ChainCount() || ChainCount() < 2) return;
    ++g_state.chain;
    g_state.link = 0;
    ShowPanel(false);
  }
  if (const datamodel::ChainLink* link = Current()) {
    if (link->Type != 4) g_links->StartEffect(kBeam, LinkPosition(*link));
  }
  g_links->PlayAudioEvent(kAudioNextLink);
}

// The panel gives way while painting and comes back with a recount, since fill may have been added
// meanwhile. During a flight the panel is left alone; the landing opens it.
void SetPainting(bool painting) {
  if (painting == g_state.painting) return;
  g_state.painting = painting;
  const datamodel::ChainLink* link = Current();
  if ((g_state.flags & kRunning) == 0 || link == nullptr || (g_state.flags & kSparkFlying) != 0) return;
  if (painting) {
    ClosePanel();
    return;
  }
  ShowPanel(true);
}

void Update(float seconds) {
  if ((g_state.flags & kSetUp) == 0) return;
  if ((g_state.flags & kRunning) == 0) {
    // The chains wait for a loaded HUD on a level other than the home level, with play neither
    // running nor requested.
    if (!g_links->PlayingOrRequested() && g_links->HudLoaded() && !g_links->IsHomeLevel() && ChainCount() > 0) {
      g_state.flags |= kRunning;
      // The first chain begins at its first link; a restored one where it was.
      if ((g_state.flags & kRestored) == 0) {
        g_state.chain = 0;
        g_state.link = 0;
        // Borrows the restore path for a fresh start; otherwise `Advance` would step straight to
        // chain 1 and leave out chain 0.
        g_state.flags |= kRestored;
      }
      Advance();
    }
    return;
  }
  if (g_state.countingDown) {
    g_state.countdown -= seconds;
    if (g_state.countdown <= 0) {
      g_state.countingDown = false;
      Advance();
    }
  }
  const datamodel::ChainLink* link = Current();
  // Being full is not enough: `AddFill` clears `kFillingIdle`, and the link waits until the movie
  // has finished counting its pips.
  if (link != nullptr && Full(*link) && (g_state.flags & kFillingIdle) != 0 &&
      (g_state.flags & kSparkFlying) == 0) {
    CompleteLink(*link);
    // `CompleteLink` has moved the index, so the old pointer names the finished link; the new one
    // is null at the end of a chain.
    link = Current();
  }
  // Runs before the null check, so the last explosion of a chain plays on when no link is left.
  g_links->AdvanceEffects(seconds);
  if (link == nullptr) return;
  if ((g_state.flags & kSparkFlying) != 0) {
    g_state.flightTime += seconds;
    const cVector& a = g_state.flightStart;
    const cVector& b = g_state.flightTarget;
    if (g_state.flightTime < kFlightSeconds) {
      const float p = g_state.flightTime / kFlightSeconds;
      // The beam travels the straight line while the trail follows the arch above it.
      g_links->PlaceEffect(kBeam, {a.x + (b.x - a.x) * p, a.y + (b.y - a.y) * p, a.z + (b.z - a.z) * p, 0});
      const cVector arc = FlightPosition(a, b, p);
      g_links->PlaceEffect(kTrail, arc);
      // Measures the camera's distance from the nearer of the two links: with z at -10 and 5 the
      // camera stays 30 behind the spark.
      const float back = 35.0f - std::max(a.z, b.z);
      g_links->PlaceCamera({arc.x, arc.y + 10.0f, arc.z + back, 0}, arc, kChainCameraAngle);
      g_state.cameraTarget = arc;
      return;
    }
    g_links->PlayAudioEvent(kAudioSparkArrives);
    // Has to be cleared before `ShowPanel` below, which refuses to open during a flight. `link` is
    // already the link the spark was flying to.
    g_state.flags &= static_cast<uint8_t>(~kSparkFlying);
    g_links->ReleaseCamera({g_state.cameraTarget.x, g_state.cameraTarget.y, 0, 0});
    g_links->StopEffect(kTrail);
    g_links->StartEffect(kExplosion, LinkPosition(*link));
    if (link->Type != 4) g_links->StartEffect(kBeam, LinkPosition(*link));
    ShowPanel(false);
    return;
  }
  cVector hit{};
  g_state.pointerHit = g_links->PointerHit(&hit);
  if (g_state.pointerHit) g_state.hitPoint = hit;
  float target = 0;
  g_state.proximity = 0;
  // The beam glows at 0.3 when the current mode fits the link and brightens as the pointer nears
  // it: 22.5 units away adds 0.7 * 0.5, giving 0.65. The added part is kept in `proximity`, which
  // `AddFill` later uses as the credit.
  if (link->Type >= 0 && link->Type <= 3 && g_links->CurrentModeType() == link->Type) {
    target = 0.3f;
    if (g_state.pointerHit) {
      const float dx = hit.x - link->Position.X, dy = hit.y - link->Position.Y, dz = hit.z - link->Position.Z;
      const float d = std::sqrt(dx * dx + dy * dy + dz * dz);
      if (d < 40.0f) {
        g_state.proximity = 0.7f * FillAt(d);
        target = 0.3f + g_state.proximity;
      }
    }
  }
  // Closes half the gap per update and stops once the difference is negligible.
  if (std::fabs(target - g_state.beam) >= 1.0f / 8388608.0f) g_state.beam += (target - g_state.beam) * 0.5f;
  g_links->SetBeamScale(g_state.beam);
}

// A negative distance means the caller has none, so the proximity from the last `Update` counts,
// or nothing if the pointer hit nothing. Links of type 4 earn a full step regardless of distance.
void AddFill(float distance) {
  const datamodel::ChainLink* link = Current();
  if ((g_state.flags & kSparkFlying) != 0 || link == nullptr || Full(*link)) return;
  const uint32_t count = link->SuccessCount;
  const int32_t before = PipsOf(g_state.fill, count);
  float f = 1.0f;
  if (link->Type != 4) f = distance >= 0 ? FillAt(distance) : (g_state.pointerHit ? g_state.proximity : 0.0f);
  // Written as a negation so that NaN is turned away as well.
  if (!(f > 0)) return;
  g_state.fill += f;
  // A last step that overfills the link still shows a full row: the panel
  // has 16 pips, never "22 of 16".
  char text[32];
  // The movie gets the pips before and after and counts between them: going from 3 to 4 of 8 sends
  // "6 8".
  std::snprintf(text, sizeof(text), "%d %d", before, PipsOf(g_state.fill, count));
  g_links->Hud("_root.ZanvilChainCountPips", text);
  g_state.flags &= static_cast<uint8_t>(~kFillingIdle);
  g_links->PlayAudioEvent(kAudioFill);
}

// Returns -1 when there is no link or the work was passed on to it; otherwise the type the current
// link asks for, so the caller can tell what was expected.
int32_t OnModeWork(int32_t type) {
  const datamodel::ChainLink* link = Current();
  if (link == nullptr) return -1;
  if ((g_state.flags & kRunning) != 0 && !g_state.countingDown && link->Type == type) {
    AddFill(-1.0f);
    return -1;
  }
  return link->Type;
}

// Credits painting by how close the painted surface comes to the link: among the object's
// triangles with this material, the one nearest to the link in world space sets the distance. Only
// links of type 0 respond.
void OnMaterialApplied(const gob::GameObject* object, int32_t material) {
  const datamodel::ChainLink* link = Current();
  if ((g_state.flags & kRunning) == 0 || g_state.countingDown || link == nullptr || link->Type != 0) return;
  const auto* render = object != nullptr ? static_cast<const gob::RenderComponent*>(
                                               object->components[gob::kPluginRender])
                                         : nullptr;
  const gob::CollisionMesh* mesh = render != nullptr ? render->GetPickingMeshHigh() : nullptr;
  if (mesh == nullptr) return;
  const cVector at{link->Position.X, link->Position.Y, link->Position.Z, 0};
  const cMatrix& m = object->matrix;
  // The matrix keeps its translation in row 3. Vertices go to world space because the link's
  // position is given there.
  auto world = [&m](const cVector& p) {
    return cVector{p.x * m.m[0][0] + p.y * m.m[1][0] + p.z * m.m[2][0] + m.m[3][0],
                   p.x * m.m[0][1] + p.y * m.m[1][1] + p.z * m.m[2][1] + m.m[3][1],
                   p.x * m.m[0][2] + p.y * m.m[1][2] + p.z * m.m[2][2] + m.m[3][2], 0};
  };
  float best = std::numeric_limits<float>::max();
  for (uint32_t i = 0; i < mesh->triangleCount; ++i) {
    gob::CollisionTriangle t;
    gob::DecodeTriangle(*mesh, i, &t);
    if (t.material != material) continue;
    cVector nearest;
    ClosestPointOnTriangle(nearest, world(t.a), world(t.b), world(t.c), at);
    const float dx = nearest.x - at.x, dy = nearest.y - at.y, dz = nearest.z - at.z;
    // Squared distances are enough to compare; the root is taken once at the end. If no triangle
    // has the material, `best` stays huge, `FillAt` gives 0 and `AddFill` changes nothing.
    best = std::min(best, dx * dx + dy * dy + dz * dz);
  }
  AddFill(std::sqrt(best));
}

// True in the short span when the chain's last link is full but its pips are still being counted;
// once `CompleteLink` has run, there is no current link.
bool IsLastLinkDone() {
  const datamodel::ChainLink* link = Current();
  const datamodel::Chain* chain = ChainAt(g_state.chain);
  return (g_state.flags & kFillingIdle) == 0 && link != nullptr && chain != nullptr && Full(*link) &&
         g_state.link == static_cast<int32_t>(chain->Links.count) - 1;
}

// Despite the name this needs a full link: it holds from the last success until `CompleteLink`
// moves on.
bool IsLinkActive() {
  const datamodel::ChainLink* link = Current();
  return (g_state.flags & kRunning) != 0 && link != nullptr && Full(*link);
}

// True whenever the chains run without a countdown, not just around the end of a chain.
bool IsFlourishPending() { return (g_state.flags & kRunning) != 0 && !g_state.countingDown; }

void OnMovieEvent(const char* event) {
  // Null becomes an empty string, which matches none of the events.
  const std::string e = event != nullptr ? event : "";
  // The call host that hears the movie plays the pips' sound itself.
  if (e == "PipCountFinished") {
    // This is what `Update` waits for before completing a full link; on a link that is not yet
    // full it has no effect there.
    g_state.flags |= kFillingIdle;
  } else if (e == "ShowFinished") {
    g_state.flags |= kPanelShown;
  } else if (e == "CloseFinished") {
    g_state.flags |= kPanelClosed;
  }
}

}  // namespace ZanvilChain
