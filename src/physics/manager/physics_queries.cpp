// Geometric queries of c2DPhysicsManager: narrow-phase tests run directly on
// pairs of shapes, with no contacts made and no broad-phase change.
#include <cfloat>

#include "physics/manager/c2d_physics_manager.h"

using gob::GameObject;

namespace {

// Builds the manifold of two shapes by their types. For a circle against a
// polygon the polygon goes first and the result comes back swapped.
bool Collide(p2Manifold* m, const p2Shape* a, const p2XForm& xa, const p2Shape* b, const p2XForm& xb,
             bool* swapped) {
  *swapped = false;
  // The count is the answer at the end, so it starts from zero whichever routine runs.
  m->pointCount = 0;
  bool aCircle = a->GetType() == e_circleShape;
  bool bCircle = b->GetType() == e_circleShape;
  if (aCircle && bCircle) {
    p2CollideCircles(m, static_cast<const p2CircleShape*>(a), xa, static_cast<const p2CircleShape*>(b), xb);
  } else if (!aCircle && bCircle) {
    p2CollidePolygonAndCircle(m, static_cast<const p2PolygonShape*>(a), xa,
                              static_cast<const p2CircleShape*>(b), xb);
  } else if (aCircle && !bCircle) {
    p2CollidePolygonAndCircle(m, static_cast<const p2PolygonShape*>(b), xb,
                              static_cast<const p2CircleShape*>(a), xa);
    // The routine was given the polygon first, so the normal is turned to run from a to b again.
    // The points are not exchanged: localPoint1 still belongs to the polygon, which is b here, and
    // that is why the caller is told of the swap.
    m->normal = -m->normal;
    *swapped = true;
  } else {
    p2CollidePolygons(m, static_cast<const p2PolygonShape*>(a), xa, static_cast<const p2PolygonShape*>(b),
                      xb);
  }
  return m->pointCount > 0;
}

// Segment p1-p2 against q1-q2; parallel segments never cross.
bool IntersectSegments(const p2Vec2& p1, const p2Vec2& p2, const p2Vec2& q1, const p2Vec2& q2, p2Vec2* out) {
  // Solves p1 + t * r = q1 + u * s by cross products. From (3, 0.5) to (-3, 0.5) against the edge
  // (1, -1) to (1, 1): denom is -12, t is -4 / -12 = 1/3 and u is -9 / -12 = 0.75, so the crossing
  // is (1, 0.5).
  p2Vec2 r = p2 - p1;
  p2Vec2 s = q2 - q1;
  float denom = p2Cross(r, s);
  // Also catches a segment of zero length, and keeps the divisions below from dividing by zero.
  if (denom == 0.0f) return false;
  p2Vec2 d = q1 - p1;
  float t = p2Cross(d, s) / denom;
  float u = p2Cross(d, r) / denom;
  // Both ends count as part of a segment, so a touch at an end point is a crossing.
  if (t < 0.0f || t > 1.0f || u < 0.0f || u > 1.0f) return false;
  *out = p1 + t * r;
  return true;
}

}  // namespace

// Looks up both bodies and leaves the test to AreBodiesTouching. A missing link, object, physics
// state or body means not touching, and the point is then left alone.
bool c2DPhysicsManager::AreObjectsTouching(GameObject* a, GameObject* b, p2Vec2* point) {
  PhysicsGameLink* link = GetPhysicsGameLink();
  PhysicsSharedState* sa = (link && a) ? link->Physics(a) : nullptr;
  PhysicsSharedState* sb = (link && b) ? link->Physics(b) : nullptr;
  if (!sa || !sa->body) return false;
  return AreBodiesTouching(sa->body, sb ? sb->body : nullptr, point);
}

// Tries the shape pairs in list order and stops at the first that touches, so the point describes
// that pair and not the whole contact area of the bodies.
bool c2DPhysicsManager::AreBodiesTouching(p2Body* a, p2Body* b, p2Vec2* point) {
  if (!a || !b || a == b) return false;
  for (p2Shape* sa = a->GetShapeList(); sa; sa = sa->GetNext()) {
    for (p2Shape* sb = b->GetShapeList(); sb; sb = sb->GetNext()) {
      p2Manifold m;
      bool swapped;
      if (!Collide(&m, sa, a->GetXForm(), sb, b->GetXForm(), &swapped)) continue;
      // Without an out point the first hit settles the answer and the averaging is spared.
      if (!point) return true;
      p2Vec2 local1, local2;
      for (int32_t i = 0; i < m.pointCount; ++i) {
        local1 += m.points[i].localPoint1;
        local2 += m.points[i].localPoint2;
      }
      // Collide answered true, so pointCount is at least one and the division is defined.
      float inv = 1.0f / static_cast<float>(m.pointCount);
      local1 *= inv;
      local2 *= inv;
      // The averaged points are in the frames of the shapes as they were given to the routine.
      // With a circle as a and a polygon as b they were swapped, so the first point belongs to b's
      // body.
      const p2Body* body1 = swapped ? b : a;
      const p2Body* body2 = swapped ? a : b;
      *point = 0.5f * (body1->GetWorldPoint(local1) + body2->GetWorldPoint(local2));
      return true;
    }
  }
  return false;
}

