#include "gameplay/paint/acetate_style.h"

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "datamodel/core/data_types.h"
#include "datamodel/schema_content/content_records.h"
#include "framework/math/packed_colour.h"
#include "gameplay/budget/budget_bar.h"
#include "paint/manager/paint_descriptors.h"
#include "paint/manager/painter_manager.h"

namespace {

using PaintManager::DescriptorKind;

constexpr int32_t kAudioChoose = 7;
constexpr int32_t kAudioLaid = 16;

const datamodel::AcetateDescriptor* Sheet(int32_t index) {
  datamodel::DataObject* o = PaintManager::GetDescriptor(DescriptorKind::kAcetate, index);
  return o != nullptr ? reinterpret_cast<const datamodel::AcetateDescriptor*>(o->mpData) : nullptr;
}

}  // namespace

AcetateStyle& AcetateStyle::Get() {
  static AcetateStyle mode;
  return mode;
}

void AcetateStyle::OnGameStart() {
  chosen = nullptr;
  mWaitRelease = true;
}

void AcetateStyle::Enter() {
  BudgetBar& bar = BudgetBar::Instance();
  bar.Clear();
  mCountCategory = bar.AddCountCategory("MaxAcetates", kMaxAcetates);
  mCoverageCategory = bar.AddCountCategory("Coverage", kMaxCoverage);
  UpdateBudget();
  // The press that chose the mode is not a sheet.
  mWaitRelease = true;
  FillThumbnails();
}

void AcetateStyle::Leave() {
  BudgetBar::Instance().Clear();
  mCountCategory = mCoverageCategory = -1;
  Game::Instance().SetCurrentToolText("");
  mShownText.clear();
}

void AcetateStyle::UpdateBudget() {
  if (mPainter == nullptr || mCountCategory < 0) return;
  BudgetBar& bar = BudgetBar::Instance();
  bar.SetCount(mCountCategory, mPainter->acetates.Count());
  bar.SetCount(mCoverageCategory,
               std::min(kMaxCoverage, static_cast<int32_t>(mPainter->acetates.Coverage())));
}

void AcetateStyle::SelectByIndex(int32_t index) {
  const datamodel::AcetateDescriptor* sheet = Sheet(index);
  chosen = sheet != nullptr ? sheet : Sheet(0);
  mLinks->PlayAudioEvent(kAudioChoose);
}

void AcetateStyle::FillThumbnails() {
  struct Source : ThumbnailSource {
    std::vector<std::string> names;
    int32_t Count() override { return static_cast<int32_t>(names.size()); }
    const char* Name(int32_t i) override { return names[static_cast<size_t>(i)].c_str(); }
    bool IsUnlocked(int32_t) override { return true; }
  } source;
  for (int32_t i = 0; datamodel::DataObject* o = PaintManager::GetDescriptor(DescriptorKind::kAcetate, i); ++i)
    source.names.emplace_back(o->InstanceName.text != nullptr ? o->InstanceName.text : "");
  Game::Instance().FillThumbnails(*this, source);
}

void AcetateStyle::Update(GameActionSet& actions) {
  if (chosen == nullptr) chosen = Sheet(0);
  const GameAction& accept = actions.actions[kActionAccept];
  const bool held = accept.down != 0 && accept.consumed == 0;
  if (mWaitRelease && !held) mWaitRelease = false;
  const bool pressed = held && accept.changed != 0 && !mWaitRelease;
  UpdateBudget();
  if (pressed && chosen != nullptr && mPainter != nullptr) {
    actions.actions[kActionAccept].consumed = 1;
    // The ring would replace its oldest sheet; the player is told instead.
    const float size = static_cast<float>(chosen->Width) * static_cast<float>(chosen->Height);
    const bool full = mPainter->acetates.Count() >= kMaxAcetates ||
                      mPainter->acetates.Coverage() + size > static_cast<float>(kMaxCoverage) ||
                      !BudgetBar::Instance().HasRoom();
    if (full) {
      BudgetBar::Instance().ShowFullMessage();
      mLinks->Refused();
      return;
    }
    float x = 400, y = 225;
    mLinks->PointerPosition(&x, &y);
    PaintManager::Acetate sheet;
    sheet.descriptor = chosen;
    sheet.position[0] = x - mPainter->planeCentre[0];
    sheet.position[1] = y - mPainter->planeCentre[1];
    PackedColour colour = 0;
    sheet.colour = ColourModulate(chosen->DefaultColour != 0 ? chosen->DefaultColour : 0xFFFFFFFFu, 0x80808080u,
                                  colour);
    sheet.scale = 1.0f;
    const uint16_t key = mPainter->acetates.Add(sheet, mLinks->Now());
    UpdateBudget();
    mLinks->PlayAudioEvent(kAudioLaid);
    mLinks->SetLevelChanged();
    mLinks->Laid(key, x, y);
  }
  char text[96];
  datamodel::DataObject* o = chosen != nullptr ? PaintManager::FindDescriptor(DescriptorKind::kAcetate, chosen) : nullptr;
  std::snprintf(text, sizeof(text), "Acetate: %s", o != nullptr && o->InstanceName.text != nullptr ? o->InstanceName.text : "");
  if (mShownText != text) {
    mShownText = text;
    Game::Instance().SetCurrentToolText(text);
  }
}
