/*
 * Checks the light conversion by direct calls, and the level resources by loading a small built
 * data block and watching what reaches the installed links. The recording links turn calls into
 * log lines and posted event ids, while a test edits their set of loaded names to decide when
 * streaming counts as finished. Loading the block runs the type clients, so requests are already
 * logged before a test body starts. `LevelResources` is a singleton that outlives each test, so
 * the fixture initialises it anew, unloads the block while the clients exist and then takes the
 * links away again.
 */
#include "objects/level_resources/level_resources.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <set>
#include <string>
#include <vector>

#include "datamodel/dare/dare.h"
#include "framework/memory/zanvil_memory_map.h"
#include "framework/text/name_hash.h"
#include "objects/dynamic_music/dynamic_music.h"
#include "tools/dare_writer/dare_writer.h"

using datamodel::DobEnvironmentalTheme;
using datamodel::DobLight;

namespace {

// --- light values ---

DobLight Light(int32_t type, uint32_t colour, float intensity) {
  // Zeroing the record first means a test sets just the fields it checks; angles, flags and shadow
  // values count as unset.
  DobLight l{};
  l.Type = type;
  l.Colour = colour;
  l.Intensity = intensity;
  return l;
}

// The expected values follow channel x intensity / 2, cut to a whole number, held within 0 to 255
// and divided by 128. Full red at intensity 1 gives 127.5, cut to 127, so 127/128; at intensity 2
// it gives 255/128, the largest result. Red sits in the colour's low byte.
TEST(LightSettings, ChannelsScaleWithIntensityAndSaturate) {
  struct Case {
    float intensity;
    uint32_t colour;
    float red, green;
  };
  const Case cases[] = {
      {1.0f, 0x0000FFu, 127 / 128.0f, 0.0f},   {2.0f, 0x0000FFu, 255 / 128.0f, 0.0f},
      {3.0f, 0x0000FFu, 255 / 128.0f, 0.0f},  // would wrap to 126/128 if cut to 8 bits
      {100.0f, 0x00FF00u, 0.0f, 255 / 128.0f}, {-1.0f, 0x0000FFu, 0.0f, 0.0f},
      {2.0f, 0x000080u, 128 / 128.0f, 0.0f},
  };
  // The intensity is streamed into the failure message because one loop runs all cases and the
  // line number alone would not tell them apart.
  for (const Case& c : cases) {
    LightSettings s = MakeLightSettings(Light(3, c.colour, c.intensity), false);
    EXPECT_FLOAT_EQ(s.colour[0], c.red) << c.intensity;
    EXPECT_FLOAT_EQ(s.colour[1], c.green) << c.intensity;
    EXPECT_FLOAT_EQ(s.colour[2], 0.0f);
  }
}

// One record is changed step by step, so values set early, such as the shadow level and the
// angles, are still there when the type changes. That shows which kinds ignore them.
TEST(LightSettings, KindsDirectionsAndTheGlobalDimming) {
  DobLight l = Light(2, 0xFFFFFFu, 2.0f);
  l.Radius = 10;
  l.FallOffStart = 50;
  l.LightAll = 1;
  l.LightProp = 1;
  l.ShadowCast = 1;
  l.Modulation = 0.5f;
  l.ShadowLevel = 0.25f;
  LightSettings s = MakeLightSettings(l, false);
  EXPECT_EQ(s.kind, LightSettings::kDirectional);
  EXPECT_NEAR(s.direction[1], 1.0f, 1e-6);  // straight down, negated
  // FallOffStart 50 x Radius 10 x 0.01 = 5.
  EXPECT_FLOAT_EQ(s.fallOff, 5.0f);
  // Bit 0 for LightAll and bit 3 for LightProp: 1 + 8 = 9.
  EXPECT_EQ(s.flags, 0x9u);
  EXPECT_EQ(s.shadowBits, 0x3u);
  EXPECT_FLOAT_EQ(s.shadowLevel, 0.25f);

  l.DirectionPitch = 90;
  l.DirectionYaw = 90;
  s = MakeLightSettings(l, false);
  // Pitch and yaw of 90 turn the direction onto the x axis. The comparison allows a small error
  // because the sine and cosine of a right angle are not exact in floats.
  EXPECT_NEAR(s.direction[0], 1.0f, 1e-5);
  EXPECT_NEAR(s.direction[1], 0.0f, 1e-5);

  l.Type = 4;  // rim without RimAsKey: no direction
  s = MakeLightSettings(l, true);
  EXPECT_EQ(s.kind, LightSettings::kRim);
  // The angles are still 90 and 90, which gave 1 here for the directional light, so the zero comes
  // from the kind.
  EXPECT_FLOAT_EQ(s.direction[0], 0.0f);
  EXPECT_FLOAT_EQ(s.colour[0], 255 / 128.0f * 0.3f);

  l.Type = 1;  // ambient light is never dimmed
  s = MakeLightSettings(l, true);
  EXPECT_EQ(s.kind, LightSettings::kAmbient);
  EXPECT_FLOAT_EQ(s.colour[0], 255 / 128.0f);
  // The record still holds 0.25, but only types 2 to 4 pass a shadow level on.
  EXPECT_FLOAT_EQ(s.shadowLevel, 0.0f);

  // A type outside the known kinds must turn the light off and not be cast into the enum as it is.
  l.Type = 9;
  EXPECT_EQ(MakeLightSettings(l, false).kind, LightSettings::kOff);
}

// --- the level's data ---

class RecordingLinks final : public LevelResourceLinks {
 public:
  // The partition is left out of the line, so the tests check the type and name of a request but
  // not where it would be placed.
  void RequestResource(const char* name, const char* type, MemoryPartition*) override {
    log.push_back(std::string("request ") + type + " " + name);
  }
  void ReleaseResource(const char* name, const char* type, MemoryPartition*) override {
    log.push_back(std::string("release ") + type + " " + name);
  }
  // Both answers come from one set and ignore the type, so a name is either loaded or unloaded,
  // with nothing in between. Inserting a name ends a wait for loading; erasing it ends a wait for
  // unloading.
  bool IsResourceLoaded(const char* name, const char*) override { return loaded.count(name) != 0; }
  bool IsResourceUnloaded(const char* name, const char*) override { return loaded.count(name) == 0; }
  uint32_t OpenLevelArchive(const char* path) override {
    log.push_back(std::string("open ") + path);
    // Any value but 0 would do, since 0 means the archive could not be opened. A fixed one lets a
    // test look for the matching "close 77".
    return 77;
  }
  void CloseLevelArchive(uint32_t handle) override { log.push_back("close " + std::to_string(handle)); }
  // Slots count up from 0 and are not reused after `DestroyLight`, so a theme activated a second
  // time gets new numbers.
  int32_t CreateLight() override { return nextLight++; }
  void DestroyLight(int32_t slot) override { log.push_back("light off " + std::to_string(slot)); }
  void SetLight(int32_t slot, const LightSettings& light) override {
    log.push_back("light " + std::to_string(slot) + " kind " + std::to_string(light.kind));
  }
  void SetSkyObject(uint32_t object) override { log.push_back("sky " + std::to_string(object)); }
  // Textures, render objects and fog maps draw from one counter, so no two share a handle and none
  // is 0, the value for none.
  uint32_t LoadTexture(const char*, uint32_t) override { return ++nextHandle; }
  uint32_t CreateRenderObject(uint32_t, const char*, RenderObjectUse) override { return ++nextHandle; }
  void SetFullScreenClut(uint32_t a, uint32_t, float, float) override {
    log.push_back("clut " + std::to_string(a));
    clut = true;
  }
  void ClearFullScreenClut() override {
    log.push_back("clut off");
    clut = false;
  }
  bool IsFullScreenClutInUse() override { return clut; }
  uint32_t CreateFogMap() override { return ++nextHandle; }
  void DestroyFogMap(uint32_t) override { log.push_back("fog off"); }
  void StartLevelEffect(datamodel::DobOrviEffect&, const LevelEffectSettings& s) override {
    log.push_back("effect " + std::to_string(s.oefHash));
  }
  void StopLevelEffect(datamodel::DobOrviEffect&, uint32_t) override { log.push_back("effect stop"); }
  void ReleaseLevelEffect(datamodel::DobOrviEffect&) override { log.push_back("effect release"); }
  bool IsAudioEnabled() override { return true; }
  // Event ids are kept apart from the log so that tests can compare the whole list, including its
  // order and any repeats.
  void PostGlobalEvent(uint32_t id) override { posted.push_back(id); }
  void PlayMusic(uint32_t id) override { log.push_back("music " + std::to_string(id)); }
  void StopMusic() override { log.push_back("music stop"); }

