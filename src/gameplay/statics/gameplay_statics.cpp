/*
 * Builds and destroys the library's global objects through a table of slots, one per StaticObject
 * value. The slots this library owns are filled on the first use of Slots, while other parts add
 * their hooks with RegisterStaticObject, which has to happen before ConstructStatics for the hook
 * to run. Construction walks the slots upwards and destruction walks them downwards, using the
 * built marks to undo only what was made. The rest of the code reads the tables and objects those
 * hooks fill, so the getters for owned objects answer null outside that span.
 */
#include "gameplay/statics/gameplay_statics.h"

#include <memory>

#include "framework/text/name_hash.h"
#include "gameplay/script/external_calls.h"
#include "online/content/content_services.h"

namespace {

constexpr int32_t kObjects = static_cast<int32_t>(StaticObject::kCount);

// Indexed by the StaticObject value, so the names must keep the order of the enum. A missing name
// would leave a null at the end, which the log in ConstructStatics could not turn into a string.
const char* const kNames[kObjects] = {"camera manager",
                                      "script manager",
                                      "Game module pointer",
                                      "contraption-hint table",
                                      "Tallyrama bonus table",
                                      "sticky tag mode",
                                      "tutorial tables of ThemePark1",
                                      "awards object",
                                      "decorate mode",
                                      "tutorial tables of ThemePark10",
                                      "input device table and three input action sets",
                                      "game audio events",
                                      "weather mode",
                                      "tutorial tables of Chains, ThemePark2",
                                      "flip book mode",
                                      "budget bar",
                                      "tutorial tables of FreeZanvil, ThemePark3",
                                      "locker content version",
                                      "content module",
                                      "tutorial tables of FutureWorld1, ThemePark4",
                                      "stream manager",
                                      "magnet mode",
                                      "tutorial table of ThemePark5",
                                      "slot-group table",
                                      "level-select hub",
                                      "moderator tool",
                                      "tutorial table of ThemePark7",
                                      "custom render module",
                                      "music mode",
                                      "online challenges",
                                      "tutorial tables of Pirate1, ThemePark8",
                                      "object placement mode",
                                      "tutorial tables of Pirate2, ThemePark9",
                                      "paint mode",
                                      "message flow",
                                      "content metadata records",
                                      "tutorial tables of Pirate5, Transport2",
                                      "online indicator",
                                      "sound ambience",
                                      "HUD filter",
                                      "tutorial table of PreThemepark",
                                      "tutorial manager",
                                      "string manager",
                                      "material mode",
                                      "radial menu",
                                      "tutorial table of Puzzle",
                                      "script-callable functions",
                                      "acetate mode",
                                      "selection effects",
                                      "thumbnail manager",
                                      "help-prompt tables",
                                      "creative chain state",
                                      "creative chain callback",
                                      "online flows",
                                      "tutorial table of Space3",
                                      "memory visualiser"};

// A null construct hook means nobody has filled the slot. The built mark records that construct
// has run, so that destroy is not called for an object that was never made.
struct Slot {
  StaticHook construct = nullptr;
  StaticHook destroy = nullptr;
  bool own = false;  // filled by this library
  bool built = false;
};

// --- Tables ---------------------------------------------------------------------

ContraptionHintRow gContraptionHints[kContraptionHintRows];

TallyramaBonusRow gBonusRows[kTallyramaBonusRows];

// Entry 0 of this table and of gHelpPalettes is null until BuildHelpPrompts runs; the other nine
// are ready from the start. The index is the mode number.
const char* gHelpIcons[10] = {nullptr,
                              "$GUI_CLICK_PAINTBRUSH_ICON",
                              "$GUI_CLICK_RESKIN_ICON",
                              "$GUI_CLICK_SPRITES_ICON",
                              "$GUI_CLICK_STICKYTAGS_ICON",
                              "$GUI_CLICK_PROPS_ICON",
                              "$GUI_CLICK_CREATURES_ICON",
                              "$GUI_CLICK_ACETATES_ICON",
                              "$GUI_CLICK_FLIPBOOKS_ICON",
                              "$GUI_CLICK_WEATHER_ICON"};
const char* gHelpPalettes[10] = {nullptr,
                                 "$GUI_SELECT_COVERFLOW_PALETTE",
                                 "$GUI_SELECT_RESKIN_PALETTE",
                                 "$GUI_SELECT_SPRITES_PALETTE",
                                 "$GUI_SELECT_COVERFLOW_PALETTE",
                                 "$GUI_SELECT_PROPS_PALETTE",
                                 "$GUI_SELECT_COVERFLOW_PALETTE",
                                 "$GUI_SELECT_COVERFLOW_PALETTE",
                                 "$GUI_SELECT_COVERFLOW_PALETTE",
                                 "$GUI_SELECT_COVERFLOW_PALETTE"};

// These three own their objects. Their destroy hooks reset them, so the getters go back to null
// and a later ConstructStatics makes fresh ones.
std::unique_ptr<AwardsService> gAwards;
std::unique_ptr<cCustomRenderModule> gCustomRender;
std::unique_ptr<ContentMetadata[]> gMetadata;

// --- Constructors of this library's entries -----------------------------------------

void BuildContraptionHints() {
  static const char* const kLevels[kContraptionHintRows] = {"8_Build_A_Bridge_(Contraption)",
                                                            "9_Zanvil_A_Car_(Contraption)",
                                                            "10_TicketBooth_transport_(Contraption)"};
  static const char* const kMovies[kContraptionHintRows] = {
      "FeContraptionSolution8.gfx", "FeContraptionSolution9.gfx", "FeContraptionSolution10.gfx"};
  for (int32_t i = 0; i < kContraptionHintRows; ++i) {
    // The key is the hash of the level's full name, which is what CountContraptionStop compares.
    // Building again also sets the stop count back to 0.
    gContraptionHints[i] = {StringHashUntil(kLevels[i], '\0'), 0, kMovies[i]};
  }
}

void BuildBonusTable() {
  // An id of -1 and an empty name mark a row with no bonus yet; the name is not null, so it can be
  // read as a string.
  for (TallyramaBonusRow& r : gBonusRows) r = {-1, 0, ""};
}

void BuildAwards() { gAwards = std::make_unique<AwardsService>(); }
void DestroyAwards() { gAwards.reset(); }

void BuildLockerVersion() { SetLockerContentVersion(StringHashUntil("VERSION_ONE", '\0')); }

// The table is constant data of the game slots; its place in the order stays.
void BuildSlotGroups() {}

void BuildCustomRender() { gCustomRender = std::make_unique<cCustomRenderModule>(); }
void DestroyCustomRender() { gCustomRender.reset(); }

void BuildMetadata() { gMetadata = std::make_unique<ContentMetadata[]>(kOnlineMetadataRecords); }
void DestroyMetadata() { gMetadata.reset(); }

void BuildCallbacks() { RegisterGameplayCallbacks(nullptr); }
// This slot has no destroy hook of its own. It comes after the script-callable functions in the
// order, and the hook of that slot does the unregistering for both.
void BuildChainCallback() { RegisterChainCallback(nullptr); }
void DestroyCallbacks() { UnregisterGameplayCallbacks(); }

void BuildHelpPrompts() {
  gHelpIcons[0] = "$GUI_CLICK_OBJECT_FOR_TOOL";
  gHelpPalettes[0] = "$GUI_CLICK_OBJECT_FOR_TOOL";
}

Slot* Slots() {
  static Slot slots[kObjects];
  static bool filled = false;
  // The table is filled on the first call from anywhere, so a registration made before
  // ConstructStatics already sees which slots are owned here and cannot overwrite them.
  if (!filled) {
    auto own = [](StaticObject o, StaticHook c, StaticHook d) {
      slots[static_cast<int32_t>(o)] = {c, d, true, false};
    };
    own(StaticObject::kContraptionHints, BuildContraptionHints, nullptr);
    own(StaticObject::kTallyramaBonusTable, BuildBonusTable, nullptr);
    own(StaticObject::kAwards, BuildAwards, DestroyAwards);
    own(StaticObject::kLockerContentVersion, BuildLockerVersion, nullptr);
    own(StaticObject::kSlotGroupTable, BuildSlotGroups, nullptr);
    own(StaticObject::kCustomRenderModule, BuildCustomRender, DestroyCustomRender);
    own(StaticObject::kContentMetadataRecords, BuildMetadata, DestroyMetadata);
    own(StaticObject::kScriptCallableFunctions, BuildCallbacks, DestroyCallbacks);
    own(StaticObject::kHelpPromptTables, BuildHelpPrompts, nullptr);
    own(StaticObject::kCreativeChainCallback, BuildChainCallback, nullptr);
    filled = true;
  }
  return slots;
}

bool gConstructed = false;

}  // namespace

