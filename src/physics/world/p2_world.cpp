/*
 * Keeps the bodies and joints of a simulation in linked lists and moves them forward in time. A
 * step refreshes the contacts, gathers bodies joined by touching contacts or joints into islands,
 * solves these in batches, and then handles impacts that fall inside the step. Island and
 * SolveBatch do the arithmetic on bodies, while p2World owns the objects, finds the islands and
 * tells the broad phase where shapes went. Temporary arrays come from a stack allocator and must
 * be freed in reverse order of allocation. Body and contact flags mark what a search has visited,
 * so each pass has to leave them as the next expects.
 */
#include "physics/world/p2_world.h"

#include <algorithm>
#include <cmath>
#include <new>

#include "physics/engine/p2_contact_solver.h"
#include "physics/engine/p2_distance.h"
#include "physics/engine/p2_memory.h"

namespace {

// Speed limits that ApplyForces enforces before the contacts and joints are solved.
constexpr float kMaxLinearVelocity = 200.0f;
constexpr float kMaxAngularVelocity = 250.0f;
// The sleep tolerances are squared so that they compare with squared speeds, without a root.
constexpr float kLinearSleepToleranceSqr = 0.01f * 0.01f;
constexpr float kAngularSleepToleranceSqr = (2.0f / 180.0f) * (2.0f / 180.0f);
constexpr float kTimeToSleep = 0.5f;
// The share of the remaining overlap that one position pass tries to remove. The impact pass uses
// the larger one below.
constexpr float kContactBaumgarte = 0.2f;
constexpr float kToiBaumgarte = 0.75f;
// The least gain in depth that makes another position pass worthwhile; kMinPositionPasses have to
// run before it counts.
constexpr float kPositionStall = 0.1f * kP2LinearSlop;
constexpr int32_t kMinPositionPasses = 4;
// Bounds the contact array of an island in the impact pass; contacts beyond it are left out of
// that island.
constexpr int32_t kMaxToiContactsPerIsland = 32;

// Up to this many islands are solved as one batch (see SolveBatch).
constexpr int32_t kBatchIslands = 32;

// The working set of one solve: pointers to bodies, contacts and joints that the world owns. One
// form owns its arrays and is filled by Add, the other is a view of a stretch of a batch's arrays
// and frees nothing. Add checks no bounds, so the caller must size the arrays or ask ContactsFull.
class Island {
 public:
  Island(int32_t bodyCapacity, int32_t contactCapacity, int32_t jointCapacity, p2StackAllocator* allocator,
         p2ContactListener* listener)
      : mAllocator(allocator), mListener(listener), mContactCapacity(contactCapacity), mOwnsArrays(true) {
    // The counts are raised to at least one so that an empty world does not ask for a block of no
    // bytes.
    mBodies = static_cast<p2Body**>(allocator->Allocate(std::max(1, bodyCapacity) * sizeof(p2Body*)));
    mContacts =
        static_cast<p2Contact**>(allocator->Allocate(std::max(1, contactCapacity) * sizeof(p2Contact*)));
    mJoints = static_cast<p2Joint**>(allocator->Allocate(std::max(1, jointCapacity) * sizeof(p2Joint*)));
  }
  // The island that `batch` holds between the places `from` and `to` (each
  // a body, a contact and a joint index).
  Island(const Island& batch, const int32_t* from, const int32_t* to)
      : mBodies(batch.mBodies + from[0]),
        mContacts(batch.mContacts + from[1]),
        mJoints(batch.mJoints + from[2]),
        mBodyCount(to[0] - from[0]),
        mContactCount(to[1] - from[1]),
        mJointCount(to[2] - from[2]),
        mAllocator(batch.mAllocator),
        mListener(batch.mListener),
        mContactCapacity(mContactCount),
        mOwnsArrays(false) {}
  ~Island() {
    if (!mOwnsArrays) return;
    // The reverse of the constructor's order, as the stack allocator requires.
    mAllocator->Free(mJoints);
    mAllocator->Free(mContacts);
    mAllocator->Free(mBodies);
  }
  Island(const Island&) = delete;
  Island& operator=(const Island&) = delete;

  // Only the counts go back to zero; the arrays stay and are filled again.
  void Clear() { mBodyCount = mContactCount = mJointCount = 0; }
  void Add(p2Body* b) { mBodies[mBodyCount++] = b; }
  void Add(p2Contact* c) { mContacts[mContactCount++] = c; }
  void Add(p2Joint* j) { mJoints[mJointCount++] = j; }
  bool ContactsFull() const { return mContactCount == mContactCapacity; }

  // Solves one island from start to end with a solver of its own. The order matters: forces change
  // the velocities that the constraints then correct, and positions follow from the corrected
  // velocities.
  void Solve(const p2TimeStep& step, const p2Vec2& gravity, bool correctPositions, bool allowSleep) {
    ApplyForces(step, gravity);
    p2ContactSolver solver(step, mContacts, mContactCount, mAllocator);
    InitVelocities(step, solver);
    solver.SolveVelocityIterations(step, mJoints, mJointCount, step.maxIterations);
    Finish(step, solver, correctPositions, allowSleep);
  }