  // Matches a whole line anywhere in the log, so it proves that a call happened but not when or
  // how often. Tests that need this clear the log first or compare all of it.
  bool Logged(const std::string& line) const {
    for (const std::string& l : log) {
      if (l == line) return true;
    }
    return false;
  }

  std::vector<std::string> log;
  std::vector<uint32_t> posted;
  std::set<std::string> loaded;
  int32_t nextLight = 0;
  uint32_t nextHandle = 100;
  bool clut = false;
};

// Backs the data model with the C heap and keeps its reports. Each message is copied into a
// string, so it need not outlive the call.
class ReportingHost final : public datamodel::DataModelHost {
 public:
  void* Alloc(size_t size) override { return std::malloc(size); }
  void Free(void* block) override { std::free(block); }
  void Report(const char* message) override { reports.emplace_back(message); }
  std::vector<std::string> reports;
};

// Gives the hash as decimal text, the form in which the recording links log effect, colour table
// and music ids.
std::string Hash(const char* name) { return std::to_string(HashNameNoCase(name)); }

// Places each event in the bucket of its hash's low byte.
std::string EventTable(const std::vector<std::pair<const char*, int>>& events) {
  // An event listed twice lands in the same bucket in the order given, which lets a test put an
  // entry with a bad bank index ahead of a good one.
  std::vector<std::string> buckets(256);
  for (const auto& [name, bank] : events) {
    buckets[HashNameNoCase(name) & 255] +=
        "{ Event \"" + std::string(name) + "\" SoundBankIndex " + std::to_string(bank) + " } ";
  }
  std::string table =
      "object Events DobWwiseEventTable { SoundBankFileNames [ { FileName \"Ambience.bnk\" } "
      "{ FileName \"Weather.bnk\" } ] HashTable [ ";
  // Empty buckets are written too, since a bucket is found by its position: leaving one out would
  // shift all that follow.
  for (const std::string& b : buckets) table += "{ Entries [ " + b + "] } ";
  return table + "] }\n";
}

// The tests look themes up by the hash of their sky texture name, but weathers and sequences by
// the hash of their object name. Sunny's second light has no entry for this platform, Snow's start
// event is absent from the event table, and the loaders mix plain names with an empty one and ones
// to refuse.
const char* kThemes = R"(
  object Sunny DobEnvironmentalTheme {
    SkyTextureName "sky_sunny" ClutFile "warm" ClutScreenBlend 0.5
    Lights [ { Platforms { PC 1 } Type 1 Colour 16777215 Intensity 1 } { Type 3 } ]
    OrviEffects [ { OefName "butterflies" On 1 } ]
    FogMaps [ { TextureName "haze" } ]
    PlacedSound "Theme_Placed" AmbienceStartEvent "Amb_Sunny_Start" AmbienceStopEvent "Amb_Sunny_Stop"
  }
  object Night DobEnvironmentalTheme {
    SkyTextureName "sky_night" OrviEffects [ { OefName "fireflies" } ]
    AmbienceStartEvent "Amb_Night_Start"
  }
  object Rain DobWeather {
    WeatherEffect { OefName "rain" On 1 }
    AmbienceStartEvent "Amb_Rain_Start" AmbienceStopEvent "Amb_Rain_Stop"
  }
  object Snow DobWeather { WeatherEffect { OefName "snow" } AmbienceStartEvent "Amb_Unlisted" }
  object Song DobMusicSequence { MusicEventName "Music_Song" ChordChanges [ { NoteMap "Plain" } ] }
  object Plain DobNoteMap { C 1 }
  object Loaders DobBigLoada {
    Files [ { BoxFile "Beach" } { BoxFile "../secret" } { BoxFile "a/b" } { BoxFile "c:x" } { BoxFile "" } ]
  }
  object More DobDareLoada { Files [ { DogFile "Extra" } { DogFile "..\\up" } ] }
)";

class LevelResourcesTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // The memory map must stand before `Init` looks for its partitions; without them the requests
    // the tests wait for would be skipped.
    ZanvilMemoryStartupHook();
    ZanvilMemoryPostHeapHook();
  }

  void SetUp() override {
    datamodel::SetDataModelHost(&host);
    datamodel::AddObjectSchemaTypes();
    datamodel::AddContentDataTypes();
    datamodel::BindDataTypes();
    // The clients must exist before the block loads, since it is their callbacks that count the
    // records and send the first requests.
    LevelResources::ConstructTypeClients();
    r.SetLinks(&links);
    r.Init();
    std::string error;
    const std::string description =
        std::string(kThemes) +
        EventTable(
            {{"Amb_Sunny_Start", 0}, {"Amb_Rain_Start", 7}, {"Amb_Rain_Start", 1}, {"Amb_Night_Start", 0}});
    // A failure here skips the test body but not `TearDown`, which relies on `active` still being
    // false to leave the block alone.
    ASSERT_TRUE(dare_writer::BuildDare(description, &block, &error)) << error;
    Activate();
  }

  void TearDown() override {
    // Skipped when the test has already unloaded the block, so it is never unloaded twice.
    if (active) datamodel::DaRe::Unload(block.data(), static_cast<uint32_t>(block.size()));
    LevelResources::DestroyTypeClients();
    // The links are a member of this fixture, so the singleton must let go of them before they are
    // destroyed.
    r.SetLinks(nullptr);
    datamodel::UnbindDataTypes();
    datamodel::SetDataModelHost(nullptr);
  }

  void Activate() {
    const uint32_t size = static_cast<uint32_t>(block.size());
    ASSERT_TRUE(datamodel::DaRe::Load(block.data(), size));
    ASSERT_TRUE(datamodel::DaRe::Activate(block.data(), size));
    active = true;
  }
  void Unload() {
    datamodel::DaRe::Unload(block.data(), static_cast<uint32_t>(block.size()));
    active = false;
  }

  // Takes a request and steps until the switch is idle again (at most
  // `limit` updates).
  void Settle(int limit = 8) {
    // Right after a request the state is still idle and the loop would end at once, so one update
    // runs first to take the request. With the default limit that makes nine updates at most; a
    // switch that never settles fails the checks that follow instead of hanging.
    r.Update();
    for (int i = 0; i < limit && r.State() != LevelResources::kIdle; ++i) r.Update();
  }

  ReportingHost host;
  RecordingLinks links;
  LevelResources& r = LevelResources::Get();
  std::vector<uint8_t> block;
  bool active = false;
};

