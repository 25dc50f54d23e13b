/*
 * Matches scripts to the current level and carries the chosen one from start to end. While
 * mCurrent is null, Update searches the list and starts the first script that fits; later calls
 * step it until it finishes, stops fitting or is ended by StopCurrent. Init has to come before
 * SetEnabled because it clears that flag, and without a host Update goes no further than the help
 * prompts.
 */
#include "frontend/tutorials/tutorials.h"

#include <strings.h>

#include <algorithm>

#include "framework/text/name_hash.h"

namespace {

bool Theme(const TutorialLevelState& s, const char* theme) {
  return s.levelName != nullptr && strcasecmp(s.levelName, theme) == 0;
}

bool Puzzle(const TutorialLevelState& s, const char* puzzle) {
  return s.puzzleLoaded && s.puzzleHash == StringHashUntil(puzzle, 0);
}

// A row's position is its level index minus 3: the first row is level 3, the Space row level 11,
// the last level 16. Inserting or reordering rows changes which puzzle an index means.
struct ThemedPuzzle {
  const char* theme;
  const char* puzzle;
};

// Level indices 3 to 16.
const ThemedPuzzle kThemed[] = {
    {"Theme_Park", "2_Rocket_Hoop_Shoot_(Object_Challenge)"},
    {"Theme_Park", "3_HotDog_IceCream_(Complete_Me_Do)"},
    {"Theme_Park", "4_Pigs_Will_Fly_(Complete_Me_Do)"},
    {"Theme_Park", "5_Balloon_Parade_(Object_Challenge)"},
    {"Theme_Park", "7_Go_Kart_Skills_(Tallyrama)"},
    {"Theme_Park", "8_Build_A_Bridge_(Contraption)"},
    {"Theme_Park", "9_Zanvil_A_Car_(Contraption)"},
    {"Theme_Park", "10_TicketBooth_transport_(Contraption)"},
    {"Space", "Puzzle3_PickupParty"},
    {"Future_World", "Puzzle1(ObjectChallenge)"},
    {"Pirate", "1_Take_Over_The_Globe_(Object_Challenge)"},
    {"Pirate", "2_Cannon_Backdraught_(Contraption)"},
    {"Pirate", "3_Treasure_Waterwheel_(Complete_Me_Do)"},
    {"Transport", "(PickupParty)_2"},
};

}  // namespace

bool IsTutorialLevel(int32_t index, const TutorialLevelState& s) {
  switch (index) {
    case 0:
      return Theme(s, "Home") && !s.puzzleLoaded;
    case 1:
      return Puzzle(s, "IntroPuzzle");
    case 2:
      return Theme(s, "Theme_Park") && !s.puzzleLoaded;
    case 17:
      return s.gameMode == 0 && s.userSlot == 0 && s.freeCreationLevel;
    default:
      if (index < 3 || index > 16) return false;
      return Theme(s, kThemed[index - 3].theme) && Puzzle(s, kThemed[index - 3].puzzle);
  }
}

void Tutorials::Init(TutorialsHost* host, TutorialWorld* world, HelpPromptHost* prompts) {
  mHelp.Init(prompts);
  mHost = host;
  mWorld = world;
  mEnabled = false;
  mFirstStart = true;
  mCurrent = nullptr;
  for (TutorialScript* s : mScripts) s->Bind(world);
}

bool Tutorials::AddScript(TutorialScript* script) {
  if (script == nullptr || TutorialRegistryIndex(script->GetName()) < 0) return false;
  if (std::find(mScripts.begin(), mScripts.end(), script) != mScripts.end()) return false;
  // The list runs in registry order whatever order the scripts come in.
  const int at = TutorialRegistryIndex(script->GetName());
  auto it = std::find_if(mScripts.begin(), mScripts.end(),
                         [at](TutorialScript* s) { return TutorialRegistryIndex(s->GetName()) > at; });
  // Update and RestartForLevel take the first match, so this position decides between two scripts
  // that fit one level. The pointer is stored, so the script must stay alive.
  mScripts.insert(it, script);
  script->Bind(mWorld);
  return true;
}

