/*
 * Gives the creative chains their way into the game: HUD movie, audio, unlocks, messages, chain
 * camera and effects, all through one static links object. UpdateChainLink drives them: a changed
 * layout stops the old chains and starts the new ones, then the movie's reports are delivered,
 * then the chains advance one step. A restored place waits in a pending record until chains run
 * for the current layout. Removal stops the chains while the links are still attached, and only
 * then frees effects and camera and detaches.
 */
#include "boot/game/chain_link.h"

#include <cmath>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "boot/game/effect_handles_link.h"
#include "boot/game/hud_link.h"
#include "boot/game/living_link.h"
#include "boot/game/placement_link.h"
#include "framework/text/name_hash.h"
#include "framework/time/time_manager.h"
#include "frontend/gfx/gfx_manager.h"
#include "frontend/hub/level_select_hub.h"
#include "frontend/puzzle/message_screens.h"
#include "gameplay/audio_events/game_audio_events.h"
#include "gameplay/cameras/camera_manager.h"
#include "gameplay/cameras/game_cameras.h"
#include "gameplay/chains/zanvil_chain.h"
#include "gameplay/game/game.h"
#include "gameplay/game/game_call_host.h"
#include "gameplay/hud/hud_flow.h"
#include "gameplay/hud/hud_screen.h"
#include "gameplay/objects/level_objects.h"
#include "gameplay/unlock/unlock_manager.h"
#include "objects/collision/collision_mesh.h"
#include "objects/gob/game_objects.h"
#include "render/framework/render_cameras.h"
#include "services/core/print.h"