TEST_F(LevelResourcesTest, ClientsCountThemesWeathersAndSequences) {
  EXPECT_EQ(r.ThemeCount(), 2);
  EXPECT_EQ(r.WeatherCount(), 2);
  EXPECT_EQ(r.MusicSequenceCount(), 1);
  EXPECT_EQ(r.FindEnvironmentalTheme(HashNameNoCase("sky_night")), r.GetEnvironmentalTheme(1));
  EXPECT_EQ(r.FindWeather(HashNameNoCase("Snow")), r.GetWeather(1));
  // Two weathers are loaded, so index 2 is the first one past the end.
  EXPECT_EQ(r.GetWeather(2), nullptr);
  EXPECT_EQ(r.FindMusicSequence(HashNameNoCase("Song")), r.GetMusicSequence(0));
  Unload();
  EXPECT_EQ(r.ThemeCount(), 0);
  EXPECT_EQ(r.WeatherCount(), 0);
  EXPECT_EQ(r.MusicSequenceCount(), 0);
}

TEST_F(LevelResourcesTest, ThemeSwitchWaitsForResourcesThenSwapsThemes) {
  r.Update();
  EXPECT_EQ(r.State(), LevelResources::kIdle);
  const uint32_t sunny = HashNameNoCase("sky_sunny");
  const uint32_t night = HashNameNoCase("sky_night");

  r.RequestEnvironmentalTheme(sunny, true);
  r.Update();
  EXPECT_EQ(r.State(), LevelResources::kLoading);
  EXPECT_TRUE(links.Logged("request OEF butterflies"));
  EXPECT_TRUE(links.Logged("request FullScreenCLUT warm"));
  EXPECT_TRUE(links.Logged("request TGA sky_sunny"));
  // Two of the theme's three awaited resources; the effect is held back to show that the switch
  // waits for all of them.
  links.loaded.insert({"warm", "sky_sunny"});
  r.Update();
  r.Update();
  EXPECT_EQ(r.State(), LevelResources::kLoading);  // still waiting for its effect
  EXPECT_EQ(r.ActiveTheme(), nullptr);

  r.RequestEnvironmentalTheme(night, false);  // kept until the switch is idle
  links.loaded.insert("butterflies");
  r.Update();
  EXPECT_EQ(r.State(), LevelResources::kUnloading);
  ASSERT_EQ(r.ActiveTheme(), r.FindEnvironmentalTheme(sunny));
  EXPECT_TRUE(links.Logged("sky " + std::to_string(r.ActiveTheme()->MaterialHandle)));
  EXPECT_TRUE(links.Logged("light 0 kind 1"));  // only the light for this platform
  EXPECT_FALSE(links.Logged("light 1 kind 3"));
  EXPECT_TRUE(links.Logged("effect " + Hash("butterflies")));
  EXPECT_TRUE(links.Logged("clut " + Hash("warm")));
  // The placed sound was asked for; the ambience's bank is not loaded yet.
  EXPECT_EQ(links.posted, std::vector<uint32_t>{HashNameNoCase("Theme_Placed")});
  // No theme was active before, so there is nothing to wait for and the unloading state ends in
  // one update.
  r.Update();
  EXPECT_EQ(r.State(), LevelResources::kIdle);
  EXPECT_EQ(r.ActiveThemeKey(), sunny);

  links.loaded.insert("Ambience.bnk");
  links.log.clear();
  links.posted.clear();
  r.Update();  // takes the night request; the waiting ambience goes out now
  EXPECT_EQ(links.posted, std::vector<uint32_t>{HashNameNoCase("Amb_Sunny_Start")});
  EXPECT_EQ(r.State(), LevelResources::kLoading);
  links.loaded.insert({"fireflies", "sky_night"});
  links.posted.clear();
  r.Update();
  EXPECT_EQ(r.ActiveTheme(), r.FindEnvironmentalTheme(night));
  EXPECT_TRUE(links.Logged("light off 0"));
  EXPECT_TRUE(links.Logged("clut off"));
  EXPECT_TRUE(links.Logged("fog off"));
  EXPECT_TRUE(links.Logged("release OEF butterflies"));
  // The old ambience stops, the new one's bank is ready: no placed sound.
  EXPECT_EQ(links.posted,
            (std::vector<uint32_t>{HashNameNoCase("Amb_Sunny_Stop"), HashNameNoCase("Amb_Night_Start")}));
  r.Update();
  EXPECT_EQ(r.State(), LevelResources::kUnloading);  // the old resources are still loaded
  // Two of the old theme's three resources go first, to show that the switch stays until the last
  // one is gone.
  links.loaded.erase("butterflies");
  links.loaded.erase("warm");
  r.Update();
  EXPECT_EQ(r.State(), LevelResources::kUnloading);
  links.loaded.erase("sky_sunny");
  r.Update();
  EXPECT_EQ(r.State(), LevelResources::kIdle);
  EXPECT_EQ(r.ActiveThemeKey(), night);

  // The same key again does nothing; an unknown key leaves no theme.
  links.log.clear();
  r.RequestEnvironmentalTheme(night, true);
  r.Update();
  EXPECT_EQ(r.State(), LevelResources::kIdle);
  EXPECT_TRUE(links.log.empty());
  // Night's resources must count as unloaded, or the switch away from it would never reach idle.
  links.loaded.clear();
  r.RequestEnvironmentalTheme(12345, false);
  Settle();
  EXPECT_EQ(r.ActiveTheme(), nullptr);
  // The key is taken over even though no theme has it, so the active key alone does not tell
  // whether a theme is active.
  EXPECT_EQ(r.ActiveThemeKey(), 12345u);
}

