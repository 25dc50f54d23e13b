/*
 * Finds overlapping boxes by keeping the quantised lower and upper bounds of the live proxies
 * sorted in one array per axis, with links between the proxies and their places in those arrays.
 * Creating or destroying a proxy searches both axes for overlaps and commits the pair changes at
 * once, while a move shifts bounds step by step and leaves its changes buffered until the next
 * commit. The pair manager keeps pairs in a chained hash table and decides at commit which changes
 * reach the callback. Both pools thread their free slots through the slots themselves and are
 * reallocated when they grow, so pointers into them do not outlive a growth.
 */
#include "physics/engine/p2_broad_phase.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "physics/engine/p2_memory.h"

namespace {

// Expects the smaller id first: (3, 7) and (7, 3) give different keys. The result is a full 32-bit
// value, which callers mask down to the table size.
uint32_t Hash(uint32_t proxyId1, uint32_t proxyId2) {
  uint32_t key = (proxyId2 << 16) | proxyId1;
  key = ~key + (key << 15);
  key = key ^ (key >> 12);
  key = key + (key << 2);
  key = key ^ (key >> 4);
  key = key * 2057;
  key = key ^ (key >> 16);
  return key;
}

bool Equals(const p2Pair& pair, int32_t proxyId1, int32_t proxyId2) {
  return pair.proxyId1 == proxyId1 && pair.proxyId2 == proxyId2;
}

// Answers the index of a match, or else the place where the value would be inserted: in {2, 5, 8}
// a search for 6 gives 2. An empty array gives 0. Among equal values it may answer the index of
// any one of them.
int32_t BinarySearch(const p2Bound* bounds, int32_t count, uint16_t value) {
  int32_t low = 0;
  int32_t high = count - 1;
  while (low <= high) {
    int32_t mid = (low + high) >> 1;
    if (bounds[mid].value > value) {
      high = mid - 1;
    } else if (bounds[mid].value < value) {
      low = mid + 1;
    } else {
      return mid;
    }
  }
  return low;
}

}  // namespace

p2PairManager::~p2PairManager() {
  p2Free(mHashTable);
  p2Free(mPairBuffer);
  p2Free(mPairs);
}

bool p2PairManager::Initialize(p2BroadPhase* broadPhase, p2PairCallback* callback) {
  mBroadPhase = broadPhase;
  mCallback = callback;
  return Grow(kP2InitialPairCapacity);
}

// Allocates everything before touching the members, so a failed growth leaves the old table
// usable. Also builds the first table, when the capacity is still 0 and there is nothing to copy.
bool p2PairManager::Grow(int32_t capacity) {
  // The last doubling is cut short: 2 * 32768 becomes 65535, so the highest index is 65534 and
  // 0xFFFF stays free to mean null.
  capacity = std::min(capacity, kP2PairLimit);
  if (capacity <= mPairCapacity) return false;
  // The table size is a power of two so that masking can replace a modulo; 65535 pairs get 65536
  // heads.
  uint32_t tableCapacity = 1;
  while (tableCapacity < static_cast<uint32_t>(capacity)) tableCapacity <<= 1;
  auto* pairs = static_cast<p2Pair*>(p2Alloc(capacity * static_cast<int32_t>(sizeof(p2Pair))));
  auto* buffer =
      static_cast<p2BufferedPair*>(p2Alloc(capacity * static_cast<int32_t>(sizeof(p2BufferedPair))));
  auto* table = static_cast<uint16_t*>(p2Alloc(static_cast<int32_t>(tableCapacity * sizeof(uint16_t))));
  if (!pairs || !buffer || !table) {
    p2Free(table);
    p2Free(buffer);
    p2Free(pairs);
    return false;
  }
  if (mPairCapacity > 0) {
    std::memcpy(pairs, mPairs, mPairCapacity * sizeof(p2Pair));
    std::memcpy(buffer, mPairBuffer, mPairBufferCount * sizeof(p2BufferedPair));
  }
  // New slots join the free list behind the old ones, in index order, as
  // they would have sat in a pool this size from the start.
  for (int32_t i = mPairCapacity; i < capacity; ++i) {
    pairs[i].proxyId1 = kP2NullProxy;
    pairs[i].proxyId2 = kP2NullProxy;
    pairs[i].userData = nullptr;
    pairs[i].status = 0;
    pairs[i].next = static_cast<uint16_t>(i + 1);
  }
  // Replaces the link past the end, which the loop wrote into the last slot, with the old free
  // list.
  pairs[capacity - 1].next = mFreePair;
  mFreePair = static_cast<uint16_t>(mPairCapacity);
  // Rehash the live pairs; chains hold unique keys, so their order is free.
  for (uint32_t i = 0; i < tableCapacity; ++i) table[i] = kP2NullPair;
  const uint32_t mask = tableCapacity - 1;
  for (int32_t i = 0; i < mPairCapacity; ++i) {
    p2Pair& pair = pairs[i];
    // A free slot is known by its null id. Its next is a free-list link and must not be
    // overwritten by a chain link.
    if (pair.proxyId1 == kP2NullProxy) continue;
    uint32_t hash = Hash(pair.proxyId1, pair.proxyId2) & mask;
    pair.next = table[hash];
    table[hash] = static_cast<uint16_t>(i);
  }
  p2Free(mHashTable);
  p2Free(mPairBuffer);
  p2Free(mPairs);
  mPairs = pairs;
  mPairBuffer = buffer;
  mHashTable = table;
  mTableMask = mask;
  mPairCapacity = capacity;
  return true;
}

