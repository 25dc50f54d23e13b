// What a level loads besides its objects: the data objects of lights, placed
// effects, fog maps, material lists, effect distances, motion banks, colour
// tables, the shadow region, environmental themes, weather, music
// sequences, the sound-event table and the two loaders of further data
// files and level archives. Each type has a data-type client whose load,
// unload and tweak callbacks hand the records' values to the render
// framework, the effects runtime, the audio manager and the streaming
// system through `LevelResourceLinks`, which the program installs (every
// call does nothing by default; resources then count as loaded).
//
// The active environmental theme changes through a small state machine
// stepped by `Update`: a requested key is taken while idle (1109), its
// resources are requested and awaited (1116), the old theme makes way for
// the new one, and the old resources are awaited until unloaded (1127).
//
// Threading: main thread only. Bad input: loader names with '/', '\', ':' or
// ".." are refused with a report; a sound event's bank index past the
// table's bank list finds no bank; light channels saturate at full
// brightness; a missing partition is reported with "Couldn't find
// partition %s" and the requests that need it are skipped.
#ifndef ZANVIL_OBJECTS_LEVEL_RESOURCES_LEVEL_RESOURCES_H_
#define ZANVIL_OBJECTS_LEVEL_RESOURCES_LEVEL_RESOURCES_H_

#include <cstdint>
#include <string>
#include <vector>

#include "datamodel/core/data_types.h"
#include "datamodel/schema_content/content_records.h"
#include "datamodel/schema_content/sound_lookup.h"

class MemoryPartition;

// One light slot's values as the renderer reads them.
struct LightSettings {
  enum Kind : int32_t { kOff = 0, kAmbient = 1, kDirectional = 2, kPoint = 3, kRim = 4 };
  Kind kind = kOff;
  float colour[3] = {};
  float direction[3] = {};
  float position[3] = {};
  float radius = 0;
  float fallOff = 0;  // FallOffStart x Radius x 0.01
  float horizontalOffset = 0;
  float verticalOffset = 0;
  uint32_t flags = 0;       // bit 0 all, 1 people, 2 creature, 3 prop
  uint32_t shadowBits = 0;  // bit 0 casts, bit 1 modulated
  float modulation = 0;
  float shadowLevel = 0;  // types 2 to 4
  int32_t local = 0;
  bool hasZoneMask = false;  // zoneMask holds the visibility zones at the position
  uint32_t zoneMask[4] = {};
  int32_t mixGroup = 0;
};

// The light values of a stored light. `globalLighting` is the render
// framework's switch that dims every light but ambient ones to 0.3.
LightSettings MakeLightSettings(const datamodel::DobLight& light, bool globalLighting);

struct FogMapSettings {
  float colour[4] = {};  // the four colour bytes / 127.5
  uint32_t textureHash = 0;
  // The fog texture's name, held by the fog map's record; null for none.
  const char* textureName = nullptr;
  float nearDistance = 0, farDistance = 0, bottom = 0;
  int32_t projection = 0;
  float position[3] = {};
  float radius = 0, fallOffStart = 0;
};

struct ShadowRegionSettings {
  datamodel::DobShadowRegion region;  // every value as stored
  uint32_t tint = 0;                  // red, green, blue bytes and DisplayRegion in the top byte
  uint32_t flags = 0;                 // silhouette bit 0, no shadow bit 8, adjust bit 16, skin bit 24
};

struct LevelEffectSettings {
  float matrix[4][4] = {};
  bool on = false;
  uint32_t frameStamp = 0;
  uint32_t oefHash = 0;
  float blendWeight = 0;
  uint32_t particleTint = 0;  // red in the low byte, then green, blue, alpha
  uint32_t postProTint = 0;
};

// What render objects are made for.
enum class RenderObjectUse { kPropMaterial, kSky };

// The neighbours that level resources drive; the program installs one.
// One visibility zone of a level: a box in world units and the zones (bit
// n: zone n) seen from inside it.
struct ZoneBox {
  float min[3];
  float max[3];
  uint32_t seen;
};

class LevelResourceLinks {
 public:
  virtual ~LevelResourceLinks() = default;
  // Streaming: requests count references; `partition` is never null.
  virtual void RequestResource(const char* name, const char* type, MemoryPartition* partition) {
    (void)name, (void)type, (void)partition;
  }
  virtual void ReleaseResource(const char* name, const char* type, MemoryPartition* partition) {
    (void)name, (void)type, (void)partition;
  }
  virtual bool IsResourceLoaded(const char* name, const char* type) { return (void)name, (void)type, true; }
  virtual bool IsResourceUnloaded(const char* name, const char* type) { return (void)name, (void)type, true; }
  // A level archive by its path; 0 when it could not be opened.
  virtual uint32_t OpenLevelArchive(const char* path) { return (void)path, 0; }
  virtual void CloseLevelArchive(uint32_t handle) { (void)handle; }

