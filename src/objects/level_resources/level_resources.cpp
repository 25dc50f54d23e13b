/*
 * Turns level data records into live lights, effects, fog maps, materials, weather, music and
 * sound requests. The data model calls the functions in Callbacks as records load, unload or are
 * tweaked, and these pass settings on through Links(), which is never null. Runtime handles are
 * written back into the records, so unload can release what load made. Themes are switched by a
 * small state machine that Update steps once per call, while weather and music change at once.
 * Active objects are kept as plain pointers, which the unload callbacks must clear before the
 * records go.
 */
#include "objects/level_resources/level_resources.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "datamodel/schema_content/loader_names.h"
#include "datamodel/schema_objects/level_zones.h"
#include "framework/memory/memory_map.h"
#include "framework/text/name_hash.h"
#include "objects/dynamic_music/dynamic_music.h"

using datamodel::DataObject;
using datamodel::DobEnvironmentalTheme;
using datamodel::DobFogMap;
using datamodel::DobLight;
using datamodel::DobMusicSequence;
using datamodel::DobOrviEffect;
using datamodel::DobWeather;
using datamodel::StoredBlock;
using datamodel::StoredString;

namespace {

constexpr uint32_t kEmptyName = 0x811C9DC5u;
// Shared by material textures and theme sky textures.
constexpr uint32_t kTextureFlags = 0xC0000u;
// StopWeather clears this bit in the effect's instance flags before it asks for the effect to
// stop.
constexpr uint32_t kEffectActiveBit = 0x200u;
constexpr const char* kSoundBankType = "AUDIO_WWISE_SOUNDBANK";

// Stands in while no links are set, so callers of Links() need no null check.
LevelResourceLinks g_silentLinks;

// Stored strings and arrays hold no direct pointers: they are resolved against the block of the
// resource their object came from. Using another object's block would resolve them wrongly.
const StoredBlock& BlockOf(const DataObject& object) { return object.resource->mpObjectsClone; }

// The cast is unchecked. Callers must already know the object's type, usually because they found
// it through an iterator for that type or were called by that type's client.
template <class T>
T* RecordOf(const DataObject& object) {
  return reinterpret_cast<T*>(object.mpData);
}

// Turns an unresolvable string into an empty one, so callers can test the first character or pass
// the result on without a null check.
const char* TextOf(const StoredString& s, const StoredBlock& block) {
  const char* text = s.In(block);
  return text != nullptr ? text : "";
}

bool IsSet(const StoredString& s, const StoredBlock& block) { return TextOf(s, block)[0] != '\0'; }

// Resolves a stored array and sets count to 0 when it has no data, so a loop over the result is
// skipped instead of reading through null, whatever count the record itself gives.
template <class T>
T* Items(const datamodel::StoredArray<T>& a, const StoredBlock& block, uint32_t* count) {
  T* items = a.In(block);
  *count = items != nullptr ? a.count : 0;
  return items;
}

// The data object of `type` whose record is `record`.
const DataObject* ObjectOf(const void* record, const char* type) {
  // Compares addresses only and never reads the record, so a stale or foreign pointer is simply
  // not found. ApplyWeather and PlayMusicSequence rely on this before they touch what they were
  // given.
  if (record == nullptr) return nullptr;
  datamodel::DataObjectIterator it(type);
  for (DataObject* o = it.Next(); o != nullptr; o = it.Next()) {
    if (o->mpData == record) return o;
  }
  return nullptr;
}

// Zero-based, in iterator order: index 2 skips two objects and returns the third. A negative
// index, or one past the end, gives null.
DataObject* NthObject(const char* type, int32_t index) {
  if (index < 0) return nullptr;
  datamodel::DataObjectIterator it(type);
  for (DataObject* o = it.Next(); o != nullptr; o = it.Next()) {
    if (index-- == 0) return o;
  }
  return nullptr;
}

// Returns the first object whose instance name has this hash. Weather and music are looked up this
// way, but themes are not; see KeyOf.
DataObject* NamedObject(const char* type, uint32_t key) {
  datamodel::DataObjectIterator it(type);
  for (DataObject* o = it.Next(); o != nullptr; o = it.Next()) {
    if (o->InstanceName.hash == key) return o;
  }
  return nullptr;
}

// A theme is known by the hash of its sky texture's name, not by its instance name. Two themes
// with the same sky therefore share a key, and FindThemeObject returns the first.
uint32_t KeyOf(const DataObject& theme) {
  return RecordOf<DobEnvironmentalTheme>(theme)->SkyTextureName.hash;
}

// A float from data made into an int without undefined conversion.
int64_t ToInt(double value) {
  // Values that are not finite or do not fit 32 bits become 0 before the cast, so a NaN intensity
  // gives a colour level of 0.
  if (!std::isfinite(value) || value > 2147483647.0 || value < -2147483648.0) return 0;
  return static_cast<int64_t>(value);
}

// Only zeroes the runtime part of the record. Nothing it refers to is released, so it belongs
// before a start and not after one.
void ResetInstance(DobOrviEffect& effect) {
  std::memset(&effect.mOrviInstance, 0, sizeof(effect.mOrviInstance));
}

MemoryPartition* FindPartition(const char* name) { return MemoryMap::FindPartitionOrReport(name); }

}  // namespace

