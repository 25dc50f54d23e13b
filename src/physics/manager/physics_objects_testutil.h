// Small stand-in game objects for the physics module's tests: a pool of
// objects with part chains, physics state and descriptor values, behind a
// PhysicsGameLink, plus a memory map holding "Partition2DPhysics".
#ifndef ZANVIL_PHYSICS_MANAGER_PHYSICS_OBJECTS_TESTUTIL_H_
#define ZANVIL_PHYSICS_MANAGER_PHYSICS_OBJECTS_TESTUTIL_H_

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "framework/memory/memory_map.h"
#include "physics/manager/c2d_physics_manager.h"
#include "physics/manager/physics_game_link.h"

// The manager sees objects only through opaque gob::GameObject handles; the
// tests' own object is a separate type so the game's class has one definition.
class TestObject {
 public:
  datamodel::ReferenceTarget target;  // first, so a target converts back
  uint32_t flags = 0;
  int32_t role = 0;
  // A lone object is its own root; Make points this at the head of a chain when the object becomes
  // a part.
  TestObject* root = this;
  TestObject* nextPart = nullptr;
  bool hasPhysics = true;
  PhysicsSharedState physics;
  PhysicsTraits traits;
  std::string event;
  float worldY = 0.0f;
  bool hasVfx = false;
  std::vector<int32_t> effectEvents;
  int aiResets = 0;
  // How the body is (re)built: a box of these half extents at the start
  // transform; radius > 0 makes a circle instead.
  float hx = 0.5f, hy = 0.5f, radius = 0.0f, density = 1.0f;
};

// A handle is the TestObject's own address under another pointer type, and Obj undoes the cast
// exactly. It must not be dereferenced as a gob::GameObject, since no such object lives there.
inline gob::GameObject* Handle(TestObject* object) { return reinterpret_cast<gob::GameObject*>(object); }
inline TestObject* Obj(gob::GameObject* handle) { return reinterpret_cast<TestObject*>(handle); }

// Owns the objects and answers the manager's questions about them from their plain fields. Calls
// with an outside effect are recorded in counters and lists (destroyed, teleports, forgets,
// effectEvents), so a test can check them afterwards.
class TestObjects : public PhysicsGameLink {
 public:
  TestObjects() { SetPhysicsGameLink(this); }
  // The link is withdrawn first, so GetPhysicsGameLink no longer leads here while the references
  // are parked. The objects themselves are freed after this body, when the members go.
  ~TestObjects() override {
    SetPhysicsGameLink(nullptr);
    for (auto& o : objects) datamodel::ParkObjectReferences(&o->target);
  }

  // Adds an object at the end of the pool. The pool holds pointers, so an object keeps its address
  // when the vector grows, which handles, root and nextPart rely on. With a root given, the object
  // joins the end of that chain: Make(1), then 2 and 3 with object 1 as root, links 1 to 2 to 3.
  TestObject* Make(uint32_t id, TestObject* rootOf = nullptr) {
    objects.push_back(std::make_unique<TestObject>());
    TestObject* o = objects.back().get();
    o->target.id = id;
    if (rootOf) {
      // The given object itself becomes the root, not its own root, so pass the head of a chain.
      o->root = rootOf;
      TestObject* last = rootOf;
      while (last->nextPart) last = last->nextPart;
      last->nextPart = o;
    }
    return o;
  }

  // Builds the object's body at (x, y) through the manager.
  p2Body* Build(TestObject* o, float x, float y, float angle = 0.0f) {
    p2BodyDef bd;
    bd.position.Set(x, y);
    bd.angle = angle;
    p2PolygonDef box;
    box.SetAsBox(o->hx, o->hy);
    box.density = o->density;
    box.filter.categoryBits = static_cast<uint16_t>(o->physics.categoryBits);
    p2CircleDef circle;
    circle.radius = o->radius;
    circle.density = o->density;
    // The manager takes an array of definition pointers; the address of this one pointer serves as
    // an array of length one. Both definitions live until CreateBody returns.
    const p2ShapeDef* def = o->radius > 0.0f ? static_cast<const p2ShapeDef*>(&circle) : &box;
    p2Body* body = PhysicsManager().CreateBody(&bd, Handle(o), &def, 1);
    // The ready flag is set only when a body came back, so a refused creation leaves the state as
    // it was.
    if (body) o->physics.flags |= PhysicsSharedState::kBodyReady;
    return body;
  }

