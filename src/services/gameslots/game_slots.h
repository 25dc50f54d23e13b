// The game's slot groups and its event streaming. `InitGameSlotGroups` hands
// the slot manager the game's five groups (slots 0-6: global data, its
// localised text and companion, the chapter's data with its two variants,
// the shaders). `GKEventSlotManager` keeps the wanted event streams, asks its
// requesters for them every update and lets `EventSlotGroupManager` map them
// onto the event group's slots, each stream with its shader companion in the
// paired group; the `GKStreamManager` module runs it once per frame. With the
// shipped table the event group has no slots and every event request is
// refused (-1).
//
// Main thread only. Bad input: requests beyond the event group's slots are
// refused (-1); an empty request has an empty companion.
#ifndef ZANVIL_SERVICES_GAMESLOTS_GAME_SLOTS_H_
#define ZANVIL_SERVICES_GAMESLOTS_GAME_SLOTS_H_

#include <cstdint>
#include <string>

#include "framework/module/module.h"
#include "services/streaming/slot_manager.h"

namespace SAS {

constexpr int kGameSlotGroupRows = 5;
extern const SlotDescription kGameSlotTable[kGameSlotGroupRows];

// Slot numbers of the shipped table.
constexpr int32_t kGlobalSlot = 0;
constexpr int32_t kLocalisedTextSlot = 1;
constexpr int32_t kChapterSlot = 3;
constexpr int32_t kShaderSlot = 6;

bool InitGameSlotGroups();

class GKEventSlotManager;

// An object that wants event streams loaded.
class EventRequester {
 public:
  virtual ~EventRequester();
  virtual void OnOpened();
  virtual void OnClosed();
  virtual void SetActive(bool active);
  virtual bool IsActive() const;
  // Asks the loader for the stream it wants.
  virtual void RequestInto(GKEventSlotManager* loader);

  std::string mName;

 protected:
  bool mActive = false;
};

// The event stream requester of the game (one object).
EventRequester& GetEventRequester();

class EventSlotGroupManager : public VirtualSlotGroupManager {
 public:
  EventSlotGroupManager();
  bool Attach() override;
  void Detach() override;
  void ReleaseStale() override;
  void UnloadAll(int32_t value) override;
  void RequestBacking(int backing, const NamedPath& path, int32_t priority, int32_t value) override;
  SlotGroup& Shadow() { return mShadowSlotGroupManager; }

 private:
  SlotGroup mShadowSlotGroupManager;
};

class GKEventSlotManager {
 public:
  struct RequesterPair {
    uint32_t mask = 0;
    EventRequester* requester = nullptr;
  };

  static GKEventSlotManager& Get();
  virtual ~GKEventSlotManager();

  virtual void Open();
  virtual void Close();
  virtual void Refresh();
  virtual int GetRequesterCount() const;
  virtual void Update();
  virtual int32_t Request(const NamedPath& path, int32_t priority, int32_t value);
  virtual void Unload(const NamedPath& path);
  virtual void BeginRequests();
  virtual void BeforeRequester(int index);
  virtual void AfterRequester(int index);
  virtual void EndRequests();
  virtual RequesterPair* GetRequesters();

  EventSlotGroupManager& GroupManager() { return mSlotGroupManager; }
  // True while any slot of the event group is busy.
  bool IsAnySlotBusy() const { return mSlotGroupManager.AnyBusy(); }
  // Releases every slot of the event group and of its shadow group.
  void ReleaseAllSlots() { mSlotGroupManager.UnloadAll(0); }
  bool IsOpened() const { return mOpened; }
  uint32_t UpdateRuns() const { return mUpdateRuns; }

 private:
  GKEventSlotManager();

  EventSlotGroupManager mSlotGroupManager;
  bool mOpened = false;
  bool mEnabled = true;
  bool mFilling = false;
  int mCurrentRequester = 0;
  int mNextVirtualIndex = 0;
  RequesterPair mRequesters[1];
  uint32_t mUpdateRuns = 0;
};

class GKStreamManager : public Module {
 public:
  const char* GetName() const override { return "GKStreamManager"; }
  ModuleResult Init(void* initData) override;
  ModuleResult Shutdown() override;
  ModuleResult Start() override;
  ModuleResult Stop() override;
  ModuleResult Update(const int32_t* time) override;
  ModuleResult LateUpdate(const int32_t* time) override;
  ModuleResult RenderFrame(RFW::FrameData* frameData, const int32_t* time) override;
  ModuleResult RenderView(RFW::View* view, const int32_t* time) override;
  int32_t GetPriority() const override { return -100; }

  uint32_t UpdateCount() const { return mUpdateCount; }

 private:
  uint32_t mUpdateCount = 0;
  uint32_t mUpdateMark = 0;
};

GKStreamManager& GetGKStreamManager();

}  // namespace SAS

#endif  // ZANVIL_SERVICES_GAMESLOTS_GAME_SLOTS_H_