// Translates a light record into renderer settings without touching any state. The zone mask is
// not filled in here, because it needs the links; ApplyLight adds it.
LightSettings MakeLightSettings(const DobLight& light, bool globalLighting) {
  LightSettings s;
  // Colour holds red in its low byte. A byte of 255 at intensity 1 gives 127.5, cut to 127, and
  // then 127 / 128 = 0.992. At intensity 2 it reaches 255, or 1.992, which is the ceiling.
  for (int c = 0; c < 3; ++c) {
    const double byte = static_cast<double>((light.Colour >> (8 * c)) & 0xFFu);
    // Saturates rather than keeping the low 8 bits: an intensity above 2
    // would otherwise wrap a bright light round to a dark one.
    const int64_t level = std::clamp<int64_t>(ToInt(byte / 255.0 * light.Intensity * 127.5), 0, 255);
    s.colour[c] = static_cast<float>(level) / 128.0f;
  }
  // One bit for each group the light falls on: a light for people and props only gives 2 + 8 = 10.
  s.flags = (light.LightAll != 0 ? 1u : 0u) | (light.LightPeople != 0 ? 2u : 0u) |
            (light.LightCreature != 0 ? 4u : 0u) | (light.LightProp != 0 ? 8u : 0u);
  s.shadowBits = (light.ShadowCast != 0 ? 1u : 0u) | (light.Modulation != 0.0f ? 2u : 0u);
  const float pitch = light.DirectionPitch * 0.01745329f;
  const float yaw = light.DirectionYaw * 0.01745329f;
  // (0, -1, 0) turned about x by the pitch, then about y by the yaw.
  const float direction[3] = {-std::sin(pitch) * std::sin(yaw), -std::cos(pitch),
                              -std::sin(pitch) * std::cos(yaw)};
  // Under global lighting the level's own lights are dimmed to 30 percent, so 0.992 becomes about
  // 0.298. Type 1, the ambient light, keeps its full colour.
  if (globalLighting && light.Type != 1) {
    for (float& c : s.colour) c *= 0.3f;
  }
  const float position[3] = {light.Position.X, light.Position.Y, light.Position.Z};
  switch (light.Type) {
    case 1:
      s.kind = LightSettings::kAmbient;
      break;
    case 2:
      s.kind = LightSettings::kDirectional;
      // The settings take the reversed vector: a light shining straight down, (0, -1, 0), is
      // passed as (0, 1, 0).
      for (int i = 0; i < 3; ++i) s.direction[i] = -direction[i];
      std::copy(position, position + 3, s.position);
      s.radius = light.Radius;
      // FallOffStart is a percentage of the radius: 50 with a radius of 20 gives a distance of 10.
      s.fallOff = light.FallOffStart * light.Radius * 0.01f;
      break;
    case 3:
      s.kind = LightSettings::kPoint;
      std::copy(position, position + 3, s.position);
      s.radius = light.Radius;
      s.fallOff = light.FallOffStart * light.Radius * 0.01f;
      break;
    case 4:
      s.kind = LightSettings::kRim;
      // Without RimAsKey the direction keeps its default value, and the two offsets are the only
      // placement passed.
      if (light.RimAsKey != 0) {
        for (int i = 0; i < 3; ++i) s.direction[i] = -direction[i];
      }
      s.horizontalOffset = light.HorizontalOffset;
      s.verticalOffset = light.VerticalOffset;
      break;
    // Type 0 or an unknown type turns the light off, although the common fields below are still
    // filled in.
    default:
      s.kind = LightSettings::kOff;
      break;
  }
  s.modulation = light.Modulation;
  // The shadow level is passed for directional, point and rim lights only; ambient and
  // switched-off lights keep the default.
  if (light.Type >= 2 && light.Type <= 4) s.shadowLevel = light.ShadowLevel;
  s.local = light.Local;
  s.mixGroup = light.MixGroup;
  return s;
}

// --- the type clients ---

struct LevelResources::Callbacks {
  static LevelResources& R() { return LevelResources::Get(); }

  // A light not meant for this platform gets no slot. Unload and tweak test the same flag, so they
  // leave its handle alone. If no slot can be had and the handle is negative, ApplyLight returns
  // without sending anything.
  static void LightLoad(DataObject*, void* data) {
    auto* light = static_cast<DobLight*>(data);
    if (light->Platforms.PC == 0) return;
    light->LightHandle = R().Links().CreateLight();
    R().ApplyLight(*light);
  }
  static void LightUnload(DataObject*, void* data) {
    auto* light = static_cast<DobLight*>(data);
    if (light->Platforms.PC == 0 || light->LightHandle < 0) return;
    R().Links().DestroyLight(light->LightHandle);
    // The -1 marks the slot as given back, so a second unload or a late tweak cannot reach a light
    // that now uses the same slot.
    light->LightHandle = -1;
  }
  static void LightTweak(void*, void* data) {
    auto* light = static_cast<DobLight*>(data);
    if (light != nullptr && light->Platforms.PC != 0) R().ApplyLight(*light);
  }

  // The instance is zeroed before the start because the loaded record may hold anything there. A
  // tweak starts the effect again without zeroing, so the instance it already has is kept.
  static void EffectLoad(DataObject*, void* data) {
    auto* effect = static_cast<DobOrviEffect*>(data);
    ResetInstance(*effect);
    R().StartLevelEffect(*effect);
  }
  static void EffectUnload(DataObject*, void* data) {
    R().Links().ReleaseLevelEffect(*static_cast<DobOrviEffect*>(data));
  }
  static void EffectTweak(void*, void* data) {
    if (data != nullptr) R().StartLevelEffect(*static_cast<DobOrviEffect*>(data));
  }

  static void ApplyFog(const DataObject& object, DobFogMap& fog) {
    FogMapSettings s;
    // The scale maps byte 255 to 2.0 and byte 127 to about 0.996, so fog colours can be brighter
    // than 1.
    for (int c = 0; c < 4; ++c)
      s.colour[c] = static_cast<float>((fog.Colour >> (8 * c)) & 0xFFu) * (1.0f / 127.5f);
    // The hash is passed even for an unnamed texture; the text is set only when there is some.
    s.textureHash = fog.TextureName.hash;
    if (IsSet(fog.TextureName, BlockOf(object))) s.textureName = TextOf(fog.TextureName, BlockOf(object));
    s.nearDistance = fog.Near;
    s.farDistance = fog.Far;
    s.bottom = fog.Bottom;
    s.projection = fog.Projection;
    s.position[0] = fog.Position.X;
    s.position[1] = fog.Position.Y;
    s.position[2] = fog.Position.Z;
    s.radius = fog.Radius;
    s.fallOffStart = fog.FallOffStart;
    R().Links().SetFogMap(fog.pFogMapInstance, s);
  }
  // The instance must exist before ApplyFog, which sends its settings to the handle stored in the
  // record. FogTweak reuses that handle and creates nothing.
  static void FogLoad(DataObject* object, void* data) {
    auto* fog = static_cast<DobFogMap*>(data);
    fog->pFogMapInstance = R().Links().CreateFogMap();
    ApplyFog(*object, *fog);
  }
  static void FogUnload(DataObject*, void* data) {
    auto* fog = static_cast<DobFogMap*>(data);
    R().Links().DestroyFogMap(fog->pFogMapInstance);
    fog->pFogMapInstance = 0;
  }
  static void FogTweak(void* object, void* data) {
    if (object != nullptr && data != nullptr)
      ApplyFog(*static_cast<DataObject*>(object), *static_cast<DobFogMap*>(data));
  }

  // A level's zones go to the renderer as they arrive (at most 32: a
  // zone's seen set is one word).
  static void ZonesLoad(DataObject* object, void* data) {
    const auto* zones = static_cast<const datamodel::LevelZones*>(data);
    const datamodel::VisibilityZone* z = zones->Zones.In(BlockOf(*object));
    std::vector<ZoneBox> boxes;
    for (uint32_t i = 0; z != nullptr && i < zones->Zones.count && i < 32; ++i) {
      boxes.push_back(
          {{z[i].Min.X, z[i].Min.Y, z[i].Min.Z}, {z[i].Max.X, z[i].Max.Y, z[i].Max.Z}, z[i].SeenZones});
    }
    // The boxes live in a local vector, so the pointer is valid only during this call. Each call
    // passes the whole set, and ZonesUnload passes an empty one.
    R().Links().SetZones(boxes.data(), static_cast<int32_t>(boxes.size()));
  }
  static void ZonesUnload(DataObject*, void*) { R().Links().SetZones(nullptr, 0); }

