/*
 * Measures the gap between two convex shapes and finds when two moving ones first come near.
 * Circle pairs are solved directly; pairs with a polygon go through an iterative search over the
 * differences between points of shape 2 and shape 1, where the gap is the distance from the origin
 * to that set. A circle enters that search as its centre, and its radius is taken off afterwards.
 * The time-of-impact loop repeats this measurement, each time advancing by the excess gap over a
 * bound on the closing speed.
 */
#include "physics/engine/p2_distance.h"

#include <algorithm>
#include <cmath>

namespace {

constexpr int32_t kMaxIterations = 20;
constexpr float kRepeatTolerance = 100.0f * kP2Epsilon;
// Holds the loop index at which the last generic search ended; circle pairs do not touch it.
int32_t gDistanceIterations = 0;

struct PointShape {
  p2Vec2 p;
  p2Vec2 Support(const p2XForm&, const p2Vec2&) const { return p; }
  p2Vec2 GetFirstVertex(const p2XForm&) const { return p; }
};

struct PolygonSupport {
  const p2PolygonShape* polygon;
  p2Vec2 Support(const p2XForm& xf, const p2Vec2& d) const { return polygon->Support(xf, d); }
  p2Vec2 GetFirstVertex(const p2XForm& xf) const { return p2Mul(xf, polygon->mCoreVertices[0]); }
};

// Finds the point nearest the origin on the segment from the newest point, in slot 1, to the older
// one, and blends the matching shape points by the same fraction. With points (3,1) and (-1,1),
// length is 4 and lambda 1, so the fraction is 0.25. The three arrays run in parallel and must be
// compacted together.
int32_t ProcessTwo(p2Vec2* x1, p2Vec2* x2, p2Vec2* p1s, p2Vec2* p2s, p2Vec2* points) {
  p2Vec2 r = -points[1];
  p2Vec2 d = points[0] - points[1];
  float length = d.Normalize();
  float lambda = p2Dot(r, d);
  if (lambda <= 0.0f || length < kP2Epsilon) {
    *x1 = p1s[1];
    *x2 = p2s[1];
    p1s[0] = p1s[1];
    p2s[0] = p2s[1];
    points[0] = points[1];
    return 1;
  }
  lambda /= length;
  *x1 = p1s[1] + lambda * (p1s[0] - p1s[1]);
  *x2 = p2s[1] + lambda * (p2s[0] - p2s[1]);
  return 2;
}

// Slot 2 holds the newest point. Survivors are packed into the low slots, since the caller writes
// the next point after them; 3 means that the origin is inside the triangle. The edge between the
// two older points is not tested, because the new point was sought on the origin's side of it.
int32_t ProcessThree(p2Vec2* x1, p2Vec2* x2, p2Vec2* p1s, p2Vec2* p2s, p2Vec2* points) {
  p2Vec2 a = points[0];
  p2Vec2 b = points[1];
  p2Vec2 c = points[2];
  p2Vec2 ab = b - a;
  p2Vec2 ac = c - a;
  p2Vec2 bc = c - b;
  float tn = -p2Dot(a, ac);
  float td = p2Dot(c, ac);
  float un = -p2Dot(b, bc);
  float ud = p2Dot(c, bc);

  if (td <= 0.0f && ud <= 0.0f) {
    *x1 = p1s[2];
    *x2 = p2s[2];
    p1s[0] = p1s[2];
    p2s[0] = p2s[2];
    points[0] = points[2];
    return 1;
  }
  // Multiplying by n makes va, vb and vc negative when the origin is outside the matching edge,
  // whichever way the points wind.
  float n = p2Cross(ab, ac);
  float vc = n * p2Cross(a, b);
  float va = n * p2Cross(b, c);
  if (va <= 0.0f && un >= 0.0f && ud >= 0.0f && (un + ud) > 0.0f) {
    float lambda = un / (un + ud);
    *x1 = p1s[1] + lambda * (p1s[2] - p1s[1]);
    *x2 = p2s[1] + lambda * (p2s[2] - p2s[1]);
    p1s[0] = p1s[2];
    p2s[0] = p2s[2];
    points[0] = points[2];
    return 2;
  }
  float vb = n * p2Cross(c, a);
  if (vb <= 0.0f && tn >= 0.0f && td >= 0.0f && (tn + td) > 0.0f) {
    float lambda = tn / (tn + td);
    *x1 = p1s[0] + lambda * (p1s[2] - p1s[0]);
    *x2 = p2s[0] + lambda * (p2s[2] - p2s[0]);
    p1s[1] = p1s[2];
    p2s[1] = p2s[2];
    points[1] = points[2];
    return 2;
  }
  float denom = va + vb + vc;
  // The sum is n * n in exact arithmetic, so collinear points would otherwise divide by zero.
  if (denom == 0.0f) denom = kP2Epsilon;
  denom = 1.0f / denom;
  float u = va * denom;
  float v = vb * denom;
  float w = 1.0f - u - v;
  *x1 = u * p1s[0] + v * p1s[1] + w * p1s[2];
  *x2 = u * p2s[0] + v * p2s[1] + w * p2s[2];
  return 3;
}

bool InPoints(const p2Vec2& w, const p2Vec2* points, int32_t pointCount) {
  for (int32_t i = 0; i < pointCount; ++i) {
    p2Vec2 d = p2Abs(w - points[i]);
    p2Vec2 m = p2Max(p2Abs(w), p2Abs(points[i]));
    if (d.x < kRepeatTolerance * (m.x + 1.0f) && d.y < kRepeatTolerance * (m.y + 1.0f)) return true;
  }
  return false;
}

template <typename T1, typename T2>
float DistanceGeneric(p2Vec2* x1, p2Vec2* x2, const T1& shape1, const p2XForm& xf1, const T2& shape2,
                      const p2XForm& xf2) {
  p2Vec2 p1s[3], p2s[3], points[3];
  int32_t pointCount = 0;
  *x1 = shape1.GetFirstVertex(xf1);
  *x2 = shape2.GetFirstVertex(xf2);
  float vSqr = 0.0f;
  for (int32_t iter = 0; iter < kMaxIterations; ++iter) {
    p2Vec2 v = *x2 - *x1;
    p2Vec2 w1 = shape1.Support(xf1, v);
    p2Vec2 w2 = shape2.Support(xf2, -v);
    vSqr = p2Dot(v, v);
    p2Vec2 w = w2 - w1;
    float vw = p2Dot(v, w);
    // vw / |v| is a lower bound on the true distance, so the first test stops once |v| is within
    // about 1% of it. A support point already in the simplex brings no further progress.
    if (vSqr - vw <= 0.01f * vSqr || InPoints(w, points, pointCount)) {
      if (pointCount == 0) {
        *x1 = w1;
        *x2 = w2;
      }
      gDistanceIterations = iter;
      return std::sqrt(vSqr);
    }
    switch (pointCount) {
      case 0:
        p1s[0] = w1;
        p2s[0] = w2;
        points[0] = w;
        *x1 = p1s[0];
        *x2 = p2s[0];
        ++pointCount;
        break;
      case 1:
        p1s[1] = w1;
        p2s[1] = w2;
        points[1] = w;
        pointCount = ProcessTwo(x1, x2, p1s, p2s, points);
        break;
      default:
        p1s[2] = w1;
        p2s[2] = w2;
        points[2] = w;
        pointCount = ProcessThree(x1, x2, p1s, p2s, points);
        break;
    }
    if (pointCount == 3) {
      gDistanceIterations = iter;
      return 0.0f;
    }
    float maxSqr = -kP2MaxFloat;
    for (int32_t i = 0; i < pointCount; ++i) maxSqr = std::max(maxSqr, p2Dot(points[i], points[i]));
    // The origin is almost on the simplex compared with its size. v predates the update, so it is
    // rebuilt from the new closest points.
    if (vSqr <= kRepeatTolerance * maxSqr) {
      gDistanceIterations = iter;
      v = *x2 - *x1;
      return v.Length();
    }
  }
  gDistanceIterations = kMaxIterations;
  return std::sqrt(vSqr);
}

float DistanceCC(p2Vec2* x1, p2Vec2* x2, const p2CircleShape* circle1, const p2XForm& xf1,
                 const p2CircleShape* circle2, const p2XForm& xf2) {
  p2Vec2 p1 = p2Mul(xf1, circle1->mLocalPosition);
  p2Vec2 p2 = p2Mul(xf2, circle2->mLocalPosition);
  p2Vec2 d = p2 - p1;
  float dSqr = p2Dot(d, d);
  float r1 = circle1->mRadius - kP2ToiSlop;
  float r2 = circle2->mRadius - kP2ToiSlop;
  float r = r1 + r2;
  if (dSqr > r * r) {
    float dLen = d.Normalize();
    *x1 = p1 + r1 * d;
    *x2 = p2 - r2 * d;
    return dLen - r;
  }
  // Distinct centres still give a direction for the shared point; concentric circles have none and
  // fall back to the centre.
  if (dSqr > kP2Epsilon * kP2Epsilon) {
    d.Normalize();
    *x1 = p1 + r1 * d;
    *x2 = *x1;
    return 0.0f;
  }
  *x1 = p1;
  *x2 = *x1;
  return 0.0f;
}

float DistancePC(p2Vec2* x1, p2Vec2* x2, const p2PolygonShape* polygon, const p2XForm& xf1,
                 const p2CircleShape* circle, const p2XForm& xf2) {
  PointShape point;
  point.p = p2Mul(xf2, circle->mLocalPosition);
  p2XForm identity;
  float distance = DistanceGeneric(x1, x2, PolygonSupport{polygon}, xf1, point, identity);
  float r = circle->mRadius - kP2ToiSlop;
  if (distance > r) {
    distance -= r;
    p2Vec2 d = *x2 - *x1;
    d.Normalize();
    *x2 -= r * d;
  } else {
    distance = 0.0f;
    *x2 = *x1;
  }
  return distance;
}

}  // namespace

