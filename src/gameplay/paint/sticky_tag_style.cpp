/*
 * Lets the player stick, select, move, adjust and delete tags, driven by Update. There ApplySteps
 * first changes turn, scale and flip, then at most one branch runs: menu, delete, select button or
 * place button. Placed tags are records of the table set through SetTable and are known by index.
 * The tag in hand is just the chosen descriptor plus the tool fields, and a tag being moved exists
 * only as the copy in lifted until it is written back. Enter must come before Leave, since it sets
 * up the budget slot that Recount reports to.
 */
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

// The record's raw data is read as a StickyTagDescriptor, so the kind asked for here must match
// the cast. An index with no descriptor gives null, which callers take as "keep what is chosen".
const datamodel::StickyTagDescriptor* Tag(int32_t index) {
  datamodel::DataObject* o = PaintManager::GetDescriptor(DescriptorKind::kStickyTag, index);
  return o != nullptr ? reinterpret_cast<const datamodel::StickyTagDescriptor*>(o->mpData) : nullptr;
}

}  // namespace

StickyTagStyle& StickyTagStyle::Get() {
  static StickyTagStyle mode;
  return mode;
}

// With chosen null, the next Enter or Update falls back to the descriptor at index 0.
void StickyTagStyle::OnGameStart() {
  chosen = nullptr;
  toolScale = 1.0f;
  toolRotation = 0.0f;
  toolFlip = 0;
  Deselect();
  holding = 0;
  waitForAnalogue = 0;
  WaitForRelease();
}

void StickyTagStyle::Enter() {
  if (chosen == nullptr) chosen = Tag(0);
  static const char* const kNames[1] = {"StickyTagsSlots"};
  static const int32_t kCounts[1] = {kMaxTags};
  BeginBudget(kNames, kCounts, &mSlots, 1);
  static const MemoryBudget kMemory[1] = {{"Texture", 0, 60, 90}};
  AddMemoryBudget(kMemory, 1);
  HoldDescriptor(DescriptorKind::kStickyTag, chosen);
  adjustMode = 0;
  if (mTable != nullptr) PaintManager::BindStickyTagVariables(*mTable);
  Recount();
  FillThumbnails();
}

// A lifted tag is off the table, so it is dropped first, while moving is still set and the table
// is still bound; Deselect alone would lose it.
void StickyTagStyle::Leave() {
  if (moving != 0) MoveSelected(lastX, lastY, true);
  Deselect();
  holding = 0;
  if (mTable != nullptr) {
    mTable->highlighted = -1;
    mTable->editing = 0;
    PaintManager::HideStickyTagPreview(*mTable);
    PaintManager::UnbindStickyTagVariables(*mTable);
  }
  HoldDescriptor(DescriptorKind::kStickyTag, nullptr);
  EndBudget();
  // Recount does nothing while this is negative, so a world reset after leaving cannot write to a
  // slot of the ended budget.
  mSlots = -1;
}

// Leaves holding alone: callers that want the hand empty clear it themselves, and those that fill
// it do so after this call.
void StickyTagStyle::Deselect() {
  selected = lastClicked = -1;
  moving = pressedOnTag = selectionLatched = 0;
  holdUpdates = 0;
  adjustMode = 0;
}

// Sets the full count from the table rather than adding or subtracting, so extra calls do no harm.
// A lifted tag is not counted until it is stuck again.
void StickyTagStyle::Recount() {
  if (mTable != nullptr && mSlots >= 0)
    BudgetBar::Instance().SetCount(mSlots, std::min(kMaxTags, PaintManager::CountStickyTags(*mTable)));
}

// An unknown index keeps the chosen tag and the tool as they were, but still plays the sound and
// closes the coverflow. A valid one resets scale and turn, while toolFlip carries over.
void StickyTagStyle::SelectByIndex(int32_t index) {
  if (const datamodel::StickyTagDescriptor* tag = Tag(index)) {
    chosen = tag;
    HoldDescriptor(DescriptorKind::kStickyTag, chosen);
    toolScale = 1.0f;
    toolRotation = 0.0f;
    Deselect();
    // The chosen tag hangs on the pointer while there is room for it.
    holding = BudgetBar::Instance().HasRoom() ? 1 : 0;
  }
  mLinks->PlayAudioEvent(kAudioChoose);
  mLinks->ShowCoverflow(false);
}

