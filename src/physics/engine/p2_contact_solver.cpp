#include "physics/engine/p2_contact_solver.h"

#include <algorithm>
#include <cstdint>

#include "physics/engine/p2_joint.h"
#include "physics/engine/p2_memory.h"

namespace {

constexpr float kSeparationBias = -60.0f;

float InverseOrZero(float k) { return k > 0.0f && p2IsValid(k) ? 1.0f / k : 0.0f; }

// The solve is one long chain of dependent float operations; packing x and
// y into one register only adds shuffles to that chain, so the kernels stay
// scalar.
#if defined(__GNUC__) && !defined(__clang__)
#define P2_SCALAR_KERNEL __attribute__((optimize("no-tree-slp-vectorize")))
#else
#define P2_SCALAR_KERNEL
#endif

P2_SCALAR_KERNEL void SolveContactVelocity(p2ContactConstraint* c) {
  p2Body* b1 = c->body1;
  p2Body* b2 = c->body2;
  p2Vec2 v1 = b1->mLinearVelocity;
  float w1 = b1->mAngularVelocity;
  p2Vec2 v2 = b2->mLinearVelocity;
  float w2 = b2->mAngularVelocity;
  float invMass1 = b1->mInvMass, invI1 = b1->mInvI;
  float invMass2 = b2->mInvMass, invI2 = b2->mInvI;
  p2Vec2 normal = c->normal;
  p2Vec2 tangent = p2Cross(normal, 1.0f);

  for (int32_t j = 0; j < c->pointCount; ++j) {
    p2ContactConstraintPoint& ccp = c->points[j];
    p2Vec2 dv = v2 + p2Cross(w2, ccp.r2) - v1 - p2Cross(w1, ccp.r1);
    float vn = p2Dot(dv, normal);
    float lambda = -ccp.normalMass * (vn - ccp.velocityBias);
    float newImpulse = std::max(ccp.normalImpulse + lambda, 0.0f);
    lambda = newImpulse - ccp.normalImpulse;
    p2Vec2 P = lambda * normal;
    v1 -= invMass1 * P;
    w1 -= invI1 * p2Cross(ccp.r1, P);
    v2 += invMass2 * P;
    w2 += invI2 * p2Cross(ccp.r2, P);
    ccp.normalImpulse = newImpulse;
  }

  for (int32_t j = 0; j < c->pointCount; ++j) {
    p2ContactConstraintPoint& ccp = c->points[j];
    p2Vec2 dv = v2 + p2Cross(w2, ccp.r2) - v1 - p2Cross(w1, ccp.r1);
    float vt = p2Dot(dv, tangent);
    float lambda = -ccp.tangentMass * vt;
    float maxFriction = c->friction * ccp.normalImpulse;
    float newImpulse = p2Clamp(ccp.tangentImpulse + lambda, -maxFriction, maxFriction);
    lambda = newImpulse - ccp.tangentImpulse;
    p2Vec2 P = lambda * tangent;
    v1 -= invMass1 * P;
    w1 -= invI1 * p2Cross(ccp.r1, P);
    v2 += invMass2 * P;
    w2 += invI2 * p2Cross(ccp.r2, P);
    ccp.tangentImpulse = newImpulse;
  }

  b1->mLinearVelocity = v1;
  b1->mAngularVelocity = w1;
  b2->mLinearVelocity = v2;
  b2->mAngularVelocity = w2;
}

// Two constraints with the same point count that share no movable body,
// each with exactly the operations of SolveContactVelocity in its order,
// written point by point side by side so that the two chains overlap.
P2_SCALAR_KERNEL void SolveContactVelocityPair(p2ContactConstraint* const* c) {
  p2Vec2 v1[2], v2[2], normal[2], tangent[2];
  float w1[2], w2[2];
  for (int q = 0; q < 2; ++q) {
    v1[q] = c[q]->body1->mLinearVelocity;
    w1[q] = c[q]->body1->mAngularVelocity;
    v2[q] = c[q]->body2->mLinearVelocity;
    w2[q] = c[q]->body2->mAngularVelocity;
    normal[q] = c[q]->normal;
    tangent[q] = p2Cross(normal[q], 1.0f);
  }
  const int32_t pointCount = c[0]->pointCount;
  for (int32_t j = 0; j < pointCount; ++j) {
#pragma GCC unroll 2
    for (int q = 0; q < 2; ++q) {
      p2ContactConstraintPoint& ccp = c[q]->points[j];
      p2Vec2 dv = v2[q] + p2Cross(w2[q], ccp.r2) - v1[q] - p2Cross(w1[q], ccp.r1);
      float vn = p2Dot(dv, normal[q]);
      float lambda = -ccp.normalMass * (vn - ccp.velocityBias);
      float newImpulse = std::max(ccp.normalImpulse + lambda, 0.0f);
      lambda = newImpulse - ccp.normalImpulse;
      p2Vec2 P = lambda * normal[q];
      v1[q] -= c[q]->body1->mInvMass * P;
      w1[q] -= c[q]->body1->mInvI * p2Cross(ccp.r1, P);
      v2[q] += c[q]->body2->mInvMass * P;
      w2[q] += c[q]->body2->mInvI * p2Cross(ccp.r2, P);
      ccp.normalImpulse = newImpulse;
    }
  }
  for (int32_t j = 0; j < pointCount; ++j) {
#pragma GCC unroll 2
    for (int q = 0; q < 2; ++q) {
      p2ContactConstraintPoint& ccp = c[q]->points[j];
      p2Vec2 dv = v2[q] + p2Cross(w2[q], ccp.r2) - v1[q] - p2Cross(w1[q], ccp.r1);
      float vt = p2Dot(dv, tangent[q]);
      float lambda = -ccp.tangentMass * vt;
      float maxFriction = c[q]->friction * ccp.normalImpulse;
      float newImpulse = p2Clamp(ccp.tangentImpulse + lambda, -maxFriction, maxFriction);
      lambda = newImpulse - ccp.tangentImpulse;
      p2Vec2 P = lambda * tangent[q];
      v1[q] -= c[q]->body1->mInvMass * P;
      w1[q] -= c[q]->body1->mInvI * p2Cross(ccp.r1, P);
      v2[q] += c[q]->body2->mInvMass * P;
      w2[q] += c[q]->body2->mInvI * p2Cross(ccp.r2, P);
      ccp.tangentImpulse = newImpulse;
    }
  }
  for (int q = 0; q < 2; ++q) {
    c[q]->body1->mLinearVelocity = v1[q];
    c[q]->body1->mAngularVelocity = w1[q];
    c[q]->body2->mLinearVelocity = v2[q];
    c[q]->body2->mAngularVelocity = w2[q];
  }
}

// A body whose velocity no constraint can change: it orders nothing.
bool Immovable(const p2Body* b) { return b->mInvMass == 0.0f && b->mInvI == 0.0f; }

}  // namespace