// Walks one chain. The ids must already be in ascending order and the hash masked for the current
// table.
p2Pair* p2PairManager::Find(int32_t proxyId1, int32_t proxyId2, uint32_t hash) {
  uint16_t index = mHashTable[hash];
  while (index != kP2NullPair && !Equals(mPairs[index], proxyId1, proxyId2)) index = mPairs[index].next;
  return index == kP2NullPair ? nullptr : mPairs + index;
}

p2Pair* p2PairManager::Find(int32_t proxyId1, int32_t proxyId2) {
  if (proxyId1 > proxyId2) std::swap(proxyId1, proxyId2);
  return Find(proxyId1, proxyId2, Hash(proxyId1, proxyId2) & mTableMask);
}

// Answers the existing pair, status and user data untouched, when the two ids are already paired,
// and null when a new pair is needed but the table cannot grow.
p2Pair* p2PairManager::AddPair(int32_t proxyId1, int32_t proxyId2) {
  if (proxyId1 > proxyId2) std::swap(proxyId1, proxyId2);
  uint32_t hash = Hash(proxyId1, proxyId2) & mTableMask;
  p2Pair* pair = Find(proxyId1, proxyId2, hash);
  if (pair) return pair;
  if (mFreePair == kP2NullPair) {
    if (!Grow(2 * mPairCapacity)) return nullptr;
    // Growing changed the mask, so the slot worked out above belongs to the old table.
    hash = Hash(proxyId1, proxyId2) & mTableMask;
  }
  uint16_t index = mFreePair;
  pair = mPairs + index;
  mFreePair = pair->next;
  pair->proxyId1 = static_cast<uint16_t>(proxyId1);
  pair->proxyId2 = static_cast<uint16_t>(proxyId2);
  pair->status = 0;
  pair->userData = nullptr;
  pair->next = mHashTable[hash];
  mHashTable[hash] = index;
  ++mPairCount;
  return pair;
}

// Unlinks the pair, returns its slot to the front of the free list and answers its user data, or
// null when there is no such pair. It does not call the callback; Commit does that beforehand.
void* p2PairManager::RemovePair(int32_t proxyId1, int32_t proxyId2) {
  if (proxyId1 > proxyId2) std::swap(proxyId1, proxyId2);
  uint32_t hash = Hash(proxyId1, proxyId2) & mTableMask;
  // Points at the link that leads to the pair, be it the table head or another pair's next, so
  // unlinking is the same write in both cases.
  uint16_t* node = &mHashTable[hash];
  while (*node != kP2NullPair) {
    if (Equals(mPairs[*node], proxyId1, proxyId2)) {
      uint16_t index = *node;
      p2Pair* pair = mPairs + index;
      *node = pair->next;
      void* userData = pair->userData;
      pair->next = mFreePair;
      // Null ids mark the slot as free for the rehash in Grow.
      pair->proxyId1 = kP2NullProxy;
      pair->proxyId2 = kP2NullProxy;
      pair->userData = nullptr;
      pair->status = 0;
      mFreePair = index;
      --mPairCount;
      return userData;
    }
    node = &mPairs[*node].next;
  }
  return nullptr;
}

// Records that two proxies now overlap, without telling the callback. Calling it again for the
// same pair before a commit, as when a move crosses on both axes, changes nothing further.
void p2PairManager::AddBufferedPair(int32_t proxyId1, int32_t proxyId2) {
  p2Pair* pair = AddPair(proxyId1, proxyId2);
  if (!pair) {
    p2Report("pair table full (%d pairs): overlap of proxies %d and %d not recorded", mPairCapacity, proxyId1,
             proxyId2);
    return;
  }
  // The flag keeps a pair from entering the buffer twice. Buffered pairs stay in the table until
  // Commit, so a buffer with as many entries as the pair pool cannot overflow.
  if (!pair->IsBuffered()) {
    pair->status |= p2Pair::kBuffered;
    mPairBuffer[mPairBufferCount].proxyId1 = pair->proxyId1;
    mPairBuffer[mPairBufferCount].proxyId2 = pair->proxyId2;
    ++mPairBufferCount;
  }
  // Cancels a removal buffered since the last commit. If the callback already knows the pair,
  // Commit then reports nothing and the pair keeps its user data.
  pair->status &= ~p2Pair::kRemoved;
}

