/*
 * Drives a broad phase through creations, moves, destructions and queries, and compares what it
 * reports with answers worked out separately. A recording callback keeps the set of pairs reported
 * so far and not yet removed, and a brute-force check rebuilds that set from the stored integer
 * bounds. Both name a pair by its proxy ids, which works only while a proxy's user data is the tag
 * of its own id. Moves are buffered until Commit, while pairs from creations and destructions are
 * checked without one.
 */
#include "physics/engine/p2_broad_phase.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <random>
#include <set>
#include <utility>
#include <vector>

#include "physics/engine/p2_testutil.h"

namespace {

using Pair = std::pair<int, int>;

// Records the live pairs by proxy index (the user data is the index + 1).
class RecordingCallback : public p2PairCallback {
 public:
  void* PairAdded(void* a, void* b) override {
    Pair p = Key(a, b);
    EXPECT_EQ(live.count(p), 0u) << "pair added twice";
    live.insert(p);
    ++added;
    // The address of the set serves as a cookie: PairRemoved expects the same pointer back with
    // the pair.
    return &live;
  }
  void PairRemoved(void* a, void* b, void* pairUserData) override {
    Pair p = Key(a, b);
    EXPECT_EQ(pairUserData, &live);
    EXPECT_EQ(live.count(p), 1u) << "unknown pair removed";
    live.erase(p);
    ++removed;
  }
  // Undoes Tag and puts the smaller index first, so the order of the two arguments does not
  // matter: tags 6 and 3 give {2, 5}.
  static Pair Key(void* a, void* b) {
    int i = static_cast<int>(reinterpret_cast<intptr_t>(a)) - 1;
    int j = static_cast<int>(reinterpret_cast<intptr_t>(b)) - 1;
    return {std::min(i, j), std::max(i, j)};
  }
  std::set<Pair> live;
  int added = 0;
  int removed = 0;
};

// The offset of one keeps the user data of proxy 0 from being a null pointer.
void* Tag(int i) { return reinterpret_cast<void*>(static_cast<intptr_t>(i + 1)); }

p2AABB Box(float x0, float y0, float x1, float y1) {
  p2AABB b;
  b.lowerBound.Set(x0, y0);
  b.upperBound.Set(x1, y1);
  return b;
}

p2AABB World() { return Box(-100.0f, -100.0f, 100.0f, 100.0f); }

// GoogleTest builds a new fixture for each test, so ids start again at 0. Tests that pass literal
// ids, such as MoveProxy(1, ...), depend on this.
class BroadPhaseTest : public ::testing::Test {
 protected:
  BroadPhaseTest() : bp_(p2BroadPhase::Create(World(), &callback_)) {}
  ~BroadPhaseTest() override { p2BroadPhase::Destroy(bp_); }

  // Brute force over the quantised boxes the broad phase stores.
  std::set<Pair> Oracle(const std::vector<int>& ids) const {
    std::set<Pair> pairs;
    for (size_t a = 0; a < ids.size(); ++a) {
      for (size_t b = a + 1; b < ids.size(); ++b) {
        uint16_t la[2], ua[2], lb[2], ub[2];
        bp_->GetProxyBounds(ids[a], la, ua);
        bp_->GetProxyBounds(ids[b], lb, ub);
        bool overlap = true;
        for (int axis = 0; axis < 2; ++axis) {
          // Strict comparisons make the intervals closed: 5..10 and 10..12 share the value 10 and
          // count as overlapping.
          if (la[axis] > ub[axis] || lb[axis] > ua[axis]) overlap = false;
        }
        if (overlap) pairs.insert({std::min(ids[a], ids[b]), std::max(ids[a], ids[b])});
      }
    }
    return pairs;
  }