  // The steps of Solve for a batch of islands, whose velocity rounds run in
  // between InitVelocities and Finish.
  void ApplyForces(const p2TimeStep& step, const p2Vec2& gravity) {
    for (int32_t i = 0; i < mBodyCount; ++i) {
      p2Body* b = mBodies[i];
      if (b->IsStatic()) continue;
      // The velocity changes first and Integrate later moves the body with the new one, the
      // semi-implicit Euler scheme, which is steadier than moving with the old velocity.
      b->mLinearVelocity += step.dt * (gravity + b->mInvMass * b->mForce);
      b->mAngularVelocity += step.dt * b->mInvI * b->mTorque;
      // The clamp keeps strong damping from reversing the motion: with dt = 0.1 and a damping of
      // 20 the factor would be -1 and becomes 0, so the body stops.
      b->mLinearVelocity *= p2Clamp(1.0f - step.dt * b->mLinearDamping, 0.0f, 1.0f);
      b->mAngularVelocity *= p2Clamp(1.0f - step.dt * b->mAngularDamping, 0.0f, 1.0f);
      // Compares squares, 40000 for the limit of 200, so a root is taken only when the speed has
      // to be cut. The direction is kept.
      if (p2Dot(b->mLinearVelocity, b->mLinearVelocity) > kMaxLinearVelocity * kMaxLinearVelocity) {
        b->mLinearVelocity.Normalize();
        b->mLinearVelocity *= kMaxLinearVelocity;
      }
      if (b->mAngularVelocity * b->mAngularVelocity > kMaxAngularVelocity * kMaxAngularVelocity) {
        b->mAngularVelocity = b->mAngularVelocity < 0.0f ? -kMaxAngularVelocity : kMaxAngularVelocity;
      }
    }
  }

  void InitVelocities(const p2TimeStep& step, p2ContactSolver& solver) {
    solver.InitVelocityConstraints(step);
    for (int32_t i = 0; i < mJointCount; ++i) mJoints[i]->InitVelocityConstraints(step);
  }

  // The part of a solve after the velocity rounds: moves the bodies, pushes remaining overlaps
  // apart, reports the contacts and decides on sleep. The solver must be the one made for this
  // island's contacts.
  void Finish(const p2TimeStep& step, p2ContactSolver& solver, bool correctPositions, bool allowSleep) {
    solver.FinalizeVelocityConstraints();

    Integrate(step.dt);

    if (correctPositions) {
      for (int32_t i = 0; i < mJointCount; ++i) mJoints[i]->InitPositionConstraints();
      // Starts below any real depth, so the first pass has a previous value to compare with.
      float deepest = -kP2MaxFloat;
      // A break skips the increment, so an island that settles in its first pass reports 0.
      for (mPositionIterationCount = 0; mPositionIterationCount < step.maxIterations;
           ++mPositionIterationCount) {
        bool contactsOkay = solver.SolvePositionConstraints(kContactBaumgarte);
        bool jointsOkay = true;
        for (int32_t j = 0; j < mJointCount; ++j) {
          // Called into a variable of its own, so that a joint that isn't settled yet does not
          // make && skip the joints after it.
          bool jointOkay = mJoints[j]->SolvePositionConstraints();
          jointsOkay = jointsOkay && jointOkay;
        }
        if (contactsOkay && jointsOkay) break;
        // Once a few passes have run, a pass that brought the deepest contact
        // point hardly nearer the surface is pushing against a load above it
        // or against a joint that holds the bodies together; further passes
        // would only creep (a loaded pile gains about a fiftieth of the slop
        // a pass, a joined pair of overlapping links none at all), so the
        // rest is left to the next step. Fewer passes than that leave a
        // freshly poured heap jittering.
        const float previous = deepest;
        deepest = solver.GetMinSeparation();
        // The counter is raised only after the body of the loop, hence the + 1: with a minimum of
        // four passes the stall test first applies when the counter is 3. It is skipped when the
        // contacts are settled and only joints hold the loop up.
        if (!contactsOkay && mPositionIterationCount + 1 >= kMinPositionPasses &&
            deepest < previous + kPositionStall)
          break;
      }
    }
    // Comes after the position passes, so the listener gets contact points at the corrected
    // positions.
    Report(solver);

    if (allowSleep) {
      // An island sleeps as a whole or not at all, so the shortest rest among its bodies decides.
      // With rests of 0.6 and 0.3 seconds the minimum is 0.3, below 0.5, and both stay awake.
      float minSleepTime = kP2MaxFloat;
      for (int32_t i = 0; i < mBodyCount; ++i) {
        p2Body* b = mBodies[i];
        // Bodies of infinite mass have no say; otherwise the ground under a pile would take part
        // in the decision.
        if (b->mInvMass == 0.0f) continue;
        if ((b->mFlags & p2Body::e_allowSleepFlag) == 0 ||
            b->mAngularVelocity * b->mAngularVelocity > kAngularSleepToleranceSqr ||
            p2Dot(b->mLinearVelocity, b->mLinearVelocity) > kLinearSleepToleranceSqr) {
          // One body that moves, or that may not sleep, puts the minimum to zero and so keeps the
          // whole island awake.
          b->mSleepTime = 0.0f;
          minSleepTime = 0.0f;
        } else {
          b->mSleepTime += step.dt;
          minSleepTime = std::min(minSleepTime, b->mSleepTime);
        }
      }
      if (minSleepTime >= kTimeToSleep) {
        for (int32_t i = 0; i < mBodyCount; ++i) {
          p2Body* b = mBodies[i];
          b->mFlags |= p2Body::e_sleepFlag;
          // Clears the small remaining motion, so that a body woken later does not go on drifting
          // with it.
          b->mLinearVelocity.SetZero();
          b->mAngularVelocity = 0.0f;
        }
      }
    }
  }

  // Solves a small island over what is left of the step after an impact. No forces are applied,
  // since Solve has already added them for the full step, and joints take no part. It does not
  // touch the sleep timers.
  void SolveTOI(const p2TimeStep& subStep) {
    p2ContactSolver solver(subStep, mContacts, mContactCount, mAllocator);
    solver.SolveVelocityIterations(subStep, nullptr, 0, subStep.maxIterations);
    Integrate(subStep.dt);
    // Stops as soon as the contacts are settled; the stall test of Finish is not used here.
    for (int32_t i = 0; i < subStep.maxIterations; ++i) {
      if (solver.SolvePositionConstraints(kToiBaumgarte)) break;
    }
    Report(solver);
  }

  int32_t mPositionIterationCount = 0;
  p2Body** mBodies;
  p2Contact** mContacts;
  p2Joint** mJoints;
  int32_t mBodyCount = 0;
  int32_t mContactCount = 0;
  int32_t mJointCount = 0;