// Tests a tiny circle around the point instead of the point itself, so a point slightly outside
// counts as inside. For a circle of radius 1 a distance of 1.009 still hits, while 1.02 is beyond
// 1 + 0.01.
bool c2DPhysicsManager::IsPointInsideObject(GameObject* object, float x, float y) {
  PhysicsGameLink* link = GetPhysicsGameLink();
  PhysicsSharedState* state = (link && object) ? link->Physics(object) : nullptr;
  if (!state || !state->body) return false;
  p2CircleDef def;
  def.radius = 0.01f;
  // The probe lives on the stack and belongs to no body or world; its place comes from probeXf
  // alone.
  p2CircleShape probe(&def);
  p2XForm probeXf;
  probeXf.position.Set(x, y);
  probeXf.R.SetIdentity();
  const p2XForm& xf = state->body->GetXForm();
  for (p2Shape* s = state->body->GetShapeList(); s; s = s->GetNext()) {
    p2Manifold m;
    bool swapped;
    if (Collide(&m, s, xf, &probe, probeXf, &swapped)) return true;
  }
  return false;
}

// Finds the crossing nearest to the start. The segment is compared with the vertices as stored,
// without the body's transform, so the caller must give it in the body's frame. Circles are
// skipped, and a segment wholly inside a polygon crosses no edge and misses.
bool c2DPhysicsManager::TestSegmentObject(GameObject* object, p2Vec2* point, float startX, float startY,
                                          float endX, float endY) {
  PhysicsGameLink* link = GetPhysicsGameLink();
  PhysicsSharedState* state = (link && object) ? link->Physics(object) : nullptr;
  if (!state || !state->body) return false;
  p2Vec2 start(startX, startY);
  p2Vec2 end(endX, endY);
  // A miss leaves the end of the segment here. When the object has no body the return above comes
  // first and the point is not written.
  if (point) *point = end;
  bool crossed = false;
  float best = FLT_MAX;
  for (p2Shape* s = state->body->GetShapeList(); s; s = s->GetNext()) {
    if (s->GetType() != e_polygonShape) continue;
    const auto* poly = static_cast<const p2PolygonShape*>(s);
    for (int32_t i = 0; i < poly->mVertexCount; ++i) {
      const p2Vec2& v1 = poly->mVertices[i];
      // The remainder joins the last vertex to the first and so closes the outline.
      const p2Vec2& v2 = poly->mVertices[(i + 1) % poly->mVertexCount];
      p2Vec2 hit;
      if (!IntersectSegments(start, end, v1, v2, &hit)) continue;
      crossed = true;
      // Squared distances order the hits as well as true ones and need no root.
      float d = p2DistanceSquared(hit, start);
      if (d < best) {
        best = d;
        if (point) *point = hit;
      }
    }
  }
  return crossed;
}

// Answers the first overlapping body in the world's list order, which need not be the nearest or
// the deepest.
p2Body* c2DPhysicsManager::FindBodyOverlappingShape(const p2ShapeDef* def, const p2XForm& xf) {
  PhysicsGameLink* link = GetPhysicsGameLink();
  const char* message = nullptr;
  // The probe is built from the definition, so it must fit the shape records.
  if (!mWorld || !link || !def || !def->Validate(&message)) return nullptr;
  // The kind of probe is known only at run time, so a circle and a polygon are both built on the
  // stack and one is chosen. The other is made from a default circle or a plain box and is not
  // tested.
  p2CircleDef circleDef;
  if (def->type == e_circleShape) circleDef = *static_cast<const p2CircleDef*>(def);
  p2CircleShape circle(&circleDef);
  const p2PolygonDef* polygonDef =
      def->type != e_circleShape ? static_cast<const p2PolygonDef*>(def) : nullptr;
  p2PolygonDef unused;
  unused.SetAsBox(1.0f, 1.0f);
  p2PolygonShape polygon(polygonDef ? polygonDef : &unused);
  const p2Shape* probe = polygonDef ? static_cast<const p2Shape*>(&polygon) : &circle;

  for (p2Body* b = mWorld->GetBodyList(); b; b = b->GetNext()) {
    GameObject* object = static_cast<GameObject*>(b->mUserData);
    // A body without user data has no game object to ask for traits.
    if (!object) continue;
    const PhysicsTraits* traits = link->Traits(object);
    if (traits && traits->worldObject) continue;
    for (p2Shape* s = b->GetShapeList(); s; s = s->GetNext()) {
      if (s->IsSensor() || s->mFilter.categoryBits == 0) continue;
      p2Manifold m;
      bool swapped;
      if (Collide(&m, probe, xf, s, b->GetXForm(), &swapped)) return b;
    }
  }
  return nullptr;
}
