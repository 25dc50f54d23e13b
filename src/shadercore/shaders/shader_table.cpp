/*
 * Keeps shaders in a fixed array of slots and maps names to slots and slots to device shaders. A
 * load takes a slot from a free stack, links the name into a hash bucket and attaches the entry to
 * the resource registry, whose callbacks create or retire the device shader. Two lists threaded
 * through index arrays put off destruction: one for device shaders whose data went, one for
 * entries whose last reference went. FlushReleasedShaders empties both at the end of the frame.
 * Drawing goes from an index through GetPixelShaderObject to the state cache, with the default
 * shader standing in for entries without code.
 */
#include "shadercore/shaders/shader_table.h"

#include <array>
#include <cstdio>
#include <cstring>

#include "platform/d3d9/device.h"
#include "services/core/print.h"
#include "shadercore/device/device.h"
#include "shadercore/device/state_cache.h"

namespace ShaderCore {

namespace d3d9 = platform::d3d9;

namespace {

// Ends the index lists; it cannot clash with a slot, as slots stay below kMaxShaders.
constexpr std::uint16_t kEndOfList = 0xFFFF;
constexpr int kBuckets = 256;
constexpr std::uint32_t kPixelConstantRegister = 32;
constexpr std::uint32_t kVertexConstantRegister = 39;
constexpr const char* kShaderResourceType = "PSH";
constexpr const char* kDefaultShaderName = "VLIT";
constexpr const char* kZPrepassShaderName = "SHADERTYPE_ZPREPASS";

// freeStack holds the free slots from position upwards, so taking one moves position up and giving
// one back moves it down. highWater is at least one above the highest slot in use, which lets
// ReleaseAllShaders stop there.
struct Table {
  Table();
  std::array<Shader, kMaxShaders> entries;
  std::array<std::uint16_t, kMaxShaders> freeStack{};
  std::array<bool, kMaxShaders> inUse{};
  int position = 0;
  int liveCount = 0;
  int highWater = 0;
  std::array<Shader*, kBuckets> buckets{};
  std::array<std::uint16_t, kMaxShaders> releaseLinks{};
  std::uint16_t releaseHead = kEndOfList;
  std::array<std::uint16_t, kMaxShaders> pendingLinks{};
  std::uint16_t pendingHead = kEndOfList;
  std::uint16_t defaultIndex = kNoShader;
  std::uint16_t zPrepassIndex = kNoShader;
  // The index last bound, or -1, which no 16-bit index equals, so the next bind is certain to
  // reach the device.
  std::int32_t currentPixelShader = -1;
};

void ResetTable(Table& t) {
  for (int i = 0; i < kMaxShaders; ++i) {
    // Slots are handed out from 0 upwards at first; later the slot freed last is reused first.
    t.freeStack[i] = static_cast<std::uint16_t>(i);
    t.entries[i].index = static_cast<std::uint16_t>(i);
    t.inUse[i] = false;
  }
  t.buckets.fill(nullptr);
  t.releaseLinks.fill(kEndOfList);
  t.pendingLinks.fill(kEndOfList);
  t.releaseHead = t.pendingHead = kEndOfList;
  t.position = t.liveCount = t.highWater = 0;
}

Table::Table() { ResetTable(*this); }

Table& T() {
  static Table t;
  return t;
}

void ResetTable() { ResetTable(T()); }

// Folds case exactly as ShaderNameHash does. The two must agree, or equal names could land in
// different buckets and never be compared.
bool SameName(const char* a, const char* b) {
  for (;; ++a, ++b) {
    char x = *a >= 'A' && *a <= 'Z' ? static_cast<char>(*a + 32) : *a;
    char y = *b >= 'A' && *b <= 'Z' ? static_cast<char>(*b + 32) : *b;
    if (x != y) return false;
    if (x == '\0') return true;
  }
}

// -1 when the table is full.
int AllocShaderIndex() {
  Table& t = T();
  if (t.position >= kMaxShaders) return -1;
  std::uint16_t index = t.freeStack[t.position++];
  if (t.highWater < index + 1) t.highWater = index + 1;
  t.inUse[index] = true;
  ++t.liveCount;
  return index;
}

// An index that is not handed out is left alone: putting it on the stack
// twice would hand one slot to two entries.
void FreeShaderIndex(std::uint16_t index) {
  Table& t = T();
  if (index >= kMaxShaders || !t.inUse[index] || t.position == 0) return;
  // The mark falls by one step only and so may stay too high, never too low. With slots 0 to 4 in
  // use, freeing 3 and then 4 takes it from 5 to 4 although slot 3 is free.
  if (index + 1 == t.highWater) --t.highWater;
  t.freeStack[--t.position] = index;
  t.inUse[index] = false;
  --t.liveCount;
}

// New entries go to the front, so of two entries with the same name FindShader meets the newer one
// first.
void LinkShaderName(Shader* entry) {
  Shader*& head = T().buckets[ShaderNameHash(entry->name)];
  entry->previous = nullptr;
  entry->next = head;
  if (head != nullptr) head->previous = entry;
  head = entry;
}

// The bucket is worked out from the name, which must therefore still be intact. An entry that is
// on no chain changes nothing.
void UnlinkShaderName(Shader* entry) {
  Shader*& head = T().buckets[ShaderNameHash(entry->name)];
  if (entry->previous != nullptr) {
    entry->previous->next = entry->next;
  } else if (head == entry) {
    head = entry->next;
  }
  if (entry->next != nullptr) entry->next->previous = entry->previous;
  entry->previous = entry->next = nullptr;
}

Shader* CreateShaderEntry(const char* name, bool forOwner) {
  int index = AllocShaderIndex();
  if (index < 0) return nullptr;
  Shader& e = T().entries[index];
  // The slot may have been used before, so its fields are set again here; the name has to be in
  // place before LinkShaderName picks the bucket.
  e.previous = e.next = nullptr;
  GetBaseName(name, e.name);
  e.owner = forOwner ? GetStreamPublishedValue() : -1;
  e.kind = 0;
  e.code = nullptr;
  e.codeSize = 0;
  e.referenceCount = 0;
  e.index = static_cast<std::uint16_t>(index);
  e.deviceShader = nullptr;
  e.flags = 0;
  e.pendingDeviceShader = nullptr;
  e.pendingKind = 0;
  e.attached = false;
  LinkShaderName(&e);
  return &e;
}

void ReleaseDeviceShader(d3d9::Shader*& shader) {
  if (shader == nullptr) return;
  // Done before Release, while the pointer still stands for a live shader.
  ForgetShader(shader);
  shader->Release();
  shader = nullptr;
}

d3d9::Shader* CreateDeviceShader(const void* code, std::uint32_t size, bool isPixel, const Shader& entry) {
  d3d9::Device* device = GetD3DDevice();
  if (device == nullptr || code == nullptr) return nullptr;
  d3d9::Shader* shader = nullptr;
  d3d9::Result result = d3d9::kOk;
  if (!isPixel) {
    result = device->CreateVertexShader(code, size, &shader);
  } else if (entry.index != ZPrepassShaderIndex()) {
    // The depth prepass binds no pixel shader at all.
    result = device->CreatePixelShader(code, size, &shader);
  } else {
    return nullptr;
  }
  // A damaged program would otherwise only show as missing draws, with no
  // word of which shader or why.
  if (result != d3d9::kOk || shader == nullptr) {
    Plim::PrintChannel(Plim::kPrintChAlert,
                       "shader %s refused: its %s program of %u bytes does not build; what it draws is left out\n",
                       entry.name[0] != '\0' ? entry.name : "(unnamed)", isPixel ? "pixel" : "vertex", size);
    if (shader != nullptr) shader->Release();
    return nullptr;
  }
  return shader;
}

void ClearShaderEntry(Shader& e) {
  FreeShaderIndex(e.index);
  // The device shader goes now, which is right only at the end of a frame; OnUnloaded is the way
  // to retire one that may still be drawn with.
  if (e.code != nullptr) ReleaseDeviceShader(e.deviceShader);
  e.code = nullptr;
  e.codeSize = 0;
  e.deviceShader = nullptr;
  e.flags = 0;
}

void DetachEntry(Shader& e) {
  if (!e.attached) return;
  // Cleared before the call, so a second detach of the same entry does nothing.
  e.attached = false;
  if (ResourceRegistry* registry = GetResourceRegistry()) registry->Detach(&e);
}

// Makes a named entry and requests its resource; *indexOut is set before the
// request, as the data may arrive during it.
std::uint16_t LoadShaderEntry(const char* name, std::uint8_t flags, std::uint16_t* indexOut) {
  Shader* entry = CreateShaderEntry(name, false);
  if (entry == nullptr) return kNoShader;
  if (indexOut != nullptr) *indexOut = entry->index;
  entry->flags = flags;
  if (ResourceRegistry* registry = GetResourceRegistry()) {
    entry->attached = true;
    // The key points at the entry's own copy of the name, so the caller's string need not outlive
    // the call.
    registry->Attach(entry, MakeResourceKey(entry->name, kShaderResourceType));
  }
  AddShaderReference(entry);
  return entry->index;
}

}  // namespace

bool Shader::OnLoaded(const void* data, std::uint32_t size) {
  // Data loaded over data still present is a replacement.
  if (code != nullptr) OnUnloaded(code, codeSize);
  deviceShader = CreateDeviceShader(data, size, true, *this);
  // Set even when no device shader was made. GetPixelShaderObject then answers null for this entry
  // and not the default, so a refused program draws nothing and the prepass entry binds no pixel
  // shader.
  code = data;
  codeSize = size;
  kind = 1;
  return true;
}

bool Shader::OnUnloaded(const void*, std::uint32_t) {
  // The device shader may be drawn with until the end of the frame, whether
  // or not the entry is still referenced: it goes then.
  if (deviceShader != nullptr) {
    Table& t = T();
    if (pendingDeviceShader != nullptr) {
      // Already waiting (a second unload in one frame): the older one is no
      // longer anyone's and the entry stays listed once.
      ReleaseDeviceShader(pendingDeviceShader);
    } else {
      t.pendingLinks[index] = t.pendingHead;
      t.pendingHead = index;
    }
    // If A is unloaded, B loaded and B unloaded within one frame, A is released at once and B
    // takes its place here.
    pendingDeviceShader = deviceShader;
    pendingKind = kind;
  }
  code = nullptr;
  codeSize = 0;
  deviceShader = nullptr;
  return true;
}

bool Shader::OnRebound(const void* data, std::uint32_t size) {
  // This queues the old device shader and clears code, so OnLoaded finds nothing left to unload.
  OnUnloaded(code, codeSize);
  return OnLoaded(data, size);
}

std::uint8_t ShaderNameHash(const char* text) {
  std::uint8_t sum = 0;
  for (const char* p = text; p != nullptr && *p != '\0'; ++p) {
    // A byte sum that wraps at 256, the number of buckets: "VLIT" folds to 118 + 108 + 105 + 116 =
    // 447, which gives 191. Null and empty text give 0.
    sum = static_cast<std::uint8_t>(sum + (*p >= 'A' && *p <= 'Z' ? *p + 32 : *p));
  }
  return sum;
}

void InitShaders() {
  if (FallbackPath()) return;
  ReleaseAllShaders();
  ResetTable();
  Table& t = T();
  t.currentPixelShader = -1;
  // Both must read kNoShader until their entries exist, since CreateDeviceShader and the fallback
  // look-up consult them during loading. In the fresh table the default then takes slot 0 and the
  // prepass slot 1.
  t.defaultIndex = t.zPrepassIndex = kNoShader;
  LoadShaderEntry(kDefaultShaderName, 0, &t.defaultIndex);
  LoadShaderEntry(kZPrepassShaderName, 0, &t.zPrepassIndex);
}

std::uint16_t FindOrLoadShader(const char* name, std::uint8_t flags) {
  // An entry that already exists keeps the flags it was made with; the argument counts for new
  // entries only.
  if (Shader* found = FindShader(name, false)) {
    AddShaderReference(found);
    return found->index;
  }
  if (name == nullptr) return kNoShader;
  return LoadShaderEntry(name, flags, nullptr);
}

std::uint16_t CreateShaderFromCode(const void* code, std::uint32_t size, bool isPixel, std::uint8_t flags) {
  char name[kMaxBaseName + 1];
  // 256 bytes of pixel code at 0x1000 with flags 0 become "1000_100_1_0". There is no dot or
  // separator in it, so GetBaseName keeps it whole.
  std::snprintf(name, sizeof(name), "%llx_%x_%x_%x",
                static_cast<unsigned long long>(reinterpret_cast<std::uintptr_t>(code)), size,
                isPixel ? 1u : 0u, static_cast<unsigned>(flags));
  Shader* entry = CreateShaderEntry(name, false);
  if (entry == nullptr) return kNoShader;
  entry->deviceShader = CreateDeviceShader(code, size, isPixel, *entry);
  entry->code = code;
  entry->codeSize = size;
  entry->flags = flags;
  entry->kind = isPixel ? 1 : 0;
  return entry->index;
}

Shader* FindShader(const char* name, bool ownerOnly) {
  if (name == nullptr) return nullptr;
  char base[kMaxBaseName + 1];
  GetBaseName(name, base);
  const std::int32_t owner = GetStreamPublishedValue();
  for (Shader* e = T().buckets[ShaderNameHash(base)]; e != nullptr; e = e->next) {
    if (ownerOnly && e->owner != owner) continue;
    if (SameName(e->name, base)) return e;
  }
  return nullptr;
}

Shader* FindShaderByName(const char* name, bool ownerOnly) { return FindShader(name, ownerOnly); }

bool ReleaseShader(std::uint16_t* index) {
  if (index == nullptr) return false;
  Shader* entry = GetShaderEntry(*index);
  // A count of zero means an entry already waiting for the flush or one made from code. Refusing
  // it keeps an entry from being queued twice, which would break the list.
  if (entry == nullptr || entry->referenceCount == 0) return false;
  if (DropShaderReference(entry) != 0) return false;
  Table& t = T();
  // Must come before the name is emptied below, as the bucket is found from the name.
  UnlinkShaderName(entry);
  t.releaseLinks[entry->index] = t.releaseHead;
  t.releaseHead = entry->index;
  entry->name[0] = '\0';
  *index = kNoShader;
  return true;
}

void ReleaseAllShaders() {
  Table& t = T();
  for (std::uint16_t i = t.pendingHead; i != kEndOfList; i = t.pendingLinks[i]) {
    ReleaseDeviceShader(t.entries[i].pendingDeviceShader);
  }
  // Entries waiting on the release list still hold their slots below the mark, so this loop covers
  // them too.
  for (int i = 0; i < t.highWater; ++i) {
    Shader& e = t.entries[i];
    if (e.code != nullptr) ReleaseDeviceShader(e.deviceShader);
    e.deviceShader = nullptr;
    e.code = nullptr;
    e.codeSize = 0;
    e.flags = 0;
    e.referenceCount = 0;
    // Detaching may call OnUnloaded; with deviceShader already null that queues nothing.
    DetachEntry(e);
  }
  ResetTable();
}

void FlushReleasedShaders() {
  Table& t = T();
  for (std::uint16_t i = t.pendingHead; i != kEndOfList;) {
    // Read first, because the link is reset before the loop moves on.
    std::uint16_t next = t.pendingLinks[i];
    ReleaseDeviceShader(t.entries[i].pendingDeviceShader);
    t.pendingLinks[i] = kEndOfList;
    i = next;
  }
  t.pendingHead = kEndOfList;
  for (std::uint16_t i = t.releaseHead; i != kEndOfList;) {
    std::uint16_t next = t.releaseLinks[i];
    Shader& e = t.entries[i];
    // Clearing comes before detaching. The other way round, OnUnloaded would put the device shader
    // on the pending list, which has just been emptied, for a slot about to be freed.
    ClearShaderEntry(e);
    DetachEntry(e);
    t.releaseLinks[i] = kEndOfList;
    i = next;
  }
  t.releaseHead = kEndOfList;
}

std::uint16_t AddShaderReference(Shader* entry) { return ++entry->referenceCount; }

std::uint16_t DropShaderReference(Shader* entry) {
  if (entry->referenceCount > 0) --entry->referenceCount;
  return entry->referenceCount;
}

Shader* GetShaderEntry(std::uint16_t index) {
  Table& t = T();
  // A released entry is still answered until the flush, which is what lets it draw to the end of
  // its frame.
  return index < kMaxShaders && t.inUse[index] ? &t.entries[index] : nullptr;
}

d3d9::Shader* GetShaderObject(std::uint16_t index) {
  Shader* entry = GetShaderEntry(index);
  return entry == nullptr ? nullptr : entry->deviceShader;
}

d3d9::Shader* GetPixelShaderObject(std::uint16_t index) {
  Table& t = T();
  // The range test comes first and also keeps kNoShader from indexing the arrays; it ends up at
  // the default shader.
  if (index >= t.highWater || !t.inUse[index] || t.entries[index].code == nullptr) {
    Shader* fallback = GetShaderEntry(t.defaultIndex);
    return fallback == nullptr ? nullptr : fallback->deviceShader;
  }
  return t.entries[index].deviceShader;
}

bool SetPixelShaderByIndex(std::uint16_t index, bool force) {
  Table& t = T();
  // Compares indices, not device shaders: force is needed to bind again when the shader behind the
  // current index has changed.
  if (index == t.currentPixelShader && !force) return true;
  SetPixelShader(GetPixelShaderObject(index));
  t.currentPixelShader = index;
  return true;
}

void SetVertexShaderByIndex(std::uint16_t index) { SetVertexShader(GetShaderObject(index)); }

void ResetPixelShaderState() {
  Table& t = T();
  // Left at -1 although the default is bound next, so the following SetPixelShaderByIndex binds
  // whatever index it gets.
  t.currentPixelShader = -1;
  SetPixelShader(GetPixelShaderObject(t.defaultIndex));
}

void SetPixelShaderConstants(std::uint32_t startRegister, const float* data, std::uint32_t count) {
  if (d3d9::Device* device = GetD3DDevice()) device->SetPixelShaderConstantF(startRegister, data, count);
}

void ApplyShaderConstantBlock(const void* block) {
  if (block == nullptr) return;
  std::uint32_t header;
  std::memcpy(&header, block, 4);
  // A header of 0x00020003 means three pixel and two vertex constants: bytes 4 to 51 go to
  // registers 32 to 34, and the vertex values start at byte 52 for registers 39 and 40.
  const std::uint32_t pixelCount = header & 0xFFFF;
  const auto* values = reinterpret_cast<const float*>(static_cast<const std::uint8_t*>(block) + 4);
  if (pixelCount > 0) SetPixelShaderConstants(kPixelConstantRegister, values, pixelCount);
  ApplyVertexConstantBlock(block);
}

void ApplyVertexConstantBlock(const void* block) {
  if (block == nullptr) return;
  std::uint32_t header;
  std::memcpy(&header, block, 4);
  const std::uint32_t pixelCount = header & 0xFFFF, vertexCount = header >> 16;
  if (vertexCount == 0) return;
  const auto* values = reinterpret_cast<const float*>(static_cast<const std::uint8_t*>(block) + 4);
  // Skips the pixel constants at four floats each, even though this function does not set them, so
  // it can also be called alone on a full block.
  SetVertexShaderConstants(kVertexConstantRegister, values + 4 * pixelCount, vertexCount);
}

std::uint16_t DefaultShaderIndex() { return T().defaultIndex; }
std::uint16_t ZPrepassShaderIndex() { return T().zPrepassIndex; }
int LiveShaderCount() { return T().liveCount; }
int ShaderHighWaterMark() { return T().highWater; }

}  // namespace ShaderCore