  gob::GameObject* FirstObject() override { return Handle(Next(0)); }
  // Finds the handle by a linear search and gives the object after it. A handle that is no longer
  // in the pool gives null, which ends the walk, so code that destroys objects while walking has
  // to fetch the next one first.
  gob::GameObject* NextObject(gob::GameObject* object) override {
    for (size_t i = 0; i < objects.size(); ++i) {
      if (Handle(objects[i].get()) == object) return Handle(Next(i + 1));
    }
    return nullptr;
  }
  gob::GameObject* Root(gob::GameObject* object) override { return Handle(Obj(object)->root); }
  gob::GameObject* NextPart(gob::GameObject* object) override { return Handle(Obj(object)->nextPart); }
  PhysicsSharedState* Physics(gob::GameObject* object) override {
    // Null tells the caller that the object has no physics at all, which differs from a state
    // whose body is null.
    return Obj(object)->hasPhysics ? &Obj(object)->physics : nullptr;
  }
  const PhysicsTraits* Traits(gob::GameObject* object) override {
    TestObject* o = Obj(object);
    // Refreshed on each call, because assigning to the event string can move its characters. The
    // pointer holds until the string next changes.
    o->traits.collisionEvent = o->event.c_str();
    return &o->traits;
  }
  uint32_t Id(gob::GameObject* object) override { return Obj(object)->target.id; }
  int32_t Role(gob::GameObject* object) override { return Obj(object)->role; }
  uint32_t Flags(gob::GameObject* object) override { return Obj(object)->flags; }
  void SetFlags(gob::GameObject* object, uint32_t flags) override { Obj(object)->flags = flags; }
  // Looks at bit 0 of the root's flags, so a part answers for its whole chain and its own flags
  // don't count.
  bool IsRootObjectMarked(gob::GameObject* object) override { return (Obj(object)->root->flags & 1) != 0; }
  datamodel::ReferenceTarget* Target(gob::GameObject* object) override { return &Obj(object)->target; }
  gob::GameObject* FromTarget(datamodel::ReferenceTarget* target) override {
    // Correct only while target is the first member of TestObject, so that both share one address.
    return Handle(reinterpret_cast<TestObject*>(target));
  }
  // Destroys the given part and those after it in the chain; parts before it stay. The first pass
  // releases bodies and references and notes the ids while the objects still exist, the second
  // takes them out of the pool.
  void DestroyObject(gob::GameObject* object) override {
    for (TestObject* part = Obj(object); part; part = part->nextPart) {
      // Without a world there is nothing to hand the body back to, so the pointer is just dropped
      // below.
      if (part->physics.body && PhysicsManager().GetWorld())
        PhysicsManager().GetWorld()->DestroyBody(part->physics.body);
      part->physics.body = nullptr;
      datamodel::ParkObjectReferences(&part->target);
      destroyed.push_back(part->target.id);
    }
    // The chain is copied out before erasing, since erasing an object frees the nextPart that
    // leads to the following one.
    std::vector<TestObject*> chain;
    for (TestObject* part = Obj(object); part; part = part->nextPart) chain.push_back(part);
    for (TestObject* part : chain) {
      for (size_t i = 0; i < objects.size(); ++i) {
        if (objects[i].get() == part) {
          objects.erase(objects.begin() + static_cast<std::ptrdiff_t>(i));
          // The erase shifts the later entries down, so the search ends here and starts again from
          // zero for the next part.
          break;
        }
      }
    }
  }
  void SetWorldPositionY(gob::GameObject* object, float y) override { Obj(object)->worldY = y; }
  void CreateBody(gob::GameObject* object) override {
    TestObject* o = Obj(object);
    // An object that already has a body keeps it, so a repeated call does not make a second one.
    if (!o->hasPhysics || o->physics.body) return;
    const PhysicsSharedState& st = o->physics;
    // The first column of a rotation matrix is (cos, sin), so atan2 of its y and x gives the angle
    // back: (0, 1) gives a quarter turn.
    Build(o, st.startPosition.x, st.startPosition.y,
          std::atan2(st.startRotation.col1.y, st.startRotation.col1.x));
  }
  void UpdateObjectMatrix(gob::GameObject*, bool) override {}
  void ResetAI(gob::GameObject* object) override { ++Obj(object)->aiResets; }
  void ReleaseEffects(gob::GameObject*) override {}
  // -1 marks a stop in the same list that holds the purposes of sent events, which keeps their
  // order visible to a test.
  void StopEffectsOnDestruction(gob::GameObject* object) override { Obj(object)->effectEvents.push_back(-1); }
  bool SendEffectEvent(gob::GameObject* object, int32_t purpose, float, float) override {
    TestObject* o = Obj(object);
    // An object without effects refuses the event and records nothing.
    if (!o->hasVfx) return false;
    o->effectEvents.push_back(purpose);
    return true;
  }
  void OnTeleporterContact(gob::GameObject* teleporter, gob::GameObject* other) override {
    teleports.emplace_back(Obj(teleporter)->target.id, Obj(other)->target.id);
  }
  void ForgetWorldBodies() override { ++forgets; }

