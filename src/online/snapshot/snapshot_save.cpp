/*
 * Fills a snapshot's profile from the running game, then runs the save as a chain of tasks in
 * which each completion delegate starts the next step. Content type 2 begins with the capture; the
 * other types begin at the preparation, and the last step is LocalPrepared or OnlinePrepared. The
 * caller's record carries slot, permission and delegates between updates, so it must stay alive
 * until the chain ends. The last step's address sits in one shared pointer, so a second save must
 * not start while one is running.
 */
#include "online/snapshot/snapshot_save.h"

#include <algorithm>
#include <cstring>

#include "framework/time/time_manager.h"
#include "frontend/storage/storage_tasks.h"
#include "gameplay/levelstore/level_storage.h"
#include "objects/gob/game_objects.h"
#include "objects/vfx/vfx_plugin.h"
#include "online/locker/zanvil_locker.h"

// The encoding and profile-save tasks write their report fields here directly, not through the
// record pointer, so a caller who passes another record won't find those values in it.
CurrentSnapshot gCurrentSnapshot;

namespace {

SnapshotWorldHooks g_world;
constexpr const char* kTaskTag = "Presentation:TaskHandler::Task";
constexpr size_t kNameUnits = 256;
constexpr float kDefaultStepSeconds = 0.04f;  // the game's fixed update step

// Moves the deadline a full period past the present time. The preparation repeats this on every
// update, so the trigger can't fall due however long the encoding takes.
void KeepTimedAutosaveAway() {
  if (Task_TimedAutosaveTrigger* trigger = Task_TimedAutosaveTrigger::sCurrent)
    trigger->deadline = TimeManager::GetTimeMs() + Task_TimedAutosaveTrigger::kPeriodMs;
}

bool Empty(const uint16_t* text) { return text[0] == 0; }

// Runs `next` when the task could not be queued, else makes it the task's
// completion: the chain goes on either way.
template <class T>
void Then(T* task, FeDelegate next) {
  // With no task, `next` runs inside this call. Without a handler the whole chain can therefore
  // finish before SaveLocal returns, which is why the record is filled before RunChain.
  if (task == nullptr) {
    next();
    return;
  }
  static_cast<Presentation::Task*>(task)->completion = next;
}

void StoreThumbnailSize(CurrentSnapshot* record) {
  record->thumbnailBytes = LevelStorage::Get().thumbnail() != nullptr ? LevelStorage::Get().thumbnail_size() : 0;
}

// SaveLocal's last step: the slot is written, then the profile saved.
void LocalPrepared(void* context) {
  auto* record = static_cast<CurrentSnapshot*>(context);
  StoreThumbnailSize(record);
  LevelStorage& storage = LevelStorage::Get();
  storage.WriteCreationSlot(record->targetSlot, record->newProfile);
  // The slot is in the image only; the profile save writes it out.
  MarkSaveNeeded();
  Then(CreateSaveProfileTask(), record->next);
}

// SaveOnline's last step: packed, announced, uploaded.
void OnlinePrepared(void* context) {
  auto* record = static_cast<CurrentSnapshot*>(context);
  StoreThumbnailSize(record);
  const uint8_t* data = nullptr;
  uint32_t size = 0;
  const bool packed = LevelStorage::Get().PackForUpload(record->newProfile, &data, &size);
  // The ready delegate runs whether or not packing worked, and before the upload starts, so the
  // caller hears it ahead of any result.
  record->next();
  ZanvilLocker* locker = ZanvilLocker::sInstance;
  const int started = !packed || locker == nullptr
                          ? 2
                          : locker->UploadContent(data, size, record->permission, record->uploadResult);
  // Zero leaves the result to the locker. Anything else is reported here, for example 2 when
  // packing failed or no locker exists.
  if (started != 0) record->uploadResult.Take()(static_cast<uint32_t>(started));
}

// The chain's last step, for the capture's completion.
void (*g_prepared)(void*) = nullptr;

void AfterCapture(void* context) {
  auto* record = static_cast<CurrentSnapshot*>(context);
  record->captured = true;
  // The delegate's single context is taken up by the record, so the last step has to come from
  // g_prepared.
  Then(CreatePrepareSnapshotSaveTask(), FeDelegate{g_prepared, record});
}

// Puzzles are framed and captured first; everything else goes straight
// to the preparation. `prepared` is the chain's last step.
void RunChain(CurrentSnapshot* record, int32_t contentType, void (*prepared)(void*)) {
  record->captured = false;
  record->encodeUpdates = 0;
  record->profileSaved = false;
  record->thumbnailBytes = 0;
  // Set before the capture is created, since AfterCapture may run at once when no task could be
  // queued.
  g_prepared = prepared;
  if (contentType != 2) {
    Then(CreatePrepareSnapshotSaveTask(), FeDelegate{prepared, record});
    return;
  }
  Then(CreateSnapshotCaptureTask(), FeDelegate{&AfterCapture, record});
}

float StepSeconds() { return g_world.updateStepSeconds != nullptr ? g_world.updateStepSeconds() : kDefaultStepSeconds; }

}  // namespace

