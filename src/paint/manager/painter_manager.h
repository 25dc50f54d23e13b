// The paint manager's module, "cPainterManager": the level's paintable
// 512 x 512 backdrop. The backdrop's CPU texels start white (alpha 255 lets
// the plane behind show through); the painting itself lives in the render
// target "PaintManager", which every view-0 pass reads back into a ring of
// three system-memory copies before drawing the backdrop texels, a capture,
// a requested clear and the queued stroke quads into it. After a device
// reset the copy taken one read-back before the newest comes back as the
// capture. The back plane follows the game camera's offset and scale.
//
// The creation modes reach it through the tool interface: tool selection
// and the tools' sounds (paint_tools.cpp), the four strokes whose dabs fill
// the queue (paint_strokes.cpp), the sprite stamps, the acetates, and the
// sticky-tag table (paint_records.h, sticky_tags.h); each view draws the
// stamps and tags where the game's camera sees them and the acetates over
// the plane.
//
// The module is built before the entry so that it is in the module
// registry with the others. Rendering goes through the paint device (see
// paint_device.h). Missing partitions and read-back buffers are reported
// once and the read-back and restore are skipped without them.
// Main thread only.
#ifndef ZANVIL_PAINT_MANAGER_PAINTER_MANAGER_H_
#define ZANVIL_PAINT_MANAGER_PAINTER_MANAGER_H_

#include <cstdint>
#include <vector>

#include "framework/math/vector_maths.h"
#include "framework/module/module.h"
#include "paint/manager/paint_acetates.h"
#include "paint/manager/paint_device.h"
#include "paint/manager/sprite_stamps.h"
#include "paint/manager/paint_records.h"

class MemoryPartition;

namespace datamodel {
struct PaintBrushDescriptor;
struct PaintTubeDescriptor;
struct PaintBackdropDescriptor;
struct ErasorDescriptor;
}  // namespace datamodel

// Tool kinds passed with every tool call.
enum PaintToolKind : int32_t {
  kToolNone = 0,
  kToolBrush = 1,
  kToolTube = 2,
  kToolBackdrop = 3,
  kToolSpriteBrush = 4,
  kToolEraser = 5,
};

class cPainterManager : public Module {
 public:
  static constexpr int kBackdropSize = 512;
  static constexpr int kReadBackBuffers = 3;

  cPainterManager();
  ~cPainterManager() override;
  static cPainterManager* sInstance;
  const char* GetName() const override { return "cPainterManager"; }

  ModuleResult Start() override;
  ModuleResult Stop() override;
  ModuleResult Update(const int32_t* time) override;
  ModuleResult RenderFrame(RFW::FrameData* frameData, const int32_t* time) override;
  // The render framework's views carry no camera index yet: every view
  // counts as camera 0.
  ModuleResult RenderView(RFW::View* view, const int32_t* time) override;

  // The paint layers of one view; nothing for a camera index other than 0.
  void DrawView(int cameraIndex);
  void UpdateBackdrop();
  // Attaches the writer and reader of "BackPaneOffsetAndScale".
  void BindBackPlane();
  // The plain plane behind the painting, and the ring that shows the
  // tool's size around cursorCentre while cursorVisible.
  void DrawBackPlane();
  void DrawBrushCursor();
  // The acetates over the back plane, oldest underneath.
  void DrawAcetates();
  // The sprite stamps where the game's camera sees them, and then the
  // sticky tags on their surfaces in the view being drawn.
  void DrawStamps();
  // False when the tag is not drawn (no descriptor, no size, or an effect
  // instance without its textures yet).
  bool BuildTag(const PaintManager::StickyTagTable& tags, int32_t i, float now, PaintManager::TagQuad* out) const;
  static void MergeByDepth(std::vector<PaintManager::SheetQuad>& sheets, const std::vector<float>& depths);
  void RestoreBackdrop();
  // The capture (created white on first use); captureDrawn is cleared.
  std::vector<uint32_t>& GetBackdropCapture();
  cVector PlaneToWorld(float x, float y) const;
  // The newest copy of the painting (512 x 512, 4 bytes a texel: blue,
  // green, red, alpha), or null before the first read-back.
  const uint8_t* NewestReadBack() const;

