#include "boot/game/tutorial_link.h"

#include <optional>
#include <set>
#include <string>
#include <utility>

#include "boot/game/puzzle_screens_link.h"
#include "frontend/tutorials/tutorial_boxes.h"
#include "frontend/tutorials/tutorials.h"
#include "gameplay/game/game.h"
#include "gameplay/game/game_parts.h"
#include "gameplay/objects/level_objects.h"
#include "gameplay/placement/object_placement.h"
#include "gameplay/tutorial/puzzle_tutorial.h"
#include "objects/gob/game_objects.h"
#include "services/core/print.h"

namespace {

struct TutorialReport {
  std::string script;
  int32_t texts = 0;
  std::string lastText;
  std::set<int32_t> steps;
  bool finished = false;
  std::string notRepeated;
};

TutorialReport g_report;
uint32_t g_savedBits = 0;  // a profile's word taken in before the link is up

class TutorialLink final : public GameTutorials, public TutorialWorld, public TutorialsHost {
 public:
  explicit TutorialLink(TutorialLinkHooks hooks) : hooks_(std::move(hooks)) {
    manager.AddScript(&puzzle);
    manager.Init(this, this);
    manager.ApplyTutorialFlagBits(g_savedBits);
  }

  // GameTutorials: the Game calls the slot only while a level is in.
  void TutorialUpdate(GameActionSet& actions) override {
    manager.SetEnabled(true);
    NoteDoneTutorialOfLevel();
    manager.Update(actions);
    if (TutorialScript* s = manager.GetCurrent()) {
      g_report.script = s->GetName();
      g_report.steps.insert(s->CurrentStep());
    }
    if (puzzle.Done() && g_report.script == puzzle.GetName() && !g_report.finished) {
      g_report.finished = true;
      Plim::PrintChannel(Plim::kPrintChStd, "zanvil: tutorial: %s finished\n", puzzle.GetName());
    }
  }

  // TutorialWorld.
  bool PuzzleLoaded() override { return gCurrentPuzzle != nullptr; }
  int32_t PuzzleScreenState() override { return CurrentPuzzleFlowState(); }
  bool TutorialTextsHidden() override { return hooks_.hudShown && !hooks_.hudShown(); }
  void ShowSubtitleBoxMessage(const char* text, int32_t y, bool showPrompt) override {
    ::ShowSubtitleBoxMessage({}, text, y, showPrompt);
    Shown("subtitle box", text);
  }
  void ShowTutorialSideBoxMessage(const char* text, bool showPrompt) override {
    ::ShowTutorialSideBoxMessage({}, text, showPrompt);
    Shown("side box", text);
  }
  // The world's and the manager's close: the one box.
  void CloseTutorialBox() override { ::CloseTutorialBox(); }
  bool IsEditMode() override { return Game::Instance().IsEditMode(); }
  bool PlacementHasPreview() override {
    ObjectPlacementStyle& mode = ObjectPlacementStyle::Get();
    return Game::Instance().CurrentMode() == &mode && mode.Preview() != nullptr;
  }
  uint32_t CountPlacedObjects() override {
    uint32_t n = 0;
    gob::GameObjectManager& objects = gob::GameObjectManager::Get();
    for (gob::GameObject* o = objects.FirstObject(); o != nullptr; o = objects.NextObject(o)) {
      if (o->GetRoot() == o && (o->flags & gob::kFlagPlacedByPlayer) != 0 && (o->flags & gob::kFlagMagnetHeld) == 0)
        ++n;
    }
    return n;
  }
  int32_t PuzzleFlowState() override { return CurrentPuzzleFlowState(); }

  // TutorialsHost.
  int32_t GameMode() override { return Game::Instance().GameMode(); }
  TutorialLevelState LevelState() override {
    TutorialLevelState s;
    s.levelName = hooks_.levelName ? hooks_.levelName() : "";
    s.puzzleLoaded = gCurrentPuzzle != nullptr;
    s.puzzleHash = gCurrentPuzzle != nullptr ? gCurrentPuzzle->PuzzleName.hash : 0;
    s.gameMode = Game::Instance().GameMode();
    return s;
  }
  void ResetWorld() override {
    if (hooks_.resetWorld) hooks_.resetWorld();
  }

