// Launchers: a switched-on launcher spawns one object of its LaunchesObject
// entry in front of itself, sends it off and kicks back, then reloads.
#include <cmath>
#include <cstdio>

#include "datamodel/reference/object_reference.h"
#include "objects/physics_plugin/physics_behaviours.h"
#include "objects/physics_plugin/physics_forces_internal.h"
#include "objects/physics_plugin/physics_plugin.h"
#include "physics/manager/c2d_physics_manager.h"

namespace gob {

namespace {

// Turns a switched-on launcher into shots, with state as its clock. LauncherStep calls Fire at
// state 1, counts up through the reload time and then clears active, so activation can switch the
// launcher on again. Fire places the projectile, checks that the spot is free where needed,
// creates the object and its bodies, then applies speed and recoil. A blocked shot leaves state at
// 1 and is tried again in the next update. The placement check can be replaced through
// SetLaunchPlacementTest; null selects the built-in one.
constexpr uint32_t kProjectileIdBase = 1000;
constexpr float kUpdatesPerSecond = 30.0f;

LaunchPlacementTest gPlacementTest = nullptr;

GameObjectManager& Objects() { return GameObjectManager::Get(); }

void Effect(GameObject* part, int32_t purpose, bool on) {
  if (PhysicsBehaviourHooks* hooks = GetPhysicsBehaviourHooks())
    hooks->SetEffectPurpose(part, purpose, on, -1.0f);
}

// A pose whose body angle is `angle` (radians, anticlockwise) at `position`.
cMatrix Pose(const p2Vec2& position, float angle) {
  // Rows hold the axes and row 3 the position: 90 degrees gives rows (0, 1) and (-1, 0).
  // BuiltInSpawnTest reads the angle back from row 0.
  cMatrix m = cMatrix::kIdentity;
  const float c = std::cos(angle), s = std::sin(angle);
  m.m[0][0] = c;
  m.m[0][1] = s;
  m.m[1][0] = -s;
  m.m[1][1] = c;
  m.m[3][0] = position.x;
  m.m[3][1] = position.y;
  return m;
}

void SetCategory(p2Body* body, uint16_t category, uint16_t mask) {
  p2World* world = PhysicsManager().GetWorld();
  for (p2Shape* s = body->GetShapeList(); s; s = s->GetNext()) {
    s->mFilter.categoryBits = category;
    s->mFilter.maskBits = mask;
    // Contacts that already exist were accepted under the old bits, so each shape must be filtered
    // anew.
    if (world) world->Refilter(s);
  }
}

// The projectile's shapes at the pose against every body in the world but
// the launcher's own. The launcher's shapes are left out by zeroing their
// categories for the query, which neither steps nor refilters the world.
bool BuiltInSpawnTest(const GameObjectDictionaryEntry* entry, const cMatrix& pose, GameObject* launcher,
                      bool) {
  GameObjectManager& m = Objects();
  const datamodel::StoredBlock* block = m.GetEntryBlock(entry);
  // Without the entry's data the spot counts as blocked, so Fire reports false and the launcher
  // keeps trying.
  if (!block) return false;
  struct Hidden {
    p2Shape* shape;
    uint16_t category;
  };
  Hidden hidden[kMaxShapeDefinitions];
  int32_t hiddenCount = 0;
  for (GameObject* p = launcher->GetRoot(); p; p = p->GetNextPart()) {
    PhysicsComponent* c = GetPhysicsComponent(p);
    if (!c || !c->body) continue;
    for (p2Shape* s = c->body->GetShapeList(); s && hiddenCount < kMaxShapeDefinitions; s = s->GetNext()) {
      hidden[hiddenCount++] = {s, s->mFilter.categoryBits};
      s->mFilter.categoryBits = 0;
    }
  }
  const bool mirrored = pose.m[0][0] * pose.m[1][1] - pose.m[0][1] * pose.m[1][0] < 0.0f;
  p2XForm xf;
  xf.position.Set(pose.m[3][0], pose.m[3][1]);
  xf.R.Set(std::atan2(pose.m[0][1], pose.m[0][0]));
  bool free = true;
  // The loops end through the free flag rather than a return, because the hidden categories must
  // be restored below on every path from here.
  for (uint32_t i = 0; i < m.GetPartCount(entry) && free; ++i) {
    const GameObjectDescriptor* part = m.GetPart(entry, i);
    DescriptorOutlines storage;
    PartAssets* assets = m.GetPartAssets(part);
    const CollisionOutlines* outlines = assets && assets->objectCollision.IsLoaded()
                                            ? FindCollisionOutlines(assets->objectCollision.mpData)
                                            : nullptr;
    PhysicsShapeSource source = ShapeSourceFromDescriptor(
        part->Physics, *block, outlines, p2Vec2(part->Render.Position.X, part->Render.Position.Y), &storage);
    // One definition buffer serves all parts, so each part's shapes are tested before the next
    // part refills it.
    ShapeDefinitions& defs = SharedShapeDefinitions();
    BuildShapeDefinitions(source, xf.position, 1.0f, mirrored, false, &defs);
    for (int32_t d = 0; d < defs.count && free; ++d) {
      free = PhysicsManager().FindBodyOverlappingShape(defs.list[d], xf) == nullptr;
    }
  }
  for (int32_t i = 0; i < hiddenCount; ++i) hidden[i].shape->mFilter.categoryBits = hidden[i].category;
  return free;
}

bool SpawnIsFree(const GameObjectDictionaryEntry* entry, const cMatrix& pose, GameObject* launcher,
                 bool sharp) {
  // The sharp flag matters only to an installed test; the built-in one ignores it.
  return gPlacementTest ? gPlacementTest(entry, pose, launcher, sharp)
                        : BuiltInSpawnTest(entry, pose, launcher, sharp);
}

// A DestroyOnContact projectile that spawned touching something solid is
// removed before it can act.
void RemoveIfSpawnedTouching(GameObject* projectile) {
  c2DPhysicsManager& manager = PhysicsManager();
  for (GameObject* o = Objects().FirstObject(); o; o = Objects().NextObject(o)) {
    // The projectile's own parts are recognised by their root, so the projectile passed in must be
    // a root object.
    if (o->GetRoot() == projectile) continue;
    PhysicsComponent* other = GetPhysicsComponent(o);
    if (!other || !other->body || !other->body->GetShapeList() || other->traits.burstable) continue;
    if (!manager.AreObjectsTouching(projectile, o)) continue;
    for (GameObject* p = projectile; p; p = p->GetNextPart()) {
      PhysicsComponent* pc = GetPhysicsComponent(p);
      if (!pc || !pc->body) continue;
      // Removal is requested on the root alone, but each part with a body loses its category and
      // mask, so none of them collides while the removal is pending.
      if (p == projectile) pc->flags |= PhysicsSharedState::kRemoveRequest;
      SetCategory(pc->body, 0, 0);
    }
    return;
  }
}

// One shot; false when the spawn point is blocked and the launcher must try
// again next update.
bool Fire(PhysicsComponent& c) {
  const datamodel::LauncherDef& d = c.descriptor->Launcher;
  GameObject* launcher = c.owner;
  GameObject* root = launcher->GetRoot();
  // Running out still answers true, so the launcher goes through its reload instead of calling
  // Fire in each update. An ammo count of 0 is empty from the start.
  if (c.firedCount >= d.LaunchAmmoCount) {
    Effect(launcher, kEffectLauncherEmpty, true);
    return true;
  }
  GameObjectManager& m = Objects();
  const char* entryName = m.Text(launcher->entry, d.LaunchesObject);
  const GameObjectDictionaryEntry* entry = m.FindDictionaryEntry(entryName);
  if (!entry || m.GetPartCount(entry) == 0) return true;

  const bool mirrored = (root->flags & kFlagMirrored) != 0;
  const float sign = mirrored ? -1.0f : 1.0f;
  const p2XForm& xf = c.body->GetXForm();
  // Launch and projectile angles are degrees clockwise in the launcher's frame.
  const float projectileAngle = sign * d.LaunchProjectileAngle * kDegreesToRadians;
  // Mirroring flips only the sideways offset; the result is then turned with the launcher's body.
  const p2Vec2 spawn = xf.position + p2Mul(xf.R, p2Vec2(sign * d.LaunchOffset.X, d.LaunchOffset.Y));
  const float b = d.LaunchAngle * kDegreesToRadians;
  // Launch angle 90 at speed 10 on an unturned launcher gives (10, 0), or (-10, 0) when mirrored.
  const p2Vec2 velocity =
      p2Mul(xf.R, p2Vec2(sign * std::sin(b) * d.LaunchSpeed, std::cos(b) * d.LaunchSpeed));
  cMatrix pose = Pose(spawn, c.body->GetAngle() - projectileAngle);

  const GameObjectDescriptor* first = m.GetPart(entry, 0);
  // Projectiles that break on contact skip this check and are tested after creation by
  // RemoveIfSpawnedTouching, so a blocked muzzle does not hold them back.
  if (!first->Physics.DestroyOnContact && !SpawnIsFree(entry, pose, launcher, first->Physics.Sharp != 0)) {
    return false;
  }

  char name[kNameSize];
  // The count is that of earlier shots: the third shot of root 0x1f is named 1f_Projectile_2.
  std::snprintf(name, sizeof(name), "%x_Projectile_%d", root->GetId(), static_cast<int>(c.firedCount));
  const uint32_t id = root->GetId() + static_cast<uint32_t>(c.firedCount) + kProjectileIdBase;
  uint32_t flags = kFlagCreatedInPlay | (mirrored ? kFlagMirrored : 0u);
  GameObject* projectile = m.CreateObject(entryName, name, pose, 0, flags, id);
  if (!projectile) return true;

  p2Body* projectileBody = nullptr;
  for (GameObject* p = projectile; p; p = p->GetNextPart()) {
    PhysicsComponent* pc = GetPhysicsComponent(p);
    if (!pc) continue;
    // The bodies are made at once, because the speed, the recoil and the touching test below need
    // them in this update.
    pc->CreateBody();
    if (!pc->body) continue;
    // The launcher's own motion is added, so a shot from a moving launcher keeps its speed
    // relative to it.
    pc->body->mLinearVelocity = c.body->mLinearVelocity + velocity;
    if (!projectileBody) projectileBody = pc->body;
  }
  if (projectileBody) {
    // Recoil counts the launch velocity only, not the inherited motion, and the mass of the first
    // body found. Mass 2 with ratio 0.5 at (10, 0) gives an impulse of (-10, 0). Applied at the
    // spawn point, it can also turn the launcher.
    c.body->ApplyImpulse(-(projectileBody->GetMass() * d.LaunchRecoilRatio) * velocity, spawn);
    c.body->WakeUp();
  }
  if (first->Physics.DestroyOnContact) RemoveIfSpawnedTouching(projectile);
  if (!(root->flags & kFlagPlacedByPlayer) &&
      datamodel::GameObjectIdFromName(entryName) == datamodel::GameObjectIdFromName("Toast")) {
    projectile->flags |= kFlagCameraTracked | kFlagFailIfFallsOut;
  }
  // Only a created projectile uses up ammunition; a blocked shot or a failed creation returns
  // earlier.
  ++c.firedCount;
  Effect(launcher, kEffectLauncherFired, true);
  return true;
}

}  // namespace

void SetLaunchPlacementTest(LaunchPlacementTest test) { gPlacementTest = test; }

void LauncherStep(PhysicsComponent& c) {
  // A launcher on its way through a teleporter holds its fire.
  if (c.teleportTime >= 0.0f && c.teleportTime <= 2.0f) return;
  if (!c.active) {
    c.state = 0;
    return;
  }
  // A reload time of 1 second is 30 updates: the shot is fired at state 1 and the launcher goes
  // idle when state reaches 30.
  const int32_t reload = static_cast<int32_t>(c.descriptor->Launcher.LaunchReloadTime * kUpdatesPerSecond);
  if (c.state == 1) {
    if (!Fire(c)) return;
  } else {
    // The effects switched on by Fire are cleared one update later.
    if (c.state == 2) {
      Effect(c.owner, kEffectLauncherFired, false);
      Effect(c.owner, kEffectLauncherEmpty, false);
    }
    if (c.state >= reload) {
      // Clearing active lets a button that is still held fire again, since Candidate switches on
      // only inactive parts.
      c.active = 0;
      c.state = 0;
      return;
    }
  }
  ++c.state;
}

}  // namespace gob