 private:
  // Moves the bodies with their solved velocities. The old centre and angle are kept as c0 and a0
  // first, because the impact pass searches the path between them and c and a.
  void Integrate(float dt) {
    for (int32_t i = 0; i < mBodyCount; ++i) {
      p2Body* b = mBodies[i];
      if (b->IsStatic()) continue;
      b->mSweep.c0 = b->mSweep.c;
      b->mSweep.a0 = b->mSweep.a;
      b->mSweep.c += dt * b->mLinearVelocity;
      b->mSweep.a += dt * b->mAngularVelocity;
      // The transform is derived from the sweep, so it has to follow each change of it.
      b->SynchronizeTransform();
    }
  }

  // Constraints follow the island's touching contacts in order, one each.
  void Report(const p2ContactSolver& solver) {
    if (!mListener) return;
    const p2ContactConstraint* constraints = solver.GetConstraints();
    int32_t k = 0;
    for (int32_t i = 0; i < mContactCount && k < solver.GetConstraintCount(); ++i) {
      p2Contact* contact = mContacts[i];
      // A contact without a manifold has no constraint, so k stays where it is. With contacts A
      // and C touching and B not, C reads constraint 1 although it stands at index 2.
      if (contact->mManifoldCount == 0) continue;
      const p2ContactConstraint& c = constraints[k++];
      p2ContactResult cr;
      cr.shape1 = contact->mShape1;
      cr.shape2 = contact->mShape2;
      for (int32_t j = 0; j < c.pointCount; ++j) {
        const p2ContactConstraintPoint& ccp = c.points[j];
        // Taken from the anchor in body 1's frame, so the point has moved along with the body
        // since the manifold was made.
        cr.position = c.body1->GetWorldPoint(ccp.localAnchor1);
        cr.normal = c.normal;
        cr.normalImpulse = ccp.normalImpulse;
        cr.tangentImpulse = ccp.tangentImpulse;
        cr.id = c.manifold->points[j].id;
        mListener->Result(&cr);
      }
    }
  }

  p2StackAllocator* mAllocator;
  p2ContactListener* mListener;
  int32_t mContactCapacity;
  bool mOwnsArrays;
};

// The islands of a batch, found one after another into `batch`'s arrays,
// island i from places[i] to places[i + 1] (three indices each), solved
// together: every island gets the same operations as on its own, in the
// same order (islands share no movable body), and the listener hears them in
// the order found. The small islands without joints run their velocity
// rounds side by side, which keeps the wide kernel busy where one island
// alone would leave it waiting on a chain of two or three contacts. Answers
// the most position passes an island took.
int32_t SolveBatch(const p2TimeStep& step, const Island& batch, const int32_t (*places)[3], int32_t count,
                   p2StackAllocator* allocator, const p2Vec2& gravity, bool correctPositions,
                   bool allowSleep) {
  int32_t positionPasses = 0;
  // Takes the largest count, since the views that hold the counts are gone when the loops end.
  auto finished = [&](const Island& island) {
    positionPasses = std::max(positionPasses, island.mPositionIterationCount);
  };
  // One block holds the constraints of the whole batch, and each solver gets a slice of it. This
  // lets the kernel work across islands on neighbouring memory.
  const int32_t total = p2ContactSolver::ConstraintCount(batch.mContacts, batch.mContactCount);
  auto* constraints = total > 0 ? static_cast<p2ContactConstraint*>(allocator->Allocate(
                                      total * static_cast<int32_t>(sizeof(p2ContactConstraint))))
                                : nullptr;
  // If the block can't be had, the islands are solved one at a time, with solvers that are given
  // no shared slice.
  if (total > 0 && !constraints) {
    for (int32_t i = 0; i < count; ++i) {
      Island island(batch, places[i], places[i + 1]);
      island.Solve(step, gravity, correctPositions, allowSleep);
      finished(island);
    }
    return positionPasses;
  }
  // Raw storage, because a solver is built in place once its island's forces are applied and is
  // destroyed by hand below. It has room for kBatchIslands, so count must not exceed that.
  alignas(p2ContactSolver) unsigned char storage[kBatchIslands][sizeof(p2ContactSolver)];
  p2ContactSolver* solvers[kBatchIslands];
  p2ContactSolver* together[kBatchIslands];
  int32_t togetherCount = 0;
  for (int32_t i = 0, next = 0; i < count; ++i) {
    Island island(batch, places[i], places[i + 1]);
    // Has to come before the solver is made, as in Solve, so that both ways give the same result.
    island.ApplyForces(step, gravity);
    solvers[i] = new (storage[i]) p2ContactSolver(step, island.mContacts, island.mContactCount, allocator,
                                                  constraints ? constraints + next : nullptr);
    // Islands with 2, 0 and 3 constraints get slices that start at 0, 2 and 2.
    next += solvers[i]->GetConstraintCount();
    island.InitVelocities(step, *solvers[i]);
    // The joint rounds mix with the contact rounds of their island, and the shared call takes no
    // joints, so an island with joints is solved on its own at once.
    if (island.mJointCount == 0 && p2ContactSolver::SolvesBetterTogether(solvers[i]->GetConstraintCount())) {
      together[togetherCount++] = solvers[i];
    } else {
      solvers[i]->SolveVelocityIterations(step, island.mJoints, island.mJointCount, step.maxIterations);
    }
  }
  // With one island left there is nothing to run beside it, so the ordinary rounds are used.
  if (togetherCount == 1) {
    together[0]->SolveVelocityIterations(step, nullptr, 0, step.maxIterations);
  } else if (togetherCount > 1) {
    p2ContactSolver::SolveVelocityIterationsTogether(together, togetherCount, step.maxIterations);
  }
  // Starts after the velocity rounds of the whole batch are done. The views are built again from
  // places, since nothing but the position count was kept in them.
  for (int32_t i = 0; i < count; ++i) {
    Island island(batch, places[i], places[i + 1]);
    island.Finish(step, *solvers[i], correctPositions, allowSleep);
    finished(island);
    // Last in, first out: the solver's own scratch goes before the next's.
    solvers[i]->~p2ContactSolver();
  }
  // Allocated before the solvers' scratch, so it is freed after the last solver is gone.
  if (constraints) allocator->Free(constraints);
  return positionPasses;
}

}  // namespace

