#include "boot/game/keep_link.h"

#include <cmath>
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <system_error>
#include <vector>

#include "boot/game/camera_input_link.h"
#include "boot/game/chain_link.h"
#include "boot/game/options_link.h"
#include "boot/game/render_camera_link.h"
#include "boot/game/reskin_link.h"
#include "boot/game/thumbnail_link.h"
#include "boot/game/tutorial_link.h"
#include "framework/input/controller/controller_update.h"
#include "framework/storage/memcard_messages.h"
#include "frontend/presentation/game_flow.h"
#include "frontend/stats/activity_stats.h"
#include "gameplay/chains/zanvil_chain.h"
#include "objects/level_resources/level_resources.h"
#include "framework/text/name_hash.h"
#include "frontend/storage/storage_tasks.h"
#include "gameplay/cameras/camera_manager.h"
#include "gameplay/cameras/game_cameras.h"
#include "gameplay/game/game.h"
#include "gameplay/levelstore/level_storage.h"
#include "boot/game/paint_link.h"
#include "paint/manager/paint_descriptors.h"
#include "paint/manager/paint_records.h"
#include "paint/manager/sticky_tags.h"
#include "paint/manager/painter_manager.h"
#include "datamodel/core/data_types.h"
#include "framework/text/name_hash.h"
#include "gameplay/objects/level_objects.h"
#include "gameplay/placement/object_placement.h"
#include "gameplay/storage/storage_system.h"
#include "gameplay/unlock/unlock_manager.h"
#include "objects/gob/game_objects.h"
#include "objects/physics_plugin/physics_plugin.h"
#include "online/snapshot/snapshot_save.h"
#include "physics/engine/p2_body.h"
#include "platform/folders/folders.h"
#include "services/core/print.h"
#include "services/core/print_whole.h"

