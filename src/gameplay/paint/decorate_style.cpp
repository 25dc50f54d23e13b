#include "gameplay/paint/decorate_style.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "datamodel/core/data_types.h"
#include "datamodel/schema_content/content_records.h"
#include "gameplay/budget/budget_bar.h"
#include "paint/manager/paint_descriptors.h"
#include "paint/manager/painter_manager.h"

namespace {

using PaintManager::DescriptorKind;

constexpr int32_t kAudioChoose = 7;
constexpr int32_t kAudioSprayed = 18;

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
}

void DecorateStyle::Enter() {
  mArmed = false;
  mReleaseCount = 0;
  if (chosen == nullptr) chosen = Brush(0);
  BudgetBar& bar = BudgetBar::Instance();
  bar.Clear();
  mSlots = bar.AddCountCategory("DecoratorSlots", kMaxStamps);
  Recount();
  FillThumbnails();
}

void DecorateStyle::Leave() {
  BudgetBar::Instance().Clear();
  mSlots = -1;
  if (mPainter != nullptr) mPainter->DeselectTool();
  Game::Instance().SetCurrentToolText("");
  mShownText.clear();
}

void DecorateStyle::Recount() {
  if (mPainter != nullptr && mSlots >= 0)
    BudgetBar::Instance().SetCount(mSlots, std::min(kMaxStamps, mPainter->stamps.Count()));
}

void DecorateStyle::SelectByIndex(int32_t index) {
  mArmed = false;
  mReleaseCount = 0;
  if (const datamodel::SpriteBrushDescriptor* brush = Brush(index)) chosen = brush;
  mLinks->PlayAudioEvent(kAudioChoose);
}

void DecorateStyle::FillThumbnails() {
  struct Source : ThumbnailSource {
    std::vector<std::string> names;
    int32_t Count() override { return static_cast<int32_t>(names.size()); }
    const char* Name(int32_t i) override { return names[static_cast<size_t>(i)].c_str(); }
    bool IsUnlocked(int32_t) override { return true; }
  } source;
  for (int32_t i = 0; datamodel::DataObject* o = PaintManager::GetDescriptor(DescriptorKind::kSpriteBrush, i); ++i)
    source.names.emplace_back(o->InstanceName.text != nullptr ? o->InstanceName.text : "");
  Game::Instance().FillThumbnails(*this, source);
}

bool DecorateStyle::Spray() {
  float px = 400, py = 225;
  mLinks->PointerPosition(&px, &py);
  const float distance = mPainter->NextRandom() * chosen->Radius;
  const float angle = mPainter->NextRandom() * 2.0f * 3.14159265f;
  float point[3] = {}, normal[3] = {};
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
  if (chosen->IsQuartered != 0) stamp.quadrant = 1 + static_cast<int32_t>(4 * mPainter->NextRandom());
  if (mPainter->stamps.Add(chosen->Proximity, stamp) == 0) return false;
  mPainter->SelectTool(chosen, kToolSpriteBrush);
  mLinks->Sprayed(point);
  return true;
}

void DecorateStyle::Update(GameActionSet& actions) {
  const GameAction& accept = actions.actions[kActionAccept];
  const bool held = accept.down != 0 && accept.consumed == 0;
  if (!held) {
    mReleaseCount = std::min(mReleaseCount + 1, 2);
    mArmed = mArmed || mReleaseCount >= 2;
  }
  if (chosen == nullptr) chosen = Brush(0);
  bool placed = false;
  if (chosen != nullptr && mPainter != nullptr && mArmed && !mLinks->MenuShown() && held) {
    Recount();
    if (mPainter->stamps.Count() < kMaxStamps && BudgetBar::Instance().HasRoom()) {
      placed = Spray();
      if (placed) {
        mLinks->PlayAudioEvent(kAudioSprayed);
        mLinks->SetLevelChanged();
        Recount();
      }
    } else if (accept.changed != 0) {
      BudgetBar::Instance().ShowFullMessage();
      mLinks->Refused();
    }
    actions.actions[kActionAccept].consumed = 1;
  }
  if (!placed && mPainter != nullptr && mPainter->currentKind == kToolSpriteBrush) mPainter->DeselectTool();
  char text[96];
  datamodel::DataObject* o = chosen != nullptr ? PaintManager::FindDescriptor(DescriptorKind::kSpriteBrush, chosen) : nullptr;
  std::snprintf(text, sizeof(text), "Decorator: %s",
                o != nullptr && o->InstanceName.text != nullptr ? o->InstanceName.text : "NONE");
  if (mShownText != text) {
    mShownText = text;
    Game::Instance().SetCurrentToolText(text);
  }
}