  // Tools (the descriptor is the record of its kind's type; null: none).
  // A change of descriptor during a stroke stops the old tool without
  // starting the new one; the new one starts after DeselectTool.
  void SelectTool(const void* descriptor, int32_t kind);
  void DeselectTool();
  void SetPaintColour(uint32_t colour);
  void StartTool(int32_t kind, const void* descriptor);
  void UpdateToolSound(int32_t kind, const void* descriptor);
  void StopTool(int32_t kind, const void* descriptor);

  // Strokes; x, y are back-plane coordinates. A null descriptor ends the
  // stroke. Unusable descriptors (no passes, sizes 0, a Rate of -1 or less,
  // a spacing of 0) paint nothing.
  uint8_t BrushStroke(const datamodel::PaintBrushDescriptor* brush, float x, float y);
  uint8_t TubeStroke(float x, const datamodel::PaintTubeDescriptor* tube, float y);
  void BackdropStroke(const datamodel::PaintBackdropDescriptor* backdrop, float x, float y);
  void EraseStroke(const datamodel::ErasorDescriptor* eraser, float x, float y);
  cVector TexelOf(float x, float y) const;
  cVector EvaluateTubeSpline(float t) const;
  // Appends a dab when both its passes are ready; false when it was not
  // queued (passes not ready, or the queue is full for this frame).
  bool PushPaintQuad(const PaintManager::PaintOperation& quad);
  // The four corners of a queued dab as the device draws them.
  static void BuildPaintQuad(const PaintManager::PaintOperation& op, PaintManager::PaintQuad* out);
  // Draws of the shared random table from its cursor.
  float NextRandom();
  static void SetRandomCursor(uint32_t cursor);

  // State the game writes.
  cVector backPlaneValue{0.0f, 0.0f, 1.0f, 0.0f};  // offset x, offset y, scale
  uint8_t clearRequested = 0;
  float gameCamera[16] = {1, 0, 0, 0, 0, 1, 0, 0,
                          0, 0, 1, 0, 0, 0, 0, 1};  // rows; the last is the translation

