#include "physics/engine/p2_contact_solver.h"

#include <algorithm>
#include <cstdint>
#include <vector>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "physics/engine/p2_joint.h"
#include "physics/engine/p2_memory.h"

namespace {

constexpr float kSeparationBias = -60.0f;

// Below this many contacts an island's solve is short anyway and keeps the
// island's own order, which settles a lone stack a little sooner than
// colour by colour does.
constexpr int32_t kColouredMinimum = 64;

float InverseOrZero(float k) { return k > 0.0f && p2IsValid(k) ? 1.0f / k : 0.0f; }

// The solve is one long chain of dependent float operations; packing x and
// y into one register only adds shuffles to that chain, so x and y stay
// apart (the paired kernel packs two constraints instead, never x with y).
#if defined(__GNUC__) && !defined(__clang__)
#define P2_SCALAR_KERNEL __attribute__((optimize("no-tree-slp-vectorize")))
#else
#define P2_SCALAR_KERNEL
#endif

// The clamps as rarely taken branches rather than min / max instructions:
// a resting contact's impulses stay inside their limits, and a predicted
// branch takes the clamp off the chain of dependent operations. The empty
// asm keeps the compiler from folding them back into min / max.
inline float ClampedBelow(float s) {
  if (__builtin_expect(s < 0.0f, 0)) {
    __asm__("");
    return 0.0f;
  }
  return s;
}

// p2Clamp(s, -limit, limit).
inline float ClampedTo(float s, float limit) {
  if (__builtin_expect(s < -limit, 0)) {
    __asm__("");
    return -limit;
  }
  if (__builtin_expect(s > limit, 0)) {
    __asm__("");
    return limit;
  }
  return s;
}

// The velocities of a constraint's two bodies while it is solved.
struct BodyVelocities {
  p2Vec2 v1;
  float w1;
  p2Vec2 v2;
  float w2;
};

inline __attribute__((always_inline)) void SolveContactVelocityOf(p2ContactConstraint* c, BodyVelocities& v) {
  const p2Body* b1 = c->body1;
  const p2Body* b2 = c->body2;
  float invMass1 = b1->mInvMass, invI1 = b1->mInvI;
  float invMass2 = b2->mInvMass, invI2 = b2->mInvI;
  p2Vec2 normal = c->normal;
  p2Vec2 tangent = p2Cross(normal, 1.0f);
  p2Vec2 v1 = v.v1, v2 = v.v2;
  float w1 = v.w1, w2 = v.w2;

  for (int32_t j = 0; j < c->pointCount; ++j) {
    p2ContactConstraintPoint& ccp = c->points[j];
    p2Vec2 dv = v2 + p2Cross(w2, ccp.r2) - v1 - p2Cross(w1, ccp.r1);
    float vn = p2Dot(dv, normal);
    float lambda = -ccp.normalMass * (vn - ccp.velocityBias);
    float newImpulse = ClampedBelow(ccp.normalImpulse + lambda);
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
    float newImpulse = ClampedTo(ccp.tangentImpulse + lambda, maxFriction);
    lambda = newImpulse - ccp.tangentImpulse;
    p2Vec2 P = lambda * tangent;
    v1 -= invMass1 * P;
    w1 -= invI1 * p2Cross(ccp.r1, P);
    v2 += invMass2 * P;
    w2 += invI2 * p2Cross(ccp.r2, P);
    ccp.tangentImpulse = newImpulse;
  }
  v = {v1, w1, v2, w2};
}

BodyVelocities LoadVelocities(const p2ContactConstraint* c) {
  return {c->body1->mLinearVelocity, c->body1->mAngularVelocity, c->body2->mLinearVelocity,
          c->body2->mAngularVelocity};
}

void StoreVelocities(p2ContactConstraint* c, const BodyVelocities& v) {
  c->body1->mLinearVelocity = v.v1;
  c->body1->mAngularVelocity = v.w1;
  c->body2->mLinearVelocity = v.v2;
  c->body2->mAngularVelocity = v.w2;
}

P2_SCALAR_KERNEL void SolveContactVelocity(p2ContactConstraint* c) {
  BodyVelocities v = LoadVelocities(c);
  SolveContactVelocityOf(c, v);
  StoreVelocities(c, v);
}

#if defined(__SSE2__)
// Two constraints' values side by side, constraint q in lane q. These must
// inline: a call on the way out of the kernel lengthens the chain.
inline __m128 Lanes(float first, float second) {
  return _mm_unpacklo_ps(_mm_set_ss(first), _mm_set_ss(second));
}
inline float Lane0(__m128 v) { return _mm_cvtss_f32(v); }
inline float Lane1(__m128 v) { return _mm_cvtss_f32(_mm_shuffle_ps(v, v, _MM_SHUFFLE(1, 1, 1, 1))); }

// The velocities of both constraints' bodies, lane q holding constraint q's.
struct PairVelocities {
  __m128 v1x, v1y, w1, v2x, v2y, w2;
};

// One point of both constraints along direction (dx, dy): lane by lane the
// operations of SolveContactVelocity in its order, with `clamp` taking the
// accumulated impulse plus lambda to the new accumulated impulse. The
// friction points have no bias to subtract.
template <bool kBias, typename Clamp>
__m128 SolvePointPair(PairVelocities& v, const __m128* body, __m128 dx, __m128 dy,
                      const p2ContactConstraintPoint& a, const p2ContactConstraintPoint& b, __m128 mass,
                      __m128 bias, __m128 old, Clamp clamp) {
  const __m128 sign = _mm_set1_ps(-0.0f);
  const __m128 r1x = Lanes(a.r1.x, b.r1.x), r1y = Lanes(a.r1.y, b.r1.y);
  const __m128 r2x = Lanes(a.r2.x, b.r2.x), r2y = Lanes(a.r2.y, b.r2.y);
  // dv = v2 + p2Cross(w2, r2) - v1 - p2Cross(w1, r1) with p2Cross(w, r) =
  // (-w * r.y, w * r.x); adding -(w * r.y) is subtracting w * r.y, which
  // keeps the sign flips off the chain.
  __m128 dvx = _mm_add_ps(_mm_sub_ps(_mm_sub_ps(v.v2x, _mm_mul_ps(v.w2, r2y)), v.v1x), _mm_mul_ps(v.w1, r1y));
  __m128 dvy = _mm_sub_ps(_mm_sub_ps(_mm_add_ps(v.v2y, _mm_mul_ps(v.w2, r2x)), v.v1y), _mm_mul_ps(v.w1, r1x));
  __m128 vd = _mm_add_ps(_mm_mul_ps(dvx, dx), _mm_mul_ps(dvy, dy));
  __m128 lambda = _mm_mul_ps(_mm_xor_ps(mass, sign), kBias ? _mm_sub_ps(vd, bias) : vd);
  __m128 impulse = clamp(_mm_add_ps(old, lambda));
  lambda = _mm_sub_ps(impulse, old);
  __m128 px = _mm_mul_ps(lambda, dx), py = _mm_mul_ps(lambda, dy);
  v.v1x = _mm_sub_ps(v.v1x, _mm_mul_ps(body[0], px));
  v.v1y = _mm_sub_ps(v.v1y, _mm_mul_ps(body[0], py));
  v.w1 = _mm_sub_ps(v.w1, _mm_mul_ps(body[1], _mm_sub_ps(_mm_mul_ps(r1x, py), _mm_mul_ps(r1y, px))));
  v.v2x = _mm_add_ps(v.v2x, _mm_mul_ps(body[2], px));
  v.v2y = _mm_add_ps(v.v2y, _mm_mul_ps(body[2], py));
  v.w2 = _mm_add_ps(v.w2, _mm_mul_ps(body[3], _mm_sub_ps(_mm_mul_ps(r2x, py), _mm_mul_ps(r2y, px))));
  return impulse;
}

// Two constraints with the same point count that share no movable body, run
// in the two lanes of one register: each lane gets exactly the operations of
// SolveContactVelocity, so the pair costs one constraint's chain of
// latencies. As in the scalar kernel the clamps are branches, taken when
// either lane needs one; then max(0, s) is the scalar max(s, 0) (NaN and -0
// included), and the friction clamp matches p2Clamp for every maxFriction
// that is not below zero, which friction = sqrt(f1 * f2) times an impulse
// >= 0 never is.
P2_SCALAR_KERNEL void SolveContactVelocityPair(p2ContactConstraint* const* c) {
  const p2ContactConstraint& a = *c[0];
  const p2ContactConstraint& b = *c[1];
  PairVelocities v;
  v.v1x = Lanes(a.body1->mLinearVelocity.x, b.body1->mLinearVelocity.x);
  v.v1y = Lanes(a.body1->mLinearVelocity.y, b.body1->mLinearVelocity.y);
  v.w1 = Lanes(a.body1->mAngularVelocity, b.body1->mAngularVelocity);
  v.v2x = Lanes(a.body2->mLinearVelocity.x, b.body2->mLinearVelocity.x);
  v.v2y = Lanes(a.body2->mLinearVelocity.y, b.body2->mLinearVelocity.y);
  v.w2 = Lanes(a.body2->mAngularVelocity, b.body2->mAngularVelocity);
  const __m128 body[4] = {Lanes(a.body1->mInvMass, b.body1->mInvMass), Lanes(a.body1->mInvI, b.body1->mInvI),
                          Lanes(a.body2->mInvMass, b.body2->mInvMass), Lanes(a.body2->mInvI, b.body2->mInvI)};
  // tangent = p2Cross(normal, 1) = (n.y, -n.x)
  const __m128 nx = Lanes(a.normal.x, b.normal.x), ny = Lanes(a.normal.y, b.normal.y);
  const __m128 tx = ny, ty = _mm_xor_ps(nx, _mm_set1_ps(-0.0f));
  const __m128 zero = _mm_setzero_ps();
  const int32_t pointCount = a.pointCount;
  for (int32_t j = 0; j < pointCount; ++j) {
    p2ContactConstraintPoint& pa = c[0]->points[j];
    p2ContactConstraintPoint& pb = c[1]->points[j];
    __m128 impulse = SolvePointPair<true>(
        v, body, nx, ny, pa, pb, Lanes(pa.normalMass, pb.normalMass), Lanes(pa.velocityBias, pb.velocityBias),
        Lanes(pa.normalImpulse, pb.normalImpulse), [zero](__m128 s) {
          if (__builtin_expect(_mm_movemask_ps(_mm_cmplt_ps(s, zero)) & 3, 0)) {
            __asm__("");
            return _mm_max_ps(zero, s);
          }
          return s;
        });
    pa.normalImpulse = Lane0(impulse);
    pb.normalImpulse = Lane1(impulse);
  }
  const __m128 friction = Lanes(a.friction, b.friction);
  for (int32_t j = 0; j < pointCount; ++j) {
    p2ContactConstraintPoint& pa = c[0]->points[j];
    p2ContactConstraintPoint& pb = c[1]->points[j];
    const __m128 maxFriction = _mm_mul_ps(friction, Lanes(pa.normalImpulse, pb.normalImpulse));
    const __m128 low = _mm_xor_ps(maxFriction, _mm_set1_ps(-0.0f));
    __m128 impulse = SolvePointPair<false>(
        v, body, tx, ty, pa, pb, Lanes(pa.tangentMass, pb.tangentMass), zero,
        Lanes(pa.tangentImpulse, pb.tangentImpulse), [low, maxFriction](__m128 s) {
          if (__builtin_expect(
                  _mm_movemask_ps(_mm_or_ps(_mm_cmplt_ps(s, low), _mm_cmpgt_ps(s, maxFriction))) & 3, 0)) {
            __asm__("");
            return _mm_max_ps(low, _mm_min_ps(maxFriction, s));
          }
          return s;
        });
    pa.tangentImpulse = Lane0(impulse);
    pb.tangentImpulse = Lane1(impulse);
  }
  // In the scalar order: a static body shared by both keeps the second's.
  a.body1->mLinearVelocity = p2Vec2(Lane0(v.v1x), Lane0(v.v1y));
  a.body1->mAngularVelocity = Lane0(v.w1);
  a.body2->mLinearVelocity = p2Vec2(Lane0(v.v2x), Lane0(v.v2y));
  a.body2->mAngularVelocity = Lane0(v.w2);
  b.body1->mLinearVelocity = p2Vec2(Lane1(v.v1x), Lane1(v.v1y));
  b.body1->mAngularVelocity = Lane1(v.w1);
  b.body2->mLinearVelocity = p2Vec2(Lane1(v.v2x), Lane1(v.v2y));
  b.body2->mAngularVelocity = Lane1(v.w2);
}
#else
void SolveContactVelocityPair(p2ContactConstraint* const* c) {
  SolveContactVelocity(c[0]);
  SolveContactVelocity(c[1]);
}
#endif

// One call of a scheduled level: a joint, one contact (pair[1] null), two
// independent contacts, or a two-point contact that waits for a partner
// (pair[1] == pair[0]).
struct Call {
  p2ContactConstraint* pair[2];
  p2Joint* joint;
};

// Single contacts solved one after the other, each sharing a body with the
// one before: the shared body's velocities go on in registers rather than
// through a store and a load, which would lengthen the chain. Every body is
// still written back after each contact, so any other reader sees the same
// values.
P2_SCALAR_KERNEL void SolveContactVelocityRun(const Call* calls, int32_t count) {
  // The first contact finds both its bodies "carried" from the load.
  const p2ContactConstraint* previous = calls[0].pair[0];
  BodyVelocities v = LoadVelocities(previous);
  for (int32_t i = 0; i < count; ++i) {
    p2ContactConstraint* c = calls[i].pair[0];
    // A body's velocities: the previous contact's, still in registers, when
    // it had that body.
    auto take = [&](const p2Body* b, p2Vec2* linear, float* angular) {
      if (b == previous->body1) {
        *linear = v.v1, *angular = v.w1;
      } else if (b == previous->body2) {
        *linear = v.v2, *angular = v.w2;
      } else {
        *linear = b->mLinearVelocity, *angular = b->mAngularVelocity;
      }
    };
    BodyVelocities next;
    take(c->body1, &next.v1, &next.w1);
    take(c->body2, &next.v2, &next.w2);
    v = next;
    SolveContactVelocityOf(c, v);
    StoreVelocities(c, v);
    previous = c;
  }
}

// A body whose velocity no constraint can change: it orders nothing.
bool Immovable(const p2Body* b) { return b->mInvMass == 0.0f && b->mInvI == 0.0f; }

#if defined(__SSE2__)
// Four constraints of one colour side by side, lane q holding constraint
// q's values. What stays fixed over the rounds is laid out once a step; the
// impulses live here during the rounds and go back to the constraints after.
// A quad with fewer than four constraints repeats its first one's bodies in
// the empty lanes with zero masses, and a one-point constraint has a second
// point of zero masses: such lanes and points apply no impulse.
struct QuadPoint {
  __m128 r1x, r1y, r2x, r2y;
  __m128 normalMass, tangentMass, bias;
  __m128 normalImpulse, tangentImpulse;
};

struct Quad {
  QuadPoint points[kP2MaxManifoldPoints];
  __m128 nx, ny, friction;
  __m128 invMass1, invI1, invMass2, invI2;
  p2ContactConstraint* constraints[4];
  int32_t count;
};

// The four lanes of a quad from one field of each constraint (or of a
// constraint's point); empty lanes read as zero.
template <typename Field>
__m128 QuadLanes(const Quad& q, Field field) {
  alignas(16) float lanes[4] = {0.0f, 0.0f, 0.0f, 0.0f};
  for (int32_t i = 0; i < q.count; ++i) lanes[i] = field(*q.constraints[i]);
  return _mm_load_ps(lanes);
}

inline __attribute__((always_inline)) void BuildQuad(Quad& q, p2ContactConstraint* const* constraints,
                                                     int32_t count) {
  q.count = count;
  for (int32_t i = 0; i < 4; ++i) q.constraints[i] = constraints[i < count ? i : 0];
  q.nx = QuadLanes(q, [](const p2ContactConstraint& c) { return c.normal.x; });
  q.ny = QuadLanes(q, [](const p2ContactConstraint& c) { return c.normal.y; });
  q.friction = QuadLanes(q, [](const p2ContactConstraint& c) { return c.friction; });
  q.invMass1 = QuadLanes(q, [](const p2ContactConstraint& c) { return c.body1->mInvMass; });
  q.invI1 = QuadLanes(q, [](const p2ContactConstraint& c) { return c.body1->mInvI; });
  q.invMass2 = QuadLanes(q, [](const p2ContactConstraint& c) { return c.body2->mInvMass; });
  q.invI2 = QuadLanes(q, [](const p2ContactConstraint& c) { return c.body2->mInvI; });
  for (int32_t j = 0; j < kP2MaxManifoldPoints; ++j) {
    // A missing point reads as zero everywhere, masses included.
    auto point = [j](auto member) {
      return [j, member](const p2ContactConstraint& c) { return j < c.pointCount ? member(c.points[j]) : 0.0f; };
    };
    QuadPoint& p = q.points[j];
    p.r1x = QuadLanes(q, point([](const p2ContactConstraintPoint& cp) { return cp.r1.x; }));
    p.r1y = QuadLanes(q, point([](const p2ContactConstraintPoint& cp) { return cp.r1.y; }));
    p.r2x = QuadLanes(q, point([](const p2ContactConstraintPoint& cp) { return cp.r2.x; }));
    p.r2y = QuadLanes(q, point([](const p2ContactConstraintPoint& cp) { return cp.r2.y; }));
    p.normalMass = QuadLanes(q, point([](const p2ContactConstraintPoint& cp) { return cp.normalMass; }));
    p.tangentMass = QuadLanes(q, point([](const p2ContactConstraintPoint& cp) { return cp.tangentMass; }));
    p.bias = QuadLanes(q, point([](const p2ContactConstraintPoint& cp) { return cp.velocityBias; }));
    p.normalImpulse = QuadLanes(q, point([](const p2ContactConstraintPoint& cp) { return cp.normalImpulse; }));
    p.tangentImpulse = QuadLanes(q, point([](const p2ContactConstraintPoint& cp) { return cp.tangentImpulse; }));
  }
}

// The quad's impulses back into its constraints.
void StoreQuadImpulses(const Quad& q) {
  for (int32_t j = 0; j < kP2MaxManifoldPoints; ++j) {
    alignas(16) float normal[4], tangent[4];
    _mm_store_ps(normal, q.points[j].normalImpulse);
    _mm_store_ps(tangent, q.points[j].tangentImpulse);
    for (int32_t i = 0; i < q.count; ++i) {
      if (j >= q.constraints[i]->pointCount) continue;
      q.constraints[i]->points[j].normalImpulse = normal[i];
      q.constraints[i]->points[j].tangentImpulse = tangent[i];
    }
  }
}

struct QuadVelocities {
  __m128 v1x, v1y, w1, v2x, v2y, w2;
};

// A quad whose masses are stored negated, as SolveContactVelocity uses
// them; its lanes then get that kernel's results bit for bit (signed zeros
// included), as the paired kernel's do.
void NegateQuadMasses(Quad& q) {
  const __m128 sign = _mm_set1_ps(-0.0f);
  for (QuadPoint& p : q.points) {
    p.normalMass = _mm_xor_ps(p.normalMass, sign);
    p.tangentMass = _mm_xor_ps(p.tangentMass, sign);
  }
}

// One point of the quad's four constraints along (dx, dy), as in
// SolveContactVelocity; `clamp` takes the accumulated impulse plus lambda
// to the new accumulated impulse. kExact: the masses are negated (see
// NegateQuadMasses) and lambda is formed in the scalar kernel's order.
template <bool kBias, bool kExact, typename Clamp>
inline __attribute__((always_inline)) __m128 SolvePointQuad(QuadVelocities& v, const Quad& q,
                                                            const QuadPoint& p, __m128 dx, __m128 dy,
                                                            __m128 mass, __m128 old, Clamp clamp) {
  __m128 dvx = _mm_add_ps(_mm_sub_ps(_mm_sub_ps(v.v2x, _mm_mul_ps(v.w2, p.r2y)), v.v1x), _mm_mul_ps(v.w1, p.r1y));
  __m128 dvy = _mm_sub_ps(_mm_sub_ps(_mm_add_ps(v.v2y, _mm_mul_ps(v.w2, p.r2x)), v.v1y), _mm_mul_ps(v.w1, p.r1x));
  __m128 vd = _mm_add_ps(_mm_mul_ps(dvx, dx), _mm_mul_ps(dvy, dy));
  __m128 lambda;
  if (kExact) {
    lambda = _mm_mul_ps(mass, kBias ? _mm_sub_ps(vd, p.bias) : vd);
  } else {
    lambda = _mm_mul_ps(mass, kBias ? _mm_sub_ps(p.bias, vd) : _mm_sub_ps(_mm_setzero_ps(), vd));
  }
  __m128 impulse = clamp(_mm_add_ps(old, lambda));
  lambda = _mm_sub_ps(impulse, old);
  __m128 px = _mm_mul_ps(lambda, dx), py = _mm_mul_ps(lambda, dy);
  v.v1x = _mm_sub_ps(v.v1x, _mm_mul_ps(q.invMass1, px));
  v.v1y = _mm_sub_ps(v.v1y, _mm_mul_ps(q.invMass1, py));
  v.w1 = _mm_sub_ps(v.w1, _mm_mul_ps(q.invI1, _mm_sub_ps(_mm_mul_ps(p.r1x, py), _mm_mul_ps(p.r1y, px))));
  v.v2x = _mm_add_ps(v.v2x, _mm_mul_ps(q.invMass2, px));
  v.v2y = _mm_add_ps(v.v2y, _mm_mul_ps(q.invMass2, py));
  v.w2 = _mm_add_ps(v.w2, _mm_mul_ps(q.invI2, _mm_sub_ps(_mm_mul_ps(p.r2x, py), _mm_mul_ps(p.r2y, px))));
  return impulse;
}

inline __m128 LoadVelocity(const p2Body* b) {
  return _mm_setr_ps(b->mLinearVelocity.x, b->mLinearVelocity.y, b->mAngularVelocity, 0.0f);
}

inline void StoreVelocity(p2Body* b, __m128 v) {
  alignas(16) float lanes[4];
  _mm_store_ps(lanes, v);
  b->mLinearVelocity = p2Vec2(lanes[0], lanes[1]);
  b->mAngularVelocity = lanes[2];
}

// The quad's four constraints at once: each lane gets the operations of
// SolveContactVelocity (kExact: in its order, see NegateQuadMasses). The
// bodies of one quad are all different (bar immovable ones, which no
// impulse changes), so the lanes never meet.
template <bool kExact = false>
void SolveContactVelocityQuad(Quad& q) {
  p2ContactConstraint* const* c = q.constraints;
  QuadVelocities v;
  {
    __m128 a0 = LoadVelocity(c[0]->body1), a1 = LoadVelocity(c[1]->body1);
    __m128 a2 = LoadVelocity(c[2]->body1), a3 = LoadVelocity(c[3]->body1);
    __m128 b0 = LoadVelocity(c[0]->body2), b1 = LoadVelocity(c[1]->body2);
    __m128 b2 = LoadVelocity(c[2]->body2), b3 = LoadVelocity(c[3]->body2);
    _MM_TRANSPOSE4_PS(a0, a1, a2, a3);
    _MM_TRANSPOSE4_PS(b0, b1, b2, b3);
    v = {a0, a1, a2, b0, b1, b2};
  }
  const __m128 zero = _mm_setzero_ps();
  const __m128 sign = _mm_set1_ps(-0.0f);
  // max(0, s) is the scalar clamp's max(s, 0), NaN and -0 included; so is
  // the friction clamp below for a limit that is not below zero.
  for (QuadPoint& p : q.points) {
    p.normalImpulse = SolvePointQuad<true, kExact>(v, q, p, q.nx, q.ny, p.normalMass, p.normalImpulse,
                                                   [zero](__m128 s) { return _mm_max_ps(zero, s); });
  }
  // tangent = p2Cross(normal, 1) = (n.y, -n.x)
  const __m128 tx = q.ny, ty = kExact ? _mm_xor_ps(q.nx, sign) : _mm_sub_ps(zero, q.nx);
  for (QuadPoint& p : q.points) {
    const __m128 maxFriction = _mm_mul_ps(q.friction, p.normalImpulse);
    const __m128 low = kExact ? _mm_xor_ps(maxFriction, sign) : _mm_sub_ps(zero, maxFriction);
    p.tangentImpulse = SolvePointQuad<false, kExact>(
        v, q, p, tx, ty, p.tangentMass, p.tangentImpulse,
        [low, maxFriction](__m128 s) { return _mm_max_ps(low, _mm_min_ps(maxFriction, s)); });
  }
  // Back in reverse lane order: an empty lane repeats the first lane's
  // bodies, whose own values must land last.
  __m128 a0 = v.v1x, a1 = v.v1y, a2 = v.w1, a3 = zero;
  __m128 b0 = v.v2x, b1 = v.v2y, b2 = v.w2, b3 = zero;
  _MM_TRANSPOSE4_PS(a0, a1, a2, a3);
  _MM_TRANSPOSE4_PS(b0, b1, b2, b3);
  StoreVelocity(c[3]->body2, b3);
  StoreVelocity(c[3]->body1, a3);
  StoreVelocity(c[2]->body2, b2);
  StoreVelocity(c[2]->body1, a2);
  StoreVelocity(c[1]->body2, b1);
  StoreVelocity(c[1]->body1, a1);
  StoreVelocity(c[0]->body2, b0);
  StoreVelocity(c[0]->body1, a0);
}
#endif

}  // namespace

