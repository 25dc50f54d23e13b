/*
 * Chooses which hint to show on the HUD and prepares the text that the HUD movie is given. Each
 * update first lets every prompt watch the game, then either ends the current prompt or, once the
 * idle gap is over, walks the list in order and shows the first unshown prompt that passes both
 * CanShow and IsReady. Texts with a name or number filled in travel through one dynamic string,
 * which Show sets and Hide removes. Until Init supplies a host, Update, Show and Hide do nothing.
 */
#include "frontend/tutorials/help_prompts.h"

#include <cstring>

#include "frontend/strings/string_manager.h"
#include "gameplay/utilities/gameplay_utilities.h"

namespace {

constexpr const char* kShowMethod = "_root.HelpPromptShow";
constexpr const char* kHideMethod = "_root.HelpPromptHide";
constexpr const char* kComposed = "$DS_FRED";
// The composed texts of the name modes are cut to this many characters.
constexpr size_t kComposedCapacity = 256;

bool Blocked(HelpPromptHost& h) { return h.HudBlocked(); }

// Prompts 1 to 3 come back only after five minutes.
class RepeatingPrompt : public HelpPrompt {
 public:
  using HelpPrompt::HelpPrompt;
  // A negative `shownAt` means never shown. After a showing at 305 s the prompt is ready again
  // only when the clock is past 605 s.
  bool IsReady(HelpPromptHost& h) override {
    return shownAt < 0.0f || h.Now() - shownAt > HelpPromptSystem::kRepeatSeconds;
  }

 protected:
  // The time `value` last changed (0 until it does).
  void Watch(HelpPromptHost& h, bool value) {
    // The first call only records the value, so the state found at the start does not count as a
    // change.
    if (mSeen && value != mValue) mStamp = h.Now();
    mValue = value;
    mSeen = true;
  }
  bool LongUnused(HelpPromptHost& h) const { return h.Now() - mStamp >= HelpPromptSystem::kRepeatSeconds; }

 private:
  float mStamp = 0.0f;
  bool mValue = false;
  bool mSeen = false;
};

class ShowPuzzleButtons : public RepeatingPrompt {
 public:
  ShowPuzzleButtons() : RepeatingPrompt("$Press2toShowPuzzleButtons", kKey) {}
  void Update(HelpPromptHost& h) override {
    Watch(h, h.IconsHidden());
    // Remembered after the puzzle is gone. CanShow refuses while one is loaded, so the hint can
    // come afterwards without the wait that LongUnused asks for.
    if (h.PuzzleLoaded()) mForced = true;
  }
  bool CanShow(HelpPromptHost& h) override {
    if (!(LongUnused(h) || mForced) || !h.IconsHidden() || h.TotalSparks() <= 1 || h.PuzzleLoaded() ||
        Blocked(h) || h.FreeCreationLevel() || h.PuzzleOrTest() || h.PaintMode())
      return false;
    // One agreement uses up the mark, and this happens before IsReady is asked.
    mForced = false;
    return true;
  }

 private:
  bool mForced = false;
};

class HidePuzzleButtons : public RepeatingPrompt {
 public:
  HidePuzzleButtons() : RepeatingPrompt("$Press2toHidePuzzleButtons", kKey) {}
  void Update(HelpPromptHost& h) override { Watch(h, h.IconsHidden()); }
  bool CanShow(HelpPromptHost& h) override {
    // One spark or none rules the hint out only on the home level; elsewhere the spark count does
    // not matter.
    return LongUnused(h) && !h.IconsHidden() && !(h.TotalSparks() <= 1 && h.HomeLevel()) && !h.PuzzleLoaded() &&
           !Blocked(h) && !h.FreeCreationLevel() && !h.PuzzleOrTest() && !h.PaintMode();
  }
};

class CameraZoom : public RepeatingPrompt {
 public:
  CameraZoom() : RepeatingPrompt("$UseCameraZoom", kKey) {}
  // A press and a release are both changes, so either one restarts the wait.
  void Update(HelpPromptHost& h) override { Watch(h, h.ZoomButtonDown()); }
  bool CanShow(HelpPromptHost& h) override {
    return LongUnused(h) && !Blocked(h) && h.CameraFree() && !h.PaintMode();
  }
};

class SnapshotState : public HelpPrompt {
 public:
  SnapshotState() : HelpPrompt("$GUI_GENERAL_SNAPSHOT_STATE_VIEWING", kUgpName) {}
  // Counts eligible calls in a row, and IsReady agrees from the eleventh. The count moves only
  // when the system asks, which it does not do while a prompt is up or the idle gap runs.
  bool CanShow(HelpPromptHost& h) override {
    if (!Eligible(h)) {
      mHeld = 0;
      return false;
    }
    ++mHeld;
    return true;
  }
  bool IsReady(HelpPromptHost&) override { return mHeld > HelpPromptSystem::kSnapshotUpdates; }

