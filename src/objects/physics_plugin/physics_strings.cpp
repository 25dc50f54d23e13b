/*
 * Turns the state of the physics components into the geometry of one view. RenderPhysicsView rolls
 * the string counters over and walks the component pool, where exits drop stale reservations,
 * waiting objects pulse at their exit, and bodies get their peg and strings. A joint's anchors go
 * through StringCurve, and AddStringSegment sweeps a tube along the resulting coefficients. The
 * exit's reservedFor and the waiter's previewTimer persist between views, so that several waiting
 * objects can take turns.
 */
#include "objects/physics_plugin/physics_strings.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "objects/physics_plugin/physics_behaviours.h"
#include "objects/physics_plugin/physics_plugin.h"

namespace gob {

namespace {

constexpr float kTwoPi = 6.2831853f;
constexpr float kSagSlack = 0.9f;
constexpr float kTubeRadius = 0.033f;
constexpr float kTextureRepeat = 4.822877f;
constexpr int32_t kTexelUnit = 4096;
constexpr int32_t kLowDetailFrom = 31;
constexpr float kSecondStringDepth = -0.15f;
constexpr float kFirstStringArch = 0.1f;
constexpr uint32_t kStringGrey = 0x808080u;
constexpr uint32_t kAxleHinged = 0x808080u;
constexpr uint32_t kAxleFixed = 0x404040u;
constexpr uint32_t kSilhouetteBlue = 0x202080u;
constexpr float kAxleHalf = 0.07f;
constexpr float kAxleShaft = 0.8f;
constexpr float kAxleFront = 0.15f;
constexpr float kAxleBack = -0.85f;
// A rest length above kStraightStringLength makes StringCurve return a line, so this value
// switches the sag off.
constexpr float kSpringPadStraight = 9999.0f;
constexpr float kShortestString = 0.01f;
constexpr float kTinyDistance = 1.1920929e-7f;
constexpr int32_t kCircleSides = 16;

GameObjectManager& Objects() { return GameObjectManager::Get(); }

PhysicsRenderObjects& RenderObjects() { return PluginPhysics::Get().mRenderObjects; }

void Submit(void* view, TransientPrimitive::Kind kind, uint16_t renderObject,
            const std::vector<PrimitiveVertex>& vertices, int32_t stripLength = 0) {
  PhysicsRenderServices* services = GetPhysicsRenderServices();
  if (!services || vertices.empty()) return;
  TransientPrimitive p;
  p.kind = kind;
  p.renderObject = renderObject;
  p.vertices = vertices.data();
  p.count = static_cast<int32_t>(vertices.size());
  p.stripLength = stripLength;
  services->SubmitPrimitive(view, p);
}

int32_t Texels(float f) { return static_cast<int32_t>(f * static_cast<float>(kTexelUnit)); }

p2Vec2 Apply(const cMatrix& m, const p2Vec2& local) {
  return p2Vec2(m.m[0][0] * local.x + m.m[1][0] * local.y + m.m[3][0],
                m.m[0][1] * local.x + m.m[1][1] * local.y + m.m[3][1]);
}

cMatrix RenderMatrix(GameObject* object) {
  cMatrix m;
  object->UpdateRenderMatrix(&m, 0.0f, 0.0f);
  return m;
}

// The first revolute joint of the body whose limit is off: a free hinge.
p2Body* HingedTo(p2Body* body) {
  for (p2JointEdge* e = body->GetJointList(); e; e = e->next) {
    if (e->joint->GetType() != e_revoluteJoint) continue;
    if (!static_cast<p2RevoluteJoint*>(e->joint)->mEnableLimit) return e->other;
  }
  return nullptr;
}

// The peg sits at the block but, on a free hinge, takes the rotation rows of the body it hangs on,
// so it does not turn with the block. Row 3 is left alone to keep the block's position.
void DrawAxle(void* view, PhysicsComponent& c) {
  cMatrix frame = RenderMatrix(c.owner);
  bool hinged = false;
  if (p2Body* other = HingedTo(c.body)) {
    if (auto* otherObject = static_cast<GameObject*>(other->mUserData)) {
      cMatrix turned = RenderMatrix(otherObject);
      for (int r = 0; r < 3; ++r) {
        for (int k = 0; k < 4; ++k) frame.m[r][k] = turned.m[r][k];
      }
      hinged = true;
    }
  }
  DrawAxlePeg(view, frame.m, hinged, c.owner->GetFade());
}

void DrawJointStrings(void* view, PhysicsComponent& c) {
  for (p2JointEdge* e = c.body->GetJointList(); e; e = e->next) {
    // The joint is listed on both of its bodies; drawing it from body 1 alone avoids a doubled
    // string and a doubled count.
    if (e->joint->GetType() != e_distanceJoint || e->joint->GetBody1() != c.body) continue;
    auto* joint = static_cast<p2DistanceJoint*>(e->joint);
    auto* first = static_cast<GameObject*>(joint->GetBody1()->mUserData);
    auto* second = static_cast<GameObject*>(joint->GetBody2()->mUserData);
    if (!first || !second) continue;
    PhysicsComponent* fc = GetPhysicsComponent(first);
    // A fade of 0 or more is the object's size during a teleport, and a negative one means that
    // none is running. Anchors and rest length shrink by the same factor, so the string shortens
    // with its parts.
    const float scale = fc && fc->fade >= 0.0f ? fc->fade : 1.0f;
    const p2Vec2 a = Apply(RenderMatrix(first), scale * joint->mLocalAnchor1);
    const p2Vec2 b = Apply(RenderMatrix(second), scale * joint->mLocalAnchor2);
    PhysicsComponent* rc = GetPhysicsComponent(first->GetRoot());
    const bool springPad = rc && rc->descriptor && rc->descriptor->SpringPad.SpringPadPower != 0.0f;
    const float rest = springPad ? kSpringPadStraight : joint->mMaxLength * scale;
    if ((a - b).Length() <= kShortestString) continue;
    const float fade = std::max(first->GetFade(), second->GetFade());
    AddStringSegment(view, StringCurve(a, b, rest), fade, fc && fc->traits.teleporter);
  }
}

// The object's shapes where it will appear, as flat triangles.
void DrawSilhouette(void* view, GameObject* root, const p2Vec2& shift, uint32_t colour) {
  std::vector<PrimitiveVertex> triangles;
  auto vertex = [&](const p2Vec2& p) {
    PrimitiveVertex v;
    v.x = p.x;
    v.y = p.y;
    v.colour = colour;
    triangles.push_back(v);
  };
  for (GameObject* p = root; p; p = p->GetNextPart()) {
    PhysicsComponent* pc = GetPhysicsComponent(p);
    if (!pc || !pc->body) continue;
    p2XForm xf = pc->body->GetXForm();
    xf.position += shift;
    ShapeDefinitions& defs = SharedShapeDefinitions();
    if (!pc->BuildShapes(xf.position, &defs)) continue;
    for (int32_t i = 0; i < defs.count; ++i) {
      const p2ShapeDef* def = defs.list[i];
      p2Vec2 ring[kP2MaxPolygonVertices > kCircleSides ? kP2MaxPolygonVertices : kCircleSides];
      int32_t n = 0;
      if (def->type == e_circleShape) {
        const auto* circle = static_cast<const p2CircleDef*>(def);
        for (; n < kCircleSides; ++n) {
          const float a = kTwoPi * static_cast<float>(n) / static_cast<float>(kCircleSides);
          ring[n] = circle->localPosition + circle->radius * p2Vec2(std::cos(a), std::sin(a));
        }
      } else {
        const auto* polygon = static_cast<const p2PolygonDef*>(def);
        for (; n < polygon->vertexCount; ++n) ring[n] = polygon->vertices[n];
      }
      // Fans out from the first corner, which suits convex outlines: n corners give n - 2
      // triangles, so a circle of 16 sides gives 14 triangles or 42 vertices.
      for (int32_t k = 1; k + 1 < n; ++k) {
        vertex(p2Mul(xf, ring[0]));
        vertex(p2Mul(xf, ring[k]));
        vertex(p2Mul(xf, ring[k + 1]));
      }
    }
  }
  Submit(view, TransientPrimitive::kTriangles, RenderObjects().Get(PhysicsRenderObjects::kFlat), triangles);
}

// The pulsing silhouette at the exit of a teleporter the object waits for.
void DrawTeleportPreview(void* view, PhysicsComponent& c) {
  auto* teleporter = static_cast<GameObject*>(c.teleporterReference.object);
  PhysicsComponent* tc = GetPhysicsComponent(teleporter);
  PhysicsComponent* ec = teleporter ? GetPhysicsComponent(teleporter->GetNextPart()) : nullptr;
  if (!tc || !tc->body || !ec || !ec->body) return;
  const uint32_t id = c.owner->GetId();
  const float dt = UpdateSeconds();
  // A free exit is claimed in the positive half of this object's sine, and the timer restarts so
  // that the pulse begins at zero. While another object holds the exit, the timer stands still.
  if (ec->reservedFor == 0) {
    c.previewTimer += dt;
    if (std::sin(6.0f * c.previewTimer) > 0.0f) {
      ec->reservedFor = id;
      c.previewTimer = 0.0f;
    }
    return;
  }
  if (ec->reservedFor != id) return;
  c.previewTimer += dt;
  const float h = std::sin(6.0f * c.previewTimer) / 2.0f;
  // The positive half wave lasts pi / 6, about 0.52 seconds. Giving the exit up then lets another
  // waiting object claim it during this one's negative half.
  if (h <= 0.0f) {
    ec->reservedFor = 0;
    return;
  }
  // h peaks at 0.5, so the alpha reaches 63 at most.
  const uint32_t alpha = static_cast<uint32_t>(h * 127.0f);
  DrawSilhouette(view, c.owner, ec->body->GetWorldCenter() - tc->body->GetWorldCenter(),
                 (alpha << 24) | kSilhouetteBlue);
}

// An exit keeps its reservation only while that object still teleports.
void ReleaseStaleReservation(PhysicsComponent& exit) {
  if (exit.reservedFor == 0) return;
  PhysicsComponent* holder = GetPhysicsComponent(Objects().FindObjectById(exit.reservedFor));
  // A negative time means that the holder's teleport is over; a reservation left behind would keep
  // other silhouettes from showing.
  if (!holder || holder->teleportTime < 0.0f) exit.reservedFor = 0;
}

}  // namespace

// Fits the parabola to three points: b at t = 0, a at t = 1 and a lowered mid-point m at t = 0.5.
// A rest length of 0 gives a straight line.
StringCoefficients StringCurve(const p2Vec2& a, const p2Vec2& b, float length) {
  StringCoefficients s;
  s.x0 = b.x;
  s.y0 = b.y;
  s.dx = a.x - b.x;
  if (length > kStraightStringLength) {
    s.c2 = 0.0f;
    s.c1 = a.y - b.y;
    s.length = (a - b).Length();
    return s;
  }
  p2Vec2 m = 0.5f * (a + b);
  float d = (a - b).Length();
  if (d < kTinyDistance) d = 0.0f;
  const float slack = kSagSlack * length;
  // Level anchors 1.8 apart with length 4 have a slack limit of 3.6, so m drops by (1 - 1.8 / 3.6)
  // x 4 / 2 = 1.
  if (d < slack) m.y -= (1.0f - d / slack) * length / 2.0f;
  // In that example the way over the lowered m is 2.691, still short of 3.6, so m drops by a
  // further 0.505. With a limit of 0 the ratio is set to 1, which avoids the division and adds no
  // drop.
  const float around = slack > 0.0f ? ((m - b).Length() + (a - m).Length()) / slack : 1.0f;
  if (around < 1.0f) m.y -= (1.0f - around) * length / 2.0f;
  // Solves c1 + c2 = a.y - b.y and c1 / 2 + c2 / 4 = m.y - b.y. With m 1.505 below level anchors,
  // c2 is 6.02 and c1 is -6.02.
  s.c2 = 2.0f * (a.y - b.y) - 4.0f * (m.y - b.y);
  s.c1 = (a.y - b.y) - s.c2;
  s.length = length;
  return s;
}

void AddStringSegment(void* view, const StringCoefficients& curve, float fade, bool second) {
  PhysicsRenderObjects& objects = RenderObjects();
  // Counted before the fade test, so fully faded strings still weigh on the detail choice.
  ++objects.mStringCount;
  // The previous view's count takes part so that a crowded view is coarse from its first string,
  // not just from its 31st.
  const bool low = std::max(objects.mStringCount, objects.mPreviousStringCount) >= kLowDetailFrom;
  const int32_t segments = low ? 16 : 24;
  const int32_t sides = low ? 6 : 8;
  const uint32_t alpha = static_cast<uint32_t>((1.0f - fade) * 128.0f);
  if (alpha == 0) return;
  const uint32_t colour = (std::min(alpha, 255u) << 24) | kStringGrey;

  auto centre = [&](float t) {
    // The arch is 0 at both ends and 0.1 in the middle, while the second look keeps a constant
    // depth.
    const float z = second ? kSecondStringDepth : kFirstStringArch * (1.0f - 4.0f * (t - 0.5f) * (t - 0.5f));
    return cVector{curve.x0 + curve.dx * t, curve.y0 + curve.c1 * t + curve.c2 * t * t, z, 0.0f};
  };
  // The ring's plane holds the depth axis and the normal of the first
  // segment, so the tube shows its width to the camera.
  const cVector c0 = centre(0.0f), c1 = centre(1.0f / static_cast<float>(segments));
  p2Vec2 along(c1.x - c0.x, c1.y - c0.y);
  // Coincident points have no direction; the x axis stands in so that the normal stays usable.
  if (along.Normalize() < kTinyDistance) along.Set(1.0f, 0.0f);
  const p2Vec2 normal(-along.y, along.x);

  // With 8 sides a strip has 10 pairs, counted from 0: pair 8 comes back to the starting angle
  // with v at 4096 and closes the tube, and pair 9 overlaps the first face.
  const int32_t ring = sides + 2;
  // Reused from string to string: the sink copies what it is given.
  static std::vector<PrimitiveVertex> strips;
  strips.clear();
  strips.reserve(static_cast<size_t>(segments * ring * 2));
  for (int32_t i = 0; i < segments; ++i) {
    for (int32_t k = 0; k < ring; ++k) {
      const float angle = kTwoPi * static_cast<float>(k) / static_cast<float>(sides);
      const float across = kTubeRadius * std::cos(angle), deep = kTubeRadius * std::sin(angle);
      for (int32_t end = 0; end < 2; ++end) {
        const float t = static_cast<float>(i + end) / static_cast<float>(segments);
        const cVector p = centre(t);
        PrimitiveVertex v;
        v.x = p.x + across * normal.x;
        v.y = p.y + across * normal.y;
        v.z = p.z + deep;
        v.colour = colour;
        // For a sagging string this follows the rest length, so the number of repeats holds while
        // the anchors move: length 4 gives about 19.3.
        v.u = Texels(t * curve.length * kTextureRepeat);
        v.v = Texels(static_cast<float>(k) / static_cast<float>(sides));
        strips.push_back(v);
      }
    }
  }
  const auto slot = second ? PhysicsRenderObjects::kString2 : PhysicsRenderObjects::kString1;
  Submit(view, TransientPrimitive::kStrips, objects.Get(slot), strips, ring * 2);
}

// Emits 20 vertices: a full-size front face at depth 0.15, then the four sides of a shaft 0.8 as
// wide, running back to -0.85. The frame's own depth, rows[3][2], is left out.
void DrawAxlePeg(void* view, const float (&rows)[4][4], bool hinged, float fade) {
  const uint32_t alpha = static_cast<uint32_t>((1.0f - fade) * 127.0f);
  const uint32_t colour = (std::min(alpha, 255u) << 24) | (hinged ? kAxleHinged : kAxleFixed);
  const float corners[4][2] = {
      {-kAxleHalf, -kAxleHalf}, {kAxleHalf, -kAxleHalf}, {kAxleHalf, kAxleHalf}, {-kAxleHalf, kAxleHalf}};
  const int32_t texels[4][2] = {{0, 0}, {kTexelUnit, 0}, {kTexelUnit, kTexelUnit}, {0, kTexelUnit}};
  auto vertex = [&](int corner, float scale, float depth) {
    const float x = scale * corners[corner][0], y = scale * corners[corner][1];
    PrimitiveVertex v;
    v.x = rows[3][0] + x * rows[0][0] + y * rows[1][0];
    v.y = rows[3][1] + x * rows[0][1] + y * rows[1][1];
    v.z = x * rows[0][2] + y * rows[1][2] + depth;
    v.colour = colour;
    v.u = texels[corner][0];
    v.v = texels[corner][1];
    return v;
  };
  std::vector<PrimitiveVertex> quads;
  for (int corner = 0; corner < 4; ++corner) quads.push_back(vertex(corner, 1.0f, kAxleFront));
  const int edges[4][2] = {{0, 3}, {1, 2}, {0, 1}, {3, 2}};
  for (const auto& edge : edges) {
    quads.push_back(vertex(edge[0], kAxleShaft, kAxleFront));
    quads.push_back(vertex(edge[1], kAxleShaft, kAxleFront));
    quads.push_back(vertex(edge[1], kAxleShaft, kAxleBack));
    quads.push_back(vertex(edge[0], kAxleShaft, kAxleBack));
  }
  Submit(view, TransientPrimitive::kQuads, RenderObjects().Get(PhysicsRenderObjects::kAxle), quads);
}

void RenderPhysicsView(void* view) {
  PhysicsRenderObjects& objects = RenderObjects();
  // Must precede the walk, as AddStringSegment reads both counters. The view after a crowded one
  // is therefore still coarse, and full detail returns one view later if few strings were drawn.
  objects.mPreviousStringCount = objects.mStringCount;
  objects.mStringCount = 0;
  ComponentIterator components(PluginPhysics::Get().pool);
  while (GameObjectComponent* base = components.Next()) {
    auto& c = static_cast<PhysicsComponent&>(*base);
    const bool root = c.owner->GetRoot() == c.owner;
    // Placed before the body test, so reservations and pulse timers do not depend on this
    // component having a body.
    if (c.traits.teleporter && !root) {
      ReleaseStaleReservation(c);
    } else if (c.previewTimer >= 0.0f && root) {
      DrawTeleportPreview(view, c);
    }
    if (!c.body) continue;
    if (c.traits.buildingBlock) DrawAxle(view, c);
    DrawJointStrings(view, c);
  }
}

}  // namespace gob