  // Render framework. A light slot is -1 when the pool is full.
  virtual int32_t CreateLight() { return -1; }
  virtual void DestroyLight(int32_t slot) { (void)slot; }
  virtual void SetLight(int32_t slot, const LightSettings& light) { (void)slot, (void)light; }
  virtual bool GlobalLighting() { return false; }
  virtual bool ZoneMaskAt(const float position[3], float radius, uint32_t mask[4]) {
    return (void)position, (void)radius, (void)mask, false;
  }
  // The level's zones as its data brings them; a count of 0 takes them away.
  virtual void SetZones(const ZoneBox* zones, int32_t count) { (void)zones, (void)count; }
  virtual uint32_t LoadTexture(const char* name, uint32_t flags) { return (void)name, (void)flags, 0; }
  virtual void ReleaseTexture(uint32_t texture) { (void)texture; }
  virtual uint32_t CreateRenderObject(uint32_t texture, const char* layer, RenderObjectUse use) {
    return (void)texture, (void)layer, (void)use, 0;
  }
  virtual void ReleaseRenderObject(uint32_t object) { (void)object; }
  virtual void SetSkyObject(uint32_t object) { (void)object; }
  // Full-screen colour tables (0 = none).
  virtual void SetFullScreenClut(uint32_t tableA, uint32_t tableB, float screenBlend, float clutBlend) {
    (void)tableA, (void)tableB, (void)screenBlend, (void)clutBlend;
  }
  virtual void SetClutBlends(float screenBlend, float clutBlend) { (void)screenBlend, (void)clutBlend; }
  virtual void ClearFullScreenClut() {}
  virtual bool IsFullScreenClutInUse() { return false; }
  virtual void SetShadowRegion(const ShadowRegionSettings& settings) { (void)settings; }
  virtual uint32_t CreateFogMap() { return 0; }
  virtual void DestroyFogMap(uint32_t fog) { (void)fog; }
  virtual void SetFogMap(uint32_t fog, const FogMapSettings& settings) { (void)fog, (void)settings; }

  // Effects runtime: a placed effect is known by its record.
  virtual void StartLevelEffect(datamodel::DobOrviEffect& effect, const LevelEffectSettings& settings) {
    (void)effect, (void)settings;
  }
  virtual void StopLevelEffect(datamodel::DobOrviEffect& effect, uint32_t frameStamp) {
    (void)effect, (void)frameStamp;
  }
  virtual void ReleaseLevelEffect(datamodel::DobOrviEffect& effect) { (void)effect; }
  virtual void AdvanceLevelEffect(datamodel::DobOrviEffect& effect) { (void)effect; }
  virtual void SetEffectLods(const float lods[8]) { (void)lods; }
  virtual uint32_t FrameStamp() { return 0; }

  // Audio manager: events on its own game object, and the music.
  virtual bool IsAudioEnabled() { return false; }
  virtual void PostGlobalEvent(uint32_t eventId) { (void)eventId; }
  virtual void PlayMusic(uint32_t eventId) { (void)eventId; }
  virtual void StopMusic() {}
};

class LevelResources {
 public:
  // The theme switch's states.
  enum SwitchState : int32_t { kStart = 0, kIdle = 1109, kLoading = 1116, kUnloading = 1127 };

  static LevelResources& Get();

  // The data-type clients of every type above and of the dynamic music;
  // construct before the data resources that hold them load.
  static void ConstructTypeClients();
  static void DestroyTypeClients();

  // Null restores the do-nothing links.
  void SetLinks(LevelResourceLinks* links);

  // At the game objects' module start: finds the partitions, clears theme,
  // weather and music, empties the motion-bank index, sets the switch to 0
  // and starts the dynamic music.
  void Init();
  // Once per update of the game objects' module.
  void Update();

  // Themes: the switch happens in `Update`.
  void RequestEnvironmentalTheme(uint32_t key, bool playPlacedSound);
  datamodel::DobEnvironmentalTheme* FindEnvironmentalTheme(uint32_t key);
  datamodel::DobEnvironmentalTheme* GetEnvironmentalTheme(int32_t index);
  datamodel::DobEnvironmentalTheme* ActiveTheme() const { return mActiveTheme; }
  uint32_t ActiveThemeKey() const { return mActiveKey; }
  // The colour of the active theme's last ambient light, or of its first
  // light when none is ambient; false when no theme with lights is active.
  bool ActiveThemeAmbient(uint32_t* colour) const;
  // The key of an active theme that was unloaded, 0 when none waits.
  uint32_t UnloadedThemeKey() const { return mUnloadedKey; }
  SwitchState State() const { return static_cast<SwitchState>(mState); }
  int32_t ThemeCount() const { return mThemeCount; }

