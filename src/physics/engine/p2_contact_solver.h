// Contact solver of the rigid-body engine: turns the touching contacts of
// one island into velocity and position constraints and solves them by
// sequential impulses (normal impulses kept non-negative, friction kept
// inside the friction cone, warm starting scaled by the step ratio,
// restitution above 1 unit per second of approach, a separation bias for
// gaps), plus a position pass that pushes penetrating bodies apart beyond the
// linear slop. Constraint memory comes from the stack allocator and is
// returned on destruction. Main thread only.
//
// SolveVelocityIterations runs whole velocity rounds (contacts, then each
// joint). With joints, or with few contacts, it gives exactly the results of
// running them one after the other, but ordered so that constraints which
// share no movable body overlap; many contacts without joints are solved
// colour by colour, four constraints that share no movable body at a time,
// in an order of their own.
#ifndef ZANVIL_PHYSICS_ENGINE_P2_CONTACT_SOLVER_H_
#define ZANVIL_PHYSICS_ENGINE_P2_CONTACT_SOLVER_H_

#include <cstdint>

#include "physics/engine/p2_body.h"
#include "physics/engine/p2_contact.h"

class p2Joint;
class p2StackAllocator;

struct p2ContactConstraintPoint {
  p2Vec2 localAnchor1;
  p2Vec2 localAnchor2;
  p2Vec2 r1;
  p2Vec2 r2;
  float normalImpulse;
  float tangentImpulse;
  float positionImpulse;
  float normalMass;
  float tangentMass;
  float equalizedMass;
  float separation;
  float velocityBias;
};

struct p2ContactConstraint {
  p2ContactConstraintPoint points[kP2MaxManifoldPoints];
  p2Vec2 normal;
  float friction;
  float restitution;
  p2Body* body1;
  p2Body* body2;
  p2Manifold* manifold;
  int32_t pointCount;
  // Set by a position pass that moved neither body: its separation then,
  // and the bodies' move counts, which while unchanged promise the next
  // pass the same separations and again no correction.
  bool positionResting;
  float restingSeparation;
  uint32_t restingMoves1;
  uint32_t restingMoves2;
};

class p2ContactSolver {
 public:
  p2ContactSolver(const p2TimeStep& step, p2Contact** contacts, int32_t contactCount,
                  p2StackAllocator* allocator);
  // The constraints go to `constraints` (ConstraintCount(contacts) of them),
  // which the caller owns and frees after the solver.
  p2ContactSolver(const p2TimeStep& step, p2Contact** contacts, int32_t contactCount,
                  p2StackAllocator* allocator, p2ContactConstraint* constraints);
  static int32_t ConstraintCount(p2Contact* const* contacts, int32_t contactCount);
  ~p2ContactSolver();
  p2ContactSolver(const p2ContactSolver&) = delete;
  p2ContactSolver& operator=(const p2ContactSolver&) = delete;

  void InitVelocityConstraints(const p2TimeStep& step);
  // One round of the contact velocity constraints, in order.
  void SolveVelocityConstraints();
  // `iterations` rounds of SolveVelocityConstraints, each followed by every
  // joint's SolveVelocityConstraints in order (joints may be null when
  // jointCount is 0); faster, and with the same results unless the contacts
  // are solved by colour (see above).
  void SolveVelocityIterations(const p2TimeStep& step, p2Joint** joints, int32_t jointCount,
                               int32_t iterations);
  // SolveVelocityIterations without joints for the solvers of several
  // islands at once (no movable body in two of them), with the results each
  // would get on its own bit for bit. Small islands gain: what one island
  // leaves waiting, the others fill.
  static void SolveVelocityIterationsTogether(p2ContactSolver* const* solvers, int32_t count,
                                              int32_t iterations);
  // Islands this small and without joints gain from SolveVelocityIterationsTogether.
  static bool SolvesBetterTogether(int32_t constraintCount);
  void FinalizeVelocityConstraints();
  // True when the deepest penetration is within 1.5 linear slops.
  bool SolvePositionConstraints(float baumgarte);
  // The deepest separation the last position pass found (0 at most).
  float GetMinSeparation() const { return mMinSeparation; }

  const p2ContactConstraint* GetConstraints() const { return mConstraints; }
  int32_t GetConstraintCount() const { return mConstraintCount; }

 private:
  void BuildPositionOrder();
  bool SolveVelocityColoured(int32_t iterations);

  p2TimeStep mStep;
  p2StackAllocator* mAllocator;
  p2ContactConstraint* mConstraints;
  int32_t mConstraintCount;
  bool mOwnsConstraints = true;
  float mMinSeparation = 0.0f;
  // The constraints by level for the position passes (see
  // SolvePositionConstraints), built on the first pass and followed by the
  // level of each place; null when the plain order is kept.
  int32_t* mPositionOrder = nullptr;
  bool mPositionOrderBuilt = false;
};

#endif  // ZANVIL_PHYSICS_ENGINE_P2_CONTACT_SOLVER_H_