// Marks the pair for removal but leaves it in the table, so that a later add before the commit can
// still revive it.
void p2PairManager::RemoveBufferedPair(int32_t proxyId1, int32_t proxyId2) {
  p2Pair* pair = Find(proxyId1, proxyId2);
  // An overlap that was refused when the table was full has no pair to remove.
  if (!pair) return;
  if (!pair->IsBuffered()) {
    pair->status |= p2Pair::kBuffered;
    mPairBuffer[mPairBufferCount].proxyId1 = pair->proxyId1;
    mPairBuffer[mPairBufferCount].proxyId2 = pair->proxyId2;
    ++mPairBufferCount;
  }
  pair->status |= p2Pair::kRemoved;
}

// Turns the final state of each buffered pair into at most one callback. A pair added and removed
// between two commits is dropped silently, and one removed and added again stays as it was.
void p2PairManager::Commit() {
  int32_t removeCount = 0;
  // Read once for the whole loop, so the proxy pool must not grow until the loop is done.
  p2Proxy* proxies = mBroadPhase->mProxyPool;
  for (int32_t i = 0; i < mPairBufferCount; ++i) {
    p2Pair* pair = Find(mPairBuffer[i].proxyId1, mPairBuffer[i].proxyId2);
    if (!pair) continue;
    pair->status &= ~p2Pair::kBuffered;
    p2Proxy* proxy1 = proxies + pair->proxyId1;
    p2Proxy* proxy2 = proxies + pair->proxyId2;
    if (pair->IsRemoved()) {
      // kFinal means PairAdded has been called for the pair, so the callback hears of a removal
      // only after the matching addition.
      if (pair->IsFinal()) mCallback->PairRemoved(proxy1->userData, proxy2->userData, pair->userData);
      // Reuses the front of the buffer as the list of pairs to delete. removeCount never exceeds
      // i, so no unread entry is overwritten.
      mPairBuffer[removeCount].proxyId1 = pair->proxyId1;
      mPairBuffer[removeCount].proxyId2 = pair->proxyId2;
      ++removeCount;
    } else if (!pair->IsFinal()) {
      pair->userData = mCallback->PairAdded(proxy1->userData, proxy2->userData);
      pair->status |= p2Pair::kFinal;
    }
  }
  for (int32_t i = 0; i < removeCount; ++i) RemovePair(mPairBuffer[i].proxyId1, mPairBuffer[i].proxyId2);
  mPairBufferCount = 0;
}

p2BroadPhase* p2BroadPhase::Create(const p2AABB& worldAABB, p2PairCallback* callback) {
  void* memory = p2Alloc(static_cast<int32_t>(sizeof(p2BroadPhase)));
  if (!memory) return nullptr;
  auto* broadPhase = new (memory) p2BroadPhase(worldAABB);
  if (!broadPhase->mPairManager.Initialize(broadPhase, callback) ||
      !broadPhase->Grow(kP2InitialProxyCapacity)) {
    Destroy(broadPhase);
    return nullptr;
  }
  return broadPhase;
}

// The object was built by placement new in memory from p2Alloc, so the destructor is called by
// hand before that memory is given back.
void p2BroadPhase::Destroy(p2BroadPhase* broadPhase) {
  if (!broadPhase) return;
  broadPhase->~p2BroadPhase();
  p2Free(broadPhase);
}

// The world box needs a positive width and height, as both are divisors here. A width of 100 gives
// 655.35 steps per unit.
p2BroadPhase::p2BroadPhase(const p2AABB& worldAABB) {
  mWorldAABB = worldAABB;
  p2Vec2 d = worldAABB.upperBound - worldAABB.lowerBound;
  mQuantizationFactor.x = 65535.0f / d.x;
  mQuantizationFactor.y = 65535.0f / d.y;
  // Starts above the 0 stored in new proxies, so that their first hit counts as new.
  mTimeStamp = 1;
  mProxyCount = 0;
}

p2BroadPhase::~p2BroadPhase() {
  p2Free(mQueryResults);
  p2Free(mBounds[1]);
  p2Free(mBounds[0]);
  p2Free(mProxyPool);
}