const char* StaticObjectName(StaticObject object) {
  const int32_t i = static_cast<int32_t>(object);
  return i >= 0 && i < kObjects ? kNames[i] : "";
}

bool RegisterStaticObject(StaticObject object, StaticHook construct, StaticHook destroy) {
  const int32_t i = static_cast<int32_t>(object);
  // The range is tested first, so kCount or a negative value is refused before it can index the
  // table.
  if (i < 0 || i >= kObjects || Slots()[i].own) return false;
  // A second registration for the same slot replaces the first one.
  Slots()[i].construct = construct;
  Slots()[i].destroy = destroy;
  return true;
}

std::vector<std::string> ConstructStatics() {
  std::vector<std::string> log;
  // While the objects stand, a second call builds nothing and answers an empty log. After
  // DestroyStatics the slots can be built again.
  if (gConstructed) return log;
  for (int32_t i = 0; i < kObjects; ++i) {
    Slot& s = Slots()[i];
    if (!s.construct) {
      // A skipped slot keeps its built mark false, so a destroy hook registered without a
      // construct hook does not run.
      log.push_back(std::string("skipped ") + kNames[i]);
      continue;
    }
    s.construct();
    s.built = true;
    log.push_back(std::string("built ") + kNames[i]);
  }
  // The flag is set after the last slot, so a construct hook that asks StaticsConstructed still
  // gets false.
  gConstructed = true;
  return log;
}

