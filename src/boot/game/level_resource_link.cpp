/*
 * Answers a level's requests for lights, textures, render objects, fog, effects, music, archives,
 * zones and sky by passing them on to the engine's own modules. One links object for the whole
 * program does the work and hands out textures, render objects, fogs and archives as integer
 * handles, with 0 standing for failure. The sky needs its calls in order: load a texture, make a
 * render object from it with the sky use, then choose that object; a small module draws it from
 * then on in the view of camera 0. Counts of the work gather in one report, which other code can
 * read but not change.
 */
#include "boot/game/level_resource_link.h"

#include <algorithm>
#include <cstring>
#include <optional>
#include <vector>

#include "boot/game/effect_handles_link.h"
#include "boot/game/handle_table.h"
#include "boot/game/passes_link.h"
#include "effects/host/orvi_effect_handle.h"
#include "effects/orvi/orvi_runtime.h"
#include "framework/math/vector_maths.h"
#include "framework/memory/memory_map.h"
#include "framework/module/module.h"
#include "framework/time/time_manager.h"
#include "media/audio/audio_manager.h"
#include "render/fog/fog_map_render.h"
#include "render/framework/render_layers.h"
#include "render/framework/shadow_render.h"
#include "render/framework/zone_visibility.h"
#include "render/iface/render_iface.h"
#include "render/lights/lights.h"
#include "render/passes/full_screen_passes.h"
#include "services/core/print.h"
#include "services/streaming/pomkart.h"
#include "services/streaming/resource_table.h"
#include "shadercore/frame/frame_memory.h"
#include "shadercore/frame/primitive_builder.h"
#include "shadercore/objects/render_objects.h"
#include "shadercore/textures/texture_manager.h"

namespace {

// Running totals: nothing here resets them, so a second level adds to the first one's numbers.
LevelResourceReport g_report;

// Copies the bit pattern and does not convert the number: 1.0f gives 0x3F800000, not 1. The copy
// through memcpy keeps within the language's aliasing rules, which a pointer cast would break.
std::uint32_t Bits(float value) {
  std::uint32_t bits;
  std::memcpy(&bits, &value, sizeof(bits));
  return bits;
}

// A handle its table does not know makes the release calls return without effect. Where an entry
// holds something to be given back, the engine call comes first and the table's Remove second,
// because the pointer from Find leads into the table.
class GameResourceLinks : public LevelResourceLinks {
 public:
  // The renderer's module is made first, so that it outlives these links at
  // the program's end, where their destructor still looks at it.
  GameResourceLinks() { VisibilityModule::Get(); }
  // The address is compared first so that a zone set installed by someone else stays in place.
  ~GameResourceLinks() override {
    // The renderer must not keep zones that go with these links.
    if (VisibilityModule::Get().zoneSet == &zoneSet_) VisibilityModule::Get().zoneSet = nullptr;
  }
  void RequestResource(const char* name, const char* type, MemoryPartition* partition) override {
    SAS::ResourceKey key;
    SAS::MakeResourceKey(&key, name, type);
    Pomkart::RequestResource(&key, partition);
  }
  void ReleaseResource(const char* name, const char* type, MemoryPartition* partition) override {
    SAS::ResourceKey key;
    SAS::MakeResourceKey(&key, name, type);
    Pomkart::ReleaseResource(&key, partition);
  }
  bool IsResourceLoaded(const char* name, const char* type) override {
    return SAS::IsResourceLoaded(name, type);
  }
  // A block of the level stream stays in its slot as long as the level: it
  // counts as given back once nothing references it any more (a theme switch
  // waits for the old theme's resources to go).
  bool IsResourceUnloaded(const char* name, const char* type) override {
    SAS::ResourceKey key;
    SAS::MakeResourceKey(&key, name, type);
    const SAS::ResourceEntry* e = SAS::FindResource(SAS::GetResourceManager(), &key);
    // An entry that still holds data counts as unloaded here only when it has no owner and its
    // reference count is zero or below. Every other case, a missing entry included, is left to the
    // table's own answer.
    if (e != nullptr && e->data != nullptr && e->owner == nullptr && e->references <= 0) return true;
    return SAS::IsResourceNotLoaded(name, type);
  }

