/*
 * Tracks how full a set of categories is and drives a bar in the HUD movie from the fullest one.
 * Registration hands out entries of a fixed array; the setters only store clamped values, and
 * Update turns them into a level and movie calls. The shown flag remembers what the movie was last
 * told, so show and hide go out only on a change. HasRoom runs Update but does not measure
 * partitions, so their usage has to be refreshed beforehand.
 */
#include "gameplay/budget/budget_bar.h"

#include <algorithm>
#include <cstdio>

#include "framework/memory/memory_map.h"
#include "frontend/gfx/gfx_manager.h"
#include "gameplay/statics/gameplay_statics.h"

namespace {

constexpr int32_t kFullSoundEvent = 62;
constexpr uint32_t kBudgetDialogFlag = 4;

// Stands in for a null host, so mHost can be called without a check.
BudgetBarHost& NoHost() {
  static BudgetBarHost host;
  return host;
}

// Full stays above base here, so an emptied category reads 0 %.
void Empty(BudgetCategory& c) {
  c.value = 0;
  c.limit = 100;
  c.full = 100;
  c.base = 0;
}

// Takes 64 bits so that a difference of sizes is not cut short before clamping. A negative limit
// counts as 0, which keeps the bounds of std::clamp in order.
int32_t ClampValue(int64_t value, int32_t limit) {
  return static_cast<int32_t>(std::clamp<int64_t>(value, 0, std::max(limit, 0)));
}

float Percent(const BudgetCategory& c) {
  const int64_t over = std::max<int64_t>(int64_t{c.value} - c.base, 0);
  // A category whose 100 % is not above its 0 % has no range to divide:
  // anything past the base is full.
  if (c.full <= c.base) return over > 0 ? 100.0f : 0.0f;
  // With base 30000, full 50000 and value 40000 this is 10000 / 20000, or 50 %.
  const float p = static_cast<float>(over) / static_cast<float>(int64_t{c.full} - c.base) * 100.0f;
  return std::clamp(p, 0.0f, 100.0f);
}

}  // namespace

BudgetBar& BudgetBar::Instance() {
  static BudgetBar bar;
  return bar;
}

BudgetBar::BudgetBar() : mHost(&NoHost()) { Init(); }

void BudgetBar::SetHost(BudgetBarHost* host) { mHost = host ? host : &NoHost(); }

void BudgetBar::Init() { Reset(); }

void BudgetBar::Reset() {
  for (BudgetCategory& c : mCategories) {
    c.name[0] = '\0';
    c.partition = nullptr;
    Empty(c);
  }
  mRegistered = 0;
  mLevel = 0;
  mShown = false;
}

void BudgetBar::Clear() {
  for (BudgetCategory& c : mCategories) Empty(c);
  if (mShown) {
    InvokeMovie(mHost->HudMovie(), "_level0.BudgetBarHide");
    mShown = false;
  }
}

int32_t BudgetBar::Register(const char* name) {
  // Once all entries are taken, every further registration lands in entry 0 and the count stays
  // put, so the index cannot leave the array.
  int32_t index = mRegistered;
  if (index >= kCategories) {
    index = 0;
  } else {
    ++mRegistered;
  }
  BudgetCategory& c = mCategories[index];
  std::snprintf(c.name, sizeof(c.name), "%s", name ? name : "");
  c.partition = nullptr;
  Empty(c);
  return index;
}

int32_t BudgetBar::AddCountCategory(const char* name, int32_t count) {
  const int32_t index = Register(name);
  BudgetCategory& c = mCategories[index];
  c.limit = count;
  c.full = count;
  c.base = 0;
  return index;
}

int32_t BudgetBar::AddPartitionCategory(const char* name, int32_t basePercent, int32_t fullPercent) {
  const int32_t index = Register(name);
  BudgetCategory& c = mCategories[index];
  char partitionName[64];
  // Built from the full name, not from the category's copy, which is cut to 19 characters.
  std::snprintf(partitionName, sizeof(partitionName), "Partition%s", name ? name : "");
  c.partition = MemoryMap::FindPartitionOrReport(partitionName);
  // Without a partition no size can be read: the category holds nothing and
  // never fills, so the other categories decide the level.
  const int64_t size = c.partition ? std::min<int64_t>(c.partition->size(), INT32_MAX) : 0;
  c.limit = static_cast<int32_t>(size);
  // The product is formed in 64 bits, since a large size times a percentage would overflow 32. A
  // size of 100000 with 30 and 50 gives base 30000 and full 50000.
  c.full = static_cast<int32_t>(size * fullPercent / 100);
  c.base = static_cast<int32_t>(size * basePercent / 100);
  return index;
}

void BudgetBar::SetCount(int32_t index, int32_t count) {
  if (index < 0 || index >= kCategories) return;
  BudgetCategory& c = mCategories[index];
  c.value = ClampValue(count, c.limit);
}