void SetSnapshotWorldHooks(const SnapshotWorldHooks& hooks) { g_world = hooks; }

void CaptureProfile(int32_t contentType, const std::u16string& name, CurrentSnapshot* record, int32_t score,
                    int32_t sparks) {
  datamodel::SnapshotProfile& p = record->newProfile;
  // Clears what an earlier save left behind. SaveOnline relies on this for LocalSnapshot being 0,
  // and a short name gets its terminator from it.
  std::memset(&p, 0, sizeof(p));
  p.ContentType = contentType;
  for (size_t i = 0; i < kNameUnits && i < name.size(); ++i) p.Name[i] = name[i];
  LevelStorageHost& host = LevelStorage::Get().host();
  const uint32_t puzzle = host.PuzzleNameHash();
  p.PuzzleNameHash = static_cast<int32_t>(puzzle);
  p.LevelNameHash = static_cast<int32_t>(host.LevelNameHash());
  p.Score = score;
  p.Sparks = sparks;
  if (puzzle != 0) {
    const int32_t index = g_world.puzzleIndex != nullptr ? g_world.puzzleIndex() : -1;
    // Stored one higher than the hook's answer, so 0 can mean none: index 2 becomes 3, and -1
    // becomes 0.
    p.PuzzleIndex = index + 1;
    p.SparksAvailableFromPuzzle = g_world.puzzleSparksAvailable != nullptr ? g_world.puzzleSparksAvailable() : 0;
  }
  // A snapshot built on a loaded one keeps who first made it.
  if (!Empty(record->loadedProfile.OriginalAuthorName)) {
    // Author and content id travel together, and the author's name alone decides: with an empty
    // name the id stays zero too.
    std::memcpy(p.OriginalAuthorName, record->loadedProfile.OriginalAuthorName, sizeof(p.OriginalAuthorName));
    p.ContentId = record->loadedProfile.ContentId;
  }
}

void SaveLocal(int32_t targetSlot, int32_t sparks, CurrentSnapshot* record, int32_t contentType,
               const std::u16string& name, int32_t score, FeDelegate done) {
  // Only a creation changes the slot being played; a puzzle or solution leaves userSlot as it was.
  if (contentType == 0) record->userSlot = targetSlot;
  record->targetSlot = targetSlot;
  record->playedSlotCopy = targetSlot;
  CaptureProfile(contentType, name, record, score, sparks);
  // Has to follow CaptureProfile, which zeroes the whole profile.
  record->newProfile.LocalSnapshot = 1;
  record->next = done;
  RunChain(record, contentType, &LocalPrepared);
}

