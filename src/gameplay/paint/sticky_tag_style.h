// The sticky tag mode: the creation mode in which the player sticks tags
// (`StickyTagDescriptor` cards) onto the level's objects: a fresh press of
// accept sticks the chosen tag where a ray from the pointer meets an
// object, a little in front of its surface. While the mode is current the
// budget bar holds "StickyTagsSlots" (64); a full budget refuses the 65th
// tag with the player's message. A mode entered with the button held
// sticks nothing until it is let go.
//
// The pointer, rays and report come through `DecorateLinks` (the same
// needs as the decorate mode's). Main thread only; one mode object.
#ifndef ZANVIL_GAMEPLAY_PAINT_STICKY_TAG_STYLE_H_
#define ZANVIL_GAMEPLAY_PAINT_STICKY_TAG_STYLE_H_

#include <cstdint>
#include <string>

#include "gameplay/game/game.h"
#include "gameplay/paint/decorate_style.h"

namespace PaintManager {
struct StickyTagTable;
}

namespace datamodel {
struct StickyTagDescriptor;
}

class StickyTagStyle : public ToolStyle {
 public:
  static constexpr int32_t kMaxTags = 64;

  static StickyTagStyle& Get();
  void SetLinks(DecorateLinks* links) { mLinks = links != nullptr ? links : &mDefaultLinks; }
  void SetTable(PaintManager::StickyTagTable* table) { mTable = table; }

  Kind GetKind() const override { return Kind::kStickyTag; }
  ActivityMode GetActivityMode() const override { return ActivityMode::StickyTag; }
  const char* GetShortName() const override { return "STICKIES"; }
  const char* GetStyleName() const override { return "StickyTagStyle"; }
  const char* GetTitleKey() const override { return "$GUI_MODE_TITLE_STICKYTAGS"; }
  const char* GetBodyKey() const override { return "$GUI_MODE_BODY_STICKYTAGS"; }
  void OnGameStart() override;
  void Enter() override;
  void Leave() override;
  void Update(GameActionSet& actions) override;
  void SelectByIndex(int32_t index) override;
  void FillThumbnails() override;
  void OnRadialMenuOpening() override { mWaitRelease = true; }

  const datamodel::StickyTagDescriptor* chosen = nullptr;

 private:
  void Recount();
  DecorateLinks mDefaultLinks;
  DecorateLinks* mLinks = &mDefaultLinks;
  PaintManager::StickyTagTable* mTable = nullptr;
  int32_t mSlots = -1;
  bool mWaitRelease = true;
  std::string mShownText;
};

#endif  // ZANVIL_GAMEPLAY_PAINT_STICKY_TAG_STYLE_H_
