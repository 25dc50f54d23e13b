/*
 * Keeps a fixed table of loaded filter descriptors with a tick mark on each, draws it as pages of
 * cells for the HUD movie, and decides from the ticks whether an item may be shown. Descriptors
 * enter and leave through the data-type client that the module's Start registers; player input
 * arrives as text commands in MovieCall, which change the shared state and push a new grid to the
 * movie. Ticks live in the entries and are mirrored in two counters, which PassesFilter reads
 * first. Show has to run before category paging, because it takes the count of offered categories
 * that PageCount uses. A change of creation mode stores the old mode's category ticks and brings
 * back those of the new one.
 */
#include "gameplay/hud/hud_filter.h"

#include <cctype>
#include <optional>
#include <vector>

#include "datamodel/core/data_types.h"
#include "datamodel/schema_objects/schema_objects.h"
#include "framework/text/name_hash.h"
#include "gameplay/game/game.h"
#include "gameplay/statics/gameplay_statics.h"

namespace HUDFilter {
namespace {

enum FilterAudioEvent : int32_t {
  kAudioTicked = 72,
  kAudioUnticked = 73,
  kAudioOpen = 74,
  kAudioClose = 75,
  kAudioSwap = 76,
  kAudioPage = 78,
};

// The descriptor's "In..." flags, in stored order after "IsTheme".
enum InFlag : int32_t {
  kInObjectPlacement,
  kInPaint,
  kInReskin,
  kInSprite,
  kInStickyTag,
  kInProps,
  kInCreatures,
  kInAcetates,
  kInFlipBooks,
  kInWeather,
  // Stays last: its value is the number of flags and sizes both Entry::in and the array that
  // AddItem fills in this same order.
  kInFlags
};

// One slot of the table. The strings are the entry's own copies, and the hash ignores letter case
// so that it can be compared with an item's category names and with the remembered ticks.
struct Entry {
  datamodel::DataObject* object = nullptr;  // null: free
  std::string name;                         // the instance name
  uint32_t nameHash = 0;
  std::string stringId;
  bool isTheme = false;
  bool in[kInFlags] = {};
  bool ticked = false;
};

// The category ticks of one creation mode, kept as name hashes rather than slots, so they still
// find their filter if it has moved to another slot. A zero hash ends the list; the one extra
// element leaves room for it even with 50 ticks.
struct ModeMemory {
  const ToolStyle* mode = nullptr;
  uint32_t hashes[kMaxFilters + 1] = {};
};

struct State {
  Entry table[kMaxFilters];
  // How many entries of each kind are ticked. Toggle and UntickAll change these together with the
  // flags.
  int32_t tickedThemes = 0, tickedCategories = 0;
  // One page per panel mode, indexed by panelMode, so each mode keeps its own place when the
  // player swaps.
  int32_t pages[2] = {0, 0};
  int32_t panelMode = 0;
  int32_t shownCategories = 0, availableThemes = 0;
  bool open = false;
  ModeMemory memory[kModeMemories];
};

State& S() {
  static State state;
  return state;
}

HudFilterLinks* gLinks = nullptr;
// With no links set, calls land on a shared default object that does nothing, so callers need no
// null check.
HudFilterLinks& Links() {
  static HudFilterLinks none;
  return gLinks != nullptr ? *gLinks : none;
}

void OnBind(datamodel::DataObject* object, void*) { AddItem(object); }
void OnUnbind(datamodel::DataObject* object, void*) { RemoveItem(object); }
// The data layer is given this object's address, so it has to stay in place from Bind until
// Unbind.
std::optional<datamodel::DataTypeClient> gClient;

void SetModeText() {
  Links().SetFilterModeText(S().panelMode == 0 ? "$HUD_FILTER_MODE_THEMES" : "$HUD_FILTER_MODE_CATEGORY");
}

// "ThemeCommon" is offered whatever the unlock state; another theme needs a spark count of zero or
// more, since a negative one means the theme is unknown.
bool ThemeAvailable(const Entry& e) {
  return e.nameHash == HashNameNoCase("ThemeCommon") || Links().ThemeSparks(e.nameHash) >= 0;
}

// Picks the descriptor flag that belongs to the current creation mode. With no mode, or a kind not
// listed here, nothing is held back. The magnet kind serves both creatures and props, so it asks
// the mode which of them it places.
bool CategoryOffered(const Entry& e) {
  const ToolStyle* mode = Links().CurrentMode();
  if (mode == nullptr) return true;
  switch (mode->GetKind()) {
    case ToolStyle::Kind::kObjectPlacement:
      return e.in[kInObjectPlacement];
    case ToolStyle::Kind::kPaint:
      return e.in[kInPaint];
    case ToolStyle::Kind::kReskin:
      return e.in[kInReskin];
    case ToolStyle::Kind::kDecorate:
      return e.in[kInSprite];
    case ToolStyle::Kind::kStickyTag:
      return e.in[kInStickyTag];
    case ToolStyle::Kind::kAcetate:
      return e.in[kInAcetates];
    case ToolStyle::Kind::kFlipBook:
      return e.in[kInFlipBooks];
    case ToolStyle::Kind::kWeather:
      return e.in[kInWeather];
    case ToolStyle::Kind::kMagnet:
      return mode->PlacesCreatures() ? e.in[kInCreatures] : e.in[kInProps];
    default:
      return true;
  }
}

// Whether the entry takes part in the panel mode's grid.
bool Counted(const Entry& e, int32_t panelMode) {
  if (e.object == nullptr) return false;
  if (panelMode == 0) return e.isTheme && ThemeAvailable(e);
  return !e.isTheme && CategoryOffered(e);
}

int32_t CountAvailableThemes() {
  int32_t n = 0;
  for (const Entry& e : S().table) n += Counted(e, 0) ? 1 : 0;
  return n;
}

int32_t CountOfferedCategories() {
  int32_t n = 0;
  for (const Entry& e : S().table) n += Counted(e, 1) ? 1 : 0;
  return n;
}

// The two rows of three cells of the current page.
std::vector<MovieValue> FillPage() {
  std::vector<MovieValue> rows[2];
  const int32_t mode = S().panelMode;
  // Skipping counts only entries that take part in the grid, not table slots: page 1 passes over
  // the first 6 counted entries and shows the 7th to the 12th. Cells 0 to 2 then go to the first
  // row and 3 to 5 to the second, by cells / 3.
  int32_t skip = S().pages[mode] * kCellsPerPage, cells = 0;
  for (const Entry& e : S().table) {
    if (cells >= kCellsPerPage) break;
    if (!Counted(e, mode)) continue;
    if (skip > 0) {
      --skip;
      continue;
    }
    // The kit's values carry no members: a cell is the array of its three
    // members "Text", "Checked" and "Filter", in that order.
    rows[cells / 3].push_back(MovieValue::Array(
        {MovieValue::String("$" + e.stringId), MovieValue::Bool(e.ticked), MovieValue::String(e.name)}));
    ++cells;
  }
  // Both rows are returned even when a short page leaves one or both empty.
  return {MovieValue::Array(rows[0]), MovieValue::Array(rows[1])};
}

void InvokeGrid(const char* path) { InvokeMovieArgs(Links().HudMovie(), path, FillPage()); }

// Flips the tick and moves the matching counter by one, keeping the two in step. Callers that flip
// a filter as part of a larger step pass refill as false and ask for the thumbnails themselves.
void Toggle(Entry& e, bool refill) {
  e.ticked = !e.ticked;
  int32_t& count = e.isTheme ? S().tickedThemes : S().tickedCategories;
  count += e.ticked ? 1 : -1;
  if (refill) Links().RefillThumbnails();
}

void UntickAll(bool themes) {
  for (Entry& e : S().table) {
    if (e.object != nullptr && e.isTheme == themes) e.ticked = false;
  }
  (themes ? S().tickedThemes : S().tickedCategories) = 0;
}

// A name matches a text when it is a prefix of it (letter case ignored).
bool Matches(const std::string& name, const std::string& text) {
  // A name longer than the text cannot be its prefix, and the test also keeps text[i] in range.
  // "theme" matches "ThemeCommon", but not the other way round.
  if (name.size() > text.size()) return false;
  for (size_t i = 0; i < name.size(); ++i) {
    // The cast matters: tolower is undefined for negative values, which a plain char can hold for
    // non-ASCII bytes.
    if (std::tolower(static_cast<unsigned char>(name[i])) !=
        std::tolower(static_cast<unsigned char>(text[i])))
      return false;
  }
  return true;
}

bool SupportsFiltering(const ToolStyle* mode) { return mode != nullptr && mode->SupportsFiltering(); }

}  // namespace

void SetLinks(HudFilterLinks* links) { gLinks = links; }

void RegisterClient() {
  // A second registration would replace the client while the data layer still holds it.
  if (gClient.has_value()) return;
  gClient.emplace("FilterCategoryDescriptor", &OnBind, &OnUnbind);
  datamodel::DataTypeClient::Bind(&*gClient);
  SetModeText();
}

void UnregisterClient() {
  if (!gClient.has_value()) return;
  // Unbind comes before reset, so the data layer lets go of the client while it still exists.
  datamodel::DataTypeClient::Unbind(&*gClient);
  gClient.reset();
}

void AddItem(datamodel::DataObject* object) {
  if (object == nullptr || object->mpData == nullptr || object->resource == nullptr) return;
  for (Entry& e : S().table) {
    // The first free slot is taken, so the grid's order follows the slots and a freed one is
    // filled again. With the table full the loop ends and the object is ignored.
    if (e.object != nullptr) continue;
    const auto* d = reinterpret_cast<const datamodel::FilterCategoryDescriptor*>(object->mpData);
    e = Entry();
    e.object = object;
    e.name = object->InstanceName.text != nullptr ? object->InstanceName.text : "";
    e.nameHash = HashNameNoCase(e.name.c_str());
    // The string reference is resolved against the resource's object block, and a missing string
    // becomes an empty one.
    const char* id = d->StringID.In(object->resource->mpObjectsClone);
    e.stringId = id != nullptr ? id : "";
    e.isTheme = d->IsTheme != 0;
    const uint32_t flags[kInFlags] = {d->InObjectPlacement, d->InPaint,  d->InReskin,    d->InSprite,
                                      d->InStickyTag,       d->InProps,  d->InCreatures, d->InAcetates,
                                      d->InFlipBooks,       d->InWeather};
    for (int32_t i = 0; i < kInFlags; ++i) e.in[i] = flags[i] != 0;
    return;
  }
}

void RemoveItem(datamodel::DataObject* object) {
  for (Entry& e : S().table) {
    // Free slots hold a null object, so a null argument must not be allowed to match them.
    if (e.object == object && object != nullptr) {
      e = Entry();
      return;
    }
  }
}

int32_t Select(const char* name, bool notify) {
  if (name == nullptr) return 0;
  std::string wanted = name;
  // The star is dropped before the comparison, so "AllThemes*" also clears the themes.
  if (!wanted.empty() && wanted.back() == '*') wanted.pop_back();
  int32_t result = 0;
  if (wanted == "AllThemes" || wanted == "AllCategories") {
    UntickAll(wanted == "AllThemes");
    result = 1;
  } else {
    for (Entry& e : S().table) {
      if (e.object == nullptr || !Matches(wanted, e.name)) continue;
      // No refill here: the notify step below asks for it once, and only if there is a current
      // mode.
      Toggle(e, false);
      result = e.ticked ? 1 : 2;
      break;
    }
  }
  if (notify && result != 0 && Links().CurrentMode() != nullptr) Links().RefillThumbnails();
  if (notify && result != 0) Links().PlayAudioEvent(result == 1 ? kAudioTicked : kAudioUnticked);
  return result;
}

bool PassesFilter(const datamodel::FilterCategoryDescriptorEntry* list, uint32_t count,
                  const datamodel::StoredBlock& block) {
  // With nothing ticked there is no filtering, so the item passes without its list being read.
  if (S().tickedThemes == 0 && S().tickedCategories == 0) return true;
  const ToolStyle* mode = Links().CurrentMode();
  if (mode != nullptr && !mode->SupportsFiltering()) return true;
  int32_t themes = 0, categories = 0;
  for (const Entry& e : S().table) {
    if (e.object == nullptr) continue;
    // An item needs at least one match of each kind. A kind with no ticks is matched by any loaded
    // entry of that kind; otherwise a ticked entry must appear in the item's list. With one theme
    // ticked and no category, the item has to list that theme, while its categories do not matter.
    int32_t& matches = e.isTheme ? themes : categories;
    const int32_t ticked = e.isTheme ? S().tickedThemes : S().tickedCategories;
    if (ticked == 0) {
      ++matches;
    } else if (e.ticked) {
      for (uint32_t i = 0; list != nullptr && i < count; ++i) {
        const char* text = list[i].FilterCategory.In(block);
        if (text != nullptr && HashNameNoCase(text) == e.nameHash) {
          ++matches;
          break;
        }
      }
    }
    if (themes > 0 && categories > 0) return true;
  }
  return false;
}

int32_t PageCount() {
  const int32_t n = S().panelMode == 0 ? CountAvailableThemes() : S().shownCategories;
  // Rounds up: 12 filters give 17 / 6 = 2 pages, 13 give 18 / 6 = 3, and none give 0, in which
  // case ScrollRight refuses at page 0.
  return (n + kCellsPerPage - 1) / kCellsPerPage;
}

void Show() {
  SetModeText();
  S().shownCategories = CountOfferedCategories();
  InvokeGrid("_level7.mFiltering.mFilterGrid.SetData");
}

bool ScrollRight() {
  int32_t& page = S().pages[S().panelMode];
  if (page >= PageCount() - 1) return false;
  ++page;
  InvokeGrid("_level7.mFiltering.mFilterGrid.ScrollRight");
  InvokeMovie(Links().HudMovie(), "_level7.FilteringUpdateHUD");
  Links().PlayAudioEvent(kAudioPage);
  return true;
}

bool ScrollLeft() {
  int32_t& page = S().pages[S().panelMode];
  if (page < 1) return false;
  --page;
  InvokeGrid("_level7.mFiltering.mFilterGrid.ScrollLeft");
  InvokeMovie(Links().HudMovie(), "_level7.FilteringUpdateHUD");
  Links().PlayAudioEvent(kAudioPage);
  return true;
}

void Swap() {
  S().panelMode = S().panelMode == 0 ? 1 : 0;
  SetModeText();
  // The page kept for the mode being entered may lie past its end if fewer filters are on offer
  // now, so it falls back to the first.
  if (S().pages[S().panelMode] >= PageCount()) S().pages[S().panelMode] = 0;
  InvokeGrid("_level7.mFiltering.mFilterGrid.Swap");
  Links().PlayAudioEvent(kAudioSwap);
}

void Open() {
  // The panel opens only over a visible coverflow in a mode that can be filtered; otherwise the
  // state stays closed and no sound plays.
  if (!SupportsFiltering(Links().CurrentMode()) || !Links().CoverflowShown()) return;
  InvokeMovie(Links().HudMovie(), "_level7.FilteringOpen");
  Links().PlayAudioEvent(kAudioOpen);
  Links().HideAllToolTips();
  S().open = true;
}

void Close() {
  if (!S().open) return;
  InvokeMovie(Links().HudMovie(), "_level7.FilteringClose");
  Links().PlayAudioEvent(kAudioClose);
  S().open = false;
}

bool IsOpen() { return S().open; }
int32_t PanelMode() { return S().panelMode; }
int32_t Page() { return S().pages[S().panelMode]; }

void OnModeChanged(const ToolStyle* oldMode, const ToolStyle* newMode) {
  if (SupportsFiltering(oldMode)) {
    ModeMemory* record = nullptr;
    for (ModeMemory& m : S().memory) {
      if (m.mode == oldMode) record = &m;
    }
    // Only a mode without a record takes the first free one. Once the 12 records are in use, the
    // ticks of a further mode are not remembered.
    for (ModeMemory& m : S().memory) {
      if (record == nullptr && m.mode == nullptr) record = &m;
    }
    if (record != nullptr) {
      *record = ModeMemory();
      record->mode = oldMode;
      int32_t n = 0;
      for (const Entry& e : S().table) {
        if (e.object != nullptr && !e.isTheme && e.ticked) record->hashes[n++] = e.nameHash;
      }
    }
  }
  // Clearing comes after the old ticks are saved and before the new ones return: Toggle flips, so
  // an entry still ticked would be turned off. Theme ticks are kept across modes.
  UntickAll(false);
  S().availableThemes = CountAvailableThemes();
  S().pages[0] = S().pages[1] = 0;
  if (!SupportsFiltering(newMode)) return;
  for (const ModeMemory& m : S().memory) {
    if (m.mode != newMode) continue;
    for (int32_t i = 0; i < kMaxFilters && m.hashes[i] != 0; ++i) {
      for (Entry& e : S().table) {
        if (e.object != nullptr && e.nameHash == m.hashes[i]) {
          Toggle(e, true);
          break;
        }
      }
    }
    return;
  }
}

void Reset() {
  UntickAll(true);
  UntickAll(false);
  for (ModeMemory& m : S().memory) m = ModeMemory();
  S().panelMode = 0;
  SetModeText();
}

void ResetAll() {
  Reset();
  S().pages[0] = S().pages[1] = 0;
}

// The reply is written only for an accepted command, and holds a default value when the command
// has no answer. ToggleShowHide counts as accepted even if Open declines.
bool MovieCall(const std::string& sub, const MovieValue* rest, int32_t count, MovieValue* reply) {
  MovieValue answer;
  if (sub == "ToggleShowHide") {
    if (S().open) {
      Close();
    } else {
      Open();
    }
  } else if (sub == "IsFilteringSupported") {
    answer = MovieValue::Bool(SupportsFiltering(Links().CurrentMode()));
  } else if (sub == "Initialize") {
    Show();
  } else if (sub == "NextPage") {
    answer = MovieValue::Bool(ScrollRight());
  } else if (sub == "PreviousPage") {
    answer = MovieValue::Bool(ScrollLeft());
  } else if (sub == "ToggleFilter") {
    if (count != 1 || rest == nullptr || !rest[0].IsString()) return false;
    Select(rest[0].text.c_str(), true);
  } else if (sub == "ToggleMode") {
    Swap();
  } else if (sub == "IsNextPageValid") {
    answer = MovieValue::Bool(Page() < PageCount() - 1);
  } else if (sub == "IsPreviousPageValid") {
    answer = MovieValue::Bool(Page() > 0);
  } else if (sub == "GetFilterMode") {
    answer = MovieValue::Number(S().panelMode);
  } else {
    return false;
  }
  if (reply != nullptr) *reply = answer;
  return true;
}

}  // namespace HUDFilter

HUDFilteringManager& HUDFilteringManager::Get() {
  // Created on first use and not deleted, so the module stays valid during program exit.
  static HUDFilteringManager* manager = new HUDFilteringManager();
  return *manager;
}

// The panel's mode text is a dynamic string of the string manager, which
// must be up first.
ModuleResult HUDFilteringManager::Start() {
  // NotReady is returned before anything is registered, so Start can be called again without
  // undoing a partial start.
  if (!ModuleRegistry::Instance().HasRunThisPhase("StringManager::Manager")) return ModuleResult::NotReady;
  HUDFilter::RegisterClient();
  HUDFilter::SetModeText();
  return ModuleResult::Done;
}

ModuleResult HUDFilteringManager::Stop() {
  HUDFilter::UnregisterClient();
  return ModuleResult::Done;
}

void RegisterHudFilterStatics() {
  RegisterStaticObject(StaticObject::kHudFilter, [] { HUDFilteringManager::Get(); }, nullptr);
}
