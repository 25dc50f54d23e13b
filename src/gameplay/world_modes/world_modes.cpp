/*
 * Fills the coverflow with the data objects of one type and applies the entry picked from it. Fill
 * copies the facts of each object into a local source and hands that to Game::FillThumbnails; a
 * later SelectByIndex takes an index, switches the matching resource through mResources and then
 * reports sound, level change and name through mLinks. The reported name comes from a separate
 * walk in NameOf, so it fits the switched resource only while LevelResources numbers its entries
 * in the order of DataObjectIterator.
 */
#include "gameplay/world_modes/world_modes.h"

#include <vector>

#include "datamodel/core/data_types.h"
#include "datamodel/schema_content/content_records.h"
#include "gameplay/budget/budget_bar.h"
#include "objects/level_resources/level_resources.h"

namespace {

constexpr int32_t kAudioTheme = 20;
constexpr int32_t kAudioWeather = 30;
constexpr int32_t kAudioMusic = 56;

// What the coverflow's unlock and filter tests read of an entry.
struct EntryFacts {
  std::string name;
  const datamodel::FilterCategoryDescriptorEntry* themeOverride = nullptr;
  // Stays null, with a count of 0, for weather and music; the environmental theme specialization
  // of OverrideOf fills it.
  const datamodel::FilterCategoryDescriptorEntry* categories = nullptr;
  uint32_t count = 0;
  int32_t threshold = 0;
  // Points into the object's resource and is not a copy, so the facts are usable only while that
  // resource stays loaded. Null when the object has no resource.
  const datamodel::StoredBlock* block = nullptr;
};

template <class T>
void OverrideOf(const T& record, EntryFacts* facts) {
  facts->themeOverride = &record.ThemeForUnlockingOverride;
}
// Resolves the category list against facts->block, so the block must be set before the call;
// FactsOf calls this only after checking it.
template <>
void OverrideOf(const datamodel::DobEnvironmentalTheme& record, EntryFacts* facts) {
  facts->categories = record.FilterCategories.In(*facts->block);
  facts->count = facts->categories != nullptr ? record.FilterCategories.count : 0;
}

template <class T>
std::vector<EntryFacts> FactsOf(const char* type) {
  std::vector<EntryFacts> out;
  datamodel::DataObjectIterator it(type);
  for (datamodel::DataObject* o = it.Next(); o != nullptr; o = it.Next()) {
    EntryFacts f;
    f.name = o->InstanceName.text != nullptr ? o->InstanceName.text : "";
    f.block = o->resource != nullptr ? &o->resource->mpObjectsClone : nullptr;
    // The cast checks nothing, so `type` must name the data objects that T describes.
    if (const auto* record = reinterpret_cast<const T*>(o->mpData); record != nullptr && f.block != nullptr) {
      f.threshold = record->UnlockThreshold;
      OverrideOf(*record, &f);
    }
    // An object without record or block is still added, with its name and default facts. Dropping
    // it would shift the later entries away from the positions that NameOf counts: with the second
    // of three objects skipped, coverflow index 1 would name the third.
    out.push_back(f);
  }
  return out;
}

}  // namespace

std::string WorldModeBase::NameOf(const char* type, int32_t index) {
  if (index < 0) return "";
  datamodel::DataObjectIterator it(type);
  int32_t i = 0;
  for (datamodel::DataObject* o = it.Next(); o != nullptr; o = it.Next(), ++i) {
    if (i == index) return o->InstanceName.text != nullptr ? o->InstanceName.text : "";
  }
  return "";
}

void WorldModeBase::Update(GameActionSet& actions) {
  (void)actions;
  // The HUD is told only when the text changes; it keeps what it was sent.
  if (mShownText != ToolText()) {
    // Compared by content. mShownText starts empty, so the first update sends the text, and later
    // ones stay silent until ToolText answers something else.
    mShownText = ToolText();
    Game::Instance().SetCurrentToolText(mShownText.c_str());
  }
}

