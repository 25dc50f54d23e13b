#include "boot/game/chain_link.h"

#include <cmath>
#include <string>

#include "boot/game/hud_link.h"
#include "boot/game/living_link.h"
#include "boot/game/placement_link.h"
#include "framework/text/name_hash.h"
#include "frontend/gfx/gfx_manager.h"
#include "gameplay/audio_events/game_audio_events.h"
#include "gameplay/chains/zanvil_chain.h"
#include "gameplay/game/game.h"
#include "gameplay/game/game_call_host.h"
#include "gameplay/objects/level_objects.h"
#include "gameplay/unlock/unlock_manager.h"
#include "objects/collision/collision_mesh.h"
#include "objects/gob/game_objects.h"
#include "render/framework/render_cameras.h"
#include "services/core/print.h"

namespace {

constexpr float kUpdateSeconds = 0.040f;

class GameChainLinks final : public ChainLinks {
 public:
  void Hud(const char* method, const std::string& args) override {
    MovieSlot* hud = LevelHudMovie();
    if (hud == nullptr) return;
    if (args.empty()) {
      InvokeMovie(hud, method);
    } else {
      InvokeMovie(hud, method, "%s", {MovieValue::String(args)});
    }
  }
  bool HudLoaded() override { return LevelHudMovie() != nullptr; }
  bool PlayingOrRequested() override { return Game::Instance().GameMode() != 0; }
  bool IsHomeLevel() override { return level == "Home"; }
  void PlayAudioEvent(int32_t event) override {
    if (GameAudio* audio = LivingGameAudio()) audio->PlayAudioEvent(event);
  }
  void RecordSpark(const char* name) override {
    UnlockManager::Get().RecordItem(HashNameNoCase(level.c_str()), HashNameNoCase(name));
    sparks += (sparks.empty() ? "" : ", ") + std::string(name);
  }
  void ShowMessage(const char* key) override {
    Plim::PrintChannel(Plim::kPrintChStd, "zanvil: creative chains: %s\n", key);
    messages += (messages.empty() ? "" : ", ") + std::string(key);
  }
  float NextRandom() override {
    seed = seed * 1664525u + 1013904223u;
    return static_cast<float>(seed >> 8) / 16777216.0f;
  }
  bool PointerHit(cVector* point) override {
    RFW::sCameraUpdate c{};
    RFW::Cameras::GetMatrix(0, &c);
    float x, y;
    PlacementPointer(&x, &y);
    const cVector origin{c.Pos.x, c.Pos.y, c.Pos.z, 0};
    const float dx = x - origin.x, dy = y - origin.y, dz = -origin.z;
    const float length = std::sqrt(dx * dx + dy * dy + dz * dz);
    if (!(length > 1e-6f)) return false;
    const float k = 10000.0f / length;
    gob::NearestObjectHitQuery nearest;
    const gob::CollisionRay ray = gob::MakeCollisionRay(origin, {dx * k, dy * k, dz * k, 0});
    if (!gob::PickObjects(ray, nearest, -1, 0, nullptr)) return false;
    *point = nearest.point;
    return true;
  }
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

  std::string level;
  std::string sparks;
  std::string messages;
  uint32_t seed = 0x2545F491u;
  const datamodel::Layout* layout = nullptr;
  bool chains = false;
};

GameChainLinks g_links;

}  // namespace

void InstallChainLink() { ZanvilChain::SetLinks(&g_links); }

void RemoveChainLink() {
  ZanvilChain::Stop();
  ZanvilChain::SetLinks(nullptr);
  g_links.layout = nullptr;
}

void UpdateChainLink() {
  if (gCurrentLayout != g_links.layout) {
    ZanvilChain::Stop();
    g_links.layout = gCurrentLayout;
    if (gCurrentLayout != nullptr && ObjectLevelManager::sInstance != nullptr) {
      const datamodel::StoredBlock* block = ObjectLevelManager::sInstance->CurrentBlock();
      g_links.level = gCurrentLayout->LayoutName.In(*block) != nullptr ? gCurrentLayout->LayoutName.In(*block) : "";
      g_links.chains = g_links.chains || gCurrentLayout->Chains.count > 0;
      ZanvilChain::Start(gCurrentLayout, block);
    }
  }
  // The movie's reports reach the game's call host; they are handed on here.
  uint32_t& shown = ChainDisplayFlags();
  if ((shown & kChainPipsCounted) != 0) ZanvilChain::OnMovieEvent("PipCountFinished");
  if ((shown & kChainShowFinished) != 0) ZanvilChain::OnMovieEvent("ShowFinished");
  if ((shown & kChainCloseFinished) != 0) ZanvilChain::OnMovieEvent("CloseFinished");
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
}