// Follows the same scheme as the pair table: allocate all, copy, then swap in. The copies take 2 *
// mProxyCount bounds per axis, since the live bounds are packed at the front.
bool p2BroadPhase::Grow(int32_t capacity) {
  capacity = std::min(capacity, kP2ProxyLimit);
  if (capacity <= mProxyCapacity) return false;
  const int32_t boundBytes = 2 * capacity * static_cast<int32_t>(sizeof(p2Bound));
  auto* proxies = static_cast<p2Proxy*>(p2Alloc(capacity * static_cast<int32_t>(sizeof(p2Proxy))));
  auto* bounds0 = static_cast<p2Bound*>(p2Alloc(boundBytes));
  auto* bounds1 = static_cast<p2Bound*>(p2Alloc(boundBytes));
  // One entry per proxy is enough: a search touches a proxy at most once per axis, and it is the
  // second touch that adds it to the results.
  auto* results = static_cast<uint16_t*>(p2Alloc(capacity * static_cast<int32_t>(sizeof(uint16_t))));
  if (!proxies || !bounds0 || !bounds1 || !results) {
    p2Free(results);
    p2Free(bounds1);
    p2Free(bounds0);
    p2Free(proxies);
    return false;
  }
  std::memset(bounds0, 0, boundBytes);
  std::memset(bounds1, 0, boundBytes);
  if (mProxyCapacity > 0) {
    std::memcpy(proxies, mProxyPool, mProxyCapacity * sizeof(p2Proxy));
    std::memcpy(bounds0, mBounds[0], 2 * mProxyCount * sizeof(p2Bound));
    std::memcpy(bounds1, mBounds[1], 2 * mProxyCount * sizeof(p2Bound));
    std::memcpy(results, mQueryResults, mQueryResultCount * sizeof(uint16_t));
  }
  // New slots join the free list behind the old ones, in id order.
  for (int32_t i = mProxyCapacity; i < capacity; ++i) {
    proxies[i].SetNext(static_cast<uint16_t>(i + 1));
    proxies[i].timeStamp = 0;
    // This value marks a slot as free; IsValid tests for it.
    proxies[i].overlapCount = kP2NullProxy;
    proxies[i].userData = nullptr;
  }
  proxies[capacity - 1].SetNext(mFreeProxy);
  mFreeProxy = static_cast<uint16_t>(mProxyCapacity);
  p2Free(mQueryResults);
  p2Free(mBounds[1]);
  p2Free(mBounds[0]);
  p2Free(mProxyPool);
  mProxyPool = proxies;
  mBounds[0] = bounds0;
  mBounds[1] = bounds1;
  mQueryResults = results;
  mProxyCapacity = capacity;
  return true;
}

// Takes the larger gap between the two boxes on each axis and asks that both be negative. A box
// partly outside still counts: with a world of -10 to 10, a box from 9 to 12 has a gap of -1 on
// that axis.
bool p2BroadPhase::InRange(const p2AABB& aabb) const {
  p2Vec2 d = p2Max(aabb.lowerBound - mWorldAABB.upperBound, mWorldAABB.lowerBound - aabb.upperBound);
  return std::max(d.x, d.y) < 0.0f;
}

const p2Proxy* p2BroadPhase::GetProxy(int32_t proxyId) const {
  if (proxyId < 0 || proxyId >= mProxyCapacity || !mProxyPool[proxyId].IsValid()) return nullptr;
  return mProxyPool + proxyId;
}

// Does not check the id, so the proxy must be live: a free slot holds no usable bound indices.
void p2BroadPhase::GetProxyBounds(int32_t proxyId, uint16_t* lowerValues, uint16_t* upperValues) const {
  const p2Proxy& proxy = mProxyPool[proxyId];
  for (int32_t axis = 0; axis < 2; ++axis) {
    lowerValues[axis] = mBounds[axis][proxy.lowerBounds[axis]].value;
    upperValues[axis] = mBounds[axis][proxy.upperBounds[axis]].value;
  }
}