  static void MaterialsLoad(DataObject* object, void* data) {
    uint32_t count;
    auto* entries =
        Items(static_cast<datamodel::DobMaterialList*>(data)->Materials, BlockOf(*object), &count);
    LevelResourceLinks& links = R().Links();
    for (uint32_t i = 0; i < count; ++i) {
      datamodel::DobMaterialListEntry& e = entries[i];
      const StoredBlock& block = BlockOf(*object);
      // The texture comes first because the render object is created from its handle. The normal
      // and specular maps are optional and are loaded only when named.
      e.TextureHandle = links.LoadTexture(TextOf(e.TextureName, block), kTextureFlags);
      e.MaterialHandle = links.CreateRenderObject(e.TextureHandle, "PROPS", RenderObjectUse::kPropMaterial);
      if (IsSet(e.NormalMapName, block))
        e.NormalMapTextureHandle = links.LoadTexture(TextOf(e.NormalMapName, block), kTextureFlags);
      if (IsSet(e.SpecularMapName, block))
        e.SpecularMapTextureHandle = links.LoadTexture(TextOf(e.SpecularMapName, block), kTextureFlags);
    }
  }
  static void MaterialsUnload(DataObject* object, void* data) {
    uint32_t count;
    auto* entries =
        Items(static_cast<datamodel::DobMaterialList*>(data)->Materials, BlockOf(*object), &count);
    LevelResourceLinks& links = R().Links();
    for (uint32_t i = 0; i < count; ++i) {
      datamodel::DobMaterialListEntry& e = entries[i];
      // Handles of 0 are skipped and released ones are set to 0, so unloading a list with missing
      // maps, or unloading it twice, releases nothing it does not hold.
      for (uint32_t* texture : {&e.TextureHandle, &e.NormalMapTextureHandle, &e.SpecularMapTextureHandle}) {
        if (*texture != 0) links.ReleaseTexture(*texture);
        *texture = 0;
      }
      if (e.MaterialHandle != 0) links.ReleaseRenderObject(e.MaterialHandle);
      e.MaterialHandle = 0;
    }
  }

  // This type has no unload callback, so the eight values stay in force until another record or a
  // tweak replaces them.
  static void LodsLoad(DataObject*, void* data) {
    const auto* c = static_cast<const datamodel::DobOrviControl*>(data);
    const float lods[8] = {c->Lod0, c->Lod1, c->Lod2, c->Lod3, c->Lod4, c->Lod5, c->Lod6, c->Lod7};
    R().Links().SetEffectLods(lods);
  }
  static void LodsTweak(void* object, void* data) {
    if (data != nullptr) LodsLoad(static_cast<DataObject*>(object), data);
  }

  // Links the bank into the motion table that the motion sound functions search. MotionsUnload has
  // to take it out again before the record and its block go.
  static void MotionsLoad(DataObject* object, void* data) {
    R().mMotions.Link(*static_cast<datamodel::DobMotionBank*>(data), BlockOf(*object));
  }
  static void MotionsUnload(DataObject*, void* data) {
    R().mMotions.Unlink(*static_cast<datamodel::DobMotionBank*>(data));
  }

  static void ClutLoad(DataObject* object, void* data) {
    const auto* c = static_cast<const datamodel::DobClut*>(data);
    const StoredBlock& block = BlockOf(*object);
    // A file without a name is passed as hash 0. The tweak callback updates the blends only, so
    // changing a file name takes a reload.
    R().Links().SetFullScreenClut(IsSet(c->ClutFile0, block) ? c->ClutFile0.hash : 0,
                                  IsSet(c->ClutFile1, block) ? c->ClutFile1.hash : 0, c->ScreenBlend,
                                  c->ClutBlend);
  }
  static void ClutTweak(void*, void* data) {
    const auto* c = static_cast<const datamodel::DobClut*>(data);
    if (c != nullptr) R().Links().SetClutBlends(c->ScreenBlend, c->ClutBlend);
  }

  static void ShadowLoad(DataObject*, void* data) {
    const auto* r = static_cast<const datamodel::DobShadowRegion*>(data);
    ShadowRegionSettings s;
    s.region = *r;
    // Red is in the low byte and DisplayRegion in the high one: tint 1, 2, 3 with the region
    // displayed packs to 0x01030201. The masks keep a value outside one byte from spilling into
    // its neighbours.
    s.tint = (static_cast<uint32_t>(r->ShadowTintRed) & 0xFFu) |
             ((static_cast<uint32_t>(r->ShadowTintGreen) & 0xFFu) << 8) |
             ((static_cast<uint32_t>(r->ShadowTintBlue) & 0xFFu) << 16) | ((r->DisplayRegion & 0xFFu) << 24);
    // Each switch has a byte of its own, so all four together give 0x01010101.
    s.flags = (r->DisplaySilhouette != 0 ? 1u : 0u) | (r->DisableShadow != 0 ? 1u << 8 : 0u) |
              (r->EnableRegionAdjust != 0 ? 1u << 16 : 0u) | (r->EnableSkinShadows != 0 ? 1u << 24 : 0u);
    R().Links().SetShadowRegion(s);
  }
  static void ShadowTweak(void* object, void* data) {
    if (data != nullptr) ShadowLoad(static_cast<DataObject*>(object), data);
  }