int32_t p2ContactSolver::ConstraintCount(p2Contact* const* contacts, int32_t contactCount) {
  int32_t total = 0;
  for (int32_t i = 0; i < contactCount; ++i) total += contacts[i]->GetManifoldCount();
  return total;
}

p2ContactSolver::p2ContactSolver(const p2TimeStep& step, p2Contact** contacts, int32_t contactCount,
                                 p2StackAllocator* allocator)
    : p2ContactSolver(step, contacts, contactCount, allocator, nullptr) {}

p2ContactSolver::p2ContactSolver(const p2TimeStep& step, p2Contact** contacts, int32_t contactCount,
                                 p2StackAllocator* allocator, p2ContactConstraint* constraints)
    : mStep(step), mAllocator(allocator), mConstraints(constraints), mConstraintCount(0) {
  mOwnsConstraints = constraints == nullptr;
  if (mOwnsConstraints) {
    const int32_t total = ConstraintCount(contacts, contactCount);
    if (total == 0) return;
    mConstraints = static_cast<p2ContactConstraint*>(
        allocator->Allocate(total * static_cast<int32_t>(sizeof(p2ContactConstraint))));
  }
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
      c->positionResting = false;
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
  if (mPositionOrder) mAllocator->Free(mPositionOrder);
  if (mConstraints && mOwnsConstraints) mAllocator->Free(mConstraints);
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

namespace {

// A constraint's position correction, point by point; the masses are fixed
// for the pass.
struct PositionCorrection {
  explicit PositionCorrection(p2ContactConstraint* constraint)
      : c(constraint),
        b1(c->body1),
        b2(c->body2),
        invMass1(b1->mMass * b1->mInvMass),
        invI1(b1->mMass * b1->mInvI),
        invMass2(b2->mMass * b2->mInvMass),
        invI2(b2->mMass * b2->mInvI) {}

  // Point j's correction; lowers `separation` to the point's.
  inline __attribute__((always_inline)) void SolvePoint(int32_t j, float baumgarte) {
    p2Vec2 normal = c->normal;
    p2ContactConstraintPoint& ccp = c->points[j];
    p2Vec2 r1 = p2Mul(b1->mXf.R, ccp.localAnchor1 - b1->GetLocalCenter());
    p2Vec2 r2 = p2Mul(b2->mXf.R, ccp.localAnchor2 - b2->GetLocalCenter());
    p2Vec2 p1 = b1->mSweep.c + r1;
    p2Vec2 p2 = b2->mSweep.c + r2;
    float pointSeparation = p2Dot(p2 - p1, normal) + ccp.separation;
    separation = std::min(separation, pointSeparation);

    // Penetration within the slop is left alone so resting contacts keep
    // touching and warm start.
    float C = baumgarte * p2Clamp(pointSeparation + kP2LinearSlop, -kP2MaxLinearCorrection, 0.0f);
    float dImpulse = -ccp.equalizedMass * C;
    float impulse0 = ccp.positionImpulse;
    ccp.positionImpulse = std::max(impulse0 + dImpulse, 0.0f);
    dImpulse = ccp.positionImpulse - impulse0;
    // A zero impulse moves nothing, and the transforms already follow the
    // sweeps (every change of a sweep in this pass synchronizes), so the
    // costly synchronization is skipped. Resting contacts mostly land here.
    if (dImpulse == 0.0f) return;
    moved = true;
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

  // After the last point: lowers minSeparation to the constraint's deepest
  // point (the minimum does not depend on the order it is taken in), and
  // remembers a constraint that moved neither body as resting.
  void Finish(float& minSeparation) {
    minSeparation = std::min(minSeparation, separation);
    c->positionResting = !moved;
    if (moved) return;
    c->restingSeparation = separation;
    c->restingMoves1 = b1->mMoveCount;
    c->restingMoves2 = b2->mMoveCount;
  }

  p2ContactConstraint* c;
  p2Body* b1;
  p2Body* b2;
  float invMass1, invI1, invMass2, invI2;
  float separation = kP2MaxFloat;
  bool moved = false;
};

// A constraint that moved neither body when last solved, while neither body
// has moved since, finds the same separations and again no correction (its
// accumulated impulses are unchanged too): it is not solved again, only its
// deepest point counted.
inline bool SkipResting(const p2ContactConstraint* c, float& minSeparation) {
  if (!c->positionResting || c->body1->mMoveCount != c->restingMoves1 ||
      c->body2->mMoveCount != c->restingMoves2)
    return false;
  minSeparation = std::min(minSeparation, c->restingSeparation);
  return true;
}

// One constraint's position correction; lowers minSeparation to its
// deepest point.
inline void SolveContactPosition(p2ContactConstraint* c, float baumgarte, float& minSeparation) {
  if (SkipResting(c, minSeparation)) return;
  PositionCorrection a(c);
  for (int32_t j = 0; j < c->pointCount; ++j) a.SolvePoint(j, baumgarte);
  a.Finish(minSeparation);
}

// Two constraints that share no movable body, their points taken in turns:
// each body still sees its own constraint's points in order, and the
// minimum separation does not depend on order, so the results are those of
// one constraint after the other. The second constraint's point no longer
// waits on the first's transforms, which is most of a point's time.
inline void SolveContactPositionPair(p2ContactConstraint* c0, p2ContactConstraint* c1, float baumgarte,
                                     float& minSeparation) {
  if (SkipResting(c0, minSeparation)) return SolveContactPosition(c1, baumgarte, minSeparation);
  if (SkipResting(c1, minSeparation)) return SolveContactPosition(c0, baumgarte, minSeparation);
  PositionCorrection a(c0);
  PositionCorrection b(c1);
  const int32_t common = std::min(c0->pointCount, c1->pointCount);
  for (int32_t j = 0; j < common; ++j) {
    a.SolvePoint(j, baumgarte);
    b.SolvePoint(j, baumgarte);
  }
  for (int32_t j = common; j < c0->pointCount; ++j) a.SolvePoint(j, baumgarte);
  for (int32_t j = common; j < c1->pointCount; ++j) b.SolvePoint(j, baumgarte);
  a.Finish(minSeparation);
  b.Finish(minSeparation);
}

}  // namespace

// The constraints run by level: a constraint's level is one above the highest
// level of the constraints before it that move one of its bodies, so every
// body sees its corrections in the plain order (and the minimum separation
// does not depend on order), while the constraints of one level, which share
// no movable body, no longer wait on each other's transforms. Piles side by
// side thus overlap instead of running as one long chain.
void p2ContactSolver::BuildPositionOrder() {
  mPositionOrderBuilt = true;
  const int32_t n = mConstraintCount;
  if (n < 2) return;
  auto* level = static_cast<int32_t*>(mAllocator->Allocate(3 * n * static_cast<int32_t>(sizeof(int32_t))));
  if (!level) return;
  for (int32_t i = 0; i < n; ++i) mConstraints[i].body1->schedule_last = mConstraints[i].body2->schedule_last = -1;
  int32_t depth = 0;
  for (int32_t i = 0; i < n; ++i) {
    p2Body* bodies[2] = {mConstraints[i].body1, mConstraints[i].body2};
    int32_t l = 0;
    for (p2Body* b : bodies) {
      if (!Immovable(b)) l = std::max(l, b->schedule_last + 1);
    }
    for (p2Body* b : bodies) {
      if (!Immovable(b)) b->schedule_last = l;
    }
    level[i] = l;
    depth = std::max(depth, l + 1);
  }
  // One level per constraint is the plain order already.
  if (depth == n) {
    mAllocator->Free(level);
    return;
  }
  // Counting sort by level, stable so a level keeps the plain order; the
  // order then moves to the front of the block, which the destructor frees,
  // followed by the level of each place in the order.
  int32_t* order = level + n;
  int32_t* orderLevel = level + 2 * n;
  std::vector<int32_t> start(static_cast<size_t>(depth) + 1, 0);
  for (int32_t i = 0; i < n; ++i) ++start[level[i] + 1];
  for (int32_t l = 0; l < depth; ++l) start[l + 1] += start[l];
  for (int32_t i = 0; i < n; ++i) {
    orderLevel[start[level[i]]] = level[i];
    order[start[level[i]]++] = i;
  }
  mPositionOrder = level;
  std::copy(order, order + n, mPositionOrder);
  std::copy(orderLevel, orderLevel + n, mPositionOrder + n);
}

bool p2ContactSolver::SolvePositionConstraints(float baumgarte) {
  if (!mPositionOrderBuilt) BuildPositionOrder();
  float minSeparation = 0.0f;
  if (mPositionOrder) {
    // Two neighbours in the order on one level share no movable body.
    const int32_t* orderLevel = mPositionOrder + mConstraintCount;
    int32_t k = 0;
    for (; k + 1 < mConstraintCount; ++k) {
      if (orderLevel[k] == orderLevel[k + 1]) {
        SolveContactPositionPair(mConstraints + mPositionOrder[k], mConstraints + mPositionOrder[k + 1],
                                 baumgarte, minSeparation);
        ++k;
      } else {
        SolveContactPosition(mConstraints + mPositionOrder[k], baumgarte, minSeparation);
      }
    }
    if (k < mConstraintCount)
      SolveContactPosition(mConstraints + mPositionOrder[k], baumgarte, minSeparation);
  } else {
    for (int32_t i = 0; i < mConstraintCount; ++i) SolveContactPosition(mConstraints + i, baumgarte, minSeparation);
  }
  mMinSeparation = minSeparation;
  return minSeparation >= -1.5f * kP2LinearSlop;
}

// Contact-only islands of kColouredMinimum contacts and more are solved by
// colour: each constraint takes the first colour that none of the
// constraints before it on one of its movable bodies has, so a colour's
// constraints share no movable body and run four at a time. A round is every
// colour in turn (constraints that find no free colour among 64 after them,
// in island order). The order differs from the island's, and so do the
// results, within what the iterations leave unsolved anyway; the solve no
// longer waits on one long chain. Answers false, having done nothing, when
// it cannot run.
bool p2ContactSolver::SolveVelocityColoured(int32_t iterations) {
#if defined(__SSE2__)
  constexpr int32_t kColours = 64;
  const int32_t n = mConstraintCount;
  // Per constraint its colour, then the constraints by colour; the quads
  // after them, 16-byte aligned.
  const int32_t intCount = (2 * n + 3) & ~3;
  const int32_t quadCapacity = (n + 3) / 4 + kColours;
  auto* colour = static_cast<int32_t*>(mAllocator->Allocate(intCount * static_cast<int32_t>(sizeof(int32_t)) +
                                                            quadCapacity * static_cast<int32_t>(sizeof(Quad))));
  if (!colour) return false;
  int32_t* byColour = colour + n;
  Quad* quads = reinterpret_cast<Quad*>(colour + intCount);

  for (int32_t i = 0; i < n; ++i) mConstraints[i].body1->schedule_colours = mConstraints[i].body2->schedule_colours = 0;
  int32_t start[kColours + 2] = {};
  for (int32_t i = 0; i < n; ++i) {
    p2Body* bodies[2] = {mConstraints[i].body1, mConstraints[i].body2};
    uint64_t taken = 0;
    for (p2Body* b : bodies) {
      if (!Immovable(b)) taken |= b->schedule_colours;
    }
    const int32_t k = ~taken ? __builtin_ctzll(~taken) : kColours;
    if (k < kColours) {
      for (p2Body* b : bodies) {
        if (!Immovable(b)) b->schedule_colours |= uint64_t{1} << k;
      }
    }
    colour[i] = k;
    ++start[k + 1];
  }
  for (int32_t k = 0; k <= kColours; ++k) start[k + 1] += start[k];
  for (int32_t i = 0; i < n; ++i) byColour[start[colour[i]]++] = i;
  int32_t quadCount = 0;
  // Colour k now spans [start[k - 1], start[k]).
  for (int32_t k = 0; k < kColours; ++k) {
    for (int32_t i = k ? start[k - 1] : 0; i < start[k]; i += 4) {
      p2ContactConstraint* four[4];
      const int32_t count = std::min(4, start[k] - i);
      for (int32_t l = 0; l < count; ++l) four[l] = mConstraints + byColour[i + l];
      BuildQuad(quads[quadCount++], four, count);
    }
  }
  const int32_t restFirst = start[kColours - 1];
  const int32_t restEnd = start[kColours];

  for (int32_t it = 0; it < iterations; ++it) {
    for (int32_t q = 0; q < quadCount; ++q) SolveContactVelocityQuad(quads[q]);
    for (int32_t i = restFirst; i < restEnd; ++i) SolveContactVelocity(mConstraints + byColour[i]);
  }
  for (int32_t q = 0; q < quadCount; ++q) StoreQuadImpulses(quads[q]);
  mAllocator->Free(colour);
  return true;
#else
  (void)iterations;
  return false;
#endif
}

bool p2ContactSolver::SolvesBetterTogether(int32_t constraintCount) {
  return constraintCount > 0 && constraintCount < kColouredMinimum;
}

// Every constraint gets its level within its island as in
// SolveVelocityIterations (one above the highest level of the constraints
// before it on one of its movable bodies); a round then runs level after
// level, all islands' constraints of one level, which share no movable
// body, four at a time in exact quads of one point count. Each body thus
// sees its updates in its island's plain order, by the same operations.
void p2ContactSolver::SolveVelocityIterationsTogether(p2ContactSolver* const* solvers, int32_t count,
                                                      int32_t iterations) {
  int32_t n = 0;
  for (int32_t s = 0; s < count; ++s) n += solvers[s]->mConstraintCount;
  if (n == 0 || iterations <= 0) return;
  // Without scratch memory (or the vector unit) each island goes alone.
  auto eachAlone = [&] {
    for (int32_t s = 0; s < count; ++s)
      solvers[s]->SolveVelocityIterations(solvers[s]->mStep, nullptr, 0, iterations);
  };
#if defined(__SSE2__)
  p2StackAllocator* allocator = solvers[0]->mAllocator;
  constexpr int32_t kCounts = kP2MaxManifoldPoints;
  // Per constraint its address, its key (level and point count; one more
  // place for the levels' quads later) and its place by key, then the keys'
  // starts.
  const int32_t pointerBytes = n * static_cast<int32_t>(sizeof(p2ContactConstraint*));
  const int32_t keyLimit = n * kCounts;
  auto* block = static_cast<char*>(
      allocator->Allocate(pointerBytes + (2 * n + 1 + keyLimit + 1) * static_cast<int32_t>(sizeof(int32_t))));
  if (!block) {
    eachAlone();
    return;
  }
  auto** all = reinterpret_cast<p2ContactConstraint**>(block);
  int32_t* key = reinterpret_cast<int32_t*>(block + pointerBytes);
  int32_t* byKey = key + n + 1;
  int32_t* start = byKey + n;
  for (int32_t s = 0, i = 0; s < count; ++s) {
    for (int32_t k = 0; k < solvers[s]->mConstraintCount; ++k) all[i++] = solvers[s]->mConstraints + k;
  }
  for (int32_t i = 0; i < n; ++i) {
    for (p2Body* b : {all[i]->body1, all[i]->body2}) b->schedule_first = b->schedule_last = -1;
  }
  // As in SolveVelocityIterations, the span from the first to the last level
  // of the most spread body.
  int32_t keyCount = 0;
  int32_t span = 1;
  for (int32_t i = 0; i < n; ++i) {
    p2Body* bodies[2] = {all[i]->body1, all[i]->body2};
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
    key[i] = l * kCounts + all[i]->pointCount - 1;
    keyCount = std::max(keyCount, key[i] + 1);
  }
  std::fill(start, start + keyCount + 1, 0);
  for (int32_t i = 0; i < n; ++i) ++start[key[i] + 1];
  for (int32_t k = 0; k < keyCount; ++k) start[k + 1] += start[k];
  for (int32_t i = 0; i < n; ++i) byKey[start[key[i]]++] = i;
  // Key k now spans [start[k - 1], start[k]).
  int32_t quadCount = 0;
  for (int32_t k = 0; k < keyCount; ++k) quadCount += (start[k] - (k ? start[k - 1] : 0) + 3) / 4;
  auto* quads = static_cast<Quad*>(allocator->Allocate(quadCount * static_cast<int32_t>(sizeof(Quad))));
  if (!quads) {
    allocator->Free(block);
    for (int32_t s = 0; s < count; ++s)
      solvers[s]->SolveVelocityIterations(solvers[s]->mStep, nullptr, 0, iterations);
    return;
  }
  // The quads of level l span [levelQuad[l], levelQuad[l + 1]); `key` is
  // free again and holds them.
  const int32_t depth = (keyCount + kCounts - 1) / kCounts;
  int32_t* levelQuad = key;
  levelQuad[0] = 0;
  for (int32_t k = 0, q = 0; k < keyCount; ++k) {
    for (int32_t i = k ? start[k - 1] : 0; i < start[k]; i += 4) {
      p2ContactConstraint* four[4];
      const int32_t lanes = std::min(4, start[k] - i);
      for (int32_t l = 0; l < lanes; ++l) four[l] = all[byKey[i + l]];
      BuildQuad(quads[q], four, lanes);
      NegateQuadMasses(quads[q++]);
    }
    if (k % kCounts == kCounts - 1 || k + 1 == keyCount) levelQuad[k / kCounts + 1] = q;
  }
  // Round r's level l runs at step l + r * span, after all of round r - 1
  // on the same bodies; the levels of a step share no movable body, so a
  // deep island's next round overlaps the end of its last.
  const int32_t period = std::min(span, depth);
  const int64_t steps = depth + static_cast<int64_t>(iterations - 1) * period;
  for (int64_t g = 0; g < steps; ++g) {
    const int64_t firstRound = g < depth ? 0 : (g - depth + period) / period;
    const int64_t lastRound = std::min<int64_t>(iterations - 1, g / period);
    for (int64_t r = firstRound; r <= lastRound; ++r) {
      const int32_t l = static_cast<int32_t>(g - r * period);
      // A lone constraint costs the scalar kernel less than a quad of one,
      // and keeps its impulses in itself.
      for (int32_t q = levelQuad[l]; q < levelQuad[l + 1]; ++q) {
        if (quads[q].count == 1) {
          SolveContactVelocity(quads[q].constraints[0]);
        } else {
          SolveContactVelocityQuad<true>(quads[q]);
        }
      }
    }
  }
  for (int32_t q = 0; q < quadCount; ++q) {
    if (quads[q].count > 1) StoreQuadImpulses(quads[q]);
  }
  allocator->Free(quads);
  allocator->Free(block);
#else
  eachAlone();
#endif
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
  if (jointCount == 0 && contactCount >= kColouredMinimum && SolveVelocityColoured(iterations)) return;

  auto bodiesOf = [&](int32_t task, p2Body** bodies) {
    if (task < contactCount) {
      bodies[0] = mConstraints[task].body1;
      bodies[1] = mConstraints[task].body2;
    } else {
      bodies[0] = joints[task - contactCount]->mBody1;
      bodies[1] = joints[task - contactCount]->mBody2;
    }
  };
  // Per task its level, the tasks by level and the levels' starts, then the
  // calls, 8-byte aligned after the ints.
  const int32_t intCount = (3 * taskCount + 2) & ~1;
  auto* level = static_cast<int32_t*>(mAllocator->Allocate(intCount * static_cast<int32_t>(sizeof(int32_t)) +
                                                           taskCount * static_cast<int32_t>(sizeof(Call))));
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

  // Each level as the calls that run it, made once for all rounds. A level's
  // contacts are independent, so two of its two-point contacts are solved as
  // a pair (pairing the short one-point contacts does not pay); a two-point
  // contact left over waits for one of another round at the same step. A
  // level never has more calls than tasks, so levelStart is rewritten in
  // place from task to call positions.
  Call* calls = reinterpret_cast<Call*>(level + intCount);
  int32_t callCount = 0;
  for (int32_t l = 0; l < roundDepth; ++l) {
    p2ContactConstraint* lone = nullptr;
    const int32_t first = levelStart[l];
    levelStart[l] = callCount;
    for (int32_t i = first; i < levelStart[l + 1]; ++i) {
      const int32_t t = byLevel[i];
      if (t >= contactCount) {
        calls[callCount++] = {{nullptr, nullptr}, joints[t - contactCount]};
      } else if (mConstraints[t].pointCount < 2) {
        calls[callCount++] = {{mConstraints + t, nullptr}, nullptr};
      } else if (lone) {
        calls[callCount++] = {{lone, mConstraints + t}, nullptr};
        lone = nullptr;
      } else {
        lone = mConstraints + t;
      }
    }
    if (lone) calls[callCount++] = {{lone, lone}, nullptr};
  }
  levelStart[roundDepth] = callCount;

  // A level's calls; a two-point contact left over waits in `waiting` for
  // one of another round at the same step.
  auto runLevel = [&](int32_t l, p2ContactConstraint*& waiting) {
    for (const Call *call = calls + levelStart[l], *end = calls + levelStart[l + 1]; call < end; ++call) {
      if (call->joint) {
        call->joint->SolveVelocityConstraints(step);
      } else if (!call->pair[1]) {
        SolveContactVelocity(call->pair[0]);
      } else if (call->pair[1] != call->pair[0]) {
        SolveContactVelocityPair(call->pair);
      } else if (waiting) {
        p2ContactConstraint* const pair[2] = {waiting, call->pair[0]};
        SolveContactVelocityPair(pair);
        waiting = nullptr;
      } else {
        waiting = call->pair[0];
      }
    }
  };

  if (period == roundDepth) {
    // The rounds do not overlap: they run level after level. Consecutive
    // levels that each hold one single contact go to the run kernel; each
    // such contact waits on the one before through a shared movable body,
    // whose velocities then stay in registers. `level` is free again and
    // holds, per level, how many such levels start there.
    int32_t* run = level;
    for (int32_t l = roundDepth - 1, length = 0; l >= 0; --l) {
      const Call& call = calls[levelStart[l]];
      const bool single = levelStart[l + 1] - levelStart[l] == 1 && !call.joint &&
                          (!call.pair[1] || call.pair[1] == call.pair[0]);
      length = single ? length + 1 : 0;
      run[l] = length;
    }
    for (int32_t it = 0; it < iterations; ++it) {
      for (int32_t l = 0; l < roundDepth;) {
        if (run[l] >= 2) {
          SolveContactVelocityRun(calls + levelStart[l], run[l]);
          l += run[l];
          continue;
        }
        p2ContactConstraint* waiting = nullptr;
        runLevel(l, waiting);
        if (waiting) SolveContactVelocity(waiting);
        ++l;
      }
    }
    mAllocator->Free(level);
    return;
  }

  // Rounds [firstRound, lastRound] are under way at step g: round k is at its
  // level firstLevel - (k - firstRound) * period.
  int32_t firstRound = 0;
  int32_t lastRound = 0;
  int32_t firstLevel = 0;
  int64_t nextRoundStart = period;
  for (int64_t g = 0; g < steps; ++g, ++firstLevel) {
    if (g >= nextRoundStart && lastRound + 1 < iterations) {
      ++lastRound;
      nextRoundStart += period;
    }
    if (firstLevel >= roundDepth) {
      ++firstRound;
      firstLevel -= period;
    }
    p2ContactConstraint* waiting = nullptr;
    for (int32_t k = firstRound, l = firstLevel; k <= lastRound; ++k, l -= period) runLevel(l, waiting);
    if (waiting) SolveContactVelocity(waiting);
  }
  mAllocator->Free(level);
}