void SaveOnline(int32_t sparks, int32_t score, CurrentSnapshot* record, FeDelegate ready,
                const std::u16string& name, int32_t contentType, int32_t permission,
                Delegate<uint32_t> result) {
  CaptureProfile(contentType, name, record, score, sparks);
  record->permission = permission;
  record->next = ready;
  record->uploadResult = result;
  RunChain(record, contentType, &OnlinePrepared);
}

int32_t SnapshotContentMode(const datamodel::SnapshotProfile& profile) {
  const bool local = profile.LocalSnapshot != 0;
  switch (profile.ContentType) {
    case 0:
      return local ? 6 : 5;
    case 1:
      return 1;
    case 2:
      return local ? 3 : 4;
    default:
      return 0;
  }
}

void SetTransientObjectFade(float value) {
  gob::GameObjectManager& objects = gob::GameObjectManager::Get();
  if (!objects.IsInitialised()) return;
  constexpr uint32_t kKept = gob::kFlagStartObject | gob::kFlagGoalObject | gob::kFlagKeyObject;
  for (gob::GameObject* o = objects.FirstObject(); o != nullptr; o = objects.NextObject(o)) {
    const gob::GameObject* root = o->GetRoot();
    // The flags are read from the root, so attached parts follow the object they belong to. A goal
    // object placed by the player is skipped here and keeps its fade.
    if ((root->flags & gob::kFlagPlacedByPlayer) == 0 || (root->flags & kKept) != 0) continue;
    o->fade = value;
    if (gob::EffectEmitter* emitter = gob::GetEffectEmitter(o)) emitter->SetLevel(value);
  }
}

void SnapshotFocusPoint(float out[3]) {
  out[0] = out[1] = out[2] = 0.0f;
  gob::GameObjectManager& objects = gob::GameObjectManager::Get();
  if (!objects.IsInitialised()) return;
  for (gob::GameObject* o = objects.FirstObject(); o != nullptr; o = objects.NextObject(o)) {
    // Tests the object's own flags, not its root's. The loop runs on after a match, so a later
    // start object overwrites an earlier one.
    if ((o->flags & gob::kFlagStartObject) == 0) continue;
    out[0] = o->matrix.m[3][0];
    out[1] = o->matrix.m[3][1];
    out[2] = o->matrix.m[3][2];
  }
}

// ---- Task_SnapshotCapture ----

bool Task_SnapshotCapture::Start() {
  stage = 0;
  timer = 0.0f;
  if (g_world.stopPlay != nullptr) g_world.stopPlay();
  float at[3];
  SnapshotFocusPoint(at);
  if (g_world.focusCamera != nullptr) g_world.focusCamera(at);
  // The fade stays at 1 until the thumbnail's frame has been taken; stage 1 then sets it back to
  // 0.
  SetTransientObjectFade(1.0f);
  return true;
}

bool Task_SnapshotCapture::Update() {
  switch (stage) {
    case 0:
      if (g_world.cameraFocusMoving == nullptr || !g_world.cameraFocusMoving()) stage = 1;
      return false;
    case 1: {
      // Asked again on each update: a refused buffer is retried and a pending capture waited for,
      // both without leaving this stage.
      LevelStorage& storage = LevelStorage::Get();
      // The flash waits for the thumbnail's own frame as well, or the
      // picture would be the flash.
      if (!storage.EnsureThumbnailBuffer() || storage.thumbnail_capture_pending()) return false;
      SetTransientObjectFade(0.0f);
      if (g_world.resetFocus != nullptr) g_world.resetFocus();
      if (g_world.screenFade != nullptr) g_world.screenFade(1, 0.0f, true, kSnapshotFlashColour);
      if (g_world.playSound != nullptr) g_world.playSound(kSnapshotSound);
      stage = 2;
      return false;
    }
    case 2:
      // Runs one update after the flash was set, so the full colour stands for that long before it
      // clears over 0.2 seconds.
      if (g_world.screenFade != nullptr) g_world.screenFade(0, 0.2f, true, kSnapshotFlashColour);
      timer = 1.0f;
      stage = 3;
      return false;
    default: {
      timer -= StepSeconds();
      // The timer goes below zero before the task may end, and further while the screen still
      // fades, so the value is clamped. Steps of 0.25 give 0.75, 0.5, 0.25, 0 and then -0.25,
      // which ends the wait on the fifth update.
      SetTransientObjectFade(std::min(1.0f, std::max(0.0f, timer)));
      const bool fading = g_world.screenFadingBack != nullptr && g_world.screenFadingBack();
      if (timer >= 0.0f || fading) return false;
      SetTransientObjectFade(0.0f);
      return true;
    }
  }
}