  // Tool state (see SelectTool).
  const void* currentDescriptor = nullptr;
  int32_t currentKind = kToolNone;
  uint8_t toolActive = 0;
  uint8_t newStroke = 1;
  cVector lastPoint{};  // texels; FLT_MAX in x and y when none
  cVector strokeStart{};
  cVector strokeDirection{};
  float sizeScale = 1.0f;
  uint32_t paintColour = 0xFFFFFFFFu;
  float paintColourF[4] = {1.0f, 1.0f, 1.0f, 1.0f};
  cVector pointer{};  // the pointer in screen units, written by the modes
  uint8_t cursorVisible = 0;
  float cursorCentre[2] = {};
  float cursorRadius = 0.0f;
  // The tube's control points, its last dab and that dab's direction.
  cVector tubePoints[4] = {};
  cVector tubeDab{};
  cVector tubeDirection{};
  // Tool sounds.
  float speed = 0.0f;
  float travelled = 0.0f;
  int32_t samples = 0;
  cVector lastPointer{};
  cVector startPointer{};
  cVector lastDirection{};
  cVector movement{};
  int32_t movementSamples = 0;
  uint64_t strokeQuads = 0;  // dabs queued since Start
  // The sprite stamps, and where the game's camera puts a world point in
  // the 800 x 450 interface space (null: stamps are not drawn).
  PaintManager::SpriteStampStore stamps;
  bool (*worldToInterface)(const float point[3], float* x, float* y) = nullptr;
  // What bends the stamps: the clock in seconds, whether the level is in
  // play, and the objects that push (written into `out`, at most `room`;
  // answers how many). Without them stamps stand still.
  float (*clock)() = nullptr;
  // Width over height of the display (null: 16:9). The 800 x 450 space is
  // stretched onto it; acetates are widened back so that they keep their
  // proportions.
  float (*displayAspect)() = nullptr;
  bool (*inPlay)() = nullptr;
  // The colour of the level theme's ambient light (red in the low byte);
  // false, or null, when the theme has no lights: the decorations then
  // keep their own colour.
  bool (*ambientLight)(uint32_t* colour) = nullptr;
  // Whether the level's theme has a backdrop of its own, shown behind the
  // painting in place of the plain plane (null: none has).
  bool (*themeBackdrop)() = nullptr;
  // How far the game has faded the acetates and the decorations (stamps
  // and tags) out: 0 shows them, 1 hides them. Both start hidden; the game
  // hands them its object fade every update.
  float acetateFade = 1.0f;
  float decorationFade = 1.0f;
  // This frame's decoration colour: grey (0x80 is 1) with the fade in its
  // alpha, and the same lit by the ambient light (each channel at most
  // 0x80). A decoration's own colour is multiplied by the tinted one.
  uint32_t decorationColour = 0x80808080u;
  uint32_t tintedDecorationColour = 0x80808080u;
  void UpdateDecorationColours();
  // A decoration's colour word (red low) as the sheets take it.
  uint32_t DecorationArgb(uint32_t colour) const;
  int32_t (*stampPushers)(PaintManager::StampPusher* out, int32_t room) = nullptr;
  // Play starting caches every stamp's push and blends it in over a
  // second; play stopping blends it out over 1.2 s, then the pushes go.
  void UpdateStampForces();
  // The game says when play starts and stops (the stop at its own clock
  // time); an update that finds the play state changed without being told
  // takes the clock's time instead.
  void OnPlayStarted();
  void OnPlayStopped(float clockSeconds);
  float forceTime = -100.0f;
  uint8_t forceFadeOut = 0;
  bool wasInPlay = false;
  std::vector<PaintManager::StampPusher> pushers;
  // The acetates over the back plane, and the one the player drags.
  PaintManager::AcetateRing acetates;
  uint16_t heldAcetate = 0;
  // The selected acetate pulses: its red, green and blue run from a
  // quarter to three quarters and back once a second (0: none).
  uint16_t highlightedAcetate = 0;
  // The acetate in hand, drawn over the others where the pointer is (no
  // descriptor: none).
  PaintManager::Acetate acetatePreview;
  static uint32_t PulseColour(uint32_t colour, float now);
  // The Murlo variable "AcetateColour" (member "acolour"), made at Start:
  // the highlighted acetate's pulse, written each update while one is.
  void BindAcetateColour();
  void PulseAcetate();
  // "BackPaneOffsetAndScale": backPlaneValue written every update, read
  // back interpolated by each frame.
  Murlo::Writer* backPlaneWriter = nullptr;
  RFW::MurloReader* backPlaneReader = nullptr;
  Murlo::Writer* acetateColourWriter = nullptr;
  RFW::MurloReader* acetateColourReader = nullptr;
  // Dabs beyond a full queue wait here for the next frames.
  std::vector<PaintManager::PaintOperation> carriedQuads;

  // The module's own state.
  float planeCentre[2] = {400.0f, 225.0f};
  float planeSize[2] = {800.0f, 450.0f};
  std::vector<uint32_t> backdropTexels;  // colour words, red in the low byte
  bool backdropBound = false;            // the target is the backdrop's texture
  std::vector<uint32_t> capture;
  bool hasCapture = false;
  uint8_t captureDrawn = 0;
  uint32_t audioObject = 0;
  uint32_t rtpcIds[3] = {};  // "speed", "paint_fx_x", "paint_fx_y"
  MemoryPartition* partition = nullptr;
  uint8_t* readBackBuffers[kReadBackBuffers] = {};
  bool readBackFilled[kReadBackBuffers] = {};
  int32_t readBackIndex = 0;
  bool started = false;

 private:
  bool EnsureReadBackBuffers();
  bool reportedNoBuffer_ = false;
  // The view RenderView is drawing (the tags are placed in it); null
  // outside it.
  const RFW::View* drawnView_ = nullptr;
};

#endif  // ZANVIL_PAINT_MANAGER_PAINTER_MANAGER_H_
