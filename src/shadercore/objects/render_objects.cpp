/*
 * Hands out 16-bit handles to draw-state records in one static pool and threads the records
 * through index lists by layer slot and texture, and through pointer chains used to find
 * duplicates. Creation takes a handle from a stack and links the record. The last release unlinks
 * it from its duplicate chain and parks it, and FlushReleasedRenderObjects later takes it off the
 * other lists and returns the handle. The setters edit packed words in place, and
 * ShareRenderObject compares those words to swap an object for an equal one. InitRenderObjects has
 * to run first, because it gives the list heads their empty value.
 */
#include "shadercore/objects/render_objects.h"

#include <array>
#include <cstring>

#include "shadercore/device/device.h"
#include "shadercore/shaders/shader_table.h"
#include "shadercore/textures/texture_manager.h"

namespace ShaderCore {

namespace {

// Ends the index lists and stands for no object. Zero cannot do this, as it is a valid handle.
constexpr std::int16_t kNone = -1;
constexpr const char* kDefaultShader = "VLIT";

// A record is in use while its table entry is non-null. Entries of freeStack from freeTop upward
// are the free handles; those below it are stale. The neighbour arrays are indexed by handle, and
// a list's head lives in slotHead or in the texture itself.
struct Pool {
  std::array<RenderObject, kMaxRenderObjects> records;
  std::array<RenderObject*, kMaxRenderObjects> table{};
  std::array<std::uint16_t, kMaxRenderObjects> freeStack{};
  int freeTop = 0;  // handles handed out so far
  int live = 0;
  // An upper bound on the handles in use, plus one. Freeing lowers it by one when the top handle
  // goes, so there may be free handles below it.
  int highWater = 0;
  std::array<std::int16_t, kLayerSlots> slotHead{};
  std::array<int, kLayerSlots> slotCount{};
  std::array<std::int16_t, kMaxRenderObjects + 1> slotOlder{};
  std::array<std::int16_t, kMaxRenderObjects + 1> slotNewer{};
  std::array<std::int16_t, kMaxRenderObjects + 1> textureOlder{};
  std::array<std::int16_t, kMaxRenderObjects + 1> textureNewer{};
  std::array<RenderObject*, 256> shareBuckets{};
  std::int16_t pendingHead = kNone;
  std::array<std::int16_t, kMaxRenderObjects + 1> pendingNext{};
  RenderObjectHandle nullHandle = kNone;
  RenderObjectHandle defaultHandle = kNone;
  void* heap = nullptr;
  bool initialised = false;
  RenderObjectStats stats;
};

Pool& P() {
  static Pool p;
  return p;
}

// Gates the shader table calls: on the fallback path creation and SetRenderObjectShader leave the
// shader slots at kNoShader.
bool ShaderModel3() { return !FallbackPath(); }

// Gives null for an out-of-range or free handle. A parked object is still found, because its table
// entry stays until the flush.
RenderObject* Lookup(RenderObjectHandle handle) {
  if (handle < 0 || handle >= kMaxRenderObjects) return nullptr;
  return P().table[handle];
}

std::uint32_t Count(const RenderObject* o) { return o->ReferenceCount(); }

// The count sits in bits 19 to 28 of the state word, between the layer slot and the never-share
// and type bits, which the mask keeps. It is cut to 10 bits, so callers have to stay at or below
// 1023.
void SetCount(RenderObject* o, std::uint32_t count) {
  o->stateWord = (o->stateWord & ~(0x3FFu << 19)) | ((count & 0x3FF) << 19);
}

std::uint8_t TextureNibble(const EngineTexture* t) {
  return t == nullptr ? 0 : static_cast<std::uint8_t>(t->block.MipCount() & 15);
}

// The filter byte carries two things: the filter code in the high nibble, 4 here, and the
// texture's mip count in the low one. A texture with 9 levels gives 0x49.
void SetStage(TextureStage& stage, EngineTexture* texture) {
  stage.texture = texture;
  stage.filterByte = static_cast<std::uint8_t>(0x40 | TextureNibble(texture));
  stage.addressByte = 0xC0;
  stage.textureIndex = texture == nullptr ? 0 : texture->slot;
  stage.lodBias = 0.0f;
}

// Comparison demands equal stage 0 indices, so a search needs one of the 256 chains, picked by the
// low byte: 0x0134 and 0x0234 both use chain 0x34. A reference is returned so that callers can
// replace the head.
RenderObject*& ShareBucket(const RenderObject* o) {
  return P().shareBuckets[o->stages[0].textureIndex & 0xFF];
}

void UnlinkShare(RenderObject* o) {
  RenderObject*& head = ShareBucket(o);
  if (o->sharePrev != nullptr) {
    o->sharePrev->shareNext = o->shareNext;
  } else if (head == o) {
    head = o->shareNext;
  }
  if (o->shareNext != nullptr) o->shareNext->sharePrev = o->sharePrev;
  o->sharePrev = o->shareNext = nullptr;
}

void LinkShare(RenderObject* o) {
  RenderObject*& head = ShareBucket(o);
  o->sharePrev = nullptr;
  o->shareNext = head;
  if (head != nullptr) head->sharePrev = o;
  head = o;
}

// The newest first; head moves to the older neighbour when its head goes.
void PushList(std::int16_t& head, std::array<std::int16_t, kMaxRenderObjects + 1>& older,
              std::array<std::int16_t, kMaxRenderObjects + 1>& newer, std::int16_t h) {
  older[h] = head;
  newer[h] = kNone;
  if (head != kNone) newer[head] = h;
  head = h;
}

// The head is passed by reference and may be a field of a texture. An entry with no newer
// neighbour that is not the head either leaves the head alone, and its own links are cleared so
// that it reads as unlinked.
void UnlinkList(std::int16_t& head, std::array<std::int16_t, kMaxRenderObjects + 1>& older,
                std::array<std::int16_t, kMaxRenderObjects + 1>& newer, std::int16_t h) {
  if (newer[h] != kNone) {
    older[newer[h]] = older[h];
  } else if (head == h) {
    head = older[h];
  }
  if (older[h] != kNone) newer[older[h]] = newer[h];
  older[h] = newer[h] = kNone;
}

// Installed as the texture manager's callback for changed mip levels. It rewrites the low nibble
// of stage 0 in the batched objects listed on the texture and keeps their filter codes.
void FollowTextureLevels(EngineTexture* texture) {
  Pool& p = P();
  for (std::int16_t h = texture->firstRenderObject; h != kNone; h = p.textureOlder[h]) {
    RenderObject* o = p.table[h];
    if (o == nullptr) break;
    o->stages[0].filterByte =
        static_cast<std::uint8_t>((o->stages[0].filterByte & 0xF0) | TextureNibble(texture));
  }
}

// The pool's arrays start out as zero, which would read as handle 0, so heads and links must be
// filled with kNone before use. The free stack is filled in ascending order, so the first creation
// gets handle 0.
void ClearTables() {
  Pool& p = P();
  p.table.fill(nullptr);
  for (int i = 0; i < kMaxRenderObjects; ++i) p.freeStack[i] = static_cast<std::uint16_t>(i);
  p.freeTop = 0;
  p.live = 0;
  p.highWater = 0;
  p.slotHead.fill(kNone);
  p.slotCount.fill(0);
  p.slotOlder.fill(kNone);
  p.slotNewer.fill(kNone);
  p.textureOlder.fill(kNone);
  p.textureNewer.fill(kNone);
  p.shareBuckets.fill(nullptr);
  p.pendingHead = kNone;
  p.pendingNext.fill(kNone);
  p.stats = RenderObjectStats{};
}

}  // namespace

void InitRenderObjects(void* heap) {
  Pool& p = P();
  // A repeated call changes nothing, not even the heap, until ShutdownRenderObjects clears the
  // flag.
  if (p.initialised) return;
  p.initialised = true;
  p.heap = heap;
  ClearTables();
  SetTextureLevelsChangedFunction(&FollowTextureLevels);
  CreateDefaultRenderObjects();
}

void ResetRenderObjects() {
  Pool& p = P();
  // Textures outlive the pool's contents and hold list heads, so these are emptied while the table
  // can still lead to them. Otherwise a texture would keep a handle into the cleared table.
  for (int h = 0; h < kMaxRenderObjects; ++h) {
    RenderObject* o = p.table[h];
    if (o != nullptr && o->Type() != kRenderObjectOrdered && o->stages[0].texture != nullptr) {
      o->stages[0].texture->firstRenderObject = kNone;
    }
  }
  ClearTables();
}

void CreateDefaultRenderObjects() {
  Pool& p = P();
  // Emptying the pool first makes the null object handle 0 and the default object handle 1. It
  // also drops whatever objects existed before.
  ResetRenderObjects();
  p.nullHandle = CreateRenderObject(InvalidTexture, kDefaultLayerSlot, 0, kDefaultShader);
  p.defaultHandle = CreateRenderObject(NoTexture, kDefaultLayerSlot, 0, kDefaultShader);
  if (RenderObject* o = Lookup(p.defaultHandle)) {
    // Turns the default object from mode 2, set at creation, to mode 1 with bit 6 clear, the same
    // pairing SetRenderObjectShaderMode makes for mode 1.
    o->blendWord &= ~(1u << 6);
    o->blendWord = (o->blendWord & ~(31u << 11)) | (1u << 11);
    o->writeMask = 0;
    o->depthWord &= ~((1u << 16) | (1u << 20) | (1u << 27));
    o->depthWord = (o->depthWord & ~(7u << 17)) | (1u << 17);
  }
}

void ShutdownRenderObjects() {
  Pool& p = P();
  if (!p.initialised) return;
  // The default object leaves by the normal release and flush. The null object cannot, since its
  // release is refused, so the reset drops it.
  ReleaseRenderObject(&p.defaultHandle);
  FlushReleasedRenderObjects();
  ResetRenderObjects();
  SetTextureLevelsChangedFunction(nullptr);
  p.nullHandle = p.defaultHandle = kNone;
  p.initialised = false;
}

RenderObjectHandle NullRenderObject() { return P().nullHandle; }
RenderObjectHandle DefaultRenderObject() { return P().defaultHandle; }

RenderObjectHandle CreateRenderObject(EngineTexture* texture, std::uint32_t layerSlot, std::uint32_t kind,
                                      const char* shaderName) {
  Pool& p = P();
  // Tested before a handle is taken, so a failed request costs nothing but the counter. The caller
  // gets the shared null object instead of an error code.
  if (p.freeTop >= kMaxRenderObjects || layerSlot >= kLayerSlots) {
    ++p.stats.failedCreations;
    return p.nullHandle;
  }
  std::int16_t h = static_cast<std::int16_t>(p.freeStack[p.freeTop++]);
  if (p.highWater < h + 1) p.highWater = h + 1;
  RenderObject& o = p.records[h];
  o.tag = kRenderObjectTag;
  o.handle = static_cast<std::uint16_t>(h);
  SetStage(o.stages[0], texture);
  for (int s = 1; s < 8; ++s) SetStage(o.stages[s], NoneTexture);
  o.pixelBlock = nullptr;
  for (std::uint16_t& slot : o.shaderSlots) slot = kNoShader;
  o.sharePrev = o.shareNext = nullptr;
  o.shareKey = 0;
  o.writeMask = 0;
  // Records are reused without being cleared, so creation sets their fields anew. The bits masked
  // out of the old words here and below are carried over from the record's earlier use.
  o.blendWord = (o.blendWord & 7u) | (1u << 3) | (1u << 4) | (1u << 6) | (2u << 11);
  o.depthWord = (0x0835960au & ~(7u << 22)) | (o.depthWord & (7u << 22));
  o.stencilWord = 7u | (0xFFu << 11) | (2u << 19) | (o.stencilWord & 0xF0000000u);
  // Bit 0 marks stage 0 as used and the layer slot goes to bits 10 to 17: slot 143 becomes
  // 0x23C00. The count is 0 until SetCount below.
  o.stateWord = 1u | (layerSlot << 10) | (o.stateWord & (1u << 18)) | (kRenderObjectBatched << 30);
  p.table[h] = &o;
  // The low two bits of kind give the type, with 0 meaning batched, and bit 2 forbids sharing. A
  // kind of 5 is therefore an ordered object that is not to be merged away.
  std::uint32_t type = kind & 3;
  if (type == 0) type = kRenderObjectBatched;
  o.stateWord = (o.stateWord & ~(3u << 30)) | (type << 30);
  if ((kind & 4) != 0) o.stateWord |= 1u << 29;
  if (ShaderModel3() && shaderName != nullptr) o.shaderSlots[0] = FindOrLoadShader(shaderName, 0);
  // Ordered objects join neither the slot list nor a texture's list, yet they are counted in
  // slotCount, so that count can exceed the length of the list.
  if (type != kRenderObjectOrdered) PushList(p.slotHead[layerSlot], p.slotOlder, p.slotNewer, h);
  if (type == kRenderObjectBatched && texture != nullptr) {
    PushList(texture->firstRenderObject, p.textureOlder, p.textureNewer, h);
  }
  ++p.slotCount[layerSlot];
  ++p.live;
  ++p.stats.created;
  SetCount(&o, 1);
  // The chain is chosen from stage 0's texture index, so linking has to follow SetStage.
  LinkShare(&o);
  return h;
}

RenderObject* GetRenderObject(RenderObjectHandle handle) { return Lookup(handle); }

// Returns true when this call dropped the last reference, and then the caller's handle becomes the
// null handle. While other references remain it returns false and leaves the handle as it was.
bool ReleaseRenderObject(RenderObjectHandle* handle) {
  Pool& p = P();
  if (handle == nullptr || *handle == p.nullHandle) return false;
  RenderObject* o = Lookup(*handle);
  // A count of 0 is an object already waiting for the flush.
  if (o == nullptr || Count(o) == 0) return false;
  SetCount(o, Count(o) - 1);
  if (Count(o) != 0) return false;
  if (ShaderModel3()) ReleaseRenderObjectShaders(o);
  // Leaving the duplicate chain now, not at the flush, keeps ShareRenderObject from handing out an
  // object that is about to be freed. The slot and texture lists keep it until then.
  UnlinkShare(o);
  p.pendingNext[*handle] = p.pendingHead;
  p.pendingHead = *handle;
  --p.slotCount[o->LayerSlot()];
  *handle = p.nullHandle;
  return true;
}

void FlushReleasedRenderObjects() {
  Pool& p = P();
  int freed = 0;
  for (std::int16_t h = p.pendingHead; h != kNone;) {
    // Read before the link is cleared, or the walk would stop after one object.
    std::int16_t next = p.pendingNext[h];
    p.pendingNext[h] = kNone;
    RenderObject* o = p.table[h];
    if (o != nullptr) {
      if (o->Type() != kRenderObjectOrdered)
        UnlinkList(p.slotHead[o->LayerSlot()], p.slotOlder, p.slotNewer, h);
      // The list head is written through the texture pointer, so the texture has to exist until
      // the flush has run.
      if (o->Type() == kRenderObjectBatched && o->stages[0].texture != nullptr) {
        UnlinkList(o->stages[0].texture->firstRenderObject, p.textureOlder, p.textureNewer, h);
      }
      p.table[h] = nullptr;
      if (h + 1 == p.highWater) --p.highWater;
      // The last release is flushed first, so the earliest released handle ends on top and is
      // reused first. With handles 0 to 4 in use, releasing 3 and then 4 leaves freeTop and the
      // high-water mark at 3, and the next creation gets 3.
      p.freeStack[--p.freeTop] = static_cast<std::uint16_t>(h);
      ++freed;
    }
    h = next;
  }
  p.live -= freed;
  p.pendingHead = kNone;
}

// Stops at the first difference and counts it under one heading; a null argument is not counted.
// Handle and reference count are left out, since they differ between objects that draw alike.
bool CompareRenderObjects(const RenderObject* a, const RenderObject* b) {
  RenderObjectStats& s = P().stats;
  if (a == nullptr || b == nullptr) return false;
  if (a->LayerSlot() != b->LayerSlot() || a->UsedStages() != b->UsedStages() || a->Type() != b->Type() ||
      a->blendWord != b->blendWord || a->depthWord != b->depthWord || a->stencilWord != b->stencilWord ||
      a->writeMask != b->writeMask) {
    ++s.stateMismatches;
    return false;
  }
  for (int i = 0; i < 8; ++i) {
    const TextureStage& x = a->stages[i];
    const TextureStage& y = b->stages[i];
    // The bias is compared bit by bit, so 0.0 and -0.0 count as different, and a NaN matches the
    // same NaN.
    if (x.texture != y.texture || x.filterByte != y.filterByte || x.addressByte != y.addressByte ||
        x.textureIndex != y.textureIndex || std::memcmp(&x.lodBias, &y.lodBias, sizeof(float)) != 0) {
      ++s.stageMismatches;
      return false;
    }
  }
  if (a->pixelBlock != b->pixelBlock ||
      std::memcmp(a->shaderSlots, b->shaderSlots, sizeof(a->shaderSlots)) != 0) {
    ++s.stageMismatches;
    return false;
  }
  if (a->shareKey != b->shareKey) {
    ++s.shareKeyMismatches;
    return false;
  }
  return true;
}

// Gives back the handle to use from now on, either the one passed in or that of an equal object.
// The caller's reference moves with it, so after a merge the old handle must no longer be used or
// released.
RenderObjectHandle ShareRenderObject(RenderObjectHandle handle) {
  Pool& p = P();
  RenderObject* o = Lookup(handle);
  if (o == nullptr || o->NeverShare() || Count(o) == 0) return handle;
  for (RenderObject* other = ShareBucket(o); other != nullptr; other = other->shareNext) {
    if (other == o || !CompareRenderObjects(o, other)) continue;
    // A full count would wrap and free an object still in use.
    if (Count(other) >= kMaxRenderObjectReferences) {
      ++p.stats.saturatedMerges;
      continue;
    }
    if (ShaderModel3()) {
      for (std::uint16_t index : other->shaderSlots) {
        if (Shader* entry = index == kNoShader ? nullptr : GetShaderEntry(index)) AddShaderReference(entry);
      }
    }
    RenderObjectHandle given = handle;
    ReleaseRenderObject(&given);
    SetCount(other, Count(other) + 1);
    ++p.stats.merges;
    return static_cast<RenderObjectHandle>(other->handle);
  }
  return handle;
}

void SetRenderObjectTexture(RenderObjectHandle handle, std::uint32_t stage, EngineTexture* texture) {
  RenderObject* o = Lookup(handle);
  if (o == nullptr || stage >= 8) return;
  TextureStage& s = o->stages[stage];
  s.texture = texture;
  s.textureIndex = texture == nullptr ? 0 : texture->slot;
  // Keeps the filter code and replaces the mip count: 0x43 with an 8-level texture becomes 0x48. A
  // null texture gives a count of 0 and still marks the stage as used below.
  s.filterByte = static_cast<std::uint8_t>((s.filterByte & 0xF0) | TextureNibble(texture));
  s.lodBias = 0.0f;
  s.addressByte &= 0xC0;
  o->stateWord |= 1u << stage;
}

void SetRenderObjectStageParam(RenderObjectHandle handle, std::uint32_t filterCode) {
  RenderObject* o = Lookup(handle);
  if (o == nullptr) return;
  std::uint32_t used = o->UsedStages() & 0xFF;
  // Runs up to the highest used stage, so unused stages below it are changed too: with stages 0
  // and 2 in use, stage 1 also gets the code.
  for (int i = 0; i < 8 && (used >> i) != 0; ++i) {
    o->stages[i].filterByte =
        static_cast<std::uint8_t>((o->stages[i].filterByte & 0x0F) | ((filterCode & 15) << 4));
  }
}

void SetRenderObjectShaderMode(RenderObjectHandle handle, std::uint32_t mode) {
  RenderObject* o = Lookup(handle);
  if (o == nullptr) return;
  // Cut to the five bits of the field, so 33 acts as 1.
  mode &= 31;
  o->blendWord = (o->blendWord & ~(31u << 11)) | (mode << 11);
  if (mode == 1 || mode == 4 || mode == 14) {
    o->blendWord &= ~(1u << 6);
  } else {
    o->blendWord |= 1u << 6;
  }
  // The colour-write mask follows from the mode alone. Modes not listed reset it to 0, so nothing
  // of an earlier mode's mask survives a switch.
  switch (mode) {
    case 3:
    case 6:
    case 9:
    case 10:
    case 12:
    case 13:
    case 14:
    case 16:
    case 18:
    case 20:
    case 22:
      o->writeMask = 0xFF000000u;
      break;
    case 4:
    case 27:
    case 28:
      o->writeMask = 0x00FFFFFFu;
      break;
    case 23:
      o->writeMask = 0xFFFFFFFFu;
      break;
    default:
      o->writeMask = 0;
  }
}

void SetRenderObjectBlendState(RenderObjectHandle handle, std::uint32_t alphaTest, std::uint32_t alphaCode,
                               std::uint32_t alphaRefHalf, std::uint32_t hasDepthCode,
                               std::uint32_t depthCode) {
  RenderObject* o = Lookup(handle);
  if (o == nullptr) return;
  // Packs the arguments into the low 20 bits and clears bits 12 to 15. With hasDepthCode 0,
  // depthCode is ignored and 1 is stored: a test of 1, code 5 and half reference 0x40 give
  // 0x3040B.
  std::uint32_t d = o->depthWord;
  d = (d & ~1u) | (alphaTest & 1);
  d = (d & ~(7u << 1)) | ((alphaCode & 7) << 1);
  d = (d & ~(0xFFu << 4)) | ((alphaRefHalf & 0xFF) << 4);
  d &= ~(15u << 12);
  d |= 1u << 16;
  d = (d & ~(7u << 17)) | (((hasDepthCode != 0 ? depthCode : 1) & 7) << 17);
  o->depthWord = d;
}

const char* GetRenderObjectShaderName(std::uint32_t slot, RenderObjectHandle handle) {
  RenderObject* o = Lookup(handle);
  if (o == nullptr || !ShaderModel3() || slot > 3 || o->shaderSlots[slot] == kNoShader) return nullptr;
  Shader* entry = GetShaderEntry(o->shaderSlots[slot]);
  // An entry without references may still be in the table, so it is treated as no shader. The name
  // returned is the entry's own, not a copy.
  if (entry == nullptr || entry->referenceCount == 0) return nullptr;
  return entry->name;
}

void SetRenderObjectShader(RenderObjectHandle handle, std::uint32_t slot, const char* shaderName,
                           std::uint32_t shaderKind) {
  RenderObject* o = Lookup(handle);
  if (o == nullptr || !ShaderModel3() || slot > 3) return;
  // A reference into the object, so the release works on the real slot and the newly found shader
  // replaces it there.
  std::uint16_t& index = o->shaderSlots[slot];
  if (index != kNoShader) {
    Shader* entry = GetShaderEntry(index);
    if (entry != nullptr && entry->referenceCount > 0) ReleaseShader(&index);
  }
  index = FindOrLoadShader(shaderName, static_cast<std::uint8_t>(shaderKind));
}

void ReleaseRenderObjectShaders(RenderObject* object) {
  if (object == nullptr) return;
  // The index is a copy, so the object's slots keep their numbers after the release. A second call
  // could release the same shaders again, which is why ReleaseRenderObject calls this once, when
  // the count reaches 0.
  for (std::uint16_t index : object->shaderSlots) {
    if (index == kNoShader) continue;
    Shader* entry = GetShaderEntry(index);
    if (entry != nullptr && entry->referenceCount > 0) ReleaseShader(&index);
  }
}

RenderObjectHandle FirstRenderObjectOfSlot(std::uint32_t layerSlot) {
  return layerSlot < kLayerSlots ? P().slotHead[layerSlot] : kNone;
}

// Follow these links within a frame, not across a flush: freeing an object resets its links to
// kNone and would end the walk early. Parked objects still appear in it.
RenderObjectHandle OlderRenderObjectInSlot(RenderObjectHandle handle) {
  return handle >= 0 && handle < kMaxRenderObjects ? P().slotOlder[handle] : kNone;
}

RenderObjectHandle OlderRenderObjectOfTexture(RenderObjectHandle handle) {
  return handle >= 0 && handle < kMaxRenderObjects ? P().textureOlder[handle] : kNone;
}

int RenderObjectsInSlot(std::uint32_t layerSlot) {
  return layerSlot < kLayerSlots ? P().slotCount[layerSlot] : 0;
}

// The live count and high-water mark are filled in from the pool at the time of the call. The
// other counters run from the last reset, and right after InitRenderObjects the created count
// already includes the null and default objects.
RenderObjectStats GetRenderObjectStats() {
  RenderObjectStats s = P().stats;
  s.live = P().live;
  s.highWater = P().highWater;
  return s;
}

}  // namespace ShaderCore