namespace {

class GameStorageHost : public LevelStorageHost {
 public:
  uint32_t LevelNameHash() override { return level.empty() ? 0 : HashNameNoCase(level.c_str()); }
  // Named is not loaded: between a level's request and its layout there is
  // nothing to save.
  bool LevelLoaded() override { return LevelNameHash() != 0 && gCurrentLayout != nullptr; }
  uint32_t PuzzleNameHash() override {
    return gCurrentPuzzle != nullptr ? gCurrentPuzzle->PuzzleName.hash : 0;
  }
  int32_t GameMode() override { return Game::Instance().GameMode(); }
  // The slot a local creation is played from (99 none): user-slot mode saves
  // into it and into no other.
  int32_t CurrentUserSlot() override { return gCurrentSnapshot.userSlot; }
  // The profile carries the player's sparks and unlocks.
  void SaveUnlocks(uint32_t* words, size_t count) override {
    UnlockManager::Get().SaveToProfile(words, count);
  }
  void LoadUnlocks(const uint32_t* words, size_t count) override {
    UnlockManager::Get().LoadFromProfile(words, count);
  }
  uint32_t TutorialFlags() override { return TutorialLinkFlags(); }
  void SetTutorialFlags(uint32_t bits) override { ApplyTutorialLinkFlags(bits); }
  // After an apply: play stops with force, in edit mode too, so the restored
  // objects get the rebuilt world, their bodies enabled and the objectives
  // armed over them; the restored building blocks' glue groups link up again.
  void StopPlayForced() override {
    Game::Instance().StopPlay(true);
    RelinkGlueGroups();
  }
  bool RequestScreenCapture(ScreenRowSink* sink) override { return RequestThumbnailCapture(sink); }
  // The materials the material mode gave the object's meshes.
  std::vector<uint32_t> AppliedMaterials(gob::GameObject* object) override {
    return AppliedObjectMaterials(object);
  }
  void ApplyMaterials(gob::GameObject* object, const std::vector<uint32_t>& hashes) override {
    ApplyObjectMaterials(object, hashes);
  }
  // The back plane is the paint manager's painting: saved from its newest
  // copy, restored through its capture (drawn into the painting next frame).
  bool ReadBackPlane(SurfaceView* view) override {
    const cPainterManager* painter = cPainterManager::sInstance;
    const uint8_t* bits = painter != nullptr ? painter->NewestReadBack() : nullptr;
    if (bits == nullptr) return LevelStorageHost::ReadBackPlane(view);
    // A painting always has its unpainted texels white: a copy of nothing
    // but zeros is no picture of it and is not saved over the level's.
    const size_t bytes = static_cast<size_t>(cPainterManager::kBackdropSize) * cPainterManager::kBackdropSize * 4;
    if (std::all_of(bits, bits + bytes, [](uint8_t b) { return b == 0; })) {
      NotePaintingNotCopied();
      return false;
    }
    view->width = view->height = cPainterManager::kBackdropSize;
    view->format = kFormatA8R8G8B8;
    view->pitch = cPainterManager::kBackdropSize * 4;
    view->bits = bits;
    NotePaintingSaved(bits);
    return true;
  }
  void WriteBackPlane(int32_t n, const uint32_t* words) override {
    cPainterManager* painter = cPainterManager::sInstance;
    if (painter == nullptr || n != cPainterManager::kBackdropSize) {
      LevelStorageHost::WriteBackPlane(n, words);
      return;
    }
    std::vector<uint32_t>& capture = painter->GetBackdropCapture();
    capture.assign(words, words + static_cast<size_t>(n) * static_cast<size_t>(n));
    NotePaintingRestored(capture.data());
  }
  // The acetates are the paint manager's; the defaults keep the other
  // layers in memory.
  void ClearPaintLayers() override {
    LevelStorageHost::ClearPaintLayers();
    if (cPainterManager::sInstance != nullptr) {
      cPainterManager::sInstance->acetates.Clear();
      cPainterManager::sInstance->stamps.Clear();
    }
    if (PaintManager::StickyTagTable::sInstance != nullptr)
      PaintManager::ClearStickyTags(*PaintManager::StickyTagTable::sInstance);
  }
  std::vector<StickyTagState> StickyTags() override {
    PaintManager::StickyTagTable* table = PaintManager::StickyTagTable::sInstance;
    if (table == nullptr) return LevelStorageHost::StickyTags();
    std::vector<StickyTagState> out;
    PaintManager::StickyTagInfo t;
    for (int32_t it = table->head; it >= 0;) {
      if (!PaintManager::NextStickyTag(*table, &it, &t)) continue;
      StickyTagState s;
      s.descriptorHash = t.descriptorHash;
      s.owner = t.owner;
      s.scale = t.scale;
      s.rotation = t.rotation;
      s.position[0] = t.position.x, s.position[1] = t.position.y, s.position[2] = t.position.z;
      s.normal[0] = t.normal.x, s.normal[1] = t.normal.y, s.normal[2] = t.normal.z;
      s.index = static_cast<uint16_t>(t.index);
      s.flipped = t.flipped;
      out.push_back(s);
    }
    NoteTagsSaved(static_cast<int>(out.size()));
    return out;
  }
  void AddStickyTag(const StickyTagState& s) override {
    PaintManager::StickyTagTable* table = PaintManager::StickyTagTable::sInstance;
    if (table == nullptr) {
      LevelStorageHost::AddStickyTag(s);
      return;
    }
    const datamodel::DataObject* o =
        datamodel::FindDataObjectByHash(s.descriptorHash, HashNameNoCase("StickyTagDescriptor"));
    if (o == nullptr) return;
    const cVector at{s.position[0], s.position[1], s.position[2], 0};
    const cVector n{s.normal[0], s.normal[1], s.normal[2], 0};
    if (PaintManager::AddStickyTag(*table, reinterpret_cast<const datamodel::StickyTagDescriptor*>(o->mpData), at, n,
                                   s.rotation, s.scale, s.flipped, s.owner, 0, s.index) >= 0)
      NoteTagRestored();
  }
  std::vector<SpriteStampState> SpriteStamps() override {
    cPainterManager* painter = cPainterManager::sInstance;
    if (painter == nullptr) return LevelStorageHost::SpriteStamps();
    std::vector<SpriteStampState> out;
    for (int32_t i = 0; i < painter->stamps.Filled(); ++i) {
      const PaintManager::SpriteStamp* s = painter->stamps.Get(i);
      const datamodel::DataObject* o =
          s != nullptr ? PaintManager::FindDescriptor(PaintManager::DescriptorKind::kSpriteBrush, s->descriptor) : nullptr;
      if (o == nullptr) continue;
      SpriteStampState st;
      st.descriptorHash = o->InstanceName.hash;
      st.owner = s->owner;
      st.position[0] = s->position[0];
      st.position[1] = s->position[1];
      st.position[2] = s->position[2];
      st.quadrant = s->quadrant;
      out.push_back(st);
    }
    NoteStampsSaved(static_cast<int>(out.size()));
    return out;
  }
  void AddSpriteStamp(const SpriteStampState& st) override {
    cPainterManager* painter = cPainterManager::sInstance;
    if (painter == nullptr) {
      LevelStorageHost::AddSpriteStamp(st);
      return;
    }
    const datamodel::DataObject* o =
        datamodel::FindDataObjectByHash(st.descriptorHash, HashNameNoCase("SpriteBrushDescriptor"));
    if (o == nullptr) return;
    PaintManager::SpriteStamp s;
    s.descriptor = reinterpret_cast<const datamodel::SpriteBrushDescriptor*>(o->mpData);
    s.owner = st.owner;
    s.position[0] = st.position[0];
    s.position[1] = st.position[1];
    s.position[2] = st.position[2];
    s.quadrant = st.quadrant;
    // Restored stamps stand at once, and a radius of 0 refuses none.
    if (painter->stamps.Add(0.0f, s) != 0) NoteStampRestored();
  }
  std::vector<AcetateState> Acetates() override {
    cPainterManager* painter = cPainterManager::sInstance;
    if (painter == nullptr) return LevelStorageHost::Acetates();
    std::vector<AcetateState> out;
    for (int32_t i = 0; PaintManager::Acetate* a = painter->acetates.At(i); ++i) {
      const datamodel::DataObject* o = PaintManager::FindDescriptor(PaintManager::DescriptorKind::kAcetate, a->descriptor);
      if (o == nullptr) continue;
      AcetateState s;
      s.descriptorHash = o->InstanceName.hash;
      s.colour = a->colour;
      s.x = a->position[0];
      s.y = a->position[1];
      s.angle = a->rotation;
      s.scale = a->scale;
      s.vx = a->velocity[0];
      s.vy = a->velocity[1];
      s.flipped = a->flipped;
      out.push_back(s);
    }
    NoteAcetatesSaved(static_cast<int>(out.size()));
    return out;
  }
  void AddAcetate(const AcetateState& s) override {
    cPainterManager* painter = cPainterManager::sInstance;
    if (painter == nullptr) {
      LevelStorageHost::AddAcetate(s);
      return;
    }
    const datamodel::DataObject* o = datamodel::FindDataObjectByHash(s.descriptorHash, HashNameNoCase("AcetateDescriptor"));
    if (o == nullptr) return;
    PaintManager::Acetate a;
    a.descriptor = reinterpret_cast<const datamodel::AcetateDescriptor*>(o->mpData);
    a.colour = s.colour;
    a.position[0] = s.x;
    a.position[1] = s.y;
    a.rotation = s.angle;
    a.scale = s.scale;
    a.velocity[0] = s.vx;
    a.velocity[1] = s.vy;
    a.flipped = s.flipped;
    if (painter->acetates.Add(a, 0) != 0) NoteAcetateRestored();
  }
  // The look of the level: the theme by the word the level resources key
  // themes with (its sky picture's name hash), so a creation saved on any
  // copy of the game finds its theme again; weather and music sequence by
  // the names of their data objects.
  uint32_t ThemeHash() override {
    const datamodel::DobEnvironmentalTheme* theme = LevelResources::Get().ActiveTheme();
    return theme != nullptr ? theme->SkyTextureName.hash : 0;
  }
  uint32_t WeatherHash() override { return NameHashOf("DobWeather", LevelResources::Get().ActiveWeather()); }
  uint32_t MusicHash() override {
    return NameHashOf("DobMusicSequence", LevelResources::Get().ActiveMusicSequence());
  }
  void ApplyTheme(uint32_t hash) override {
    LevelResources& resources = LevelResources::Get();
    if (resources.FindEnvironmentalTheme(hash) != nullptr) {
      resources.RequestEnvironmentalTheme(hash, false);
      return;
    }
    // Saves written by earlier builds hold the theme's data-object name
    // instead; the two words never meet, so such a save keeps its theme.
    const auto* theme = RecordNamed<datamodel::DobEnvironmentalTheme>("DobEnvironmentalTheme", hash);
    if (theme != nullptr) resources.RequestEnvironmentalTheme(theme->SkyTextureName.hash, false);
  }
  void ApplyWeather(uint32_t hash) override {
    LevelResources& resources = LevelResources::Get();
    if (resources.ActiveWeather() != nullptr) resources.StopWeather(resources.ActiveWeather());
    if (auto* weather = hash != 0 ? resources.FindWeather(hash) : nullptr) resources.ApplyWeather(weather);
  }
  void ApplyMusic(uint32_t hash) override {
    LevelResources& resources = LevelResources::Get();
    if (auto* music = hash != 0 ? resources.FindMusicSequence(hash) : nullptr) resources.PlayMusicSequence(music);
  }
  // The profile's volumes reach the sound engine, its hand the keyboard.
  void ApplySettings(uint32_t sfx, uint32_t music, uint32_t left_handed) override {
    ApplyProfileVolumes(static_cast<int32_t>(std::min<uint32_t>(sfx, 100)),
                        static_cast<int32_t>(std::min<uint32_t>(music, 100)));
    SetPCControllerMode(left_handed != 0 ? 1 : 0);
  }
  // The creative chain's place: chain index << 16 | link index, the fill.
  uint32_t ChainState(float* progress) override {
    const ZanvilChain::State& s = ZanvilChain::Get();
    *progress = s.fill;
    return static_cast<uint32_t>(s.chain & 0xFFFF) << 16 | static_cast<uint32_t>(s.link & 0xFFFF);
  }
  void RestoreChainState(uint32_t packed, float progress) override {
    RestoreChainLink(static_cast<int32_t>(packed >> 16), static_cast<int32_t>(packed & 0xFFFF), progress);
  }
  // A replay leaves the player's own objects to be placed again: their
  // entries make the kit the placement mode offers.
  void ClearReplayKit() override {
    if (ObjectLevelManager* levels = ObjectLevelManager::sInstance) levels->ClearReplayKit();
  }
  void AddToReplayKit(uint32_t entry_hash) override {
    ObjectLevelManager* levels = ObjectLevelManager::sInstance;
    gob::GameObjectManager& objects = gob::GameObjectManager::Get();
    const gob::GameObjectDictionaryEntry* entry = objects.FindDictionaryEntryByHash(entry_hash);
    const datamodel::DataObject* object = entry != nullptr ? objects.GetEntryDataObject(entry) : nullptr;
    if (levels != nullptr && object != nullptr) levels->AddToReplayKit(object->InstanceName.text);
  }
  void UseReplayKitAsSolution() override {
    if (ObjectLevelManager* levels = ObjectLevelManager::sInstance) levels->UseReplayKitAsSolution();
  }
  // What the mode offers follows the objects now in the level (a kit's
  // counts, a replay's kit).
  void ObjectsRebuilt() override {
    if (ToolStyle* mode = Game::Instance().CurrentMode()) mode->FillThumbnails();
  }
  // The helix bars are the profile's five activity shares.
  void HelixBars(float bars[5]) override {
    const ActivityShares& shares = GetActivityShares();
    for (int i = 0; i < 5; ++i) bars[i] = shares.share[i];
  }
  void SetHelixBars(const float bars[5]) override {
    ActivityShares& shares = GetActivityShares();
    for (int i = 0; i < 5; ++i) shares.share[i] = bars[i];
    shares.redraw = true;
  }
  std::string level;