 private:
  // Besides answering, this picks the text and mode for the current game mode, so Show uses the
  // choice made in the same update.
  bool Eligible(HelpPromptHost& h) {
    if (h.Now() < HelpPromptSystem::kIdleSeconds || Blocked(h) || !h.HudUp() || h.InputFocusHeld()) return false;
    const int32_t game = h.GameMode();
    if (game == 5 || game == 1) return Set("$GUI_GENERAL_SNAPSHOT_STATE_VIEWING", kUgpName);
    if (game >= 2 && game <= 4) {
      return h.TestingUgp() ? Set("$GUI_GENERAL_SNAPSHOT_STATE_TESTING_UGP", kKey)
                            : Set("$GUI_GENERAL_SNAPSHOT_STATE_UGP", kUgpName);
    }
    if (game == 6) {
      return Set(h.CreationModeCurrent() ? "$GUI_GENERAL_SNAPSHOT_STATE_REMIXING" : "$GUI_GENERAL_SNAPSHOT_STATE_VIEWING",
                 kSnapshotName);
    }
    // Only game modes outside 1 to 6 get this far.
    if (h.VerifiedPuzzle() && h.EditMode()) return Set("$GUI_GENERAL_SNAPSHOT_STATE_VERIFIED_UGP_PRESENT", kKey);
    return false;
  }
  bool Set(const char* key, Mode m) {
    text = key;
    mode = m;
    return true;
  }
  int32_t mHeld = 0;
};

class ChainProgress : public HelpPrompt {
 public:
  ChainProgress() : HelpPrompt("$GUI_GENERAL_ZANVIL_CHAIN_PROGRESS", kChainProgress) {}
  bool CanShow(HelpPromptHost& h) override {
    return h.Now() >= HelpPromptSystem::kRepeatSeconds && !Blocked(h) && h.CompletedChains() <= 4 &&
           !h.HomeLevel() && !h.FreeCreationLevel() && !h.PaintMode() && !h.PuzzleOrTest() && !h.LastLinkDone() &&
           h.FlourishPending();
  }
};

class HelpCentre : public HelpPrompt {
 public:
  HelpCentre() : HelpPrompt("$GUI_GENERAL_HELP_CENTRE", kKey) {}
  bool CanShow(HelpPromptHost& h) override {
    return h.Now() >= HelpPromptSystem::kRepeatSeconds && !Blocked(h) && !h.FreeCreationLevel() && !h.PaintMode() &&
           !h.PuzzleOrTest();
  }
};

std::u16string Widen(const std::string& s) {
  std::u16string out;
  // Going through unsigned char keeps high bytes from being sign-extended: 0xE9 becomes 0x00E9,
  // not 0xFFE9.
  for (unsigned char c : s) out += static_cast<char16_t>(c);
  return out;
}

std::string Narrow(const std::u16string& s) {
  std::string out;
  for (char16_t c : s) out += c < 0x80 ? static_cast<char>(c) : '?';
  return out;
}

}  // namespace

HelpPromptSystem::HelpPromptSystem() {
  // The order is the priority in which prompts are tried, and also the index that CurrentIndex and
  // Prompt use.
  mPrompts.emplace_back(new ShowPuzzleButtons());
  mPrompts.emplace_back(new HidePuzzleButtons());
  mPrompts.emplace_back(new CameraZoom());
  mPrompts.emplace_back(new SnapshotState());
  mPrompts.emplace_back(new ChainProgress());
  mPrompts.emplace_back(new HelpCentre());
}