p2ContactSolver::p2ContactSolver(const p2TimeStep& step, p2Contact** contacts, int32_t contactCount,
                                 p2StackAllocator* allocator)
    : mStep(step), mAllocator(allocator), mConstraints(nullptr), mConstraintCount(0) {
  int32_t total = 0;
  for (int32_t i = 0; i < contactCount; ++i) total += contacts[i]->GetManifoldCount();
  if (total == 0) return;
  mConstraints = static_cast<p2ContactConstraint*>(
      allocator->Allocate(total * static_cast<int32_t>(sizeof(p2ContactConstraint))));
  if (!mConstraints) return;

  for (int32_t i = 0; i < contactCount; ++i) {
    p2Contact* contact = contacts[i];
    p2Body* b1 = contact->mShape1->GetBody();
    p2Body* b2 = contact->mShape2->GetBody();
    int32_t manifoldCount = contact->GetManifoldCount();
    p2Manifold* manifolds = contact->GetManifolds();
    for (int32_t j = 0; j < manifoldCount; ++j) {
      p2Manifold* manifold = manifolds + j;
      if (manifold->pointCount <= 0) continue;
      p2ContactConstraint* c = mConstraints + mConstraintCount;
      c->body1 = b1;
      c->body2 = b2;
      c->manifold = manifold;
      c->normal = manifold->normal;
      c->pointCount = manifold->pointCount;
      c->friction = contact->mFriction;
      c->restitution = contact->mRestitution;
      p2Vec2 normal = c->normal;
      p2Vec2 tangent = p2Cross(normal, 1.0f);

      for (int32_t k = 0; k < c->pointCount; ++k) {
        const p2ManifoldPoint& cp = manifold->points[k];
        p2ContactConstraintPoint& ccp = c->points[k];
        ccp.normalImpulse = cp.normalImpulse;
        ccp.tangentImpulse = cp.tangentImpulse;
        ccp.separation = cp.separation;
        ccp.positionImpulse = 0.0f;
        ccp.localAnchor1 = cp.localPoint1;
        ccp.localAnchor2 = cp.localPoint2;
        ccp.r1 = p2Mul(b1->mXf.R, cp.localPoint1 - b1->GetLocalCenter());
        ccp.r2 = p2Mul(b2->mXf.R, cp.localPoint2 - b2->GetLocalCenter());

        float r1Sqr = p2Dot(ccp.r1, ccp.r1);
        float r2Sqr = p2Dot(ccp.r2, ccp.r2);
        float rn1 = p2Dot(ccp.r1, normal);
        float rn2 = p2Dot(ccp.r2, normal);
        float kNormal =
            b1->mInvMass + b2->mInvMass + b1->mInvI * (r1Sqr - rn1 * rn1) + b2->mInvI * (r2Sqr - rn2 * rn2);
        ccp.normalMass = InverseOrZero(kNormal);

        float kEqualized = b1->mMass * b1->mInvMass + b2->mMass * b2->mInvMass +
                           b1->mMass * b1->mInvI * (r1Sqr - rn1 * rn1) +
                           b2->mMass * b2->mInvI * (r2Sqr - rn2 * rn2);
        ccp.equalizedMass = InverseOrZero(kEqualized);

        float rt1 = p2Dot(ccp.r1, tangent);
        float rt2 = p2Dot(ccp.r2, tangent);
        float kTangent =
            b1->mInvMass + b2->mInvMass + b1->mInvI * (r1Sqr - rt1 * rt1) + b2->mInvI * (r2Sqr - rt2 * rt2);
        ccp.tangentMass = InverseOrZero(kTangent);

        // A gap may close within one step; a fast approach bounces.
        ccp.velocityBias = ccp.separation > 0.0f ? kSeparationBias * ccp.separation : 0.0f;
        p2Vec2 dv = b2->mLinearVelocity + p2Cross(b2->mAngularVelocity, ccp.r2) - b1->mLinearVelocity -
                    p2Cross(b1->mAngularVelocity, ccp.r1);
        float vRel = p2Dot(normal, dv);
        if (vRel < -kP2VelocityThreshold) ccp.velocityBias += -c->restitution * vRel;
      }
      ++mConstraintCount;
    }
  }
}

