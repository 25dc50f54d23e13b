/*
 * Exercises the two kinds of late-bound reference: ObjectReference, which waits for a game object
 * by numeric id, and DataObjectReference, which waits for a data object by name hash and optional
 * type hash. Each test walks references through the same cycle: waiting in a bucket, bound into
 * the target's chain, parked when the target goes, then bound again. The buckets and the installed
 * directory outlive a single reference, so a test installs its FakeObjects, or clears the data
 * buckets and adds a resolver as resource observer, before it binds anything.
 */
#include "datamodel/reference/object_reference.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "tools/dare_writer/dare_writer.h"

namespace datamodel {
namespace {

// Stands in for the game objects' module: creating and destroying objects
// sends the two notifications, as its create and destroy operations do.
class FakeObjects : public GameObjectDirectory {
 public:
  // Declare a FakeObjects before the references of a test: locals die in reverse order, so the
  // references then leave their chains while the targets and the directory still exist.
  FakeObjects() { SetGameObjectDirectory(this); }
  ~FakeObjects() override { SetGameObjectDirectory(nullptr); }
  ReferenceTarget* FindObjectById(uint32_t id) override {
    auto it = live.find(id);
    return it == live.end() ? nullptr : it->second.get();
  }
  // The name is recorded before the refusal is decided, so requests counts attempts, not
  // successes.
  ReferenceTarget* CreateObjectFromEntry(uint32_t id, const char* name) override {
    requests.push_back(name);
    return refuse ? nullptr : Create(id);
  }
  // The id must not be live already, since the assignment would delete the old target without
  // parking its references. The id is set before resolving because waiting references are matched
  // by it.
  ReferenceTarget* Create(uint32_t id) {
    auto& slot = live[id];
    slot = std::make_unique<ReferenceTarget>();
    slot->id = id;
    ResolveObjectReferences(slot.get());
    return slot.get();
  }
  // Parking comes before the erase, as it walks the chain held by the target. The id must be live:
  // operator[] would otherwise insert an empty slot and pass on a null pointer.
  void Destroy(uint32_t id) {
    ParkObjectReferences(live[id].get());
    live.erase(id);
  }
  std::map<uint32_t, std::unique_ptr<ReferenceTarget>> live;
  std::vector<std::string> requests;
  bool refuse = false;
};

TEST(ObjectReference, WaitsBindsParksAndBindsAgain) {
  FakeObjects objects;
  ObjectReference ref;
  ref.BindById(0x42);
  EXPECT_EQ(ref.object, nullptr);
  ReferenceTarget* first = objects.Create(0x42);
  EXPECT_EQ(ref.object, first);
  EXPECT_EQ(first->references, &ref);
  objects.Destroy(0x42);
  EXPECT_EQ(ref.object, nullptr);
  // The id survives the loss of the object; it is what lets the second object with 0x42 pick the
  // reference up.
  EXPECT_EQ(ref.id, 0x42u);
  ReferenceTarget* second = objects.Create(0x42);
  EXPECT_EQ(ref.object, second);
  // Bound at once when the object exists.
  ObjectReference late;
  late.BindById(0x42);
  EXPECT_EQ(late.object, second);
}

TEST(ObjectReference, SharedObjectAndMovingBetweenObjects) {
  FakeObjects objects;
  ReferenceTarget* a = objects.Create(1);
  ReferenceTarget* b = objects.Create(2);
  ObjectReference r1;
  ObjectReference r2;
  r1.BindToObject(a);
  // Bind copies the target of another reference, so r2 joins a's chain and stays there when r1
  // leaves it.
  r2.Bind(r1);
  EXPECT_EQ(r2.object, a);
  r1.Unbind();
  EXPECT_EQ(r1.id, 0u);
  EXPECT_EQ(a->references, &r2);
  r1.BindToObject(a);
  r2.BindToObject(b);  // leaves a's chain first
  EXPECT_EQ(a->references, &r1);
  EXPECT_EQ(r1.next, nullptr);
  EXPECT_EQ(b->references, &r2);
  r2.BindToObject(a);
  // Both references now sit in a's chain, and destroying it has to park the two of them under id
  // 1.
  objects.Destroy(1);
  EXPECT_EQ(r1.object, nullptr);
  EXPECT_EQ(r2.object, nullptr);
  EXPECT_EQ(r1.id, 1u);
  EXPECT_EQ(r2.id, 1u);
  {
    // Goes out of scope while still waiting for id 1; Create(1) below walks that bucket and would
    // reach a dead reference had it stayed linked.
    ObjectReference gone;
    gone.BindById(1);
  }  // unbinds itself from the bucket
  objects.Create(1);
  EXPECT_NE(r1.object, nullptr);
  EXPECT_NE(r2.object, nullptr);
}

TEST(ObjectReference, BucketNeighboursBindOnlyOnExactIds) {
  FakeObjects objects;
  ObjectReference low;
  ObjectReference high;
  // 0x105 and 0x205 share the low byte 0x05, so creating one must compare the full id before it
  // binds a waiter.
  low.BindById(0x105);
  high.BindById(0x205);
  objects.Create(0x205);
  EXPECT_EQ(low.object, nullptr);
  EXPECT_NE(high.object, nullptr);
  objects.Create(0x105);
  EXPECT_NE(low.object, nullptr);
}

// A percent sign followed by hex digits is read as the id itself, so "%1a2b" gives 0x1A2B. "%zz"
// holds no hex number and is hashed whole, percent sign included; hashing ignores case.
TEST(ObjectReference, IdentifierFromName) {
  EXPECT_EQ(GameObjectIdFromName("%1a2b"), 0x1A2Bu);
  EXPECT_EQ(GameObjectIdFromName("%zz"), HashNameNoCase("%zz"));
  EXPECT_EQ(GameObjectIdFromName("Abc"), HashNameNoCase("abc"));
}

// A refused request keeps the name pending, so the next Update asks again; a successful one clears
// it. Hence two requests for "%10" over three updates, and an object with id 0x10.
TEST(ObjectReference, SpawnerKeepsOnePendingNameUntilAnObjectComes) {
  FakeObjects objects;
  NamedObjectSpawner spawner;
  spawner.Update();
  EXPECT_TRUE(objects.requests.empty());
  objects.refuse = true;
  spawner.CreateGameObjectByName("%10");
  spawner.Update();
  EXPECT_EQ(spawner.spawned(), nullptr);
  objects.refuse = false;
  spawner.Update();
  ASSERT_NE(spawner.spawned(), nullptr);
  EXPECT_EQ(spawner.spawned()->id, 0x10u);
  spawner.Update();
  EXPECT_EQ(objects.requests, (std::vector<std::string>{"%10", "%10"}));
}

TEST(DataObjectReference, BindOnActivationAndParkOnDeactivation) {
  BindDataTypes();
  ClearDataObjectReferenceBuckets();
  DataObjectReferenceResolver resolver;
  // The resolver has to be observing before Activate, because it binds the waiting references when
  // the resource becomes active.
  AddResourceObserver(&resolver);
  std::vector<uint8_t> b;
  std::string error;
  ASSERT_TRUE(dare_writer::BuildDare("object spot Vector_3D { } object tint ColourRGBA { }", &b, &error))
      << error;
  uint32_t spot = HashNameNoCase("spot");
  DataObjectReference typed;
  DataObjectReference any;
  DataObjectReference wrongType;
  typed.Add(HashNameNoCase("Vector_3D"), spot);
  // A type hash of 0 accepts an object of whatever type has the name; on binding, typeHash takes
  // the type found.
  any.Add(0, spot);
  wrongType.Add(HashNameNoCase("ColourRGBA"), spot);

  uint32_t size = static_cast<uint32_t>(b.size());
  ASSERT_TRUE(DaRe::Load(b.data(), size));
  ASSERT_TRUE(DaRe::Activate(b.data(), size));
  DataObject* object = FindDataObject("Vector_3D", "spot");
  EXPECT_EQ(typed.object, object);
  EXPECT_EQ(any.object, object);
  EXPECT_EQ(any.typeHash, HashNameNoCase("Vector_3D"));
  EXPECT_EQ(wrongType.object, nullptr);
  DataObjectReference late;
  late.Add(0, HashNameNoCase("tint"));
  EXPECT_EQ(late.object, FindDataObject("ColourRGBA", "tint"));

  ASSERT_TRUE(DaRe::Deactivate(b.data(), size));
  EXPECT_EQ(typed.object, nullptr);
  EXPECT_EQ(any.object, nullptr);
  EXPECT_EQ(late.object, nullptr);
  ASSERT_TRUE(DaRe::Activate(b.data(), size));
  EXPECT_EQ(typed.object, FindDataObject("Vector_3D", "spot"));
  typed.Remove();
  EXPECT_EQ(typed.object, nullptr);
  // Unloads while the data is still active; a reference that was bound must end up null here too.
  DaRe::Unload(b.data(), size);
  RemoveResourceObserver(&resolver);
  EXPECT_EQ(any.object, nullptr);
}

// Clearing forgets the waiting references without leaving any of them (or a
// bucket head) pointing into the old chains: references cleared and then
// destroyed must not be reached when the bucket is walked again.
TEST(DataObjectReference, ClearingTheBucketsUnlinksEveryWaitingReference) {
  BindDataTypes();
  ClearDataObjectReferenceBuckets();
  DataObjectReferenceResolver resolver;
  AddResourceObserver(&resolver);
  std::vector<uint8_t> b;
  std::string error;
  ASSERT_TRUE(dare_writer::BuildDare("object spot Vector_3D { } object tint ColourRGBA { }", &b, &error))
      << error;
  uint32_t size = static_cast<uint32_t>(b.size());
  const uint32_t spot = HashNameNoCase("spot"), tint = HashNameNoCase("tint");
  DataObjectReference bound;
  DataObjectReference fresh;
  {
    DataObjectReference first, second, third, other;
    first.Add(0, spot);
    // The chain goes by name: a typed and an untyped reference to "spot" wait together.
    second.Add(HashNameNoCase("Vector_3D"), spot);  // same bucket: a chain of three
    third.Add(0, spot);
    other.Add(0, tint);
    ASSERT_TRUE(DaRe::Load(b.data(), size));
    ASSERT_TRUE(DaRe::Activate(b.data(), size));
    ASSERT_EQ(first.object, FindDataObject("Vector_3D", "spot"));
    ASSERT_TRUE(DaRe::Deactivate(b.data(), size));  // parked again, in reverse order
    bound.Add(0, tint);                             // waiting, then bound below

    ClearDataObjectReferenceBuckets();
    for (DataObjectReference* r : {&first, &second, &third, &other, &bound}) {
      EXPECT_FALSE(r->linked);
      EXPECT_EQ(r->object, nullptr);
      EXPECT_EQ(r->next, nullptr);
      EXPECT_EQ(r->prev, nullptr);
    }
    second.Remove();  // harmless once cleared
    fresh.Add(0, spot);
    // A cleared reference may be added again; this one must bind on the next activation.
    bound.Add(0, tint);
  }  // the cleared references go; the bucket must not remember them

  ASSERT_TRUE(DaRe::Activate(b.data(), size));
  EXPECT_EQ(fresh.object, FindDataObject("Vector_3D", "spot"));
  EXPECT_EQ(fresh.next, nullptr) << "the only client: the cleared ones were not resolved";
  EXPECT_EQ(bound.object, FindDataObject("ColourRGBA", "tint"));
  // Clearing concerns waiting references; a bound one keeps its object and is still parked by the
  // later Deactivate.
  ClearDataObjectReferenceBuckets();
  EXPECT_EQ(bound.object, FindDataObject("ColourRGBA", "tint")) << "bound references stay bound";
  ASSERT_TRUE(DaRe::Deactivate(b.data(), size));
  EXPECT_EQ(bound.object, nullptr);
  DaRe::Unload(b.data(), size);
  RemoveResourceObserver(&resolver);
}

}  // namespace
}  // namespace datamodel