HelpPromptSystem::~HelpPromptSystem() = default;

void HelpPromptSystem::Init(HelpPromptHost* host) {
  mHost = host;
  mCurrent = nullptr;
  mIndex = -1;
  // A last hide at 0 makes the first prompt wait out the idle gap from the start of the clock.
  mLastHide = 0.0f;
}

void HelpPromptSystem::Update(const GameActionSet& actions) {
  (void)actions;
  if (mHost == nullptr) return;
  HelpPromptHost& h = *mHost;
  // Done even while a prompt is up, so that no change of the watched values is missed.
  for (auto& p : mPrompts) p->Update(h);
  const float now = h.Now();
  if (mCurrent != nullptr) {
    // Whether or not the prompt goes now, the update ends here, so no other prompt is chosen in
    // the same step.
    if (now - mCurrent->shownAt >= mCurrent->displayTime || Blocked(h)) Hide();
    return;
  }
  // A gap of exactly 10 s is still too short: after a hide at 305 s with half-second steps, the
  // search resumes at 315.5 s.
  if (now - mLastHide <= kIdleSeconds) return;
  for (size_t i = 0; i < mPrompts.size(); ++i) {
    HelpPrompt& p = *mPrompts[i];
    // CanShow has to come before IsReady, since SnapshotState counts in the first and compares in
    // the second.
    if (p.shown || !p.CanShow(h) || !p.IsReady(h)) continue;
    mIndex = static_cast<int32_t>(i);
    Show(&p);
    return;
  }
  // Reached when no prompt could show. `shownAt` is kept, so the repeating prompts still wait
  // their five minutes in the new cycle.
  for (auto& p : mPrompts) p->shown = false;  // a new cycle
}

void HelpPromptSystem::Show(HelpPrompt* prompt) {
  if (mHost == nullptr || prompt == nullptr || prompt->text == nullptr) return;
  const char* key = prompt->text;
  // An empty text fails the first test, so the second character is not read.
  if (key[0] != '$' || key[1] == '$') return;
  HelpPromptHost& h = *mHost;
  if (prompt->mode == HelpPrompt::kKey) {
    h.InvokeHud(kShowMethod, key);
    mLastShown = key;
  } else {
    std::u16string composed;
    if (prompt->mode == HelpPrompt::kChainProgress) {
      // The movie fills the key's "%1" with the number after the separator.
      char16_t text[kLocalisedTextUnits];
      const IntegerArgument completed{h.CompletedChains(), 0, 1};
      StringTableLookup(&completed, 1, text, key);
      composed = text;
    } else {
      const char16_t* found = StringManager::Lookup(key);
      const std::u16string text = found != nullptr ? found : Widen(key);
      const std::u16string name = Widen(prompt->mode == HelpPrompt::kSnapshotName ? h.SnapshotName() : h.UgpName());
      const size_t at = text.find(u"%1");
      // Only the first "%1" is replaced. In "Viewing %1 now" it is at 8, so "Viewing ", the name
      // and " now" are joined. Without a "%1" the text is used as it is.
      composed = at == std::u16string::npos ? text : text.substr(0, at) + name + text.substr(at + 2);
      if (composed.size() > kComposedCapacity) composed.resize(kComposedCapacity);
    }
    // The HUD reads the text while it draws the prompt: it stays until the
    // prompt is hidden.
    StringManager::SetDynamicString(kComposed, composed.c_str());
    h.InvokeHud(kShowMethod, kComposed);
    mComposedSet = true;
    mLastShown = prompt->mode == HelpPrompt::kChainProgress ? std::string(key) + " " + std::to_string(h.CompletedChains())
                                                            : Narrow(composed);
  }
  prompt->shownAt = h.Now();
  prompt->shown = true;
  mCurrent = prompt;
}

void HelpPromptSystem::Hide() {
  if (mHost == nullptr) return;
  if (mHost->HudUp()) mHost->InvokeHud(kHideMethod, "");
  // Only a composed prompt set the string, so a plain key leaves nothing to remove.
  if (mComposedSet) StringManager::RemoveDynamicString(kComposed);
  mComposedSet = false;
  mCurrent = nullptr;
  // The idle gap before the next prompt counts from here.
  mLastHide = mHost->Now();
}
