#include "gameplay/paint/sticky_tag_style.h"

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "datamodel/core/data_types.h"
#include "datamodel/schema_content/content_records.h"
#include "gameplay/budget/budget_bar.h"
#include "paint/manager/paint_descriptors.h"
#include "paint/manager/sticky_tags.h"

namespace {

using PaintManager::DescriptorKind;

constexpr int32_t kAudioChoose = 7;
constexpr int32_t kAudioStuck = 52;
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
  mWaitRelease = true;
}

void StickyTagStyle::Enter() {
  mWaitRelease = true;
  if (chosen == nullptr) chosen = Tag(0);
  BudgetBar& bar = BudgetBar::Instance();
  bar.Clear();
  mSlots = bar.AddCountCategory("StickyTagsSlots", kMaxTags);
  Recount();
  FillThumbnails();
}

void StickyTagStyle::Leave() {
  BudgetBar::Instance().Clear();
  mSlots = -1;
  Game::Instance().SetCurrentToolText("");
  mShownText.clear();
}

void StickyTagStyle::Recount() {
  if (mTable != nullptr && mSlots >= 0)
    BudgetBar::Instance().SetCount(mSlots, std::min(kMaxTags, PaintManager::CountStickyTags(*mTable)));
}

void StickyTagStyle::SelectByIndex(int32_t index) {
  if (const datamodel::StickyTagDescriptor* tag = Tag(index)) chosen = tag;
  mLinks->PlayAudioEvent(kAudioChoose);
}

void StickyTagStyle::FillThumbnails() {
  struct Source : ThumbnailSource {
    std::vector<std::string> names;
    int32_t Count() override { return static_cast<int32_t>(names.size()); }
    const char* Name(int32_t i) override { return names[static_cast<size_t>(i)].c_str(); }
    bool IsUnlocked(int32_t) override { return true; }
  } source;
  for (int32_t i = 0; datamodel::DataObject* o = PaintManager::GetDescriptor(DescriptorKind::kStickyTag, i); ++i)
    source.names.emplace_back(o->InstanceName.text != nullptr ? o->InstanceName.text : "");
  Game::Instance().FillThumbnails(*this, source);
}

void StickyTagStyle::Update(GameActionSet& actions) {
  if (chosen == nullptr) chosen = Tag(0);
  const GameAction& accept = actions.actions[kActionAccept];
  const bool held = accept.down != 0 && accept.consumed == 0;
  if (mWaitRelease && !held) mWaitRelease = false;
  if (held && accept.changed != 0 && !mWaitRelease && chosen != nullptr && mTable != nullptr &&
      !mLinks->MenuShown()) {
    actions.actions[kActionAccept].consumed = 1;
    Recount();
    if (PaintManager::CountStickyTags(*mTable) >= kMaxTags || !BudgetBar::Instance().HasRoom()) {
      BudgetBar::Instance().ShowFullMessage();
      mLinks->Refused();
    } else {
      float px = 400, py = 225, point[3] = {}, normal[3] = {};
      uint32_t owner = 0;
      mLinks->PointerPosition(&px, &py);
      if (mLinks->SurfaceUnder(px, py, point, normal, &owner)) {
        const cVector at{point[0] + normal[0] * kLift, point[1] + normal[1] * kLift, point[2] + normal[2] * kLift, 0};
        const cVector n{normal[0], normal[1], normal[2], 0};
        if (PaintManager::AddStickyTag(*mTable, chosen, at, n, 0, 1, 0, owner, mLinks->Now()) >= 0) {
          mLinks->PlayAudioEvent(kAudioStuck);
          mLinks->SetLevelChanged();
          mLinks->Sprayed(point);
          Recount();
        }
      }
    }
  }
  char text[96];
  datamodel::DataObject* o = chosen != nullptr ? PaintManager::FindDescriptor(DescriptorKind::kStickyTag, chosen) : nullptr;
  std::snprintf(text, sizeof(text), "StickyTaG: %s", o != nullptr && o->InstanceName.text != nullptr ? o->InstanceName.text : "");
  if (mShownText != text) {
    mShownText = text;
    Game::Instance().SetCurrentToolText(text);
  }
}
