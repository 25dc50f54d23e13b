/*
 * Runs the tool that lays, selects, drags and edits sheets held by the painter manager. Update
 * drives it: it reads the pointer, applies turning and scaling, lets one of delete, select or
 * place act, then flips and refreshes the preview. Sheets are remembered by key, with 0 for none,
 * and looked up again before use because they can be removed in between. Enter must open the
 * budget before counts can be reported, and Leave closes it. Changes to the sheets go through the
 * painter, and sound, menus and messages go through the links.
 */
#include "gameplay/paint/acetate_style.h"

#include <algorithm>
#include <cmath>

#include "datamodel/core/data_types.h"
#include "datamodel/schema_content/content_records.h"
#include "framework/math/geometry.h"
#include "framework/math/packed_colour.h"
#include "gameplay/budget/budget_bar.h"
#include "paint/manager/paint_descriptors.h"
#include "paint/manager/painter_manager.h"

namespace {

using PaintManager::DescriptorKind;

constexpr int32_t kAudioChoose = 7;
constexpr int32_t kAudioLaid = 16;
constexpr int32_t kAudioDeleted = 51;
constexpr int32_t kChainStepAcetate = 4;
constexpr float kMinScale = 0.1f;
constexpr float kMaxScale = 2.5f;
constexpr float kMaxThrow = 20.0f;

// The result is the descriptor's own data, not a copy, and is null when the index has no
// descriptor.
const datamodel::AcetateDescriptor* Sheet(int32_t index) {
  datamodel::DataObject* o = PaintManager::GetDescriptor(DescriptorKind::kAcetate, index);
  return o != nullptr ? reinterpret_cast<const datamodel::AcetateDescriptor*>(o->mpData) : nullptr;
}

}  // namespace

AcetateStyle& AcetateStyle::Get() {
  static AcetateStyle mode;
  return mode;
}

// With the choice cleared, the next Update picks the sheet at index 0, and holding starts at 1 so
// that it is in hand at once.
void AcetateStyle::OnGameStart() {
  chosen = nullptr;
  descriptorIndex = 0;
  toolScale = 1.0f;
  toolRotation = 0.0f;
  toolFlip = 0;
  holding = 1;
  moving = pressStarted = contextOpen = contextClosed = waitForAnalogue = 0;
  buttonUpdates = stillUpdates = adjustMode = 0;
  movingKey = selectedKey = contextKey = 0;
  WaitForRelease();
}

void AcetateStyle::Enter() {
  static const char* const kNames[2] = {"MaxAcetates", "Coverage"};
  static const int32_t kCounts[2] = {kMaxAcetates, kMaxCoverage};
  // This has to come before UpdateBudget, which does nothing while the first category is negative.
  BeginBudget(kNames, kCounts, mCategories, 2);
  static const MemoryBudget kMemory[6] = {{"Texture", 0, 60, 90},      {"AcetatesWKR", 0, 80, 80},
                                          {"AcetatesWKB", 0, 80, 80},  {"MurloBuffers", 40, 60, 90},
                                          {"MurloReader", 40, 60, 90}, {"SoundBanks", 30, 50, 80}};
  AddMemoryBudget(kMemory, 6);
  HoldDescriptor(DescriptorKind::kAcetate, chosen);
  UpdateBudget();
  FillThumbnails();
}

void AcetateStyle::Leave() {
  DropSelection();
  if (mPainter != nullptr) {
    mPainter->heldAcetate = mPainter->highlightedAcetate = 0;
    mPainter->acetatePreview = PaintManager::Acetate();
  }
  HoldDescriptor(DescriptorKind::kAcetate, nullptr);
  EndBudget();
  // Marks the budget as closed, so a later world reset finds nothing to update.
  mCategories[0] = mCategories[1] = -1;
}

void AcetateStyle::UpdateBudget() {
  if (mPainter == nullptr || mCategories[0] < 0) return;
  BudgetBar& bar = BudgetBar::Instance();
  // The counts are capped at their limits for the bar only; Full compares the uncapped values.
  bar.SetCount(mCategories[0], std::min(kMaxAcetates, mPainter->acetates.Count()));
  bar.SetCount(mCategories[1], std::min(kMaxCoverage, static_cast<int32_t>(mPainter->acetates.Coverage())));
  bar.UpdateAllPartitionUsage();
}

