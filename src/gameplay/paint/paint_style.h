// The paint mode: the creation mode in which the player paints the level's
// backdrop through the paint manager with brushes, tubes, backdrop
// patterns and erasers, in a colour picked on a colour wheel, at a size the
// player drags. While the mode is current the level's objects are faded
// out so the backdrop shows.
//
// Actions: 4 paints (a stroke lasts while it is held), 5 and 13 erase with
// the first eraser (small and large), 20 held resizes by dragging, 21
// toggles the colour wheel. A stroke only starts on a fresh press of 4: a
// mode entered with the button held paints nothing until it is let go and
// pressed again.
//
// The chosen tool's texture files are asked for into "PartitionBrushes"
// while it is chosen (and the erase buttons' eraser's from its first use
// until the mode is left); the mode has its own sound object ("PaintMode").
//
// What the mode needs of the pointer, HUD, sound and level comes through
// `PaintLinks`, whose defaults do nothing and unlock everything. Main
// thread only; one mode object. Bad input: a tool index past the listed
// entries leaves no tool chosen (brush 0 is taken on the next update).
#ifndef ZANVIL_GAMEPLAY_PAINT_PAINT_STYLE_H_
#define ZANVIL_GAMEPLAY_PAINT_PAINT_STYLE_H_

#include <cstdint>
#include <string>

#include <vector>

#include "gameplay/paint/paint_family_style.h"

class cPainterManager;
class MemoryPartition;

namespace datamodel {
struct PaintBrushDescriptor;
struct PaintTubeDescriptor;
struct PaintBackdropDescriptor;
struct ErasorDescriptor;
}  // namespace datamodel

class PaintLinks : public PaintModeLinks {
 public:
  // The mode's sound object, registered under its name and its owner's
  // (0: none registered); unregistered when the audio system is up.
  virtual uint32_t RegisterAudioObject(const void* owner, const char* name, const char* ownerName) {
    (void)owner, (void)name, (void)ownerName;
    return 0;
  }
  virtual void UnregisterAudioObject(uint32_t id) { (void)id; }
  virtual bool IsUnlocked(int32_t unlockThreshold) {
    (void)unlockThreshold;
    return true;
  }
  // The screen's width over its height, and its width in pixels.
  virtual float AspectRatio() { return 16.0f / 9.0f; }
  virtual float ScreenWidth() { return 800.0f; }
  // The HUD's colour swatch while picking (0xRRGGBB).
  virtual void ShowPickColour(uint32_t rgb) { (void)rgb; }
  // The wheel shown or hidden; `texels` (256 x 256 colour words, red in
  // the low byte) changed since the last call when `changed`.
  virtual void ShowWheel(bool shown, const uint32_t* texels, bool changed, float width) {
    (void)shown, (void)texels, (void)changed, (void)width;
  }
  // Painting starts (entering the mode) or ends (leaving it): the creative
  // chains are told.
  virtual void PaintingMode(bool on) { (void)on; }
  // Stops the running effect slots (painting suppresses them).
  virtual void StopEffectSlots() {}
  // A stroke ended (for the run's report): the tool and how many updates
  // it painted.
  virtual void StrokeEnded(const char* tool, int32_t paintedUpdates) {
    (void)tool;
    (void)paintedUpdates;
  }
};

class PaintStyle : public PaintFamilyStyle {
 public:
  // Tool kinds the coverflow lists (bits of `kinds`).
  static constexpr uint8_t kListBrushes = 1u << 1;
  static constexpr uint8_t kListTubes = 1u << 2;
  static constexpr uint8_t kListBackdrops = 1u << 3;
  static constexpr uint8_t kListErasers = 1u << 4;
  // Bits of modeFlags.
  static constexpr uint8_t kPicking = 1u << 0;
  static constexpr uint8_t kWaitRelease = 1u << 1;
  static constexpr uint8_t kWheelDirty = 1u << 2;
  static constexpr uint8_t kStroke = 1u << 3;
  static constexpr uint8_t kErasing = 1u << 4;
  static constexpr int32_t kActionErase = 13;
  static constexpr int32_t kActionResize = 20;
  static constexpr int32_t kActionWheel = 21;