 private:
  static uint32_t NameHashOf(const char* type, const void* record) {
    if (record == nullptr) return 0;
    datamodel::DataObjectIterator it(type);
    for (datamodel::DataObject* o = it.Next(); o != nullptr; o = it.Next()) {
      if (o->mpData == record) return o->InstanceName.hash;
    }
    return 0;
  }
  template <class T>
  static T* RecordNamed(const char* type, uint32_t hash) {
    if (hash == 0) return nullptr;
    datamodel::DataObject* o = datamodel::FindDataObjectByHash(hash, HashNameNoCase(type));
    return o != nullptr ? reinterpret_cast<T*>(o->mpData) : nullptr;
  }
};

class GameCameraLink : public GameCameraHost {
 public:
  CameraInput ReadInput() override { return ReadPlayerCameraInput(); }
  CameraMoveBounds Bounds() override {
    CameraMoveBounds b;
    if (ObjectLevelManager::sInstance == nullptr) return b;
    const CameraBounds& box = ObjectLevelManager::sInstance->GetCameraBounds();
    if (box.xMax <= box.xMin || box.yMax <= box.yMin) return b;
    b.xMin = box.xMin, b.xMax = box.xMax, b.yMin = box.yMin, b.yMax = box.yMax;
    return b;
  }
  std::vector<TrackedObject> TrackedObjects() override { return FollowedObjects(); }
  // Scenery is the level's world objects (its floor, walls and shelves);
  // the player's contraption never pushes the camera about.
  bool CastScenery(const cVector& from, const cVector& to, cVector* hit) override {
    const cVector delta{to.x - from.x, to.y - from.y, to.z - from.z, 0};
    float best = -1;
    gob::GameObjectManager& objects = gob::GameObjectManager::Get();
    for (gob::GameObject* o = objects.FirstObject(); o != nullptr; o = objects.NextObject(o)) {
      if (o->kind != 0 || !o->IsWorldObject()) continue;
      cVector point;
      gob::CollisionTriangle triangle;
      if (!gob::GameObjectRayCast(from, o, delta, &point, &triangle)) continue;
      const float dx = point.x - from.x, dy = point.y - from.y, dz = point.z - from.z;
      const float d = dx * dx + dy * dy + dz * dz;
      if (best >= 0 && d >= best) continue;
      best = d;
      *hit = point;
    }
    return best >= 0;
  }
  bool AnyObjectMoving() override {
    gob::GameObjectManager& objects = gob::GameObjectManager::Get();
    for (gob::GameObject* o = objects.FirstObject(); o != nullptr; o = objects.NextObject(o)) {
      const gob::PhysicsComponent* physics = gob::GetPhysicsComponent(o);
      if (physics != nullptr && physics->body != nullptr &&
          (o->flags & (kFollowed | gob::kFlagPlacedByPlayer)) != 0)
        return true;
    }
    return false;
  }