  // Gives a slot in the game's light pool, or a negative number when there are no lights or the
  // pool gives none. The report counts lights made, not lights alive, so DestroyLight does not
  // lower it.
  int32_t CreateLight() override {
    RFW::Lights* lights = GameLights();
    if (lights == nullptr) return -1;
    const int32_t slot = RFW::Lights::CreateLight(lights->GamePool());
    if (slot >= 0) ++g_report.lightsMade;
    return slot;
  }
  void DestroyLight(int32_t slot) override {
    if (RFW::Lights* lights = GameLights()) RFW::Lights::DestroyLight(lights->GamePool(), slot);
  }
  // Writes the whole light anew on each call, so the settings must be complete and not just hold
  // what changed. A slot without a light is ignored.
  void SetLight(int32_t slot, const LightSettings& s) override {
    RFW::Lights* lights = GameLights();
    if (lights == nullptr) return;
    RFW::LightPool& pool = lights->GamePool();
    RFW::Light* light = RFW::Lights::GetLight(pool, slot);
    if (light == nullptr) return;
    // The fourth component tells points from directions: 1 for a position, which a translation
    // moves, and 0 for a direction, which it does not.
    const cVector colour{s.colour[0], s.colour[1], s.colour[2], 1.0f};
    const cVector direction{s.direction[0], s.direction[1], s.direction[2], 0.0f};
    const cVector position{s.position[0], s.position[1], s.position[2], 1.0f};
    // Shadow casting is what makes a light count toward an object's dominant direction.
    const std::uint32_t flags = s.shadowBits & 1u;
    switch (s.kind) {
      case LightSettings::kAmbient:
        RFW::Lights::SetAmbientLight(slot, colour, pool);
        break;
      case LightSettings::kDirectional:
        RFW::Lights::SetDirectionalLight(slot, colour, pool, direction, flags);
        // The directional setter takes no position or reach, so these go straight into the light
        // after it.
        light->position = position;
        light->radius = s.radius;
        light->falloffStart = s.fallOff;
        break;
      case LightSettings::kPoint:
        RFW::Lights::SetPointLight(slot, colour, pool, position, s.radius, s.fallOff, flags);
        break;
      case LightSettings::kRim:
        RFW::Lights::SetRimLight(slot, colour, pool, direction, s.horizontalOffset, s.verticalOffset, flags);
        break;
      default:
        // An unknown kind turns the light into none but keeps its slot, so a later call can give
        // it a kind again.
        light->type = RFW::kLightNone;
        break;
    }
    light->groupMask = s.flags;
    light->tintWeight = s.modulation;
    // A level light outside any zone reaches every zone; a local one only
    // the zones found at its position (and, local 2, bounds its reach).
    light->zoneMode = s.hasZoneMask ? static_cast<std::uint32_t>(s.local == 2 ? 2 : 1) : 0u;
    // The mask is copied even when the zone mode is 0. With a mask, local 2 gives mode 2 and any
    // other local gives mode 1; without one the mode is 0 whatever local says. The length is that
    // of the light's own mask, so the settings' mask must be at least as long.
    std::memcpy(light->zoneMask, s.zoneMask, sizeof(light->zoneMask));
    light->lightClass = static_cast<std::uint32_t>(s.mixGroup);
    // Raised last, when every field of the light is in place.
    RFW::Lights::SetLightsChanged(true);
  }

