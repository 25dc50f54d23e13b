// The paint manager's fixed tables that exist before the entry: the sticky
// tags (64 tags and the placement record), the queue of pending paint
// operations that strokes fill and the backdrop drawing empties, and the
// starting steps of the sprite stamps and the acetates. Static construction
// builds each table empty and publishes it in `sInstance`; the paint manager
// fills and reads them once it exists. The sprite-stamp and acetate tables
// are the paint manager's own: their builders are hooks it installs before
// static construction runs, and without them the two steps do nothing.
// Main thread only.
#ifndef ZANVIL_PAINT_MANAGER_PAINT_RECORDS_H_
#define ZANVIL_PAINT_MANAGER_PAINT_RECORDS_H_

#include <cstdint>

#include "framework/math/vector_maths.h"
#include "objects/collision/collision_mesh.h"
#include "render/murlo/murlo.h"

namespace datamodel {
struct StickyTagDescriptor;
}

namespace PaintManager {

// One sticky tag; a scale of 0 marks a free record. The picking box lets
// objects placed later be tested against the tag.
struct StickyTag {
  const datamodel::StickyTagDescriptor* descriptor = nullptr;
  float rotation = 0.0f;
  float scale = 0.0f;
  float timePlaced = 0.0f;
  cVector normal{};
  cVector position{};
  int32_t next = -1;  // record indices; -1 = none
  int32_t prev = -1;
  int32_t index = 0;
  uint8_t flipped = 0;
  uint32_t owner = 0;               // the game object's identifier; 0 = none
  gob::PickingCollision collision;  // identity transform until the tag is placed
};

struct StickyTagTable {
  static constexpr int32_t kTags = 64;
  static constexpr int32_t kRecords = kTags + 1;  // the last one places
  StickyTagTable();
  ~StickyTagTable();
  static StickyTagTable* sInstance;

  StickyTag records[kRecords];
  int32_t nextFree = 0;  // kTags when every tag is in use
  int32_t head = -1;     // placed tags by ascending depth; -1 = none
  int32_t highlighted = -1;  // the selected tag, which pulses; -1 = none

  // The tag in hand (sticky_tags.h): where the last search put it, how it
  // is turned, scaled and flipped, and whether it may go there.
  uint8_t editing = 0;
  uint32_t placementOwner = 0;
  cVector placementPosition{};
  cVector placementNormal{};
  float editScale = 1.0f;
  float editRotation = 0.0f;
  uint8_t editFlipped = 0;
  int32_t editIndex = 0;
  uint8_t placementBlocked = 0;
  int32_t hoveredTag = -1;
  int32_t lastPlaced = -1;
  bool lastStacked = false;
  // The preview's place and colour and the select grey, as last written;
  // also published through the mode's Murlo variables while bound.
  cVector previewPosition{};
  cVector previewColour{1.0f, 1.0f, 1.0f, 0.0f};
  cVector selectColour{0.75f, 0.75f, 0.75f, 0.0f};
  Murlo::Writer* writers[3] = {};  // position, select colour, colour
  Murlo::Reader* readers[3] = {};
};

// One pending paint quad: a dab of a stroke, drawn into the backdrop by the
// next frame.
struct PaintOperation {
  uint8_t transformed = 0;
  uint8_t masked = 0;
  uint16_t pass1 = 0;  // render objects of the descriptor's two passes
  uint16_t pass2 = 0;
  int32_t textureWidth = 0;
  int32_t textureHeight = 0;
  int32_t maskWidth = 0;
  int32_t maskHeight = 0;
  float uScale = 1.0f;
  float vScale = 1.0f;
  int32_t rect[4] = {};    // x0, y0, x1, y1 in backdrop texels
  int32_t source[4] = {};  // masked quads: left, top, right, bottom
  uint32_t colour = 0;
  float angle = 0.0f;
};

struct PaintOperationQueue {
  static constexpr int32_t kRecords = 64;
  PaintOperationQueue();
  ~PaintOperationQueue();
  static PaintOperationQueue* sInstance;

  PaintOperation records[kRecords];
  int32_t count = 0;
};

using StaticInitFn = void (*)();
// Installs (or, with nulls, removes) the builders of the sprite-stamp and
// acetate tables.
void SetStaticInitHooks(StaticInitFn spriteStamps, StaticInitFn acetates);
void InitSpriteStamps();
void InitAcetates();

}  // namespace PaintManager

#endif  // ZANVIL_PAINT_MANAGER_PAINT_RECORDS_H_
