#include "gameplay/paint/sticky_tag_style.h"

#include <algorithm>
#include <cmath>

#include "datamodel/core/data_types.h"
#include "datamodel/schema_content/content_records.h"
#include "framework/math/geometry.h"
#include "gameplay/budget/budget_bar.h"
#include "paint/manager/paint_descriptors.h"
#include "paint/manager/sticky_tags.h"

namespace {

using PaintManager::DescriptorKind;

constexpr int32_t kAudioChoose = 7;
constexpr int32_t kAudioStuck = 46;
constexpr int32_t kAudioRemoved = 52;
constexpr int32_t kChainStepTag = 3;
constexpr float kMinScale = 0.5f;
constexpr float kMaxScale = 2.0f;
// Tags stand this far in front of the surface they are stuck on.
constexpr float kLift = 0.02f;

const datamodel::StickyTagDescriptor* Tag(int32_t index) {
  datamodel::DataObject* o = PaintManager::GetDescriptor(DescriptorKind::kStickyTag, index);
  return o != nullptr ? reinterpret_cast<const datamodel::StickyTagDescriptor*>(o->mpData) : nullptr;
}

}  // namespace

StickyTagStyle& StickyTagStyle::Get() {
  static StickyTagStyle mode;
  return mode;
}

void StickyTagStyle::OnGameStart() {
  chosen = nullptr;
  toolScale = 1.0f;
  toolRotation = 0.0f;
  toolFlip = 0;
  Deselect();
  waitForAnalogue = 0;
  WaitForRelease();
}

void StickyTagStyle::Enter() {
  if (chosen == nullptr) chosen = Tag(0);
  static const char* const kNames[1] = {"StickyTagsSlots"};
  static const int32_t kCounts[1] = {kMaxTags};
  BeginBudget(kNames, kCounts, &mSlots, 1);
  adjustMode = 0;
  Recount();
  FillThumbnails();
}

void StickyTagStyle::Leave() {
  if (moving != 0) MoveSelected(lastX, lastY, true);
  Deselect();
  if (mTable != nullptr) mTable->highlighted = -1;
  EndBudget();
  mSlots = -1;
}

void StickyTagStyle::Deselect() {
  selected = lastClicked = -1;
  moving = pressedOnTag = selectionLatched = 0;
  holdUpdates = 0;
  adjustMode = 0;
}

void StickyTagStyle::Recount() {
  if (mTable != nullptr && mSlots >= 0)
    BudgetBar::Instance().SetCount(mSlots, std::min(kMaxTags, PaintManager::CountStickyTags(*mTable)));
}

void StickyTagStyle::SelectByIndex(int32_t index) {
  if (const datamodel::StickyTagDescriptor* tag = Tag(index)) {
    chosen = tag;
    toolScale = 1.0f;
    toolRotation = 0.0f;
    Deselect();
  }
  mLinks->PlayAudioEvent(kAudioChoose);
  mLinks->ShowCoverflow(false);
}

void StickyTagStyle::FillThumbnails() { FillDescriptorThumbnails(DescriptorKind::kStickyTag); }

int32_t StickyTagStyle::PickTag(float x, float y) {
  if (mTable == nullptr) return -1;
  int32_t hit = -1;
  for (int32_t i = mTable->head, guard = 0; i >= 0 && guard < PaintManager::StickyTagTable::kRecords;
       i = mTable->records[i].next, ++guard) {
    const PaintManager::StickyTag& t = mTable->records[i];
    if (t.descriptor == nullptr || t.scale == 0.0f) continue;
    const float centre[3] = {t.position.x, t.position.y, t.position.z};
    const float above[3] = {t.position.x, t.position.y + t.descriptor->Height * 0.5f * t.scale, t.position.z};
    float cx = 0, cy = 0, ax = 0, ay = 0;
    if (!mLinks->WorldToScreen(centre, &cx, &cy) || !mLinks->WorldToScreen(above, &ax, &ay)) continue;
    const float hh = std::fabs(cy - ay);
    const float hw = t.descriptor->Height > 0 ? hh * t.descriptor->Width / t.descriptor->Height : hh;
    // Later tags in the list are drawn over the earlier ones.
    if (std::fabs(x - cx) <= hw && std::fabs(y - cy) <= hh) hit = i;
  }
  return hit;
}