// Needs a painter; callers check for one first. `extra` is the coverage about to be added. The
// limits differ at the edge: 100 sheets are full, while a coverage of exactly 1,000,000 is not.
// With 990,000 covered, an extra 10,000 passes this test and 10,001 fails it. The budget is
// refreshed first so that HasRoom judges current numbers.
bool AcetateStyle::Full(float extra) {
  UpdateBudget();
  return mPainter->acetates.Count() >= kMaxAcetates ||
         mPainter->acetates.Coverage() + extra > static_cast<float>(kMaxCoverage) || !BudgetBar::Instance().HasRoom();
}

void AcetateStyle::Choose(int32_t index) {
  const datamodel::AcetateDescriptor* sheet = Sheet(index);
  if (sheet == nullptr) return;
  chosen = sheet;
  HoldDescriptor(DescriptorKind::kAcetate, chosen);
  // The sheet is taken in hand if there is room or no painter to ask. The null test must stay
  // first, since Full uses the painter unchecked.
  holding = mPainter == nullptr || !Full(0) ? 1 : 0;
  DropSelection();
  buttonUpdates = 0;
  toolFlip = 0;
  toolRotation = 0.0f;
  toolScale = 1.0f;
  mLinks->PlayAudioEvent(kAudioChoose);
}

void AcetateStyle::SelectByIndex(int32_t index) {
  descriptorIndex = index;
  // A negative index chooses nothing but still closes the coverflow.
  if (index >= 0) Choose(index);
  mLinks->ShowCoverflow(false);
}

void AcetateStyle::FillThumbnails() { FillDescriptorThumbnails(DescriptorKind::kAcetate); }

// Forgets every sheet key and ends dragging and adjusting. The press counter is left alone, so
// callers that also want to abandon a press reset it themselves.
void AcetateStyle::DropSelection() {
  selectedKey = movingKey = contextKey = 0;
  moving = 0;
  adjustMode = 0;
  contextOpen = 0;
  if (mPainter != nullptr) mPainter->heldAcetate = 0;
}

void AcetateStyle::OnRadialMenuOpening() {
  WaitForRelease();
  // A drag in progress ends where it is.
  if (buttonUpdates > 0) {
    moving = 0;
    movingKey = 0;
    buttonUpdates = 0;
    if (mPainter != nullptr) mPainter->heldAcetate = 0;
  }
}

bool AcetateStyle::OpenContextMenu() {
  // The selected sheet may have been removed since it was picked, so its key is looked up again.
  if (selectedKey == 0 || mPainter == nullptr || mPainter->acetates.Find(selectedKey) == nullptr) return false;
  contextOpen = 1;
  contextKey = selectedKey;
  static const PaintModeLinks::ContextItem kItems[6] = {
      {"ContextFlip", "Flip", "East", "$GUI_CONTEXT_MENU_FLIP"},
      {"ContextScale", "Scale", "NorthEast", "$GUI_CONTEXT_MENU_SCALE"},
      {"ContextRotate", "Rotate", "SouthEast", "$GUI_CONTEXT_MENU_ROTATE"},
      {"ContextDelete", "Delete", "SouthWest", "$GUI_CONTEXT_MENU_DELETE"},
      {"PullForwardImage", "Pull", "SouthWest", "$GUI_CONTEXT_MENU_PULL"},
      {"PushBackImage", "Push", "NorthWest", "$GUI_CONTEXT_MENU_PUSH"}};
  mLinks->SendContextMenu(kItems, 6);
  return true;
}

bool AcetateStyle::GetContextMenuAnchor(float* x, float* y) {
  const PaintManager::Acetate* a = mPainter != nullptr && selectedKey != 0 ? mPainter->acetates.Find(selectedKey) : nullptr;
  if (a == nullptr) return false;
  *x = mPainter->planeCentre[0] + a->position[0];
  *y = mPainter->planeCentre[1] + a->position[1];
  return true;
}