void p2BroadPhase::ComputeBounds(uint16_t* lowerValues, uint16_t* upperValues, const p2AABB& aabb) const {
  // Clamping keeps the scaled values within 0 to 65535, so the casts below cannot overflow. A box
  // wholly outside collapses onto the nearest edge of the world.
  p2Vec2 minVertex = p2Min(p2Max(aabb.lowerBound, mWorldAABB.lowerBound), mWorldAABB.upperBound);
  p2Vec2 maxVertex = p2Min(p2Max(aabb.upperBound, mWorldAABB.lowerBound), mWorldAABB.upperBound);
  // Lower values even and upper values odd: boxes that only touch still
  // overlap, and a lower never equals an upper.
  lowerValues[0] = static_cast<uint16_t>(
      static_cast<uint16_t>(mQuantizationFactor.x * (minVertex.x - mWorldAABB.lowerBound.x)) & 0xFFFE);
  // With a world from 0 to 100, a box from 10 to 20 gets the bounds 6552 and 13107. A neighbour
  // starting at 20 gets a lower bound of 13106, which is below 13107, so the two overlap.
  upperValues[0] = static_cast<uint16_t>(
      static_cast<uint16_t>(mQuantizationFactor.x * (maxVertex.x - mWorldAABB.lowerBound.x)) | 1);
  lowerValues[1] = static_cast<uint16_t>(
      static_cast<uint16_t>(mQuantizationFactor.y * (minVertex.y - mWorldAABB.lowerBound.y)) & 0xFFFE);
  upperValues[1] = static_cast<uint16_t>(
      static_cast<uint16_t>(mQuantizationFactor.y * (maxVertex.y - mWorldAABB.lowerBound.y)) | 1);
}

bool p2BroadPhase::TestOverlap(const p2Proxy& p1, const p2Proxy& p2) const {
  for (int32_t axis = 0; axis < 2; ++axis) {
    const p2Bound* bounds = mBounds[axis];
    if (bounds[p1.lowerBounds[axis]].value > bounds[p2.upperBounds[axis]].value) return false;
    if (bounds[p1.upperBounds[axis]].value < bounds[p2.lowerBounds[axis]].value) return false;
  }
  return true;
}

// Tests loose bounds against a proxy's stored ones, so MoveProxy can try the old or the new box
// whatever state its own bounds are in. The proxy's indices must match the arrays at that moment.
bool p2BroadPhase::TestOverlap(const uint16_t* lowerValues, const uint16_t* upperValues,
                               const p2Proxy& p) const {
  for (int32_t axis = 0; axis < 2; ++axis) {
    const p2Bound* bounds = mBounds[axis];
    if (lowerValues[axis] > bounds[p.upperBounds[axis]].value) return false;
    if (upperValues[axis] < bounds[p.lowerBounds[axis]].value) return false;
  }
  return true;
}

// Starts a new search by making earlier overlap counts stale without visiting the proxies. Before
// the counter would wrap, all stamps are cleared, or old ones would look newer than the current
// one.
void p2BroadPhase::IncrementTimeStamp() {
  if (mTimeStamp == 0xFFFF) {
    for (int32_t i = 0; i < mProxyCapacity; ++i) mProxyPool[i].timeStamp = 0;
    mTimeStamp = 1;
  } else {
    ++mTimeStamp;
  }
}

// Called once per axis on which a proxy meets the searched box. The first hit under the current
// stamp sets the count to 1; the second means overlap on both axes and adds the proxy to the
// results.
void p2BroadPhase::IncrementOverlapCount(int32_t proxyId) {
  p2Proxy* proxy = mProxyPool + proxyId;
  if (proxy->timeStamp < mTimeStamp) {
    proxy->timeStamp = mTimeStamp;
    proxy->overlapCount = 1;
  } else {
    proxy->overlapCount = 2;
    mQueryResults[mQueryResultCount++] = static_cast<uint16_t>(proxyId);
  }
}

// Searches one axis and also gives the insertion points of the two values. The caller must run it
// for both axes under one time stamp, then read the results, clear mQueryResultCount and advance
// the stamp.
void p2BroadPhase::Query(int32_t* lowerQueryOut, int32_t* upperQueryOut, uint16_t lowerValue,
                         uint16_t upperValue, const p2Bound* bounds, int32_t boundCount, int32_t axis) {
  int32_t lowerQuery = BinarySearch(bounds, boundCount, lowerValue);
  int32_t upperQuery = BinarySearch(bounds, boundCount, upperValue);
  for (int32_t j = lowerQuery; j < upperQuery; ++j) {
    if (bounds[j].IsLower()) IncrementOverlapCount(bounds[j].proxyId);
  }
  // Boxes that begin before the query range and reach into it.
  if (lowerQuery > 0) {
    int32_t i = lowerQuery - 1;
    // The stabbing count of a bound is the number of boxes still open just after it, so it tells
    // how many boxes to look for on the way back. For A lower, B lower, B upper, A upper the
    // counts are 1, 2, 1, 0; a search starting at index 3 looks for one box, passes B and stops at
    // A.
    int32_t s = bounds[i].stabbingCount;
    while (s > 0 && i >= 0) {
      if (bounds[i].IsLower()) {
        const p2Proxy& proxy = mProxyPool[bounds[i].proxyId];
        // Compares indices, not values, so the proxies' indices must agree with the array being
        // searched.
        if (lowerQuery <= proxy.upperBounds[axis]) {
          IncrementOverlapCount(bounds[i].proxyId);
          --s;
        }
      }
      --i;
    }
  }
  *lowerQueryOut = lowerQuery;
  *upperQueryOut = upperQuery;
}