void DestroyStatics() {
  // Going backwards lets an object rely, in its destroy hook, on those built before it, which
  // still exist.
  for (int32_t i = kObjects - 1; i >= 0; --i) {
    Slot& s = Slots()[i];
    // Slots without a destroy hook, such as the constant tables, keep their contents; only the
    // mark is cleared.
    if (s.built && s.destroy) s.destroy();
    s.built = false;
  }
  gConstructed = false;
}

bool StaticsConstructed() { return gConstructed; }

void ResetStaticRegistrationsForTesting() {
  for (int32_t i = 0; i < kObjects; ++i) {
    Slot& s = Slots()[i];
    // Slots owned here must be kept, because Slots fills them only once per run and would not put
    // them back. Clearing a slot also drops its built mark and destroy hook, hence the need to
    // destroy first.
    if (!s.own) s = Slot();
  }
}

const ContraptionHintRow& ContraptionHint(int32_t row) {
  // A row outside 0-2 answers row 0, so the reference is valid for any input.
  return gContraptionHints[row >= 0 && row < kContraptionHintRows ? row : 0];
}

const char* CountContraptionStop(uint32_t levelHash) {
  for (ContraptionHintRow& r : gContraptionHints) {
    // Before construction the rows are all zero, and the null movie keeps a level hash of 0 from
    // matching them.
    if (r.levelHash != levelHash || !r.hintMovie) continue;
    ++r.stopCount;
    // The test is for equality, so the movie is offered once: stops 1 to 4 give null, stop 5 the
    // movie, and stop 6 onwards null again.
    return r.stopCount == 5 ? r.hintMovie : nullptr;
  }
  return nullptr;
}

const SAS::SlotDescription* SlotGroupTable() { return SAS::kGameSlotTable; }

uint32_t SlotGroupTotalSlots() {
  uint32_t total = 0;
  for (const SAS::SlotDescription& r : SAS::kGameSlotTable) {
    // A row makes one group for each of its three buffer sizes that is not 0, and every group has
    // slotCount slots. A row with one slot and all three sizes set adds 3; with only bufferSize
    // set it adds 1.
    const uint32_t groups =
        (r.bufferSize ? 1 : 0) + (r.variant1BufferSize ? 1 : 0) + (r.variant2BufferSize ? 1 : 0);
    total += r.slotCount * groups;
  }
  return total;
}

// The rows are handed out writable; building the table again resets whatever was put in them.
TallyramaBonusRow* TallyramaBonusTable() { return gBonusRows; }

const char* HelpPromptIconKey(int32_t mode) { return mode >= 0 && mode < 10 ? gHelpIcons[mode] : nullptr; }
const char* HelpPromptPaletteKey(int32_t mode) {
  return mode >= 0 && mode < 10 ? gHelpPalettes[mode] : nullptr;
}

AwardsService* GetAwardsService() { return gAwards.get(); }

void UpdateAwards(AwardsService& awards) {
  awards.PreUpdate();
  // Entries are flushed in index order, and each is asked just before its own flush, so one that
  // is not pending costs only the question.
  for (int32_t entry = 0; entry < AwardsService::kEntries; ++entry) {
    if (awards.EntryPending(entry)) awards.FlushEntry(entry);
  }
  awards.Update();
  // Asked after Update, so a save that becomes due during this update is made now and not one
  // update later.
  if (awards.SaveDue()) awards.Save();
}

ModuleResult cCustomRenderModule::RenderFrame(RFW::FrameData* frame, const int32_t* time) {
  // Renderers run in the order they were added. The module keeps plain pointers and has no way to
  // remove one, so a renderer has to outlive the last render call.
  for (CustomRenderer* r : mRenderers) r->RenderFrame(frame, time);
  return ModuleResult::Done;
}

ModuleResult cCustomRenderModule::RenderView(RFW::View* view, const int32_t* time) {
  for (CustomRenderer* r : mRenderers) r->RenderView(view, time);
  return ModuleResult::Done;
}

cCustomRenderModule* GetCustomRenderModule() { return gCustomRender.get(); }

ContentMetadata* OnlineMetadataRecords() { return gMetadata.get(); }
