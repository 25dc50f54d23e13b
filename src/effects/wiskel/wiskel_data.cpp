/*
 * Turns raw material and bind-group blocks into checked side records and ties them to instances by
 * name hash. A block goes through a Relocate call first; materials are then registered, while
 * groups are hashed and then bound, because binding compares the hashes. Either side may arrive
 * first: RegisterMaterial fills entries of groups already bound, and BindGroup looks through
 * materials already registered. Bind records join an instance to one group and hold its pass
 * objects. All of it shares one State object, whose linked lists point into records owned by its
 * two maps.
 */
#include <cstring>
#include <map>
#include <memory>
#include <new>
#include <vector>

#include "effects/wiskel/wiskel.h"
#include "effects/wiskel/wiskel_internal.h"
#include "framework/memory/memory_map.h"
#include "framework/text/name_hash.h"
#include "render/blockcheck/block_check.h"
#include "services/core/print.h"

namespace {

constexpr char kTag[] = "zorm_orvi/dev/OrviRuntime/ext-include/Wiskels/Wiskels";
constexpr int kTagLine = 1231;
// Largest pass-object array: 4 bytes a texture plus the count word in 254.
constexpr uint32_t kMaxPassObjects = 62;

// The side record of one material block. `material` and its passes point into the vectors here, so
// each vector gets its full size before an address is taken and is not resized afterwards. The map
// holds the record through a unique_ptr, so those addresses stay good while it is in the map.
struct LoadedMaterial {
  WiskelMaterial material;
  std::vector<WiskelPass> passes;
  std::vector<WiskelUVController> uv;
  std::vector<const OrviWaveform*> uvWaves;
  bool registered = false;
};

// Same ownership as LoadedMaterial: bindings point into `entries` and the group points into
// `bindings`. Instances' bind records point at the group too, so it has to be unbound before this
// is destroyed.
struct LoadedGroup {
  WiskelGroup group;
  std::vector<WiskelBinding> bindings;
  std::vector<WiskelEntry> entries;
  bool bound = false;
};

// A handle is the index into `instances`, and its bit in `bitmap` says whether it is in use.
// `searchStart` is a word index of the bitmap (0 to 255), not a handle. `materials` and `groups`
// are lists of registered or bound items only; the maps also hold loaded ones that are neither.
struct State {
  MemoryPartition* effects = nullptr;
  MemoryPartition* general = nullptr;
  WiskelHost* host = nullptr;
  int32_t time = 0;
  WiskelMaterial* materials = nullptr;
  WiskelGroup* groups = nullptr;
  WiskelInstance instances[kWiskelMaxInstances];
  uint32_t bitmap[kWiskelMaxInstances / 32];
  uint32_t searchStart = 0;
  uint32_t serial = 0x54321;
  std::map<const uint8_t*, std::unique_ptr<LoadedMaterial>> loadedMaterials;
  std::map<const uint8_t*, std::unique_ptr<LoadedGroup>> loadedGroups;
};

State& S() {
  static State* s = new State();
  return *s;
}

// Load-time checks of a block; the first fault wins. Offset 0 means "none"
// in these files, so it never names a range.
struct Check : block_check::BlockCheck {
  Check(const uint8_t* block, uint32_t blockSize)
      : BlockCheck(block, blockSize, block_check::ZeroOffset::kRefused) {}
};

// Points at the text of the most recent refusal. A later successful load does not clear it, so the
// return value of the Relocate call is what tells success from failure.
const char* g_lastRefusal = "";

void Report(const char* kind, const char* error) {
  g_lastRefusal = error != nullptr ? error : "";
  Plim::PrintChannel(Plim::kPrintChQvglRend, "%s refused: %s\n", kind, g_lastRefusal);
}

// Handle 70, for example, is bit 6 of word 2. The range test comes first because a handle of 8192
// or more would index past the bitmap.
bool Used(WiskelHandle h) {
  return h != 0 && h < kWiskelMaxInstances && (S().bitmap[h / 32] >> (h % 32)) & 1u;
}

// --- pass objects -------------------------------------------------------

WiskelPassObjects* CreatePassObjects(const WiskelMaterial& m, const WiskelInstance& inst) {
  // Objects are stored pass by pass in texture order, the order ApplyBase walks again.
  // `textureCount` is the sum of the passes' counts, so the array is filled exactly: 3 textures
  // take 4 + 12 = 16 bytes. Pass textures must already be loaded, as their pointers go to the host
  // here. A null result is a valid state that the other helpers accept.
  State& s = S();
  const uint32_t n = m.textureCount;
  if (n == 0 || n > kMaxPassObjects || s.host == nullptr || s.general == nullptr) return nullptr;
  auto* objects = static_cast<WiskelPassObjects*>(s.general->Allocate(4 + 4 * n, kTag, kTagLine));
  if (objects == nullptr) return nullptr;
  objects->count = 0;
  for (uint32_t p = 0; p < m.passCount; ++p) {
    const WiskelPass& pass = m.passes[p];
    // A pass with inter-frame blending asks for ordered render objects (bit 1) even when the
    // instance did not.
    const uint32_t flags =
        inst.flags | ((pass.rec.flags & WiskelPassRecord::FLAG_INTERFRAMEBLEND) ? 0x2u : 0u);
    for (uint32_t t = 0; t < pass.rec.TEXTURECOUNT; ++t) {
      // A set bit in baseTextureFlags means the pass shows the instance's own texture in that
      // position, so the same material gives different objects on different instances.
      WiskelTexture* texture = (pass.rec.baseTextureFlags >> t) & 1u ? inst.baseTexture : pass.textures[t];
      // The cast to uint16_t keeps a negative object number from being sign-extended into the
      // 32-bit slot: -2 is stored as 65534, and the cast back to WiskelObject on use gives -2
      // again.
      objects->objects[objects->count++] = static_cast<uint16_t>(
          s.host->CreatePassObject(texture, &pass.rec.state, pass.layerGroupName, inst.layer, inst.slotKey,
                                   inst.drawList, flags, 0.0f, "VLIT"));
    }
  }
  return objects;
}

// Takes the slot by reference and nulls it, so releasing the same slot twice does nothing the
// second time. The memory goes back to the partition that `s.general` names now, which must be the
// one it came from.
void ReleasePassObjects(WiskelPassObjects*& objects) {
  if (objects == nullptr) return;
  State& s = S();
  if (s.host != nullptr) {
    for (uint32_t i = 0; i < objects->count; ++i)
      s.host->ReleaseObject(static_cast<WiskelObject>(objects->objects[i]));
  }
  s.general->Free(objects);
  objects = nullptr;
}

void ApplyBase(const WiskelMaterial& m, const WiskelPassObjects* objects, const WiskelInstance& inst) {
  WiskelHost* host = S().host;
  if (host == nullptr || objects == nullptr) return;
  // `at` runs through the flat object array across all passes. It also advances for passes with
  // blend mode 3, which are skipped; otherwise later passes would be given the objects of earlier
  // ones.
  uint32_t at = 0;
  for (uint32_t p = 0; p < m.passCount; ++p) {
    const WiskelPass& pass = m.passes[p];
    for (uint32_t t = 0; t < pass.rec.TEXTURECOUNT && at < objects->count; ++t, ++at) {
      if (pass.rec.state.BLENDMODE != 3)
        host->ApplyShaderType(inst.renderObject, static_cast<WiskelObject>(objects->objects[at]),
                              pass.rec.SHADERTYPE);
    }
  }
}

// --- bind records -------------------------------------------------------

void CreateBindRecord(WiskelHandle handle, WiskelGroup* group, uint32_t key, bool apply) {
  // Builds the link between one instance and one group. `apply` is true when the instance already
  // existed as the group was bound; CreateInstance passes false and leaves that step to
  // BindInstance. If there is no partition or no room, the instance keeps a null bindRecord.
  State& s = S();
  if (s.general == nullptr) return;
  WiskelInstance& inst = s.instances[handle];
  size_t entries = 0;
  for (uint32_t i = 0; i < group->bindingCount; ++i) entries += group->bindings[i].entryCount;
  // One allocation holds the record, then one state per binding, then one pointer slot per entry.
  // Two bindings with 3 and 1 entries need one record, two states and four slots. A single Free
  // therefore releases everything, and no part may be freed alone.
  const size_t bytes = sizeof(WiskelBindRecord) + group->bindingCount * sizeof(WiskelBindingState) +
                       entries * sizeof(WiskelPassObjects*);
  void* memory = s.general->Allocate(bytes, kTag, kTagLine);
  if (memory == nullptr) return;
  auto* record = new (memory) WiskelBindRecord{};
  record->instance = handle;
  record->group = group;
  record->states = reinterpret_cast<WiskelBindingState*>(record + 1);
  auto** slots = reinterpret_cast<WiskelPassObjects**>(record->states + group->bindingCount);
  for (uint32_t i = 0; i < group->bindingCount; ++i) {
    WiskelBindingState& b = record->states[i];
    b = WiskelBindingState{};
    b.binding = &group->bindings[i];
    // Each binding state gets its own serial, 43 apart: from the starting value the first gets
    // 0x54321 and the second 0x5434C.
    b.serial = s.serial;
    s.serial += 43;
    b.entries = slots;
    for (uint32_t j = 0; j < group->bindings[i].entryCount; ++j) {
      // A slot stays null while no material of the entry's name is registered; RegisterMaterial
      // fills it in when one arrives.
      slots[j] = nullptr;
      if (const WiskelMaterial* m = group->bindings[i].entries[j].material) {
        slots[j] = CreatePassObjects(*m, inst);
        if (apply) ApplyBase(*m, slots[j], inst);
      }
    }
    slots += group->bindings[i].entryCount;
    if (s.host != nullptr) b.reader = s.host->AttachSelectionReader(key, group, b.binding);
  }
  record->next = group->records;
  group->records = record;
  inst.bindRecord = record;
}

// Undoes CreateBindRecord: pass objects and readers go back first, then the record leaves the
// group's list and its instance, and last the block is freed. The group must still exist, since
// its binding and entry counts say how many states and slots to visit.
void FreeBindRecord(WiskelBindRecord* record) {
  State& s = S();
  WiskelGroup* group = record->group;
  for (uint32_t i = 0; i < group->bindingCount; ++i) {
    WiskelBindingState& b = record->states[i];
    for (uint32_t j = 0; j < group->bindings[i].entryCount; ++j) ReleasePassObjects(b.entries[j]);
    if (s.host != nullptr && b.reader != nullptr) s.host->DetachReader(b.reader);
    b.reader = nullptr;
  }
  for (WiskelBindRecord** at = &group->records; *at != nullptr; at = &(*at)->next) {
    if (*at == record) {
      *at = record->next;
      break;
    }
  }
  s.instances[record->instance].bindRecord = nullptr;
  s.general->Free(record);
}

// Groups flagged global attach their readers with key 0, so all instances share it; otherwise the
// instance's owner is the key.
uint32_t BindKey(const WiskelGroup& g, const WiskelInstance& inst) {
  return (g.flags & WiskelGroup::FLAG_GLOBAL) ? 0u : inst.owner;
}

// --- loading ------------------------------------------------------------

bool CheckWave(Check& c, uint64_t pass, uint32_t off, const OrviWaveform** out) {
  *out = nullptr;
  // Waveform offsets count from the start of the pass record, not of the block. The result points
  // into the block itself, so the block has to stay in memory for as long as the material is
  // loaded.
  if (off == 0) return true;
  if (!c.Range(pass + off, sizeof(OrviWaveform), 4, "waveform outside the block")) return false;
  *out = reinterpret_cast<const OrviWaveform*>(c.b + pass + off);
  return true;
}

// Reads only header words below offset 20, which the caller's minimum size of 24 bytes covers.
// Everything further in is range-checked before it is read. On a fault the half-built record is
// dropped and `error` carries the first fault's text.
std::unique_ptr<LoadedMaterial> LoadMaterial(const uint8_t* block, uint32_t size, const char** error) {
  Check c{block, size};
  auto m = std::make_unique<LoadedMaterial>();
  auto fail = [&]() -> std::unique_ptr<LoadedMaterial> {
    *error = c.error;
    return nullptr;
  };
  m->material.block = block;
  if (!c.Text(c.U32(4), "material name outside the block", &m->material.name)) return fail();
  const uint32_t passes = c.U32(12);
  const uint32_t first = c.U32(16);
  // The product is taken in 64 bits because it could wrap in 32: 20648882 passes of 208 bytes
  // would come out as 160 bytes and pass the check.
  if (passes > 0 &&
      !c.Range(first, uint64_t{passes} * sizeof(WiskelPassRecord), 4, "passes outside the block"))
    return fail();
  m->passes.resize(passes);
  // The first loop copies the records and adds up the UV controllers, so that both UV vectors can
  // be sized once. Growing them in the second loop would leave the `uv` and `uvWaves` pointers of
  // earlier passes dangling.
  size_t uvTotal = 0;
  for (uint32_t p = 0; p < passes; ++p) {
    std::memcpy(&m->passes[p].rec, block + first + uint64_t{p} * sizeof(WiskelPassRecord),
                sizeof(WiskelPassRecord));
    uvTotal += m->passes[p].rec.uvControllerCount;
  }
  m->uv.resize(uvTotal);
  m->uvWaves.resize(uvTotal);
  size_t uvAt = 0;
  for (uint32_t p = 0; p < passes; ++p) {
    WiskelPass& pass = m->passes[p];
    WiskelPassRecord& r = pass.rec;
    const uint64_t at = first + uint64_t{p} * sizeof(WiskelPassRecord);
    if (r.TEXTURECOUNT > 8) return (c.Fail("pass has more than 8 textures"), fail());
    for (uint32_t t = 0; t < r.TEXTURECOUNT; ++t) {
      // A texture that the instance supplies has no name to check, so whatever offset is stored
      // for it is ignored.
      if ((r.baseTextureFlags >> t) & 1u) continue;
      if (r.TEXTURE[t] != 0 &&
          !c.Text(at + r.TEXTURE[t], "texture name outside the block", &pass.textureNames[t]))
        return fail();
    }
    if (!CheckWave(c, at, r.alphaWave, &pass.alphaWave) ||
        !CheckWave(c, at, r.alphaTestWave, &pass.alphaTestWave) ||
        !CheckWave(c, at, r.mipBiasWave, &pass.mipBiasWave) || !CheckWave(c, at, r.rgbWave, &pass.rgbWave))
      return fail();
    if (r.uvControllerCount > 0) {
      if (!c.Range(at + r.uvControllers, uint64_t{r.uvControllerCount} * sizeof(WiskelUVController), 4,
                   "UV controllers outside the block"))
        return fail();
      // Each pass gets a consecutive slice of the shared vectors. With counts 2, 0 and 3 the
      // slices start at 0, none and 2; the pass without controllers keeps null pointers.
      pass.uv = &m->uv[uvAt];
      pass.uvWaves = &m->uvWaves[uvAt];
      for (uint32_t u = 0; u < r.uvControllerCount; ++u) {
        std::memcpy(&pass.uv[u], block + at + r.uvControllers + uint64_t{u} * sizeof(WiskelUVController),
                    sizeof(WiskelUVController));
        if (!CheckWave(c, at, pass.uv[u].waveform, &pass.uvWaves[u])) return fail();
      }
      uvAt += r.uvControllerCount;
    }
    if (!c.OptionalText(r.state.RENDERREGIONNAME ? at + r.state.RENDERREGIONNAME : 0,
                        "render region outside the block", &pass.renderRegionName) ||
        !c.OptionalText(r.state.LAYERGROUPNAME ? at + r.state.LAYERGROUPNAME : 0,
                        "layer group outside the block", &pass.layerGroupName))
      return fail();
    // The colours as floats: RGBA0's bytes and RGBA1 - RGBA0 per byte.
    for (int k = 0; k < 4; ++k) {
      const float a = static_cast<float>((r.RGBA0 >> (8 * k)) & 0xFF);
      const float b = static_cast<float>((r.RGBA1 >> (8 * k)) & 0xFF);
      // Overwrites run-time fields that came along with the copied record. A byte of 64 in RGBA0
      // and 255 in RGBA1 gives a start of 64 and a delta of 191, so start plus the full delta
      // lands on 255. The lowest byte goes to index 0.
      r.colour0[k] = a;
      r.colourDelta[k] = b - a;
    }
    m->material.textureCount += r.TEXTURECOUNT;
  }
  m->material.passCount = passes;
  m->material.passes = m->passes.data();
  m->material.nameHash = StringHashUntil(m->material.name, 0);
  return m;
}

// Longest cross-fade a binding may ask for, in seconds.
constexpr float kMaxCrossFadeSeconds = 3600.0f;

// Follows the same plan as LoadMaterial: a first pass over the bindings checks the entry lists and
// counts them, then the entry vector is sized once and sliced. Hashes and materials stay empty
// here; HashGroup and BindGroup fill them.
std::unique_ptr<LoadedGroup> LoadGroup(const uint8_t* block, uint32_t size, const char** error) {
  Check c{block, size};
  auto g = std::make_unique<LoadedGroup>();
  auto fail = [&]() -> std::unique_ptr<LoadedGroup> {
    *error = c.error;
    return nullptr;
  };
  g->group.block = block;
  if (!c.Text(c.U32(4), "base material name outside the block", &g->group.baseName) ||
      !c.OptionalText(c.U32(8), "Murlo node outside the block", &g->group.node))
    return fail();
  g->group.flags = c.U32(20);
  const uint32_t count = c.U32(24);
  const uint32_t first = c.U32(32);
  if (count > 0 && !c.Range(first, uint64_t{count} * 24, 4, "bindings outside the block")) return fail();
  g->bindings.resize(count);
  size_t entries = 0;
  for (uint32_t i = 0; i < count; ++i) {
    // A stored binding is 24 bytes: flags at +0, fade time at +4, variable name at +8, entry count
    // at +16 and list offset at +20. These offsets count from the binding's own start.
    const uint64_t at = first + uint64_t{i} * 24;
    const uint32_t n = c.U32(at + 16);
    if (n > 0 && !c.Range(at + c.U32(at + 20), uint64_t{n} * 12, 4, "binding entries outside the block"))
      return fail();
    entries += n;
  }
  g->entries.resize(entries);
  size_t e = 0;
  for (uint32_t i = 0; i < count; ++i) {
    const uint64_t at = first + uint64_t{i} * 24;
    WiskelBinding& b = g->bindings[i];
    b.flags = c.U32(at);
    std::memcpy(&b.CROSSFADETIME, block + at + 4, 4);
    // The evaluator turns the time into whole ticks; anything outside a
    // sane fade would make that conversion meaningless.
    if (!(b.CROSSFADETIME >= 0.0f && b.CROSSFADETIME <= kMaxCrossFadeSeconds)) {
      // A NaN ends up here too, because the condition asks for a value in range and negates the
      // answer. Written as "below 0 or above 3600" it would let NaN through.
      c.error = "cross-fade time not a number of seconds from 0 to 3600";
      return fail();
    }
    if (!c.OptionalText(c.U32(at + 8) ? at + c.U32(at + 8) : 0, "Murlo variable outside the block",
                        &b.variable))
      return fail();
    b.entryCount = c.U32(at + 16);
    b.entries = b.entryCount > 0 ? &g->entries[e] : nullptr;
    const uint64_t list = at + c.U32(at + 20);
    for (uint32_t j = 0; j < b.entryCount; ++j, ++e) {
      // Entries are 12 bytes apart and only the first word is read. The name offset counts from
      // the binding's start, not from the entry's.
      const uint32_t name = c.U32(list + uint64_t{j} * 12);
      if (!c.OptionalText(name ? at + name : 0, "entry name outside the block", &g->entries[e].name))
        return fail();
    }
  }
  g->group.bindingCount = count;
  g->group.bindings = g->bindings.data();
  return g;
}

}  // namespace