bool StickyTagStyle::OpenContextMenu() {
  if (selected < 0 || mTable == nullptr || mTable->records[selected].scale == 0.0f) return false;
  static const PaintModeLinks::ContextItem kItems[4] = {
      {"ContextScale", "Scale", "West", "$GUI_CONTEXT_MENU_SCALE"},
      {"ContextRotate", "Rotate", "SouthEast", "$GUI_CONTEXT_MENU_ROTATE"},
      {"ContextDelete", "Delete", "East", "$GUI_CONTEXT_MENU_DELETE"},
      {"ContextFlip", "Flip", "SouthWest", "$GUI_CONTEXT_MENU_FLIP"}};
  mLinks->SendContextMenu(kItems, 4);
  return true;
}

bool StickyTagStyle::GetContextMenuAnchor(float* x, float* y) {
  if (selected < 0 || mTable == nullptr || mTable->records[selected].scale == 0.0f) return false;
  const cVector& p = mTable->records[selected].position;
  const float point[3] = {p.x, p.y, p.z};
  return mLinks->WorldToScreen(point, x, y);
}

int32_t StickyTagStyle::OnContextAction(int32_t code) {
  if (selected < 0 || mTable == nullptr || mTable->records[selected].scale == 0.0f) return -1;
  PaintManager::StickyTag& t = mTable->records[selected];
  switch (code) {
    case 1:
    case 3:
      adjustMode = code == 1 ? 1 : 2;
      if (mLinks->RadialMenuOpen()) mLinks->RadialMenuFade(false);
      waitForAnalogue = 1;
      break;
    case 2:
      t.flipped = t.flipped != 0 ? 0 : 1;
      adjustMode = 0;
      mLinks->SetLevelChanged();
      break;
    case 4:
      chosen = t.descriptor;
      PaintManager::RemoveStickyTag(*mTable, selected);
      Deselect();
      mLinks->PlayAudioEvent(kAudioRemoved);
      mLinks->SetLevelChanged();
      Recount();
      break;
    default:
      break;
  }
  return 0;
}

void StickyTagStyle::MoveSelected(float x, float y, bool final) {
  if (selected < 0 || mTable == nullptr || mTable->records[selected].scale == 0.0f) return;
  PaintManager::StickyTag& t = mTable->records[selected];
  float point[3] = {}, normal[3] = {};
  uint32_t owner = 0;
  if (mLinks->SurfaceUnder(x, y, point, normal, &owner)) {
    t.position = cVector{point[0] + normal[0] * kLift, point[1] + normal[1] * kLift, point[2] + normal[2] * kLift, 0};
    t.normal = cVector{normal[0], normal[1], normal[2], 0};
    t.owner = owner;
  }
  if (!final) return;
  // Filed again so the depth list stays sorted.
  const PaintManager::StickyTag kept = t;
  PaintManager::RemoveStickyTag(*mTable, selected);
  selected = PaintManager::AddStickyTag(*mTable, kept.descriptor, kept.position, kept.normal, kept.rotation,
                                        kept.scale, kept.flipped, kept.owner, kept.timePlaced);
  mLinks->SetLevelChanged();
}

void StickyTagStyle::ApplySteps(const GameActionSet& actions) {
  PaintManager::StickyTag* tag = selected >= 0 && mTable != nullptr && mTable->records[selected].scale != 0.0f
                                     ? &mTable->records[selected]
                                     : nullptr;
  if (waitForAnalogue != 0 && mLinks->PadSecondAnalogue() <= 0) waitForAnalogue = 0;
  if (adjustMode != 0 && waitForAnalogue == 0 && Held(actions, kActionAccept) && pressedOnTag != 0 && moving == 0 &&
      tag != nullptr) {
    if (adjustMode == 1) tag->rotation += SignedPow(smoothDx, 1.2f) * 0.017f;
    if (adjustMode == 2) tag->scale = std::clamp(tag->scale + SignedPow(smoothDx, 1.2f) * 0.005f, kMinScale, kMaxScale);
  }
  const bool onTag = tag != nullptr && ((pressedOnTag != 0 && selectionLatched != 0) || moving != 0);
  if (Pressed(actions, kActionFlip)) {
    if (onTag) {
      tag->flipped = tag->flipped != 0 ? 0 : 1;
    } else {
      toolFlip = toolFlip != 0 ? 0 : 1;
    }
  }
  // Turning wins over scaling in one update.
  float turn = 0.0f, grow = 0.0f;
  if (Held(actions, kActionLeft)) {
    turn = -0.05f;
  } else if (Held(actions, kActionRight)) {
    turn = 0.05f;
  } else if (Held(actions, kActionDown)) {
    grow = -0.05f;
  } else if (Held(actions, kActionUp)) {
    grow = 0.05f;
  }
  if (Held(actions, kActionAdjust)) {
    turn += SignedPow(smoothDx, 1.2f) * 0.017f;
    grow -= SignedPow(smoothDy, 1.2f) * 0.005f;
  }
  float& rotation = onTag ? tag->rotation : toolRotation;
  float& scale = onTag ? tag->scale : toolScale;
  rotation += turn;
  scale = std::clamp(scale + grow, kMinScale, kMaxScale);
}