  // Declared before bp_ so that it is already constructed when the constructor passes its address
  // to Create.
  RecordingCallback callback_;
  p2BroadPhase* bp_;
};

TEST_F(BroadPhaseTest, LivePairsMatchBruteForceAfterEveryCommit) {
  std::mt19937 rng(1234);
  std::uniform_real_distribution<float> pos(-30.0f, 25.0f);
  std::uniform_real_distribution<float> size(0.5f, 8.0f);
  std::uniform_real_distribution<float> jitter(-3.0f, 3.0f);
  std::uniform_int_distribution<int> action(0, 9);

  // The user data names the proxy id, which the broad phase reuses.
  std::vector<int> ids;
  auto randomBox = [&]() {
    float x = pos(rng), y = pos(rng);
    return Box(x, y, x + size(rng), y + size(rng));
  };
  for (int i = 0; i < 60; ++i) {
    p2AABB box = randomBox();
    // CreateProxy hands out ids in order from a fresh pool.
    int id = bp_->CreateProxy(box, Tag(i));
    // Tag(i) was passed before the id was known, so any other id would make the recorded pairs
    // name the wrong proxies.
    ASSERT_EQ(id, i);
    ids.push_back(id);
  }
  ASSERT_EQ(callback_.live, Oracle(ids));

  std::vector<int> freed;
  int nextFresh = 60;
  size_t mostPairs = 0;
  for (int round = 0; round < 300; ++round) {
    // About one round in ten destroys a proxy, one in ten creates one, and the rest move every
    // proxy and commit.
    int a = action(rng);
    if (a == 0 && !ids.empty()) {
      size_t k = rng() % ids.size();
      bp_->DestroyProxy(ids[k]);
      freed.push_back(ids[k]);
      ids.erase(ids.begin() + k);
    } else if (a == 1) {
      // Freed ids come back last-freed first, then fresh ones in order.
      int expected = freed.empty() ? nextFresh : freed.back();
      uint16_t id = bp_->CreateProxy(randomBox(), Tag(expected));
      ASSERT_EQ(id, expected);
      if (freed.empty()) {
        ++nextFresh;
      } else {
        freed.pop_back();
      }
      ids.push_back(id);
    } else {
      for (int id : ids) {
        const p2Proxy* proxy = bp_->GetProxy(id);
        ASSERT_NE(proxy, nullptr);
        uint16_t l[2], u[2];
        bp_->GetProxyBounds(id, l, u);
        // Small moves mostly, now and then a jump across the world.
        p2AABB box;
        if (rng() % 10 == 0) {
          box = randomBox();
        } else {
          // Maps the stored bound back to world units, so 0 gives -100 and 65535 gives 100. The
          // constants must match World().
          float x = -100.0f + 200.0f * l[0] / 65535.0f + jitter(rng);
          float y = -100.0f + 200.0f * l[1] / 65535.0f + jitter(rng);
          float w = 200.0f * (u[0] - l[0]) / 65535.0f;
          float h = 200.0f * (u[1] - l[1]) / 65535.0f;
          box = Box(x, y, x + w, y + h);
        }
        bp_->MoveProxy(id, box);
      }
      bp_->Commit();
    }
    ASSERT_EQ(callback_.live, Oracle(ids)) << "round " << round;
    mostPairs = std::max(mostPairs, callback_.live.size());
  }
  EXPECT_GT(mostPairs, 30u) << "the scene should be crowded enough to matter";
  EXPECT_GT(callback_.removed, 30);
}

TEST_F(BroadPhaseTest, TouchingBoxesOverlap) {
  bp_->CreateProxy(Box(0, 0, 1, 1), Tag(0));
  bp_->CreateProxy(Box(1, 0, 2, 1), Tag(1));
  EXPECT_EQ(callback_.live.count({0, 1}), 1u);
}

TEST_F(BroadPhaseTest, BufferedChangesCancelBeforeCommit) {
  bp_->CreateProxy(Box(0, 0, 1, 1), Tag(0));
  bp_->CreateProxy(Box(10, 0, 11, 1), Tag(1));
  ASSERT_TRUE(callback_.live.empty());

  // Moved onto the other and away again before a commit: never reported.
  bp_->MoveProxy(1, Box(0.5f, 0, 1.5f, 1));
  bp_->MoveProxy(1, Box(10, 0, 11, 1));
  bp_->Commit();
  // An add followed by a remove would leave the live set empty, so the running count is what shows
  // that no callback was made.
  EXPECT_EQ(callback_.added, 0);
  EXPECT_EQ(bp_->GetPairManager().GetPairCount(), 0);

  // Touching, then away and back before a commit: the pair survives quietly.
  bp_->MoveProxy(1, Box(0.5f, 0, 1.5f, 1));
  bp_->Commit();
  ASSERT_EQ(callback_.added, 1);
  bp_->MoveProxy(1, Box(20, 0, 21, 1));
  bp_->MoveProxy(1, Box(0.5f, 0, 1.5f, 1));
  bp_->Commit();
  EXPECT_EQ(callback_.added, 1);
  EXPECT_EQ(callback_.removed, 0);
  EXPECT_EQ(callback_.live.count({0, 1}), 1u);
}

TEST_F(BroadPhaseTest, MoveProxyIgnoresBadIdsAndBoxes) {
  bp_->CreateProxy(Box(0, 0, 1, 1), Tag(0));
  bp_->MoveProxy(kP2NullProxy, Box(0, 0, 1, 1));
  bp_->MoveProxy(512, Box(0, 0, 1, 1));
  bp_->MoveProxy(7, Box(0, 0, 1, 1));  // never created
  bp_->MoveProxy(0, Box(1, 1, 0, 0));  // negative extent
  // Ordered comparisons with NaN are false, so a check of the form upper < lower would not catch
  // this box.
  bp_->MoveProxy(0, Box(0, 0, std::numeric_limits<float>::quiet_NaN(), 1));
  uint16_t l[2], u[2];
  bp_->GetProxyBounds(0, l, u);
  uint16_t el[2], eu[2];
  // Taking the expected bounds from ComputeBounds on the original box keeps the test independent
  // of how coordinates are rounded.
  bp_->ComputeBounds(el, eu, Box(0, 0, 1, 1));
  EXPECT_EQ(l[0], el[0]);
  EXPECT_EQ(u[1], eu[1]);
}

TEST_F(BroadPhaseTest, QueryIsCappedAndSurvivesTimeStampWrap) {
  for (int i = 0; i < 120; ++i) bp_->CreateProxy(Box(0, 0, 1, 1), Tag(i));
  bp_->CreateProxy(Box(50, 50, 51, 51), Tag(120));
  void* results[kP2MaxQueryResults];
  // All 120 stacked boxes meet this query. The count of 1000 exceeds the buffer, so the cap must
  // limit what is written as well as what is returned.
  EXPECT_EQ(bp_->Query(Box(-1, -1, 2, 2), results, 1000), kP2MaxQueryResults);
  EXPECT_EQ(bp_->Query(Box(-1, -1, 2, 2), results, 10), 10);

  // Enough queries to wrap the 16-bit time stamp; results must stay right.
  for (int i = 0; i < 66000; ++i) {
    void* one[1];
    ASSERT_EQ(bp_->Query(Box(49, 49, 52, 52), one, 1), 1);
    ASSERT_EQ(one[0], Tag(120));
  }
  // The bound works out to 665, so the stamp must have restarted from a low value during the 66000
  // queries.
  EXPECT_LT(bp_->GetTimeStamp(), 66000 - 65535 + 200);
  EXPECT_EQ(bp_->Query(Box(60, 60, 61, 61), results, 100), 0);
}

TEST_F(BroadPhaseTest, PoolsGrowPastTheirInitialSizeKeepingIdsAndPairs) {
  // Boxes 1.2 wide on a 1.0 grid overlap their eight neighbours: about four
  // pairs a proxy, so both the proxy pool and the pair table must grow.
  constexpr int kCount = 1500;
  std::vector<int> ids;
  for (int i = 0; i < kCount; ++i) {
    float x = -90.0f + static_cast<float>(i % 50);
    float y = -90.0f + static_cast<float>(i / 50);
    ASSERT_EQ(bp_->CreateProxy(Box(x, y, x + 1.2f, y + 1.2f), Tag(i)), i);
    ids.push_back(i);
  }
  EXPECT_GT(bp_->GetProxyCapacity(), kP2InitialProxyCapacity);
  EXPECT_GT(bp_->GetPairManager().GetPairCapacity(), kP2InitialPairCapacity);
  ASSERT_EQ(callback_.live, Oracle(ids));

  // Moves across the grown bounds, then a freed id comes back first.
  for (int i = 0; i < kCount; i += 7) {
    float x = -90.0f + static_cast<float>(i % 50) + 0.5f;
    float y = -90.0f + static_cast<float>(i / 50) + 0.5f;
    bp_->MoveProxy(i, Box(x, y, x + 1.2f, y + 1.2f));
  }
  bp_->Commit();
  EXPECT_EQ(callback_.live, Oracle(ids));
  bp_->DestroyProxy(700);
  // Ids were appended in order, so position 700 still holds id 700.
  ids.erase(ids.begin() + 700);
  // The new box lies far from the grid, so any pair still recorded for 700 would be left over from
  // its previous use.
  EXPECT_EQ(bp_->CreateProxy(Box(80, 80, 81, 81), Tag(700)), 700);
  ids.push_back(700);
  EXPECT_EQ(callback_.live, Oracle(ids));
}

TEST(BroadPhaseGrowthTest, AProxyIsRefusedWhenThePartitionCannotGrowThePool) {
  ReportCapture reports;
  CountingPartition partition;
  p2SetPartition(&partition);
  {
    RecordingCallback callback;
    p2BroadPhase* bp = p2BroadPhase::Create(World(), &callback);
    ASSERT_NE(bp, nullptr);
    // Capping the partition at what it holds after Create leaves no room for the pool to grow.
    partition.limit = partition.held;
    for (int i = 0; i < kP2InitialProxyCapacity; ++i) {
      // Boxes one unit wide stand four units apart, so they form no pairs and the pair table has
      // no need to grow.
      float x = -99.0f + (i % 40) * 4.0f;
      float y = -99.0f + (i / 40) * 4.0f;
      ASSERT_NE(bp->CreateProxy(Box(x, y, x + 1, y + 1), Tag(i)), kP2NullProxy);
    }
    EXPECT_EQ(bp->CreateProxy(Box(0, 0, 1, 1), Tag(600)), kP2NullProxy);
    EXPECT_TRUE(reports.Saw("broad phase full"));
    EXPECT_EQ(bp->GetProxyCount(), kP2InitialProxyCapacity);
    partition.limit = -1;
    // The refused creation must not use up an id: the next one follows directly after 0 to
    // kP2InitialProxyCapacity - 1.
    EXPECT_EQ(bp->CreateProxy(Box(90, 90, 91, 91), Tag(kP2InitialProxyCapacity)), kP2InitialProxyCapacity);
    p2BroadPhase::Destroy(bp);
  }
  EXPECT_EQ(partition.outstanding, 0);
  // The partition is a local object, so the global setting must stop pointing to it before the
  // function returns.
  p2SetPartition(nullptr);
}

TEST_F(BroadPhaseTest, PairsBeyondTheIndexLimitAreDroppedWithAReport) {
  ReportCapture reports;
  // 363 boxes on one spot make 65703 pairs, more than 16-bit indices name.
  constexpr int kCount = 363;
  // 363 is the smallest count that goes past 65535 pairs: 362 boxes would make 362 * 361 / 2 =
  // 65341.
  for (int i = 0; i < kCount; ++i) bp_->CreateProxy(Box(0, 0, 1, 1), Tag(i));
  EXPECT_EQ(bp_->GetPairManager().GetPairCount(), kP2PairLimit);
  EXPECT_EQ(static_cast<int>(callback_.live.size()), kP2PairLimit);
  EXPECT_TRUE(reports.Saw("pair table full"));
  // Everything still tears down cleanly and frees the table.
  for (int i = 0; i < kCount; ++i) bp_->DestroyProxy(i);
  // Destroying the proxies also ends overlaps that were dropped. Reporting one of those would fail
  // the check in PairRemoved, since it was never in the live set.
  EXPECT_EQ(bp_->GetPairManager().GetPairCount(), 0);
  EXPECT_TRUE(callback_.live.empty());
}

}  // namespace
