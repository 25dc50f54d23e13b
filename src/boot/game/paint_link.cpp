#include "boot/game/paint_link.h"

#include <string>

#include "boot/game/hud_link.h"
#include "boot/game/living_link.h"
#include "framework/input/pointer/pointer.h"
#include "gameplay/audio_events/game_audio_events.h"
#include "gameplay/game/game.h"
#include "gameplay/levelstore/level_storage.h"
#include "gameplay/paint/acetate_style.h"
#include "gameplay/paint/paint_style.h"
#include "gameplay/unlock/unlock_manager.h"
#include "paint/manager/painter_manager.h"
#include "services/core/print.h"

namespace {

class GamePaintLinks final : public PaintLinks {
 public:
  void PointerPosition(float* x, float* y) override {
    const PointerState* state = Pointer::Get().GetPlayerState(0);
    *x = state != nullptr ? state->x : 0;
    *y = state != nullptr ? state->y : 0;
  }
  bool RadialMenuOpen() override { return (Game::Instance().PlayBlockFlags() & (1u << 1)) != 0; }
  bool MenuShown() override { return RadialMenuOpen() || LevelCoverflowShown(); }
  void ShowCoverflow(bool show) override { LevelShowCoverflow(show); }
  void PlayAudioEvent(int32_t event) override {
    if (GameAudio* audio = LivingGameAudio()) audio->PlayAudioEvent(event);
  }
  void SetLevelChanged() override { LevelStorage::Get().MarkBackdropChanged(); }
  bool IsUnlocked(int32_t unlockThreshold) override {
    return UnlockManager::Get().GetTotalSparks() >= unlockThreshold;
  }
  void StrokeEnded(const char* tool, int32_t paintedUpdates) override {
    if (paintedUpdates <= 0) return;
    Plim::PrintChannel(Plim::kPrintChStd, "zanvil: the player painted a stroke with %s over %d updates\n", tool,
                       paintedUpdates);
    ++strokes;
    tools = tool;
  }
  int strokes = 0;
  std::string tools;
};

class GameAcetateLinks final : public AcetateLinks {
 public:
  void PointerPosition(float* x, float* y) override {
    const PointerState* state = Pointer::Get().GetPlayerState(0);
    *x = state != nullptr ? state->x : 400;
    *y = state != nullptr ? state->y : 225;
  }
  void PlayAudioEvent(int32_t event) override {
    if (GameAudio* audio = LivingGameAudio()) audio->PlayAudioEvent(event);
  }
  void SetLevelChanged() override { LevelStorage::Get().MarkLevelChanged(); }
  void Laid(uint16_t key, float x, float y) override {
    Plim::PrintChannel(Plim::kPrintChStd, "zanvil: the player laid acetate %u at (%.0f, %.0f)\n",
                       static_cast<unsigned>(key), x, y);
    ++laid;
  }
  void Refused() override {
    Plim::PrintChannel(Plim::kPrintChStd, "zanvil: the acetate budget is full: the sheet was refused\n");
    ++refused;
  }
  int laid = 0;
  int refused = 0;
};

GamePaintLinks g_links;
GameAcetateLinks g_acetateLinks;
int g_acetatesSaved = -1;
int g_acetatesRestored = 0;
bool g_linked = false;
unsigned long long g_quads = 0;
// Painted texels (alpha below half) in the saved and the restored painting;
// -1 when there was none.
int g_savedTexels = -1;
int g_restoredTexels = -1;
constexpr int kTexels = cPainterManager::kBackdropSize * cPainterManager::kBackdropSize;

}  // namespace

void InstallPaintLink() {
  PaintStyle& mode = PaintStyle::Get();
  mode.SetLinks(&g_links);
  mode.SetPainter(cPainterManager::sInstance);
  AcetateStyle& acetates = AcetateStyle::Get();
  acetates.SetLinks(&g_acetateLinks);
  acetates.SetPainter(cPainterManager::sInstance);
  if (!g_linked) {
    Game::Instance().LinkMode(&mode);
    Game::Instance().LinkMode(&acetates);
  }
  g_linked = true;
  g_acetateLinks.laid = g_acetateLinks.refused = 0;
  g_acetatesSaved = -1;
  g_acetatesRestored = 0;
  g_links.strokes = 0;
  g_links.tools.clear();
  g_quads = 0;
  g_savedTexels = g_restoredTexels = -1;
}

void NotePaintingSaved(const uint8_t* bgra) {
  g_savedTexels = 0;
  for (int i = 0; i < kTexels; ++i) g_savedTexels += bgra[4 * i + 3] < 128;
}

void NoteAcetatesSaved(int count) {
  g_acetatesSaved = count;
  g_acetatesRestored = 0;
}

void NoteAcetateRestored() { ++g_acetatesRestored; }

void NotePaintingNotCopied() { g_savedTexels = -2; }

void NotePaintingRestored(const uint32_t* words) {
  g_restoredTexels = 0;
  for (int i = 0; i < kTexels; ++i) g_restoredTexels += (words[i] >> 24) < 128;
}

void RemovePaintLink() {
  PaintStyle& mode = PaintStyle::Get();
  if (Game::Instance().CurrentMode() == &mode) Game::Instance().SetCurrentMode(nullptr);
  mode.SetLinks(nullptr);
  mode.SetPainter(nullptr);
  AcetateStyle& acetates = AcetateStyle::Get();
  if (Game::Instance().CurrentMode() == &acetates) Game::Instance().SetCurrentMode(nullptr);
  acetates.SetLinks(nullptr);
  acetates.SetPainter(nullptr);
  if (cPainterManager::sInstance != nullptr) g_quads = cPainterManager::sInstance->strokeQuads;
}

void PrintPaintSummary() {
  if (g_acetateLinks.laid > 0 || g_acetateLinks.refused > 0) {
    Plim::PrintChannel(Plim::kPrintChStd, "zanvil: summary: acetates: %d laid, %d refused by the full budget\n",
                       g_acetateLinks.laid, g_acetateLinks.refused);
    if (g_acetatesSaved >= 0)
      Plim::PrintChannel(Plim::kPrintChStd,
                         "zanvil: summary: acetates: the save holds %d, the restart from that save brought back %d\n",
                         g_acetatesSaved, g_acetatesRestored);
  }
  const cPainterManager* painter = cPainterManager::sInstance;
  const unsigned long long quads = painter != nullptr && painter->strokeQuads > g_quads ? painter->strokeQuads : g_quads;
  if (g_links.strokes == 0 && quads == 0) return;
  Plim::PrintChannel(Plim::kPrintChStd,
                     "zanvil: summary: painting: %d stroke%s (last with %s), %llu dabs queued into the backdrop\n",
                     g_links.strokes, g_links.strokes == 1 ? "" : "s", g_links.tools.c_str(),
                     quads);
  if (g_savedTexels == -2) {
    Plim::PrintChannel(Plim::kPrintChStd,
                       "zanvil: summary: painting: NOT saved: the device gave no copy of the painting\n");
  } else if (g_savedTexels >= 0) {
    Plim::PrintChannel(Plim::kPrintChStd,
                       "zanvil: summary: painting: %d texels painted when the level was saved, %d in the painting "
                       "the restart from that save brought back\n",
                       g_savedTexels, g_restoredTexels < 0 ? 0 : g_restoredTexels);
  }
}