 private:
  static constexpr uint32_t kStartObject = 0x100;
  static constexpr uint32_t kFollowed = 0x800;

  // The objects the simulation camera frames: the start and followed
  // objects, and the player's own when there are none of those or the
  // puzzle asks for all of them.
  static std::vector<TrackedObject> FollowedObjects() {
    std::vector<TrackedObject> marked, placed;
    bool anyMarked = false;
    gob::GameObjectManager& objects = gob::GameObjectManager::Get();
    for (gob::GameObject* o = objects.FirstObject(); o != nullptr; o = objects.NextObject(o)) {
      const gob::PhysicsComponent* physics = gob::GetPhysicsComponent(o);
      if (physics == nullptr || physics->body == nullptr) continue;
      const bool isMarked = (o->flags & (kStartObject | kFollowed)) != 0;
      anyMarked = anyMarked || isMarked;
      if ((physics->flags & (PhysicsSharedState::kRemoveRequest | PhysicsSharedState::kOutOfBounds)) != 0)
        continue;
      const p2Body* body = physics->body;
      // The boot is framed by its body's origin rather than its centre of mass.
      const p2Vec2 centre =
          o->entryHash == HashNameNoCase("PirateBoot") ? body->GetPosition() : body->GetWorldCenter();
      const p2Vec2 velocity = body->GetLinearVelocityFromWorldPoint(body->GetWorldCenter());
      const TrackedObject t{cVector{centre.x, centre.y, 0, 0}, cVector{velocity.x, velocity.y, 0, 0}};
      if (isMarked) marked.push_back(t);
      if ((o->flags & gob::kFlagPlacedByPlayer) != 0) placed.push_back(t);
    }
    const bool all = gCurrentPuzzle != nullptr && gCurrentPuzzle->CameraTrackAllUserObjects != 0;
    if (!anyMarked || all) marked.insert(marked.end(), placed.begin(), placed.end());
    return marked;
  }
};

struct Pose {
  std::string name;
  uint32_t id;
  uint32_t entry;
  float x, y;
};

GameStorageHost g_host;
GameCameraLink g_cameras;
KeepReport g_keep;
bool g_installed = false;
bool g_unlocksTaken = false;

std::vector<Pose> PlacedObjects() {
  std::vector<Pose> out;
  gob::GameObjectManager& objects = gob::GameObjectManager::Get();
  for (gob::GameObject* o = objects.FirstObject(); o != nullptr; o = objects.NextObject(o)) {
    // A magnet mode's preview is no placed object and is not saved.
    if (o->GetRoot() == o && (o->flags & gob::kFlagPlacedByPlayer) != 0 && (o->flags & gob::kFlagMagnetHeld) == 0)
      out.push_back({o->name, o->GetId(), o->entryHash, o->matrix.m[3][0], o->matrix.m[3][1]});
  }
  return out;
}

// The sparks the profile's unlocking data holds (its records' items).
int32_t SparksIn(const uint32_t* words) {
  int32_t sparks = 0;
  if (words[0] != kUnlockingMarker) return 0;
  for (size_t at = 1; at < UnlockManager::kUnlockingDataWords && words[at] != 0; ++at) {
    for (++at; at < UnlockManager::kUnlockingDataWords && words[at] != 0; ++at) ++sparks;
  }
  return sparks;
}

class ProfileUnlocksTask : public Presentation::Task {
 public:
  bool Update() override {
    LevelStorage& storage = LevelStorage::Get();
    if (!storage.initialised() || storage.read_only()) return true;
    const uint32_t* words = storage.profile().UnlockingData;
    UnlockManager& unlocks = UnlockManager::Get();
    unlocks.LoadFromProfile(words, UnlockManager::kUnlockingDataWords);
    if (unlocks.GetTotalSparks() >= SparksIn(words)) return true;
    if (++tries_ < kMaxTries) return false;
    Plim::PrintChannel(Plim::kPrintChAlert,
                       "zanvil: storage message: the saved sparks and unlocks could not be taken in\n");
    return true;
  }

