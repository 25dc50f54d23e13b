// Broad phase of the rigid-body engine: one quantised box (proxy) per shape
// inside a fixed world box, kept sorted per axis (sweep and prune), and a
// hash table of overlapping proxy pairs whose changes are buffered and then
// committed to a pair callback (the contact manager).
//
// The pools start at 512 proxies and 4096 pairs and double (from the engine's
// partition) whenever one is full, up to 32767 proxies and 65535 pairs, the
// most their 16-bit indices can name. A proxy asked for when the pool can no
// longer grow is refused (kP2NullProxy) and a pair found when the table can
// no longer grow is not recorded; both are reported once per occurrence.
// Growing keeps every id and the order in which pairs are reported, so a
// scene that fits the initial pools runs exactly as it would in larger ones.
// Create answers null when the partition cannot give the initial pools.
// MoveProxy ignores invalid ids and invalid boxes. Main thread only.
#ifndef ZANVIL_PHYSICS_ENGINE_P2_BROAD_PHASE_H_
#define ZANVIL_PHYSICS_ENGINE_P2_BROAD_PHASE_H_

#include <cstdint>

#include "physics/engine/p2_math.h"

constexpr uint16_t kP2NullProxy = 0xFFFF;
constexpr uint16_t kP2NullPair = 0xFFFF;
constexpr int32_t kP2InitialProxyCapacity = 512;
constexpr int32_t kP2InitialPairCapacity = 8 * kP2InitialProxyCapacity;
// Both bounds of every proxy must have a 16-bit index below kP2NullProxy.
constexpr int32_t kP2ProxyLimit = 0x7FFF;
constexpr int32_t kP2PairLimit = kP2NullPair;
constexpr int32_t kP2MaxQueryResults = 100;

class p2PairCallback {
 public:
  virtual ~p2PairCallback() = default;
  // Answers the user data the pair keeps until it is removed.
  virtual void* PairAdded(void* proxyUserData1, void* proxyUserData2) = 0;
  virtual void PairRemoved(void* proxyUserData1, void* proxyUserData2, void* pairUserData) = 0;
};

struct p2Bound {
  uint16_t value;
  uint16_t proxyId;
  uint16_t stabbingCount;
  bool IsLower() const { return (value & 1) == 0; }
  bool IsUpper() const { return (value & 1) == 1; }
};

struct p2Proxy {
  uint16_t lowerBounds[2];
  uint16_t upperBounds[2];
  uint16_t overlapCount;
  uint16_t timeStamp;
  void* userData;
  uint16_t GetNext() const { return lowerBounds[0]; }
  void SetNext(uint16_t next) { lowerBounds[0] = next; }
  bool IsValid() const { return overlapCount != kP2NullProxy; }
};

struct p2Pair {
  enum { kBuffered = 0x0001, kRemoved = 0x0002, kFinal = 0x0004 };
  void* userData;
  uint16_t proxyId1;
  uint16_t proxyId2;
  uint16_t next;
  uint16_t status;
  bool IsBuffered() const { return (status & kBuffered) != 0; }
  bool IsRemoved() const { return (status & kRemoved) != 0; }
  bool IsFinal() const { return (status & kFinal) != 0; }
};

struct p2BufferedPair {
  uint16_t proxyId1;
  uint16_t proxyId2;
};

class p2BroadPhase;

class p2PairManager {
 public:
  p2PairManager() = default;
  ~p2PairManager();
  p2PairManager(const p2PairManager&) = delete;
  p2PairManager& operator=(const p2PairManager&) = delete;
  // False when the partition cannot give the initial table.
  bool Initialize(p2BroadPhase* broadPhase, p2PairCallback* callback);

  void AddBufferedPair(int32_t proxyId1, int32_t proxyId2);
  void RemoveBufferedPair(int32_t proxyId1, int32_t proxyId2);
  void Commit();

  // Null when the pair is not in the table.
  p2Pair* Find(int32_t proxyId1, int32_t proxyId2);
  int32_t GetPairCount() const { return mPairCount; }
  int32_t GetPairCapacity() const { return mPairCapacity; }
  const p2Pair* GetPairs() const { return mPairs; }
  int32_t GetTableCapacity() const { return mTableMask + 1; }
  uint16_t GetHashHead(int32_t slot) const { return mHashTable[slot]; }