p2World::p2World(const p2AABB& worldAABB, const p2Vec2& gravity) : p2WorldBase(worldAABB, gravity) {}

// Bodies, shapes, joints and contacts go with the block allocator's chunks;
// the broad phase goes back to the partition in the base destructor.
p2World::~p2World() = default;

void p2World::SetContactFilter(p2ContactFilter* filter) {
  // Null is ignored and the current filter stays, so the filter can't be removed this way.
  if (filter) mContactFilter = filter;
}

// Makes the body in the block allocator's memory and puts it at the front of the list. Gives null
// while a step is running, as from a listener, or when the memory runs out, so callers have to
// check.
p2Body* p2World::CreateBody(const p2BodyDef* def) {
  if (mLock) return nullptr;
  void* memory = mBlockAllocator.Allocate(sizeof(p2Body));
  if (!memory) return nullptr;
  p2Body* b = new (memory) p2Body(def, this);
  b->mPrev = nullptr;
  b->mNext = mBodyList;
  if (mBodyList) mBodyList->mPrev = b;
  mBodyList = b;
  ++mBodyCount;
  return b;
}

// Does nothing while a step is running. Joints go first, because DestroyJoint needs both bodies
// and their lists intact; it takes the joint off this body's list, so the loop before the shapes
// comes to an end.
void p2World::DestroyBody(p2Body* b) {
  if (mLock || !b) return;
  while (b->mJointList) DestroyJoint(b->mJointList->joint);
  p2Shape* s = b->mShapeList;
  while (s) {
    // Read before the shape is freed, since the link is inside it.
    p2Shape* next = s->mNext;
    // The proxy leaves the broad phase while the shape still exists, so no entry is left pointing
    // at freed memory.
    if (mBroadPhase) s->DestroyProxy(mBroadPhase);
    p2Shape::Destroy(s, &mBlockAllocator);
    s = next;
  }
  if (b->mPrev) b->mPrev->mNext = b->mNext;
  if (b->mNext) b->mNext->mPrev = b->mPrev;
  if (b == mBodyList) mBodyList = b->mNext;
  --mBodyCount;
  // The body was built in place, so its destructor is called by hand and the block returned with
  // the size it was taken with.
  b->~p2Body();
  mBlockAllocator.Free(b, sizeof(p2Body));
}

// The shape's memory comes from this world's allocator, and DestroyBody gives it back. A null
// result means a running step, a missing argument or a shape that could not be made.
p2Shape* p2World::CreateShape(p2Body* body, const p2ShapeDef* def) {
  if (mLock || !body || !def) return nullptr;
  p2Shape* s = p2Shape::Create(def, &mBlockAllocator);
  if (s) body->AttachShape(s);
  return s;
}

void p2World::Refilter(p2Shape* shape) {
  if (!mBroadPhase || !shape) return;
  shape->RefilterProxy(mBroadPhase, shape->GetBody()->GetXForm());
}

void p2World::RefilterPair(p2Body* body1, p2Body* body2) {
  if (!mBroadPhase) return;
  // A pair has one shape from each body, so going over either body reaches them all. The one with
  // fewer shapes is cheaper: between bodies of 1 and 20 shapes one proxy is done again. With equal
  // counts it is body2.
  p2Body* b = body1->mShapeCount < body2->mShapeCount ? body1 : body2;
  for (p2Shape* s = b->mShapeList; s; s = s->mNext) s->RefilterProxy(mBroadPhase, b->GetXForm());
}

// Links a new joint into three lists: the world's, and that of each body through the node inside
// the joint. Gives null when the joint could not be made, with no list changed.
p2Joint* p2World::CreateJoint(const p2JointDef* def) {
  p2Joint* j = p2Joint::Create(def, &mBlockAllocator);
  if (!j) return nullptr;
  j->mPrev = nullptr;
  j->mNext = mJointList;
  if (mJointList) mJointList->mPrev = j;
  mJointList = j;
  ++mJointCount;

  // Node 1 sits in body 1's list and names body 2 as the other end; node 2 below is its mirror. An
  // island search can thus step from a body to its neighbour without asking which end it is on.
  j->mNode1.joint = j;
  j->mNode1.other = j->mBody2;
  j->mNode1.prev = nullptr;
  j->mNode1.next = j->mBody1->mJointList;
  if (j->mBody1->mJointList) j->mBody1->mJointList->prev = &j->mNode1;
  j->mBody1->mJointList = &j->mNode1;

  j->mNode2.joint = j;
  j->mNode2.other = j->mBody1;
  j->mNode2.prev = nullptr;
  j->mNode2.next = j->mBody2->mJointList;
  if (j->mBody2->mJointList) j->mBody2->mJointList->prev = &j->mNode2;
  j->mBody2->mJointList = &j->mNode2;

  // Existing pairs were let through before the joint forbade them, so they are filtered again.
  // Both nodes are linked by now, so the joint is already in the lists of its bodies.
  if (!j->mCollideConnected) RefilterPair(j->mBody1, j->mBody2);
  return j;
}