namespace {

// A fixed step: each UpdateChainLink call advances the chains by 40 ms whatever time really
// passed, so it is meant to run 25 times a second.
constexpr float kUpdateSeconds = 0.040f;

class GameChainLinks final : public ChainLinks {
 public:
  // The chain's calls come formatted ("%s %d", "%d %d"); the movie takes
  // each word as an argument of its own, numbers as numbers, so its panel
  // can pick the link's icon by name and count the pips.
  void Hud(const char* method, const std::string& args) override {
    MovieSlot* hud = LevelHudMovie();
    // Without a movie the call is dropped, not queued.
    if (hud == nullptr) return;
    if (args.empty()) {
      InvokeMovie(hud, method);
      return;
    }
    std::vector<MovieValue> values;
    std::istringstream words(args);
    for (std::string word; words >> word;) {
      char* end = nullptr;
      const long number = std::strtol(word.c_str(), &end, 10);
      // A word is a number only if strtol consumed all of it: "3" is passed as 3, while "3a" or an
      // icon name stays a string.
      values.push_back(end != nullptr && *end == '\0' ? MovieValue::Number(static_cast<double>(number))
                                                       : MovieValue::String(word));
    }
    InvokeMovieArgs(hud, method, values);
  }
  bool HudLoaded() override { return LevelHudMovie() != nullptr; }
  bool PlayingOrRequested() override { return Game::Instance().GameMode() != 0; }
  bool IsHomeLevel() override { return level == "Home"; }
  void PlayAudioEvent(int32_t event) override {
    if (GameAudio* audio = LivingGameAudio()) audio->PlayAudioEvent(event);
  }
  // The spark counts at once: the HUD's sparks number and the hub's level
  // states (a door the spark opened) follow it.
  void RecordSpark(const char* name) override {
    // The level name is the one UpdateChainLink stored. Both hashes ignore case, so spelling a
    // name in other capitals records the same item.
    UnlockManager::Get().RecordItem(HashNameNoCase(level.c_str()), HashNameNoCase(name));
    sparks += (sparks.empty() ? "" : ", ") + std::string(name);
    if (HUDScreen* screen = HUDScreen::Current()) screen->UpdateSparks();
    LevelSelectHub::Get().UpdateLevelStates();
  }
  // The message screen over the level, once the HUD has made way for it
  // (a HUD that will not yield skips the message); the player's input is
  // held while it is up.
  void ShowMessage(const char* key) override {
    if (!FeHUDFlow::Get().CancelTask()) return;
    FeMessageFlow::ShowChainMessage({&MessageClosed, nullptr}, key);
    Game::Instance().HoldInput();
    // Reached only when the message was shown, so the summary leaves out skipped ones.
    messages += (messages.empty() ? "" : ", ") + std::string(key);
  }
  // What the chain's spark unlocked follows its message: the game-complete
  // messages, a level that opened, or else the HUD again.
  static void MessageClosed(void*) {
    UnlockManager& unlocks = UnlockManager::Get();
    const int32_t pending = unlocks.GetUnlockEvent();
    // Cleared before the next screen opens, so the same event is not announced twice. Its sign
    // picks the screen: -2 goes to the game-complete messages with that number, 5 announces a
    // level, 0 brings the HUD back.
    unlocks.ClearUnlockEvent();
    if (pending < 0) {
      FeMessageFlow::ShowGameComplete({&UnlockClosed, nullptr}, pending);
    } else if (pending > 0) {
      FeMessageFlow::ShowLevelUnlock({&UnlockClosed, nullptr}, nullptr, "$GUI_LEVEL_UNLOCKED");
    } else {
      FeHUDFlow::Get().EnsureShown();
    }
  }
  static void UnlockClosed(void*) { FeHUDFlow::Get().EnsureShown(); }
  // A linear congruential step that wraps at 32 bits. The weak low 8 bits are dropped and the
  // other 24 divided by 2^24, which a float holds exactly, so the result lies in [0, 1) and never
  // reaches 1. The fixed seed repeats the same sequence on every run.
  float NextRandom() override {
    seed = seed * 1664525u + 1013904223u;
    return static_cast<float>(seed >> 8) / 16777216.0f;
  }
  // Casts a ray from camera 0 through the pointer's place on the z = 0 plane and returns the
  // nearest object hit. The direction is normalised, then stretched to 10000 units: from an eye at
  // (0, 0, 40) to the pointer at (30, 0), the offset (30, 0, -40) has length 50, k is 200 and the
  // ray runs (6000, 0, -8000).
  bool PointerHit(cVector* point) override {
    RFW::sCameraUpdate c{};
    RFW::Cameras::GetMatrix(0, &c);
    float x, y;
    PlacementPointer(&x, &y);
    const cVector origin{c.Pos.x, c.Pos.y, c.Pos.z, 0};
    const float dx = x - origin.x, dy = y - origin.y, dz = -origin.z;
    const float length = std::sqrt(dx * dx + dy * dy + dz * dz);
    // Written as a negation so that a NaN length is refused too, along with an eye practically on
    // the target point, where the division would blow up.
    if (!(length > 1e-6f)) return false;
    const float k = 10000.0f / length;
    gob::NearestObjectHitQuery nearest;
    const gob::CollisionRay ray = gob::MakeCollisionRay(origin, {dx * k, dy * k, dz * k, 0});
    if (!gob::PickObjects(ray, nearest, -1, 0, nullptr)) return false;
    return nearest.GetHitMatrix(nullptr, nullptr, point, nullptr, nullptr);
  }
  // The numbers are spelled out rather than cast from the enum, so reordering the kinds does not
  // shift them. No mode and any other kind both give -1.
  int32_t CurrentModeType() override {
    const ToolStyle* mode = Game::Instance().CurrentMode();
    if (mode == nullptr) return -1;
    switch (mode->GetKind()) {
      case ToolStyle::Kind::kReskin:
        return 0;
      case ToolStyle::Kind::kMagnet:
        return 1;
      case ToolStyle::Kind::kDecorate:
        return 2;
      case ToolStyle::Kind::kStickyTag:
        return 3;
      case ToolStyle::Kind::kAcetate:
        return 4;
      default:
        return -1;
    }
  }