void WorldModeBase::Fill(const char* type, bool filtered) {
  // Lives on the stack together with the strings that Name and Caption hand out, so none of these
  // pointers may be kept once Fill returns.
  struct Source : ThumbnailSource {
    WorldModeLinks* links;
    bool filtered;
    std::vector<EntryFacts> entries;
    std::vector<std::string> captions;
    int32_t Count() override { return static_cast<int32_t>(entries.size()); }
    const char* Name(int32_t i) override { return entries[i].name.c_str(); }
    // The captions are either empty or as many as the entries, so this one test covers the index.
    const char* Caption(int32_t i) override { return captions.empty() ? nullptr : captions[i].c_str(); }
    // An entry without its block has nothing to be unlocked by.
    bool IsUnlocked(int32_t i) override {
      const EntryFacts& e = entries[i];
      return e.block != nullptr &&
             links->IsUnlocked(e.themeOverride, e.categories, e.count, e.threshold, *e.block);
    }
    // An unfiltered mode passes every entry, even one without a block; a filtered mode drops such
    // an entry, as its categories cannot be read.
    bool PassesFilter(int32_t i) override {
      const EntryFacts& e = entries[i];
      return !filtered || (e.block != nullptr && links->PassesHudFilter(e.categories, e.count, *e.block));
    }
  } source;
  source.links = mLinks;
  source.filtered = filtered;
  const std::string t = type;
  // A type other than these three leaves the entries empty, and the coverflow is filled with
  // nothing.
  if (t == "DobWeather") source.entries = FactsOf<datamodel::DobWeather>(type);
  if (t == "DobMusicSequence") source.entries = FactsOf<datamodel::DobMusicSequence>(type);
  if (t == "DobEnvironmentalTheme") source.entries = FactsOf<datamodel::DobEnvironmentalTheme>(type);
  // The music's coverflow names each sequence by a text key of its own.
  if (t == "DobMusicSequence") {
    for (const EntryFacts& e : source.entries) {
      std::string caption = "$OBJECT_NAME_" + e.name;
      // The prefix takes 13 characters, so a name longer than 114 loses its end: a name of 120
      // makes 133, cut to 127.
      if (caption.size() > 127) caption.resize(127);
      source.captions.push_back(caption);
    }
  }
  Game::Instance().FillThumbnails(*this, source);
}

// --- weather -----------------------------------------------------------------------------------

WeatherStyle& WeatherStyle::Get() {
  static WeatherStyle mode;
  return mode;
}

void WeatherStyle::SelectByIndex(int32_t index) {
  if (mResources == nullptr || index < 0 || index >= mResources->WeatherCount()) return;
  datamodel::DobWeather* weather = mResources->GetWeather(index);
  if (weather == nullptr) return;
  // The running weather is stopped before the new one is applied. Picking the active weather again
  // therefore stops and restarts it.
  mResources->StopWeather(mResources->ActiveWeather());
  mResources->ApplyWeather(weather);
  mLinks->PlayAudioEvent(kAudioWeather);
  mLinks->SetLevelChanged();
  mLinks->Chosen("weather", NameOf("DobWeather", index).c_str());
}

void WeatherStyle::FillThumbnails() { Fill("DobWeather", false); }

// --- flip books --------------------------------------------------------------------------------

FlipBookStyle& FlipBookStyle::Get() {
  static FlipBookStyle mode;
  return mode;
}

void FlipBookStyle::SelectByIndex(int32_t index) {
  if (mResources == nullptr || index < 0) return;
  // No count is checked here; an index past the end is expected to come back as null.
  datamodel::DobEnvironmentalTheme* theme = mResources->GetEnvironmentalTheme(index);
  if (theme == nullptr) return;
  // The theme is asked for by the hash of its sky texture name, not by index. What follows reports
  // the request, not a finished switch.
  mResources->RequestEnvironmentalTheme(theme->SkyTextureName.hash, true);
  mLinks->SetLevelChanged();
  mLinks->PlayAudioEvent(kAudioTheme);
  mLinks->Chosen("flip book", NameOf("DobEnvironmentalTheme", index).c_str());
}

void FlipBookStyle::FillThumbnails() { Fill("DobEnvironmentalTheme", true); }

// --- music -------------------------------------------------------------------------------------

MusicStyle& MusicStyle::Get() {
  static MusicStyle mode;
  return mode;
}

void MusicStyle::Leave() { BudgetBar::Instance().Clear(); }

void MusicStyle::SelectByIndex(int32_t index) {
  mLinks->ShiftHelixBars();
  mLinks->SetLevelChanged();
  if (mResources == nullptr || index < 0 || index >= mResources->MusicSequenceCount()) return;
  datamodel::DobMusicSequence* sequence = mResources->GetMusicSequence(index);
  if (sequence == nullptr) return;
  mResources->PlayMusicSequence(sequence);
  mLinks->PlayAudioEvent(kAudioMusic);
  mLinks->SetLevelChanged();
  mLinks->Chosen("music", NameOf("DobMusicSequence", index).c_str());
}

void MusicStyle::FillThumbnails() { Fill("DobMusicSequence", false); }