float p2Distance(p2Vec2* x1, p2Vec2* x2, const p2Shape* shape1, const p2XForm& xf1, const p2Shape* shape2,
                 const p2XForm& xf2) {
  p2ShapeType type1 = shape1->GetType();
  p2ShapeType type2 = shape2->GetType();
  if (type1 == e_circleShape && type2 == e_circleShape) {
    return DistanceCC(x1, x2, static_cast<const p2CircleShape*>(shape1), xf1,
                      static_cast<const p2CircleShape*>(shape2), xf2);
  }
  if (type1 == e_polygonShape && type2 == e_circleShape) {
    return DistancePC(x1, x2, static_cast<const p2PolygonShape*>(shape1), xf1,
                      static_cast<const p2CircleShape*>(shape2), xf2);
  }
  if (type1 == e_circleShape && type2 == e_polygonShape) {
    // The output pointers are swapped along with the shapes, so x1 still receives the point on
    // shape1.
    return DistancePC(x2, x1, static_cast<const p2PolygonShape*>(shape2), xf2,
                      static_cast<const p2CircleShape*>(shape1), xf1);
  }
  if (type1 == e_polygonShape && type2 == e_polygonShape) {
    return DistanceGeneric(x1, x2, PolygonSupport{static_cast<const p2PolygonShape*>(shape1)}, xf1,
                           PolygonSupport{static_cast<const p2PolygonShape*>(shape2)}, xf2);
  }
  return 0.0f;
}

