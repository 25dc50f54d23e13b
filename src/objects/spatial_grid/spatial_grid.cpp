/*
 * Bins components into per-cell doubly linked lists by their owners' x and y, and walks those
 * lists for area queries. Update lays the cells over the box measured by the update before,
 * relinks the components whose cell changed, and stores the new box for next time. A query turns
 * its rectangle into a range of columns and rows and visits it cell by cell. It reads the live
 * lists, so an Update must not run between Begin and the last Next.
 */
#include "objects/spatial_grid/spatial_grid.h"

#include <algorithm>
#include <cmath>
#include <new>

namespace gob {
namespace {

constexpr float kLargest = 3.4028235e38f;
// The smallest positive normal float: the box's maxima start here, so the
// box always reaches 0 from above.
constexpr float kSmallestNormal = 1.1754944e-38f;

// Written as a negated test so that NaN also lands in 0, along with negatives. Fractions are cut,
// so 12.7 gives 12, and 63 or more gives 63.
int32_t ClampIndex(float v) {
  // Far-off positions must not overflow the conversion.
  if (!(v > 0.0f)) return 0;
  if (v >= static_cast<float>(kGridSize - 1)) return kGridSize - 1;
  return static_cast<int32_t>(v);
}

// An extent of 128 gives cells of 2 and an inverse of 0.5, so a position 10 above the minimum
// falls in index 5. A zero extent would divide by zero; the inverse of 1 keeps the sums finite,
// and positions equal to the minimum get index 0.
void CellSize(float extent, float* size, float* inverse) {
  if (extent == 0.0f) {
    *size = 0.0f;
    *inverse = 1.0f;
  } else {
    *size = extent * (1.0f / kGridSize);
    *inverse = 1.0f / *size;
  }
}

}  // namespace

// Resets the links without touching any cell list, so a component still in a cell must be unlinked
// first.
void SpatialGridComponent::Setup(const GameObjectDescriptor*) {
  next = nullptr;
  previous = nullptr;
  cell = -1;
}

void SpatialGridComponent::Shutdown() { PluginSpatialGrid::Get().Unlink(this); }

PluginSpatialGrid& PluginSpatialGrid::Get() {
  static PluginSpatialGrid plugin;
  return plugin;
}

void PluginSpatialGrid::Init() {
  std::fill(std::begin(mCells), std::end(mCells), nullptr);
  mCellWidth = mCellHeight = 0.0f;
  mInvCellWidth = mInvCellHeight = 1.0f;
  mMinX = mMaxX = mMinY = mMaxY = 0.0f;
  mCellMinX = mCellMinY = 0.0f;
}

GameObjectComponent* PluginSpatialGrid::ConstructComponent(void* block) {
  return new (block) SpatialGridComponent();
}

// Setting the cell to -1 at the end makes a second call do nothing.
void PluginSpatialGrid::Unlink(SpatialGridComponent* c) {
  if (c->cell < 0) return;
  if (c->previous != nullptr) {
    c->previous->next = c->next;
  } else {
    // Without a previous component this one is the head, so the cell itself must point at the
    // next.
    mCells[c->cell] = c->next;
  }
  if (c->next != nullptr) c->next->previous = c->previous;
  c->next = c->previous = nullptr;
  c->cell = -1;
}

void PluginSpatialGrid::Update(ComponentIterator& components) {
  CellSize(mMaxX - mMinX, &mCellWidth, &mInvCellWidth);
  CellSize(mMaxY - mMinY, &mCellHeight, &mInvCellHeight);
  mCellMinX = mMinX;
  mCellMinY = mMinY;
  float minX = kLargest, minY = kLargest, maxX = kSmallestNormal, maxY = kSmallestNormal;
  while (GameObjectComponent* base = components.Next()) {
    auto* c = static_cast<SpatialGridComponent*>(base);
    const float x = c->owner->matrix.m[3][0];
    const float y = c->owner->matrix.m[3][1];
    minX = std::min(minX, x);
    maxX = std::max(maxX, x);
    minY = std::min(minY, y);
    maxY = std::max(maxY, y);
    // The index is the column plus 64 times the row. An object at the box's maximum computes to 64
    // and is clamped to 63.
    const int32_t cell =
        ClampIndex((x - mMinX) * mInvCellWidth) + kGridSize * ClampIndex((y - mMinY) * mInvCellHeight);
    if (cell == c->cell) continue;
    Unlink(c);
    // Unlink or Setup has left the previous pointer null, as the head of a list needs.
    c->cell = cell;
    c->next = mCells[cell];
    if (c->next != nullptr) c->next->previous = c;
    mCells[cell] = c;
  }
  mMinX = minX;
  mMaxX = maxX;
  mMinY = minY;
  mMaxY = maxY;
}

int PluginSpatialGrid::CellsInUse() const {
  return static_cast<int>(
      std::count_if(std::begin(mCells), std::end(mCells), [](auto* c) { return c != nullptr; }));
}

void SpatialGridQuery::Begin(float minX, float minY, float maxX, float maxY) {
  mGrid = &PluginSpatialGrid::Get();
  const PluginSpatialGrid& g = *mGrid;
  mFirstColumn = ClampIndex((minX - g.mCellMinX) * g.mInvCellWidth);
  mLastColumn = ClampIndex((maxX - g.mCellMinX) * g.mInvCellWidth);
  mFirstRow = ClampIndex((minY - g.mCellMinY) * g.mInvCellHeight);
  mLastRow = ClampIndex((maxY - g.mCellMinY) * g.mInvCellHeight);
  // One before the first column, because Next steps the column before it looks at a cell.
  mColumn = mFirstColumn - 1;
  mRow = mFirstRow;
  mState = kNone;
  mCurrent = nullptr;
}

GameObject* SpatialGridQuery::Next() {
  if (mGrid == nullptr) return nullptr;
  const PluginSpatialGrid& g = *mGrid;
  for (;;) {
    // kNone means that no cell is open. Any other state means the last call returned from inside a
    // cell, and the walk resumes there.
    if (mState == kNone) {
      if (++mColumn > mLastColumn) {
        mColumn = mFirstColumn;
        ++mRow;
      }
      if (mRow > mLastRow) return nullptr;
      const float x0 = g.mCellMinX + static_cast<float>(mColumn) * g.mCellWidth;
      const float y0 = g.mCellMinY + static_cast<float>(mRow) * g.mCellHeight;
      mState = CellTest(x0, y0, x0 + g.mCellWidth, y0 + g.mCellHeight);
      if (mState == kNone) continue;
      mCurrent = g.mCells[mColumn + kGridSize * mRow];
    }
    while (mCurrent != nullptr) {
      SpatialGridComponent* c = mCurrent;
      // Moved on before the return, so that the next call starts at the following component.
      mCurrent = c->next;
      const float x = c->owner->matrix.m[3][0];
      const float y = c->owner->matrix.m[3][1];
      if (mState == kWhole || PointTest(x, y, 0.0f)) return c->owner;
    }
    mState = kNone;
  }
}

void SpatialGridCircleQuery::Begin(float centreX, float centreY, float radius) {
  mCentreX = centreX;
  mCentreY = centreY;
  mRadiusSquared = radius * radius;
  SpatialGridQuery::Begin(centreX - radius, centreY - radius, centreX + radius, centreY + radius);
}

// The farthest corner decides kWhole and the nearest point kPartial. For radius 5 around 0,0, the
// cell 1,1 to 3,3 has its far corner at 18, below 25, so it is whole; 3,3 to 5,5 has 50 and 18, so
// it is partial; 4,4 to 6,6 starts at 32 and is skipped.
int32_t SpatialGridCircleQuery::CellTest(float minX, float minY, float maxX, float maxY) {
  const float fx = std::max(std::abs(mCentreX - minX), std::abs(mCentreX - maxX));
  const float fy = std::max(std::abs(mCentreY - minY), std::abs(mCentreY - maxY));
  if (fx * fx + fy * fy < mRadiusSquared) return kWhole;
  const float nx = mCentreX - std::clamp(mCentreX, minX, maxX);
  const float ny = mCentreY - std::clamp(mCentreY, minY, maxY);
  return nx * nx + ny * ny < mRadiusSquared ? kPartial : kNone;
}

bool SpatialGridCircleQuery::PointTest(float x, float y, float extraRadius) {
  const float dx = x - mCentreX;
  const float dy = y - mCentreY;
  return mRadiusSquared > dx * dx + dy * dy - extraRadius * extraRadius;
}

}  // namespace gob