uint16_t p2BroadPhase::CreateProxy(const p2AABB& aabb, void* userData) {
  if (mFreeProxy == kP2NullProxy && !Grow(2 * mProxyCapacity)) {
    p2Report("broad phase full (%d proxies): shape takes part in no collision", mProxyCapacity);
    return kP2NullProxy;
  }
  uint16_t proxyId = mFreeProxy;
  p2Proxy* proxy = mProxyPool + proxyId;
  mFreeProxy = proxy->GetNext();
  proxy->overlapCount = 0;
  proxy->userData = userData;
  int32_t boundCount = 2 * mProxyCount;

  uint16_t lowerValues[2], upperValues[2];
  ComputeBounds(lowerValues, upperValues, aabb);

  for (int32_t axis = 0; axis < 2; ++axis) {
    p2Bound* bounds = mBounds[axis];
    int32_t lowerIndex, upperIndex;
    // Runs before the new bounds go in, so the proxy does not find itself and the stored indices
    // still hold.
    Query(&lowerIndex, &upperIndex, lowerValues[axis], upperValues[axis], bounds, boundCount, axis);

    // The tail moves first, by two, since the middle part would otherwise overwrite its first
    // entry. With 4 bounds and insertion points 1 and 3, entry 3 goes to 5, entries 1 and 2 go to
    // 2 and 3, and the new bounds land at 1 and 4.
    std::memmove(bounds + upperIndex + 2, bounds + upperIndex, (boundCount - upperIndex) * sizeof(p2Bound));
    std::memmove(bounds + lowerIndex + 1, bounds + lowerIndex, (upperIndex - lowerIndex) * sizeof(p2Bound));
    ++upperIndex;

    bounds[lowerIndex].value = lowerValues[axis];
    bounds[lowerIndex].proxyId = proxyId;
    bounds[upperIndex].value = upperValues[axis];
    bounds[upperIndex].proxyId = proxyId;
    bounds[lowerIndex].stabbingCount = lowerIndex == 0 ? 0 : bounds[lowerIndex - 1].stabbingCount;
    // Copied before the loop below adds the new box, because the box is no longer open after its
    // own upper bound.
    bounds[upperIndex].stabbingCount = bounds[upperIndex - 1].stabbingCount;
    for (int32_t index = lowerIndex; index < upperIndex; ++index) ++bounds[index].stabbingCount;

    // All bounds from the new lower one onwards have shifted, so their proxies must be told the
    // new indices.
    for (int32_t index = lowerIndex; index < boundCount + 2; ++index) {
      p2Proxy* moved = mProxyPool + bounds[index].proxyId;
      if (bounds[index].IsLower()) {
        moved->lowerBounds[axis] = static_cast<uint16_t>(index);
      } else {
        moved->upperBounds[axis] = static_cast<uint16_t>(index);
      }
    }
  }

  ++mProxyCount;
  for (int32_t i = 0; i < mQueryResultCount; ++i) mPairManager.AddBufferedPair(proxyId, mQueryResults[i]);
  // Also delivers changes still buffered from earlier moves.
  mPairManager.Commit();
  mQueryResultCount = 0;
  IncrementTimeStamp();
  return proxyId;
}