void StickyTagStyle::FillThumbnails() { FillDescriptorThumbnails(DescriptorKind::kStickyTag); }

int32_t StickyTagStyle::PickTag(float x, float y) {
  return mTable != nullptr ? PaintManager::PickStickyTag(*mTable, x, y, nullptr) : -1;
}

bool StickyTagStyle::OpenContextMenu() {
  // A record with scale 0 is treated as holding no tag. Scaling here is clamped to at least 0.5,
  // so it cannot turn a live tag into an empty one.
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
  PaintManager::PulseStickyTag(*mTable, mLinks->Now());
  return mLinks->WorldToScreen(point, x, y);
}

int32_t StickyTagStyle::OnContextAction(int32_t code) {
  if (selected < 0 || mTable == nullptr || mTable->records[selected].scale == 0.0f) return -1;
  PaintManager::StickyTag& t = mTable->records[selected];
  // The codes do not follow the order of the menu items: 1 rotates, 2 flips, 3 scales and 4
  // deletes.
  switch (code) {
    case 1:
    case 3:
      adjustMode = code == 1 ? 1 : 2;
      if (mLinks->RadialMenuOpen()) mLinks->RadialMenuFade(false);
      // Adjusting starts only after PadSecondAnalogue has read zero or less, see ApplySteps.
      waitForAnalogue = 1;
      break;
    case 2:
      FlipSelected();
      adjustMode = 0;
      mLinks->SetLevelChanged();
      break;
    case 4:
      // The descriptor is read and held before the record goes, so it stays loaded for the hand.
      // Only the kind returns to the hand; the tag's own scale, turn and flip are not copied to
      // the tool.
      chosen = t.descriptor;
      HoldDescriptor(DescriptorKind::kStickyTag, chosen);
      PaintManager::RemoveStickyTag(*mTable, selected);
      Deselect();
      holding = 1;
      mLinks->PlayAudioEvent(kAudioRemoved);
      mLinks->SetLevelChanged();
      Recount();
      break;
    default:
      break;
  }
  return 0;
}

// The table flips the tag it highlights; the selected one is the one
// highlighted while the player works on it.
void StickyTagStyle::FlipSelected() {
  // Update sets highlighted anew at its end, so this value only has to last for the call below.
  mTable->highlighted = selected;
  PaintManager::ToggleStickyTag(*mTable, false);
}

// PlaceStickyTag takes no scale, turn or flip arguments, so these fields must be filled before
// each call to it.
void StickyTagStyle::ToolIntoTable() {
  mTable->editScale = toolScale;
  mTable->editRotation = toolRotation;
  mTable->editFlipped = toolFlip;
}

// The lifted tag follows the pointer as the tag in hand; let go, it is
// stuck where the pointer is, or back where it came from when it may not
// go there.
void StickyTagStyle::MoveSelected(float x, float y, bool final) {
  // The caller clears moving after a final call, not this method; a second final call with it
  // still set would stick the tag twice.
  if (moving == 0 || mTable == nullptr) return;
  ToolIntoTable();
  const bool placed = PaintManager::PlaceStickyTag(*mTable, lifted.descriptor, final, false, x, y, mLinks->Now());
  if (!final) return;
  if (placed) {
    selected = mTable->lastPlaced;
  } else {
    // The saved values are used, not the tool's, so turns or scaling done during a refused move
    // are dropped too. The new record may have another index, hence the fresh value of selected.
    selected = PaintManager::AddStickyTag(*mTable, lifted.descriptor, lifted.position, lifted.normal, lifted.rotation,
                                          lifted.scale, lifted.flipped, lifted.owner, mLinks->Now());
  }
  PaintManager::HideStickyTagPreview(*mTable);
  mLinks->SetLevelChanged();
}