  Tutorials manager;
  PuzzleTutorial puzzle;

 private:
  // Said only for a box whose movie is up to draw it.
  void Shown(const char* box, const char* text) {
    FeTutorialTextBox* screen = TutorialBoxScreen();
    if (screen == nullptr || !screen->HasMovie()) {
      Plim::PrintChannel(Plim::kPrintChAlert, "zanvil: tutorial: the %s for \"%s\" has no movie\n", box, text);
      return;
    }
    Plim::PrintChannel(Plim::kPrintChStd, "zanvil: tutorial: %s %s shows \"%s\"\n", box,
                       screen->GetMovieSlot()->file.c_str(), text);
    ++g_report.texts;
    g_report.lastText = text;
  }

  // A finished tutorial whose level is current is not shown again; said once.
  void NoteDoneTutorialOfLevel() {
    if (!g_report.notRepeated.empty() || manager.GetCurrent() != nullptr || !puzzle.Done()) return;
    if (g_report.script == puzzle.GetName()) return;  // finished in this run
    if (!IsTutorialLevel(puzzle.GetLevelIndex(), LevelState())) return;
    g_report.notRepeated = puzzle.GetName();
    Plim::PrintChannel(Plim::kPrintChStd, "zanvil: tutorial: %s is done in this profile; not shown again\n",
                       puzzle.GetName());
  }

  TutorialLinkHooks hooks_;
};

std::optional<TutorialLink> g_link;

}  // namespace

GameTutorials* InstallTutorialLink(TutorialLinkHooks hooks) {
  g_report = TutorialReport();
  g_link.emplace(std::move(hooks));
  return &*g_link;
}

void RemoveTutorialLink() {
  if (g_link.has_value()) g_savedBits = g_link->manager.TutorialFlagBits();
  DestroyTutorialBox();
  g_link.reset();
}

uint32_t TutorialLinkFlags() { return g_link.has_value() ? g_link->manager.TutorialFlagBits() : g_savedBits; }

void ApplyTutorialLinkFlags(uint32_t bits) {
  g_savedBits = bits;
  if (g_link.has_value()) g_link->manager.ApplyTutorialFlagBits(bits);
}

bool RestartTutorialForLevel() {
  if (!g_link.has_value()) return false;
  if (TutorialScript* running = g_link->manager.GetCurrent()) {
    Plim::PrintChannel(Plim::kPrintChStd, "zanvil: tutorial: %s is running already\n", running->GetName());
    return true;
  }
  if (!g_link->manager.RestartForLevel(true)) return false;
  Plim::PrintChannel(Plim::kPrintChStd, "zanvil: tutorial: %s restarted\n", g_link->manager.GetCurrent()->GetName());
  return true;
}

void StopCurrentTutorial() {
  if (!g_link.has_value() || g_link->manager.GetCurrent() == nullptr) return;
  Plim::PrintChannel(Plim::kPrintChStd, "zanvil: tutorial: %s skipped\n", g_link->manager.GetCurrent()->GetName());
  g_link->manager.StopCurrent();
}

void PrintTutorialSummary() {
  const TutorialReport& r = g_report;
  if (!r.script.empty()) {
    std::string steps;
    for (int32_t s : r.steps) steps += (steps.empty() ? "" : " ") + std::to_string(s);
    Plim::PrintChannel(Plim::kPrintChStd,
                       "zanvil: summary: tutorial %s shown: %d text%s (the last %s); steps reached %s; %s\n",
                       r.script.c_str(), r.texts, r.texts == 1 ? "" : "s",
                       r.lastText.empty() ? "none" : r.lastText.c_str(), steps.c_str(),
                       r.finished ? "finished" : "not finished");
  }
  if (!r.notRepeated.empty())
    Plim::PrintChannel(Plim::kPrintChStd, "zanvil: summary: tutorial %s: done in this profile, not repeated\n",
                       r.notRepeated.c_str());
}