// Ignores free slots and ids out of range. That includes the null id of a refused proxy, which is
// above any capacity.
void p2BroadPhase::DestroyProxy(int32_t proxyId) {
  if (proxyId < 0 || proxyId >= mProxyCapacity || !mProxyPool[proxyId].IsValid()) return;
  p2Proxy* proxy = mProxyPool + proxyId;
  int32_t boundCount = 2 * mProxyCount;

  for (int32_t axis = 0; axis < 2; ++axis) {
    p2Bound* bounds = mBounds[axis];
    int32_t lowerIndex = proxy->lowerBounds[axis];
    int32_t upperIndex = proxy->upperBounds[axis];
    uint16_t lowerValue = bounds[lowerIndex].value;
    uint16_t upperValue = bounds[upperIndex].value;

    // The middle part closes the gap of the lower bound first, then the tail moves down by two.
    // With 6 bounds and the proxy at 1 and 4, entries 2 and 3 go to 1 and 2, and entry 5 goes to
    // 3.
    std::memmove(bounds + lowerIndex, bounds + lowerIndex + 1,
                 (upperIndex - lowerIndex - 1) * sizeof(p2Bound));
    std::memmove(bounds + upperIndex - 1, bounds + upperIndex + 1,
                 (boundCount - upperIndex - 1) * sizeof(p2Bound));

    for (int32_t index = lowerIndex; index < boundCount - 2; ++index) {
      p2Proxy* moved = mProxyPool + bounds[index].proxyId;
      if (bounds[index].IsLower()) {
        moved->lowerBounds[axis] = static_cast<uint16_t>(index);
      } else {
        moved->upperBounds[axis] = static_cast<uint16_t>(index);
      }
    }
    // These bounds lay inside the removed box, which no longer covers them.
    for (int32_t index = lowerIndex; index < upperIndex - 1; ++index) --bounds[index].stabbingCount;

    int32_t ignore1, ignore2;
    // Searches with the old values to find the boxes the proxy overlapped. Its own bounds are gone
    // and the others re-indexed by now, so it cannot find itself.
    Query(&ignore1, &ignore2, lowerValue, upperValue, bounds, boundCount - 2, axis);
  }

  for (int32_t i = 0; i < mQueryResultCount; ++i) mPairManager.RemoveBufferedPair(proxyId, mQueryResults[i]);
  // Must come before the proxy is cleared, because PairRemoved is given its user data.
  mPairManager.Commit();
  mQueryResultCount = 0;
  IncrementTimeStamp();

  proxy->userData = nullptr;
  proxy->overlapCount = kP2NullProxy;
  proxy->lowerBounds[0] = proxy->lowerBounds[1] = kP2NullProxy;
  proxy->upperBounds[0] = proxy->upperBounds[1] = kP2NullProxy;
  // The free-list link shares storage with lowerBounds[0], so it is written after the bounds are
  // reset.
  proxy->SetNext(mFreeProxy);
  mFreeProxy = static_cast<uint16_t>(proxyId);
  --mProxyCount;
}

