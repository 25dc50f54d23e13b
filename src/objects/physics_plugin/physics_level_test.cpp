// A generated level built the way the physics plug-in builds it: each part's
// body comes from its stored descriptor once its outline resource is there,
// in the edit state while the player builds, and again from the descriptors
// when play starts.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "objects/physics_plugin/physics_part.h"
#include "physics/manager/physics_test_objects.h"

namespace {

using datamodel::PluginPhysicsDescriptor;

// Stored data of the level: descriptors and their polygons in one block.
class LevelData {
 public:
  LevelData() : bytes(16384, 0), block{bytes.data(), static_cast<uint32_t>(bytes.size()), true} {}

  // Polygons from outlines; answers the descriptor.
  PluginPhysicsDescriptor* Descriptor(const std::vector<std::vector<p2Vec2>>& outlines) {
    uint32_t shapesAt = Take(static_cast<uint32_t>(16 * outlines.size()));
    for (size_t i = 0; i < outlines.size(); ++i) {
      uint32_t at = Take(static_cast<uint32_t>(8 * outlines[i].size()));
      std::memcpy(bytes.data() + at, outlines[i].data(), 8 * outlines[i].size());
      datamodel::PluginPhysicsShape shape{};
      shape.Vertices.items.value = at;
      shape.Vertices.count = static_cast<uint32_t>(outlines[i].size());
      std::memcpy(bytes.data() + shapesAt + 16 * i, &shape, sizeof(shape));
    }
    descriptors.push_back(std::make_unique<PluginPhysicsDescriptor>());
    PluginPhysicsDescriptor* d = descriptors.back().get();
    *d = PluginPhysicsDescriptor{};
    d->Shape = 1;
    d->Polygons.items.value = outlines.empty() ? 0 : shapesAt;
    d->Polygons.count = static_cast<uint32_t>(outlines.size());
    d->Mass = 1.0f;
    d->Friction = 0.5f;
    return d;
  }

  std::vector<uint8_t> bytes;
  datamodel::StoredBlock block;
  std::vector<std::unique_ptr<PluginPhysicsDescriptor>> descriptors;

 private:
  uint32_t Take(uint32_t size) {
    uint32_t at = mNext;
    mNext += (size + 7) & ~7u;
    return at;
  }
  uint32_t mNext = 16;
};

std::vector<p2Vec2> BoxOutline(float hx, float hy) { return {{-hx, -hy}, {hx, -hy}, {hx, hy}, {-hx, hy}}; }

std::vector<uint8_t> GocBytes(const std::vector<p2Vec2>& outline) {
  std::vector<uint8_t> out(68, 0);
  uint32_t one = 1, n = static_cast<uint32_t>(outline.size());
  std::memcpy(out.data(), &one, 4);
  std::memcpy(out.data() + 4, &n, 4);
  size_t at = out.size();
  out.resize(at + 8 * outline.size());
  std::memcpy(out.data() + at, outline.data(), 8 * outline.size());
  return out;
}

// Test objects whose bodies come from descriptors, as the plug-in builds them.
class LevelObjects : public TestObjects {
 public:
  struct Part {
    GameObject* object;
    PluginPhysicsDescriptor* descriptor;
    const std::vector<uint8_t>* asset = nullptr;  // named outline resource
    bool assetLoaded = true;
  };

  GameObject* Add(uint32_t id, PluginPhysicsDescriptor* d, float x, float y, GameObject* root = nullptr) {
    GameObject* o = Make(id, root);
    o->physics.startPosition.Set(x, y);
    o->physics.startRotation.SetIdentity();
    parts.push_back(Part{o, d});
    return o;
  }

  Part* Find(GameObject* o) {
    for (Part& p : parts) {
      if (p.object == o) return &p;
    }
    return nullptr;
  }

  // One plug-in update: build what can be built.
  void Update() {
    for (Part& p : parts) {
      if (p.object->physics.body || (p.object->physics.flags & PhysicsSharedState::kBodyReady)) continue;
      if (!p.assetLoaded) continue;
      CreateBody(p.object);
      if (p.object->physics.body && PhysicsManager().GetEditMode())
        PhysicsManager().EnableBodyTree(p.object->physics.body);
    }
  }

  void CreateBody(GameObject* o) override {
    Part* p = Find(o);
    if (!p || o->physics.body) return;
    gob::CollisionOutlines outlines;
    const char* error = nullptr;
    bool haveOutlines =
        p->asset &&
        gob::ValidateOutlines(p->asset->data(), static_cast<uint32_t>(p->asset->size()), &outlines, &error);
    PartBodyRequest r;
    r.object = o;
    r.descriptor = p->descriptor;
    r.block = &data->block;
    r.outlines = haveOutlines ? &outlines : nullptr;
    r.editMode = PhysicsManager().GetEditMode() != 0;
    r.state = &o->physics;
    GameObject* target = nullptr;
    if (p->descriptor->Joint.Attach == 1 && o->root != o) target = o->root;
    if (target && target->physics.body) r.jointTarget = target->physics.body;
    BuildPartBody(PhysicsManager(), r);
    o->physics.flags |= PhysicsSharedState::kBodyReady;
  }

  LevelData* data = nullptr;
  std::vector<Part> parts;
};

class LevelTest : public ::testing::Test {
 protected:
  void SetUp() override {
    objects.data = &level;
    PhysicsManager().Init(nullptr);
    PhysicsManager().Start();
  }
  void TearDown() override {
    PhysicsManager().Stop();
    PhysicsManager().SetEditMode(0);
  }
  void Play(int updates) {
    for (int u = 0; u < updates; ++u) {
      PhysicsManager().ProcessPendingRemovals();
      for (int i = 0; i < 4; ++i) PhysicsManager().GetWorld()->Step(1.0f / 120.0f);
      for (p2Body* b = PhysicsManager().GetWorld()->GetBodyList(); b; b = b->GetNext()) {
        b->mForce.SetZero();
        b->mTorque = 0.0f;
      }
    }
  }

