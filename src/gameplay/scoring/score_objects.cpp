/*
 * Answers the scoring's questions about game objects by reading the object pool, the object
 * matrices and the physics components, and passes the physics module's key-object contacts back to
 * one installed sink. Physics questions go through `PhysicsOf` or `BodyOf`, so an object with no
 * component gives a neutral answer. The sink is shared by all instances of the adapter, so the
 * scoring installed last receives the contacts.
 */
#include "gameplay/scoring/score_objects.h"

#include <cmath>

#include "framework/text/name_hash.h"
#include "objects/gob/game_objects.h"
#include "objects/physics_plugin/physics_plugin.h"
#include "physics/manager/c2d_physics_manager.h"

namespace tallyrama {
namespace {

using gob::GameObject;
using gob::GameObjectManager;

// The physics module's callback carries no context, so the one installed
// sink lives here.
ScoreObjects::ContactSink* gSink = nullptr;

void OnKeyObjectContact(GameObject* object, GameObject* other) {
  if (gSink != nullptr) gSink->OnKeyObjectContact(object, other);
}

// Unchecked downcast: callers may pass only objects that really are `GameObject`s, such as those
// from the pool walk.
GameObject* AsGame(Object* object) { return static_cast<GameObject*>(object); }

gob::PhysicsComponent* PhysicsOf(Object* object) {
  return object != nullptr ? gob::GetPhysicsComponent(AsGame(object)) : nullptr;
}

p2Body* BodyOf(Object* object) {
  gob::PhysicsComponent* c = PhysicsOf(object);
  return c != nullptr ? c->body : nullptr;
}

}  // namespace

Object* GameScoreObjects::FirstObject() { return GameObjectManager::Get().FirstObject(); }

Object* GameScoreObjects::NextObject(Object* object) {
  return GameObjectManager::Get().NextObject(AsGame(object));
}

Object* GameScoreObjects::Root(Object* object) { return AsGame(object)->GetRoot(); }

Object* GameScoreObjects::NextPart(Object* object) { return AsGame(object)->GetNextPart(); }

// Pool index gives a strict order, so of two different objects exactly one comes first; the
// scoring uses this to credit a shared contact once.
bool GameScoreObjects::Before(Object* a, Object* b) {
  const OrviBlockAlloc& pool = GameObjectManager::Get().GetObjectPool();
  return pool.IndexOf(AsGame(a)) < pool.IndexOf(AsGame(b));
}

int32_t GameScoreObjects::Role(Object* object) { return AsGame(object)->role; }

const void* GameScoreObjects::Entry(Object* object) { return AsGame(object)->entry; }

ScoreObjects::ContactTraits GameScoreObjects::Traits(Object* object) {
  GameObject* o = AsGame(object);
  ContactTraits t;
  t.worldObject = o->IsWorldObject();
  // The entry is looked up apart from the physics component, so a floating shelf is recognised
  // even without one.
  if (datamodel::DataObject* entry = GameObjectManager::Get().GetEntryDataObject(o->entry)) {
    t.floatingShelf = entry->InstanceName.hash == HashNameNoCase("FloatingShelf");
  }
  if (gob::PhysicsComponent* c = PhysicsOf(object)) {
    t.sensor = c->traits.sensor;
    t.bouncer = c->traits.bouncerPower != 0.0f;
    t.teleporterVortex = c->descriptor != nullptr && c->descriptor->TeleporterVortex != 0;
  }
  return t;
}

cVector GameScoreObjects::Position(Object* object) {
  const cMatrix& m = AsGame(object)->matrix;
  return {m.m[3][0], m.m[3][1], m.m[3][2], 1.0f};
}

// Row 0 holds the turned x axis, so its y and x parts give the angle: a turn of 0.75 rad stores
// about (0.73, 0.68), and atan2 returns 0.75. The result jumps by a full turn at pi, which callers
// that subtract angles must undo.
float GameScoreObjects::Angle(Object* object) {
  const cMatrix& m = AsGame(object)->matrix;
  return std::atan2(m.m[0][1], m.m[0][0]);
}

bool GameScoreObjects::HasBody(Object* object) { return BodyOf(object) != nullptr; }

bool GameScoreObjects::BodyAsleep(Object* object) {
  p2Body* body = BodyOf(object);
  return body != nullptr && body->IsSleeping();
}

float GameScoreObjects::LastContactTime(Object* object) {
  gob::PhysicsComponent* c = PhysicsOf(object);
  return c != nullptr ? c->lastContactTime : 0.0f;
}

void GameScoreObjects::SetLastContactTime(Object* object, float seconds) {
  if (gob::PhysicsComponent* c = PhysicsOf(object)) c->lastContactTime = seconds;
}

bool GameScoreObjects::Bounced(Object* part) {
  gob::PhysicsComponent* c = PhysicsOf(part);
  return c != nullptr && c->bounced != 0;
}

Object* GameScoreObjects::GluePartner(Object* part) {
  gob::PhysicsComponent* c = PhysicsOf(part);
  return c != nullptr ? c->gluePartnerReference.object : nullptr;
}

void GameScoreObjects::InstallKeyObjectContact(ContactSink* sink) {
  gSink = sink;
  PhysicsManager().SetKeyObjectCallback(sink != nullptr ? &OnKeyObjectContact : nullptr);
}

// Ignores a sink that has since been replaced, so an old scoring going away can't cut off the
// newer one.
void GameScoreObjects::RemoveKeyObjectContact(ContactSink* sink) {
  if (sink != nullptr && gSink == sink) InstallKeyObjectContact(nullptr);
}

}  // namespace tallyrama