  // Returns 0 for a null or empty name and for a failed load. A handle other than 0 must later go
  // to ReleaseTexture.
  uint32_t LoadTexture(const char* name, uint32_t flags) override {
    if (name == nullptr || name[0] == '\0') return 0;
    ShaderCore::EngineTexture* texture = ShaderCore::EngineTextureManager::Load(flags, name);
    return texture != nullptr ? textures_.Add(texture) : 0;
  }
  void ReleaseTexture(uint32_t texture) override {
    if (ShaderCore::EngineTexture** t = textures_.Find(texture)) {
      // Release gets the address of the pointer inside the table, so the entry has to stay until
      // the call is over.
      ShaderCore::EngineTextureManager::Release(t);
      textures_.Remove(texture);
    }
  }
  // Finds the named layer or creates it, and makes an object there with the given texture. An
  // unknown texture handle, a null layer or a failed creation gives 0.
  uint32_t CreateRenderObject(uint32_t texture, const char* layer, RenderObjectUse use) override {
    ShaderCore::EngineTexture** t = textures_.Find(texture);
    if (t == nullptr || layer == nullptr) return 0;
    const std::uint16_t slot = RFW::RenderLayers::GetSlot(RFW::RenderLayers::FindOrCreate(layer, -1), 0, 0);
    ShaderCore::RenderObjectHandle handle = ShaderCore::CreateRenderObject(*t, slot, 1, "VLIT");
    ShaderCore::RenderObject* object = ShaderCore::GetRenderObject(handle);
    if (object == nullptr) return 0;
    if (use == RenderObjectUse::kSky) {
      // The sky draws behind everything: no depth test or writes, compare code 1.
      object->depthWord = (object->depthWord & ~((1u << 16) | (1u << 20) | (7u << 17))) | (1u << 17);
    } else {
      // Other uses lose the same two switches but keep the compare code the object was made with.
      object->depthWord &= ~((1u << 16) | (1u << 20));
    }
    const uint32_t made = objects_.Add(handle);
    // SetSkyObject gets only a handle, but it needs the texture to build its own quad, so the pair
    // is remembered here. The pointer is kept as it is, so the render object should be released
    // before its texture.
    if (use == RenderObjectUse::kSky && made != 0) skyTextures_.push_back({made, *t});
    return made;
  }
  void ReleaseRenderObject(uint32_t object) override {
    // The sky's quad must go before the pair below is erased. While no sky is chosen skyObject_ is
    // 0, so the first test keeps a release of handle 0 from matching it.
    if (object != 0 && object == skyObject_) SetSkyObject(0);
    skyTextures_.erase(std::remove_if(skyTextures_.begin(), skyTextures_.end(),
                                      [object](const SkyTexture& s) { return s.object == object; }),
                       skyTextures_.end());
    if (ShaderCore::RenderObjectHandle* h = objects_.Find(object)) {
      RFW::RenderLayers::ReleaseRenderObject(*h);
      objects_.Remove(object);
    }
  }

  void SetFullScreenClut(uint32_t tableA, uint32_t tableB, float screenBlend, float clutBlend) override {
    RFW::CLUTRender* clut = GameColourLookUp();
    if (clut == nullptr) return;
    clut->currentTable = tableA;
    clut->previousTable = tableB;
    clut->strength = screenBlend;
    clut->mix = clutBlend;
  }
  // Changes the two weights and leaves both tables as they are, so a fade can run over many frames
  // after one SetFullScreenClut.
  void SetClutBlends(float screenBlend, float clutBlend) override {
    if (RFW::CLUTRender* clut = GameColourLookUp()) {
      clut->strength = screenBlend;
      clut->mix = clutBlend;
    }
  }
  void ClearFullScreenClut() override {
    if (RFW::CLUTRender* clut = GameColourLookUp()) {
      clut->currentTable = clut->previousTable = 0;
      clut->strength = clut->mix = 0.0f;
    }
  }
  bool IsFullScreenClutInUse() override {
    const RFW::CLUTRender* clut = GameColourLookUp();
    // The current table alone decides: a table at strength 0 still counts as in use, and a
    // previous table by itself does not.
    return clut != nullptr && clut->currentTable != 0;
  }

  void SetShadowRegion(const ShadowRegionSettings& settings) override {
    std::uint32_t words[28];
    PackShadowRegion(settings, words);
    ++g_report.shadowRegions;
    WriteShadowBlock(words);
  }