 private:
  p2Pair* AddPair(int32_t proxyId1, int32_t proxyId2);
  void* RemovePair(int32_t proxyId1, int32_t proxyId2);
  p2Pair* Find(int32_t proxyId1, int32_t proxyId2, uint32_t hash);
  // Doubles the pairs, their buffer and the hash table; false at the limit
  // or when the partition is full.
  bool Grow(int32_t capacity);

  p2BroadPhase* mBroadPhase = nullptr;
  p2PairCallback* mCallback = nullptr;
  p2Pair* mPairs = nullptr;
  int32_t mPairCapacity = 0;
  uint16_t mFreePair = kP2NullPair;
  int32_t mPairCount = 0;
  p2BufferedPair* mPairBuffer = nullptr;
  int32_t mPairBufferCount = 0;
  uint16_t* mHashTable = nullptr;
  uint32_t mTableMask = 0;
};

class p2BroadPhase {
 public:
  // Null (with a report) when the partition cannot give the initial pools.
  static p2BroadPhase* Create(const p2AABB& worldAABB, p2PairCallback* callback);
  static void Destroy(p2BroadPhase* broadPhase);
  ~p2BroadPhase();
  p2BroadPhase(const p2BroadPhase&) = delete;
  p2BroadPhase& operator=(const p2BroadPhase&) = delete;

  // Whether the box lies strictly inside the world box.
  bool InRange(const p2AABB& aabb) const;

  // Answers kP2NullProxy (with a report) when every proxy is in use.
  uint16_t CreateProxy(const p2AABB& aabb, void* userData);
  void DestroyProxy(int32_t proxyId);
  // Pair changes are buffered until Commit.
  void MoveProxy(int32_t proxyId, const p2AABB& aabb);
  void Commit();

  // Fills userData with at most maxCount (capped at 100) shapes whose boxes
  // overlap the box; answers the count.
  int32_t Query(const p2AABB& aabb, void** userData, int32_t maxCount);

  const p2Proxy* GetProxy(int32_t proxyId) const;
  int32_t GetProxyCount() const { return mProxyCount; }
  // Ids below this name a proxy slot (live or free).
  int32_t GetProxyCapacity() const { return mProxyCapacity; }
  const p2PairManager& GetPairManager() const { return mPairManager; }
  const p2AABB& GetWorldAABB() const { return mWorldAABB; }
  // Quantised bounds of a box as the broad phase stores them.
  void ComputeBounds(uint16_t* lowerValues, uint16_t* upperValues, const p2AABB& aabb) const;
  // Quantised bounds of a live proxy.
  void GetProxyBounds(int32_t proxyId, uint16_t* lowerValues, uint16_t* upperValues) const;
  uint16_t GetTimeStamp() const { return mTimeStamp; }

 private:
  friend class p2PairManager;

  explicit p2BroadPhase(const p2AABB& worldAABB);
  // Doubles the proxy pool, the bounds and the query results; false at the
  // limit or when the partition is full.
  bool Grow(int32_t capacity);
  bool TestOverlap(const p2Proxy& p1, const p2Proxy& p2) const;
  bool TestOverlap(const uint16_t* lowerValues, const uint16_t* upperValues, const p2Proxy& p) const;
  void Query(int32_t* lowerIndex, int32_t* upperIndex, uint16_t lowerValue, uint16_t upperValue,
             const p2Bound* bounds, int32_t boundCount, int32_t axis);
  void IncrementOverlapCount(int32_t proxyId);
  void IncrementTimeStamp();

  p2PairManager mPairManager;
  p2Proxy* mProxyPool = nullptr;
  int32_t mProxyCapacity = 0;
  uint16_t mFreeProxy = kP2NullProxy;
  p2Bound* mBounds[2] = {nullptr, nullptr};
  uint16_t* mQueryResults = nullptr;
  int32_t mQueryResultCount = 0;
  p2AABB mWorldAABB;
  p2Vec2 mQuantizationFactor;
  int32_t mProxyCount;
  uint16_t mTimeStamp;
};

#endif  // ZANVIL_PHYSICS_ENGINE_P2_BROAD_PHASE_H_