bool Tutorials::LevelMatches(TutorialScript& script) {
  return mHost != nullptr && IsTutorialLevel(script.GetLevelIndex(), mHost->LevelState());
}

// Uses mHost unchecked: callers get here after LevelMatches, which is false without a host.
void Tutorials::Start(TutorialScript& script) {
  mCurrent = &script;
  mHost->ClearMessageClosed();
  script.Restart();
  script.Reset(mFirstStart);
  mFirstStart = false;
}

void Tutorials::Update(GameActionSet& actions) {
  mHelp.Update(actions);
  if (mHost == nullptr || !mEnabled) return;
  const int32_t mode = mHost->GameMode();
  // Modes 1 to 6 pause the current script; returning before the level check keeps it from being
  // abandoned.
  if (mode == 1 || mode == 5 || mode == 6 || (mode >= 2 && mode <= 4)) return;
  if (mCurrent == nullptr) {
    for (TutorialScript* s : mScripts) {
      if (s->Done() || !LevelMatches(*s) || !s->CanStart()) continue;
      if (mHost->LevelState().puzzleLoaded) mHost->ResetWorld();
      Start(*s);
      break;
    }
    if (mCurrent == nullptr) return;
  }
  // A script started above falls through to here and gets its first update in the same call.
  TutorialScript& s = *mCurrent;
  if (s.RunsOnAnyLevel() || (LevelMatches(s) && s.CanStart())) {
    if (s.Update(actions)) return;
    // Set before the host is told, so a mask read in that callback already counts this script.
    s.SetDone(true);
    s.End();
    mHost->OnTutorialCompleted();
    mCurrent = nullptr;
    return;
  }
  // Left its level: abandoned, to start again from its first step later.
  mHost->CloseTutorialBox();
  s.End();
  mCurrent = nullptr;
}

// Answers whether the level has a tutorial, done or not, without asking CanStart or the enabled
// flag. A running script is left as it is, even with start true.
bool Tutorials::RestartForLevel(bool start) {
  if (mCurrent != nullptr) return true;
  for (TutorialScript* s : mScripts) {
    if (!LevelMatches(*s)) continue;
    if (start) {
      s->SetDone(false);
      Start(*s);
    }
    return true;
  }
  return false;
}

bool Tutorials::HasPendingTutorial() {
  if (mCurrent != nullptr) return false;
  for (TutorialScript* s : mScripts)
    if (!s->Done() && LevelMatches(*s) && s->CanStart()) return true;
  return false;
}

void Tutorials::StopCurrent() {
  if (mCurrent == nullptr) return;
  // Stopping counts as done, unlike leaving the level, but OnTutorialCompleted is not called.
  mCurrent->SetDone(true);
  mCurrent->End();
  if (mHost != nullptr) {
    mHost->CloseTutorialBox();
    mHost->ClearHubIconsHidden();
  }
  mCurrent = nullptr;
}

uint32_t Tutorials::TutorialFlagBits() const {
  return mOtherBits | TutorialFlagBitsOf(mScripts.data(), static_cast<int>(mScripts.size()));
}

void Tutorials::ApplyTutorialFlagBits(uint32_t mask) {
  uint32_t ours = 0;
  for (TutorialScript* s : mScripts) {
    const int bit = TutorialRegistryIndex(s->GetName());
    s->SetDone(bit >= 0 && ((mask >> bit) & 1u) != 0);
    if (bit >= 0) ours |= 1u << bit;
  }
  // With scripts on bits 1 and 3, mask 0x8004000a loses 0xa as ours and bit 31 to the nineteen-bit
  // limit 0x7ffff, leaving 0x40000.
  mOtherBits = mask & ~ours & ((1u << kTutorialScriptCount) - 1u);
}