  uint32_t CreateFogMap() override {
    RFW::FogMapRender* fog = GameFogMap();
    if (fog == nullptr) return 0;
    RFW::FogMapInstance* instance = RFW::FogMapRender::CreateInstance(fog);
    if (instance == nullptr) return 0;
    return fogs_.Add(instance);
  }
  void DestroyFogMap(uint32_t fog) override {
    RFW::FogMapRender* module = GameFogMap();
    RFW::FogMapInstance** instance = fogs_.Find(fog);
    // Without the fog module the handle stays in the table, since the instance could not be
    // destroyed.
    if (module == nullptr || instance == nullptr) return;
    RFW::FogMapRender::DestroyInstance(*instance, module);
    fogs_.Remove(fog);
  }
  void SetFogMap(uint32_t fog, const FogMapSettings& s) override {
    RFW::FogMapInstance** found = fogs_.Find(fog);
    if (found == nullptr) return;
    RFW::FogMapInstance* instance = *found;
    RFW::FogMapRender::SetInstanceColour(cVector{s.colour[0], s.colour[1], s.colour[2], s.colour[3]},
                                         instance);
    RFW::FogMapRender::SetInstanceTexture(s.textureName, instance);
    instance->position = cVector{s.position[0], s.position[1], s.position[2], 1.0f};
    instance->radius = s.radius;
    // The fall-off start is a share of the radius in per cent, as for lights.
    const float inner = s.fallOffStart * 0.01f;
    // A setting of 25 gives 0.25; 150 is held to 1 and -10 to 0.
    instance->innerFraction = inner < 0.0f ? 0.0f : (inner > 1.0f ? 1.0f : inner);
    instance->mode = static_cast<std::uint32_t>(s.projection);
    instance->distanceStart = s.nearDistance;
    instance->distanceEnd = s.farDistance;
    instance->heightA = s.bottom;
    // The second height has no setting of its own: it is the fog's y position, so moving the fog
    // up or down moves it too.
    instance->heightB = s.position[1];
  }

  // A placed effect keeps its handle in its record's instance word.
  void StartLevelEffect(datamodel::DobOrviEffect& effect, const LevelEffectSettings& s) override {
    // A handle already made for this record is used again, so a repeated call moves and tints the
    // same effect and does not start a second one. A new one is requested only when none is found,
    // and its owner is set at once because HandleOf relies on it.
    uint32_t handle = HandleOf(effect);
    if (handle == 0) {
      handle = effects_.RequestByHash(s.oefHash);
      if (handle == 0) return;
      effects_.SetOwner(handle, &effect);
    }
    // Written on every call, which also restores the word when the record was reset while its
    // effect lived on.
    effect.mOrviInstance.mpEff = static_cast<int32_t>(handle);
    cMatrix m;
    for (int r = 0; r < 4; ++r)
      for (int c = 0; c < 4; ++c) m.m[r][c] = s.matrix[r][c];
    effects_.SetTransform(handle, m, s.frameStamp);
    effects_.SetParticleTint(handle, s.particleTint);
    if (s.on) {
      effect.mOrviInstance.mFlags |= static_cast<int32_t>(DobOrviInstance::kActive);
      // Counts every call that asks for the effect to be on, including calls for one that is
      // already running.
      ++g_report.effectsStarted;
    } else {
      effect.mOrviInstance.mFlags &= ~static_cast<int32_t>(DobOrviInstance::kActive);
    }
    // Comes after the transform and the tint, so that the effect does not become active at an old
    // place or in an old colour.
    effects_.SetActive(handle, s.on, s.frameStamp, s.blendWeight);
  }
  void StopLevelEffect(datamodel::DobOrviEffect& effect, uint32_t frameStamp) override {
    // The handle stays with the record, so a later start picks up the same effect.
    effects_.SetActive(HandleOf(effect), false, frameStamp, effect.BlendWeight);
  }
  void ReleaseLevelEffect(datamodel::DobOrviEffect& effect) override {
    // The handle is looked up before the word is cleared; HandleOf finds it by owner even if the
    // word was lost earlier.
    effects_.Release(HandleOf(effect));
    effect.mOrviInstance.mpEff = 0;
  }
  void AdvanceLevelEffect(datamodel::DobOrviEffect& effect) override {
    effects_.UpdateTime(HandleOf(effect), FrameStamp());
  }
  void SetEffectLods(const float lods[8]) override { OrviRuntime::Get().SetLodDistances(lods); }
  uint32_t FrameStamp() override {
    const uint32_t stamp = RFW::GetCurrentWriteStamp();
    // A write stamp of 0 is taken as no stamp, and the clock of pass 0 stands in for it.
    return stamp != 0 ? stamp : static_cast<uint32_t>(TimeManager::ClockOfPass(0));
  }