TEST_F(LevelResourcesTest, UnloadingTheActiveThemeRemembersItsKeyAndRestoresIt) {
  const uint32_t sunny = HashNameNoCase("sky_sunny");
  links.loaded.insert({"butterflies", "warm", "sky_sunny"});
  r.Update();
  r.RequestEnvironmentalTheme(sunny, false);
  Settle();
  ASSERT_NE(r.ActiveTheme(), nullptr);
  Unload();
  EXPECT_EQ(r.ActiveTheme(), nullptr);
  EXPECT_EQ(r.UnloadedThemeKey(), sunny);
  EXPECT_TRUE(links.Logged("light off 0"));
  Activate();
  // The remembered key is cleared as soon as the theme's data is back, before the switch that
  // restores the theme has finished.
  EXPECT_EQ(r.UnloadedThemeKey(), 0u);
  Settle();
  EXPECT_EQ(r.ActiveTheme(), r.FindEnvironmentalTheme(sunny));
  EXPECT_EQ(r.ActiveThemeKey(), sunny);
}

TEST_F(LevelResourcesTest, TweakingAThemeReappliesLightsOnlyWhileItHoldsThem) {
  datamodel::DataObject* object = datamodel::FindDataObject("DobEnvironmentalTheme", "Sunny");
  datamodel::DataTypeClient* client = datamodel::FindDataType("DobEnvironmentalTheme")->mpCallbacks;
  ASSERT_NE(client, nullptr);
  links.log.clear();
  // Calls the client as a tweak would. The theme is not active and holds no light slots yet, so no
  // light may be set.
  client->OnChanged(object, object->mpData);
  EXPECT_FALSE(links.Logged("light 0 kind 1"));
  links.loaded.insert({"butterflies", "warm", "sky_sunny"});
  r.Update();
  r.RequestEnvironmentalTheme(HashNameNoCase("sky_sunny"), false);
  Settle();
  links.log.clear();
  client->OnChanged(object, object->mpData);
  EXPECT_TRUE(links.Logged("light 0 kind 1"));
  EXPECT_TRUE(links.Logged("effect " + Hash("butterflies")));
}