  static PaintStyle& Get();
  void SetLinks(PaintLinks* links) { mLinks = links != nullptr ? links : &mDefaultLinks; }
  // The paint manager the strokes go to (null: nothing is painted).
  void SetPainter(cPainterManager* painter) { mPainter = painter; }

  Kind GetKind() const override { return Kind::kPaint; }
  ActivityMode GetActivityMode() const override { return ActivityMode::Paint; }
  const char* GetShortName() const override { return "PAINT MODE"; }
  const char* GetStyleName() const override { return "PaintStyle"; }
  const char* GetTitleKey() const override { return "$GUI_MODE_TITLE_PAINT"; }
  const char* GetBodyKey() const override { return "$GUI_MODE_BODY_PAINT"; }
  bool SupportsFiltering() const override { return false; }
  void OnGameStart() override;
  void OnGameStop() override;
  void Enter() override;
  void Leave() override;
  void Update(GameActionSet& actions) override;
  void SelectByIndex(int32_t index) override;
  void FillThumbnails() override;
  void OnRadialMenuOpening() override { modeFlags |= kWaitRelease; }

  // The colour of texel (x, y) of the 256 x 256 wheel at this brightness;
  // false on the border rings and outside the wheel.
  static bool ColourAt(int32_t x, int32_t y, float brightness, uint32_t* colour);
  // The i-th tool of the list order (erasers, tubes, brushes, backdrops);
  // false past the end.
  bool ChooseTool(int32_t index);
  const char* ToolText();
  // Repaints the wheel's texels for the pointer at (x, y): the colour ring
  // and borders when marked, and the swatch of the colour under the
  // pointer in the corner (a disc of radius 10 whose outer half fades).
  void PaintWheel(float x, float y);
  static constexpr int32_t kWheelSize = 256;
  std::vector<uint32_t> wheelTexels;

  int32_t chosenIndex = -1;
  float size = 1.0f;
  uint32_t colour = 0xFFFFFFFFu;
  const datamodel::PaintBrushDescriptor* brush = nullptr;
  const datamodel::PaintTubeDescriptor* tube = nullptr;
  const datamodel::PaintBackdropDescriptor* backdrop = nullptr;
  const datamodel::ErasorDescriptor* eraser = nullptr;
  const datamodel::ErasorDescriptor* eraseButtonEraser = nullptr;
  uint8_t modeFlags = kWheelDirty;
  float brightness = 1.0f;
  float wheelWidth = 256.0f;
  uint8_t kinds = kListBrushes | kListTubes | kListBackdrops | kListErasers;
  int32_t paintedUpdates = 0;  // of the stroke in progress
  uint32_t audioObject = 0;
  // The chosen tool's texture files go into this partition (reported when
  // missing).
  static constexpr const char* kTexturePartition = "PartitionBrushes";
  MemoryPartition* texturePartition = nullptr;

 private:
  void ClearTool();
  void ToolTexturesOf(bool request);
  void EndStroke();
  void Stroke(float x, float y);
  void Pick(GameActionSet& actions, float x, float y);
  PaintLinks mDefaultLinks;
  PaintLinks* mLinks = &mDefaultLinks;
  cPainterManager* mPainter = nullptr;
  std::string mToolText;
  std::string mShownText;
  // The larger side of the chosen tool's texture (0: no tool).
  int32_t ChosenTextureSize() const;
  bool mResizeSeen = false;
  bool mBackSeen = false;
  bool mWheelChanged = true;
  bool mWheelShown = false;
};

#endif  // ZANVIL_GAMEPLAY_PAINT_PAINT_STYLE_H_
