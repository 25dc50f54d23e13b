// What the paint, decorate, sticky tag and acetate modes have in common: the
// links to the pointer, sound, level, radial menu and creative chains
// (`PaintModeLinks`, whose defaults do nothing and hit nothing), and a
// base mode (`PaintFamilyStyle`) that keeps the budget bar's categories
// while the mode is current, waits for the place button to be let go after
// entering or after the radial menu opened, smooths the pointer's
// movement, lists a descriptor kind in the coverflow and shows the HUD's
// current-tool text ("<label>: <name>", "NONE" without a descriptor).
//
// Main thread only; each mode is one object.
#ifndef ZANVIL_GAMEPLAY_PAINT_PAINT_FAMILY_STYLE_H_
#define ZANVIL_GAMEPLAY_PAINT_PAINT_FAMILY_STYLE_H_

#include <cstdint>
#include <string>

#include "gameplay/game/game.h"
#include "paint/manager/paint_descriptors.h"

class PaintModeLinks {
 public:
  // One context menu button: its image, what the menu sends back, its
  // compass place and its text key.
  struct ContextItem {
    const char* image;
    const char* identifier;
    const char* position;
    const char* textKey;
  };

  virtual ~PaintModeLinks() = default;
  // The pointer in the 800 x 450 interface space.
  virtual void PointerPosition(float* x, float* y) {
    *x = 400;
    *y = 225;
  }
  virtual bool RadialMenuOpen() { return false; }
  // True while the HUD shows the radial menu or the coverflow.
  virtual bool MenuShown() { return false; }
  virtual void ShowCoverflow(bool show) { (void)show; }
  virtual void PlayAudioEvent(int32_t event) { (void)event; }
  virtual void SetLevelChanged() {}
  // The game clock in seconds.
  virtual float Now() { return 0; }
  // The nearest surface under an interface point: its world point, its
  // normal and its object's identifier; false when nothing is hit.
  virtual bool SurfaceUnder(float x, float y, float point[3], float normal[3], uint32_t* owner) {
    (void)x, (void)y, (void)point, (void)normal, (void)owner;
    return false;
  }
  // Where a world point is in the interface space; false when it is not
  // in front of the camera.
  virtual bool WorldToScreen(const float point[3], float* x, float* y) {
    (void)point, (void)x, (void)y;
    return false;
  }
  // The context menu: asked for (the radial menu then calls the mode's
  // OpenContextMenu), its buttons handed over, faded out and in.
  virtual void RequestContextMenu() {}
  virtual void SendContextMenu(const ContextItem* items, int32_t count) { (void)items, (void)count; }
  virtual void RadialMenuFade(bool in) { (void)in; }
  // The pad's second analogue value (the adjust trigger).
  virtual float PadSecondAnalogue() { return 0; }
  // A creative-chain step (2 stamp, 3 tag, 4 acetate).
  virtual void ChainStep(int32_t step) { (void)step; }
  // A placement refused because the budget is full.
  virtual void Refused() {}
};

// The shared effect-suppression mask (bit 0: painting) and its all-clear
// flag: effects that would distract stay stopped while any bit is set.
struct EffectSuppression {
  static constexpr uint32_t kPainting = 1u << 0;
  uint32_t mask = 0;
  bool allClear = true;
  static EffectSuppression& Get();
  // Sets a bit; the running effect slots are to be stopped.
  void Raise(uint32_t bit) {
    mask |= bit;
    allClear = false;
  }
  // Clears a bit; true when another bit is still set (the slots are to be
  // stopped again), false when all are clear.
  bool Lower(uint32_t bit) {
    mask &= ~bit;
    allClear = mask == 0;
    return !allClear;
  }
};

class PaintFamilyStyle : public ToolStyle {
 public:
  // Smoothing of the pointer's movement per update.
  float smoothDx = 0, smoothDy = 0;
  float lastX = 0, lastY = 0;

  // Whether a layout is the home level, whose memory budgets are larger;
  // level names are compared without case.
  static bool IsHomeLayout(const char* layoutName);

 protected:
  static bool Pressed(const GameActionSet& a, int32_t i) {
    const GameAction& g = a.actions[i];
    return g.down != 0 && g.changed != 0 && g.consumed == 0;
  }
  static bool Held(const GameActionSet& a, int32_t i) {
    const GameAction& g = a.actions[i];
    return g.down != 0 && g.consumed == 0;
  }
  static void Consume(GameActionSet& a, int32_t i) { a.actions[i].consumed = 1; }

  // The budget bar with the mode's count categories; their indices come
  // back in `indices`.
  void BeginBudget(const char* const* names, const int32_t* counts, int32_t* indices, int32_t n);
  // A memory category of the bar: the partition "Partition<name>" counts as
  // empty at `base` % and full at `full` % (`fullHome` % on the level "Home").
  struct MemoryBudget {
    const char* name;
    int32_t base;
    int32_t full;
    int32_t fullHome;
  };
  // Adds the mode's memory categories to the bar BeginBudget set up.
  void AddMemoryBudget(const MemoryBudget* budgets, int32_t n);
  // Clears the bar and the HUD's tool text.
  void EndBudget();
  // A fresh press of the place button, once it has been seen up after
  // entering or after the radial menu opened.
  bool FreshPress(const GameActionSet& actions);
  void WaitForRelease() { mWaitRelease = true; }
  // Pointer movement since the last update, smoothed by `factor`.
  void SmoothPointer(float x, float y, float factor);
  void FillDescriptorThumbnails(PaintManager::DescriptorKind kind);
  // "<label>: <name>"; "<label>: NONE" without a record.
  void ShowToolText(const char* label, PaintManager::DescriptorKind kind, const void* record);
  // The resource reference the mode keeps on its chosen descriptor while it
  // is current (between BeginBudget and EndBudget): a sticky tag's Wiskel
  // instance, an acetate's resources, a sprite brush's texture, so that
  // what it shows in hand stays loaded. Holding another releases the one
  // before; null releases it (also when the mode is not current).
  void HoldDescriptor(PaintManager::DescriptorKind kind, const void* record);
  const void* HeldDescriptor() const { return mHeld; }

  bool mWaitRelease = true;

 private:
  std::string mShownText;
  bool mCurrent = false;
  PaintManager::DescriptorKind mHeldKind = PaintManager::DescriptorKind::kStickyTag;
  const void* mHeld = nullptr;
};

#endif  // ZANVIL_GAMEPLAY_PAINT_PAINT_FAMILY_STYLE_H_