void p2World::DestroyJoint(p2Joint* j) {
  if (!j) return;
  // Copied along with the bodies below because they are still needed after the joint has been
  // freed.
  bool collideConnected = j->mCollideConnected;
  if (j->mPrev) j->mPrev->mNext = j->mNext;
  if (j->mNext) j->mNext->mPrev = j->mPrev;
  if (j == mJointList) mJointList = j->mNext;

  p2Body* body1 = j->mBody1;
  p2Body* body2 = j->mBody2;
  // A sleeping body would otherwise stay hanging where the joint held it, since sleeping bodies
  // start no island.
  body1->WakeUp();
  body2->WakeUp();

  if (j->mNode1.prev) j->mNode1.prev->next = j->mNode1.next;
  if (j->mNode1.next) j->mNode1.next->prev = j->mNode1.prev;
  // Moves the head of the list on when the node was first; the two lines above close the gap for
  // its neighbours.
  if (&j->mNode1 == body1->mJointList) body1->mJointList = j->mNode1.next;
  if (j->mNode2.prev) j->mNode2.prev->next = j->mNode2.next;
  if (j->mNode2.next) j->mNode2.next->prev = j->mNode2.prev;
  if (&j->mNode2 == body2->mJointList) body2->mJointList = j->mNode2.next;

  p2Joint::Destroy(j, &mBlockAllocator);
  --mJointCount;
  // The bodies may collide again once the joint is gone, so their pairs are looked at anew, after
  // it has left the lists.
  if (!collideConnected) RefilterPair(body1, body2);
}

// Writes shapes whose broad-phase boxes meet the given box and answers how many. The boxes are
// coarser than the shapes, so a result need not truly overlap. The count is limited by maxCount
// and kP2MaxQueryResults, and further hits are lost without notice.
int32_t p2World::Query(const p2AABB& aabb, p2Shape** shapes, int32_t maxCount) {
  if (!mBroadPhase || !shapes || maxCount <= 0) return 0;
  maxCount = std::min(maxCount, kP2MaxQueryResults);
  void** results =
      static_cast<void**>(mStackAllocator.Allocate(maxCount * static_cast<int32_t>(sizeof(void*))));
  int32_t count = mBroadPhase->Query(aabb, results, maxCount);
  for (int32_t i = 0; i < count; ++i) shapes[i] = static_cast<p2Shape*>(results[i]);
  mStackAllocator.Free(results);
  return count;
}

// Runs one step in a fixed order: contacts, islands, impacts. The lock makes CreateBody,
// DestroyBody and CreateShape refuse calls from listeners, since the passes below hold pointers
// into the lists.
void p2World::Step(float dt) {
  mLock = true;
  p2TimeStep step;
  step.dt = dt;
  step.maxIterations = kMaxIterations;
  step.inv_dt = dt > 0.0f ? 1.0f / dt : 0.0f;
  // The ratio of this step to the last one, to scale impulses carried over between steps: going
  // from 1/60 to 1/30 of a second gives 2.
  step.dtRatio = mInvDt0 * dt;
  step.warmStarting = mWarmStarting;
  step.positionCorrection = mPositionCorrection;

  // Brings the manifolds up to date before Solve, which builds islands from contacts that have
  // one.
  mContactManager.Collide();
  // A step of no length refreshes the contacts but moves nothing.
  if (step.dt > 0.0f) Solve(step);
  if (mContinuousPhysics && step.dt > 0.0f) SolveTOI(step);
  // Kept for the next step's ratio. After a step of zero length it is 0, so the next ratio is 0 as
  // well.
  mInvDt0 = step.inv_dt;
  mLock = false;
}

void p2World::Solve(const p2TimeStep& step) {
  mPositionIterationCount = 0;
  // A static body joins every island it touches, so one island's bodies fill
  // at most half the arrays: the batch is solved once it fills the other.
  const int32_t bodyRoom = std::max(1, mBodyCount);
  // Each contact and joint enters one island of the step at most, so the plain counts suffice for
  // them; only bodies need double room, as static ones repeat.
  Island island(2 * bodyRoom, mContactCount, mJointCount, &mStackAllocator, mContactListener);
  // Where each island of the batch starts, and after the last where the
  // next would.
  int32_t places[kBatchIslands + 1][3];
  int32_t batchCount = 0;
  auto solveBatch = [&] {
    if (batchCount > 0) {
      // Closes the last island: its end is read from the place after it, just as for the others.
      places[batchCount][0] = island.mBodyCount;
      places[batchCount][1] = island.mContactCount;
      places[batchCount][2] = island.mJointCount;
      mPositionIterationCount =
          std::max(mPositionIterationCount, SolveBatch(step, island, places, batchCount, &mStackAllocator,
                                                       mGravity, mPositionCorrection, mAllowSleep));
    }
    island.Clear();
    batchCount = 0;
  };
  // Contacts carry no island flag between solves (each island clears its
  // own below, and the time-of-impact pass clears those it sets), which
  // spares a walk over the whole contact list.
  for (p2Body* b = mBodyList; b; b = b->mNext) b->mFlags &= ~p2Body::e_islandFlag;
  for (p2Joint* j = mJointList; j; j = j->mNext) j->mIslandFlag = false;

  // A body is flagged when pushed, so it is on the stack at most once per island and mBodyCount
  // entries are enough.
  p2Body** stack = static_cast<p2Body**>(mStackAllocator.Allocate(std::max(1, mBodyCount) * sizeof(p2Body*)));
  for (p2Body* seed = mBodyList; seed; seed = seed->mNext) {
    // Sleeping bodies start no island but can be pulled into one by an awake neighbour.
    if (seed->mFlags & (p2Body::e_islandFlag | p2Body::e_sleepFlag | p2Body::e_frozenFlag)) continue;
    // Starting from the ground would join everything that rests on it into one island.
    if (seed->IsStatic()) continue;
    // With 10 bodies the arrays hold 20. A batch with 10 in it still has room for the largest
    // island; one with 11 might not, so it is solved first.
    if (batchCount == kBatchIslands || island.mBodyCount > bodyRoom) solveBatch();
    const int32_t firstBody = island.mBodyCount;
    const int32_t firstContact = island.mContactCount;
    places[batchCount][0] = firstBody;
    places[batchCount][1] = firstContact;
    places[batchCount][2] = island.mJointCount;
    ++batchCount;
    int32_t stackCount = 0;
    stack[stackCount++] = seed;
    seed->mFlags |= p2Body::e_islandFlag;
    // A depth-first walk along touching contacts and joints, which collects everything that can
    // pass an impulse on to the seed.
    while (stackCount > 0) {
      p2Body* b = stack[--stackCount];
      island.Add(b);
      // Wakes a sleeping body that the island has reached.
      b->mFlags &= ~p2Body::e_sleepFlag;
      // A static body belongs to the island but the walk does not go on through it, so two piles
      // on the same ground stay apart.
      if (b->IsStatic()) continue;
      for (p2ContactEdge* cn = b->mContactList; cn; cn = cn->next) {
        p2Contact* c = cn->contact;
        if (c->mFlags & (p2Contact::e_islandFlag | p2Contact::e_nonSolidFlag)) continue;
        if (c->mManifoldCount == 0) continue;
        island.Add(c);
        c->mFlags |= p2Contact::e_islandFlag;
        p2Body* other = cn->other;
        if (other->mFlags & p2Body::e_islandFlag) continue;
        stack[stackCount++] = other;
        other->mFlags |= p2Body::e_islandFlag;
      }
      // Joints connect bodies whether or not they touch, so they spread the island as well.
      for (p2JointEdge* jn = b->mJointList; jn; jn = jn->next) {
        if (jn->joint->mIslandFlag) continue;
        island.Add(jn->joint);
        jn->joint->mIslandFlag = true;
        p2Body* other = jn->other;
        if (other->mFlags & p2Body::e_islandFlag) continue;
        stack[stackCount++] = other;
        other->mFlags |= p2Body::e_islandFlag;
      }
    }
    // Static bodies may join the next island too. A contact lies on one
    // island only, its movable body's, and is never looked at again.
    for (int32_t i = firstBody; i < island.mBodyCount; ++i) {
      if (island.mBodies[i]->IsStatic()) island.mBodies[i]->mFlags &= ~p2Body::e_islandFlag;
    }
    for (int32_t i = firstContact; i < island.mContactCount; ++i)
      island.mContacts[i]->mFlags &= ~p2Contact::e_islandFlag;
  }
  // Solves the last batch, which did not fill up inside the loop.
  solveBatch();
  mStackAllocator.Free(stack);

  // Tells the broad phase where the awake bodies' shapes went. A false answer is passed to the
  // boundary listener as a violation.
  for (p2Body* b = mBodyList; b; b = b->mNext) {
    if (b->mFlags & (p2Body::e_sleepFlag | p2Body::e_frozenFlag)) continue;
    if (b->IsStatic()) continue;
    if (!b->SynchronizeShapes() && mBoundaryListener) mBoundaryListener->Violation(b);
  }
  // Comes after the loop, so that the moves are settled together.
  if (mBroadPhase) mBroadPhase->Commit();
}

