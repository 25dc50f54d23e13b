// The gameplay library's singletons and constant tables, built at start-up
// in one fixed order before the program's entry runs, and destroyed in the
// reverse order at exit. Construction is explicit: every entry of the order
// has a slot; the objects other parts of the game own register their
// construct and destroy functions into their slot, and `ConstructStatics`
// runs the slots in order (an empty slot is skipped and named in the log).
//
// This component also holds the small tables that nothing else owns: the
// contraption-hint table, the Tallyrama bonus table shell, the listener base
// of streaming resources, the creation modes' help-prompt keys and the custom
// render module. The streaming system's slot-group table keeps its place in
// the order but is the game slots' own table, read from there.
//
// Threading: main thread only. Bad input: mode numbers outside 0-9 answer
// null; a registration for an unknown slot is refused.
#ifndef ZANVIL_GAMEPLAY_STATICS_GAMEPLAY_STATICS_H_
#define ZANVIL_GAMEPLAY_STATICS_GAMEPLAY_STATICS_H_

#include <cstdint>
#include <string>
#include <vector>

#include "framework/module/module.h"
#include "services/gameslots/game_slots.h"

// --- Construction order --------------------------------------------------------
enum class StaticObject : int32_t {
  kCameraManager,
  kScriptManager,
  kGameModule,
  kContraptionHints,
  kTallyramaBonusTable,
  kStickyTagMode,
  kTutorialThemePark1,
  kAwards,
  kDecorateMode,
  kTutorialThemePark10,
  kInputSets,
  kGameAudioEvents,
  kWeatherMode,
  kTutorialChainsThemePark2,
  kFlipBookMode,
  kBudgetBar,
  kTutorialFreeZanvilThemePark3,
  kLockerContentVersion,
  kContentModule,
  kTutorialFutureWorld1ThemePark4,
  kStreamManager,
  kMagnetMode,
  kTutorialThemePark5,
  kSlotGroupTable,
  kLevelSelectHub,
  kModeratorTool,
  kTutorialThemePark7,
  kCustomRenderModule,
  kMusicMode,
  kOnlineChallenges,
  kTutorialPirate1ThemePark8,
  kObjectPlacementMode,
  kTutorialPirate2ThemePark9,
  kPaintMode,
  kMessageFlow,
  kContentMetadataRecords,
  kTutorialPirate5Transport2,
  kOnlineIndicator,
  kSoundAmbience,
  kHudFilter,
  kTutorialPreThemepark,
  kTutorialManager,
  kStringManager,
  kMaterialMode,
  kRadialMenu,
  kTutorialPuzzle,
  kScriptCallableFunctions,
  kAcetateMode,
  kSelectionEffects,
  kThumbnailManager,
  kHelpPromptTables,
  kCreativeChainState,
  kCreativeChainCallback,
  kOnlineFlows,
  kTutorialSpace3,
  kMemoryVisualiser,
  kCount,
};
const char* StaticObjectName(StaticObject object);

using StaticHook = void (*)();
// Fills a slot owned by another part of the game; false for kCount or a
// slot this library fills itself.
bool RegisterStaticObject(StaticObject object, StaticHook construct, StaticHook destroy);
// Runs every slot in order, once; the log lists "built <name>" or
// "skipped <name>" per slot.
std::vector<std::string> ConstructStatics();
// Destroys what was built, in reverse order.
void DestroyStatics();
bool StaticsConstructed();
// Clears the registrations of other parts (after DestroyStatics).
void ResetStaticRegistrationsForTesting();

// --- Contraption hints ---------------------------------------------------------
struct ContraptionHintRow {
  uint32_t levelHash;
  uint32_t stopCount;
  const char* hintMovie;
};
constexpr int32_t kContraptionHintRows = 3;
const ContraptionHintRow& ContraptionHint(int32_t row);
// Counts one stop in play on the level; answers the hint movie on the fifth
// stop of one of the three levels, else null.
const char* CountContraptionStop(uint32_t levelHash);