// ---- Task_PrepareSnapshotSave ----

bool Task_PrepareSnapshotSave::Start() {
  KeepTimedAutosaveAway();
  if (Task_Autosave::sCurrent != nullptr) Task_Autosave::sCurrent->giveUp = true;
  stage = 0;
  return true;
}

bool Task_PrepareSnapshotSave::Update() {
  KeepTimedAutosaveAway();
  if (stage == 0) {
    // Giving up is a request that the autosave acts on in its own time, so the encoding waits
    // until that task is gone.
    if (Task_Autosave::sCurrent != nullptr) return false;
    // The thumbnail and the back plane share the encoder, and the slot
    // takes the finished thumbnail.
    if (LevelStorage::Get().thumbnail_state() != 0) return false;
    LevelStorage::Get().SetForcedSave(true);
    if (CreateEncodeBackplaneTask() == nullptr) {
      // No task to run it: the encoding runs here, whole.
      while (!LevelStorage::Get().RunSaveTask()) {
      }
    }
    stage = 1;
    return false;
  }
  // The encoding task's disappearance is the sign that it has ended. After the inline encoding
  // there is no such task, so the next update finishes.
  return Task_EncodeBackplane::sCurrent == nullptr;
}

// ---- Task_EncodeBackplane ----

bool Task_EncodeBackplane::Start() {
  giveUp = false;
  updates = 0;
  return true;
}

bool Task_EncodeBackplane::Update() {
  if (giveUp) {
    // The interrupted encoding's buffers go too, not only its states.
    LevelStorage::Get().CancelSaveTask();
    return true;
  }
  ++updates;
  // Adds up over every encoding since RunChain zeroed it, while `updates` counts this task's
  // alone.
  ++gCurrentSnapshot.encodeUpdates;
  return LevelStorage::Get().RunSaveTask();
}

// ---- Task_SaveProfile ----

bool Task_SaveProfile::Start() {
  // The three callbacks capture nothing and find their work through globals. `start` returns true
  // when a task now has to be polled with `running`, and false when the encoding is already
  // complete.
  ForcedSave::OwnSave own;
  own.start = [] {
    if (CreateEncodeBackplaneTask() != nullptr) return true;
    // No task to run it: the encoding runs here, whole.
    while (!LevelStorage::Get().RunSaveTask()) {
    }
    return false;
  };
  own.running = [] { return Task_EncodeBackplane::sCurrent != nullptr; };
  own.finish = [] { LevelStorage::Get().SaveCurrent(); };
  save.Start(ForcedSave::Kind::kProfileSave, own);
  return true;
}

bool Task_SaveProfile::Update() {
  if (!save.Update()) return false;
  gCurrentSnapshot.profileSaved = true;
  return true;
}

Task_SnapshotCapture* CreateSnapshotCaptureTask() {
  return Presentation::TaskHandler::Create<Task_SnapshotCapture>(kTaskTag);
}
Task_PrepareSnapshotSave* CreatePrepareSnapshotSaveTask() {
  return Presentation::TaskHandler::Create<Task_PrepareSnapshotSave>(kTaskTag);
}
Task_EncodeBackplane* CreateEncodeBackplaneTask() {
  return Presentation::TaskHandler::Create<Task_EncodeBackplane>(kTaskTag);
}
Task_SaveProfile* CreateSaveProfileTask() { return Presentation::TaskHandler::Create<Task_SaveProfile>(kTaskTag); }