  // Prepares the theme but does not show it: its lights, effects and fog maps are started by
  // ActivateTheme. Only the sky texture and its material are made here, ready for the switch to
  // hand over.
  static void ThemeLoad(DataObject* object, void* data) {
    auto* theme = static_cast<DobEnvironmentalTheme*>(data);
    const StoredBlock& block = BlockOf(*object);
    uint32_t count;
    DobOrviEffect* effects = Items(theme->OrviEffects, block, &count);
    for (uint32_t i = 0; i < count; ++i) ResetInstance(effects[i]);
    // Its lights hold slots only while the theme is active.
    DobLight* lights = Items(theme->Lights, block, &count);
    // With a negative handle ApplyLight does nothing, so tweaking a theme that is not active sends
    // no lights.
    for (uint32_t i = 0; i < count; ++i) lights[i].LightHandle = -1;
    LevelResourceLinks& links = R().Links();
    theme->TextureHandle = links.LoadTexture(TextOf(theme->SkyTextureName, block), kTextureFlags);
    theme->MaterialHandle = links.CreateRenderObject(theme->TextureHandle, "BACKDROP", RenderObjectUse::kSky);
    ++R().mThemeCount;
    // A theme that went while active comes back as the active one.
    if (R().mUnloadedKey != 0 && R().mUnloadedKey == theme->SkyTextureName.hash) {
      // Asked for without the placed sound, because this is a return and not a new choice of
      // theme. The switch itself runs in later updates.
      R().RequestEnvironmentalTheme(R().mUnloadedKey, false);
      R().mUnloadedKey = 0;
    }
  }
  static void ThemeUnload(DataObject* object, void* data) {
    auto* theme = static_cast<DobEnvironmentalTheme*>(data);
    LevelResources& r = R();
    if (r.mActiveThemeObject == object) {
      // Saved before mActiveKey is cleared, so ThemeLoad can recognise the same theme when it
      // comes back.
      r.mUnloadedKey = r.mActiveKey;
      // Its lights, effects and fog maps die with the record: let them go now.
      r.DeactivateTheme(*object);
      // With no active key, a later request for the same theme counts as a change; otherwise
      // StepThemeSwitch would take it as already active and ignore it.
      r.mActiveKey = 0;
      if (r.mTargetKey == r.mUnloadedKey) r.mTargetKey = 0;
    }
    // The unloading state would otherwise read this record after it has gone. With null it has
    // nothing to wait for and finishes at its next step.
    if (r.mOldTheme == object) r.mOldTheme = nullptr;
    LevelResourceLinks& links = r.Links();
    // The material was created from the texture, so it is released first. The zeroed handles show
    // that nothing is held any more.
    if (theme->MaterialHandle != 0) links.ReleaseRenderObject(theme->MaterialHandle);
    if (theme->TextureHandle != 0) links.ReleaseTexture(theme->TextureHandle);
    theme->MaterialHandle = 0;
    theme->TextureHandle = 0;
    --r.mThemeCount;
  }
  static void ThemeTweak(void* o, void* data) {
    auto* object = static_cast<DataObject*>(o);
    auto* theme = static_cast<DobEnvironmentalTheme*>(data);
    if (object == nullptr || theme == nullptr) return;
    const StoredBlock& block = BlockOf(*object);
    uint32_t count;
    DobLight* lights = Items(theme->Lights, block, &count);
    for (uint32_t i = 0; i < count; ++i) {
      if (lights[i].Platforms.PC != 0) R().ApplyLight(lights[i]);
    }
    DobOrviEffect* effects = Items(theme->OrviEffects, block, &count);
    for (uint32_t i = 0; i < count; ++i) R().StartLevelEffect(effects[i]);
    if (IsSet(theme->ClutFile, block)) R().Links().SetClutBlends(theme->ClutScreenBlend, 0.0f);
  }

  // One walk serves both load and unload, so the names released are worked out in the same way as
  // those requested. An entry without a usable name, or a missing partition, is passed over.
  static void DareLoad(DataObject* object, void* data, bool request) {
    uint32_t count;
    auto* items = Items(static_cast<datamodel::DobDareLoada*>(data)->Files, BlockOf(*object), &count);
    for (uint32_t i = 0; i < count; ++i) {
      const char* name = datamodel::DareLoadaResourceName(items[i], BlockOf(*object));
      if (name == nullptr) continue;
      MemoryPartition* partition = FindPartition("PartitionDare");
      if (partition == nullptr) continue;
      if (request) {
        R().Links().RequestResource(name, "DaRe", partition);
      } else {
        R().Links().ReleaseResource(name, "DaRe", partition);
      }
    }
  }
  static void DareRequest(DataObject* object, void* data) { DareLoad(object, data, true); }
  static void DareRelease(DataObject* object, void* data) { DareLoad(object, data, false); }

  static void BigLoad(DataObject* object, void* data) {
    uint32_t count;
    auto* items = Items(static_cast<datamodel::DobBigLoada*>(data)->Files, BlockOf(*object), &count);
    for (uint32_t i = 0; i < count; ++i) {
      std::string path;
      // Zeroed before the path is looked up, so an entry whose path cannot be built keeps 0 and
      // BigUnload does not try to close it.
      items[i].BigFileHandle = 0;
      if (datamodel::BigLoadaArchivePath(items[i], BlockOf(*object), &path))
        items[i].BigFileHandle = R().Links().OpenLevelArchive(path.c_str());
    }
  }
  static void BigUnload(DataObject* object, void* data) {
    uint32_t count;
    auto* items = Items(static_cast<datamodel::DobBigLoada*>(data)->Files, BlockOf(*object), &count);
    for (uint32_t i = 0; i < count; ++i) {
      if (items[i].BigFileHandle != 0) R().Links().CloseLevelArchive(items[i].BigFileHandle);
      items[i].BigFileHandle = 0;
    }
  }

  // Loading only clears the effect's instance and counts the record; ApplyWeather starts it.
  static void WeatherLoad(DataObject*, void* data) {
    ResetInstance(static_cast<DobWeather*>(data)->WeatherEffect);
    ++R().mWeatherCount;
  }
  static void WeatherUnload(DataObject* object, void* data) {
    auto* weather = static_cast<DobWeather*>(data);
    // Stopping comes first, while the record can still be read: it posts the stop event, gives
    // back the effect resource and clears the active pointers. Only then is the effect itself
    // released.
    if (R().mActiveWeatherObject == object) R().StopWeather(weather);
    R().Links().ReleaseLevelEffect(weather->WeatherEffect);
    --R().mWeatherCount;
  }

  static void TableLoad(DataObject* object, void* data) {
    // The table is handed on with the address of its block, so both must stay in place until
    // TableUnload.
    datamodel::SetCurrentEventTable(static_cast<datamodel::DobWwiseEventTable*>(data), &BlockOf(*object));
  }
  static void TableUnload(DataObject*, void* data) {
    // The prepared banks were found by way of this table, so their requests end together with it.
    R().ReleasePreparedBanks();
    datamodel::ReleaseCurrentEventTable(static_cast<datamodel::DobWwiseEventTable*>(data));
  }

  static void SequenceLoad(DataObject* object, void* data) {
    // Sequences without an event name are not counted. SequenceUnload makes the same test, which
    // keeps the count balanced.
    if (IsSet(static_cast<DobMusicSequence*>(data)->MusicEventName, BlockOf(*object))) ++R().mSequenceCount;
  }
  static void SequenceUnload(DataObject* object, void* data) {
    // The dynamic music reads its chord changes: they must not outlive it.
    if (R().mActiveSequenceObject == object) R().PlayMusicSequence(nullptr);
    if (IsSet(static_cast<DobMusicSequence*>(data)->MusicEventName, BlockOf(*object))) --R().mSequenceCount;
  }
};

