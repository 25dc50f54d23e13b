// Creative chains: a level's ordered series of spots ("links"), each filled
// by decorating near it with one creation mode (type 0 material, 1 magnet
// props, 2 decorators, 3 sticky tags, 4 acetates). The current link shows
// on the HUD as an icon and 16 pips; work near it fills the pips; a full
// link bursts and a spark flies (3 s, arcing 8 units high) to the next; the
// last link of a chain records the spark "ChainSpark%d" and shows a message,
// and after a pause of 120 to 240 s the next chain begins.
//
// One static state, driven once per game update; the creation modes report
// their work. What it needs of the HUD, sound, unlocks, messages and the
// pointer comes through `ChainLinks` (defaults do nothing, no pointer hit).
// Positions are world units, times seconds. Main thread only. Bad input:
// chain and link indices from saves or data outside the layout's arrays
// make every operation on the current link do nothing.
#ifndef ZANVIL_GAMEPLAY_CHAINS_ZANVIL_CHAIN_H_
#define ZANVIL_GAMEPLAY_CHAINS_ZANVIL_CHAIN_H_

#include <cstdint>
#include <string>

#include "framework/math/vector_maths.h"

namespace datamodel {
struct Layout;
struct StoredBlock;
struct ChainLink;
}  // namespace datamodel

class ChainLinks {
 public:
  virtual ~ChainLinks() = default;
  // Calls on the HUD movie's root ("_root.ZanvilChainShow" ...); `args` is
  // the formatted text argument ("" for none).
  virtual void Hud(const char* method, const std::string& args) {
    (void)method;
    (void)args;
  }
  virtual bool HudLoaded() { return false; }
  virtual bool PlayingOrRequested() { return false; }
  virtual bool IsHomeLevel() { return false; }
  virtual void PlayAudioEvent(int32_t event) { (void)event; }
  virtual void RecordSpark(const char* name) { (void)name; }
  virtual void ShowMessage(const char* key) { (void)key; }
  // Random value in [0, 1) of the game's stream.
  virtual float NextRandom() { return 0.5f; }
  // Where the pointer's ray meets the scene; false when it meets nothing.
  virtual bool PointerHit(cVector* point) {
    (void)point;
    return false;
  }
  // The link type the current creation mode fills, -1 for none.
  virtual int32_t CurrentModeType() { return -1; }
  // The chain camera ("ZanvilChainsCamera"): registered while the chains
  // are set up, made current for a spark's flight (placed at `eye`, looking
  // at `target` with the vertical view angle in degrees) and released at its
  // end, when the editing camera's focus moves to `focus`.
  virtual void RegisterCamera() {}
  virtual void UnregisterCamera() {}
  virtual void FollowWithCamera() {}
  virtual void PlaceCamera(const cVector& eye, const cVector& target, float viewAngle) {
    (void)eye;
    (void)target;
    (void)viewAngle;
  }
  virtual void ReleaseCamera(const cVector& focus) { (void)focus; }
  // The three effects (ZanvilChain::kExplosion, kTrail, kBeam): requested at
  // start and released at stop; started and stopped at a place, moved, and
  // (the beam) scaled by its intensity.
  virtual void RequestEffects() {}
  virtual void ReleaseEffects() {}
  virtual void StartEffect(int32_t slot, const cVector& at) {
    (void)slot;
    (void)at;
  }
  virtual void StopEffect(int32_t slot) { (void)slot; }
  virtual void PlaceEffect(int32_t slot, const cVector& at) {
    (void)slot;
    (void)at;
  }
  virtual void SetBeamScale(float scale) { (void)scale; }
  virtual void AdvanceEffects(float seconds) { (void)seconds; }
};

namespace gob {
class GameObject;
}  // namespace gob

namespace ZanvilChain {

constexpr int kPips = 16;
// The effect slots.
constexpr int32_t kExplosion = 0;
constexpr int32_t kTrail = 1;
constexpr int32_t kBeam = 2;
constexpr float kFlightSeconds = 3.0f;
constexpr float kArcHeight = 8.0f;
constexpr float kChainCameraAngle = 70.0f;

enum Flags : uint8_t {
  kSetUp = 1,
  kRunning = 2,
  kFillingIdle = 4,
  kPanelShown = 8,
  kPanelClosed = 16,
  kRestored = 32,
  kSparkFlying = 64,
};

struct State {
  float countdown = 0;  // seconds left before the next chain; 0 = none
  bool countingDown = false;
  float fill = 0;
  uint8_t flags = 0;
  int32_t chain = 0;
  int32_t link = 0;
  cVector flightStart{}, flightTarget{};
  float flightTime = 0;
  float beam = 0;
  bool pointerHit = false;
  cVector hitPoint{};
  float proximity = 0;
  int32_t chainsCompleted = 0;
  int32_t linksCompleted = 0;
  cVector cameraTarget{};  // where the chain camera looks during a flight
  bool painting = false;
};

void SetLinks(ChainLinks* links);
const State& Get();

// The layout whose chains run (and the block its arrays resolve against);
// null stops.
void Start(const datamodel::Layout* layout, const datamodel::StoredBlock* block);
void Stop();
void Update(float seconds);
void Advance();
// One fill step; a negative distance uses the pointer proximity.
void AddFill(float distance);
// A creation mode's work on a link of `type`: fills when it matches the
// current link (answers -1), else answers the current link's type.
int32_t OnModeWork(int32_t type);
// The reskin mode's work: a link of type 0 fills by how near it stands to the
// object's triangles that carry `material` (the picked triangle's material id).
void OnMaterialApplied(const gob::GameObject* object, int32_t material);
bool IsLinkActive();
// Running and not counting down to the next chain.
bool IsFlourishPending();
// The last link of a chain is full and its pips still count up: the Game
// holds the player's input meanwhile.
bool IsLastLinkDone();
// The link's place (acetate links: the layout's back-plane position).
cVector LinkPosition(const datamodel::ChainLink& link);
// The arced spark position `p` (0..1) of the way along a flight.
cVector FlightPosition(const cVector& start, const cVector& target, float p);
// Fill of one step at that distance: 1 within 5, 0 beyond 40, linear between.
float FillAt(float distance);
// The movie's reports: "PipCountFinished", "ShowFinished", "CloseFinished".
void OnMovieEvent(const char* event);
// The paint mode comes in or goes: the level's world fades out for the
// painting, and the current link's panel goes with it until the painting
// ends, when it comes back with the link's pips.
void SetPainting(bool painting);
// Restores a saved position (chain, link, fill) after Start.
void Restore(int32_t chain, int32_t link, float fill);

}  // namespace ZanvilChain

#endif  // ZANVIL_GAMEPLAY_CHAINS_ZANVIL_CHAIN_H_
