#include "boot/game/tutorial_link.h"

#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "boot/game/living_link.h"
#include "boot/game/puzzle_screens_link.h"
#include "framework/input/controller/controller_update.h"
#include "framework/time/time_manager.h"
#include "frontend/gfx/gfx_manager.h"
#include "frontend/puzzle/message_screens.h"
#include "frontend/tutorials/help_prompts.h"
#include "frontend/tutorials/tutorial_boxes.h"
#include "frontend/tutorials/tutorials.h"
#include "gameplay/game/game.h"
#include "gameplay/game/game_parts.h"
#include "gameplay/hud/hud_screen.h"
#include "gameplay/objects/level_objects.h"
#include "gameplay/placement/object_placement.h"
#include "gameplay/tutorial/level_tutorials.h"
#include "gameplay/tutorial/puzzle_tutorial.h"
#include "objects/gob/game_objects.h"
#include "services/core/print.h"

namespace {

// Action 7 (Enter, space, the pad's A) held: pair 4 of the navigation word.
constexpr uint32_t kNavigationAccept = 1u << 8;
constexpr float kClockTicksPerSecond = 3000.0f;

struct ScriptReport {
  std::string script;
  int32_t texts = 0;
  std::string lastText;
  std::set<int32_t> steps;
  bool finished = false;
  int32_t restarts = 0;  // redone from the radial menu
};

struct TutorialReport {
  std::vector<ScriptReport> scripts;  // in the order they first ran
  std::vector<std::string> notRepeated;
  int32_t prompts = 0;
  std::string lastPrompt;

