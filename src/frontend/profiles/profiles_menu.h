// The profiles menu: three save slots, each empty (a new game) or holding a
// profile with its name and spark count. The player loads a used slot,
// creates a profile in an empty one (a name of at most 14 characters) or
// deletes a used one. The screen (`FeStorageProfilesMenu`, movie
// "FeStorageProfilesMenu.gfx") only shows; `Task_ProfilesMenu` does the work
// through the storage client's requests, one step per update, observing
// each request through the client's status records.
//
// Slot n is the save entry of the client's base name followed by n. The
// client's current slot is what loads, saves and deletes address; the task
// puts back the slot it found unless a profile was loaded or created.
//
// What lives outside the front end (the loaded header's name and sparks,
// the live profile, the autosave trigger) is reached through
// `ProfilesMenuHost`, which the program installs.
//
// The menu ends with its outro, which the movie answers with
// "Event_OnOutroEnd"; the screen then calls its exit delegate. It plays the
// outro once a profile has been loaded or created, and also when the task
// ends without one (no storage, a storage error, a storage message while
// idle), so the boot goes on with the profile it has.
//
// Main thread only. Names from the storage are untrusted: at most 14 units
// are taken. A blank name or one that another slot already has is refused
// with a dialog.
#ifndef ZANVIL_FRONTEND_PROFILES_PROFILES_MENU_H_
#define ZANVIL_FRONTEND_PROFILES_PROFILES_MENU_H_

#include <cstdint>
#include <string>

#include "framework/storage/plimmc_iface.h"
#include "frontend/screens/fe_screen.h"
#include "frontend/tasks/task_handler.h"

class ProfilesMenuHost {
 public:
  virtual ~ProfilesMenuHost() = default;
  // Null while there is no storage client.
  virtual StorageSystem::PlimmcIface* Client() = 0;
  // Of the save header last loaded.
  virtual std::u16string LoadedProfileName() = 0;
  virtual uint32_t LoadedSparks() = 0;
  // Into the save header that the next save writes.
  virtual void SetProfileName(const char16_t* name) = 0;
  // A whole entry has loaded: take its profile as the live one and apply
  // its pointer mode.
  virtual void TakeLoadedProfile() = 0;
  virtual void ResetProfile() = 0;
  // The menu has gone with autosave on.
  virtual void CreateTimedAutosaveTrigger() = 0;
};
void SetProfilesMenuHost(ProfilesMenuHost* host);
ProfilesMenuHost* GetProfilesMenuHost();

class Task_ProfilesMenu : public Presentation::Task, public Presentation::InstanceLink<Task_ProfilesMenu> {
 public:
  static constexpr int32_t kSlots = 3;
  static constexpr int32_t kIdleStep = 10;
  static constexpr int32_t kEndStep = 28;
  static constexpr int32_t kDoneStep = 30;

  struct SlotDelegate {
    void (*function)(void* context, int32_t slot) = nullptr;
    void* context = nullptr;
  };
  struct SlotUsedDelegate {
    void (*function)(void* context, int32_t slot, int32_t used) = nullptr;
    void* context = nullptr;
  };

  Task_ProfilesMenu();
  bool Start() override;
  void End() override;
  bool Update() override;

  virtual void RefreshText(int32_t slot);
  virtual void RefreshSlot(int32_t slot, int32_t used);
  virtual bool IsIdle() const { return step_ == kIdleStep; }
  virtual void ShowSlotSparks(int32_t slot);
  virtual bool IsSlotUsed(int32_t slot) const;
  virtual void SetRefreshTextDelegate(SlotDelegate d) { refreshText_ = d; }
  virtual void SetRefreshSlotDelegate(SlotUsedDelegate d) { refreshSlot_ = d; }
  virtual void SetProfileNameDelegate(SlotDelegate d) { profileName_ = d; }

  // The menu's events while idle.
  void DeleteSlot(int32_t slot);
  void PickSlot(int32_t slot, int32_t* waitingForName);
  // A name was accepted for `slot` (an empty one): save a new profile there.
  void CreateProfile(int32_t slot, const char16_t* name);

  int32_t step() const { return step_; }
  bool committed() const { return committed_ != 0; }
  FeDelegate nameEntered;
  // Called each time the task comes back to idle.
  FeDelegate becameIdle;

 private:
  bool Step();
  void Fail() { step_ = kEndStep; }
  void SetCaption(int32_t slot, const char* key);

  int32_t step_ = 0;
  uint8_t used_[kSlots] = {};
  uint8_t committed_ = 0;
  int32_t rememberedSlot_ = 0;
  int32_t scanSlot_ = 0;
  SlotDelegate refreshText_;
  SlotUsedDelegate refreshSlot_;
  SlotDelegate profileName_;
};

class FeStorageProfilesMenu : public FeScreen {
 public:
  static constexpr int32_t kNameUnits = 14;

  static FeStorageProfilesMenu* Create(FeDelegate exit);
  ~FeStorageProfilesMenu() override;

  Task_ProfilesMenu* Task() const { return task_; }
  const char16_t* ProfileName(int32_t slot) const { return names_[slot]; }
  void PlayOutro();
  // The name-entry's answers (the text input calls them).
  void NameCancelled();
  void NameAccepted();
  char16_t* NameBuffer() { return nameEntry_; }

 private:
  friend struct FeStorageProfilesMenuAccess;
  explicit FeStorageProfilesMenu(MovieSlot* slot);
  static void OnTaskGone(void* menu);
  static void OnOutroTaskGone(void* menu);

  char16_t names_[Task_ProfilesMenu::kSlots][32] = {};
  Task_ProfilesMenu* task_ = nullptr;
  char16_t nameEntry_[kNameUnits + 1] = {};
  int32_t waitingSlot_ = -1;
  bool outro_ = false;
  // A slot clicked while the menu was busy, taken once it is idle.
  int32_t keptSlot_ = -1;
  bool keptErase_ = false;
};

#endif  // ZANVIL_FRONTEND_PROFILES_PROFILES_MENU_H_
