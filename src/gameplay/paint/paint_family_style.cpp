/*
 * Gives the painting modes their shared bookkeeping: budget categories, a resource reference on
 * the chosen descriptor, release waiting, pointer smoothing, thumbnails and the tool text.
 * BeginBudget makes a mode current and EndBudget ends that, and HoldDescriptor takes references
 * only in between. AddMemoryBudget has to follow BeginBudget, which empties the bar. The last text
 * shown is remembered so that the HUD is told only of changes.
 */
#include "gameplay/paint/paint_family_style.h"

#include <strings.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "datamodel/core/data_types.h"
#include "gameplay/budget/budget_bar.h"
#include "gameplay/objects/level_objects.h"

namespace {

// False when the record is no loaded descriptor: there was nothing to take.
bool TakeReference(PaintManager::DescriptorKind kind, const void* record, bool take) {
  using PaintManager::DescriptorKind;
  datamodel::DataObject* o = record != nullptr ? PaintManager::FindDescriptor(kind, record) : nullptr;
  if (o == nullptr) return false;
  switch (kind) {
    case DescriptorKind::kStickyTag:
      take ? PaintManager::AcquireStickyTagResources(o) : PaintManager::ReleaseStickyTagResources(o);
      break;
    case DescriptorKind::kAcetate:
      take ? PaintManager::AcquireAcetateResources(o) : PaintManager::ReleaseAcetateResources(o);
      break;
    case DescriptorKind::kSpriteBrush:
      take ? PaintManager::AcquireSpriteBrushTexture(o) : PaintManager::ReleaseSpriteBrushTexture(o);
      break;
    // Other kinds have no resources handled here, so nothing counts as taken and nothing is
    // released later.
    default:
      return false;
  }
  return true;
}

}  // namespace

// Swaps the one reference the mode keeps. Going from brush A to brush B takes B and then releases
// A; calling again with B returns early, so references do not pile up. If B is no loaded
// descriptor, A is still released and nothing is held.
void PaintFamilyStyle::HoldDescriptor(PaintManager::DescriptorKind kind, const void* record) {
  // Outside the current span a request can only release, so a mode that has been left cannot keep
  // resources loaded.
  if (!mCurrent) record = nullptr;
  if (record == mHeld && kind == mHeldKind) return;
  // The new one first: a descriptor held again keeps what it loaded. Only
  // a reference taken is given back, so another holder's is never dropped.
  const bool taken = TakeReference(kind, record, true);
  TakeReference(mHeldKind, mHeld, false);
  mHeld = taken ? record : nullptr;
  mHeldKind = kind;
}

EffectSuppression& EffectSuppression::Get() {
  static EffectSuppression suppression;
  return suppression;
}

// Writes one bar index per name into indices, which must have room for n entries. Categories from
// an earlier mode are dropped first.
void PaintFamilyStyle::BeginBudget(const char* const* names, const int32_t* counts, int32_t* indices, int32_t n) {
  BudgetBar& bar = BudgetBar::Instance();
  bar.Clear();
  for (int32_t i = 0; i < n; ++i) indices[i] = bar.AddCountCategory(names[i], counts[i]);
  // The press that chose the mode places nothing.
  mWaitRelease = true;
  mShownText.clear();
  mCurrent = true;
}

bool PaintFamilyStyle::IsHomeLayout(const char* layoutName) {
  return layoutName != nullptr && strcasecmp(layoutName, "Home") == 0;
}

void PaintFamilyStyle::AddMemoryBudget(const MemoryBudget* budgets, int32_t n) {
  // Without a level manager the ordinary limits apply.
  const bool home = ObjectLevelManager::sInstance != nullptr &&
                    IsHomeLayout(ObjectLevelManager::sInstance->CurrentLayoutName());
  BudgetBar& bar = BudgetBar::Instance();
  for (int32_t i = 0; i < n; ++i)
    bar.AddPartitionCategory(budgets[i].name, budgets[i].base, home ? budgets[i].fullHome : budgets[i].full);
  bar.UpdateAllPartitionUsage();
}

// Does not release the held descriptor; HoldDescriptor with null does that and works before or
// after this call.
void PaintFamilyStyle::EndBudget() {
  mCurrent = false;
  BudgetBar::Instance().Clear();
  Game::Instance().SetCurrentToolText("");
  // Forgetting the text makes the next ShowToolText send its own, even if it is the same as
  // before.
  mShownText.clear();
}

// The wait ends only inside this call, so a mode relying on it must call it on updates with the
// button up too. Entered with the button held, it returns false until one call sees the button up,
// and true on the next press.
bool PaintFamilyStyle::FreshPress(const GameActionSet& actions) {
  if (mWaitRelease && !Held(actions, kActionAccept)) mWaitRelease = false;
  return !mWaitRelease && Pressed(actions, kActionAccept);
}

void PaintFamilyStyle::SmoothPointer(float x, float y, float factor) {
  const float dx = x - lastX, dy = y - lastY;
  // Movements this close are taken as they are, so the smoothing settles.
  smoothDx = std::fabs(dx - smoothDx) < 1.1920929e-7f ? dx : smoothDx + factor * (dx - smoothDx);
  smoothDy = std::fabs(dy - smoothDy) < 1.1920929e-7f ? dy : smoothDy + factor * (dy - smoothDy);
  lastX = x;
  lastY = y;
}

void PaintFamilyStyle::FillDescriptorThumbnails(PaintManager::DescriptorKind kind) {
  struct Source : ThumbnailSource {
    std::vector<std::string> names;
    int32_t Count() override { return static_cast<int32_t>(names.size()); }
    const char* Name(int32_t i) override { return names[static_cast<size_t>(i)].c_str(); }
    bool IsUnlocked(int32_t) override { return true; }
  } source;
  for (int32_t i = 0; datamodel::DataObject* o = PaintManager::GetDescriptor(kind, i); ++i)
    source.names.emplace_back(o->InstanceName.text != nullptr ? o->InstanceName.text : "");
  Game::Instance().FillThumbnails(*this, source);
}

void PaintFamilyStyle::ShowToolText(const char* label, PaintManager::DescriptorKind kind, const void* record) {
  datamodel::DataObject* o = record != nullptr ? PaintManager::FindDescriptor(kind, record) : nullptr;
  char text[128];
  // Text longer than the buffer is cut at 127 characters, and the comparison below works on the
  // cut text.
  std::snprintf(text, sizeof(text), "%s: %s", label,
                o != nullptr && o->InstanceName.text != nullptr ? o->InstanceName.text : "NONE");
  if (mShownText != text) {
    mShownText = text;
    Game::Instance().SetCurrentToolText(text);
  }
}