// Answers -1 when no selected sheet exists and 0 otherwise, also for codes it does not know.
int32_t AcetateStyle::OnContextAction(int32_t code) {
  PaintManager::Acetate* a = mPainter != nullptr && selectedKey != 0 ? mPainter->acetates.Find(selectedKey) : nullptr;
  if (a == nullptr) return -1;
  switch (code) {
    case 1:
    case 3:
      // This only arms the adjustment. ApplySteps then follows the pointer while accept is held,
      // and Update ends the adjustment when accept is let go.
      adjustMode = code == 1 ? 1 : 2;
      if (mLinks->RadialMenuOpen()) mLinks->RadialMenuFade(false);
      // Holds the adjustment back until the second analogue reads 0 or less, so input left over
      // from the menu does not move the sheet.
      waitForAnalogue = 1;
      break;
    case 2:
      a->flipped = a->flipped != 0 ? 0 : 1;
      adjustMode = 0;
      break;
    case 4:
      // The removal needs the key, which DropSelection clears, and the budget is updated last so
      // that it counts without the sheet.
      mPainter->acetates.Remove(selectedKey);
      DropSelection();
      mLinks->PlayAudioEvent(kAudioDeleted);
      mLinks->SetLevelChanged();
      UpdateBudget();
      break;
    case 5:
      mPainter->acetates.MoveToFirst(selectedKey);
      adjustMode = 0;
      break;
    case 6:
      mPainter->acetates.MoveToLast(selectedKey);
      adjustMode = 0;
      break;
    default:
      break;
  }
  return 0;
}

// A dragged sheet goes before the one whose context menu is open.
PaintManager::Acetate* AcetateStyle::Target() {
  if (moving != 0 && movingKey != 0) return mPainter->acetates.Find(movingKey);
  if (contextOpen != 0 && selectedKey != 0) return mPainter->acetates.Find(selectedKey);
  return nullptr;
}

void AcetateStyle::ApplySteps(const GameActionSet& actions) {
  PaintManager::Acetate* target = Target();
  // Turning and scaling dragged from the context menu's Rotate and Scale.
  if (waitForAnalogue != 0 && mLinks->PadSecondAnalogue() <= 0) waitForAnalogue = 0;
  PaintManager::Acetate* selected = selectedKey != 0 ? mPainter->acetates.Find(selectedKey) : nullptr;
  if (Held(actions, kActionAccept) && waitForAnalogue == 0 && selected != nullptr) {
    if (adjustMode == 2) selected->scale = std::clamp(selected->scale + SignedPow(smoothDx, 1.2f) * 0.005f, kMinScale, kMaxScale);
    if (adjustMode == 1) selected->rotation -= SignedPow(smoothDx, 1.2f) * 0.01f;
  }
  const bool scaleDown = Held(actions, kActionUp) || Held(actions, kActionDown);
  const bool turnDown = Held(actions, kActionLeft) || Held(actions, kActionRight);
  // A button counts once held past its first update, or with a button of
  // the other pair down too.
  auto counts = [&](int32_t i, bool otherDown) {
    return Held(actions, i) && (actions.actions[i].changed == 0 || otherDown);
  };
  float turn = 0.0f;
  // When both buttons of a pair are down the later test wins: left and right together turn by
  // -0.1, up and down together shrink.
  if (counts(kActionLeft, scaleDown)) turn = 0.1f;
  if (counts(kActionRight, scaleDown)) turn = -0.1f;
  float grow = 0.0f;
  if (counts(kActionUp, turnDown)) grow = 0.1f;
  if (counts(kActionDown, turnDown)) grow = -0.1f;
  if (Held(actions, kActionAdjust)) {
    turn -= SignedPow(smoothDx, 1.2f) * 0.01f;
    grow -= SignedPow(smoothDy, 1.2f) * 0.005f;
  }
  // The turn is applied before the budget test below, so a full budget refuses growth but not
  // rotation.
  if (target != nullptr) {
    target->rotation += turn;
  } else if (holding != 0) {
    toolRotation += turn;
  }
  if (grow == 0.0f) return;
  // With no target and nothing in hand there is no scale to change.
  float* scale = target != nullptr ? &target->scale : holding != 0 ? &toolScale : nullptr;
  if (scale == nullptr) return;
  if (BudgetBar::Instance().Level() >= 100 && grow > 0.0f) {
    // A full budget lets a sheet shrink but not grow.
    BudgetBar::Instance().ShowFullMessage();
    mLinks->Refused();
    return;
  }
  *scale = std::clamp(*scale + grow, kMinScale, kMaxScale);
  UpdateBudget();
}

