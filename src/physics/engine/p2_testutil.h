// Helpers shared by the engine's tests, benchmark and fuzz target: a report
// sink that records messages, a partition that counts what it hands out, and
// scene builders (a box or circle body with its mass from its shape) on the
// world the game steps.
#ifndef ZANVIL_PHYSICS_ENGINE_P2_TESTUTIL_H_
#define ZANVIL_PHYSICS_ENGINE_P2_TESTUTIL_H_

#include <cstdlib>
#include <string>
#include <vector>

#include "physics/engine/p2_joint.h"
#include "physics/engine/p2_memory.h"
#include "physics/engine/p2_shape.h"
#include "physics/world/p2_world.h"

class ReportCapture {
 public:
  ReportCapture() {
    Messages().clear();
    p2SetReportFunction([](const char* message) { Messages().push_back(message); });
  }
  ~ReportCapture() { p2SetReportFunction(nullptr); }
  static std::vector<std::string>& Messages() {
    static std::vector<std::string> messages;
    return messages;
  }
  bool Saw(const std::string& part) const {
    for (const std::string& m : Messages()) {
      if (m.find(part) != std::string::npos) return true;
    }
    return false;
  }
};

class CountingPartition : public p2PartitionAllocator {
 public:
  void* Allocate(size_t size, const char* source, int line) override {
    lastSource = source;
    lastLine = line;
    if (limit >= 0 && static_cast<long>(size) + held > limit) return nullptr;
    ++outstanding;
    held += static_cast<long>(size);
    auto* raw = static_cast<size_t*>(std::malloc(size + 16));
    raw[0] = size;
    return reinterpret_cast<char*>(raw) + 16;
  }
  void Free(void* block) override {
    auto* raw = reinterpret_cast<size_t*>(static_cast<char*>(block) - 16);
    --outstanding;
    held -= static_cast<long>(raw[0]);
    std::free(raw);
  }
  long outstanding = 0;
  long held = 0;
  long limit = -1;
  const char* lastSource = nullptr;
  int lastLine = 0;
};

// World box used by most scenes.
inline p2AABB TestWorldBox() {
  p2AABB box;
  box.lowerBound.Set(-150.0f, -100.0f);
  box.upperBound.Set(150.0f, 100.0f);
  return box;
}

// A body at position carrying the one shape, its mass from that shape.
inline p2Body* AddBody(p2World* world, const p2Vec2& position, float angle, p2ShapeDef* shape, float density,
                       float friction, float restitution) {
  p2BodyDef bd;
  bd.position = position;
  bd.angle = angle;
  p2Body* b = world->CreateBody(&bd);
  if (!b) return nullptr;
  shape->density = density;
  shape->friction = friction;
  shape->restitution = restitution;
  world->CreateShape(b, shape);
  b->SetMassFromShapes();
  return b;
}

inline p2Body* AddBox(p2World* world, const p2Vec2& position, float hx, float hy, float density,
                      float angle = 0.0f, float friction = 0.2f, float restitution = 0.0f) {
  p2PolygonDef sd;
  sd.SetAsBox(hx, hy);
  return AddBody(world, position, angle, &sd, density, friction, restitution);
}

inline p2Body* AddCircle(p2World* world, const p2Vec2& position, float radius, float density,
                         float friction = 0.2f, float restitution = 0.0f) {
  p2CircleDef sd;
  sd.radius = radius;
  return AddBody(world, position, 0.0f, &sd, density, friction, restitution);
}

// A body with one box shape and no mass: ground, walls, ramps.
inline p2Body* AddStaticBox(p2World* world, const p2Vec2& center, float hx, float hy, float angle = 0.0f,
                            float friction = 0.6f) {
  p2BodyDef def;
  p2Body* body = world->CreateBody(&def);
  p2PolygonDef box;
  box.SetAsBox(hx, hy, center, angle);
  box.friction = friction;
  world->CreateShape(body, &box);
  return body;
}

// A chain of `links` thin boxes at height y, the first hinged to `anchor` at
// x = 0, each to the one before; with collideConnected neighbours collide.
inline p2Body* AddBoxChain(p2World* world, p2Body* anchor, int links, float y, bool collideConnected) {
  p2Body* previous = anchor;
  for (int i = 0; i < links; ++i) {
    p2Body* link = AddBox(world, p2Vec2(0.5f + static_cast<float>(i), y), 0.5f, 0.125f, 20.0f, 0.0f, 0.6f);
    p2RevoluteJointDef jd;
    jd.Initialize(previous, link, p2Vec2(static_cast<float>(i), y));
    jd.collideConnected = collideConnected;
    world->CreateJoint(&jd);
    previous = link;
  }
  return previous;
}

// A pyramid of unit boxes standing on y = 0, `rows` wide at the bottom.
inline void AddBoxPyramid(p2World* world, int rows, float friction = 0.6f) {
  for (int row = 0; row < rows; ++row) {
    const int count = rows - row;
    for (int i = 0; i < count; ++i) {
      const float x = (static_cast<float>(i) - 0.5f * static_cast<float>(count - 1)) * 1.05f;
      AddBox(world, p2Vec2(x, 0.5f + static_cast<float>(row)), 0.5f, 0.5f, 1.0f, 0.0f, friction);
    }
  }
}

#endif  // ZANVIL_PHYSICS_ENGINE_P2_TESTUTIL_H_