namespace {

using C = LevelResources::Callbacks;

// Ties each data type name to its load, unload and tweak functions. A null or omitted function
// means that the type has nothing to do at that point.
struct TypeClients {
  datamodel::DataTypeClient lights{"DobLight", &C::LightLoad, &C::LightUnload, &C::LightTweak};
  datamodel::DataTypeClient effects{"DobOrviEffect", &C::EffectLoad, &C::EffectUnload, &C::EffectTweak};
  datamodel::DataTypeClient fogMaps{"DobFogMap", &C::FogLoad, &C::FogUnload, &C::FogTweak};
  datamodel::DataTypeClient materials{"DobMaterialList", &C::MaterialsLoad, &C::MaterialsUnload};
  datamodel::DataTypeClient lods{"DobOrviControl", &C::LodsLoad, nullptr, &C::LodsTweak};
  datamodel::DataTypeClient motions{"DobMotionBank", &C::MotionsLoad, &C::MotionsUnload};
  datamodel::DataTypeClient cluts{"DobClut", &C::ClutLoad, nullptr, &C::ClutTweak};
  datamodel::DataTypeClient shadows{"DobShadowRegion", &C::ShadowLoad, nullptr, &C::ShadowTweak};
  datamodel::DataTypeClient themes{"DobEnvironmentalTheme", &C::ThemeLoad, &C::ThemeUnload, &C::ThemeTweak};
  datamodel::DataTypeClient dares{"DobDareLoada", &C::DareRequest, &C::DareRelease};
  datamodel::DataTypeClient bigs{"DobBigLoada", &C::BigLoad, &C::BigUnload};
  datamodel::DataTypeClient weathers{"DobWeather", &C::WeatherLoad, &C::WeatherUnload};
  datamodel::DataTypeClient tables{"DobWwiseEventTable", &C::TableLoad, &C::TableUnload};
  datamodel::DataTypeClient sequences{"DobMusicSequence", &C::SequenceLoad, &C::SequenceUnload};
  datamodel::DataTypeClient zones{"LevelZones", &C::ZonesLoad, &C::ZonesUnload};

  // Bind receives the addresses of the members, so it must run on the object where it finally
  // lives, after emplace and not on a temporary.
  void BindAll() {
    for (datamodel::DataTypeClient* c :
         {&lights, &effects, &fogMaps, &materials, &lods, &motions, &cluts, &shadows, &themes, &dares, &bigs,
          &weathers, &tables, &sequences, &zones}) {
      datamodel::DataTypeClient::Bind(c);
    }
  }
};
// Empty until ConstructTypeClients, so the clients are built on demand and not during static
// initialisation.
std::optional<TypeClients> g_clients;

}  // namespace

// --- the module's side ---

LevelResources& LevelResources::Get() {
  static LevelResources resources;
  return resources;
}

// May be called again: the clients here are built and bound once, while the call to the music
// system is made every time and must cope with repeats itself.
void LevelResources::ConstructTypeClients() {
  cDobDynamicMusicSystem::ConstructTypeClients();
  if (g_clients.has_value()) return;
  g_clients.emplace();
  g_clients->BindAll();
}

// Runs in the reverse order of construction. Afterwards ConstructTypeClients can build the clients
// anew.
void LevelResources::DestroyTypeClients() {
  g_clients.reset();
  cDobDynamicMusicSystem::DestroyTypeClients();
}

// The pointer is borrowed, so the links must outlive their use here. Null goes back to the silent
// links.
void LevelResources::SetLinks(LevelResourceLinks* links) { mLinks = links; }

LevelResourceLinks& LevelResources::Links() { return mLinks != nullptr ? *mLinks : g_silentLinks; }

bool LevelResources::IsAudioOn() { return Links().IsAudioEnabled(); }

// Called from the module's Start. A partition may be null: requests that need it are then skipped.
// The rest forgets the active theme, weather and music without stopping them, and the links and
// the record counts are left as they are.
void LevelResources::Init() {
  mMotionBanks = FindPartition("PartitionMotionBanks");
  mSkeletons = FindPartition("PartitionSkeletons");
  mFlipBooks = FindPartition("PartitionFlipBooks");
  mOefDefs = FindPartition("PartitionOefDefs");
  mClut = FindPartition("PartitionClut");
  mSoundBanks = FindPartition("PartitionSoundBanks");
  mActiveThemeObject = nullptr;
  mActiveTheme = nullptr;
  mActiveKey = mTargetKey = mRequestedKey = 0;
  mRequestPending = mRequestPlaySound = mPlayPlacedSound = false;
  mOldTheme = nullptr;
  mUnloadedKey = 0;
  mActiveWeatherObject = nullptr;
  mActiveWeather = nullptr;
  mActiveSequenceObject = nullptr;
  mActiveSequence = nullptr;
  mThemeAmbienceWaiting = mWeatherAmbienceWaiting = false;
  // Starts from an empty table, so motions can be found only in banks linked after this point.
  mMotions = datamodel::MotionTable();
  // The first update only moves on to idle, so a theme request is taken up by the second at the
  // earliest.
  mState = kStart;
  cDobDynamicMusicSystem::Start();
}

// Drops the event when it has no text, when its hash is kEmptyName or when audio is off, so
// callers can pass optional events without testing them.
void LevelResources::PostEvent(const StoredString& event, const StoredBlock& block) {
  if (!IsSet(event, block) || event.hash == kEmptyName || !IsAudioOn()) return;
  Links().PostGlobalEvent(event.hash);
}

// Not a plain question: the first call for a bank also requests it, and later calls report whether
// it has arrived.
bool LevelResources::BankReady(const StoredString& event, const StoredBlock& block) {
  return PrepareSoundBankByName(event.In(block), event.hash);
}

void LevelResources::ApplyLight(DobLight& light) {
  // Lights of inactive themes and lights without a slot have a negative handle and are skipped
  // here, so callers need not check.
  if (light.LightHandle < 0) return;
  LightSettings s = MakeLightSettings(light, Links().GlobalLighting());
  if (light.Local != 0) {
    const float position[3] = {light.Position.X, light.Position.Y, light.Position.Z};
    // A light with Local 2 is tested with its whole radius and other local lights as a point. A
    // non-local light keeps the default and gets no zone mask.
    s.hasZoneMask = Links().ZoneMaskAt(position, light.Local == 2 ? light.Radius : 0.0f, s.zoneMask);
  }
  Links().SetLight(light.LightHandle, s);
}

