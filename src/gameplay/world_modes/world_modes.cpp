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

// The unlock threshold of the i-th record of a type, -1 when there is none.
template <class T>
int32_t ThresholdOf(const char* type, int32_t index) {
  datamodel::DataObjectIterator it(type);
  int32_t i = 0;
  for (datamodel::DataObject* o = it.Next(); o != nullptr; o = it.Next(), ++i) {
    if (i == index) return o->mpData != nullptr ? reinterpret_cast<const T*>(o->mpData)->UnlockThreshold : -1;
  }
  return -1;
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
    mShownText = ToolText();
    Game::Instance().SetCurrentToolText(mShownText.c_str());
  }
}

void WorldModeBase::Fill(const char* type, bool filtered) {
  struct Source : ThumbnailSource {
    WorldModeBase* mode;
    const char* type;
    bool filtered;
    std::vector<std::string> names;
    std::vector<int32_t> thresholds;
    int32_t Count() override { return static_cast<int32_t>(names.size()); }
    const char* Name(int32_t i) override { return names[i].c_str(); }
    bool IsUnlocked(int32_t i) override { return mode->mLinks->IsUnlocked(thresholds[i]); }
  } source;
  source.mode = this;
  source.type = type;
  source.filtered = filtered;
  datamodel::DataObjectIterator it(type);
  for (datamodel::DataObject* o = it.Next(); o != nullptr; o = it.Next()) {
    source.names.emplace_back(o->InstanceName.text != nullptr ? o->InstanceName.text : "");
    source.thresholds.push_back(0);
  }
  for (int32_t i = 0; i < source.Count(); ++i) {
    if (std::string(type) == "DobWeather") source.thresholds[i] = ThresholdOf<datamodel::DobWeather>(type, i);
    if (std::string(type) == "DobMusicSequence")
      source.thresholds[i] = ThresholdOf<datamodel::DobMusicSequence>(type, i);
    if (std::string(type) == "DobEnvironmentalTheme")
      source.thresholds[i] = ThresholdOf<datamodel::DobEnvironmentalTheme>(type, i);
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
  datamodel::DobEnvironmentalTheme* theme = mResources->GetEnvironmentalTheme(index);
  if (theme == nullptr) return;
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