 private:
  static constexpr int32_t kMaxTries = 600;
  int32_t tries_ = 0;
};

// The painted back plane hangs behind the level as a parallax layer: the
// farthest zoom shows all of it, a nearer one enlarges it by the ratio of the
// distances, and the editing camera's focus, from one side of the level's
// camera bounds to the other, pans across the enlargement the way the level
// scrolls. The camera faces the yard from behind, so the level's +x bound
// lies to the left of the picture: there the plane's left side shows, and
// its top at the top bound.
cVector BackPlaneOf(ZanvilCamera& camera, const CameraMoveBounds& b) {
  const float farthest = ZanvilCamera::ZoomDistance(2);
  const float distance = camera.distance.value() > 0.0f ? camera.distance.value() : farthest;
  cVector value{0.0f, 0.0f, std::clamp(distance / farthest, 0.01f, 1.0f), 0.0f};
  if (b.xMax > b.xMin && b.xMax < 1e8f) {
    const float across = (camera.focus.x - b.xMin) / (b.xMax - b.xMin) * 2.0f - 1.0f;
    value.x = std::clamp(across, -1.0f, 1.0f);
  }
  if (b.yMax > b.yMin && b.yMax < 1e8f) {
    const float up = (camera.focus.y - b.yMin) / (b.yMax - b.yMin) * 2.0f - 1.0f;
    value.y = std::clamp(up, -1.0f, 1.0f);
  }
  return value;
}

void FeedPaintCamera() {
  cPainterManager* painter = cPainterManager::sInstance;
  if (painter == nullptr) return;
  CameraManager& cameras = CameraManager::Get();
  painter->backPlaneValue = BackPlaneOf(cameras.game_camera(), g_cameras.Bounds());
  const cMatrix& m = cameras.final_matrix();
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c) painter->gameCamera[r * 4 + c] = m.m[r][c];
}