// Follows one press through three stages: the first update picks a sheet, further updates count
// and may start a drag, and the first update without the button ends it as a throw or a click. The
// counter is 0 between presses.
void AcetateStyle::SelectButton(const GameActionSet& actions, float x, float y) {
  const float px = x - mPainter->planeCentre[0], py = y - mPainter->planeCentre[1];
  if (Held(actions, kActionBack)) {
    if (buttonUpdates == 0) {
      // With a sheet in hand the press only puts it away. The selection is 0 while a sheet is
      // held, so this press can neither drag nor open the menu.
      if (holding != 0) {
        holding = 0;
      } else if (const uint16_t key = mPainter->acetates.Pick(px, py)) {
        const PaintManager::Acetate* a = mPainter->acetates.Find(key);
        selectedKey = key;
        // Keeps the grabbed point under the pointer. Grabbed at 50 with the sheet at 40, the
        // offset is 10, so a pointer at 60 puts the sheet at 50.
        grabOffset[0] = px - a->position[0];
        grabOffset[1] = py - a->position[1];
      }
      pressStarted = 1;
    }
    ++buttonUpdates;
    // The first update already counts as 1, so the drag begins on the seventh.
    if (buttonUpdates > kClickUpdates && selectedKey != 0 && moving == 0) {
      mPainter->acetates.MoveToLast(selectedKey);
      moving = 1;
      movingKey = selectedKey;
      pressStarted = 0;
      mPainter->heldAcetate = movingKey;
    }
    if (moving != 0) {
      if (PaintManager::Acetate* a = mPainter->acetates.Find(movingKey)) {
        a->position[0] = px - grabOffset[0];
        a->position[1] = py - grabOffset[1];
        // A sheet thrown earlier would otherwise keep its velocity while it is held.
        a->velocity[0] = a->velocity[1] = 0.0f;
      }
    }
    return;
  }
  if (buttonUpdates == 0) return;
  if (moving != 0) {
    if (PaintManager::Acetate* a = mPainter->acetates.Find(movingKey)) {
      float v[2] = {smoothDx * 0.3f, smoothDy * 0.3f};
      // Small movement on either axis is dropped before the length is measured. A smoothed
      // movement of 100, 1 becomes 30, 0.3, then 30, 0, and the cap below makes it 20, 0. Both
      // axes are scaled by the same factor, so the direction is kept.
      for (float& c : v) c = std::fabs(c) < 0.5f ? 0.0f : c;
      const float length = std::sqrt(v[0] * v[0] + v[1] * v[1]);
      if (length > kMaxThrow) v[0] *= kMaxThrow / length, v[1] *= kMaxThrow / length;
      a->velocity[0] = v[0];
      a->velocity[1] = v[1];
      mLinks->Thrown(a->key, v[0], v[1]);
      mLinks->SetLevelChanged();
    }
    moving = 0;
    movingKey = 0;
    mPainter->heldAcetate = 0;
  } else if (buttonUpdates <= kClickUpdates && selectedKey != 0 &&
             !(contextClosed != 0 && contextKey == selectedKey)) {
    mLinks->RequestContextMenu();
  }
  buttonUpdates = 0;
  // Cleared after the menu request, because Update drops the selection when it finds a menu marked
  // both open and closed.
  contextClosed = 0;
}

// Builds both the preview and the sheet that is laid, so the two match. Needs a painter and a
// chosen sheet.
PaintManager::Acetate AcetateStyle::ToolSheet(float x, float y) const {
  PaintManager::Acetate sheet;
  sheet.descriptor = chosen;
  sheet.position[0] = x - mPainter->planeCentre[0];
  sheet.position[1] = y - mPainter->planeCentre[1];
  PackedColour colour = 0;
  sheet.colour =
      ColourModulate(chosen->DefaultColour != 0 ? chosen->DefaultColour : 0xFFFFFFFFu, 0x80808080u, colour);
  sheet.scale = toolScale;
  sheet.rotation = toolRotation;
  sheet.flipped = toolFlip;
  return sheet;
}