// Also used to refresh a running effect after a tweak. It sends settings to the links and does not
// clear the instance, so callers starting from fresh data call ResetInstance first.
void LevelResources::StartLevelEffect(DobOrviEffect& effect) {
  LevelEffectSettings s;
  const float angle = effect.Rotation * 0.01745329f;
  const float c = std::cos(angle), sn = std::sin(angle);
  // Rotation is in degrees about z, with the position in the last row. At 90 degrees the first row
  // begins 0, 1 and the second -1, 0.
  s.matrix[0][0] = c;
  s.matrix[0][1] = sn;
  s.matrix[1][0] = -sn;
  s.matrix[1][1] = c;
  s.matrix[2][2] = 1.0f;
  s.matrix[3][0] = effect.Position.X;
  s.matrix[3][1] = effect.Position.Y;
  s.matrix[3][2] = effect.Position.Z;
  s.matrix[3][3] = 1.0f;
  s.on = effect.On != 0;
  s.frameStamp = Links().FrameStamp();
  s.oefHash = effect.OefName.hash;
  s.blendWeight = effect.BlendWeight;
  auto pack = [](const datamodel::ColourRGBA& c4) {
    // Red is in the low byte and each channel is cut to 8 bits: 255, 128, 0, 255 packs to
    // 0xFF0080FF.
    return (static_cast<uint32_t>(c4.R) & 0xFFu) | ((static_cast<uint32_t>(c4.G) & 0xFFu) << 8) |
           ((static_cast<uint32_t>(c4.B) & 0xFFu) << 16) | ((static_cast<uint32_t>(c4.A) & 0xFFu) << 24);
  };
  s.particleTint = pack(effect.ParticleTint);
  s.postProTint = pack(effect.PostProTint);
  Links().StartLevelEffect(effect, s);
}

// --- themes ---

void LevelResources::RequestEnvironmentalTheme(uint32_t key, bool playPlacedSound) {
  // Only notes the request. It is read when the switch is idle, so one made during a switch waits,
  // and of several made meanwhile the last one wins.
  mRequestedKey = key;
  mRequestPlaySound = playPlacedSound;
  mRequestPending = true;
}

const DataObject* LevelResources::FindThemeObject(uint32_t key) {
  datamodel::DataObjectIterator it("DobEnvironmentalTheme");
  for (DataObject* o = it.Next(); o != nullptr; o = it.Next()) {
    if (KeyOf(*o) == key) return o;
  }
  return nullptr;
}

DobEnvironmentalTheme* LevelResources::FindEnvironmentalTheme(uint32_t key) {
  const DataObject* o = FindThemeObject(key);
  return o != nullptr ? RecordOf<DobEnvironmentalTheme>(*o) : nullptr;
}

DobEnvironmentalTheme* LevelResources::GetEnvironmentalTheme(int32_t index) {
  DataObject* o = NthObject("DobEnvironmentalTheme", index);
  return o != nullptr ? RecordOf<DobEnvironmentalTheme>(*o) : nullptr;
}

// Requests or releases everything a theme needs: effect definitions, the colour table and the sky
// texture. One list for both directions keeps requests and releases paired. Names that are empty
// or whose partition is missing are skipped.
void LevelResources::ThemeRequests(const DataObject& object, bool request) {
  const auto& theme = *RecordOf<DobEnvironmentalTheme>(object);
  const StoredBlock& block = BlockOf(object);
  auto act = [&](const StoredString& name, const char* type, MemoryPartition* partition) {
    if (!IsSet(name, block) || partition == nullptr) return;
    if (request) {
      Links().RequestResource(TextOf(name, block), type, partition);
    } else {
      Links().ReleaseResource(TextOf(name, block), type, partition);
    }
  };
  uint32_t count;
  const DobOrviEffect* effects = Items(theme.OrviEffects, block, &count);
  for (uint32_t i = 0; i < count; ++i) act(effects[i].OefName, "OEF", mOefDefs);
  act(theme.ClutFile, "FullScreenCLUT", mClut);
  act(theme.SkyTextureName, "TGA", mFlipBooks);
}

// With loaded true it asks whether the theme's resources are in, with false whether they are gone.
// The first one not yet in that state makes the answer false, and a theme without resources is
// ready at once.
bool LevelResources::ThemeResourcesAre(const DataObject& object, bool loaded) {
  const auto& theme = *RecordOf<DobEnvironmentalTheme>(object);
  const StoredBlock& block = BlockOf(object);
  // Only what was requested is waited for: a skipped request never arrives.
  auto ok = [&](const StoredString& name, const char* type, MemoryPartition* partition) {
    if (!IsSet(name, block) || partition == nullptr) return true;
    return loaded ? Links().IsResourceLoaded(TextOf(name, block), type)
                  : Links().IsResourceUnloaded(TextOf(name, block), type);
  };
  uint32_t count;
  const DobOrviEffect* effects = Items(theme.OrviEffects, block, &count);
  for (uint32_t i = 0; i < count; ++i) {
    if (!ok(effects[i].OefName, "OEF", mOefDefs)) return false;
  }
  return ok(theme.ClutFile, "FullScreenCLUT", mClut) && ok(theme.SkyTextureName, "TGA", mFlipBooks);
}

// The last ambient light wins, and without one the first light of any type is used. With types 3,
// 1, 2, 1 the fourth is chosen. When it returns false, the colour is left unwritten.
bool LevelResources::ActiveThemeAmbient(uint32_t* colour) const {
  if (mActiveTheme == nullptr || mActiveThemeObject == nullptr) return false;
  uint32_t count = 0;
  const DobLight* lights = Items(mActiveTheme->Lights, BlockOf(*mActiveThemeObject), &count);
  if (count == 0) return false;
  const DobLight* chosen = &lights[0];
  for (uint32_t i = 0; i < count; ++i) {
    if (lights[i].Type == 1) chosen = &lights[i];
  }
  *colour = chosen->Colour;
  return true;
}

// Starts what the theme holds and writes the handles into its record for DeactivateTheme to give
// back. The caller sets the active pointers first, since Update needs them to finish a waiting
// ambience.
void LevelResources::ActivateTheme(const DataObject& object) {
  auto& theme = *RecordOf<DobEnvironmentalTheme>(object);
  const StoredBlock& block = BlockOf(object);
  LevelResourceLinks& links = Links();
  uint32_t count;
  DobLight* lights = Items(theme.Lights, block, &count);
  for (uint32_t i = 0; i < count; ++i) {
    if (lights[i].Platforms.PC == 0) continue;
    lights[i].LightHandle = links.CreateLight();
    ApplyLight(lights[i]);
  }
  DobOrviEffect* effects = Items(theme.OrviEffects, block, &count);
  for (uint32_t i = 0; i < count; ++i) {
    // Cleared on each activation, so nothing from an earlier one carries over into the new start.
    ResetInstance(effects[i]);
    StartLevelEffect(effects[i]);
  }
  // A full-screen colour table already in use is not replaced by the theme's own.
  if (IsSet(theme.ClutFile, block) && !links.IsFullScreenClutInUse())
    links.SetFullScreenClut(theme.ClutFile.hash, 0, theme.ClutScreenBlend, 0.0f);
  DobFogMap* fogs = Items(theme.FogMaps, block, &count);
  for (uint32_t i = 0; i < count; ++i) {
    fogs[i].pFogMapInstance = links.CreateFogMap();
    Callbacks::ApplyFog(object, fogs[i]);
  }
  // The flag was copied from the request when the switch began, so a newer request cannot change
  // whether this sound plays.
  if (mPlayPlacedSound) PostEvent(theme.PlacedSound, block);
  if (IsSet(theme.AmbienceStartEvent, block)) {
    if (BankReady(theme.AmbienceStartEvent, block)) {
      PostEvent(theme.AmbienceStartEvent, block);
    } else {
      // The bank has been requested but is not in yet. Update asks again each time and posts the
      // event once it is ready.
      mThemeAmbienceWaiting = true;
    }
  }
}

