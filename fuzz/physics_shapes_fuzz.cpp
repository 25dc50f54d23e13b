// Shape definitions as level data would give them: a polygon and a circle
// from raw bytes. Definitions that fail validation must be refused; ones
// that pass must collide, measure and simulate without non-finite results.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

#include "fuzz/fuzz_quiet.h"
#include "physics/engine/p2_contact.h"
#include "physics/engine/p2_distance.h"
#include "physics/engine/p2_testutil.h"
#include "physics/world/p2_world.h"

namespace {

// Input bytes are consumed in a fixed order to fill a polygon, a circle and one angle shared by
// both bodies. Each definition's Validate verdict is recorded first and then held against whether
// CreateShape returned a shape. Accepted shapes go straight through the collision and distance
// routines, after which the world is stepped and every body in its list is checked. Reads past the
// end give zero, so short inputs still yield complete definitions.
class Reader {
 public:
  Reader(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  float Float() {
    float f = 0.0f;
    if (pos_ + sizeof(f) <= size_) std::memcpy(&f, data_ + pos_, sizeof(f));
    // Advances even when fewer than 4 bytes remain: with 6 bytes and the position at 4, this
    // returns 0 and moves to 8, so later reads give zero too.
    pos_ += sizeof(f);
    return f;
  }
  uint8_t Byte() { return pos_ < size_ ? data_[pos_++] : 0; }

 private:
  const uint8_t* data_;
  size_t size_;
  size_t pos_ = 0;
};

void Check(bool ok) {
  if (!ok) __builtin_trap();
}

void QuietReport(const char*) {}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  ZanvilFuzzQuiet();
  p2SetReportFunction(QuietReport);
  Reader in(data, size);
  p2PolygonDef polygon;
  polygon.vertexCount = in.Byte() % 12;
  // vertexCount can be 0 to 11. Only the loop stops at the array limit; the count itself stays as
  // read, so Validate gets to judge it.
  for (int i = 0; i < polygon.vertexCount && i < kP2MaxPolygonVertices; ++i) {
    polygon.vertices[i].Set(in.Float(), in.Float());
  }
  polygon.density = in.Float();
  p2CircleDef circle;
  circle.radius = in.Float();
  circle.localPosition.Set(in.Float(), in.Float());
  circle.density = in.Float();
  float angle = in.Float();

  const char* message = nullptr;
  bool polygonOk = polygon.Validate(&message);
  bool circleOk = circle.Validate(&message);
  {
    // The inner scope destroys the world before the report function is reset.
    p2World world(TestWorldBox(), p2Vec2(0.0f, -10.0f));
    p2BodyDef def;
    def.angle = angle;
    p2Body* a = world.CreateBody(&def);
    p2Shape* shapeA = world.CreateShape(a, &polygon);
    Check((shapeA != nullptr) == polygonOk);
    a->SetMassFromShapes();
    def.position.Set(0.5f, 0.5f);
    p2Body* b = world.CreateBody(&def);
    p2Shape* shapeB = world.CreateShape(b, &circle);
    Check((shapeB != nullptr) == circleOk);
    b->SetMassFromShapes();

    if (shapeA && shapeB) {
      p2Manifold m;
      p2CollidePolygonAndCircle(&m, static_cast<p2PolygonShape*>(shapeA), a->GetXForm(),
                                static_cast<p2CircleShape*>(shapeB), b->GetXForm());
      p2Vec2 x1, x2;
      p2Distance(&x1, &x2, shapeA, a->GetXForm(), shapeB, b->GetXForm());
    }
    if (shapeA) {
      p2Manifold m;
      p2XForm other(p2Vec2(0.3f, 0.2f), p2Mat22(0.4f));
      // The polygon is collided with itself under a second transform, shifted and turned by 0.4
      // radians, so this path runs even when the circle was refused.
      p2CollidePolygons(&m, static_cast<p2PolygonShape*>(shapeA), a->GetXForm(),
                        static_cast<p2PolygonShape*>(shapeA), other);
      for (int i = 0; i < m.pointCount; ++i) Check(m.points[i].localPoint1.IsValid());
    }
    for (int i = 0; i < 5; ++i) world.Step(1.0f / 60.0f);
    for (p2Body* body = world.mBodyList; body; body = body->GetNext()) {
      // Shapes that validate may still be too large for the world box and
      // freeze; they must never hold a non-finite value.
      Check(body->GetWorldCenter().IsValid());
      Check(body->mLinearVelocity.IsValid());
    }
  }
  p2SetReportFunction(nullptr);
  return 0;
}
