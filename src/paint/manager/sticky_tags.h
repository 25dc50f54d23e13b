// Sticky tags on the table of 64 (paint_records.h): adding a tag where the
// player stuck it, kept in a list by ascending depth (tags of equal depth
// in the order they came), counting, removing and clearing. A full table
// adds nothing.
//
// Placing: the record at nextFree is the tag in hand, drawn as a preview
// where the pointer meets an object. The placement search takes the
// nearest surface under the pointer, measures how far the object rises
// under the tag's footprint (the depth query) and lifts the tag onto it;
// a rise of more than half a unit, or of more than half the tag's scale
// once the tag is turned to the average normal there, or an object poking
// into the space in front of the tag, blocks the placement (the preview
// turns reddish and placing does nothing). Placed on a tag, the new tag
// takes that tag's normal and sits just in front of it (stacking). Every
// tag stands 0.02 in front of what it is stuck on.
//
// The world comes through `StickyTagSurfaces`, which the program installs;
// without it nothing is found and nothing is placed. The preview's place
// and colour and the selected tag's pulse are published as the Murlo
// variables "StickyTagPosition", "StickyTagColour" and
// "StickyTagSelectColour" while the tag mode has them bound.
// Main thread only.
#ifndef ZANVIL_PAINT_MANAGER_STICKY_TAGS_H_
#define ZANVIL_PAINT_MANAGER_STICKY_TAGS_H_

#include <cstdint>
#include <vector>

#include "paint/manager/paint_records.h"

namespace gob {
class GameObject;
}

namespace PaintManager {

// What lies under the pointer.
class StickyTagSurfaces {
 public:
  virtual ~StickyTagSurfaces() = default;
  // The camera's position and the unit direction through an interface
  // point (800 x 450); false without a camera.
  virtual bool PointerRay(float x, float y, cVector* origin, cVector* direction) = 0;
  // The nearest object along the segment origin .. origin + delta: the hit
  // point, the hit triangle's normal (any length, either side) and the
  // object's identifier.
  virtual bool NearestHit(const cVector& origin, const cVector& delta, cVector* point, cVector* normal,
                          uint32_t* owner) = 0;
  // The object's collision triangles (three world corners each, appended)
  // that meet the box: `frame` rows 0..2 are its unit axes, row 3 its
  // centre; `half` its half extents.
  virtual void Triangles(uint32_t owner, const cMatrix& frame, const float half[3], std::vector<cVector>* corners) = 0;
  // The object's changed flag (a tag was stuck on it or taken off).
  virtual void MarkChanged(uint32_t owner) { (void)owner; }
};

// Null removes them.
void SetStickyTagSurfaces(StickyTagSurfaces* surfaces);

// The record index of the new tag; -1 when the table is full, the
// descriptor is null or the scale is 0. `now` starts its pop. `index` is
// the caller's number kept with the tag (-1: the record index).
int32_t AddStickyTag(StickyTagTable& table, const datamodel::StickyTagDescriptor* descriptor,
                     const cVector& position, const cVector& normal, float rotation, float scale, uint8_t flipped,
                     uint32_t owner, float now, int32_t index = -1);
// One listed tag as the level keeps it: its descriptor by name hash.
struct StickyTagInfo {
  uint32_t descriptorHash = 0;
  cVector position{};
  cVector normal{};
  float scale = 0.0f;
  float rotation = 0.0f;
  uint8_t flipped = 0;
  int32_t index = 0;
  uint32_t owner = 0;
};
// Walks the listed tags in depth order: `iterator` starts at table.head and
// the walk ends when it is -1. False for a tag whose descriptor is no data
// object (the walk goes on past it); a record that is no tag ends the walk.
bool NextStickyTag(const StickyTagTable& table, int32_t* iterator, StickyTagInfo* out);
// The listed tags (the preview is not one).
int32_t CountStickyTags(const StickyTagTable& table);
// With `keep` the tag's scale, rotation, flip, normal and position become
// the edit state (a tag lifted to be moved).
void RemoveStickyTag(StickyTagTable& table, int32_t index, bool keep = false);
void ClearStickyTags(StickyTagTable& table);
// Whether a listed tag is stuck on the object; removes those that are (an
// object deleted takes its tags with it).
bool FindStickyTagOf(const StickyTagTable& table, uint32_t owner);
void RemoveStickyTagsOf(StickyTagTable& table, uint32_t owner);
// The preview disappears.
void HideStickyTagPreview(StickyTagTable& table);

// Whether the object's picking box meets a listed tag's box.
bool OverlapsStickyTags(const StickyTagTable& table, gob::GameObject* object);
// The same with the object standing at `candidate` (its picking box moved
// with it); its own transform and picking box are put back.
bool TestStickyTagOverlap(const StickyTagTable& table, gob::GameObject* object, const cMatrix& candidate);

// The frontmost tag whose face the pointer's ray meets (also the hovered
// tag); -1 when none. `hit` gets the point on its face.
int32_t PickStickyTag(StickyTagTable& table, float x, float y, cVector* hit);

// The greatest rise of the triangles (three corners each) above the base
// plane through `base` with normal z of `frame`, inside the footprint of
// half width `halfW` and half height `halfH` along the frame's x and y
// (corners inside it, and where the triangle's edges cross its sides,
// edges shorter than 0.01 along that axis skipped); 0 when nothing rises.
// `normal` gets the sum of the triangles' normals, turned to face along z.
float StickyTagDepthQuery(const cMatrix& frame, const cVector& base, float halfW, float halfH,
                          const std::vector<cVector>& corners, cVector* normal);

// The search for where the tag in hand would go under the pointer; false
// when nothing is hit. Sets the edit state's placement (and blocked flag).
bool FindStickyTagPlacement(StickyTagTable& table, const datamodel::StickyTagDescriptor* descriptor, float x,
                            float y, cVector* normal, cVector* position, uint32_t* owner);

// Shows the tag in hand under the pointer and, with `place`, sticks it
// there unless blocked or the table is full; `reuse` keeps the last
// placement instead of searching. True when a tag was stuck (its record
// is then table.lastPlaced; table.lastStacked says it went on a tag).
bool PlaceStickyTag(StickyTagTable& table, const datamodel::StickyTagDescriptor* descriptor, bool place,
                    bool reuse, float x, float y, float now);

// Flips the preview (`placing`, and the edit state) or the selected tag;
// the record or -1.
int32_t ToggleStickyTag(StickyTagTable& table, bool placing);
// Grows the selected tag (`selected`) or the edit scale and the preview,
// within 0.5 .. 2.
void ScaleStickyTag(StickyTagTable& table, float delta, bool selected);

// The variables of the tag mode, and the pulse of the selected tag's grey
// (0.75 to 0.25 and back once a second).
void BindStickyTagVariables(StickyTagTable& table);
void UnbindStickyTagVariables(StickyTagTable& table);
void PulseStickyTag(StickyTagTable& table, float now);
// The preview's place (as published) and its colour (red, green, blue in
// 0..1; reddish while blocked, pulsing).
cVector StickyTagPreviewPosition(const StickyTagTable& table);
cVector StickyTagPreviewColour(const StickyTagTable& table);
cVector StickyTagSelectColour(const StickyTagTable& table);

}  // namespace PaintManager

#endif  // ZANVIL_PAINT_MANAGER_STICKY_TAGS_H_