  ScriptReport& Of(const char* name) {
    for (ScriptReport& r : scripts)
      if (r.script == name) return r;
    scripts.push_back(ScriptReport());
    scripts.back().script = name;
    return scripts.back();
  }
  const ScriptReport* Find(const char* name) const {
    for (const ScriptReport& r : scripts)
      if (r.script == name) return &r;
    return nullptr;
  }
};

TutorialReport g_report;
uint32_t g_savedBits = 0;  // a profile's word taken in before the link is up

class TutorialLink final : public GameTutorials,
                           public TutorialWorld,
                           public TutorialsHost,
                           public TutorialBoxHost,
                           public HelpPromptHost {
 public:
  explicit TutorialLink(TutorialLinkHooks hooks) : hooks_(std::move(hooks)), levelScripts_(MakeLevelTutorials()) {
    manager.AddScript(&puzzle);
    // Two tutorials wait for what this game does not have: the theme
    // park's first visit for the camera's scripted flight in, Chains for the
    // creative chain's links. Neither could get past its first steps, and
    // while current each would withhold the menus' options (Chains on every
    // level, as it follows the player out of the home level).
    for (auto& script : levelScripts_) {
      const std::string name = script->GetName();
      if (name != "ThemePark1" && name != "Chains") manager.AddScript(script.get());
    }
    manager.Init(this, this, this);
    manager.ApplyTutorialFlagBits(g_savedBits);
    SetTutorialBoxHost(this);
  }
  ~TutorialLink() override {
    TutorialMessageQueue::Destroy();
    SetTutorialBoxHost(nullptr);
  }

  // GameTutorials: the Game calls the slot only while a level is in.
  void TutorialUpdate(GameActionSet& actions) override {
    manager.SetEnabled(true);
    GatherObjects();
    NoteDoneTutorialOfLevel();
    HelpPrompt* before = manager.HelpPrompts().Current();
    manager.Update(actions);
    NotePrompt(before);
    if (TutorialScript* s = manager.GetCurrent()) {
      running_ = s;
      g_report.Of(s->GetName()).steps.insert(s->CurrentStep());
    } else if (running_ != nullptr) {
      ScriptReport& r = g_report.Of(running_->GetName());
      if (running_->Done() && !r.finished) {
        r.finished = true;
        Plim::PrintChannel(Plim::kPrintChStd, "zanvil: tutorial: %s finished\n", running_->GetName());
      }
      running_ = nullptr;
    }
  }

  // TutorialWorld.
  bool PuzzleLoaded() override { return gCurrentPuzzle != nullptr; }
  int32_t PuzzleScreenState() override { return CurrentPuzzleFlowState(); }
  bool TutorialTextsHidden() override { return hooks_.hudShown && !hooks_.hudShown(); }
  void ShowSubtitleBoxMessage(const char* text, int32_t y, bool showPrompt) override {
    ::ShowSubtitleBoxMessage({}, text, y, showPrompt);
    Shown("subtitle box", TutorialBoxScreen(), text);
  }
  void ShowTutorialSideBoxMessage(const char* text, bool showPrompt) override {
    ::ShowTutorialSideBoxMessage({}, text, showPrompt);
    Shown("side box", TutorialBoxScreen(), text);
  }
  // The world's and the manager's close: the one box.
  void CloseTutorialBox() override { ::CloseTutorialBox(); }
  void SetModalMessagePosition(int32_t y) override { ::SetModalMessagePosition(y); }
  bool OfferTutorialMessage(const char* text) override {
    const bool before = TutorialMessageQueue::Showing();
    const bool running = TutorialMessageQueue::Offer(text);
    if (!before && TutorialMessageQueue::Showing()) Shown("message box", TutorialMessageQueue::Screen(), text);
    if (!running)
      Plim::PrintChannel(Plim::kPrintChStd, "zanvil: tutorial: the player closed the message \"%s\"\n", text);
    return running;
  }
  bool IsEditMode() override { return Game::Instance().IsEditMode(); }
  bool PlacementHasPreview() override {
    ObjectPlacementStyle& mode = ObjectPlacementStyle::Get();
    return Game::Instance().CurrentMode() == &mode && mode.Preview() != nullptr;
  }
  uint32_t CountPlacedObjects() override { return ::CountPlacedObjects(*this); }
  int32_t PuzzleFlowState() override { return CurrentPuzzleFlowState(); }
  // The game's camera has no scripted flights: it is always settled.
  bool CameraSettled() override { return true; }
  uint32_t HeldTemplate() override {
    ObjectPlacementStyle& mode = ObjectPlacementStyle::Get();
    gob::GameObject* held = Game::Instance().CurrentMode() == &mode ? mode.Preview() : nullptr;
    return held != nullptr ? held->entryHash : 0;
  }
  const std::vector<TutorialObject>& Objects() override { return objects_; }
  uint32_t CompletionMask() override { return manager.TutorialFlagBits(); }

  // A message shown over the level (a chain's award) holds the input the
  // Game was told to hold until it closes.
  bool InputHoldingTaskRunning() override { return FeMessageFlow::Active(); }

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
  void ClearMessageClosed() override { TutorialMessageQueue::ClearClosed(); }

  // TutorialBoxHost.
  bool AcceptDown() override {
    int32_t pad = 0;
    if (!GetPrimaryPad(&pad)) pad = 0;
    return (GetNavigationPadState(pad).buttons & kNavigationAccept) != 0;
  }
  void PlayGameAudioEvent(int32_t event) override {
    if (GameAudio* audio = LivingGameAudio()) audio->PlayAudioEvent(event);
  }

  // HelpPromptHost.
  float Now() override { return static_cast<float>(TimeManager::GameClock()) / kClockTicksPerSecond; }
  bool HudUp() override { return HudMovie() != nullptr; }
  bool RadialMenuOpen() override { return HUDScreen::Current() != nullptr && HUDScreen::Current()->IsRadialMenuOpen(); }
  bool CoverflowShown() override { return HUDScreen::Current() != nullptr && HUDScreen::Current()->CoverflowShown(); }
  bool InputFocusHeld() override { return ScaleformGFxManager::FocusLevel() != 0; }
  bool PaintMode() override {
    ToolStyle* mode = Game::Instance().CurrentMode();
    return mode != nullptr && mode->GetKind() == ToolStyle::Kind::kPaint;
  }
  bool PuzzleOrTest() override {
    const int32_t mode = Game::Instance().GameMode();
    return mode >= 2 && mode <= 4;
  }
  bool HomeLevel() override {
    const char* level = hooks_.levelName ? hooks_.levelName() : "";
    return level != nullptr && std::string(level) == "Home";
  }
  bool EditMode() override { return Game::Instance().IsEditMode(); }
  bool CreationModeCurrent() override { return Game::Instance().CurrentMode() != nullptr; }
  // The player's puzzle played now: the loaded puzzle's name.
  std::string UgpName() override {
    const datamodel::StoredBlock* block =
        ObjectLevelManager::sInstance != nullptr ? ObjectLevelManager::sInstance->CurrentBlock() : nullptr;
    const char* name = gCurrentPuzzle != nullptr && block != nullptr ? gCurrentPuzzle->PuzzleName.In(*block) : nullptr;
    return name != nullptr ? name : "";
  }
  bool InvokeHud(const char* method, const char* text) override {
    return InvokeMovie(HudMovie(), method, "%s", {MovieValue::String(text)});
  }

  Tutorials manager;
  PuzzleTutorial puzzle;

 private:
  static MovieSlot* HudMovie() { return HUDScreen::Current() != nullptr ? HUDScreen::Current()->HudMovie() : nullptr; }

  // The live objects as the scripts see them, once per update.
  void GatherObjects() {
    objects_.clear();
    gob::GameObjectManager& objects = gob::GameObjectManager::Get();
    for (gob::GameObject* o = objects.FirstObject(); o != nullptr; o = objects.NextObject(o)) {
      if (o->GetRoot() != o) continue;
      TutorialObject t;
      t.templateHash = o->entryHash;
      t.name = o->name;
      t.placed = (o->flags & gob::kFlagPlacedByPlayer) != 0;
      t.held = (o->flags & gob::kFlagMagnetHeld) != 0;
      t.mirrored = (o->flags & gob::kFlagMirrored) != 0;
      objects_.push_back(t);
    }
  }

  // Said only for a box whose movie is up to draw it.
  void Shown(const char* box, FeTutorialTextBox* screen, const char* text) {
    if (screen == nullptr || !screen->HasMovie()) {
      Plim::PrintChannel(Plim::kPrintChAlert, "zanvil: tutorial: the %s for \"%s\" has no movie\n", box, text);
      return;
    }
    Plim::PrintChannel(Plim::kPrintChStd, "zanvil: tutorial: %s %s shows \"%s\"\n", box,
                       screen->GetMovieSlot()->file.c_str(), text);
    if (TutorialScript* s = manager.GetCurrent()) {
      ScriptReport& r = g_report.Of(s->GetName());
      ++r.texts;
      r.lastText = text;
    }
  }

  void NotePrompt(HelpPrompt* before) {
    HelpPrompt* now = manager.HelpPrompts().Current();
    if (now == nullptr || now == before) return;
    const std::string& text = manager.HelpPrompts().LastShownText();
    Plim::PrintChannel(Plim::kPrintChStd, "zanvil: help prompt: \"%s\" at %.1f s of the game clock%s\n", text.c_str(),
                       static_cast<double>(Now()), HudMovie() != nullptr ? " on the HUD" : " (no HUD to show it)");
    ++g_report.prompts;
    g_report.lastPrompt = text;
  }

  // A finished tutorial whose level is current is not shown again; said once.
  void NoteDoneTutorialOfLevel() {
    if (manager.GetCurrent() != nullptr) return;
    const TutorialLevelState level = LevelState();
    auto note = [&](TutorialScript& s) {
      if (!s.Done() || !IsTutorialLevel(s.GetLevelIndex(), level)) return;
      if (g_report.Find(s.GetName()) != nullptr) return;  // ran in this run
      for (const std::string& n : g_report.notRepeated)
        if (n == s.GetName()) return;
      g_report.notRepeated.push_back(s.GetName());
      Plim::PrintChannel(Plim::kPrintChStd, "zanvil: tutorial: %s is done in this profile; not shown again\n",
                         s.GetName());
    };
    note(puzzle);
    for (auto& s : levelScripts_) note(*s);
  }

  TutorialLinkHooks hooks_;
  std::vector<std::unique_ptr<TutorialScript>> levelScripts_;
  std::vector<TutorialObject> objects_;
  TutorialScript* running_ = nullptr;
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
  TutorialScript* s = g_link->manager.GetCurrent();
  Plim::PrintChannel(Plim::kPrintChStd, "zanvil: tutorial: %s restarted\n", s->GetName());
  // A restart is a new run of the script: its report starts again.
  ScriptReport& r = g_report.Of(s->GetName());
  const int32_t restarts = r.restarts + 1;
  r = ScriptReport();
  r.script = s->GetName();
  r.restarts = restarts;
  return true;
}

bool TutorialRunning() { return g_link.has_value() && g_link->manager.GetCurrent() != nullptr; }

bool TutorialOfLevelExists() {
  return g_link.has_value() && g_link->manager.GetCurrent() == nullptr && g_link->manager.RestartForLevel(false);
}

void ResetCurrentTutorial() {
  if (!g_link.has_value()) return;
  TutorialScript* s = g_link->manager.GetCurrent();
  if (s == nullptr) return;
  s->Restart();
  ::CloseTutorialBox();
}

void StopCurrentTutorial() {
  if (!g_link.has_value() || g_link->manager.GetCurrent() == nullptr) return;
  Plim::PrintChannel(Plim::kPrintChStd, "zanvil: tutorial: %s skipped\n", g_link->manager.GetCurrent()->GetName());
  g_link->manager.StopCurrent();
}

void PrintTutorialSummary() {
  for (const ScriptReport& r : g_report.scripts) {
    std::string steps;
    for (int32_t s : r.steps) steps += (steps.empty() ? "" : " ") + std::to_string(s);
    const std::string redone =
        r.restarts > 0 ? "; restarted " + std::to_string(r.restarts) + (r.restarts == 1 ? " time" : " times") +
                             " from the radial menu (counted from the last restart)"
                       : "";
    Plim::PrintChannel(Plim::kPrintChStd,
                       "zanvil: summary: tutorial %s shown: %d text%s (the last %s); steps reached %s; %s%s\n",
                       r.script.c_str(), r.texts, r.texts == 1 ? "" : "s",
                       r.lastText.empty() ? "none" : r.lastText.c_str(), steps.c_str(),
                       r.finished ? "finished" : "not finished", redone.c_str());
  }
  for (const std::string& name : g_report.notRepeated)
    Plim::PrintChannel(Plim::kPrintChStd, "zanvil: summary: tutorial %s: done in this profile, not repeated\n",
                       name.c_str());
  if (g_report.prompts > 0)
    Plim::PrintChannel(Plim::kPrintChStd, "zanvil: summary: help prompts: %d shown (the last \"%s\")\n",
                       g_report.prompts, g_report.lastPrompt.c_str());
}
