/*
 * Walks a cursor over the hint slots and hands the loading movie one hint key at a time. The
 * constructor binds the movie's button and idle events; `Create` then takes the input focus, sets
 * up the first hint and hides the proceed button. Setup and paging both end in `ShowHint`, which
 * searches with `FindHint`, moves the cursor, stores the key as a dynamic string and tells the
 * movie to update. Hooks and cursor are file-wide and outlive each screen, so `SetHooks` has to
 * come before `Create` for hints to show at once.
 */
#include "frontend/loading/fe_level_loading.h"

#include <cstdio>
#include <iterator>
#include <new>

#include "frontend/gfx/gfx_manager.h"
#include "frontend/strings/string_manager.h"

namespace {

// None shares a factor with 52 = 4 * 13; a stride of 13 would reach just 4 slots.
constexpr int32_t kStrides[] = {5, 7, 11, 19, 23, 29, 31, 37, 41};
constexpr uint32_t kRandomMask = 123459876u;

LevelLoadingHooks g_hooks;
// Without the Game's state the screen draws from its own, seeded as the
// common library seeds (a masked value of 0 would never move).
uint32_t g_ownState = 0x12345678u;

struct HintCursor {
  int32_t index = -1;
  int32_t stride = 1;
};
HintCursor g_cursor;

// The minimal-standard generator, kept masked.
void NextRandom(uint32_t* state) {
  for (;;) {
    const int32_t s = static_cast<int32_t>(*state ^ kRandomMask);
    // Schrage's split of 16807 * s modulo 2147483647: both products fit in 32 bits, and a negative
    // difference needs the modulus added once.
    int32_t r = 16807 * (s % 127773) - 2836 * (s / 127773);
    if (r < 0) r += 2147483647;
    *state = static_cast<uint32_t>(r) ^ kRandomMask;
    // An r of 2147483584 or more rounds to 1.0f as a float, so it is drawn again.
    if (static_cast<float>(r) * (1.0f / 2147483648.0f) != 1.0f) return;
  }
}

float RandomUnit() {
  uint32_t* state = g_hooks.randomState != nullptr ? g_hooks.randomState : &g_ownState;
  NextRandom(state);
  const float r = static_cast<float>(*state ^ kRandomMask) * (1.0f / 2147483648.0f);
  return r < 1.0f ? r : 0.0f;
}

int32_t Wrap(int32_t index) {
  index %= FeLevelLoading::kHintSlots;
  // The remainder keeps its sign in C++: 3 - 5 gives -2, which becomes slot 50.
  return index < 0 ? index + FeLevelLoading::kHintSlots : index;
}

void OnNext(FeScreen* s, MovieValue*, const MovieValue*, int32_t count) {
  if (count != 0) return;
  if (g_hooks.playSound != nullptr) g_hooks.playSound("GUI_hint_info_select");
  static_cast<FeLevelLoading*>(s)->ShowNextHint();
}
void OnPrevious(FeScreen* s, MovieValue*, const MovieValue*, int32_t count) {
  if (count != 0) return;
  if (g_hooks.playSound != nullptr) g_hooks.playSound("GUI_hint_info_select");
  static_cast<FeLevelLoading*>(s)->ShowPreviousHint();
}

}  // namespace

std::string HintKeyOf(int32_t index) {
  char key[32];
  std::snprintf(key, sizeof(key), "$GAME_HINTS_%d", index);
  return key;
}

void FeLevelLoading::SetHooks(const LevelLoadingHooks& hooks) { g_hooks = hooks; }
const LevelLoadingHooks& FeLevelLoading::Hooks() { return g_hooks; }

int32_t FeLevelLoading::HintIndex() { return g_cursor.index; }
int32_t FeLevelLoading::HintStride() { return g_cursor.stride; }
void FeLevelLoading::ResetHintCursor(int32_t index, int32_t stride) { g_cursor = {index, stride}; }