p2ContactSolver::~p2ContactSolver() {
  if (mConstraints) mAllocator->Free(mConstraints);
}

void p2ContactSolver::InitVelocityConstraints(const p2TimeStep& step) {
  for (int32_t i = 0; i < mConstraintCount; ++i) {
    p2ContactConstraint* c = mConstraints + i;
    p2Body* b1 = c->body1;
    p2Body* b2 = c->body2;
    p2Vec2 normal = c->normal;
    p2Vec2 tangent = p2Cross(normal, 1.0f);
    if (step.warmStarting) {
      for (int32_t j = 0; j < c->pointCount; ++j) {
        p2ContactConstraintPoint& ccp = c->points[j];
        ccp.normalImpulse *= step.dtRatio;
        ccp.tangentImpulse *= step.dtRatio;
        p2Vec2 P = ccp.normalImpulse * normal + ccp.tangentImpulse * tangent;
        b1->mAngularVelocity -= b1->mInvI * p2Cross(ccp.r1, P);
        b1->mLinearVelocity -= b1->mInvMass * P;
        b2->mAngularVelocity += b2->mInvI * p2Cross(ccp.r2, P);
        b2->mLinearVelocity += b2->mInvMass * P;
      }
    } else {
      for (int32_t j = 0; j < c->pointCount; ++j) {
        c->points[j].normalImpulse = 0.0f;
        c->points[j].tangentImpulse = 0.0f;
      }
    }
  }
}

void p2ContactSolver::SolveVelocityConstraints() {
  for (int32_t i = 0; i < mConstraintCount; ++i) SolveContactVelocity(mConstraints + i);
}