TEST_F(LevelResourcesTest, EventTableFindsBanksOnlyWithinItsBankList) {
  links.log.clear();
  EXPECT_STREQ(r.FindSoundBank("Amb_Sunny_Start", HashNameNoCase("Amb_Sunny_Start")), "Ambience.bnk");
  // The entry pointing past the two banks is passed over for the next one.
  EXPECT_STREQ(r.FindSoundBank("Amb_Rain_Start", HashNameNoCase("Amb_Rain_Start")), "Weather.bnk");
  EXPECT_EQ(r.FindSoundBank("Amb_Unlisted", HashNameNoCase("Amb_Unlisted")), nullptr);
  EXPECT_EQ(r.FindSoundBank("", HashNameNoCase("")), nullptr);

  r.LoadSoundBankByName("Amb_Rain_Start", HashNameNoCase("Amb_Rain_Start"));
  r.UnloadSoundBankByName("Amb_Unlisted", HashNameNoCase("Amb_Unlisted"));
  EXPECT_EQ(links.log, std::vector<std::string>{"request AUDIO_WWISE_SOUNDBANK Weather.bnk"});
  // Preparing asks for the bank once, however often a waiting sound asks.
  links.log.clear();
  // The earlier `LoadSoundBankByName` does not count as preparing, so the first call here sends a
  // request of its own and the second finds it already made.
  EXPECT_FALSE(r.PrepareSoundBankByName("Amb_Rain_Start", HashNameNoCase("Amb_Rain_Start")));
  EXPECT_FALSE(r.PrepareSoundBankByName("Amb_Rain_Start", HashNameNoCase("Amb_Rain_Start")));
  EXPECT_FALSE(r.PrepareSoundBankByName("Amb_Unlisted", HashNameNoCase("Amb_Unlisted")));
  EXPECT_EQ(links.log, std::vector<std::string>{"request AUDIO_WWISE_SOUNDBANK Weather.bnk"});
  links.loaded.insert("Weather.bnk");
  EXPECT_TRUE(r.PrepareSoundBankByName("Amb_Rain_Start", HashNameNoCase("Amb_Rain_Start")));
  // The table going gives the prepared bank back.
  links.log.clear();
  Unload();
  EXPECT_TRUE(links.Logged("release AUDIO_WWISE_SOUNDBANK Weather.bnk"));
  EXPECT_EQ(r.FindSoundBank("Amb_Sunny_Start", HashNameNoCase("Amb_Sunny_Start")), nullptr);
}

