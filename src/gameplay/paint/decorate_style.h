// The decorate mode: the creation mode in which the player sprays sprite
// stamps (decorators) of the chosen `SpriteBrushDescriptor` onto the
// level's objects and erases them. Holding the place button (4) throws one
// ray per update at a random point within the brush's Radius of the
// pointer; where it meets a surface facing upwards (normal y at least 0.2)
// a stamp is placed unless one of the same brush stands within its
// Proximity, and a short burst of the brush's spray effect (its
// CreationOefName) plays at the hit from a ring of 16 effects. Holding 13
// or 5 erases: a ray within 10 units of the pointer removes every stamp
// within 0.75 of where it hits. Spraying waits until the button has been
// seen up twice after entering or choosing, so a mode entered with the
// button held sprays nothing until it is let go. The budget bar holds
// "DecoratorSlots" (1000); with no room a fresh press shows the player's
// message.
//
// What the mode needs of the pointer, the rays, the effects and the report
// comes through `DecorateLinks`, whose defaults hit nothing and play no
// effect. Main thread only; one mode object.
#ifndef ZANVIL_GAMEPLAY_PAINT_DECORATE_STYLE_H_
#define ZANVIL_GAMEPLAY_PAINT_DECORATE_STYLE_H_

#include <cstdint>

#include "gameplay/paint/paint_family_style.h"

class cPainterManager;

namespace datamodel {
struct SpriteBrushDescriptor;
}

class DecorateLinks : public PaintModeLinks {
 public:
  virtual void Sprayed(const float point[3]) { (void)point; }
  // A sticky tag was moved to this point.
  virtual void Moved(const float point[3]) { (void)point; }
  virtual void Erased(int32_t count) { (void)count; }
  // Spray effects: a handle for the named effect (0: none), started at a
  // world point, stopped (it fades out by itself) and let go.
  virtual uint32_t RequestEffect(const char* name) {
    (void)name;
    return 0;
  }
  virtual void StartEffect(uint32_t handle, const float point[3]) { (void)handle, (void)point; }
  virtual void StopEffect(uint32_t handle) { (void)handle; }
  virtual void ReleaseEffect(uint32_t handle) { (void)handle; }
};

class DecorateStyle : public PaintFamilyStyle {
 public:
  static constexpr int32_t kMaxStamps = 1000;
  static constexpr int32_t kEffects = 16;
  static constexpr int32_t kActionErase = 13;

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

  struct SprayEffect {
    uint32_t handle = 0;
    float started = 0;
    bool active = false;
  };

  // The ring of spray effects for an effect file name (the chosen brush's
  // CreationOefName); an empty name prepares none.
  void PrepareEffects(const char* name);

  const datamodel::SpriteBrushDescriptor* chosen = nullptr;
  SprayEffect effects[kEffects];
  int32_t nextEffect = 0;
  bool effectsReady = false;

 private:
  void Recount();
  bool Spray(float point[3]);
  bool Erase();
  void Choose(const datamodel::SpriteBrushDescriptor* brush);
  void ReleaseEffects();
  void StartEffect(const float point[3]);
  void RunEffects();
  DecorateLinks mDefaultLinks;
  DecorateLinks* mLinks = &mDefaultLinks;
  cPainterManager* mPainter = nullptr;
  int32_t mSlots = -1;
  int32_t mReleaseCount = 0;
  bool mArmed = false;
};

#endif  // ZANVIL_GAMEPLAY_PAINT_DECORATE_STYLE_H_