float p2TimeOfImpact(const p2Shape* shape1, const p2Sweep& sweep1, const p2Shape* shape2,
                     const p2Sweep& sweep2) {
  float r1 = shape1->GetSweepRadius();
  float r2 = shape2->GetSweepRadius();
  float t0 = sweep1.t0;
  p2Vec2 v1 = sweep1.c - sweep1.c0;
  p2Vec2 v2 = sweep2.c - sweep2.c0;
  float omega1 = sweep1.a - sweep1.a0;
  float omega2 = sweep2.a - sweep2.a0;

  float alpha = 0.0f;
  float targetDistance = 0.0f;
  for (int32_t iter = 0;; ++iter) {
    float t = (1.0f - alpha) * t0 + alpha;
    p2XForm xf1, xf2;
    sweep1.GetXForm(&xf1, t);
    sweep2.GetXForm(&xf2, t);
    p2Vec2 p1, p2;
    float distance = p2Distance(&p1, &p2, shape1, xf1, shape2, xf2);
    // The target is chosen once, from the starting gap: 1.2 slops gives a target of 0.7.
    // Overlapping cores have distance 0 and leave the loop with alpha 0, before a normal is taken
    // from coincident points.
    if (iter == 0) {
      // Aim a little outside contact so the solver has a gap to close.
      targetDistance = distance > 2.0f * kP2ToiSlop
                           ? 1.5f * kP2ToiSlop
                           : std::max(0.05f * kP2ToiSlop, distance - 0.5f * kP2ToiSlop);
    }
    if (distance - targetDistance < 0.05f * kP2ToiSlop || iter == kMaxIterations) break;

    p2Vec2 normal = p2 - p1;
    normal.Normalize();
    // Bounds the closing speed from above: linear motion along the normal plus, for each shape,
    // |omega| times its sweep radius. Too low a value would let the advance jump past contact.
    float approachVelocityBound = p2Dot(normal, v1 - v2) + std::fabs(omega1) * r1 + std::fabs(omega2) * r2;
    if (std::fabs(approachVelocityBound) < kP2Epsilon) {
      alpha = 1.0f;
      break;
    }
    float newAlpha = alpha + (distance - targetDistance) / approachVelocityBound;
    // On the first pass a negative value means that the shapes are separating; above 1, they
    // cannot meet within the step.
    if (newAlpha < 0.0f || 1.0f < newAlpha) {
      alpha = 1.0f;
      break;
    }
    // Stops when the advance is negligible or goes backwards, keeping the last alpha.
    if (newAlpha < (1.0f + 100.0f * kP2Epsilon) * alpha) break;
    alpha = newAlpha;
  }
  return alpha;
}

int32_t p2GetDistanceIterations() { return gDistanceIterations; }