// --- Slot groups of the streaming system ------------------------------------------
constexpr int32_t kSlotGroupRows = SAS::kGameSlotGroupRows;
// The game slots' table (SAS::kGameSlotTable).
const SAS::SlotDescription* SlotGroupTable();
// The slot manager's global slot count over the groups the table makes.
uint32_t SlotGroupTotalSlots();

// --- Tallyrama bonus table shell ------------------------------------------------------
struct TallyramaBonusRow {
  int32_t bonusId;
  int32_t value;
  const char* name;
};
constexpr int32_t kTallyramaBonusRows = 15;
TallyramaBonusRow* TallyramaBonusTable();

// --- Listener base of streaming resources -------------------------------------------
class ListenerBase {
 public:
  virtual ~ListenerBase() = default;
  virtual void OnResourceLoaded() {}
  virtual void OnResourceUnloading() {}
  virtual void OnResourceChanged() {}
  bool IsBound() const { return mWords[1] != 0; }
  void Bind(uintptr_t object) { mWords[1] = object; }

 private:
  uintptr_t mWords[4] = {};
};

// --- Help prompts of the creation modes (mode numbers 0-9) ---------------------------
const char* HelpPromptIconKey(int32_t mode);
const char* HelpPromptPaletteKey(int32_t mode);

// --- Awards ---------------------------------------------------------------------------
// The platform's awards: four entries of 128 bytes that wait to be flushed
// to the platform, and a save the platform may ask for. The Game starts and
// stops it and runs `UpdateAwards` once per update.
class AwardsService {
 public:
  static constexpr int32_t kEntries = 4;
  virtual ~AwardsService() = default;
  // Clears the four entries.
  virtual void Initialise() {}
  virtual void Shutdown() {}
  virtual bool PadCheck() { return false; }
  virtual void PadActivated() {}
  // The steps of one update, in UpdateAwards' order.
  virtual void PreUpdate() {}
  // The entry (0-3) holds an award not yet flushed to the platform.
  virtual bool EntryPending(int32_t entry) {
    (void)entry;
    return false;
  }
  virtual void FlushEntry(int32_t entry) { (void)entry; }
  virtual void Update() {}
  virtual bool SaveDue() { return false; }
  virtual void Save() {}
};
// One update of the awards: the pre-update step, a flush of each pending
// entry, the update, and the save when one is due.
void UpdateAwards(AwardsService& awards);
// The installed awards object (this platform's: does nothing), null before
// construction.
AwardsService* GetAwardsService();

// --- Custom render module -------------------------------------------------------------
class CustomRenderer {
 public:
  virtual ~CustomRenderer() = default;
  virtual void RenderFrame(RFW::FrameData* frame, const int32_t* time) = 0;
  virtual void RenderView(RFW::View* view, const int32_t* time) = 0;
};

class cCustomRenderModule : public Module {
 public:
  const char* GetName() const override { return "cCustomRenderModule"; }
  int32_t GetPriority() const override { return 0; }
  ModuleResult Init(void*) override { return ModuleResult::NotImplemented; }
  ModuleResult Shutdown() override { return ModuleResult::NotImplemented; }
  ModuleResult Start() override { return ModuleResult::NotImplemented; }
  ModuleResult Stop() override { return ModuleResult::NotImplemented; }
  ModuleResult Reserved() override { return ModuleResult::NotImplemented; }
  ModuleResult Update(const int32_t*) override { return ModuleResult::NotImplemented; }
  ModuleResult LateUpdate(const int32_t*) override { return ModuleResult::NotImplemented; }
  ModuleResult RenderFrame(RFW::FrameData* frame, const int32_t* time) override;
  ModuleResult RenderView(RFW::View* view, const int32_t* time) override;

  void AddRenderer(CustomRenderer* renderer) { mRenderers.push_back(renderer); }

 private:
  std::vector<CustomRenderer*> mRenderers;
};
cCustomRenderModule* GetCustomRenderModule();

// The 51 metadata records of the online screens.
constexpr int32_t kOnlineMetadataRecords = 51;
struct ContentMetadata;
ContentMetadata* OnlineMetadataRecords();

#endif  // ZANVIL_GAMEPLAY_STATICS_GAMEPLAY_STATICS_H_