// The game flow's paused state: the camera's updates are cuts then.
bool GameFlowPaused() {
  const GameFlowStateController* flow = GameFlowStateController::sInstance;
  return flow != nullptr && flow->CurrentStateId() == kStateGuiControlGamePaused;
}

void OnCameraUpdate(const CameraUpdate& update, const CameraUpdate&, void*) {
  FeedRenderCameras(update);
  FeedPaintCamera();
  ++g_keep.cameraUpdates;
  g_keep.cameraPosition[0] = update.position.x;
  g_keep.cameraPosition[1] = update.position.y;
  g_keep.cameraPosition[2] = update.position.z;
}

// Steps the client until `done`, answering questions yes and notices with
// their only option; false when it never finished.
template <class Done>
bool Pump(Storage::ClientPMCGameInterface* client, Done done) {
  for (int i = 0; i < 256 && !done(); ++i) {
    if (client->awaiting_answer()) client->AnswerMessage(client->option_count() == 2 ? 2 : 1);
    client->Update();
  }
  for (int i = 0; i < 8; ++i) client->Update();
  return done();
}

}  // namespace

void InstallKeepLink() {
  LevelStorage& storage = LevelStorage::Get();
  storage.SetHost(&g_host);
  storage.Init();
  CameraManager& cameras = CameraManager::Get();
  cameras.game_camera().SetHost(&g_cameras);
  cameras.SetOutput(&OnCameraUpdate, nullptr);
  cameras.SetPausedQuery(&GameFlowPaused);
  g_keep = KeepReport();
  g_installed = true;
  g_unlocksTaken = false;
}