// Finds the earliest impact left in the step, moves its two bodies there, solves their
// surroundings for the remaining time and searches again until none is left. Times are fractions
// of the step from 0 to 1. A contact's time is kept in mToi while e_toiFlag is set, so the flag
// must be cleared whenever one of its bodies moves.
void p2World::SolveTOI(const p2TimeStep& step) {
  Island island(mBodyCount, kMaxToiContactsPerIsland, 0, &mStackAllocator, mContactListener);
  p2Body** stack = static_cast<p2Body**>(mStackAllocator.Allocate(std::max(1, mBodyCount) * sizeof(p2Body*)));
  for (p2Body* b = mBodyList; b; b = b->mNext) {
    b->mFlags &= ~p2Body::e_islandFlag;
    // The sweep starts at 0 again, so it covers the whole motion that Solve produced.
    b->mSweep.t0 = 0.0f;
  }
  // The first search also clears every contact's flags: one walk over the
  // contact list instead of two.
  bool firstSearch = true;
  for (;;) {
    p2Contact* minContact = nullptr;
    float minTOI = 1.0f;
    for (p2Contact* c = mContactList; c; c = c->mNext) {
      if (firstSearch) c->mFlags &= ~(p2Contact::e_toiFlag | p2Contact::e_islandFlag);
      if (c->mFlags & (p2Contact::e_slowFlag | p2Contact::e_nonSolidFlag)) continue;
      float toi = 1.0f;
      // Neither body has moved since this was worked out, so the costly search is spared.
      if (c->mFlags & p2Contact::e_toiFlag) {
        toi = c->mToi;
      } else {
        p2Body* b1 = c->mShape1->GetBody();
        p2Body* b2 = c->mShape2->GetBody();
        if ((b1->IsStatic() || b1->IsSleeping()) && (b2->IsStatic() || b2->IsSleeping())) continue;
        // The two sweeps must start at the same moment to be compared, so the one that lags is
        // brought up to the later start.
        float t0 = b1->mSweep.t0;
        if (b1->mSweep.t0 < b2->mSweep.t0) {
          t0 = b2->mSweep.t0;
          b1->mSweep.Advance(t0);
        } else if (b2->mSweep.t0 < b1->mSweep.t0) {
          t0 = b1->mSweep.t0;
          b2->mSweep.Advance(t0);
        }
        toi = p2TimeOfImpact(c->mShape1, b1->mSweep, c->mShape2, b2->mSweep);
        // The result is a fraction of the time that is left after t0 and is turned into one of the
        // whole step: t0 = 0.5 and toi = 0.5 give 0.25 + 0.5 = 0.75.
        if (toi > 0.0f && toi < 1.0f) toi = std::min((1.0f - toi) * t0 + toi, 1.0f);
        c->mToi = toi;
        c->mFlags |= p2Contact::e_toiFlag;
      }
      // Times at or near zero are passed over: those shapes meet at the start already, and
      // choosing them would gain no time.
      if (kP2Epsilon < toi && toi < minTOI) {
        minContact = c;
        minTOI = toi;
      }
    }
    firstSearch = false;
    // An impact at the very end of the step leaves no time to solve and waits for the next step.
    if (!minContact || 1.0f - 100.0f * kP2Epsilon < minTOI) break;

    p2Body* b1 = minContact->mShape1->GetBody();
    p2Body* b2 = minContact->mShape2->GetBody();
    b1->Advance(minTOI);
    b2->Advance(minTOI);
    // The manifold dates from before the bodies were moved, so it is made again at the place of
    // impact.
    minContact->Update(mContactListener);
    minContact->mFlags &= ~p2Contact::e_toiFlag;
    // The shapes came close but do not touch. The flag is cleared above, so the next search works
    // out a new time from the later start.
    if (minContact->mManifoldCount == 0) continue;

    // The walk stops at static bodies, so it has to start from the one that can move.
    p2Body* seed = b1->IsStatic() ? b2 : b1;
    island.Clear();
    int32_t stackCount = 0;
    stack[stackCount++] = seed;
    seed->mFlags |= p2Body::e_islandFlag;
    while (stackCount > 0) {
      p2Body* b = stack[--stackCount];
      island.Add(b);
      b->mFlags &= ~p2Body::e_sleepFlag;
      if (b->IsStatic()) continue;
      for (p2ContactEdge* cn = b->mContactList; cn; cn = cn->next) {
        // A full island takes no more contacts, and so no more bodies, but those already on the
        // stack are still added.
        if (island.ContactsFull()) continue;
        p2Contact* c = cn->contact;
        if (c->mFlags & (p2Contact::e_islandFlag | p2Contact::e_slowFlag | p2Contact::e_nonSolidFlag))
          continue;
        if (c->mManifoldCount == 0) continue;
        island.Add(c);
        c->mFlags |= p2Contact::e_islandFlag;
        p2Body* other = cn->other;
        if (other->mFlags & p2Body::e_islandFlag) continue;
        // The contact with a static body counts, but the body itself is not needed in the list,
        // since it does not move.
        if (other->IsStatic()) continue;
        // Brings the neighbour to the same moment as the impact, so that the island is solved from
        // one common time.
        other->Advance(minTOI);
        other->WakeUp();
        stack[stackCount++] = other;
        other->mFlags |= p2Body::e_islandFlag;
      }
    }

    p2TimeStep subStep;
    subStep.warmStarting = false;
    // With dt = 0.02 and an impact at 0.25, the rest is 0.75 * 0.02 = 0.015 seconds.
    subStep.dt = (1.0f - minTOI) * step.dt;
    subStep.inv_dt = subStep.dt > 0.0f ? 1.0f / subStep.dt : 0.0f;
    subStep.maxIterations = step.maxIterations;
    island.SolveTOI(subStep);

    for (int32_t i = 0; i < island.mBodyCount; ++i) {
      p2Body* b = island.mBodies[i];
      // Cleared before the checks below, so that skipped bodies lose the mark too and can join the
      // next impact's island.
      b->mFlags &= ~p2Body::e_islandFlag;
      if (b->mFlags & (p2Body::e_sleepFlag | p2Body::e_frozenFlag)) continue;
      if (b->IsStatic()) continue;
      if (!b->SynchronizeShapes() && mBoundaryListener) mBoundaryListener->Violation(b);
      // The body has a new path, so the kept times of its contacts no longer hold, including
      // contacts that were not part of the island.
      for (p2ContactEdge* cn = b->mContactList; cn; cn = cn->next)
        cn->contact->mFlags &= ~p2Contact::e_toiFlag;
    }
    for (int32_t i = 0; i < island.mContactCount; ++i) {
      island.mContacts[i]->mFlags &= ~(p2Contact::e_toiFlag | p2Contact::e_islandFlag);
    }
    // Done before the next search, so that it starts from a broad phase that knows the new places.
    if (mBroadPhase) mBroadPhase->Commit();
  }
  mStackAllocator.Free(stack);
}