void p2ContactSolver::FinalizeVelocityConstraints() {
  for (int32_t i = 0; i < mConstraintCount; ++i) {
    p2ContactConstraint* c = mConstraints + i;
    for (int32_t j = 0; j < c->pointCount; ++j) {
      c->manifold->points[j].normalImpulse = c->points[j].normalImpulse;
      c->manifold->points[j].tangentImpulse = c->points[j].tangentImpulse;
    }
  }
}

bool p2ContactSolver::SolvePositionConstraints(float baumgarte) {
  float minSeparation = 0.0f;
  for (int32_t i = 0; i < mConstraintCount; ++i) {
    p2ContactConstraint* c = mConstraints + i;
    p2Body* b1 = c->body1;
    p2Body* b2 = c->body2;
    float invMass1 = b1->mMass * b1->mInvMass;
    float invI1 = b1->mMass * b1->mInvI;
    float invMass2 = b2->mMass * b2->mInvMass;
    float invI2 = b2->mMass * b2->mInvI;
    p2Vec2 normal = c->normal;

    for (int32_t j = 0; j < c->pointCount; ++j) {
      p2ContactConstraintPoint& ccp = c->points[j];
      p2Vec2 r1 = p2Mul(b1->mXf.R, ccp.localAnchor1 - b1->GetLocalCenter());
      p2Vec2 r2 = p2Mul(b2->mXf.R, ccp.localAnchor2 - b2->GetLocalCenter());
      p2Vec2 p1 = b1->mSweep.c + r1;
      p2Vec2 p2 = b2->mSweep.c + r2;
      float separation = p2Dot(p2 - p1, normal) + ccp.separation;
      minSeparation = std::min(minSeparation, separation);

      // Penetration within the slop is left alone so resting contacts keep
      // touching and warm start.
      float C = baumgarte * p2Clamp(separation + kP2LinearSlop, -kP2MaxLinearCorrection, 0.0f);
      float dImpulse = -ccp.equalizedMass * C;
      float impulse0 = ccp.positionImpulse;
      ccp.positionImpulse = std::max(impulse0 + dImpulse, 0.0f);
      dImpulse = ccp.positionImpulse - impulse0;
      // A zero impulse moves nothing, and the transforms already follow the
      // sweeps (every change of a sweep in this pass synchronizes), so the
      // costly synchronization is skipped. Resting contacts mostly land here.
      if (dImpulse == 0.0f) continue;
      p2Vec2 impulse = dImpulse * normal;

      // Only movable bodies take the correction; a static one keeps its
      // transform exactly.
      if (invMass1 != 0.0f || invI1 != 0.0f) {
        b1->mSweep.c -= invMass1 * impulse;
        b1->mSweep.a -= invI1 * p2Cross(r1, impulse);
        b1->SynchronizeTransform();
      }
      if (invMass2 != 0.0f || invI2 != 0.0f) {
        b2->mSweep.c += invMass2 * impulse;
        b2->mSweep.a += invI2 * p2Cross(r2, impulse);
        b2->SynchronizeTransform();
      }
    }
  }
  return minSeparation >= -1.5f * kP2LinearSlop;
}