  int32_t RunningEffects() { return effects_.Running(); }

  bool IsAudioEnabled() override { return AudioManager::IsRunning(); }
  void PostGlobalEvent(uint32_t eventId) override { AudioManager::PostGlobalEvent(eventId); }
  void PlayMusic(uint32_t eventId) override { AudioManager::PlayMusic(eventId); }
  void StopMusic() override { AudioManager::StopMusic(); }

  // The loose-file loader keeps the table of level archives opened in play.
  uint32_t OpenLevelArchive(const char* path) override {
    if (path == nullptr || path[0] == '\0') return 0;
    qn::core::BigArchive* archive = Pomkart::OpenLevelArchive(path);
    if (archive == nullptr) {
      Plim::PrintChannel(Plim::kPrintChAlert, "zanvil: the level archive %s could not be opened\n", path);
      return 0;
    }
    return archives_.Add(archive);
  }
  void CloseLevelArchive(uint32_t handle) override {
    qn::core::BigArchive** archive = archives_.Find(handle);
    if (archive == nullptr) return;
    // The archive is closed through the table's entry, so the entry is removed afterwards.
    Pomkart::CloseLevelArchive(*archive);
    archives_.Remove(handle);
  }
  // The renderer keeps its own copy of the level's zones; the level
  // manager's clear on the next load or unload drops the reference.
  void SetZones(const ZoneBox* zones, int32_t count) override {
    zones_.clear();
    // Zones past the renderer's limit are dropped; the message below still prints the number the
    // level brought.
    for (int32_t i = 0; i < count && i < RFW::kMaxZones; ++i) {
      RFW::Zone z{};
      z.min = cVector{zones[i].min[0], zones[i].min[1], zones[i].min[2], 1.0f};
      z.max = cVector{zones[i].max[0], zones[i].max[1], zones[i].max[2], 1.0f};
      // Only the first word of the mask is filled; the empty braces above leave the others at
      // zero.
      z.seen.words[0] = zones[i].seen;
      zones_.push_back(z);
    }
    zoneSet_.zoneCount = static_cast<uint32_t>(zones_.size());
    // Taken after the last push_back, because growing the vector can move its storage. Code that
    // changes zones_ has to set this pointer again.
    zoneSet_.zones = zones_.data();
    VisibilityModule& visibility = VisibilityModule::Get();
    // An empty list installs no set at all, which makes ZoneMaskAt answer false.
    visibility.zoneSet = zones_.empty() ? nullptr : &zoneSet_;
    // The set keeps the same address from level to level, so the pointer alone cannot show that
    // its contents changed. This count does.
    ++visibility.zoneSetChanges;
    Plim::PrintChannel(Plim::kPrintChStd, "zanvil: the level's data brings %d visibility zone%s\n", count,
                       count == 1 ? "" : "s");
  }
  // Zones come from the visibility module once it holds a level's zone set;
  // until then a light has no zone mask and reaches every zone.
  bool ZoneMaskAt(const float position[3], float radius, uint32_t mask[4]) override {
    // On false the caller's mask is left untouched, so it must look at the result before using the
    // mask.
    VisibilityModule& visibility = VisibilityModule::Get();
    if (visibility.zoneSet == nullptr) return false;
    const RFW::ZoneMask zones =
        VisibilityModule::GetZoneMaskForSphere(cVector{position[0], position[1], position[2], 1.0f}, radius);
    std::memcpy(mask, zones.words, sizeof(zones.words));
    return true;
  }
  // The theme's sky: its texture is drawn over the whole screen behind the
  // back plane (0: no sky).
  void SetSkyObject(uint32_t object) override {
    // Stored even when no texture is found for it, so that ReleaseRenderObject can still recognise
    // the chosen object.
    skyObject_ = object;
    ShaderCore::EngineTexture* texture = nullptr;
    for (const SkyTexture& s : skyTextures_) {
      if (s.object == object) texture = s.texture;
    }
    // The texture is compared, not the handle: two sky objects with the same texture share one
    // quad, and switching between them builds nothing. Handle 0 is never in the list, so it gives
    // a null texture and takes the sky away.
    if (texture == skyTexture_) return;
    if (ShaderCore::RenderObjectHandle* h = skyQuad_.has_value() ? &*skyQuad_ : nullptr) {
      RFW::RenderLayers::ReleaseRenderObject(*h);
      skyQuad_.reset();
    }
    skyTexture_ = texture;
    if (texture == nullptr) return;
    // Before the painting on the same layer (its key is 0), drawn opaque.
    const std::uint16_t slot =
        RFW::RenderLayers::GetSlot(RFW::RenderLayers::FindOrCreate("BACKDROP", -1), -1, 0);
    const ShaderCore::RenderObjectHandle handle =
        ShaderCore::CreateRenderObject(texture, slot, ShaderCore::kRenderObjectOrdered, nullptr);
    ShaderCore::RenderObject* made = ShaderCore::GetRenderObject(handle);
    // On failure skyQuad_ stays empty, and DrawSky then draws nothing.
    if (made == nullptr) return;
    ShaderCore::SetRenderObjectShaderMode(handle, 1);
    made->depthWord &= ~((1u << 16) | (1u << 20));
    skyQuad_ = handle;
    ++g_report.skiesShown;
  }
  // Builds the quad afresh on each call from the current target's size, so a change of resolution
  // needs no other step. Without a chosen sky, or on a target with no width or height, it returns
  // at once.
  void DrawSky() {
    if (!skyQuad_.has_value() || skyTexture_ == nullptr) return;
    const int target = ShaderCore::GetCurrentRenderTarget();
    const float w = static_cast<float>(ShaderCore::GetRenderTargetWidth(target));
    const float h = static_cast<float>(ShaderCore::GetRenderTargetHeight(target));
    if (!(w > 0) || !(h > 0)) return;
    ShaderCore::Vertex v[4];
    // The corners run around the edge from (0, 0), and the texture is stretched over the whole
    // target. At 1280 by 720 the third corner is x 1280, y 720 with texture coordinates 1, 1.
    const float xs[4] = {0, w, w, 0}, ys[4] = {0, 0, h, h};
    const float us[4] = {0, 1, 1, 0}, vs[4] = {0, 0, 1, 1};
    for (int i = 0; i < 4; ++i) {
      v[i] = ShaderCore::Vertex{};
      v[i].x = xs[i];
      v[i].y = ys[i];
      v[i].z = 0.5f;
      v[i].set0U = us[i];
      v[i].set0V = vs[i];
      v[i].colour = 0x80808080u;  // 0x80 is full strength
    }
    ShaderCore::PrimitiveBuilder builder;
    if (!ShaderCore::BeginPrimitive(&builder, 0x10a)) return;
    ShaderCore::AddQuadArray(v, &builder);
    // Only a finished primitive is submitted and counted, so skyDraws tells what was really handed
    // to the renderer.
    if (const ShaderCore::Primitive* p = ShaderCore::EndPrimitive(&builder)) {
      ShaderCore::SubmitPrimitive(0, *skyQuad_, p);
      ++g_report.skyDraws;
    }
  }