void RemoveKeepLink() {
  if (!g_installed) return;
  CameraManager& cameras = CameraManager::Get();
  cameras.SetOutput(nullptr, nullptr);
  cameras.SetPausedQuery(nullptr);
  cameras.game_camera().SetHost(nullptr);
  LevelStorage::Get().Shutdown();
  LevelStorage::Get().SetHost(nullptr);
  g_installed = false;
}

void KeepLevelStarted(const char* level) {
  if (!g_installed) return;
  g_host.level = level != nullptr ? level : "";
  // A save taken in at boot: the level continues from it (its stored
  // creation and the profile's unlocks); otherwise only its slot is chosen.
  if (GetStorageReport().saveLoaded) {
    LevelStorage::Get().RestoreLevel();
  } else {
    LevelStorage::Get().SelectLevelSlot();
  }
  ZanvilCamera& camera = CameraManager::Get().game_camera();
  camera.Reset();
  const CameraMoveBounds b = g_cameras.Bounds();
  if (b.xMax > b.xMin && b.xMax < 1e8f) {
    camera.focus.x = (b.xMin + b.xMax) / 2;
    camera.focus.y = (b.yMin + b.yMax) / 2;
  }
  NoteCameraLevelStart();
  g_keep.camera = "ZanvilCamera";
}

void SaveAndReloadLevel() {
  if (!g_installed || g_host.level.empty()) return;
  g_keep.puzzlesSolved = UnlockManager::Get().CountSolvedPuzzles();
  Storage::System* system = Storage::System::sInstance;
  Storage::ClientPMCGameInterface* client = system != nullptr ? system->client() : nullptr;
  if (client == nullptr) {
    g_keep.error = "no storage client";
    return;
  }
  Game& game = Game::Instance();
  if (!game.IsEditMode()) game.StopPlay(true);
  g_keep.contentMode = game.GameMode();
  LevelStorage& storage = LevelStorage::Get();
  if (storage.current_level_slot() < 0) storage.SelectLevelSlot();
  const std::vector<Pose> before = PlacedObjects();
  g_keep.objectsSaved = static_cast<int32_t>(before.size());
  for (const Pose& p : before) {
    char text[128];
    std::snprintf(text, sizeof(text), "%s at (%.2f, %.2f)", p.name.c_str(), p.x, p.y);
    g_keep.objects += (g_keep.objects.empty() ? "" : ", ") + std::string(text);
  }

  if (!client->has_service()) {
    // The boot's storage check is the one place that opens the save store;
    // without it nothing can be saved, and nothing is claimed.
    g_keep.error = "the save store was not opened by the boot's storage check";
    return;
  }
  storage.MarkLevelChanged();
  // The back plane goes into the save image first, as the storage tasks'
  // saves do it (its picture is encoded over several steps).
  for (int step = 0; step < 100000 && !storage.RunSaveTask(); ++step) {
  }
  // The entry of the profile in play (the profiles menu chose it; slot 0
  // when no menu ran), never another profile's.
  client->SaveGame();
  if (!Pump(client, [&] { return client->save().done == 1; }) ||
      client->save().result != Plim::MemCard::RESULT_SUCCESS) {
    char why[96];
    std::snprintf(why, sizeof(why), "the save did not succeed (done %d, result %d, status %d, boot-up %d/%d)",
                  client->save().done, client->save().result, client->last_status(),
                  client->GetBootupResult().done, client->GetBootupResult().status);
    g_keep.error = why;
    NoteSaveResult(client, false, client->last_status());
    return;
  }
  NoteSaveResult(client, true, 0);
  g_keep.saved = true;
  g_keep.path = client->entry_path();
  std::error_code ec;
  g_keep.size = std::filesystem::file_size(g_keep.path, ec);
  if (ec) g_keep.size = 0;

  // The level restarts from what the card holds, nothing else.
  std::memset(storage.image(), 0, kSaveImageSize);
  client->LoadSaveGame(true, true);
  if (!Pump(client, [&] { return client->load().done == 1; }) ||
      client->load().result != Plim::MemCard::RESULT_SUCCESS) {
    g_keep.error = "the save could not be read back";
    return;
  }
  storage.RestoreLevel();
  const std::vector<Pose> after = PlacedObjects();
  g_keep.objectsRestored = static_cast<int32_t>(after.size());
  bool same = before.size() == after.size();
  for (const Pose& p : before) {
    bool found = false;
    for (const Pose& q : after) {
      found = found || (q.id == p.id && q.entry == p.entry && std::fabs(q.x - p.x) < 0.01f &&
                        std::fabs(q.y - p.y) < 0.01f);
    }
    same = same && found;
  }
  g_keep.restoredSame = same;
}