// Undoes ActivateTheme at once, from the switch or from ThemeUnload, and so needs a record that is
// still readable. Clearing the waiting flag at the end keeps an ambience that never started from
// starting after its theme has gone.
void LevelResources::DeactivateTheme(const DataObject& object) {
  auto& theme = *RecordOf<DobEnvironmentalTheme>(object);
  const StoredBlock& block = BlockOf(object);
  LevelResourceLinks& links = Links();
  uint32_t count;
  DobLight* lights = Items(theme.Lights, block, &count);
  for (uint32_t i = 0; i < count; ++i) {
    if (lights[i].Platforms.PC == 0 || lights[i].LightHandle < 0) continue;
    links.DestroyLight(lights[i].LightHandle);
    lights[i].LightHandle = -1;
  }
  DobOrviEffect* effects = Items(theme.OrviEffects, block, &count);
  for (uint32_t i = 0; i < count; ++i) links.ReleaseLevelEffect(effects[i]);
  if (IsSet(theme.ClutFile, block)) links.ClearFullScreenClut();
  DobFogMap* fogs = Items(theme.FogMaps, block, &count);
  for (uint32_t i = 0; i < count; ++i) {
    links.DestroyFogMap(fogs[i].pFogMapInstance);
    fogs[i].pFogMapInstance = 0;
  }
  PostEvent(theme.AmbienceStopEvent, block);
  mActiveTheme = nullptr;
  mActiveThemeObject = nullptr;
  mThemeAmbienceWaiting = false;
}

// Makes at most one change of state per call, so a switch takes at least three updates: take the
// request, exchange the themes, then finish. Loading and unloading stay where they are until the
// resources are ready. The old theme remains visible while the new one loads.
void LevelResources::StepThemeSwitch() {
  switch (mState) {
    case kStart:
      mState = kIdle;
      break;
    case kIdle:
      if (!mRequestPending) break;
      mTargetKey = mRequestedKey;
      mPlayPlacedSound = mRequestPlaySound;
      mRequestPending = false;
      // A request for the theme already active is used up without effect, so its placed sound does
      // not play either.
      if (mTargetKey != mActiveKey) {
        if (const DataObject* target = FindThemeObject(mTargetKey)) ThemeRequests(*target, true);
        mState = kLoading;
      }
      break;
    case kLoading: {
      // Looked up again at each step, not kept, because the theme may be loaded or unloaded
      // between updates.
      const DataObject* target = FindThemeObject(mTargetKey);
      // A key that matches no theme does not block the switch: the old theme is taken down and
      // nothing takes its place.
      if (target != nullptr && !ThemeResourcesAre(*target, true)) break;
      mOldTheme = FindThemeObject(mActiveKey);
      if (mOldTheme != nullptr && mActiveThemeObject == mOldTheme) {
        DeactivateTheme(*mOldTheme);
      } else {
        mActiveTheme = nullptr;
        mActiveThemeObject = nullptr;
      }
      // Released only after DeactivateTheme has stopped what uses these resources. The unloading
      // state then waits until they are gone.
      if (mOldTheme != nullptr) ThemeRequests(*mOldTheme, false);
      if (target != nullptr) {
        mActiveThemeObject = target;
        // The pointers and the sky are set before ActivateTheme, so the theme counts as active
        // while its parts start.
        mActiveTheme = RecordOf<DobEnvironmentalTheme>(*target);
        Links().SetSkyObject(mActiveTheme->MaterialHandle);
        ActivateTheme(*target);
      }
      mState = kUnloading;
      break;
    }
    case kUnloading:
      if (mOldTheme != nullptr && !ThemeResourcesAre(*mOldTheme, false)) break;
      mOldTheme = nullptr;
      // The active key changes only here, so until the old resources have gone it still names the
      // previous theme.
      mActiveKey = mTargetKey;
      mState = kIdle;
      break;
    default:
      mState = kStart;
      break;
  }
}

// The switch is stepped first, so the effects advanced below belong to the theme that is active
// after this step.
void LevelResources::Update() {
  StepThemeSwitch();
  LevelResourceLinks& links = Links();
  if (mActiveWeather != nullptr) links.AdvanceLevelEffect(mActiveWeather->WeatherEffect);
  if (mActiveThemeObject != nullptr) {
    uint32_t count;
    DobOrviEffect* effects = Items(mActiveTheme->OrviEffects, BlockOf(*mActiveThemeObject), &count);
    for (uint32_t i = 0; i < count; ++i) links.AdvanceLevelEffect(effects[i]);
    // BankReady is asked only while an ambience waits. Once the event is posted the flag is
    // cleared, so the event is not posted again with every update.
    if (mThemeAmbienceWaiting && BankReady(mActiveTheme->AmbienceStartEvent, BlockOf(*mActiveThemeObject))) {
      PostEvent(mActiveTheme->AmbienceStartEvent, BlockOf(*mActiveThemeObject));
      mThemeAmbienceWaiting = false;
    }
  }
  if (mActiveWeatherObject != nullptr && mWeatherAmbienceWaiting &&
      BankReady(mActiveWeather->AmbienceStartEvent, BlockOf(*mActiveWeatherObject))) {
    PostEvent(mActiveWeather->AmbienceStartEvent, BlockOf(*mActiveWeatherObject));
    mWeatherAmbienceWaiting = false;
  }
}

// --- weather and music ---

DobWeather* LevelResources::GetWeather(int32_t index) {
  DataObject* o = NthObject("DobWeather", index);
  return o != nullptr ? RecordOf<DobWeather>(*o) : nullptr;
}

DobWeather* LevelResources::FindWeather(uint32_t key) {
  DataObject* o = NamedObject("DobWeather", key);
  return o != nullptr ? RecordOf<DobWeather>(*o) : nullptr;
}

void LevelResources::ApplyWeather(DobWeather* weather) {
  // The old weather stops even when the new one is null or unknown, so passing null simply ends
  // the weather. Applying the active weather again restarts it.
  if (mActiveWeather != nullptr) StopWeather(mActiveWeather);
  // Confirms that the record belongs to a loaded object before anything in it is read, and
  // supplies the block for its strings.
  const DataObject* object = ObjectOf(weather, "DobWeather");
  if (object == nullptr) return;
  const StoredBlock& block = BlockOf(*object);
  StartLevelEffect(weather->WeatherEffect);
  if (IsSet(weather->AmbienceStartEvent, block)) {
    if (BankReady(weather->AmbienceStartEvent, block)) {
      PostEvent(weather->AmbienceStartEvent, block);
    } else {
      // Update posts the event later, when the bank has arrived. StopWeather drops the wait if the
      // weather ends first.
      mWeatherAmbienceWaiting = true;
    }
  }
  if (IsSet(weather->WeatherEffect.OefName, block) && mOefDefs != nullptr)
    Links().RequestResource(TextOf(weather->WeatherEffect.OefName, block), "OEF", mOefDefs);
  mActiveWeather = weather;
  mActiveWeatherObject = object;
}

