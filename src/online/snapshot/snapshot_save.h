// Saving a snapshot of the level being played: its profile is filled from
// the running game, then a chain of presentation tasks frames a puzzle and
// takes its thumbnail under a white flash (puzzles only), keeps the autosave
// out of the way while the paint back plane is encoded, and stores the
// result: into one of the six user slots of the save image (a local save,
// followed by the profile save that hands the image to the autosave), or
// packed into a content container and uploaded (an online save).
//
// Each task exists at most once (its `sCurrent` pointer is set while it
// lives); a task's completion queues the next one, so one save runs at a
// time and the current-snapshot record carries it from step to step. The
// tasks have no failure and no time-out: each waits until its condition
// holds. The flash starts only once the thumbnail's frame has been taken,
// so the picture is the level and not the flash, and the back plane is
// encoded only once the thumbnail is (they share the encoder). When there is no task
// handler (or its list is full) the chain goes on at once without that
// step, so a save never hangs.
//
// What the tasks do to the running game (stopping play, the editing
// camera, the screen fade, a sound, the update step) goes through the
// world hooks the game installs; without them those steps are skipped.
// Main thread only.
#ifndef ZANVIL_ONLINE_SNAPSHOT_SNAPSHOT_SAVE_H_
#define ZANVIL_ONLINE_SNAPSHOT_SNAPSHOT_SAVE_H_

#include <cstdint>
#include <string>

#include "datamodel/schema_content/content_records.h"
#include "frontend/storage/storage_tasks.h"
#include "frontend/tasks/task_handler.h"
#include "online/module/online_delegate.h"

// What the save tasks reach of the running game; null members do nothing
// (or answer "not moving", "not fading", the fixed 40 ms step).
struct SnapshotWorldHooks {
  void (*stopPlay)() = nullptr;  // a level in play returns to edit mode
  void (*focusCamera)(const float at[3]) = nullptr;
  bool (*cameraFocusMoving)() = nullptr;
  void (*resetFocus)() = nullptr;
  // mode 1 towards the colour, 0 back to clear.
  void (*screenFade)(int32_t mode, float seconds, bool immediate, uint32_t colour) = nullptr;
  bool (*screenFadingBack)() = nullptr;
  void (*playSound)(const char* name) = nullptr;
  float (*updateStepSeconds)() = nullptr;
  // The current puzzle's index in its level (-1 none) and the sparks it
  // makes available.
  int32_t (*puzzleIndex)() = nullptr;
  int32_t (*puzzleSparksAvailable)() = nullptr;
};
void SetSnapshotWorldHooks(const SnapshotWorldHooks& hooks);

// Where the last LoadSnapshot got to.
enum class SnapshotLoadState {
  kNone,
  kWaitingForLevel,  // its level was asked for
  kApplied,          // the level is in with the snapshot applied
  kLevelOnly,        // the level is in; the snapshot could not be applied (`loadError`)
  kRefused,          // nothing was loaded (`loadError`)
};

// The snapshot being played and the one being saved.
struct CurrentSnapshot {
  int32_t loadedSlot = -1;      // -1: a downloaded snapshot
  int32_t playedSlotCopy = -1;  // -1 once that slot is cleared
  int32_t userSlot = 99;        // 99: no local creation being played
  int32_t targetSlot = -1;
  datamodel::SnapshotProfile newProfile{};
  FeDelegate next;                   // local: the save is complete; online: the upload is about to go
  Delegate<uint32_t> uploadResult;   // (error) of an online save
  int32_t permission = 0;
  datamodel::SnapshotProfile loadedProfile{};
  // What the last chain ran, for the game's report.
  bool captured = false;          // the snapshot capture (puzzles)
  int32_t encodeUpdates = 0;      // updates the back-plane encoding took
  bool profileSaved = false;      // the profile save ended
  uint32_t thumbnailBytes = 0;    // the thumbnail stored with the save
  // What the last load did.
  SnapshotLoadState loadState = SnapshotLoadState::kNone;
  std::string loadError;
  std::string loadedLevel;  // the level it asked for
};
extern CurrentSnapshot gCurrentSnapshot;

constexpr uint32_t kSnapshotFlashColour = 0x00F3F3F3;
constexpr const char* kSnapshotSound = "GUI_spark_info_snapshot_select";

// Fills the record's new profile from the running game and `name`.
void CaptureProfile(int32_t contentType, const std::u16string& name, CurrentSnapshot* record, int32_t score,
                    int32_t sparks);
// Writes the level into user slot `targetSlot`, then saves the profile;
// `done` runs when that has ended.
void SaveLocal(int32_t targetSlot, int32_t sparks, CurrentSnapshot* record, int32_t contentType,
               const std::u16string& name, int32_t score, FeDelegate done);
// Packs the level into a container and uploads it with the permission;
// `ready` runs as the upload starts, `result` gets its error (or a refused
// start's result at once).
void SaveOnline(int32_t sparks, int32_t score, CurrentSnapshot* record, FeDelegate ready,
                const std::u16string& name, int32_t contentType, int32_t permission,
                Delegate<uint32_t> result);
// The Game's content mode for playing a snapshot of this profile: 5/6 a
// downloaded/local creation, 1 a solution, 4/3 a downloaded/local puzzle, 0
// anything else.
int32_t SnapshotContentMode(const datamodel::SnapshotProfile& profile);

// The fade of the objects a snapshot leaves out (placed by the player, not
// start, goal or key objects) and of their effects.
void SetTransientObjectFade(float value);
// The world position of the last live object carrying the start flag;
// (0, 0, 0) when none does.
void SnapshotFocusPoint(float out[3]);

class Task_SnapshotCapture : public Presentation::Task,
                             public Presentation::InstanceLink<Task_SnapshotCapture> {
 public:
  Task_SnapshotCapture() : InstanceLink(this) {}
  bool Start() override;
  bool Update() override;
  float timer = 0.0f;
  int32_t stage = 0;
};

class Task_PrepareSnapshotSave : public Presentation::Task,
                                 public Presentation::InstanceLink<Task_PrepareSnapshotSave> {
 public:
  Task_PrepareSnapshotSave() : InstanceLink(this) {}
  bool Start() override;
  bool Update() override;
  int32_t stage = 0;
};

class Task_EncodeBackplane : public Presentation::Task, public Presentation::InstanceLink<Task_EncodeBackplane> {
 public:
  Task_EncodeBackplane() : InstanceLink(this) {}
  bool Start() override;
  bool Update() override;
  bool giveUp = false;
  int32_t updates = 0;
};

// The forced save whose own save only stores the level into the save image
// (the back plane encoded first); the flows write it later.
class Task_SaveProfile : public Presentation::Task, public Presentation::InstanceLink<Task_SaveProfile> {
 public:
  Task_SaveProfile() : InstanceLink(this) {}
  bool Start() override;
  bool Update() override;
  ForcedSave save;
};

// The factories: each task created, started and queued; null without a
// handler or room. The caller sets the completion afterwards.
Task_SnapshotCapture* CreateSnapshotCaptureTask();
Task_PrepareSnapshotSave* CreatePrepareSnapshotSaveTask();
Task_EncodeBackplane* CreateEncodeBackplaneTask();
Task_SaveProfile* CreateSaveProfileTask();

#endif  // ZANVIL_ONLINE_SNAPSHOT_SNAPSHOT_SAVE_H_
