// The acetate mode: the creation mode in which the player lays acetates
// (transparent sheets) over the back plane through the paint manager, and
// afterwards selects, drags and throws, rotates, scales, flips, pushes
// back, pulls forward or deletes them. The coverflow chooses the sheet; a
// fresh press of the place button (4) lays one at the pointer with the
// tool's rotation, scale and flip. The select button (5) held over a sheet
// for more than 6 updates drags it (brought to the front) and throws it on
// release with the smoothed pointer movement; a shorter click opens its
// context menu. Buttons 2/3 turn and 0/1 scale the dragged, context-chosen
// or held sheet, 14 flips it, 13 deletes the sheet under the pointer.
//
// While the mode is current the budget bar holds "MaxAcetates" (100) and
// "Coverage" (1,000,000 square units); a full budget refuses the next
// sheet and any growth with the player's message. A mode entered with the
// button held lays nothing until it is let go.
//
// What the mode needs of the pointer, menus and report comes through
// `AcetateLinks`, whose defaults do nothing. Main thread only; one mode
// object. Bad input: an index past the sheets leaves the choice alone.
#ifndef ZANVIL_GAMEPLAY_PAINT_ACETATE_STYLE_H_
#define ZANVIL_GAMEPLAY_PAINT_ACETATE_STYLE_H_

#include <cstdint>

#include "gameplay/paint/paint_family_style.h"
#include "paint/manager/paint_acetates.h"

class cPainterManager;


namespace datamodel {
struct AcetateDescriptor;
}

class AcetateLinks : public PaintModeLinks {
 public:
  // A sheet was laid (key) at the interface point.
  virtual void Laid(uint16_t key, float x, float y) {
    (void)key;
    (void)x;
    (void)y;
  }
  // A dragged sheet was let go with this velocity (0, 0 when dropped).
  virtual void Thrown(uint16_t key, float vx, float vy) {
    (void)key;
    (void)vx;
    (void)vy;
  }
};

class AcetateStyle : public PaintFamilyStyle {
 public:
  static constexpr int32_t kMaxAcetates = 100;
  static constexpr int32_t kMaxCoverage = 1000000;
  static constexpr int32_t kActionDelete = 13;
  static constexpr int32_t kActionFlip = 14;
  static constexpr int32_t kActionAdjust = 20;
  // A select press of at most this many updates is a click.
  static constexpr int32_t kClickUpdates = 6;

  static AcetateStyle& Get();
  void SetLinks(AcetateLinks* links) { mLinks = links != nullptr ? links : &mDefaultLinks; }
  void SetPainter(cPainterManager* painter) { mPainter = painter; }

  Kind GetKind() const override { return Kind::kAcetate; }
  ActivityMode GetActivityMode() const override { return ActivityMode::Acetate; }
  const char* GetShortName() const override { return "ACETATE"; }
  const char* GetStyleName() const override { return "AcetateStyle"; }
  const char* GetTitleKey() const override { return "$GUI_MODE_TITLE_ACETATES"; }
  const char* GetBodyKey() const override { return "$GUI_MODE_BODY_ACETATES"; }
  void OnGameStart() override;
  void Enter() override;
  void Leave() override;
  void Update(GameActionSet& actions) override;
  void SelectByIndex(int32_t index) override;
  void FillThumbnails() override;
  void OnWorldReset() override { UpdateBudget(); }
  bool OpenContextMenu() override;
  bool GetContextMenuAnchor(float* x, float* y) override;
  int32_t OnContextAction(int32_t code) override;
  void OnContextMenuClosed() override { contextClosed = 1; }
  void OnRadialMenuOpening() override;

  const datamodel::AcetateDescriptor* chosen = nullptr;
  int32_t descriptorIndex = 0;
  int32_t buttonUpdates = 0;
  uint8_t holding = 1;
  uint8_t moving = 0;
  uint8_t pressStarted = 0;
  float toolScale = 1.0f;
  float toolRotation = 0.0f;
  uint8_t toolFlip = 0;
  uint16_t movingKey = 0;
  uint16_t selectedKey = 0;
  float grabOffset[2] = {};
  int32_t stillUpdates = 0;
  int32_t adjustMode = 0;  // 1 rotate, 2 scale
  uint8_t contextOpen = 0;
  uint8_t contextClosed = 0;
  uint16_t contextKey = 0;
  uint8_t waitForAnalogue = 0;

 private:
  void UpdateBudget();
  void Choose(int32_t index);
  void DropSelection();
  bool Full(float extra);
  // The sheet the turn and scale steps go to; null: the tool's own.
  PaintManager::Acetate* Target();
  void ApplySteps(const GameActionSet& actions);
  void SelectButton(const GameActionSet& actions, float x, float y);
  void Place(float x, float y);
  // The tool's sheet at an interface point.
  PaintManager::Acetate ToolSheet(float x, float y) const;
  AcetateLinks mDefaultLinks;
  AcetateLinks* mLinks = &mDefaultLinks;
  cPainterManager* mPainter = nullptr;
  int32_t mCategories[2] = {-1, -1};
};

#endif  // ZANVIL_GAMEPLAY_PAINT_ACETATE_STYLE_H_
