// The spatial grid (plug-in slot 5): every object with a grid component is
// kept in one of 64 x 64 cells laid over the box that the objects occupied
// at the previous update, so that the objects near a point are found
// without a walk over the pool.
//
// Binning lags one update: a component made during an update is placed at
// the next grid update, and cells follow the box of the update before, so
// an object that left that box sits clamped in a border cell until the next
// update. Positions are the world matrices' x and y. A query lists each
// binned object at most once; objects whose owner is destroyed leave their
// cell at once. Main thread only.
#ifndef ZANVIL_OBJECTS_SPATIAL_GRID_SPATIAL_GRID_H_
#define ZANVIL_OBJECTS_SPATIAL_GRID_SPATIAL_GRID_H_

#include <cstdint>

#include "objects/gob/game_objects.h"

namespace gob {

constexpr int kGridSize = 64;
constexpr int kGridCells = kGridSize * kGridSize;

class SpatialGridComponent : public GameObjectComponent {
 public:
  void Setup(const GameObjectDescriptor* part) override;
  void Shutdown() override;

  SpatialGridComponent* next = nullptr;
  SpatialGridComponent* previous = nullptr;
  int32_t cell = -1;  // -1 while in none
};

class PluginSpatialGrid : public GameObjectPlugin {
 public:
  static PluginSpatialGrid& Get();

  void Init() override;
  void Update(ComponentIterator& components) override;
  GameObjectComponent* ConstructComponent(void* block) override;
  uint32_t ComponentSize() const override { return sizeof(SpatialGridComponent); }

  void Unlink(SpatialGridComponent* component);
  // Cells holding at least one object.
  int CellsInUse() const;

  SpatialGridComponent* mCells[kGridCells] = {};
  float mCellWidth = 0.0f;
  float mCellHeight = 0.0f;
  float mInvCellWidth = 1.0f;
  float mInvCellHeight = 1.0f;
  // Where the cells lie: the corner of the box they were laid over at the
  // last update. Queries use it, not the box of that update's positions,
  // so that an object that stayed put is looked for in the cell it is in.
  float mCellMinX = 0.0f;
  float mCellMinY = 0.0f;
  // The box of the positions at the last update; the next one lays the
  // cells over it.
  float mMinX = 0.0f;
  float mMaxX = 0.0f;
  float mMinY = 0.0f;
  float mMaxY = 0.0f;
};

// A walk over the cells that touch a rectangle. The two tests decide which
// cells and which of their objects count: CellTest answers 0 (outside),
// 1 (partly inside: each object is put to PointTest) or 2 (wholly inside).
class SpatialGridQuery {
 public:
  enum CellState : int32_t { kNone = 0, kPartial = 1, kWhole = 2 };

  virtual ~SpatialGridQuery() = default;
  virtual int32_t CellTest(float minX, float minY, float maxX, float maxY) = 0;
  virtual bool PointTest(float x, float y, float extraRadius) = 0;

  void Begin(float minX, float minY, float maxX, float maxY);
  // Null once the rectangle is walked.
  GameObject* Next();

 private:
  const PluginSpatialGrid* mGrid = nullptr;
  SpatialGridComponent* mCurrent = nullptr;
  int32_t mState = kNone;
  int32_t mColumn = 0;
  int32_t mRow = 0;
  int32_t mFirstColumn = 0;
  int32_t mLastColumn = -1;
  int32_t mFirstRow = 0;
  int32_t mLastRow = -1;
};

// The objects whose position lies inside a circle.
class SpatialGridCircleQuery : public SpatialGridQuery {
 public:
  // Walks the square around the circle.
  void Begin(float centreX, float centreY, float radius);
  int32_t CellTest(float minX, float minY, float maxX, float maxY) override;
  bool PointTest(float x, float y, float extraRadius) override;

 private:
  float mRadiusSquared = 0.0f;
  float mCentreX = 0.0f;
  float mCentreY = 0.0f;
};

}  // namespace gob

#endif  // ZANVIL_OBJECTS_SPATIAL_GRID_SPATIAL_GRID_H_
