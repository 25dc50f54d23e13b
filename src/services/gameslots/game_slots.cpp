/*
 * Keeps the game's slot groups and rebuilds the set of wanted event streams on each update.
 * GKStreamManager opens the single GKEventSlotManager in Start and drives its Update, which asks
 * the active requesters in turn; each calls back into Request, which hands out virtual slots in
 * ascending order. BeginRequests must come before those calls and EndRequests after them, because
 * all three share mNextVirtualIndex. EventSlotGroupManager then gives each backing slot its stream
 * and the same slot of the shadow group its companion.
 */
#include "services/gameslots/game_slots.h"

namespace SAS {

// Columns: name hash, default priority, main capacity, slot count, then the capacities of variants
// 1 and 2. A zero capacity or count yields no slot: QRMGlobal takes 0-2, QRMChapter 3-5, QRMEvent
// none, QRMShaders 6. Row order therefore fixes the slot constants in the header, and giving
// QRMEvent a slot would move kShaderSlot.
const SlotDescription kGameSlotTable[kGameSlotGroupRows] = {
    {HashName("QRMAudio"), 200, 8192, 0, 0, 0},
    {HashName("QRMGlobal"), 900, 0xFCF000, 1, 0xB8000, 0x8000},
    {HashName("QRMChapter"), 600, 0x748400, 1, 0x2000, 0x28B000},
    {HashName("QRMEvent"), 500, 0x3000, 0, 0, 0x1000},
    {HashName("QRMShaders"), 800, 0x47000, 1, 0, 0},
};

bool InitGameSlotGroups() { return GlobalSlotManager::Create(kGameSlotTable, kGameSlotGroupRows); }

// --- Requester -----------------------------------------------------------------

EventRequester::~EventRequester() = default;
void EventRequester::OnOpened() {}
void EventRequester::OnClosed() {}
void EventRequester::SetActive(bool active) { mActive = active; }
bool EventRequester::IsActive() const { return mActive; }

// The path is built from mName on each call, so a changed name takes effect at the next update.
// The default priority leaves the ranking to the loader.
void EventRequester::RequestInto(GKEventSlotManager* loader) {
  NamedPath path;
  MakeNamedPath(mName.c_str(), &path);
  loader->Request(path, kDefaultPriority, 0);
}

EventRequester& GetEventRequester() {
  static EventRequester requester;
  return requester;
}

// --- EventSlotGroupManager --------------------------------------------------------

EventSlotGroupManager::EventSlotGroupManager()
    : VirtualSlotGroupManager(HashNameSeeded("QRMEvent"), 0),
      mShadowSlotGroupManager(HashNameSeeded("QRMEvent"), 2) {}

// Only the main group's result is reported; the shadow group's is dropped.
bool EventSlotGroupManager::Attach() {
  const bool attached = VirtualSlotGroupManager::Attach();
  mShadowSlotGroupManager.Attach();
  return attached;
}

void EventSlotGroupManager::Detach() {
  VirtualSlotGroupManager::Detach();
  mShadowSlotGroupManager.Detach();
}

void EventSlotGroupManager::ReleaseStale() {
  mShadowSlotGroupManager.ReleaseStale();
  VirtualSlotGroupManager::ReleaseStale();
}

void EventSlotGroupManager::UnloadAll(int32_t value) {
  VirtualSlotGroupManager::UnloadAll(value);
  mShadowSlotGroupManager.UnloadAll(0);
}

// The same index addresses both groups, which keeps a stream and its companion paired. The
// companion ranks one above its stream: 500 gives 501.
void EventSlotGroupManager::RequestBacking(int backing, const NamedPath& path, int32_t priority,
                                           int32_t value) {
  if (Slot* slot = GetSlot(backing)) slot->Request(value, path, priority);
  NamedPath companion;
  MakeCompanionPath(path.text, &companion);
  mShadowSlotGroupManager.Request(backing, companion, priority + 1, value);
}

// --- GKEventSlotManager -------------------------------------------------------------

GKEventSlotManager& GKEventSlotManager::Get() {
  static GKEventSlotManager manager;
  return manager;
}

// The requester is set once here, so the loops below use it without a null test.
GKEventSlotManager::GKEventSlotManager() { mRequesters[0].requester = &GetEventRequester(); }
GKEventSlotManager::~GKEventSlotManager() = default;

void GKEventSlotManager::Open() {
  if (mOpened) return;
  mSlotGroupManager.Attach();
  for (RequesterPair& pair : mRequesters) {
    pair.mask = 0;
    pair.requester->OnOpened();
  }
  // Set last, while Close clears it first: a requester sees IsOpened() false in both OnOpened and
  // OnClosed.
  mOpened = true;
}

void GKEventSlotManager::Close() {
  if (!mOpened) return;
  mOpened = false;
  for (RequesterPair& pair : mRequesters) {
    pair.mask = 0;
    pair.requester->OnClosed();
  }
  mSlotGroupManager.Detach();
}

void GKEventSlotManager::Refresh() { mSlotGroupManager.ReleaseStale(); }

int GKEventSlotManager::GetRequesterCount() const { return 1; }

void GKEventSlotManager::Update() {
  if (!mOpened || !mEnabled) return;
  ++mUpdateRuns;
  BeginRequests();
  for (int i = 0; i < GetRequesterCount(); ++i) {
    // With no event slots this ends the loop at once, before a requester is asked.
    if (mNextVirtualIndex >= mSlotGroupManager.GetCount()) break;
    if (!mRequesters[i].requester->IsActive()) continue;
    mCurrentRequester = i;
    BeforeRequester(i);
    mRequesters[i].requester->RequestInto(this);
    AfterRequester(i);
  }
  EndRequests();
}

int32_t GKEventSlotManager::Request(const NamedPath& path, int32_t priority, int32_t value) {
  const int count = mSlotGroupManager.GetCount();
  if (mNextVirtualIndex >= count) return -1;
  int index = mSlotGroupManager.FindSlot(path.hash);
  // Indices below mNextVirtualIndex were claimed in this pass. A match at or above it is left from
  // an earlier update, so the path takes the next free index instead.
  const bool reused = index >= 0 && index < mNextVirtualIndex;
  if (!reused) index = mNextVirtualIndex++;
  if (priority == kDefaultPriority) {
    const int32_t base = mSlotGroupManager.Group()->defaultPriority;
    // Earlier requests rank higher: base 500 gives 500, 496, 492. The step of 4 keeps a companion
    // (497 for index 1) below the stream before it. A path asked for twice keeps the higher of its
    // two priorities.
    priority = base - 4 * index;
    if (reused && mSlotGroupManager.GetPriority(index) > priority)
      priority = mSlotGroupManager.GetPriority(index);
  }
  // The mask has 32 bits, so slots from 32 on are not recorded; shifting that far would be
  // undefined.
  if (index < 32) mRequesters[mCurrentRequester].mask |= 1u << index;
  mSlotGroupManager.Request(index, path, priority, value);
  return index;
}

void GKEventSlotManager::Unload(const NamedPath& path) { mSlotGroupManager.UnloadByKey(path.hash, 0); }

void GKEventSlotManager::BeginRequests() {
  mFilling = true;
  mNextVirtualIndex = 0;
}

void GKEventSlotManager::BeforeRequester(int) {}
void GKEventSlotManager::AfterRequester(int) {}

void GKEventSlotManager::EndRequests() {
  // Slots not claimed in this pass get an empty path, which is how a stream that nobody asks for
  // any more is dropped.
  for (int i = mNextVirtualIndex; i < mSlotGroupManager.GetCount(); ++i) {
    mSlotGroupManager.Request(i, NamedPath(), -1, 0);
  }
  mFilling = false;
}

GKEventSlotManager::RequesterPair* GKEventSlotManager::GetRequesters() { return mRequesters; }

// --- GKStreamManager ------------------------------------------------------------------

ModuleResult GKStreamManager::Init(void*) {
  mUpdateCount = 0;
  mUpdateMark = 0;
  return ModuleResult::Done;
}

ModuleResult GKStreamManager::Shutdown() { return ModuleResult::Done; }

ModuleResult GKStreamManager::Start() {
  GKEventSlotManager::Get().Open();
  return ModuleResult::Done;
}

ModuleResult GKStreamManager::Stop() {
  GKEventSlotManager::Get().Close();
  return ModuleResult::Done;
}

ModuleResult GKStreamManager::Update(const int32_t*) {
  ++mUpdateCount;
  GKEventSlotManager::Get().Update();
  mUpdateMark = 1;
  return ModuleResult::Done;
}

ModuleResult GKStreamManager::LateUpdate(const int32_t*) {
  // Update already streamed in this tick, so only the mark is cleared. Without a mark the
  // streaming runs here: Update, LateUpdate, LateUpdate makes two runs.
  if (mUpdateMark != 0) {
    mUpdateMark = 0;
  } else {
    GKEventSlotManager::Get().Update();
  }
  return ModuleResult::Done;
}

ModuleResult GKStreamManager::RenderFrame(RFW::FrameData*, const int32_t*) { return ModuleResult::Done; }
ModuleResult GKStreamManager::RenderView(RFW::View*, const int32_t*) { return ModuleResult::Done; }

GKStreamManager& GetGKStreamManager() {
  // Never deleted, so the module outlives the destruction of static objects at exit.
  static GKStreamManager* module = new GKStreamManager();
  return *module;
}

// Constructs the module during static initialisation instead of at its first use.
[[maybe_unused]] static GKStreamManager& gRegistered = GetGKStreamManager();

}  // namespace SAS
