// The three creation modes that choose one thing for the whole level from
// the coverflow: `WeatherStyle` the weather (`DobWeather` entries),
// `FlipBookStyle` the look of the level (`DobEnvironmentalTheme` entries,
// shown as flip books) and `MusicStyle` the music (`DobMusicSequence`
// entries). They place nothing; the level resources load and switch what is
// chosen (a theme on their next update).
//
// What they need of the HUD, sound, unlocks and the level's changed mark
// comes through `WorldModeLinks`, whose defaults do nothing and unlock
// everything. Main thread only. Bad input: a coverflow index past the
// entries changes nothing and plays nothing.
#ifndef ZANVIL_GAMEPLAY_WORLD_MODES_WORLD_MODES_H_
#define ZANVIL_GAMEPLAY_WORLD_MODES_WORLD_MODES_H_

#include <cstdint>
#include <string>

#include "gameplay/game/game.h"

class LevelResources;

namespace datamodel {
struct FilterCategoryDescriptorEntry;
struct StoredBlock;
}  // namespace datamodel

class WorldModeLinks {
 public:
  virtual ~WorldModeLinks() = default;
  // Whether an entry is offered: its unlock data (the theme that unlocks it
  // instead of the level's, or null; its category list) and threshold, read
  // against the block that holds it.
  virtual bool IsUnlocked(const datamodel::FilterCategoryDescriptorEntry* themeOverride,
                          const datamodel::FilterCategoryDescriptorEntry* categories, uint32_t count,
                          int32_t threshold, const datamodel::StoredBlock& block) {
    (void)themeOverride;
    (void)categories;
    (void)count;
    (void)threshold;
    (void)block;
    return true;
  }
  // Whether a category list passes the HUD's filter panel.
  virtual bool PassesHudFilter(const datamodel::FilterCategoryDescriptorEntry* categories, uint32_t count,
                               const datamodel::StoredBlock& block) {
    (void)categories;
    (void)count;
    (void)block;
    return true;
  }
  // A music choice moves the profile's helix bars toward music.
  virtual void ShiftHelixBars() {}
  virtual void PlayAudioEvent(int32_t event) { (void)event; }
  virtual void SetLevelChanged() {}
  // The mode's choice, for the run's report: "weather Rain" and the like.
  virtual void Chosen(const char* what, const char* name) {
    (void)what;
    (void)name;
  }
};

// The shared part: the level resources they switch, the links, and the
// name of a data object of a type by its index.
class WorldModeBase : public ToolStyle {
 public:
  void SetLinks(WorldModeLinks* links) { mLinks = links != nullptr ? links : &mDefaultLinks; }
  void SetResources(LevelResources* resources) { mResources = resources; }
  // A coverflow already loaded for another mode is filled again with this
  // mode's entries (it is filled by itself only when it loads).
  void Enter() override { FillThumbnails(); }
  void Update(GameActionSet& actions) override;
  // The i-th data object's name of the type, "" when there is none.
  static std::string NameOf(const char* type, int32_t index);

 protected:
  virtual const char* ToolText() const = 0;
  void Fill(const char* type, bool filtered);
  WorldModeLinks mDefaultLinks;
  WorldModeLinks* mLinks = &mDefaultLinks;
  LevelResources* mResources = nullptr;
  std::string mShownText;
};

class WeatherStyle : public WorldModeBase {
 public:
  static WeatherStyle& Get();
  Kind GetKind() const override { return Kind::kWeather; }
  ActivityMode GetActivityMode() const override { return ActivityMode::Weather; }
  const char* GetShortName() const override { return "Weather"; }
  const char* GetStyleName() const override { return "Weather"; }
  const char* GetTitleKey() const override { return "$GUI_MODE_TITLE_WEATHER"; }
  const char* GetBodyKey() const override { return "$GUI_MODE_BODY_WEATHER"; }
  void SelectByIndex(int32_t index) override;
  void FillThumbnails() override;
  bool SupportsFiltering() const override { return false; }

 protected:
  const char* ToolText() const override { return "Weather"; }
};

class FlipBookStyle : public WorldModeBase {
 public:
  static FlipBookStyle& Get();
  Kind GetKind() const override { return Kind::kFlipBook; }
  ActivityMode GetActivityMode() const override { return ActivityMode::FlipBook; }
  const char* GetShortName() const override { return "FLIP BOOK"; }
  const char* GetStyleName() const override { return "FlipBook"; }
  const char* GetTitleKey() const override { return "$GUI_MODE_TITLE_FLIPBOOKS"; }
  const char* GetBodyKey() const override { return "$GUI_MODE_BODY_FLIPBOOKS"; }
  void SelectByIndex(int32_t index) override;
  void FillThumbnails() override;
  bool SupportsFiltering() const override { return true; }

 protected:
  const char* ToolText() const override { return "FlipBook"; }
};

class MusicStyle : public WorldModeBase {
 public:
  static MusicStyle& Get();
  Kind GetKind() const override { return Kind::kMusic; }
  ActivityMode GetActivityMode() const override { return ActivityMode::Music; }
  const char* GetShortName() const override { return "Music"; }
  const char* GetStyleName() const override { return "Music"; }
  const char* GetTitleKey() const override { return "$GUI_MODE_TITLE_MUSIC"; }
  const char* GetBodyKey() const override { return "$GUI_MODE_BODY_MUSIC"; }
  void Leave() override;
  void SelectByIndex(int32_t index) override;
  void FillThumbnails() override;
  bool SupportsFiltering() const override { return false; }

 protected:
  const char* ToolText() const override { return "Music"; }
};

#endif  // ZANVIL_GAMEPLAY_WORLD_MODES_WORLD_MODES_H_