  PhysicsTestMemory memory;
  LevelData level;
  LevelObjects objects;
};

TEST_F(LevelTest, GeneratedLevelBuildsEditsAndPlays) {
  // The ground: massless, so static.
  PluginPhysicsDescriptor* ground = level.Descriptor({BoxOutline(40, 0.5f)});
  ground->Mass = 0.0f;
  objects.Add(1, ground, 0, -0.5f);
  // A box, a circle, and a concave outline named as a resource not yet loaded.
  objects.Add(2, level.Descriptor({BoxOutline(0.5f, 0.5f)}), -10, 3);
  PluginPhysicsDescriptor* circle = level.Descriptor({});
  circle->Shape = 0;
  circle->Circle.Radius = 0.5f;
  objects.Add(3, circle, -8, 3);
  std::vector<uint8_t> lShape = GocBytes({{0, 0}, {2, 0}, {2, 1}, {1, 1}, {1, 2}, {0, 2}});
  GameObject* concave = objects.Add(4, level.Descriptor({}), -5, 3);
  objects.parts.back().asset = &lShape;
  objects.parts.back().assetLoaded = false;
  // A multi-part entry: a root and one part per joint type, attached to it.
  GameObject* root = objects.Add(10, level.Descriptor({BoxOutline(3, 0.25f)}), 5, 6);
  std::vector<GameObject*> jointed;
  for (int type = 0; type <= 5; ++type) {
    PluginPhysicsDescriptor* d = level.Descriptor({BoxOutline(0.2f, 0.2f)});
    d->Joint.Attach = 1;
    d->Joint.Type = type;
    d->Joint.MaxDistance = 1.0f;
    d->Joint.Offset = {0.0f, 0.3f};
    jointed.push_back(
        objects.Add(static_cast<uint32_t>(11 + type), d, 2.5f + static_cast<float>(type), 5.5f, root));
  }
  // Two building blocks on the same layer, touching.
  PluginPhysicsDescriptor* block = level.Descriptor({BoxOutline(0.5f, 0.5f)});
  block->BuildingBlock = 1;
  block->BuildingBlockLayer1 = 1;
  GameObject* b1 = objects.Add(30, block, 20, 0.5f);
  GameObject* b2 = objects.Add(31, block, 20.99f, 0.5f);
  float depth = 0.0f;
  for (GameObject* b : {b1, b2}) {
    PartFilter filter = PartFilterFromDescriptor(*block, "Block", &depth);
    b->traits.buildingBlock = true;
    b->physics.categoryBits = filter.category;
    b->physics.maskBits = filter.mask;
  }

  objects.Update();
  EXPECT_EQ(nullptr, concave->physics.body);
  for (LevelObjects::Part& p : objects.parts) {
    if (p.object == concave) continue;
    ASSERT_NE(nullptr, p.object->physics.body) << p.object->target.id;
    EXPECT_TRUE(p.object->physics.body->IsStatic()) << "edit state";
  }
  EXPECT_EQ(-99, b1->physics.body->GetShapeList()->mFilter.groupIndex);
  // The part joints were made only for types 0 to 5, with the root first.
  for (GameObject* part : jointed) {
    ASSERT_NE(nullptr, part->physics.joint) << part->target.id;
    EXPECT_EQ(root->physics.body, part->physics.joint->GetBody1());
  }

  // The outline arrives: the concave object is built in two convex pieces.
  objects.parts[3].assetLoaded = true;
  objects.Update();
  ASSERT_NE(nullptr, concave->physics.body);
  EXPECT_EQ(2, concave->physics.body->mShapeCount);

  // Play: the world is rebuilt from the descriptors, out of the edit state.
  PhysicsManager().ResetBodies();
  PhysicsManager().SetEditMode(0);
  for (LevelObjects::Part& p : objects.parts) p.object->physics.flags &= ~PhysicsSharedState::kBodyReady;
  PhysicsManager().RebuildWorld();
  PhysicsManager().GetWorld()->SetGravity(p2Vec2(0.0f, -10.0f));
  EXPECT_EQ(0, b1->physics.body->GetShapeList()->mFilter.groupIndex);
  int welds = 0;
  for (p2JointEdge* e = b1->physics.body->GetJointList(); e; e = e->next)
    welds += e->other == b2->physics.body;
  EXPECT_EQ(1, welds);

  Play(60);
  // Loose objects came to rest on the ground.
  for (GameObject* o : {objects.parts[1].object, objects.parts[2].object, concave}) {
    EXPECT_LT(o->physics.body->GetWorldCenter().y, 2.0f) << o->target.id;
    EXPECT_GT(o->physics.body->GetWorldCenter().y, 0.0f) << o->target.id;
  }
  // The jointed parts stayed with their root, and the welded blocks together.
  for (GameObject* part : jointed) {
    EXPECT_LT(p2Distance(part->physics.body->GetPosition(), root->physics.body->GetPosition()), 4.5f)
        << part->target.id;
  }
  EXPECT_NEAR(0.99f, b2->physics.body->GetPosition().x - b1->physics.body->GetPosition().x, 0.05f);

  // Removing the root without AutoKillChildren leaves its ordinary parts.
  root->physics.flags |= PhysicsSharedState::kRemoveRequest;
  Play(1);
  EXPECT_EQ(nullptr, root->physics.body);
  EXPECT_EQ(-1000.0f, root->worldY);
  EXPECT_NE(nullptr, jointed[0]->physics.body);
}

}  // namespace
