// The decorate mode: the creation mode in which the player sprays sprite
// stamps (decorators) of the chosen `SpriteBrushDescriptor` onto the
// level's objects. Holding accept throws one ray per update at a random
// point within the brush's Radius of the pointer; where it meets a surface
// facing upwards (normal y at least 0.2) a stamp is placed unless one of
// the same brush stands within its Proximity. Spraying waits until the
// button has been seen up twice after entering or choosing, so a mode
// entered with the button held sprays nothing until it is let go. The
// budget bar holds "DecoratorSlots" (1000); with no room a fresh press
// shows the player's message.
//
// What the mode needs of the pointer, the rays and the report comes
// through `DecorateLinks`, whose defaults hit nothing. Main thread only;
// one mode object.
#ifndef ZANVIL_GAMEPLAY_PAINT_DECORATE_STYLE_H_
#define ZANVIL_GAMEPLAY_PAINT_DECORATE_STYLE_H_

#include <cstdint>
#include <string>

#include "gameplay/game/game.h"

class cPainterManager;

namespace datamodel {
struct SpriteBrushDescriptor;
}

class DecorateLinks {
 public:
  virtual ~DecorateLinks() = default;
  // The pointer in the 800 x 450 interface space.
  virtual void PointerPosition(float* x, float* y) {
    *x = 400;
    *y = 225;
  }
  // The nearest surface under an interface point: its world point, its
  // normal and its object's identifier; false when nothing is hit.
  virtual bool SurfaceUnder(float x, float y, float point[3], float normal[3], uint32_t* owner) {
    (void)x, (void)y, (void)point, (void)normal, (void)owner;
    return false;
  }
  virtual bool MenuShown() { return false; }
  virtual void PlayAudioEvent(int32_t event) { (void)event; }
  virtual void SetLevelChanged() {}
  virtual float Now() { return 0; }
  virtual void Sprayed(const float point[3]) { (void)point; }
  virtual void Refused() {}
};

class DecorateStyle : public ToolStyle {
 public:
  static constexpr int32_t kMaxStamps = 1000;

  static DecorateStyle& Get();
  void SetLinks(DecorateLinks* links) { mLinks = links != nullptr ? links : &mDefaultLinks; }
  void SetPainter(cPainterManager* painter) { mPainter = painter; }

  Kind GetKind() const override { return Kind::kDecorate; }
  ActivityMode GetActivityMode() const override { return ActivityMode::Decorate; }
  const char* GetShortName() const override { return "DECORATE"; }
  const char* GetStyleName() const override { return "DecorateStyle"; }
  const char* GetTitleKey() const override { return "$GUI_MODE_TITLE_DECORATORS"; }
  const char* GetBodyKey() const override { return "$GUI_MODE_BODY_DECORATORS"; }
  bool SupportsFiltering() const override { return false; }
  void OnGameStart() override;
  void Enter() override;
  void Leave() override;
  void Update(GameActionSet& actions) override;
  void SelectByIndex(int32_t index) override;
  void FillThumbnails() override;
  void OnWorldReset() override { Recount(); }

  const datamodel::SpriteBrushDescriptor* chosen = nullptr;

 private:
  void Recount();
  bool Spray();
  DecorateLinks mDefaultLinks;
  DecorateLinks* mLinks = &mDefaultLinks;
  cPainterManager* mPainter = nullptr;
  int32_t mSlots = -1;
  int32_t mReleaseCount = 0;
  bool mArmed = false;
  std::string mShownText;
};

#endif  // ZANVIL_GAMEPLAY_PAINT_DECORATE_STYLE_H_