  void RegisterCamera() override {
    camera.Register(kCameraName);
    cameraRegistered = true;
  }
  void UnregisterCamera() override {
    // The flag lets this be called again, as RemoveChainLink does, without releasing a camera that
    // is no longer registered.
    if (!cameraRegistered) return;
    CameraManager::Get().ReleaseCamera(kCameraName, -1.0f);
    camera.Unregister();
    cameraRegistered = false;
  }
  void FollowWithCamera() override {
    if (cameraRegistered) CameraManager::Get().SetCamera(kCameraName, -1.0f, false);
  }
  void PlaceCamera(const cVector& eye, const cVector& target, float viewAngle) override {
    camera.state.position = eye;
    camera.state.target = target;
    camera.state.FovV = viewAngle;
    camera.flags |= Camera::kChanged;
  }
  // The editing camera's focus is moved before the chain camera lets go, so the view comes back to
  // where the chain ended. Flights are counted here, at the end; a camera taken away by
  // UnregisterCamera alone adds none.
  void ReleaseCamera(const cVector& focus) override {
    ZanvilCamera& editing = CameraManager::Get().game_camera();
    editing.focus.x = focus.x;
    editing.focus.y = focus.y;
    editing.focus.z = focus.z;
    if (cameraRegistered) CameraManager::Get().ReleaseCamera(kCameraName, -1.0f);
    ++flights;
  }
  void RequestEffects() override {
    // Drops handles from an earlier request first, or they would be overwritten and never
    // released.
    ReleaseEffects();
    for (int32_t i = 0; i < 3; ++i) effectHandles[i] = effects.Request(kEffectNames[i]);
  }
  void ReleaseEffects() override {
    for (uint32_t& handle : effectHandles) {
      effects.Release(handle);
      // Zero marks an empty slot, which the other effect methods test before using a handle.
      handle = 0;
    }
  }
  void StartEffect(int32_t slot, const cVector& at) override {
    if (slot < 0 || slot > 2 || effectHandles[slot] == 0) return;
    // Placed before it is switched on, so it does not start at its previous position.
    PlaceEffect(slot, at);
    effects.SetActive(effectHandles[slot], true, Stamp(), 1.0f);
    ++effectsStarted[slot];
    // Only the explosion is timed; starting it again restarts the count.
    if (slot == ZanvilChain::kExplosion) burstStart = Stamp();
  }
  void StopEffect(int32_t slot) override {
    if (slot < 0 || slot > 2 || effectHandles[slot] == 0) return;
    effects.SetActive(effectHandles[slot], false, Stamp(), 0.0f);
  }
  // No rotation: the effect stands upright where it is put.
  void PlaceEffect(int32_t slot, const cVector& at) override {
    if (slot < 0 || slot > 2 || effectHandles[slot] == 0) return;
    cMatrix m = cMatrix::kIdentity;
    // Row 3 of the matrix holds the translation.
    m.m[3][0] = at.x;
    m.m[3][1] = at.y;
    m.m[3][2] = at.z;
    effects.SetTransform(effectHandles[slot], m, Stamp());
  }
  void SetBeamScale(float scale) override {
    if (effectHandles[ZanvilChain::kBeam] != 0)
      effects.SetBlendTarget(effectHandles[ZanvilChain::kBeam], scale);
  }
  // A burst is a burst: the effect named for it goes out after a moment
  // even when its file runs until stopped (as the demo's fireworks do).
  void AdvanceEffects(float) override {
    // The unsigned difference stays right when the clock wraps: from 0xFFFFFF00 to 0x100 it is 512
    // ticks. Clearing the start afterwards makes the stop happen once.
    if (burstStart != 0 && Stamp() - burstStart > kBurstTicks) {
      StopEffect(ZanvilChain::kExplosion);
      burstStart = 0;
    }
    for (uint32_t handle : effectHandles) {
      if (handle != 0) effects.UpdateTime(handle, Stamp());
    }
  }
  static uint32_t Stamp() { return static_cast<uint32_t>(TimeManager::GameClock()); }

  static constexpr const char* kCameraName = "ZanvilChainsCamera";
  static constexpr uint32_t kBurstTicks = 6000;  // 2 s
  // The order is tied to the slot numbers and to the summary, which reports index 0 as bursts, 1
  // as trails and 2 as beams.
  static constexpr const char* kEffectNames[3] = {"EL_Zanvil_Chain_Explode_Large", "EL_Zanvil_Chain_Trail",
                                                  "EL_Zanvil_Chain_Beam"};
  Camera camera;
  bool cameraRegistered = false;
  GameEffectLinks effects;
  uint32_t effectHandles[3] = {};
  int32_t effectsStarted[3] = {};
  int32_t flights = 0;
  uint32_t burstStart = 0;
  std::string level;
  std::string sparks;
  std::string messages;
  uint32_t seed = 0x2545F491u;
  // The layout UpdateChainLink last acted on; a difference from gCurrentLayout is what restarts
  // the chains.
  const datamodel::Layout* layout = nullptr;
  bool chains = false;
};

GameChainLinks g_links;

// A saved place waits for its level's chains to start.
struct PendingRestore {
  bool pending = false;
  int32_t chain = 0, link = 0;
  float fill = 0;
};
PendingRestore g_restore;

void ApplyPendingRestore() {
  if (!g_restore.pending || g_links.layout == nullptr) return;
  // Cleared before the call, so a saved place is applied once. While there is no layout it keeps
  // waiting.
  g_restore.pending = false;
  ZanvilChain::Restore(g_restore.chain, g_restore.link, g_restore.fill);
}

}  // namespace