int32_t FeLevelLoading::FindHint(int32_t index, int32_t step) {
  // One full round at most: a stride that shares no factor with 52 visits
  // every slot once, so a table without any hint key ends the search here.
  for (int32_t tries = 0; tries < kHintSlots; ++tries) {
    // The step comes before the lookup, so the last try is the starting slot itself: a lone hint
    // is found again.
    index = Wrap(index + step);
    if (StringManager::LookupStringTable(HintKeyOf(index).c_str()) != nullptr) return index;
  }
  return -1;
}

FeLevelLoading::FeLevelLoading(MovieSlot* slot) : FeScreen(slot, nullptr, nullptr) {
  static const FeScreenEvent kEvents[] = {
      {"Event_mcButtonNextHint", &OnNext},
      {"Event_mcButtonPrevHint", &OnPrevious},
      {"Event_mcButtonProceed",
       [](FeScreen* s, MovieValue*, const MovieValue*, int32_t count) {
         if (count != 0) return;
         auto* screen = static_cast<FeLevelLoading*>(s);
         // The flag is set before the exit call because the delegate may destroy the screen, as
         // the one from `LevelLoadScreen` does.
         screen->mProceedPressed = 1;
         if (screen->mProceedExits) screen->mExit();
       }},
      {"Event_mcOnIdle", [](FeScreen* s, MovieValue*, const MovieValue*, int32_t count) {
         if (count == 0) static_cast<FeLevelLoading*>(s)->mIdle = 1;
       }}};
  BindEvents("_root", std::begin(kEvents), std::end(kEvents));
}

FeLevelLoading* FeLevelLoading::Create(FeDelegate exit, bool proceedExits) {
  auto* screen = new (std::nothrow) FeLevelLoading(LoadScreenMovie(kMovie));
  if (screen == nullptr) return nullptr;
  screen->mExit = exit;
  screen->mProceedExits = proceedExits;
  ScaleformGFxManager::RequestInputFocus(2, screen, __FILE__, __LINE__);
  screen->SetUpHints();
  screen->Invoke("_root.ASHideProceedButton");
  return screen;
}

FeLevelLoading::~FeLevelLoading() {
  ScaleformGFxManager::ReleaseInputFocus(this);
  // The string's name is shared by all loading screens, so a replacement must be created after
  // this one is gone or it loses its hint here.
  StringManager::RemoveDynamicString("$LOADING_HINT");
}

void FeLevelLoading::SetUpHints() {
  mHintsAvailable = g_hooks.interfaceTableLoaded != nullptr && g_hooks.interfaceTableLoaded() ? 1 : 0;
  // Without hints the cursor would not move: the draws wait for a screen
  // that has them (RefreshHints).
  if (mHintsAvailable == 0) return;
  // Two draws of 0.5 give stride 23 and 26 skips; with every text present, 27 steps from -1 reach
  // 620, which is slot 48.
  if (g_cursor.index == -1) {
    g_cursor.stride = kStrides[static_cast<int32_t>(RandomUnit() * static_cast<float>(std::size(kStrides)))];
    // The skipped hints only move the cursor; the one after them is shown.
    const int32_t skips = static_cast<int32_t>(RandomUnit() * static_cast<float>(kHintSlots));
    for (int32_t i = 0; i < skips; ++i) {
      const int32_t found = FindHint(g_cursor.index, g_cursor.stride);
      if (found < 0) break;
      g_cursor.index = found;
    }
  }
  ShowNextHint();
}

bool FeLevelLoading::RefreshHints() {
  if (mHintsAvailable != 0) return false;
  SetUpHints();
  return mHintsAvailable != 0;
}

void FeLevelLoading::ShowNextHint() { ShowHint(1); }
void FeLevelLoading::ShowPreviousHint() { ShowHint(-1); }

void FeLevelLoading::ShowHint(int32_t direction) {
  if (mHintsAvailable == 0) return;
  const int32_t found = FindHint(g_cursor.index, direction * g_cursor.stride);
  // Nothing to show: the cursor stays where it was.
  if (found < 0) return;
  g_cursor.index = found;
  mHintKey = HintKeyOf(found);
  // The string holds the key, not the text, and is set first because the update call carries no
  // argument.
  StringManager::SetDynamicString("$LOADING_HINT", mHintKey.c_str());
  Invoke("_root.ASUpdateHint");
}