TEST_F(LevelResourcesTest, LoaderNamesThatLeaveTheDataFolderAreRefused) {
  // Loading opened the plain archive and asked for the plain data file only.
  EXPECT_TRUE(links.Logged("open levels\\Beach.big"));
  EXPECT_TRUE(links.Logged("request DaRe Extra"));
  int opened = 0;
  // `rfind` with position 0 tests for a prefix, so only lines that begin with these words count.
  // The exact total of 2 shows that none of the other names got through.
  for (const std::string& l : links.log)
    opened += l.rfind("open ", 0) == 0 || l.rfind("request DaRe", 0) == 0;
  EXPECT_EQ(opened, 2);
  int refusals = 0;
  for (const std::string& report : host.reports) refusals += report.find("refused") != std::string::npos;
  // The four are "../secret", "a/b", "c:x" and the data file name with "..". The empty name is
  // passed over without a report.
  EXPECT_EQ(refusals, 4);
  links.log.clear();
  Unload();
  EXPECT_TRUE(links.Logged("close 77"));
  EXPECT_TRUE(links.Logged("release DaRe Extra"));
}

TEST_F(LevelResourcesTest, WeatherStartsStopsAndWaitsForItsAmbienceBank) {
  datamodel::DobWeather* rain = r.FindWeather(HashNameNoCase("Rain"));
  datamodel::DobWeather* snow = r.FindWeather(HashNameNoCase("Snow"));
  r.ApplyWeather(rain);
  EXPECT_EQ(r.ActiveWeather(), rain);
  EXPECT_TRUE(links.Logged("effect " + Hash("rain")));
  EXPECT_TRUE(links.Logged("request OEF rain"));
  EXPECT_TRUE(links.posted.empty());  // its bank is not loaded yet
  links.loaded.insert("Weather.bnk");
  r.Update();
  // A second update shows that the waiting ambience is posted once and not again.
  r.Update();
  EXPECT_EQ(links.posted, std::vector<uint32_t>{HashNameNoCase("Amb_Rain_Start")});

  links.posted.clear();
  r.ApplyWeather(snow);  // its ambience has no bank: never posted
  EXPECT_EQ(r.ActiveWeather(), snow);
  EXPECT_TRUE(links.Logged("effect stop"));
  EXPECT_TRUE(links.Logged("release OEF rain"));
  r.Update();
  // The stop event is not in the event table, yet it is posted: only start events wait for a bank.
  // Snow's start event stays out although an update has passed.
  EXPECT_EQ(links.posted, std::vector<uint32_t>{HashNameNoCase("Amb_Rain_Stop")});

  r.ApplyWeather(nullptr);
  EXPECT_EQ(r.ActiveWeather(), nullptr);
  r.ApplyWeather(rain);
  // Unloading while rain is active must clear the pointer, which would otherwise lead into a
  // record that is gone.
  Unload();
  EXPECT_EQ(r.ActiveWeather(), nullptr);
}

TEST_F(LevelResourcesTest, MusicSequencesStartTheMusicAndHandOverTheirChords) {
  r.PlayMusicSequence(r.FindMusicSequence(HashNameNoCase("Song")));
  EXPECT_TRUE(links.Logged("music " + Hash("Music_Song")));
  // The chords take effect at a music sync, so the note map is checked only after one.
  cDobDynamicMusicSystem::MusicSync(1, 1);
  EXPECT_NE(cDobDynamicMusicSystem::CurrentNoteMap(), nullptr);
  r.PlayMusicSequence(nullptr);
  EXPECT_TRUE(links.Logged("music stop"));
  EXPECT_EQ(r.ActiveMusicSequence(), nullptr);

  r.PlayMusicSequence(r.GetMusicSequence(0));
  links.log.clear();
  Unload();  // the sequence goes: its music stops and its chords are dropped
  EXPECT_TRUE(links.Logged("music stop"));
  EXPECT_EQ(r.ActiveMusicSequence(), nullptr);
  // Nothing is compared afterwards; the call itself shows that a sync after the unload no longer
  // reaches for the dropped chords.
  cDobDynamicMusicSystem::MusicSync(2, 1);
}

}  // namespace
