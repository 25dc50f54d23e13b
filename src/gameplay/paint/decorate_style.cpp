/*
 * Turns held buttons into sprite stamps added to or erased from the painter's stamps, casting at
 * most one ray per update. Enter picks a brush, prepares its effects and opens the budget bar;
 * Update then ends old bursts, checks whether the button has been let go, and goes to either Erase
 * or Spray; Leave gives back what Enter took. The methods share the chosen brush, the effect ring
 * and the budget slot index, which is -1 while no budget is open. A painter must be set before
 * Enter for stamps to be counted, and without one Update neither sprays nor erases.
 */
#include "gameplay/paint/decorate_style.h"

#include <algorithm>
#include <cmath>

#include "datamodel/core/data_types.h"
#include "datamodel/schema_content/content_records.h"
#include "gameplay/budget/budget_bar.h"
#include "paint/manager/paint_descriptors.h"
#include "paint/manager/painter_manager.h"

namespace {

using PaintManager::DescriptorKind;

constexpr int32_t kAudioChoose = 7;
constexpr int32_t kAudioSprayed = 18;
constexpr int32_t kAudioErased = 59;
constexpr int32_t kChainStepStamp = 2;
constexpr float kEraseReach = 10.0f;
constexpr float kEraseWithin = 0.75f;
// A burst's trigger stops this long after it started; it fades by itself.
constexpr float kBurstSeconds = 0.1f;
constexpr float kFullTurn = 6.28318531f;

const datamodel::SpriteBrushDescriptor* Brush(int32_t index) {
  datamodel::DataObject* o = PaintManager::GetDescriptor(DescriptorKind::kSpriteBrush, index);
  return o != nullptr ? reinterpret_cast<const datamodel::SpriteBrushDescriptor*>(o->mpData) : nullptr;
}

}  // namespace

DecorateStyle& DecorateStyle::Get() {
  static DecorateStyle mode;
  return mode;
}

void DecorateStyle::OnGameStart() {
  chosen = nullptr;
  mArmed = false;
  mReleaseCount = 0;
  for (SprayEffect& e : effects) e = SprayEffect();
  nextEffect = 0;
  effectsReady = false;
}

void DecorateStyle::Enter() {
  mArmed = false;
  mReleaseCount = 0;
  // After a game start nothing is chosen, so the first loaded brush is taken. A brush kept from an
  // earlier visit still passes Choose's test, because Leave cleared effectsReady, and so gets its
  // effects back.
  Choose(chosen != nullptr ? chosen : Brush(0));
  static const char* const kNames[1] = {"DecoratorSlots"};
  static const int32_t kCounts[1] = {kMaxStamps};
  BeginBudget(kNames, kCounts, &mSlots, 1);
  static const MemoryBudget kMemory[3] = {
      {"DecoratorTextures", 0, 85, 85}, {"OefTextures", 0, 100, 100}, {"OefDefs", 0, 100, 100}};
  AddMemoryBudget(kMemory, 3);
  // Choose ran before BeginBudget made the mode current, when HoldDescriptor treats any record as
  // null. The reference is therefore taken here.
  HoldDescriptor(DescriptorKind::kSpriteBrush, chosen);
  Recount();
  FillThumbnails();
}

void DecorateStyle::Leave() {
  ReleaseEffects();
  HoldDescriptor(DescriptorKind::kSpriteBrush, nullptr);
  EndBudget();
  // OnWorldReset can call Recount while the mode is not current; -1 keeps it from writing to a
  // category that is gone.
  mSlots = -1;
  if (mPainter != nullptr) mPainter->DeselectTool();
}

void DecorateStyle::Recount() {
  if (mPainter != nullptr && mSlots >= 0)
    BudgetBar::Instance().SetCount(mSlots, std::min(kMaxStamps, mPainter->stamps.Count()));
}

void DecorateStyle::Choose(const datamodel::SpriteBrushDescriptor* brush) {
  if (brush == nullptr) return;
  if (brush != chosen || !effectsReady) {
    chosen = brush;
    HoldDescriptor(DescriptorKind::kSpriteBrush, chosen);
    PrepareEffects(PaintManager::DescriptorText(DescriptorKind::kSpriteBrush, chosen, chosen->CreationOefName));
  }
}

// An index past the last brush leaves the old choice in place, though the sound and the closing of
// the coverflow still happen. Clearing the arming first means the press that picked the brush
// sprays nothing.
void DecorateStyle::SelectByIndex(int32_t index) {
  mArmed = false;
  mReleaseCount = 0;
  Choose(Brush(index));
  mLinks->PlayAudioEvent(kAudioChoose);
  mLinks->ShowCoverflow(false);
}

void DecorateStyle::FillThumbnails() { FillDescriptorThumbnails(DescriptorKind::kSpriteBrush); }

void DecorateStyle::PrepareEffects(const char* name) {
  ReleaseEffects();
  nextEffect = 0;
  if (name == nullptr || name[0] == '\0') return;
  // Each slot asks for its own handle, although the name is the same, so that sixteen bursts can
  // overlap.
  for (SprayEffect& e : effects) e = SprayEffect{mLinks->RequestEffect(name), 0.0f, false};
  effectsReady = true;
}

// Handles go back through the current links, so Leave must run before SetLinks replaces them. The
// effectsReady test makes a second call do nothing.
void DecorateStyle::ReleaseEffects() {
  if (!effectsReady) return;
  for (SprayEffect& e : effects) {
    if (e.active) mLinks->StopEffect(e.handle);
    mLinks->ReleaseEffect(e.handle);
    e = SprayEffect();
  }
  effectsReady = false;
}