  datamodel::DobWeather* GetWeather(int32_t index);
  datamodel::DobWeather* FindWeather(uint32_t key);
  void ApplyWeather(datamodel::DobWeather* weather);
  void StopWeather(datamodel::DobWeather* weather);
  datamodel::DobWeather* ActiveWeather() const { return mActiveWeather; }
  int32_t WeatherCount() const { return mWeatherCount; }

  datamodel::DobMusicSequence* GetMusicSequence(int32_t index);
  datamodel::DobMusicSequence* FindMusicSequence(uint32_t key);
  void PlayMusicSequence(datamodel::DobMusicSequence* sequence);
  datamodel::DobMusicSequence* ActiveMusicSequence() const { return mActiveSequence; }
  int32_t MusicSequenceCount() const { return mSequenceCount; }

  // The bank holding a sound event (name and id), from the registered event
  // table; null without a table, for an empty name or without an entry.
  const char* FindSoundBank(const char* name, uint32_t id) const;
  void LoadSoundBankByName(const char* name, uint32_t id);
  void UnloadSoundBankByName(const char* name, uint32_t id);
  // Requests the event's bank (once, until the event table goes) and answers
  // whether it is loaded; false when the table names no bank for it.
  bool PrepareSoundBankByName(const char* name, uint32_t id);
  void LoadMotionBankSounds(const char* motionName);
  void UnloadMotionBankSounds(const char* motionName);
  // The timed events of the motion keyed `motionKey` (its name hash): the
  // first entry of its container among the motion banks in use, with the
  // block that holds it; null when no bank has the motion or it has no entry.
  const datamodel::DobMotionBankEntry* FindMotionEvents(uint32_t motionKey,
                                                        const datamodel::StoredBlock** block) const;

  // The clients' callbacks (data object, its record).
  struct Callbacks;

 private:
  LevelResources() = default;
  LevelResourceLinks& Links();
  bool IsAudioOn();
  void StepThemeSwitch();
  void ThemeRequests(const datamodel::DataObject& theme, bool request);
  bool ThemeResourcesAre(const datamodel::DataObject& theme, bool loaded);
  void ActivateTheme(const datamodel::DataObject& theme);
  void DeactivateTheme(const datamodel::DataObject& theme);
  void StartLevelEffect(datamodel::DobOrviEffect& effect);
  void ApplyLight(datamodel::DobLight& light);
  void PostEvent(const datamodel::StoredString& event, const datamodel::StoredBlock& block);
  bool BankReady(const datamodel::StoredString& event, const datamodel::StoredBlock& block);
  void ReleasePreparedBanks();
  const datamodel::DataObject* FindThemeObject(uint32_t key);

  LevelResourceLinks* mLinks = nullptr;
  MemoryPartition* mMotionBanks = nullptr;
  MemoryPartition* mSkeletons = nullptr;
  MemoryPartition* mFlipBooks = nullptr;
  MemoryPartition* mOefDefs = nullptr;
  MemoryPartition* mClut = nullptr;
  MemoryPartition* mSoundBanks = nullptr;
  std::vector<std::string> mPreparedBanks;

  const datamodel::DataObject* mActiveThemeObject = nullptr;
  datamodel::DobEnvironmentalTheme* mActiveTheme = nullptr;
  uint32_t mActiveKey = 0;
  uint32_t mTargetKey = 0;
  uint32_t mRequestedKey = 0;
  bool mRequestPending = false;
  bool mRequestPlaySound = false;
  bool mPlayPlacedSound = false;
  const datamodel::DataObject* mOldTheme = nullptr;  // makes way during a switch
  int32_t mState = kStart;
  uint32_t mUnloadedKey = 0;
  const datamodel::DataObject* mActiveWeatherObject = nullptr;
  datamodel::DobWeather* mActiveWeather = nullptr;
  const datamodel::DataObject* mActiveSequenceObject = nullptr;
  datamodel::DobMusicSequence* mActiveSequence = nullptr;
  int32_t mThemeCount = 0;
  int32_t mWeatherCount = 0;
  int32_t mSequenceCount = 0;
  bool mThemeAmbienceWaiting = false;
  bool mWeatherAmbienceWaiting = false;
  datamodel::MotionTable mMotions;
};

#endif  // ZANVIL_OBJECTS_LEVEL_RESOURCES_LEVEL_RESOURCES_H_