// Needs a category with a partition; the caller checks. Take a size of 100000 with 50000 free: a
// largest block of 25000 is above the fifth of 20000, so 50000 count as used, while a largest
// block of 5000 gives 95000.
int32_t BudgetBar::BytesInUse(const BudgetCategory& c) {
  MemoryPartition* p = c.partition;
  const int64_t freeBytes = p->free_bytes();
  const int64_t largest = p->GetLargestFreeBlock();
  const int64_t inUse = largest > p->size() / 5 ? c.limit - freeBytes : c.limit - largest;
  return ClampValue(inUse, c.limit);
}

void BudgetBar::UpdatePartitionUsage(int32_t index) {
  if (index < 0 || index >= kCategories) return;
  BudgetCategory& c = mCategories[index];
  if (!c.partition) return;
  c.value = BytesInUse(c);
}

int32_t BudgetBar::UpdateAllPartitionUsage() {
  int32_t last = 0;
  for (int32_t i = 0; i < kCategories; ++i) {
    if (!mCategories[i].partition) continue;
    UpdatePartitionUsage(i);
    last = mCategories[i].value;
  }
  return last;
}

void BudgetBar::Update() {
  float level = 0;
  for (int32_t i = 0; i < mRegistered; ++i) level = std::max(level, Percent(mCategories[i]));
  // The cast drops the fraction, so 99.9 % is level 99 and still leaves room.
  mLevel = std::clamp(static_cast<int32_t>(level), 0, 100);

  MovieSlot* hud = mHost->HudMovie();
  if (!hud || !hud->IsLoaded()) {
    // Forgetting the bar here makes a later Update send the show call again to a movie that has
    // come back.
    mShown = false;
    return;
  }
  // The gap between the two thresholds stops a wavering level from flickering the bar: 45 after 55
  // leaves it up, 45 after 35 leaves it hidden.
  if (mLevel > kShowAbove) {
    if (!mShown) {
      InvokeMovie(hud, "_level0.BudgetBarShow");
      mShown = true;
    }
    InvokeMovie(hud, "_level0.BudgetBarSet", "%d", {MovieValue::Number(mLevel)});
  } else if (mLevel >= kHideBelow) {
    if (mShown) InvokeMovie(hud, "_level0.BudgetBarSet", "%d", {MovieValue::Number(mLevel)});
  } else if (mShown) {
    InvokeMovie(hud, "_level0.BudgetBarHide");
    mShown = false;
  }
}

bool BudgetBar::HasRoom() {
  Update();
  return mLevel < 100;
}

const char* BudgetFullMessageKey(const ToolStyle* mode) {
  switch (mode ? mode->GetKind() : ToolStyle::Kind::kOther) {
    case ToolStyle::Kind::kMagnet:
      return "$GUI_GENERAL_BUDGETBAR_FULL_SCENE_PROPS";
    case ToolStyle::Kind::kObjectPlacement:
      return "$GUI_GENERAL_BUDGETBAR_FULL_GAME_OBJECTS";
    case ToolStyle::Kind::kDecorate:
      return "$GUI_GENERAL_BUDGETBAR_FULL_DECORATORS";
    case ToolStyle::Kind::kAcetate:
      return "$GUI_GENERAL_BUDGETBAR_FULL_ACETATE";
    case ToolStyle::Kind::kStickyTag:
      return "$GUI_GENERAL_BUDGETBAR_FULL_STICKERS";
    case ToolStyle::Kind::kReskin:
      return "$GUI_GENERAL_BUDGETBAR_FULL_TEXTURE";
    default:
      return "$GUI_GENERAL_BUDGETBAR_FULL_GENERIC";
  }
}

void BudgetBar::ShowFullMessage() {
  const bool hudWasUp = mHost->HudUp();
  if (hudWasUp) {
    mHost->SetDialogFlags(kBudgetDialogFlag);
    mHost->PlayAudioEvent(kFullSoundEvent);
    // If the task cannot be removed now, no dialog opens, though the flags and the sound have
    // already gone out.
    if (!mHost->RemoveHudTask()) return;
  }
  mHost->CloseRadialMenu();
  // The callback holds this host, not the bar, so a later SetHost does not change whom it calls;
  // the host must outlive the dialog.
  BudgetBarHost* host = mHost;
  // The message only tells the player; its one button acknowledges it.
  mHost->ShowDialog("", BudgetFullMessageKey(mHost->CurrentMode()), "$GUI_OK", 320, 180, true,
                    [host, hudWasUp] {
                      if (hudWasUp && !host->HudUp()) host->StartHudFlow();
                    });
}

void RegisterBudgetBarStatics() {
  RegisterStaticObject(
      StaticObject::kBudgetBar, [] { BudgetBar::Instance().Init(); }, nullptr);
}