void StickyTagStyle::SelectButton(const GameActionSet& actions, float x, float y) {
  if (Held(actions, kActionBack)) {
    if (holdUpdates++ == 0) {
      selected = PickTag(x, y);
      if (selected < 0) lastClicked = -1;
      pressedOnTag = selected >= 0 ? 1 : 0;
    }
    if (pressedOnTag != 0 && moving == 0 && holdUpdates > kClickUpdates) moving = 1;
    if (moving != 0) MoveSelected(x, y, false);
    return;
  }
  if (moving != 0) {
    MoveSelected(x, y, true);
    moving = 0;
    selectionLatched = 0;
    pressedOnTag = 0;
    if (selected >= 0) {
      const cVector& p = mTable->records[selected].position;
      const float point[3] = {p.x, p.y, p.z};
      mLinks->Moved(point);
    }
  } else if (holdUpdates <= kClickUpdates && selected >= 0) {
    if (selected == lastClicked) {
      selected = lastClicked = -1;
      selectionLatched = 0;
    } else {
      lastClicked = selected;
      mLinks->RequestContextMenu();
      selectionLatched = 1;
    }
  }
  holdUpdates = 0;
}

void StickyTagStyle::Stick(float px, float py) {
  pressedOnTag = 0;
  selectionLatched = 0;
  holdUpdates = 0;
  Recount();
  if (PaintManager::CountStickyTags(*mTable) >= kMaxTags || !BudgetBar::Instance().HasRoom()) {
    BudgetBar::Instance().ShowFullMessage();
    mLinks->Refused();
    return;
  }
  float point[3] = {}, normal[3] = {};
  uint32_t owner = 0;
  if (!mLinks->SurfaceUnder(px, py, point, normal, &owner)) return;
  const cVector at{point[0] + normal[0] * kLift, point[1] + normal[1] * kLift, point[2] + normal[2] * kLift, 0};
  const cVector n{normal[0], normal[1], normal[2], 0};
  if (PaintManager::AddStickyTag(*mTable, chosen, at, n, toolRotation, toolScale, toolFlip, owner, mLinks->Now()) < 0)
    return;
  mLinks->PlayAudioEvent(kAudioStuck);
  mLinks->ChainStep(kChainStepTag);
  mLinks->SetLevelChanged();
  mLinks->Sprayed(point);
  Recount();
}

void StickyTagStyle::Update(GameActionSet& actions) {
  if (chosen == nullptr) chosen = Tag(0);
  float px = 400, py = 225;
  mLinks->PointerPosition(&px, &py);
  SmoothPointer(px, py, 0.9f);
  if (adjustMode != 0 && !Held(actions, kActionAccept) && !mLinks->MenuShown()) {
    adjustMode = 0;
    if (mLinks->RadialMenuOpen()) mLinks->RadialMenuFade(true);
  }
  const bool fresh = FreshPress(actions);
  if (chosen != nullptr && mTable != nullptr) {
    ApplySteps(actions);
    if (mLinks->MenuShown()) {
      // A tag being moved is dropped where it is.
      if (moving != 0 && selectionLatched == 0) {
        MoveSelected(px, py, true);
        Recount();
      }
      moving = pressedOnTag = 0;
      holdUpdates = 0;
    } else if (Pressed(actions, kActionDelete)) {
      const int32_t under = PickTag(px, py);
      if (under >= 0) {
        PaintManager::RemoveStickyTag(*mTable, under);
        mLinks->SetLevelChanged();
        Deselect();
        Recount();
        mLinks->PlayAudioEvent(kAudioRemoved);
      }
    } else if (Held(actions, kActionBack) || holdUpdates > 0) {
      SelectButton(actions, px, py);
    } else if (fresh && adjustMode == 0) {
      Consume(actions, kActionAccept);
      Stick(px, py);
    }
  }
  // A tag chosen by a click, or on the move, pulses.
  if (mTable != nullptr) mTable->highlighted = selectionLatched != 0 || moving != 0 ? selected : -1;
  ShowToolText("StickyTaG", DescriptorKind::kStickyTag, chosen);
  BudgetBar::Instance().UpdateAllPartitionUsage();
}
