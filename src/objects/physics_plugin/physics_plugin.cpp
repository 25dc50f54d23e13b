/*
 * Runs the physics side of every game object part: it sets parts up, builds their bodies once the
 * collision data has loaded, updates them each frame and copies body transforms into the object
 * matrices. Setup reads the start pose from the matrix, CreateBody builds from it later, and
 * Update retries CreateBody until it succeeds and then runs the behaviours in a fixed order. The
 * physics module reaches game objects through the link that Init installs. The depth counter, the
 * sound ids and the hover pick are shared by all parts.
 */
#include "objects/physics_plugin/physics_plugin.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <new>

#include "framework/input/pointer/pointer.h"
#include "objects/physics_plugin/physics_behaviours.h"
#include "objects/physics_plugin/physics_strings.h"
#include "objects/render_plugin/render_plugin.h"
#include "physics/manager/c2d_physics_manager.h"
#include "platform/soundkit/sound_kit.h"

namespace gob {

namespace {

namespace sk = platform::soundkit;

// Shared by every building block, so stacked blocks do not fight in depth.
float gDepthCounter = 0.0f;
// Each Setup takes the next number, so parts set up in the same run get different sound ids, even
// after others have shut down.
uint32_t gNextCollisionSFX = 0x50480001u;

GameObjectManager& Objects() { return GameObjectManager::Get(); }

const char* PartText(const GameObject* object, const datamodel::StoredString& s) {
  return Objects().Text(object->entry, s);
}

bool OutlineLoaded(const GameObjectDictionaryEntry* entry, const GameObjectDescriptor* part) {
  const char* name = Objects().Text(entry, part->Physics.ObjectCollisionMesh);
  // A part that names no mesh has nothing to wait for and counts as loaded.
  if (!name || !*name) return true;
  PartAssets* assets = Objects().GetPartAssets(part);
  return assets && assets->objectCollision.IsLoaded();
}

const CollisionOutlines* LoadedOutlines(const GameObjectDescriptor* part) {
  PartAssets* assets = Objects().GetPartAssets(part);
  // Null tells callers there is no loaded outline; ExtendBounds then falls back to the
  // descriptor's polygons.
  if (!assets || !assets->objectCollision.IsLoaded()) return nullptr;
  return FindCollisionOutlines(assets->objectCollision.mpData);
}

// The physics module's view of the game objects.
class GamePhysicsLink final : public PhysicsGameLink {
 public:
  GameObject* FirstObject() override { return Objects().FirstObject(); }
  GameObject* NextObject(GameObject* object) override { return Objects().NextObject(object); }
  GameObject* Root(GameObject* object) override { return object->GetRoot(); }
  GameObject* NextPart(GameObject* object) override { return object->GetNextPart(); }
  PhysicsSharedState* Physics(GameObject* object) override { return GetPhysicsComponent(object); }
  const PhysicsTraits* Traits(GameObject* object) override {
    PhysicsComponent* c = GetPhysicsComponent(object);
    // The pointer leads into the component itself, so it is good only as long as the object lives.
    return c ? &c->traits : nullptr;
  }
  uint32_t Id(GameObject* object) override { return object->GetId(); }
  int32_t Role(GameObject* object) override { return object->role; }
  uint32_t Flags(GameObject* object) override { return object->flags; }
  void SetFlags(GameObject* object, uint32_t flags) override { object->flags = flags; }
  bool IsRootObjectMarked(GameObject* object) override {
    // The mark is the root's mirrored flag, so all parts of an object give the same answer.
    return (object->GetRoot()->flags & kFlagMirrored) != 0;
  }
  datamodel::ReferenceTarget* Target(GameObject* object) override { return object; }
  GameObject* FromTarget(datamodel::ReferenceTarget* target) override {
    return static_cast<GameObject*>(target);
  }
  void DestroyObject(GameObject* object) override { Objects().DestroyObject(object); }
  // Only a removed object is moved this way: its model goes straight to the
  // new place in both buffers instead of gliding there over a frame.
  void SetWorldPositionY(GameObject* object, float y) override {
    object->matrix.m[3][1] = y;
    // Objects without a render component only have their matrix changed.
    if (auto* render = static_cast<RenderComponent*>(object->components[kPluginRender])) render->UpdateVariables();
  }
  void CreateBody(GameObject* object) override {
    if (PhysicsComponent* c = GetPhysicsComponent(object)) c->CreateBody();
  }
  void UpdateObjectMatrix(GameObject* object, bool refreshRender) override {
    if (PhysicsComponent* c = GetPhysicsComponent(object)) c->UpdateObjectMatrix(refreshRender);
  }
  void ResetAI(GameObject* object) override {
    // The hooks here and below are optional; one that is not installed simply does nothing.
    if (PluginPhysics::Get().mResetAI) PluginPhysics::Get().mResetAI(object);
  }
  void ReleaseEffects(GameObject* object) override {
    if (PluginPhysics::Get().mReleaseEffects) PluginPhysics::Get().mReleaseEffects(object);
  }
  void StopEffectsOnDestruction(GameObject* object) override {
    if (PluginPhysics::Get().mStopEffectsOnDestruction) PluginPhysics::Get().mStopEffectsOnDestruction(object);
  }
  bool SendEffectEvent(GameObject* object, int32_t purpose, float value, float blend) override {
    PhysicsBehaviourHooks* hooks = GetPhysicsBehaviourHooks();
    // Only zero or non-zero matters in value. Without hooks the answer is false.
    return hooks && hooks->SetEffectPurpose(object, purpose, value != 0.0f, blend);
  }
  void OnTeleporterContact(GameObject* teleporter, GameObject* other) override {
    PhysicsComponent::OnContactAdded(other, GetPhysicsComponent(teleporter));
  }
  void ForgetWorldBodies() override {
    if (PluginPhysics::Get().mForgetWorldBodies) PluginPhysics::Get().mForgetWorldBodies();
  }
};

GamePhysicsLink gLink;
// Kept from one frame to the next, which is why Shutdown must clear it when its object goes.
HoverPick gHover;

// An edited descriptor rebuilds the bodies of the parts that use it where
// they stand.
void TweakDescriptor(void* record) {
  for (GameObject* o = Objects().FirstObject(); o; o = Objects().NextObject(o)) {
    PhysicsComponent* c = GetPhysicsComponent(o);
    // Matched by address: a part uses the edited record if its descriptor is that very object.
    // Parts without a body are left alone.
    if (!c || !c->body || static_cast<const void*>(c->descriptor) != record) continue;
    // The transform is copied before the body is destroyed, then handed over before the rebuild,
    // because a new body is placed from the start transform and not from the old body.
    p2XForm xf = c->body->GetXForm();
    PhysicsManager().DestroyObjectBody(o);
    c->SyncFromBody(xf);
    c->CreateBody();
  }
}

}  // namespace

PhysicsComponent* GetPhysicsComponent(GameObject* object) {
  if (!object) return nullptr;
  return static_cast<PhysicsComponent*>(object->components[kPluginPhysics]);
}

GameObject* PhysicsHoverObject() { return gHover.object; }

void HoverPick::Test(GameObject* candidate, const cVector& eye, const cVector& direction,
                     const p2Vec2& centre) {
  // Body centres lie in the plane z = 0, so the z part is just the eye's height negated.
  cVector toCentre{centre.x - eye.x, centre.y - eye.y, -eye.z, 0.0f};
  cVector u{};
  // An eye exactly at the centre gives no direction, and the candidate is skipped.
  if (!cVector::NormaliseSafe(toCentre, u)) return;
  // With both vectors of length 1 this is the cosine of the angle between them, so 0.99 means
  // within about 8 degrees of the ray.
  float a = u.x * direction.x + u.y * direction.y + u.z * direction.z;
  if (candidate == object) {
    if (a >= 0.99f) {
      // The held object is scored again as the pointer moves, so that rivals are compared with its
      // present angle.
      best = a;
    } else {
      // The old best score stays behind but is not used, since an empty pick accepts the next
      // candidate in range.
      object = nullptr;
    }
  } else if (a > 0.99f && (!object || a > best)) {
    object = candidate;
    best = a;
  }
}

PluginPhysics& PluginPhysics::Get() {
  static PluginPhysics plugin;
  return plugin;
}

void PluginPhysics::Init() {
  datamodel::SetDataTypeTweaker("PluginPhysicsDescriptor", TweakDescriptor);
  SetPhysicsGameLink(&gLink);
  mRenderObjects.Init();
  mPhysicsClock = 0.0f;
}

void PluginPhysics::Shutdown() {
  // Only this plugin's own link is removed; one installed by someone else since then stays.
  if (GetPhysicsGameLink() == &gLink) SetPhysicsGameLink(nullptr);
}

void PluginPhysics::RenderView(void* view) { RenderPhysicsView(view); }

// Built in the caller's memory, so the caller owns the block and must not free the component with
// delete.
GameObjectComponent* PluginPhysics::ConstructComponent(void* block) { return new (block) PhysicsComponent(); }

void PluginPhysics::Update(ComponentIterator& components) {
  c2DPhysicsManager& manager = PhysicsManager();
  const bool editMode = manager.GetEditMode() != 0;
  // The physics clock stands still while editing.
  if (!editMode) mPhysicsClock += UpdateSeconds();
  cVector eye{}, ray{}, direction{};
  Pointer::GetRay(&eye, Pointer::Get().GetPlayerState(0), &ray);
  // Without a usable pointer ray the hover pick is left as it was for this frame.
  bool haveRay = cVector::NormaliseSafe(ray, direction);
  while (GameObjectComponent* base = components.Next()) {
    auto* c = static_cast<PhysicsComponent*>(base);
    // An attachment asked for by id waits here until both bodies exist; the id is cleared only
    // once the objects are attached.
    if (c->body && c->attachId != 0) {
      GameObject* target = Objects().FindObjectById(c->attachId);
      PhysicsComponent* tc = GetPhysicsComponent(target);
      if (tc && tc->body) {
        manager.AttachObject(target, c->owner);
        c->attachId = 0;
      }
    }
    // Built parts are not built again here: a removed part stays out of the
    // world until the world is rebuilt.
    if (!c->body) {
      if (c->flags & PhysicsSharedState::kBodyReady) {
        // A machine without shapes cannot stay switched on.
        if (c->descriptor && c->descriptor->GravityMachine && c->active) {
          c->active = 0;
          c->state = 1;
          // Called after the machine is switched off, so that the new gravity no longer counts it.
          RecomputeWorldGravity();
        }
        continue;
      }
      c->CreateBody();
      // A body built while editing was not there when edit mode began, so it is enabled on its own
      // here.
      if (c->body && editMode) manager.EnableBodyTree(c->body);
      // Still loading: CreateBody is tried again on the next update.
      if (!c->body) continue;
    }
    c->stepReference.Unbind();
    RunPickupEffects(*c);
    if (!editMode) RunGlue(*c);
    RunActivationAndDevice(*c, editMode);
    RunTeleport(*c);
    // Comes after glue and teleport so the matrix shows their effect this frame, and before
    // bounced is cleared below because the pose reads it.
    c->UpdateObjectMatrix(false);
    if (c->descriptor && c->descriptor->BouncerPower != 0.0f) {
      if (PhysicsBehaviourHooks* hooks = GetPhysicsBehaviourHooks()) {
        hooks->SetEffectPurpose(c->owner, kEffectBouncer, c->bounced != 0, -1.0f);
      }
    }
    // Both marks last for one update, so they must be cleared after the pose and the bouncer
    // effect have used them.
    c->bounced = 0;
    c->touched = 0;
    RunLiftAndDamping(*c, editMode);
    if (c->pointerTestEnabled && haveRay) gHover.Test(c->owner, eye, direction, c->body->GetWorldCenter());
    // A button that does not latch is released on each update and has to be pressed again. A
    // sleeping body keeps its pressed state.
    if (c->traits.button && c->descriptor && !c->descriptor->ButtonLatching && !c->body->IsSleeping()) {
      c->buttonPressed = 0;
    }
  }
}

const datamodel::StoredBlock* PhysicsComponent::Block() const {
  return owner ? Objects().GetEntryBlock(owner->entry) : nullptr;
}

// The owner and its matrix must be in place first, since the start pose is read from there. No
// body is made here.
void PhysicsComponent::Setup(const GameObjectDescriptor* part) {
  descriptor = part ? &part->Physics : nullptr;
  flags = 0;
  startPosition.SetZero();
  startRotation.SetIdentity();
  previewTimer = -1.0f;
  pointerTestEnabled = 1;
  attachId = 0;
  burstBy = 0;
  eaten = 0;
  swallowed = 0;
  massSaved = 0;
  editState = 0;
  body = nullptr;
  joint = nullptr;
  contactCallback = nullptr;
  objectiveMask = 0;
  destroyWhenEffectsEnd = 0;
  // Without a descriptor or owner the part is merely reset, and CreateBody will refuse it.
  if (!descriptor || !owner) return;

  const datamodel::StoredBlock* block = Block();
  // An empty block stands in when the entry has none, so the traits can still be filled.
  static const datamodel::StoredBlock kEmpty;
  traits = PhysicsTraitsFromDescriptor(*descriptor, block ? *block : kEmpty, part->AI.MoveSpeed,
                                       part->AI.MotorTorque, owner->entry && owner->entry->WorldObject != 0);
  // Uses up one depth step for a building block. The bits are stored now and copied into the
  // shapes when the body is built.
  PartFilter filter = PartFilterFromDescriptor(*descriptor, owner->name, &gDepthCounter);
  categoryBits = filter.category;
  maskBits = filter.mask;
  depthOffset = filter.depthOffset;
  fanRange = -1.0f;

  const cMatrix& m = owner->matrix;
  startPosition.Set(m.m[3][0], m.m[3][1]);
  // Row 0 holds the part's x axis, so its angle in the plane is the start angle.
  startRotation.Set(std::atan2(m.m[0][1], m.m[0][0]));
  // Cleared only after the angle was read. CreateBody later takes all-zero axes as the sign that
  // nobody has placed the part in the meantime.
  for (int r = 0; r < 3; ++r) {
    for (int k = 0; k < 4; ++k) owner->matrix.m[r][k] = 0.0f;
  }

  collisionSFX = gNextCollisionSFX++;
  char sfxName[96];
  // Long names are cut to fit the buffer; the id, not the name, tells sounds apart.
  std::snprintf(sfxName, sizeof(sfxName), "CollisionSFX_%s", owner->name);
  sk::RegisterGameObj(collisionSFX, sfxName);
}

void PhysicsComponent::Shutdown() {
  // Otherwise the pick would go on pointing at an object that is gone.
  if (gHover.object == owner) gHover = HoverPick();
  c2DPhysicsManager& manager = PhysicsManager();
  // Objects attached to this one are let go before its body is destroyed, and then its own
  // attachment is dropped.
  for (GameObject* o = Objects().FirstObject(); o; o = Objects().NextObject(o)) {
    PhysicsComponent* other = GetPhysicsComponent(o);
    if (other && other != this && other->attachReference.object == owner) manager.DetachObject(o);
  }
  manager.DetachObject(owner);
  manager.DestroyObjectBody(owner);
  if (sk::IsInitialised()) sk::UnregisterGameObj(collisionSFX);
}

// Reads the descriptor without a check, so callers must test it first, as CreateBody does.
bool PhysicsComponent::ResourcesReady() const {
  // Checks the whole object, not just this part, so no part is built until the outlines of all its
  // physics parts have loaded.
  for (GameObject* p = owner->GetRoot(); p; p = p->GetNextPart()) {
    if (!GetPhysicsComponent(p) || !p->part) continue;
    if (!OutlineLoaded(p->entry, p->part)) return false;
  }
  if (descriptor->Launcher.IsLauncher) {
    const GameObjectDictionaryEntry* projectile =
        Objects().FindDictionaryEntry(PartText(owner, descriptor->Launcher.LaunchesObject));
    // A launcher also waits for the outlines of what it fires. A name with no dictionary entry
    // does not hold it up.
    if (projectile) {
      for (uint32_t i = 0; i < Objects().GetPartCount(projectile); ++i) {
        if (!OutlineLoaded(projectile, Objects().GetPart(projectile, i))) return false;
      }
    }
  }
  return true;
}

void PhysicsComponent::ExtendBounds() {
  // Starts at the root, so the bounds of every part are extended whichever part makes the call.
  for (GameObject* p = owner->GetRoot(); p; p = p->GetNextPart()) {
    PhysicsComponent* c = GetPhysicsComponent(p);
    if (!c || !c->descriptor || !p->part) continue;
    const datamodel::PluginPhysicsDescriptor& d = *c->descriptor;
    if (d.Shape == 0) {
      p->ExtendBoundsBySquare(d.Circle.Radius, d.Circle.Pos.X, d.Circle.Pos.Y);
      continue;
    }
    const datamodel::StoredBlock* block = c->Block();
    if (!block) continue;
    DescriptorOutlines storage;
    PhysicsShapeSource source =
        ShapeSourceFromDescriptor(d, *block, LoadedOutlines(p->part), p2Vec2(), &storage);
    float points[kMaxOutlineVertices][2];
    // Loaded outlines take the place of the descriptor's polygons; the two are not combined.
    if (source.collision) {
      for (uint32_t i = 0; i < source.collision->count; ++i) {
        uint32_t n = source.collision->vertexCounts[i];
        // Fewer than 3 points make no area, and more than the maximum would run past the points
        // buffer.
        if (n < 3 || n > kMaxOutlineVertices) continue;
        bool finite = true;
        for (uint32_t j = 0; j < n && finite; ++j) {
          finite = OutlineVertex(*source.collision, i, j, &points[j][0], &points[j][1]);
        }
        // One vertex that cannot be read discards its whole outline, not only that point.
        if (finite) p->ExtendBoundsByPoints(points, static_cast<int>(n));
      }
      continue;
    }
    for (int32_t i = 0; i < source.polygonCount; ++i) {
      const ShapeOutline& o = source.polygons[i];
      if (!o.vertices || o.count < 3 || o.count > kMaxOutlineVertices) continue;
      // Vertices are packed pairs of floats, so each one takes two floats in the copy.
      std::memcpy(points, o.vertices, sizeof(float) * 2 * static_cast<size_t>(o.count));
      p->ExtendBoundsByPoints(points, o.count);
    }
  }
}

// Clears what a part gathers while running, so a rebuilt body starts fresh. The start pose, filter
// bits and traits from Setup are kept.
void PhysicsComponent::ResetRunState() {
  // Only these four flags are dropped; kBodyReady is not among them.
  flags &= static_cast<uint8_t>(~(kRemoveRequest | kSwallowed | kOutOfBounds | kRemovedFromWorld));
  burstBy = 0;
  eaten = 0;
  swallowed = 0;
  lastSoundTime = 0;
  lastSoundVolume = 0.0f;
  bounced = 0;
  touched = 0;
  lastContactTime = 0.0f;
  activationTime = 0.0f;
  editState = 0;
  glued = 0;
  glueTimer = 0.0f;
  buttonPressed = 0;
  active = 0;
  state = 0;
  firedCount = 0;
  previewTimer = -1.0f;
  teleportTime = -1.0f;
  // A negative fade means full size to PoseFromBody, whereas 0 would shrink the part to nothing.
  fade = -1.0f;
  // The lowest float value, so that no bounce appears to have happened recently.
  lastBounceTime = -3.4028235e38f;
  stepReference.Unbind();
  stepPoint.SetZero();
  teleporterReference.Unbind();
  reservedFor = 0;
  exitFade = 0.0f;
  pulseOn = 0;
  destroyWhenEffectsEnd = 0;
  gluePartnerReference.Unbind();
  glueHostReference.Unbind();
  // The telephone flags are shared, so rebuilding any telephone part clears them for all.
  if (descriptor && descriptor->Telephone) Telephones() = TelephoneFlags();
}

// True means the build is finished, even if the part has no shapes and so no body; false means try
// again later. Callers that need a body must check it as well.
bool PhysicsComponent::CreateBody() {
  if (body) return true;
  if (!owner || !descriptor || !ResourcesReady()) return false;
  GameObject* root = owner->GetRoot();
  // The bounds have to be widened before ComputeScale, so that the scale can take the collision
  // shapes into account.
  if (owner->entry && owner->entry->ScaleObject) ExtendBounds();
  owner->ComputeScale();
  ResetRunState();

  c2DPhysicsManager& manager = PhysicsManager();
  PartBodyRequest request;
  request.object = owner;
  request.descriptor = descriptor;
  request.block = Block();
  request.outlines = LoadedOutlines(owner->part);
  if (owner->part) {
    request.renderPosition.Set(owner->part->Render.Position.X, owner->part->Render.Position.Y);
  }
  request.scale = owner->GetScaleFactor();
  request.mirrored = (root->flags & kFlagMirrored) != 0;
  request.editMode = manager.GetEditMode() != 0;
  // The component is itself the shared state, so BuildPartBody writes the body, joint and saved
  // mass straight into it.
  request.state = this;
  request.groupIndex = groupIndex;
  GameObject* other = nullptr;
  // Attach 1 joins to the root and 2 to the part just before this one in the chain. The root is
  // never joined to itself.
  if (descriptor->Joint.Attach == 1 && root != owner) {
    other = root;
  } else if (descriptor->Joint.Attach == 2 && root != owner) {
    for (GameObject* p = root; p; p = p->GetNextPart()) {
      if (p->GetNextPart() == owner) other = p;
    }
  }
  PhysicsComponent* otherComponent = GetPhysicsComponent(other);
  // No body on the other part means no joint, and none is added later, so earlier parts need their
  // bodies first.
  if (otherComponent && otherComponent->body) request.jointTarget = otherComponent->body;
  // Starts as false because BuildPartBody sets it only when it tries to make a joint.
  bool ropeJoint = false;
  request.followsCamera = &ropeJoint;
  if (request.block) BuildPartBody(manager, request);
  // The flag is copied from the part at the other end of the rope, so it travels down a chain one
  // part at a time.
  if (ropeJoint && other && (other->flags & kFlagCameraTracked)) owner->flags |= kFlagCameraTracked;

  UpdateObjectMatrix(true);
  // Only a part still holding the cleared axes takes the start pose: one
  // whose owner placed it since keeps that placement.
  if (!body && owner != nullptr) {
    // Any axis value other than zero means the matrix was written since Setup.
    bool cleared = true;
    for (int r = 0; r < 3 && cleared; ++r) {
      for (int c = 0; c < 3 && cleared; ++c) cleared = owner->matrix.m[r][c] == 0.0f;
    }
    if (cleared) HoldStartPose();
  }
  // Set even when no body came out, so that Update does not build a shapeless part again every
  // frame.
  flags |= kBodyReady;
  // Attaches at once if the target is already built; otherwise the id stays set and Update keeps
  // trying.
  if (attachId != 0 && body) {
    GameObject* target = Objects().FindObjectById(attachId);
    PhysicsComponent* tc = GetPhysicsComponent(target);
    if (tc && tc->body) {
      manager.AttachObject(target, owner);
      attachId = 0;
    }
  }
  // Done last, when the matrix already holds the new pose.
  owner->UpdatePickingCollision();
  return true;
}

// Gives the shapes the part would have at a position without creating a body. They are built as
// for play, not for editing, and out is left untouched when false is returned.
bool PhysicsComponent::BuildShapes(const p2Vec2& position, ShapeDefinitions* out) const {
  const datamodel::StoredBlock* block = Block();
  if (!descriptor || !block || !owner) return false;
  DescriptorOutlines storage;
  p2Vec2 renderPosition;
  if (owner->part) renderPosition.Set(owner->part->Render.Position.X, owner->part->Render.Position.Y);
  PhysicsShapeSource source =
      ShapeSourceFromDescriptor(*descriptor, *block, LoadedOutlines(owner->part), renderPosition, &storage);
  const bool mirrored = (owner->GetRoot()->flags & kFlagMirrored) != 0;
  BuildShapeDefinitions(source, position, owner->GetScaleFactor(), mirrored, false, out);
  return true;
}

// Shows a part without a body where it was placed. Fade, bounce, glue and attachment stay at their
// defaults, since those belong to a running body.
void PhysicsComponent::HoldStartPose() {
  if (!owner) return;
  PartPoseInput in;
  in.xf = p2XForm(startPosition, startRotation);
  in.scale = owner->GetScaleFactor();
  in.mirrored = (owner->GetRoot()->flags & kFlagMirrored) != 0;
  if (owner->part) in.renderPosition.Set(owner->part->Render.Position.X, owner->part->Render.Position.Y);
  in.hook = traits.hook;
  in.buildingBlock = traits.buildingBlock;
  in.depthOffset = depthOffset;
  const PartPose pose = PoseFromBody(in);
  std::memcpy(owner->matrix.m, pose.rows, sizeof(pose.rows));
  // The part's sound source moves with the matrix, so sounds come from where it is drawn.
  sk::SetPosition(collisionSFX, pose.rows[3][0], pose.rows[3][1], pose.rows[3][2]);
}

void PhysicsComponent::SyncFromBody(const p2XForm& xf) { PhysicsManager().SyncFromBody(owner, xf); }

void PhysicsComponent::UpdateObjectMatrix(bool refreshRender) {
  (void)refreshRender;
  // Without a body the matrix keeps its last value, which is how a held start pose survives.
  if (!body || !owner) return;
  GameObject* root = owner->GetRoot();
  PartPoseInput in;
  in.xf = body->GetXForm();
  in.scale = owner->GetScaleFactor();
  in.mirrored = (root->flags & kFlagMirrored) != 0;
  if (owner->part) in.renderPosition.Set(owner->part->Render.Position.X, owner->part->Render.Position.Y);
  in.hook = traits.hook;
  in.attached = attachReference.object != nullptr;
  in.teleporter = traits.teleporter;
  in.fade = fade;
  // The mean is needed only while fading. It averages the bodies of the whole object, so that all
  // its parts shrink towards one common point.
  if (fade >= 0.0f && fade < 1.0f) {
    p2Vec2 sum;
    int n = 0;
    for (GameObject* p = root; p; p = p->GetNextPart()) {
      PhysicsComponent* c = GetPhysicsComponent(p);
      // Parts without a body do not count, or they would distort the average.
      if (!c || !c->body) continue;
      sum += c->body->GetPosition();
      ++n;
    }
    if (n > 0) in.meanPosition = (1.0f / static_cast<float>(n)) * sum;
  }
  in.bounced = bounced != 0;
  in.glued = glued != 0;
  in.buildingBlock = traits.buildingBlock;
  in.depthOffset = depthOffset;
  PartPose pose = PoseFromBody(in);
  // The whole matrix is replaced, position included, so anything written to it by hand is lost
  // while the part has a body.
  std::memcpy(owner->matrix.m, pose.rows, sizeof(pose.rows));
  sk::SetPosition(collisionSFX, pose.rows[3][0], pose.rows[3][1], pose.rows[3][2]);
}

}  // namespace gob