// A press held past a click takes the selected tag off to be moved, with
// its scale, turn and flip as the tool's.
void StickyTagStyle::Lift() {
  lifted = mTable->records[selected];
  // Held first: the lifted tag's reference goes with it off the table.
  chosen = lifted.descriptor;
  HoldDescriptor(DescriptorKind::kStickyTag, chosen);
  PaintManager::RemoveStickyTag(*mTable, selected, true);
  // While moving is set, ApplySteps changes the tool and not a record, so this is how a tag can be
  // turned in flight. The tool keeps the values for later tags.
  toolScale = lifted.scale;
  toolRotation = lifted.rotation;
  toolFlip = lifted.flipped;
  moving = 1;
  pressedOnTag = 0;
  Recount();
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
  // Steps go to a tag only once a click has latched it; before that, and during a move, they go to
  // the tool.
  const bool onTag = tag != nullptr && moving == 0 && pressedOnTag != 0 && selectionLatched != 0;
  if (Pressed(actions, kActionFlip)) {
    if (onTag) {
      FlipSelected();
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
  // Dragging adds to the buttons' step, so both can act in one update.
  if (Held(actions, kActionAdjust)) {
    turn += SignedPow(smoothDx, 1.2f) * 0.017f;
    grow -= SignedPow(smoothDy, 1.2f) * 0.005f;
  }
  float& rotation = onTag ? tag->rotation : toolRotation;
  float& scale = onTag ? tag->scale : toolScale;
  rotation += turn;
  // Clamped on each update: holding kActionUp from 1.0 adds 0.05 a time, reaches 2.0 after about
  // 20 updates and stays there. Rotation has no limit and is not wrapped.
  scale = std::clamp(scale + grow, kMinScale, kMaxScale);
  if (onTag) PaintManager::ScaleStickyTag(*mTable, 0.0f, true);  // its picking box follows
}

void StickyTagStyle::SelectButton(const GameActionSet& actions, float x, float y) {
  if (Held(actions, kActionBack)) {
    // The tag is picked only on the first held update. Released after 6 updates, holdUpdates is 6
    // and the press counts as a click; on the 7th it exceeds kClickUpdates and the tag is lifted.
    if (holdUpdates++ == 0) {
      // The tag in hand is put away first.
      if (holding != 0) {
        holding = 0;
        PaintManager::HideStickyTagPreview(*mTable);
      }
      selected = PickTag(x, y);
      if (selected < 0) lastClicked = -1;
      pressedOnTag = selected >= 0 ? 1 : 0;
    }
    if (pressedOnTag != 0 && moving == 0 && holdUpdates > kClickUpdates && selected >= 0) Lift();
    if (moving != 0) MoveSelected(x, y, false);
    return;
  }
  if (moving != 0) {
    MoveSelected(x, y, true);
    moving = 0;
    selectionLatched = 0;
    pressedOnTag = 0;
    Recount();
    if (selected >= 0) {
      const cVector& p = mTable->records[selected].position;
      const float point[3] = {p.x, p.y, p.z};
      mLinks->Moved(point);
    }
  } else if (holdUpdates <= kClickUpdates && selected >= 0) {
    // A second click picks the same index again and deselects it. A press on empty space resets
    // lastClicked, so the next click on that tag selects it afresh.
    if (selected == lastClicked) {
      selected = lastClicked = -1;
      selectionLatched = 0;
    } else {
      lastClicked = selected;
      mLinks->RequestContextMenu();
      selectionLatched = 1;
    }
  }
  // Update keeps calling this method while the count is above zero, so clearing it ends the press.
  holdUpdates = 0;
}

// A fresh press of the place button picks a tag up (room allowing) or
// sticks the one in hand; the tag in hand follows the pointer meanwhile.
void StickyTagStyle::PlaceButton(bool pressed, float px, float py) {
  bool place = false;
  if (pressed) {
    pressedOnTag = 0;
    selectionLatched = 0;
    holdUpdates = 0;
    // Refreshes the bar before HasRoom is asked below.
    Recount();
    if (holding != 0) {
      place = true;
    } else if (PaintManager::CountStickyTags(*mTable) < kMaxTags && BudgetBar::Instance().HasRoom()) {
      // place stays false, so this press only shows the preview; the next one sticks the tag.
      holding = 1;
    } else {
      BudgetBar::Instance().ShowFullMessage();
      mLinks->Refused();
    }
  }
  if (holding == 0) {
    PaintManager::PickStickyTag(*mTable, px, py, nullptr);
    return;
  }
  ToolIntoTable();
  mTable->editing = 1;
  const bool placed = PaintManager::PlaceStickyTag(*mTable, chosen, place, false, px, py, mLinks->Now());
  mLinks->Previewed(mTable->placementBlocked != 0);
  if (place && !placed) mLinks->Blocked();
  // Updates that only preview the tag end here, so sounds, reports and the recount follow real
  // placements.
  if (!placed) return;
  const cVector& p = mTable->records[mTable->lastPlaced].position;
  const float point[3] = {p.x, p.y, p.z};
  mLinks->PlayAudioEvent(kAudioStuck);
  mLinks->ChainStep(kChainStepTag);
  mLinks->SetLevelChanged();
  if (mTable->lastStacked) mLinks->Stacked();
  mLinks->Sprayed(point);
  Recount();
  // The hand stays filled for the next press until the budget is full: the 64th tag empties it,
  // and the press after that gets the full message.
  if (PaintManager::CountStickyTags(*mTable) >= kMaxTags || !BudgetBar::Instance().HasRoom()) {
    holding = 0;
    Deselect();
    PaintManager::HideStickyTagPreview(*mTable);
  }
}

void StickyTagStyle::Update(GameActionSet& actions) {
  if (chosen == nullptr) chosen = Tag(0);
  // chosen is public and may have been set from outside, so the hold is renewed each update;
  // holding the same descriptor again does not add a second reference.
  HoldDescriptor(DescriptorKind::kStickyTag, chosen);
  // These values stay in force if the links write no position.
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
    // A latched selection is left untouched, so the tag chosen by a click survives an open menu.
    if (mLinks->MenuShown()) {
      // A tag being moved is dropped where it is; the tag in hand is put
      // away.
      if (selectionLatched == 0) {
        // Must run before moving is cleared, as MoveSelected returns at once without it.
        if (moving != 0) MoveSelected(px, py, true);
        Recount();
        moving = pressedOnTag = holding = 0;
        holdUpdates = 0;
        mTable->editing = 0;
        PaintManager::HideStickyTagPreview(*mTable);
      }
    } else if (Pressed(actions, kActionDelete)) {
      // With a tag in hand the delete button does nothing.
      const int32_t under = holding == 0 ? PickTag(px, py) : -1;
      if (under >= 0) {
        PaintManager::RemoveStickyTag(*mTable, under);
        mLinks->SetLevelChanged();
        Deselect();
        Recount();
        mLinks->PlayAudioEvent(kAudioRemoved);
      }
    } else if (Held(actions, kActionBack) || holdUpdates > 0) {
      // Also reached on the update of the release, through holdUpdates, which is when a click is
      // completed or a moved tag dropped.
      SelectButton(actions, px, py);
    } else if (adjustMode == 0) {
      // Adjusting uses the same held button, so no tag is placed while adjustMode is set.
      if (fresh) Consume(actions, kActionAccept);
      PlaceButton(fresh, px, py);
    }
  }
  // A tag chosen by a click pulses.
  if (mTable != nullptr) {
    mTable->highlighted = selectionLatched != 0 && moving == 0 ? selected : -1;
    if (holding == 0) PaintManager::PulseStickyTag(*mTable, mLinks->Now());
  }
  ShowToolText("StickyTaG", DescriptorKind::kStickyTag, chosen);
  BudgetBar::Instance().UpdateAllPartitionUsage();
}