void AcetateStyle::Place(float x, float y) {
  DropSelection();
  pressStarted = 0;
  if (holding == 0 || chosen == nullptr) {
    // With an empty hand the press only takes the chosen sheet up again if there is room; the next
    // press lays it.
    if (chosen != nullptr && !Full(0)) {
      holding = 1;
    } else {
      BudgetBar::Instance().ShowFullMessage();
      mLinks->Refused();
    }
    return;
  }
  // The ring would replace its oldest sheet; the player is told instead.
  const float size = static_cast<float>(chosen->Width) * static_cast<float>(chosen->Height) * toolScale * toolScale;
  if (Full(size)) {
    holding = 0;
    BudgetBar::Instance().ShowFullMessage();
    mLinks->Refused();
    return;
  }
  const PaintManager::Acetate sheet = ToolSheet(x, y);
  const uint16_t key = mPainter->acetates.Add(sheet, mLinks->Now());
  UpdateBudget();
  mLinks->PlayAudioEvent(kAudioLaid);
  mLinks->ChainStep(kChainStepAcetate);
  mLinks->SetLevelChanged();
  mLinks->Laid(key, x, y);
  // The budget was refreshed after the sheet was added, so this sees its cost and empties the hand
  // once nothing more fits.
  if (!BudgetBar::Instance().HasRoom()) holding = 0;
}

void AcetateStyle::Update(GameActionSet& actions) {
  // Tried on each update until a sheet is found, even without a painter.
  if (chosen == nullptr) chosen = Sheet(descriptorIndex);
  HoldDescriptor(DescriptorKind::kAcetate, chosen);
  if (mPainter == nullptr) return;
  UpdateBudget();
  // The middle of the 800 x 450 screen stands in if the link leaves the values alone.
  float x = 400, y = 225;
  mLinks->PointerPosition(&x, &y);
  stillUpdates = x == lastX && y == lastY ? stillUpdates + 1 : 0;
  SmoothPointer(x, y, 0.2f);
  // After six updates without movement the smoothed motion is cleared, so a sheet held still and
  // then let go is dropped, not thrown.
  if (stillUpdates > 5) smoothDx = smoothDy = 0.0f;
  if (contextClosed != 0 && contextOpen != 0) DropSelection();
  if (adjustMode != 0 && !Held(actions, kActionAccept)) {
    adjustMode = 0;
    if (mLinks->RadialMenuOpen()) mLinks->RadialMenuFade(true);
  }
  const bool fresh = FreshPress(actions);
  ApplySteps(actions);
  if (!mLinks->MenuShown()) {
    const float px = x - mPainter->planeCentre[0], py = y - mPainter->planeCentre[1];
    // With an empty hand and no press, drag or menu, the selection follows the pointer and becomes
    // 0 over empty space.
    if (holding == 0 && moving == 0 && contextOpen == 0 && buttonUpdates == 0) selectedKey = mPainter->acetates.Pick(px, py);
    if (Pressed(actions, kActionDelete) && holding == 0 && moving == 0 && contextOpen == 0) {
      if (const uint16_t key = mPainter->acetates.Pick(px, py)) {
        mPainter->acetates.Remove(key);
        mLinks->SetLevelChanged();
        DropSelection();
        mLinks->PlayAudioEvent(kAudioDeleted);
        UpdateBudget();
      }
    } else if (Held(actions, kActionBack) || buttonUpdates > 0) {
      SelectButton(actions, x, y);
    } else if (fresh) {
      Place(x, y);
    }
  }
  // Stands outside the menu test above, so a sheet with its context menu open can be flipped too.
  if (Pressed(actions, kActionFlip)) {
    if (PaintManager::Acetate* target = Target()) {
      target->flipped = target->flipped != 0 ? 0 : 1;
    } else if (holding != 0) {
      toolFlip = toolFlip != 0 ? 0 : 1;
    }
  }
  mPainter->highlightedAcetate = moving != 0 ? movingKey : selectedKey;
  // The sheet in hand hangs on the pointer.
  PaintManager::Acetate& preview = mPainter->acetatePreview;
  // Starts from an empty sheet on each update, so an old preview does not linger when the hand is
  // empty or a menu is shown.
  preview = PaintManager::Acetate();
  if (holding != 0 && chosen != nullptr && !mLinks->MenuShown()) preview = ToolSheet(x, y);
  ShowToolText("Acetate", DescriptorKind::kAcetate, chosen);
  // Comes last because the steps above still read these actions.
  for (int32_t i : {0, 1, 2, 3, 4, 5, 13}) Consume(actions, i);
}