void DecorateStyle::StartEffect(const float point[3]) {
  if (!effectsReady) return;
  // The seventeenth burst takes over the oldest.
  SprayEffect& e = effects[nextEffect];
  if (e.active) mLinks->StopEffect(e.handle);
  mLinks->StartEffect(e.handle, point);
  e.started = mLinks->Now();
  // A zero handle is not marked active, so RunEffects has nothing to stop for it.
  e.active = e.handle != 0;
  nextEffect = (nextEffect + 1) % kEffects;
}

void DecorateStyle::RunEffects() {
  const float now = mLinks->Now();
  for (SprayEffect& e : effects) {
    if (e.active && now - e.started > kBurstSeconds) {
      mLinks->StopEffect(e.handle);
      e.active = false;
    }
  }
}

bool DecorateStyle::Spray(float point[3]) {
  float px = 400, py = 225;
  mLinks->PointerPosition(&px, &py);
  // The distance is scaled linearly by the draw, which makes stamps denser near the pointer. With
  // Radius 20 and draws of 0.5 and 0.25 the ray goes 10 units from the pointer, a quarter turn
  // round.
  const float distance = mPainter->NextRandom() * chosen->Radius;
  const float angle = mPainter->NextRandom() * kFullTurn;
  float normal[3] = {};
  uint32_t owner = 0;
  if (!mLinks->SurfaceUnder(px + distance * std::cos(angle), py + distance * std::sin(angle), point, normal, &owner))
    return false;
  // Stamps stand only on surfaces that face upwards.
  if (normal[1] < 0.2f) return false;
  PaintManager::SpriteStamp stamp;
  stamp.position[0] = point[0];
  stamp.position[1] = point[1];
  stamp.position[2] = point[2];
  stamp.descriptor = chosen;
  stamp.owner = owner;
  stamp.timePlaced = mLinks->Now();
  // Truncation picks the quarter: a draw of 0.6 gives 1 + 2 = 3. A brush that is not quartered
  // leaves the stamp's default.
  if (chosen->IsQuartered != 0) stamp.quadrant = 1 + static_cast<int32_t>(4 * mPainter->NextRandom());
  // Zero means the stamp was not taken; returning here keeps the tool selection, sound, burst and
  // level change for stamps that really stand.
  if (mPainter->stamps.Add(chosen->Proximity, stamp) == 0) return false;
  mPainter->SelectTool(chosen, kToolSpriteBrush);
  mLinks->Sprayed(point);
  return true;
}

// Aims like Spray but with a fixed reach instead of the brush's Radius. The budget is recounted
// after each hit, even if no stamp was removed.
bool DecorateStyle::Erase() {
  float px = 400, py = 225;
  mLinks->PointerPosition(&px, &py);
  const float distance = mPainter->NextRandom() * kEraseReach;
  const float angle = mPainter->NextRandom() * kFullTurn;
  float point[3] = {}, normal[3] = {};
  uint32_t owner = 0;
  if (!mLinks->SurfaceUnder(px + distance * std::cos(angle), py + distance * std::sin(angle), point, normal, &owner))
    return false;
  const int32_t removed = mPainter->stamps.EraseNear(point, kEraseWithin);
  if (removed > 0) {
    mLinks->SetLevelChanged();
    mLinks->PlayAudioEvent(kAudioErased);
    mLinks->Erased(removed);
  }
  Recount();
  return removed > 0;
}

void DecorateStyle::Update(GameActionSet& actions) {
  RunEffects();
  const GameAction& accept = actions.actions[kActionAccept];
  const bool held = Held(actions, kActionAccept);
  // The two updates with the button up need not follow each other, since a press does not reset
  // the count. A button consumed elsewhere also counts as up, and once armed the mode stays so
  // until it is entered again, a brush is picked or a game starts.
  if (!held) {
    mReleaseCount = std::min(mReleaseCount + 1, 2);
    mArmed = mArmed || mReleaseCount >= 2;
  }
  if (chosen == nullptr) Choose(Brush(0));
  bool placed = false;
  if (chosen != nullptr && mPainter != nullptr && mArmed && !mLinks->MenuShown()) {
    // Erasing wins when the place button is held as well, and the place action is then left
    // unconsumed.
    if (Held(actions, kActionErase) || Held(actions, kActionBack)) {
      Erase();
    } else if (held) {
      // The count is refreshed first so that HasRoom judges the stamps as they are now.
      Recount();
      if (mPainter->stamps.Count() < kMaxStamps && BudgetBar::Instance().HasRoom()) {
        float point[3] = {};
        placed = Spray(point);
        if (placed) {
          StartEffect(point);
          mLinks->PlayAudioEvent(kAudioSprayed);
          mLinks->ChainStep(kChainStepStamp);
          mLinks->SetLevelChanged();
          Recount();
        }
      } else if (accept.changed != 0) {
        BudgetBar::Instance().ShowFullMessage();
        mLinks->Refused();
      }
      // Consumed whether or not a stamp was placed, so later readers using Held or Pressed do not
      // act on the same press.
      Consume(actions, kActionAccept);
    }
  }
  // The tool stays selected only through updates that placed a stamp; a miss or a refusal drops it
  // at once.
  if (!placed && mPainter != nullptr && mPainter->currentKind == kToolSpriteBrush) mPainter->DeselectTool();
  ShowToolText("Decorator", DescriptorKind::kSpriteBrush, chosen);
  BudgetBar::Instance().UpdateAllPartitionUsage();
}