namespace wiskel_internal {

WiskelInstance* Instance(WiskelHandle h) { return Used(h) ? &S().instances[h] : nullptr; }
WiskelHost* HostOf() { return S().host; }

}  // namespace wiskel_internal

namespace Wiskel {

void Init(MemoryPartition* effectsPartition) {
  State& s = S();
  // Whatever a previous run left goes back first: bind records and pass
  // objects live in the general partition.
  for (auto& [block, group] : s.loadedGroups) Wiskel::UnbindGroup(block);
  // Unbinding and unregistering leave the maps themselves unchanged, which is why they can be
  // called while iterating. The Delocate calls erase entries and would invalidate the iterator.
  for (auto& [block, material] : s.loadedMaterials) Wiskel::UnregisterMaterial(block);
  s.effects = effectsPartition;
  s.materials = nullptr;
  s.groups = nullptr;
  s.loadedMaterials.clear();
  s.loadedGroups.clear();
  MemoryMap::FindPartitionOrReport("PartitionWiskelControl");
  MemoryMap::FindPartitionOrReport("PartitionWiskelInstance");
  // Replaced only after the clean-up above, since bind records and pass objects must be freed to
  // the partition they were allocated from.
  s.general = MemoryMap::FindPartitionOrReport("PartitionWiskelGeneral");
  std::memset(s.instances, 0, sizeof(s.instances));
  std::memset(s.bitmap, 0, sizeof(s.bitmap));
  s.searchStart = 0;
}

void ClearHandles() { std::memset(S().bitmap, 0, sizeof(S().bitmap)); }
void SetHost(WiskelHost* host) { S().host = host; }
WiskelHost* Host() { return S().host; }
void SetTime(int32_t time) { S().time = time; }
int32_t Time() { return S().time; }

const char* LastRefusal() { return g_lastRefusal; }

bool RelocateMaterial(const uint8_t* block, uint32_t size) {
  if (block == nullptr || size < 24) {
    Report("material", "block too small");
    return false;
  }
  uint32_t version;
  std::memcpy(&version, block, 4);
  if (version != kWiskelMaterialVersion) return true;
  const char* error = nullptr;
  auto m = LoadMaterial(block, size, &error);
  if (m == nullptr) {
    Report("material", error);
    return false;
  }
  // Only a block that loaded well replaces an earlier record for the same address. The replacement
  // starts out unregistered, so RegisterMaterial has to be called again.
  DelocateMaterial(block);
  S().loadedMaterials[block] = std::move(m);
  return true;
}

void DelocateMaterial(const uint8_t* block) {
  auto it = S().loadedMaterials.find(block);
  if (it == S().loadedMaterials.end()) return;
  // Bound groups and the material list hold raw pointers to this record, so it must be
  // unregistered before the erase destroys it.
  if (it->second->registered) UnregisterMaterial(block);
  S().loadedMaterials.erase(it);
}

const WiskelMaterial* FindMaterial(const uint8_t* block) {
  auto it = S().loadedMaterials.find(block);
  return it == S().loadedMaterials.end() ? nullptr : &it->second->material;
}

void RegisterMaterial(const uint8_t* block) {
  State& s = S();
  auto it = s.loadedMaterials.find(block);
  if (it == s.loadedMaterials.end() || it->second->registered) return;
  LoadedMaterial& lm = *it->second;
  WiskelMaterial& m = lm.material;
  lm.registered = true;
  m.next = s.materials;
  s.materials = &m;
  // Textures are loaded before the groups are visited, because CreatePassObjects copies nothing
  // from the file and hands the host these texture pointers.
  for (uint32_t p = 0; p < m.passCount; ++p) {
    WiskelPass& pass = m.passes[p];
    for (uint32_t t = 0; t < pass.rec.TEXTURECOUNT; ++t) {
      pass.textures[t] = nullptr;
      if (!((pass.rec.baseTextureFlags >> t) & 1u) && s.host != nullptr)
        pass.textures[t] = s.host->LoadTexture(pass.textureNames[t], &pass.rec.state, false);
    }
  }
  for (WiskelGroup* g = s.groups; g != nullptr; g = g->next) {
    for (uint32_t i = 0; i < g->bindingCount; ++i) {
      WiskelBinding& b = g->bindings[i];
      for (uint32_t j = 0; j < b.entryCount; ++j) {
        // An entry that already has a material keeps it, so of two materials with the same name
        // the one registered first stays in use for groups already bound.
        if (b.entries[j].material != nullptr || b.entries[j].hash != m.nameHash) continue;
        b.entries[j].material = &m;
        for (WiskelBindRecord* r = g->records; r != nullptr; r = r->next) {
          const WiskelInstance& inst = s.instances[r->instance];
          ReleasePassObjects(r->states[i].entries[j]);
          r->states[i].entries[j] = CreatePassObjects(m, inst);
          ApplyBase(m, r->states[i].entries[j], inst);
        }
      }
    }
  }
}

void UnregisterMaterial(const uint8_t* block) {
  State& s = S();
  auto it = s.loadedMaterials.find(block);
  if (it == s.loadedMaterials.end() || !it->second->registered) return;
  LoadedMaterial& lm = *it->second;
  WiskelMaterial& m = lm.material;
  // Pass objects go before the textures they were created with, and each entry is cleared so that
  // no bound group still refers to the material.
  for (WiskelGroup* g = s.groups; g != nullptr; g = g->next) {
    for (uint32_t i = 0; i < g->bindingCount; ++i) {
      WiskelBinding& b = g->bindings[i];
      for (uint32_t j = 0; j < b.entryCount; ++j) {
        if (b.entries[j].material != &m) continue;
        for (WiskelBindRecord* r = g->records; r != nullptr; r = r->next)
          ReleasePassObjects(r->states[i].entries[j]);
        b.entries[j].material = nullptr;
      }
    }
  }
  for (uint32_t p = 0; p < m.passCount; ++p) {
    WiskelPass& pass = m.passes[p];
    // All eight slots are visited whatever the texture count; unused ones are null. Positions that
    // show the instance's texture are null as well, so that texture is left to ReleaseInstance.
    for (WiskelTexture*& t : pass.textures) {
      if (t != nullptr && s.host != nullptr) s.host->ReleaseTexture(t);
      t = nullptr;
    }
  }
  for (WiskelMaterial** at = &s.materials; *at != nullptr; at = &(*at)->next) {
    if (*at == &m) {
      *at = m.next;
      break;
    }
  }
  m.next = nullptr;
  lm.registered = false;
}

bool RelocateGroup(const uint8_t* block, uint32_t size) {
  if (block == nullptr || size < 44) {
    Report("bind group", "block too small");
    return false;
  }
  uint32_t version;
  std::memcpy(&version, block, 4);
  if (version != kWiskelGroupVersion) return true;
  const char* error = nullptr;
  auto g = LoadGroup(block, size, &error);
  if (g == nullptr) {
    Report("bind group", error);
    return false;
  }
  DelocateGroup(block);
  S().loadedGroups[block] = std::move(g);
  return true;
}

// Has to run between RelocateGroup and BindGroup: until then the hashes are 0 and no name would
// match on purpose. Calling it again recomputes the hashes but attaches no second state reader.
void HashGroup(const uint8_t* block) {
  State& s = S();
  auto it = s.loadedGroups.find(block);
  if (it == s.loadedGroups.end()) return;
  WiskelGroup& g = it->second->group;
  g.baseHash = StringHashUntil(g.baseName, 0);
  g.nodeHash = StringHashUntil(g.node, 0);
  if (s.host != nullptr && g.stateReader == nullptr) g.stateReader = s.host->AttachStateReader(&g);
  for (uint32_t i = 0; i < g.bindingCount; ++i) {
    WiskelBinding& b = g.bindings[i];
    b.variableHash = StringHashUntil(b.variable, 0);
    for (uint32_t j = 0; j < b.entryCount; ++j) b.entries[j].hash = StringHashUntil(b.entries[j].name, 0);
  }
}

WiskelGroup* BindGroup(const uint8_t* block) {
  State& s = S();
  WiskelGroup* previous = s.groups;
  auto it = s.loadedGroups.find(block);
  if (it == s.loadedGroups.end() || it->second->bound) return previous;
  WiskelGroup& g = it->second->group;
  // Materials are resolved before any bind record is made, since CreateBindRecord creates pass
  // objects only for resolved entries. The list has the newest material first, so among equal
  // names the latest one registered is taken.
  for (uint32_t i = 0; i < g.bindingCount; ++i) {
    WiskelBinding& b = g.bindings[i];
    for (uint32_t j = 0; j < b.entryCount; ++j) {
      b.entries[j].material = nullptr;
      for (WiskelMaterial* m = s.materials; m != nullptr; m = m->next) {
        if (m->nameHash == b.entries[j].hash) {
          b.entries[j].material = m;
          break;
        }
      }
    }
  }
  for (uint32_t h = 1; h < kWiskelMaxInstances; ++h) {
    const WiskelInstance& inst = s.instances[h];
    // An instance holds at most one bind record. If another group of the same base name already
    // serves it, this group leaves it alone.
    if (Used(static_cast<WiskelHandle>(h)) && inst.bindRecord == nullptr && inst.nameHash == g.baseHash)
      CreateBindRecord(static_cast<WiskelHandle>(h), &g, BindKey(g, inst), true);
  }
  it->second->bound = true;
  g.next = s.groups;
  s.groups = &g;
  return previous;
}

// Each FreeBindRecord call takes its record off the group's list, which is what ends the loop. The
// state reader stays attached, because the group may be bound again; DelocateGroup detaches it.
WiskelGroup* UnbindGroup(const uint8_t* block) {
  State& s = S();
  auto it = s.loadedGroups.find(block);
  if (it == s.loadedGroups.end() || !it->second->bound) return nullptr;
  WiskelGroup& g = it->second->group;
  while (g.records != nullptr) FreeBindRecord(g.records);
  for (WiskelGroup** at = &s.groups; *at != nullptr; at = &(*at)->next) {
    if (*at == &g) {
      *at = g.next;
      break;
    }
  }
  g.next = nullptr;
  it->second->bound = false;
  return &g;
}

void DelocateGroup(const uint8_t* block) {
  State& s = S();
  auto it = s.loadedGroups.find(block);
  if (it == s.loadedGroups.end()) return;
  UnbindGroup(block);
  if (s.host != nullptr && it->second->group.stateReader != nullptr)
    s.host->DetachReader(it->second->group.stateReader);
  s.loadedGroups.erase(it);
}

const WiskelGroup* FindGroup(const uint8_t* block) {
  auto it = S().loadedGroups.find(block);
  return it == S().loadedGroups.end() ? nullptr : &it->second->group;
}

// Searches the bitmap a word at a time from `searchStart`, wrapping over its 256 words, and takes
// the lowest free bit. With handles 1 to 31 in use, word 0 has nothing free once bit 0 is masked
// out, and word 1 yields handle 32. When all are taken the result is 0, before anything is loaded.
WiskelHandle CreateInstance(const char* materialName, const char* layer, uint32_t slotKey, uint32_t drawList,
                            uint32_t flags, uint32_t owner, bool ownerTextures, const char* shaderName) {
  State& s = S();
  const uint32_t nameHash = StringHashUntil(materialName, 0);
  uint32_t handle = 0;
  for (uint32_t k = 0; k < 256 && handle == 0; ++k) {
    const uint32_t word = (s.searchStart + k) % 256;
    uint32_t free = ~s.bitmap[word];
    if (word == 0) free &= ~1u;  // handle 0 is never given out
    if (free == 0) continue;
    handle = word * 32 + static_cast<uint32_t>(__builtin_ctz(free));
    s.searchStart = word;
  }
  if (handle == 0) return 0;
  WiskelInstance& inst = s.instances[handle];
  // A released record keeps its old name hash, layer and keys, so the slot is reset before reuse.
  inst = WiskelInstance{};
  inst.refCount = 1;
  inst.nameHash = nameHash;
  // Only the pointer is kept, and it is passed on whenever pass objects are created later. The
  // caller's string must outlive the instance.
  inst.layer = layer;
  inst.owner = owner;
  inst.flags = flags;
  inst.slotKey = slotKey;
  inst.drawList = drawList;
  if (s.host != nullptr) {
    inst.baseTexture = s.host->LoadTexture(materialName, nullptr, ownerTextures);
    inst.renderObject = s.host->CreatePassObject(inst.baseTexture, nullptr, nullptr, layer, slotKey, drawList,
                                                 flags, 0.0f, shaderName);
    // Bit 0 adds a depth pre-pass object on the same texture, one slot key lower: an instance at
    // key 20 gets its depth object at 19.
    if (flags & 1u)
      inst.depthObject = s.host->CreatePassObject(inst.baseTexture, nullptr, nullptr, layer, slotKey - 1,
                                                  drawList, 1, 0.0f, "VLIT");
  }
  s.bitmap[handle / 32] |= 1u << (handle % 32);
  for (WiskelGroup* g = s.groups; g != nullptr; g = g->next) {
    if (g->baseHash == nameHash) {
      CreateBindRecord(static_cast<WiskelHandle>(handle), g, BindKey(*g, inst), false);
      break;
    }
  }
  return static_cast<WiskelHandle>(handle);
}

// Repeats the shader-type step for every resolved material of the instance's group. Instances made
// after their group was bound need it, as CreateInstance skips that step.
void BindInstance(WiskelHandle handle) {
  WiskelInstance* inst = wiskel_internal::Instance(handle);
  if (inst == nullptr || S().host == nullptr || inst->bindRecord == nullptr ||
      inst->bindRecord->group == nullptr)
    return;
  const WiskelGroup& g = *inst->bindRecord->group;
  for (uint32_t i = 0; i < g.bindingCount; ++i) {
    for (uint32_t j = 0; j < g.bindings[i].entryCount; ++j) {
      if (const WiskelMaterial* m = g.bindings[i].entries[j].material)
        ApplyBase(*m, inst->bindRecord->states[i].entries[j], *inst);
    }
  }
}

void ReleaseInstance(WiskelHandle handle) {
  State& s = S();
  WiskelInstance* inst = wiskel_internal::Instance(handle);
  if (inst == nullptr) return;
  if (--inst->refCount > 0) return;
  s.bitmap[handle / 32] &= ~(1u << (handle % 32));
  // The next search starts at the word just freed: releasing handle 70 sets it to 2, so a low free
  // bit there is reused soon. A stale copy of a handle may then name another instance.
  s.searchStart = handle / 32;
  // Pass objects can use the instance's base texture, so they are released before that texture is.
  if (inst->bindRecord != nullptr) FreeBindRecord(inst->bindRecord);
  if (s.host != nullptr) {
    if (inst->renderObject != 0) s.host->ReleaseObject(inst->renderObject);
    if (inst->depthObject != 0) s.host->ReleaseObject(inst->depthObject);
    if (inst->baseTexture != nullptr) s.host->ReleaseTexture(inst->baseTexture);
  }
  inst->renderObject = 0;
  inst->depthObject = 0;
  inst->baseTexture = nullptr;
  inst->bindRecord = nullptr;
}

// Without a bind record the base texture alone decides. With one, only the first entry of the
// first binding is looked at, so other materials of the group may still be loading when this
// answers true. A group whose first material is not registered counts as not ready.
bool IsInstanceReady(WiskelHandle handle) {
  State& s = S();
  const WiskelInstance* inst = wiskel_internal::Instance(handle);
  if (inst == nullptr || inst->baseTexture == nullptr || s.host == nullptr ||
      !s.host->TextureReady(inst->baseTexture))
    return false;
  if (inst->bindRecord == nullptr) return true;
  const WiskelGroup* g = inst->bindRecord->group;
  if (g == nullptr || g->bindingCount == 0 || g->bindings[0].entryCount == 0) return false;
  const WiskelMaterial* m = g->bindings[0].entries[0].material;
  if (m == nullptr) return false;
  for (uint32_t p = 0; p < m->passCount; ++p) {
    const WiskelPass& pass = m->passes[p];
    for (uint32_t t = 0; t < pass.rec.TEXTURECOUNT; ++t) {
      // This position shows the base texture, which was already found ready above.
      if ((pass.rec.baseTextureFlags >> t) & 1u) continue;
      if (pass.textures[t] == nullptr || !s.host->TextureReady(pass.textures[t])) return false;
    }
  }
  return true;
}

WiskelObject GetRenderObject(WiskelHandle handle) {
  const WiskelInstance* inst = wiskel_internal::Instance(handle);
  return inst != nullptr ? inst->renderObject : 0;
}

const WiskelInstance* GetInstance(WiskelHandle handle) { return wiskel_internal::Instance(handle); }

}  // namespace Wiskel