// Within a round, a constraint's level is one above the highest level of the
// constraints before it that update one of its movable bodies, so the
// constraints of one level touch disjoint movable bodies and may run in any
// order. Round k's levels run shifted by k periods, the period being longer
// than any body's span from its first to its last level, so each body (and
// each constraint's own accumulated impulse) still sees round k before
// round k + 1. Every body thus gets the same sequence of updates as in plain
// order, while consecutive constraints no longer wait on each other. Even a
// stack solved body after body, where most levels hold one constraint,
// gains from the few that hold more; only when no level holds two is the
// plain order kept.
void p2ContactSolver::SolveVelocityIterations(const p2TimeStep& step, p2Joint** joints, int32_t jointCount,
                                              int32_t iterations) {
  auto inOrder = [&] {
    for (int32_t it = 0; it < iterations; ++it) {
      SolveVelocityConstraints();
      for (int32_t j = 0; j < jointCount; ++j) joints[j]->SolveVelocityConstraints(step);
    }
  };
  const int32_t contactCount = mConstraintCount;
  const int32_t taskCount = contactCount + jointCount;
  if (iterations <= 1 || taskCount < 2) {
    inOrder();
    return;
  }

  auto bodiesOf = [&](int32_t task, p2Body** bodies) {
    if (task < contactCount) {
      bodies[0] = mConstraints[task].body1;
      bodies[1] = mConstraints[task].body2;
    } else {
      bodies[0] = joints[task - contactCount]->mBody1;
      bodies[1] = joints[task - contactCount]->mBody2;
    }
  };
  auto* level = static_cast<int32_t*>(
      mAllocator->Allocate((3 * taskCount + 1) * static_cast<int32_t>(sizeof(int32_t))));
  if (!level) {
    inOrder();
    return;
  }
  int32_t* byLevel = level + taskCount;
  int32_t* levelStart = byLevel + taskCount;

  for (int32_t t = 0; t < taskCount; ++t) {
    p2Body* bodies[2];
    bodiesOf(t, bodies);
    for (p2Body* b : bodies) b->schedule_first = b->schedule_last = -1;
  }
  // One round's levels, its depth, and the span from the first to the last
  // level of the most spread body.
  int32_t roundDepth = 0;
  int32_t span = 1;
  for (int32_t t = 0; t < taskCount; ++t) {
    p2Body* bodies[2];
    bodiesOf(t, bodies);
    int32_t l = 0;
    for (p2Body* b : bodies) {
      if (!Immovable(b)) l = std::max(l, b->schedule_last + 1);
    }
    for (p2Body* b : bodies) {
      if (Immovable(b)) continue;
      if (b->schedule_first < 0) b->schedule_first = l;
      b->schedule_last = l;
      span = std::max(span, l - b->schedule_first + 1);
    }
    level[t] = l;
    roundDepth = std::max(roundDepth, l + 1);
  }
  const int64_t entryCount = static_cast<int64_t>(taskCount) * iterations;
  const int32_t period = span;
  const int64_t steps = roundDepth + static_cast<int64_t>(iterations - 1) * period;
  if (steps >= entryCount) {
    mAllocator->Free(level);
    inOrder();
    return;
  }

  // One round's tasks by level (round order within a level); round k's
  // level l runs at step l + k * period, after all of round k - 1 that
  // shares a body with it.
  std::fill(levelStart, levelStart + roundDepth + 1, 0);
  for (int32_t t = 0; t < taskCount; ++t) ++levelStart[level[t] + 1];
  for (int32_t l = 0; l < roundDepth; ++l) levelStart[l + 1] += levelStart[l];
  for (int32_t t = 0; t < taskCount; ++t) byLevel[levelStart[level[t]]++] = t;
  for (int32_t l = roundDepth; l > 0; --l) levelStart[l] = levelStart[l - 1];
  levelStart[0] = 0;

  // Rounds [firstRound, lastRound] are under way at step g: round k is at its
  // level g - k * period. A step's contacts are independent, so two of its
  // two-point contacts are solved as a pair (pairing the short one-point
  // contacts does not pay).
  int32_t firstRound = 0;
  int32_t lastRound = 0;
  for (int64_t g = 0; g < steps; ++g) {
    if (lastRound + 1 < iterations && g >= static_cast<int64_t>(lastRound + 1) * period) ++lastRound;
    if (g - static_cast<int64_t>(firstRound) * period >= roundDepth) ++firstRound;
    int32_t l = static_cast<int32_t>(g - static_cast<int64_t>(firstRound) * period);
    p2ContactConstraint* pair[2];
    int32_t paired = 0;
    for (int32_t k = firstRound; k <= lastRound; ++k, l -= period) {
      for (int32_t i = levelStart[l]; i < levelStart[l + 1]; ++i) {
        const int32_t t = byLevel[i];
        if (t >= contactCount) {
          joints[t - contactCount]->SolveVelocityConstraints(step);
        } else if (mConstraints[t].pointCount < 2) {
          SolveContactVelocity(mConstraints + t);
        } else {
          pair[paired++] = mConstraints + t;
          if (paired == 2) {
            SolveContactVelocityPair(pair);
            paired = 0;
          }
        }
      }
    }
    if (paired == 1) SolveContactVelocity(pair[0]);
  }
  mAllocator->Free(level);
}