void RestoreChainLink(int32_t chain, int32_t link, float fill) {
  // A newer request replaces one still waiting.
  g_restore = {true, chain, link, fill};
  // Chains already running for the level's layout take it at once.
  if (g_links.layout != nullptr && g_links.layout == gCurrentLayout) ApplyPendingRestore();
}

void InstallChainLink() { ZanvilChain::SetLinks(&g_links); }

void RemoveChainLink() {
  // Has to come before SetLinks(nullptr), while the chains can still reach their links.
  ZanvilChain::Stop();
  g_links.ReleaseEffects();
  g_links.UnregisterCamera();
  ZanvilChain::SetLinks(nullptr);
  // Forgetting the layout makes the first update after a new install start the chains afresh.
  g_links.layout = nullptr;
  g_restore = PendingRestore();
}

void UpdateChainLink() {
  if (gCurrentLayout != g_links.layout) {
    // The old chains stop while the stored level name is still theirs. A null layout ends here,
    // with nothing started.
    ZanvilChain::Stop();
    g_links.layout = gCurrentLayout;
    if (gCurrentLayout != nullptr && ObjectLevelManager::sInstance != nullptr) {
      const datamodel::StoredBlock* block = ObjectLevelManager::sInstance->CurrentBlock();
      // Set before Start, because IsHomeLevel and RecordSpark answer from this name. A layout
      // without a name gives an empty string.
      g_links.level = gCurrentLayout->LayoutName.In(*block) != nullptr ? gCurrentLayout->LayoutName.In(*block) : "";
      // Stays true once any layout had chains, so the summary is still printed if the run ends on
      // a level without them.
      g_links.chains = g_links.chains || gCurrentLayout->Chains.count > 0;
      ZanvilChain::Start(gCurrentLayout, block);
      // Follows Start, since the restored place belongs to the chains just started.
      ApplyPendingRestore();
    }
  }
  // The movie's reports reach the game's call host; they are handed on here.
  uint32_t& shown = ChainDisplayFlags();
  if ((shown & kChainPipsCounted) != 0) ZanvilChain::OnMovieEvent("PipCountFinished");
  if ((shown & kChainShowFinished) != 0) ZanvilChain::OnMovieEvent("ShowFinished");
  if ((shown & kChainCloseFinished) != 0) ZanvilChain::OnMovieEvent("CloseFinished");
  // Only these three bits are cleared, so each report is delivered once and other display flags
  // survive. Delivery comes before the step below, which therefore runs with the movie's reports
  // already handled.
  shown &= ~(kChainPipsCounted | kChainShowFinished | kChainCloseFinished);
  ZanvilChain::Update(kUpdateSeconds);
}

void PrintChainSummary() {
  if (!g_links.chains) return;
  const ZanvilChain::State& s = ZanvilChain::Get();
  Plim::PrintChannel(Plim::kPrintChStd,
                     "zanvil: summary: creative chains: %d link%s and %d chain%s completed; sparks: %s; "
                     "messages: %s\n",
                     s.linksCompleted, s.linksCompleted == 1 ? "" : "s", s.chainsCompleted,
                     s.chainsCompleted == 1 ? "" : "s", g_links.sparks.empty() ? "none" : g_links.sparks.c_str(),
                     g_links.messages.empty() ? "none" : g_links.messages.c_str());
  Plim::PrintChannel(Plim::kPrintChStd,
                     "zanvil: summary: creative chains: the chain camera flew %d time%s; effects started: "
                     "%d burst%s, %d trail%s, %d beam%s\n",
                     g_links.flights, g_links.flights == 1 ? "" : "s", g_links.effectsStarted[0],
                     g_links.effectsStarted[0] == 1 ? "" : "s", g_links.effectsStarted[1],
                     g_links.effectsStarted[1] == 1 ? "" : "s", g_links.effectsStarted[2],
                     g_links.effectsStarted[2] == 1 ? "" : "s");
}