void LevelResources::StopWeather(DobWeather* weather) {
  // The active weather's object is known even while it is being unbound.
  const DataObject* object = weather != nullptr && weather == mActiveWeather
                                 ? mActiveWeatherObject
                                 : ObjectOf(weather, "DobWeather");
  // Also covers null and records that are no longer loaded, so the lines below can use the record.
  if (object == nullptr) return;
  const StoredBlock& block = BlockOf(*object);
  weather->WeatherEffect.mOrviInstance.mFlags &= ~static_cast<int32_t>(kEffectActiveBit);
  Links().StopLevelEffect(weather->WeatherEffect, Links().FrameStamp());
  PostEvent(weather->AmbienceStopEvent, block);
  if (IsSet(weather->WeatherEffect.OefName, block) && mOefDefs != nullptr)
    Links().ReleaseResource(TextOf(weather->WeatherEffect.OefName, block), "OEF", mOefDefs);
  // Stopping a weather that is not the active one leaves the active pointers and its waiting
  // ambience alone.
  if (mActiveWeather == weather) {
    mActiveWeather = nullptr;
    mActiveWeatherObject = nullptr;
    mWeatherAmbienceWaiting = false;
  }
}

DobMusicSequence* LevelResources::GetMusicSequence(int32_t index) {
  DataObject* o = NthObject("DobMusicSequence", index);
  return o != nullptr ? RecordOf<DobMusicSequence>(*o) : nullptr;
}

DobMusicSequence* LevelResources::FindMusicSequence(uint32_t key) {
  DataObject* o = NamedObject("DobMusicSequence", key);
  return o != nullptr ? RecordOf<DobMusicSequence>(*o) : nullptr;
}

void LevelResources::PlayMusicSequence(DobMusicSequence* sequence) {
  // Music stops before the new sequence is checked, so null or an unknown record leaves silence
  // and no active sequence.
  if (mActiveSequence != nullptr) Links().StopMusic();
  const DataObject* object = ObjectOf(sequence, "DobMusicSequence");
  mActiveSequence = object != nullptr ? sequence : nullptr;
  mActiveSequenceObject = object;
  if (object == nullptr) {
    // The music system must let go of the previous sequence's changes, as that record may be about
    // to unload.
    cDobDynamicMusicSystem::SetChordChanges(nullptr, 0);
    return;
  }
  const StoredBlock& block = BlockOf(*object);
  uint32_t count;
  const datamodel::DobChordChange* changes = Items(sequence->ChordChanges, block, &count);
  // The pointer leads into the sequence's own block, which is why SequenceUnload calls back with
  // null. The changes are set before the music starts, so they are in place for its beginning.
  cDobDynamicMusicSystem::SetChordChanges(changes, count);
  Links().PlayMusic(sequence->MusicEventName.hash);
}

// --- sound banks ---

const char* LevelResources::FindSoundBank(const char* name, uint32_t id) const {
  return datamodel::FindCurrentSoundBank(name, id);
}

// This request is not recorded in mPreparedBanks, so the caller has to pair it with
// UnloadSoundBankByName. An unknown bank or a missing partition makes both do nothing.
void LevelResources::LoadSoundBankByName(const char* name, uint32_t id) {
  const char* bank = FindSoundBank(name, id);
  if (bank != nullptr && mSoundBanks != nullptr) Links().RequestResource(bank, kSoundBankType, mSoundBanks);
}

void LevelResources::UnloadSoundBankByName(const char* name, uint32_t id) {
  const char* bank = FindSoundBank(name, id);
  if (bank != nullptr && mSoundBanks != nullptr) Links().ReleaseResource(bank, kSoundBankType, mSoundBanks);
}

// Asked every update while a sound waits, so the bank is requested once
// and that request kept until the event table that named it goes.
bool LevelResources::PrepareSoundBankByName(const char* name, uint32_t id) {
  const char* bank = FindSoundBank(name, id);
  // No bank is known for this name and id, so the answer stays false and a waiting sound goes on
  // waiting.
  if (bank == nullptr) return false;
  if (mSoundBanks != nullptr &&
      std::find(mPreparedBanks.begin(), mPreparedBanks.end(), bank) == mPreparedBanks.end()) {
    // The name is copied, so ReleasePreparedBanks does not depend on the text that FindSoundBank
    // returned. The comparison above is by text, not by address.
    mPreparedBanks.emplace_back(bank);
    Links().RequestResource(bank, kSoundBankType, mSoundBanks);
  }
  return Links().IsResourceLoaded(bank, kSoundBankType);
}

// Gives back one request for each remembered bank. With the list emptied, the next
// PrepareSoundBankByName for the same bank requests it afresh.
void LevelResources::ReleasePreparedBanks() {
  for (const std::string& bank : mPreparedBanks) {
    if (mSoundBanks != nullptr) Links().ReleaseResource(bank.c_str(), kSoundBankType, mSoundBanks);
  }
  mPreparedBanks.clear();
}

// Finds the motion by its name, hashed without regard to case, and requests each bank it names.
// UnloadMotionBankSounds walks the same banks, so the two must be called in pairs while the motion
// stays linked.
void LevelResources::LoadMotionBankSounds(const char* motionName) {
  for (const char* bank :
       datamodel::MotionSoundBanks(mMotions.Find(motionName, HashNameNoCase(motionName)))) {
    if (mSoundBanks != nullptr) Links().RequestResource(bank, kSoundBankType, mSoundBanks);
  }
}

const datamodel::DobMotionBankEntry* LevelResources::FindMotionEvents(uint32_t motionKey,
                                                                     const datamodel::StoredBlock** block) const {
  const datamodel::MotionRef motion = mMotions.FindKey(motionKey);
  // For an unknown motion or one without entries the result is null and block is not written, so
  // callers must test the result first.
  if (motion.container == nullptr || motion.container->Entries.count == 0) return nullptr;
  *block = motion.block;
  // Points at the first entry only. The block returned beside it is needed to read the strings in
  // that entry.
  return motion.container->Entries.In(*motion.block);
}

void LevelResources::UnloadMotionBankSounds(const char* motionName) {
  for (const char* bank :
       datamodel::MotionSoundBanks(mMotions.Find(motionName, HashNameNoCase(motionName)))) {
    if (mSoundBanks != nullptr) Links().ReleaseResource(bank, kSoundBankType, mSoundBanks);
  }
}
