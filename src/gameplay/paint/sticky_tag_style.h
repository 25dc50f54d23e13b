// The sticky tag mode: the creation mode in which the player sticks tags
// (`StickyTagDescriptor` cards) onto the level's objects and picks them up
// again. A fresh press of the place button (4) picks a tag of the chosen
// kind up; it then hangs on the pointer as a preview over the surface
// under it (reddish where it may not go, see sticky_tags.h) and each
// further press sticks one there with the tool's rotation, scale and flip;
// pressed over a placed tag it is stuck on that tag. The select button (5)
// on a tag selects it: a click of at most 6 updates opens its context menu
// (Scale, Rotate, Delete, Flip; a second click on the same tag deselects
// it), a longer press lifts the tag and it follows the pointer over the
// surfaces until let go (back where it was when it may not go there).
// Buttons 2/3 turn and 0/1 scale the selected tag (else the tool's), 14
// flips, 13 deletes the tag under the pointer. Scales stay within 0.5 .. 2.
// Opening the radial menu or the coverflow puts the tag in hand away.
//
// While the mode is current the budget bar holds "StickyTagsSlots" (64); a
// full budget refuses the 65th tag with the player's message. A mode
// entered with the button held sticks nothing until it is let go.
//
// The pointer and report come through `StickyTagLinks`, the surfaces
// through the paint manager's (sticky_tags.h). Main thread only; one mode
// object.
#ifndef ZANVIL_GAMEPLAY_PAINT_STICKY_TAG_STYLE_H_
#define ZANVIL_GAMEPLAY_PAINT_STICKY_TAG_STYLE_H_

#include <cstdint>

#include "gameplay/paint/decorate_style.h"
#include "gameplay/paint/paint_family_style.h"
#include "paint/manager/paint_records.h"


namespace datamodel {
struct StickyTagDescriptor;
}

class StickyTagLinks : public DecorateLinks {
 public:
  // The tag in hand was shown under the pointer (blocked: where it may not
  // go), a press to stick it was refused there, a tag was stuck on another.
  virtual void Previewed(bool blocked) { (void)blocked; }
  virtual void Blocked() {}
  virtual void Stacked() {}
};

class StickyTagStyle : public PaintFamilyStyle {
 public:
  static constexpr int32_t kMaxTags = 64;
  static constexpr int32_t kClickUpdates = 6;
  static constexpr int32_t kActionDelete = 13;
  static constexpr int32_t kActionFlip = 14;
  static constexpr int32_t kActionAdjust = 20;

  static StickyTagStyle& Get();
  void SetLinks(StickyTagLinks* links) { mLinks = links != nullptr ? links : &mDefaultLinks; }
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
  void OnWorldReset() override { Recount(); }
  void OnRadialMenuOpening() override { WaitForRelease(); }
  bool OpenContextMenu() override;
  bool GetContextMenuAnchor(float* x, float* y) override;
  int32_t OnContextAction(int32_t code) override;
  void OnContextMenuClosed() override { adjustMode = 0; }

  // The tag under an interface point (the frontmost); -1 when none.
  int32_t PickTag(float x, float y);

  const datamodel::StickyTagDescriptor* chosen = nullptr;
  int32_t adjustMode = 0;  // 1 rotate, 2 scale
  int32_t selected = -1;   // record index of the selected tag
  int32_t lastClicked = -1;
  int32_t holdUpdates = 0;
  uint8_t moving = 0;
  uint8_t holding = 0;  // a tag of the chosen kind hangs on the pointer
  uint8_t pressedOnTag = 0;
  uint8_t selectionLatched = 0;
  uint8_t waitForAnalogue = 0;
  float toolScale = 1.0f;
  float toolRotation = 0.0f;
  uint8_t toolFlip = 0;

 private:
  void Recount();
  void Deselect();
  void ApplySteps(const GameActionSet& actions);
  void SelectButton(const GameActionSet& actions, float x, float y);
  void ToolIntoTable();
  void FlipSelected();
  void Lift();
  void MoveSelected(float x, float y, bool final);
  void PlaceButton(bool pressed, float x, float y);
  PaintManager::StickyTag lifted;
  StickyTagLinks mDefaultLinks;
  StickyTagLinks* mLinks = &mDefaultLinks;
  PaintManager::StickyTagTable* mTable = nullptr;
  int32_t mSlots = -1;
};

#endif  // ZANVIL_GAMEPLAY_PAINT_STICKY_TAG_STYLE_H_