 private:
  // Ties a sky render object's handle to the texture it was made from.
  struct SkyTexture {
    uint32_t object;
    ShaderCore::EngineTexture* texture;
  };
  std::vector<SkyTexture> skyTextures_;
  uint32_t skyObject_ = 0;
  std::vector<RFW::Zone> zones_;
  // Points into zones_, while the visibility module holds the address of this member, so the links
  // object must stay where it is in memory.
  RFW::ZoneSet zoneSet_;
  // The texture skyQuad_ was built from, kept for comparison; SetSkyObject releases the quad but
  // not this texture.
  ShaderCore::EngineTexture* skyTexture_ = nullptr;
  std::optional<ShaderCore::RenderObjectHandle> skyQuad_;
  HandleTable<qn::core::BigArchive*> archives_;

  static void WriteShadowBlock(const std::uint32_t words[28]);

  // The record's word, or (when the record was reset under a live handle)
  // the handle made for this record.
  uint32_t HandleOf(const datamodel::DobOrviEffect& effect) {
    // The owner test also turns down a word copied from another record: that handle belongs to the
    // other effect, so the search by owner decides.
    const auto handle = static_cast<uint32_t>(effect.mOrviInstance.mpEff);
    return effects_.Owner(handle) == &effect ? handle : effects_.FindOwned(&effect);
  }