// Re-sorts the proxy's four bounds by swapping neighbours, so the cost follows the number of
// bounds crossed. Pairs can change only where a lower bound crosses an upper one.
void p2BroadPhase::MoveProxy(int32_t proxyId, const p2AABB& aabb) {
  if (proxyId == kP2NullProxy || proxyId < 0 || proxyId >= mProxyCapacity) return;
  if (!aabb.IsValid() || !mProxyPool[proxyId].IsValid()) return;

  int32_t boundCount = 2 * mProxyCount;
  p2Proxy* proxy = mProxyPool + proxyId;

  uint16_t newLower[2], newUpper[2];
  ComputeBounds(newLower, newUpper, aabb);
  uint16_t oldLower[2], oldUpper[2];
  // Copied out because the stored values are overwritten below, while the shrinking steps still
  // need the old box.
  GetProxyBounds(proxyId, oldLower, oldUpper);
  // A resting body's box mostly stays within the same quantised bounds.
  if (newLower[0] == oldLower[0] && newLower[1] == oldLower[1] && newUpper[0] == oldUpper[0] &&
      newUpper[1] == oldUpper[1]) {
    return;
  }

  for (int32_t axis = 0; axis < 2; ++axis) {
    p2Bound* bounds = mBounds[axis];
    int32_t lowerIndex = proxy->lowerBounds[axis];
    int32_t upperIndex = proxy->upperBounds[axis];
    uint16_t lowerValue = newLower[axis];
    uint16_t upperValue = newUpper[axis];
    int32_t deltaLower = lowerValue - bounds[lowerIndex].value;
    int32_t deltaUpper = upperValue - bounds[upperIndex].value;
    bounds[lowerIndex].value = lowerValue;
    bounds[upperIndex].value = upperValue;

    // Growing bounds can only add overlaps.
    if (deltaLower < 0) {
      int32_t index = lowerIndex;
      while (index > 0 && lowerValue < bounds[index - 1].value) {
        p2Bound* bound = bounds + index;
        p2Bound* prevBound = bound - 1;
        int32_t prevProxyId = prevBound->proxyId;
        p2Proxy* prevProxy = mProxyPool + prevProxyId;
        // The moving box now covers this bound.
        ++prevBound->stabbingCount;
        if (prevBound->IsUpper()) {
          // Tests both axes of the new box, since crossing on one axis alone is not an overlap. It
          // must run before the swap, while the other proxy's indices still point at its bounds.
          if (TestOverlap(newLower, newUpper, *prevProxy)) mPairManager.AddBufferedPair(proxyId, prevProxyId);
          ++prevProxy->upperBounds[axis];
          // The other box is now still open at the moving bound. Crossing an upper bound turns the
          // counts 0, 1 into 2, 1 in array order.
          ++bound->stabbingCount;
        } else {
          ++prevProxy->lowerBounds[axis];
          --bound->stabbingCount;
        }
        --proxy->lowerBounds[axis];
        std::swap(*bound, *prevBound);
        --index;
      }
    }
    if (deltaUpper > 0) {
      int32_t index = upperIndex;
      while (index < boundCount - 1 && bounds[index + 1].value < upperValue) {
        p2Bound* bound = bounds + index;
        p2Bound* nextBound = bound + 1;
        int32_t nextProxyId = nextBound->proxyId;
        p2Proxy* nextProxy = mProxyPool + nextProxyId;
        ++nextBound->stabbingCount;
        // Mirror of the step above: an upper bound moving up begins an overlap on this axis when
        // it passes another box's lower bound.
        if (nextBound->IsLower()) {
          if (TestOverlap(newLower, newUpper, *nextProxy)) mPairManager.AddBufferedPair(proxyId, nextProxyId);
          --nextProxy->lowerBounds[axis];
          ++bound->stabbingCount;
        } else {
          --nextProxy->upperBounds[axis];
          --bound->stabbingCount;
        }
        ++proxy->upperBounds[axis];
        std::swap(*bound, *nextBound);
        ++index;
      }
    }
    // Shrinking bounds can only remove overlaps.
    if (deltaLower > 0) {
      int32_t index = lowerIndex;
      while (index < boundCount - 1 && bounds[index + 1].value < lowerValue) {
        p2Bound* bound = bounds + index;
        p2Bound* nextBound = bound + 1;
        int32_t nextProxyId = nextBound->proxyId;
        p2Proxy* nextProxy = mProxyPool + nextProxyId;
        --nextBound->stabbingCount;
        if (nextBound->IsUpper()) {
          // Uses the old box, so that a removal is asked for only where the two boxes overlapped
          // before the move.
          if (TestOverlap(oldLower, oldUpper, *nextProxy))
            mPairManager.RemoveBufferedPair(proxyId, nextProxyId);
          --nextProxy->upperBounds[axis];
          --bound->stabbingCount;
        } else {
          --nextProxy->lowerBounds[axis];
          ++bound->stabbingCount;
        }
        ++proxy->lowerBounds[axis];
        std::swap(*bound, *nextBound);
        ++index;
      }
    }
    if (deltaUpper < 0) {
      int32_t index = upperIndex;
      while (index > 0 && upperValue < bounds[index - 1].value) {
        p2Bound* bound = bounds + index;
        p2Bound* prevBound = bound - 1;
        int32_t prevProxyId = prevBound->proxyId;
        p2Proxy* prevProxy = mProxyPool + prevProxyId;
        --prevBound->stabbingCount;
        if (prevBound->IsLower()) {
          if (TestOverlap(oldLower, oldUpper, *prevProxy))
            mPairManager.RemoveBufferedPair(proxyId, prevProxyId);
          ++prevProxy->lowerBounds[axis];
          --bound->stabbingCount;
        } else {
          ++prevProxy->upperBounds[axis];
          ++bound->stabbingCount;
        }
        --proxy->upperBounds[axis];
        std::swap(*bound, *prevBound);
        --index;
      }
    }
  }
}

// Ends a batch of moves: the callback then sees the net change of the pairs, not the steps
// between.
void p2BroadPhase::Commit() { mPairManager.Commit(); }

// Works on quantised bounds, so boxes a fraction of a step apart may be reported too. Hits beyond
// the cap are dropped without notice: 140 hits with a maxCount of 200 answer 100.
int32_t p2BroadPhase::Query(const p2AABB& aabb, void** userData, int32_t maxCount) {
  uint16_t lowerValues[2], upperValues[2];
  ComputeBounds(lowerValues, upperValues, aabb);
  int32_t lowerIndex, upperIndex;
  Query(&lowerIndex, &upperIndex, lowerValues[0], upperValues[0], mBounds[0], 2 * mProxyCount, 0);
  Query(&lowerIndex, &upperIndex, lowerValues[1], upperValues[1], mBounds[1], 2 * mProxyCount, 1);
  int32_t cap = std::min(maxCount, kP2MaxQueryResults);
  int32_t count = 0;
  for (int32_t i = 0; i < mQueryResultCount && count < cap; ++i, ++count) {
    userData[i] = mProxyPool[mQueryResults[i]].userData;
  }
  // The results and stamp are shared with proxy creation and removal, so both must be reset even
  // when hits were dropped.
  mQueryResultCount = 0;
  IncrementTimeStamp();
  return count;
}
