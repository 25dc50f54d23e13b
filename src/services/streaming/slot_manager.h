// Fixed memory slots for the game's large data files. `GlobalSlotManager`
// builds the slots once from a table of slot groups (each slot with a buffer
// of its group's size); code asks for a file to be loaded into a slot, or for
// a slot to be emptied, and hears through slot listeners when the file has
// arrived or the slot is empty. Requests go through the stream queue. A slot
// group may be owned by a slot-group manager, which hears every slot of its
// group; `VirtualSlotGroupManager` maps requests onto the group's slots by
// itself each frame.
//
// Threading: main thread only. At most 255 slots. Bad input: requests with an
// index outside their group, or to a group without slots, are ignored; a
// load that brings no data (missing, too large or malformed file) leaves the
// slot empty (state 0) and its listeners hear `OnCancelled`, not `OnLoaded`.
#ifndef ZANVIL_SERVICES_STREAMING_SLOT_MANAGER_H_
#define ZANVIL_SERVICES_STREAMING_SLOT_MANAGER_H_

#include <cstdint>
#include <vector>

#include "services/streaming/resource_table.h"
#include "services/streaming/stream_queue.h"

namespace SAS {

// Stands for the group's default priority in a request.
constexpr int32_t kDefaultPriority = INT32_MIN;
// Priority of requests that empty a slot.
constexpr int32_t kEmptyPriority = INT32_MAX;
constexpr int kMaxSlots = 255;

struct SlotDescription {
  uint32_t groupNameHash = 0;
  int32_t defaultPriority = 0;
  uint32_t bufferSize = 0;
  uint32_t slotCount = 0;
  uint32_t variant1BufferSize = 0;
  uint32_t variant2BufferSize = 0;
};

class Slot;
class SlotGroup;

struct SlotGroupRecord {
  uint32_t nameHash = 0;
  SlotGroup* owner = nullptr;
  uint8_t slotCount = 0;
  uint8_t firstSlot = 0;
  uint8_t variant = 0;
  uint8_t row = 0;
  Slot** slots = nullptr;
  int32_t defaultPriority = 0;
  uint32_t lastBusyFrame = 0;
};

enum SlotState : int32_t { kSlotIdle = 0, kSlotLoaded = 1, kSlotLoading = 2 };

class Slot : public SlotListener {
 public:
  void OnLoaded(int32_t slot, int32_t value, const char* path) override;
  void OnLoadStarting(int32_t slot, int32_t value, const char* path) override;
  void OnSlotEmptied(int32_t slot, int32_t value) override;
  void OnQueued(int32_t slot, int32_t value) override;
  void OnCancelled(int32_t slot, int32_t value, const char* path) override;
  void OnReload(int32_t slot, int32_t value, const char* path, int32_t extra) override;

  // Answers the stream-queue ticket of the slot's request.
  uint32_t Request(int32_t value, const NamedPath& path, int32_t priority);
  void StepState();
  // Holds: the hash is loaded, requested or queued for this slot.
  bool Holds(uint32_t hash) const;

  int32_t mState = kSlotIdle;
  int32_t mNumber = -1;
  int32_t mStreamSlot = -1;
  SlotGroupRecord* mpGroup = nullptr;
  uint32_t mLoadedHash = 0;
  uint32_t mRequestedHash = 0;
  SlotListener* mpListener1 = nullptr;
  SlotListener* mpListener2 = nullptr;
  uint32_t mLastRequestFrame = 0;
  int32_t mUserValue = 0;
  int32_t mRequestValue = 0;
  uint32_t mTicket = 0;
  int32_t mPriority = 0;

 private:
  void Forward(void (SlotListener::*op)(int32_t, int32_t, const char*), int32_t value, const char* path);
};

class GlobalSlotManager {
 public:
  // False (reported) for more than 255 slots or when the buffers are refused.
  static bool Create(const SlotDescription* rows, int count);
  // Frees the slots, groups and buffers (tests and shutdown).
  static void Destroy();
  // One service pass: slot states stepped, groups given their frame, busy
  // frames noted.
  static void ServiceRequests();
  static SlotGroupRecord* FindSlotGroup(uint32_t nameHash, int variant);
  static int32_t PairedSlot(int32_t slot);

  static int32_t SlotCount();
  static Slot* GetSlot(int32_t slot);
  static int32_t GroupCount();
  static SlotGroupRecord* GetGroup(int32_t index);
  static uint32_t FrameCount();
  static uint32_t LastBusyFrame();
};

// A slot-group manager: owns a group and hears all of its slots.
class SlotGroup : public SlotListener {
 public:
  SlotGroup(uint32_t nameHash, int variant);
  ~SlotGroup() override;

  virtual bool Attach();
  virtual void Detach();
  virtual void ReleaseStale();
  virtual bool IsAttached() const;
  virtual void UnloadAll(int32_t value);
  virtual void Request(int index, const NamedPath& path, int32_t priority, int32_t value);
  virtual void Spare();
  virtual void UnloadByKey(uint32_t hash, int32_t value);
  virtual int GetCount() const;
  virtual Slot* GetSlot(int index) const;
  virtual int32_t GetPriority(int index) const;
  virtual bool IsLoaded(uint32_t hash) const;
  virtual bool IsKnown(uint32_t hash) const;
  virtual bool SlotHolds(int index, uint32_t hash) const;
  virtual int FindSlot(uint32_t hash) const;
  virtual bool AnyBusy() const;
  virtual bool IsSlotBusy(int index) const;
  virtual void PerFrame();

  uint32_t NameHash() const { return mNameHash; }
  int Variant() const { return mVariant; }
  SlotGroupRecord* Group() const { return mpGroup; }

 protected:
  uint32_t mNameHash;
  int mVariant;
  SlotGroupRecord* mpGroup = nullptr;
};

// Requests addressed to virtual slots, mapped onto the backing slots each
// frame by `PerFrame`.
class VirtualSlotGroupManager : public SlotGroup {
 public:
  struct VirtualSlot {
    bool changed = false;
    NamedPath path;
    int32_t priority = 0;
    int32_t value = 0;
    int32_t mapped = -1;
  };

  using SlotGroup::SlotGroup;

  bool Attach() override;
  void Detach() override;
  void UnloadAll(int32_t value) override;
  void Request(int index, const NamedPath& path, int32_t priority, int32_t value) override;
  void UnloadByKey(uint32_t hash, int32_t value) override;
  int32_t GetPriority(int index) const override;
  bool IsKnown(uint32_t hash) const override;
  bool SlotHolds(int index, uint32_t hash) const override;
  int FindSlot(uint32_t hash) const override;
  bool IsSlotBusy(int index) const override;
  void PerFrame() override;
  virtual void RequestBacking(int backing, const NamedPath& path, int32_t priority, int32_t value) = 0;

  const VirtualSlot* GetVirtualSlot(int index) const;

 protected:
  std::vector<VirtualSlot> mVirtualSlots;
};

// The companion file of a stream path: ".ffs" on the low-end path, else
// ".shd"; an empty path has an empty companion.
void MakeCompanionPath(const char* path, NamedPath* out);

bool LoadSlot(const char* path, SlotListener* listener, int32_t slot, int32_t priority);
bool LoadSlotWithCompanion(int32_t slot, const char* path, SlotListener* listener);
bool UnloadSlot(int32_t slot);
bool UnloadSlotWithCompanion(int32_t slot);

}  // namespace SAS

#endif  // ZANVIL_SERVICES_STREAMING_SLOT_MANAGER_H_
