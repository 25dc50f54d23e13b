// The HUD's filter panel: the player ticks themes (the worlds an item
// belongs to) and categories (kinds of item), and a creation mode then
// offers in its coverflow only the items of a ticked theme and a ticked
// category. The filters are the loaded "FilterCategoryDescriptor" data
// objects (at most 50; more are ignored), learnt through a data-type client.
// The panel pages through them six at a time, in theme or category mode,
// and remembers per creation mode which categories were ticked. The movie
// drives it with the sub-commands of its "Filtering" call.
//
// What the panel needs of the game (the HUD movie, the current mode and its
// thumbnails, the coverflow, sounds, tool tips, a theme's sparks) goes
// through `HudFilterLinks`, whose defaults do nothing; without a HUD movie
// the movie calls are skipped but the state still changes.
//
// Threading: main thread only. Bad input: filter names and arguments come
// from the movie; a name that matches nothing changes nothing, and a
// sub-command with arguments of the wrong kind is refused.
#ifndef ZANVIL_GAMEPLAY_HUD_HUD_FILTER_H_
#define ZANVIL_GAMEPLAY_HUD_HUD_FILTER_H_

#include <cstdint>
#include <string>

#include "framework/module/module.h"
#include "frontend/gfx/gfx_manager.h"

class ToolStyle;

namespace datamodel {
struct DataObject;
struct FilterCategoryDescriptorEntry;
struct StoredBlock;
}  // namespace datamodel

class HudFilterLinks {
 public:
  virtual ~HudFilterLinks() = default;
  virtual MovieSlot* HudMovie() { return nullptr; }
  virtual const ToolStyle* CurrentMode() { return nullptr; }
  // The current mode lists its thumbnails again.
  virtual void RefillThumbnails() {}
  virtual bool CoverflowShown() { return false; }
  virtual void PlayAudioEvent(int32_t event) { (void)event; }
  virtual void HideAllToolTips() {}
  // The unlock manager's sparks of a theme; negative when it knows none.
  virtual int32_t ThemeSparks(uint32_t themeHash) {
    (void)themeHash;
    return -1;
  }
  // The front end's dynamic text "$HUD_CURRENT_FILTER_MODE".
  virtual void SetFilterModeText(const char* key) { (void)key; }
};

namespace HUDFilter {

constexpr int32_t kMaxFilters = 50;
constexpr int32_t kModeMemories = 12;
constexpr int32_t kCellsPerPage = 6;

void SetLinks(HudFilterLinks* links);  // null: the links that do nothing
// The data-layer client of "FilterCategoryDescriptor" (objects already
// loaded are taken at once); repeating either call does nothing.
void RegisterClient();
void UnregisterClient();

void AddItem(datamodel::DataObject* object);
void RemoveItem(datamodel::DataObject* object);
// 0 nothing matched, 1 ticked (or "AllThemes" / "AllCategories"), 2
// unticked. A trailing "*" is ignored and a name matches the first filter
// it is a prefix of.
int32_t Select(const char* name, bool notify);
// Whether an item with these categories passes the ticked filters.
bool PassesFilter(const datamodel::FilterCategoryDescriptorEntry* list, uint32_t count,
                  const datamodel::StoredBlock& block);

void Show();
bool ScrollRight();
bool ScrollLeft();
void Swap();
int32_t PageCount();
void Open();
void Close();
bool IsOpen();
int32_t PanelMode();  // 0 themes, 1 categories
int32_t Page();

void OnModeChanged(const ToolStyle* oldMode, const ToolStyle* newMode);
// Both "All" selections without notification, the per-mode memory cleared,
// theme mode; ResetAll also sets both pages to 0.
void Reset();
void ResetAll();

// A "Filtering" sub-command with its remaining arguments; false refuses
// the call (its arguments do not fit).
bool MovieCall(const std::string& sub, const MovieValue* rest, int32_t count, MovieValue* reply);

}  // namespace HUDFilter

// The filter's module: its Start waits for the string manager's, then
// learns the filters from the data layer and names the panel's mode; its
// Stop lets the data layer go. One object, built with the game's statics.
class HUDFilteringManager : public Module {
 public:
  static HUDFilteringManager& Get();
  const char* GetName() const override { return "HUDFilteringManager"; }
  ModuleResult Start() override;
  ModuleResult Stop() override;

 private:
  HUDFilteringManager() = default;
};
// Hands the module's construction to the game's static objects.
void RegisterHudFilterStatics();

#endif  // ZANVIL_GAMEPLAY_HUD_HUD_FILTER_H_