void KeepGameStarted() {
  if (!g_installed || g_unlocksTaken || !GetStorageReport().saveLoaded) return;
  // The unlock manager's memory takes records only some updates after the
  // Game has started it: the save's unlocks go in as soon as it can hold
  // them, once per run (later they come from what the run itself recorded).
  g_unlocksTaken = true;
  Presentation::TaskHandler::Create<ProfileUnlocksTask>("Presentation:TaskHandler::ProfileUnlocksTask");
}

void MarkLevelEdited() {
  LevelStorage::Get().MarkLevelChanged();
  MarkSaveNeeded();
}

void KeepPuzzleDecided(bool solved) {
  if (!g_installed || !solved) return;
  // Progress to keep: the results wait for their save, which runs once the
  // game is back to building.
  LevelStorage::Get().MarkLevelChanged();
  MarkSaveNeeded();
  Presentation::TaskHandler::Create<Task_SaveAndWait>("Presentation:TaskHandler::Task_SaveAndWait");
}

const KeepReport& GetKeepReport() { return g_keep; }

namespace {
const char* ContentInPlay(int32_t mode) {
  switch (mode) {
    case 1:
      return "a solution's replay";
    case 2:
      return "a test of the player's puzzle";
    case 3:
      return "a player-made puzzle from a user slot";
    case 4:
      return "a downloaded player-made puzzle";
    case 5:
      return "a downloaded creation";
    default:
      return "a user slot's creation";
  }
}
}  // namespace

bool OnlineFlowHoldsStorage() {
  return Task_SnapshotCapture::sCurrent != nullptr || Task_PrepareSnapshotSave::sCurrent != nullptr ||
         Task_EncodeBackplane::sCurrent != nullptr || Task_SaveProfile::sCurrent != nullptr;
}

void PrintKeepSummary() {
  const KeepReport& k = g_keep;
  if (k.saved) {
    Plim::PrintChannel(Plim::kPrintChStd,
                       "zanvil: summary: saved the level to the memory card: %s (%llu bytes)\n",
                       k.path.c_str(), static_cast<unsigned long long>(k.size));
    if (k.contentMode != 0) {
      // A shared item or a user slot's creation is not the player's level:
      // the save keeps that level as it was before the item came.
      Plim::PrintWhole(Plim::kPrintChStd,
                         "zanvil: summary: the level in play held %s with %d placed object%s (content mode %d), "
                         "which the save keeps apart from the player's own level; the level restarted from "
                         "that save with the player's own %d placed object%s\n",
                         ContentInPlay(k.contentMode), k.objectsSaved,
                         k.objectsSaved == 1 ? "" : "s", k.contentMode, k.objectsRestored,
                         k.objectsRestored == 1 ? "" : "s");
    } else {
      Plim::PrintChannel(Plim::kPrintChStd, "zanvil: summary: the save holds %d placed object%s%s%s\n",
                         k.objectsSaved, k.objectsSaved == 1 ? "" : "s", k.objects.empty() ? "" : ": ",
                         k.objects.c_str());
      Plim::PrintChannel(Plim::kPrintChStd,
                         "zanvil: summary: the level restarted from that save with %d placed object%s: %s\n",
                         k.objectsRestored, k.objectsRestored == 1 ? "" : "s",
                         k.restoredSame ? "every object came back" : "the objects DIFFER from the save");
    }
  } else if (!k.error.empty()) {
    Plim::PrintChannel(Plim::kPrintChStd, "zanvil: summary: the level was not saved: %s\n", k.error.c_str());
  }
  if (k.cameraUpdates > 0) {
    Plim::PrintChannel(Plim::kPrintChStd,
                       "zanvil: summary: the %s drove the view for %d updates, last at (%.1f, %.1f, %.1f)\n",
                       k.camera.empty() ? "cameras" : k.camera.c_str(), k.cameraUpdates, k.cameraPosition[0],
                       k.cameraPosition[1], k.cameraPosition[2]);
  }
}
