// Help prompts: short hints on the HUD when the player seems to need them
// (show or hide the puzzle buttons, zoom the camera, the state of the
// current snapshot, the creative chains' progress, the help centre). At
// most one is up, for 5 seconds (less when a menu or the coverflow opens);
// after one goes the next waits 10 seconds; each is shown once per cycle,
// and a cycle ends when no unshown prompt may show. Prompts 1 to 3 also
// wait 300 seconds after the thing they teach was last used.
//
// The game's facts and clock come from a `HelpPromptHost`; the prompt goes
// to the HUD movie through it ("_root.HelpPromptShow" with the text,
// "_root.HelpPromptHide"). Times are game-clock seconds.
//
// Main thread only. Without a HUD the show and hide calls are skipped and
// the prompt still counts as shown and hidden. A prompt text that is no
// "$KEY" (or starts "$$") is not shown. Composed texts (names, numbers)
// are the dynamic string "$DS_FRED" while their prompt is up.
#ifndef ZANVIL_FRONTEND_TUTORIALS_HELP_PROMPTS_H_
#define ZANVIL_FRONTEND_TUTORIALS_HELP_PROMPTS_H_

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "gameplay/input/game_input.h"

class HelpPromptHost {
 public:
  virtual ~HelpPromptHost() = default;
  virtual float Now() { return 0.0f; }
  // The HUD and what covers it.
  virtual bool HudUp() { return false; }
  // The radial menu is open or the coverflow shown over the HUD.
  virtual bool HudBlocked() { return false; }
  virtual bool InputFocusHeld() { return false; }
  // The game.
  virtual bool PaintMode() { return false; }
  virtual bool PuzzleOrTest() { return false; }
  virtual bool PuzzleLoaded() { return false; }
  virtual bool HomeLevel() { return false; }
  virtual bool FreeCreationLevel() { return false; }
  virtual bool IconsHidden() { return false; }
  virtual int32_t TotalSparks() { return 0; }
  virtual int32_t GameMode() { return 0; }
  virtual bool TestingUgp() { return false; }
  virtual bool VerifiedPuzzle() { return false; }
  virtual bool EditMode() { return true; }
  virtual bool CreationModeCurrent() { return true; }
  // The zoom button (bit 20 of the pad's button word) and the editing
  // camera: true when its state lets the zoom hint show.
  virtual bool ZoomButtonDown() { return false; }
  virtual bool CameraFree() { return true; }
  // The creative chains.
  virtual int32_t CompletedChains() { return 0; }
  virtual bool LastLinkDone() { return false; }
  virtual bool FlourishPending() { return false; }
  // Names put into "%1" texts.
  virtual std::string UgpName() { return ""; }
  virtual std::string SnapshotName() { return ""; }
  // Calls a method of the HUD movie with one text; false without a HUD.
  virtual bool InvokeHud(const char* method, const char* text) { (void)method, (void)text; return false; }
};

class HelpPrompt {
 public:
  // How the text is shown: the key itself; the key's text with "%1" the
  // puzzle's name; the same with the snapshot's name; the chain progress.
  enum Mode : int32_t { kKey = 0, kUgpName = 1, kSnapshotName = 2, kChainProgress = 3 };
  HelpPrompt(const char* text, Mode mode) : text(text), mode(mode) {}
  virtual ~HelpPrompt() = default;
  virtual bool CanShow(HelpPromptHost& host) = 0;
  virtual void Update(HelpPromptHost& host) { (void)host; }
  virtual bool IsReady(HelpPromptHost& host) { (void)host; return true; }

  const char* text;
  Mode mode;
  float displayTime = 5.0f;
  float shownAt = -1.0f;
  bool shown = false;
};

class HelpPromptSystem {
 public:
  static constexpr float kIdleSeconds = 10.0f;
  static constexpr float kRepeatSeconds = 300.0f;
  static constexpr int32_t kSnapshotUpdates = 10;

  HelpPromptSystem();
  ~HelpPromptSystem();
  void Init(HelpPromptHost* host);
  void Update(const GameActionSet& actions);
  void Show(HelpPrompt* prompt);
  void Hide();

  HelpPrompt* Current() const { return mCurrent; }
  int32_t CurrentIndex() const { return mIndex; }
  // The text the last Show gave the HUD ("" before any).
  const std::string& LastShownText() const { return mLastShown; }
  int32_t PromptCount() const { return static_cast<int32_t>(mPrompts.size()); }
  HelpPrompt& Prompt(int32_t i) { return *mPrompts[static_cast<size_t>(i)]; }

 private:
  HelpPromptHost* mHost = nullptr;
  std::vector<std::unique_ptr<HelpPrompt>> mPrompts;
  HelpPrompt* mCurrent = nullptr;
  int32_t mIndex = -1;
  float mLastHide = 0.0f;
  std::string mLastShown;
  bool mComposedSet = false;
};

#endif  // ZANVIL_FRONTEND_TUTORIALS_HELP_PROMPTS_H_