// Draws a shape at the given transform and, if asked, its slightly smaller core: a circle less
// kP2ToiSlop, or a polygon's own core vertices.
void p2World::DrawShape(const p2Shape* shape, const p2XForm& xf, const p2Color& color, bool core) {
  const p2Color coreColor(0.9f, 0.6f, 0.6f);
  if (shape->GetType() == e_circleShape) {
    const auto* circle = static_cast<const p2CircleShape*>(shape);
    p2Vec2 center = p2Mul(xf, circle->mLocalPosition);
    mDebugDraw->DrawSolidCircle(center, circle->mRadius, xf.R.col1, color);
    if (core) mDebugDraw->DrawCircle(center, circle->mRadius - kP2ToiSlop, coreColor);
  } else if (shape->GetType() == e_polygonShape) {
    const auto* poly = static_cast<const p2PolygonShape*>(shape);
    p2Vec2 vertices[kP2MaxPolygonVertices];
    for (int32_t i = 0; i < poly->mVertexCount; ++i) vertices[i] = p2Mul(xf, poly->mVertices[i]);
    mDebugDraw->DrawSolidPolygon(vertices, poly->mVertexCount, color);
    if (core) {
      for (int32_t i = 0; i < poly->mVertexCount; ++i) vertices[i] = p2Mul(xf, poly->mCoreVertices[i]);
      mDebugDraw->DrawPolygon(vertices, poly->mVertexCount, coreColor);
    }
  }
}

// Most kinds are drawn as a line from body 1 through both anchors to body 2. A distance joint
// shows just the line between its anchors, a pulley its two ropes and the bar between the ground
// anchors, and a mouse joint nothing.
void p2World::DrawJoint(const p2Joint* joint) {
  const p2Color color(0.5f, 0.8f, 0.8f);
  p2Vec2 x1 = joint->GetBody1()->GetPosition();
  p2Vec2 x2 = joint->GetBody2()->GetPosition();
  p2Vec2 p1 = joint->GetAnchor1();
  p2Vec2 p2 = joint->GetAnchor2();
  switch (joint->GetType()) {
    case e_mouseJoint:
      return;
    case e_distanceJoint:
      mDebugDraw->DrawSegment(p1, p2, color);
      return;
    case e_pulleyJoint: {
      const auto* pulley = static_cast<const p2PulleyJoint*>(joint);
      mDebugDraw->DrawSegment(pulley->mGroundAnchor1, p1, color);
      mDebugDraw->DrawSegment(pulley->mGroundAnchor2, p2, color);
      mDebugDraw->DrawSegment(pulley->mGroundAnchor1, pulley->mGroundAnchor2, color);
      return;
    }
    default:
      mDebugDraw->DrawSegment(x1, p1, color);
      mDebugDraw->DrawSegment(p1, p2, color);
      mDebugDraw->DrawSegment(x2, p2, color);
      return;
  }
}