  std::vector<std::unique_ptr<TestObject>> objects;
  std::vector<uint32_t> destroyed;
  std::vector<std::pair<uint32_t, uint32_t>> teleports;
  int forgets = 0;

 private:
  TestObject* Next(size_t from) { return from < objects.size() ? objects[from].get() : nullptr; }
};

// A memory map whose one container holds the physics partition.
class PhysicsTestMemory {
 public:
  class Host : public IMemoryMapHost {
   public:
    // Rounds the address up to a multiple of 128: an address ending in 5 gives 5 + 127 = 132,
    // masked to 128. At most 127 of the 256 spare bytes are skipped, so the requested size still
    // fits.
    void* Alloc(uint32_t size, uint32_t) override {
      blocks.push_back(std::unique_ptr<char[]>(new char[size + 256]));
      return reinterpret_cast<void*>((reinterpret_cast<uintptr_t>(blocks.back().get()) + 127) &
                                     ~uintptr_t{127});
    }
    // Blocks stay owned by the list until the host goes, so there is nothing to release here.
    void Free(void*, uint32_t) override {}
    void ReportError(const char* text) override { errors.push_back(text); }
    void ReportInfo(const char*) override {}
    std::vector<std::unique_ptr<char[]>> blocks;
    std::vector<std::string> errors;
  };

  // Passing false gives the partition another name, for tests of a map that lacks the physics
  // partition. The default size is 800 KiB.
  explicit PhysicsTestMemory(bool withPartition = true, uint32_t size = 819200)
      : partition({withPartition ? c2DPhysicsManager::kPartitionName : "PartitionOther", PartitionKind::Heap,
                   16, size},
                  true) {
    MemoryMap::SetHost(&host);
    // The tree is put together from the map down to the partition before the map is registered and
    // activated by name.
    map.AddGroup(&group);
    group.AddContainer(&container);
    container.AddPartition(&partition);
    MemoryMap::Register(&map);
    MemoryMap::Activate("PhysicsTestMap");
    MemoryMap::SwitchInContainer("PhysicsTestContainer");
  }
  ~PhysicsTestMemory() {
    // The map is taken out of the registry while it still exists; the map and its tree are members
    // and are destroyed after this body.
    MemoryMap::Unregister(&map);
    MemoryMap::SetHost(nullptr);
  }

  // Declared first and so destroyed last: the blocks it owns outlive the map and the partition
  // that use them.
  Host host;
  MemoryMap map{"PhysicsTestMap"};
  MemoryGroup group{"PhysicsTestGroup", 0};
  MemoryContainer container{"PhysicsTestContainer"};
  MemoryPartition partition;
};

#endif  // ZANVIL_PHYSICS_MANAGER_PHYSICS_OBJECTS_TESTUTIL_H_
