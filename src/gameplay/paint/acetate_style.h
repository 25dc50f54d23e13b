// The acetate mode: the creation mode in which the player lays acetates
// (transparent sheets) over the back plane through the paint manager. The
// coverflow chooses the sheet; a fresh press of accept lays one at the
// pointer. While the mode is current the budget bar holds "MaxAcetates"
// (100) and "Coverage" (1,000,000 square units); a full budget refuses the
// next sheet with the player's message. A mode entered with the button
// held lays nothing until it is let go.
//
// What the mode needs of the pointer and the report comes through
// `AcetateLinks`, whose defaults do nothing. Main thread only; one mode
// object. Bad input: an index past the sheets leaves the first one chosen.
#ifndef ZANVIL_GAMEPLAY_PAINT_ACETATE_STYLE_H_
#define ZANVIL_GAMEPLAY_PAINT_ACETATE_STYLE_H_

#include <cstdint>
#include <string>

#include "gameplay/game/game.h"

class cPainterManager;

namespace datamodel {
struct AcetateDescriptor;
}

class AcetateLinks {
 public:
  virtual ~AcetateLinks() = default;
  // The pointer in the 800 x 450 interface space.
  virtual void PointerPosition(float* x, float* y) {
    *x = 400;
    *y = 225;
  }
  virtual void PlayAudioEvent(int32_t event) { (void)event; }
  virtual void SetLevelChanged() {}
  virtual float Now() { return 0; }
  // A sheet was laid (key) or refused because the budget is full.
  virtual void Laid(uint16_t key, float x, float y) {
    (void)key;
    (void)x;
    (void)y;
  }
  virtual void Refused() {}
};

class AcetateStyle : public ToolStyle {
 public:
  static constexpr int32_t kMaxAcetates = 100;
  static constexpr int32_t kMaxCoverage = 1000000;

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
  void OnRadialMenuOpening() override { mWaitRelease = true; }

  const datamodel::AcetateDescriptor* chosen = nullptr;

 private:
  void UpdateBudget();
  AcetateLinks mDefaultLinks;
  AcetateLinks* mLinks = &mDefaultLinks;
  cPainterManager* mPainter = nullptr;
  int32_t mCountCategory = -1;
  int32_t mCoverageCategory = -1;
  bool mWaitRelease = true;
  std::string mShownText;
};

#endif  // ZANVIL_GAMEPLAY_PAINT_ACETATE_STYLE_H_