namespace {

// Turns the 16-bit bounds of a proxy back into world units: 0 is the world's lower bound and 65535
// the upper. In a world from -100 to 100 a value of 32768 gives about 0.0015, so the box shows the
// rounding that the broad phase works with.
p2AABB DequantisedBox(const p2BroadPhase& bp, int32_t proxyId) {
  uint16_t lower[2], upper[2];
  bp.GetProxyBounds(proxyId, lower, upper);
  const p2AABB& world = bp.GetWorldAABB();
  p2Vec2 d = world.upperBound - world.lowerBound;
  p2Vec2 inv(d.x / 65535.0f, d.y / 65535.0f);
  p2AABB box;
  box.lowerBound.Set(world.lowerBound.x + inv.x * lower[0], world.lowerBound.y + inv.y * lower[1]);
  box.upperBound.Set(world.lowerBound.x + inv.x * upper[0], world.lowerBound.y + inv.y * upper[1]);
  return box;
}

void DrawBox(p2DebugDraw* draw, const p2AABB& b, const p2Color& color) {
  p2Vec2 vs[4] = {b.lowerBound, p2Vec2(b.upperBound.x, b.lowerBound.y), b.upperBound,
                  p2Vec2(b.lowerBound.x, b.upperBound.y)};
  draw->DrawPolygon(vs, 4, color);
}

}  // namespace

// Draws the layers whose bits the drawer has set, later ones over earlier ones. It changes nothing
// in the world.
void p2World::DrawDebugData() {
  if (!mDebugDraw) return;
  uint32_t flags = mDebugDraw->GetFlags();

  if (flags & p2DebugDraw::e_shapeBit) {
    // The core outline is part of the shape layer, so its bit has no effect without the shape bit.
    bool core = (flags & p2DebugDraw::e_coreShapeBit) != 0;
    for (p2Body* b = mBodyList; b; b = b->mNext) {
      p2Color color(0.9f, 0.9f, 0.9f);
      // Static is tested first, so a static body keeps its colour even if it is marked as
      // sleeping.
      if (b->IsStatic()) {
        color = p2Color(0.5f, 0.9f, 0.5f);
      } else if (b->IsSleeping()) {
        color = p2Color(0.5f, 0.5f, 0.9f);
      }
      for (p2Shape* s = b->mShapeList; s; s = s->mNext) DrawShape(s, b->GetXForm(), color, core);
    }
  }

  if (flags & p2DebugDraw::e_jointBit) {
    for (p2Joint* j = mJointList; j; j = j->mNext) DrawJoint(j);
  }

  if ((flags & p2DebugDraw::e_pairBit) && mBroadPhase) {
    const p2PairManager& pm = mBroadPhase->GetPairManager();
    const p2Pair* pairs = pm.GetPairs();
    // The pairs are reached through the heads of the hash chains, so unused entries of the pair
    // array are not drawn.
    for (int32_t slot = 0; slot < pm.GetTableCapacity(); ++slot) {
      for (uint16_t index = pm.GetHashHead(slot); index != kP2NullPair; index = pairs[index].next) {
        const p2Pair& pair = pairs[index];
        p2AABB b1 = DequantisedBox(*mBroadPhase, pair.proxyId1);
        p2AABB b2 = DequantisedBox(*mBroadPhase, pair.proxyId2);
        // A pair is shown as a line between the middles of the two boxes.
        p2Vec2 x1 = 0.5f * (b1.lowerBound + b1.upperBound);
        p2Vec2 x2 = 0.5f * (b2.lowerBound + b2.upperBound);
        mDebugDraw->DrawSegment(x1, x2, p2Color(0.9f, 0.9f, 0.3f));
      }
    }
  }

  if ((flags & p2DebugDraw::e_aabbBit) && mBroadPhase) {
    for (int32_t i = 0; i < mBroadPhase->GetProxyCapacity(); ++i) {
      // The loop runs over the capacity, which includes free slots.
      if (!mBroadPhase->GetProxy(i)) continue;
      DrawBox(mDebugDraw, DequantisedBox(*mBroadPhase, i), p2Color(0.9f, 0.3f, 0.9f));
    }
    DrawBox(mDebugDraw, mBroadPhase->GetWorldAABB(), p2Color(0.3f, 0.9f, 0.9f));
  }

  if (flags & p2DebugDraw::e_obbBit) {
    for (p2Body* b = mBodyList; b; b = b->mNext) {
      for (p2Shape* s = b->mShapeList; s; s = s->mNext) {
        if (s->GetType() != e_polygonShape) continue;
        const p2OBB& obb = static_cast<const p2PolygonShape*>(s)->mOBB;
        const p2XForm& xf = b->GetXForm();
        p2Vec2 h = obb.extents;
        p2Vec2 corners[4] = {p2Vec2(-h.x, -h.y), p2Vec2(h.x, -h.y), p2Vec2(h.x, h.y), p2Vec2(-h.x, h.y)};
        // Two steps: the box's own rotation and centre place the corner in the body's frame, then
        // the body's transform places it in the world.
        for (p2Vec2& c : corners) c = p2Mul(xf, obb.center + p2Mul(obb.R, c));
        mDebugDraw->DrawPolygon(corners, 4, p2Color(0.5f, 0.3f, 0.5f));
      }
    }
  }

  if (flags & p2DebugDraw::e_centerOfMassBit) {
    for (p2Body* b = mBodyList; b; b = b->mNext) {
      // A copy, so that moving the origin to the centre of mass changes the drawing and not the
      // body.
      p2XForm xf = b->GetXForm();
      xf.position = b->GetWorldCenter();
      mDebugDraw->DrawXForm(xf);
    }
  }
}