  GameEffectLinks effects_;
  HandleTable<ShaderCore::EngineTexture*> textures_;
  HandleTable<ShaderCore::RenderObjectHandle> objects_;
  HandleTable<RFW::FogMapInstance*> fogs_;
};

GameResourceLinks g_links;

void GameResourceLinks::WriteShadowBlock(const std::uint32_t words[28]) {
  std::uint32_t block[ShadowRender::kParameterWords];
  static_assert(ShadowRender::kParameterWords == 28, "the shadow block the level's region fills");
  // The size is that of the local array, because the words parameter is only a pointer despite its
  // [28].
  std::memcpy(block, words, sizeof(block));
  ShadowRender::SetParameterBlock(block);
}

}  // namespace

// Lays the region out as 28 words whose order is the layout itself. Words 0 to 15 are four
// vectors, each padded with a zero; 16 to 23 are single floats, so the rotation angle is word 22
// and the bias word 23. A field added or moved in the list shifts everything after it.
void PackShadowRegion(const ShadowRegionSettings& settings, std::uint32_t words[28]) {
  const datamodel::DobShadowRegion& r = settings.region;
  const float floats[] = {
      r.Position.X,          r.Position.Y,         r.Position.Z,        0.0f,
      r.Extents.X,           r.Extents.Y,          r.Extents.Z,         0.0f,
      r.NextGenPosition.X,   r.NextGenPosition.Y,  r.NextGenPosition.Z, 0.0f,
      r.NextGenExtents.X,    r.NextGenExtents.Y,   r.NextGenExtents.Z,  0.0f,
      r.LightCamHeight,      r.LightCamNear,       r.LightCamFar,       r.NextGenLightCamHeight,
      r.NextGenLightCamNear, r.NextGenLightCamFar, r.RotationAngle,     r.ShadowMapBiasPCF};
  static_assert(sizeof(floats) / sizeof(floats[0]) == 24, "the shadow block's float words");
  for (int i = 0; i < 24; ++i) words[i] = Bits(floats[i]);
  // The tint and the flags are whole numbers already and go in unchanged, not through Bits. The
  // last two words are zeroed so that no leftover stack values reach the shadow block.
  words[24] = settings.tint;
  words[25] = settings.flags;
  words[26] = words[27] = 0;
}

// The object is static and belongs to this code, so the caller must not delete it.
LevelResourceLinks* GameLevelResourceLinks() { return &g_links; }

const LevelResourceReport& GetLevelResourceReport() { return g_report; }

namespace {

// Draws the theme's sky in the main view each frame.
class LevelSkyModule final : public Module {
 public:
  const char* GetName() const override { return "LevelSky"; }
  ModuleResult Init(void*) override { return ModuleResult::Done; }
  ModuleResult Shutdown() override { return ModuleResult::Done; }
  ModuleResult Start() override { return ModuleResult::Done; }
  ModuleResult Stop() override { return ModuleResult::Done; }
  ModuleResult RenderView(RFW::View* view, const int32_t*) override {
    // A null view or the view of another camera is passed over, and the pass still reports Done.
    if (view != nullptr && view->cameraIndex == 0) g_links.DrawSky();
    return ModuleResult::Done;
  }
};

// Held in an optional so that the module is made and destroyed by the two functions below and not
// at program start.
std::optional<LevelSkyModule> g_sky;

}  // namespace

void ConstructLevelSkyModule() {
  // A second call keeps the module that is already there.
  if (!g_sky.has_value()) g_sky.emplace();
}

void DestroyLevelSkyModule() {
  // The quad belongs to the links and not to the module, so resetting the module alone would leave
  // its render object alive.
  g_links.SetSkyObject(0);
  g_sky.reset();
}

void SampleLevelEffects() {
  // Keeps a peak: samples of 3, 7 and 5 leave 7. Effects that start and end between two calls are
  // not seen, so it has to be called regularly.
  g_report.mostEffectsRunning = std::max(g_report.mostEffectsRunning, g_links.RunningEffects());
}
