/*
 * Gathers vertices and indices into primitives and places them in shared Direct3D 9 buffers.
 * ResetScene must run first; it makes the record allocator and the buffer manager ready.
 * BeginPrimitive then takes a record and opens the single global batch, the Add and Write
 * functions fill it, and closing it finds buffer space, copies the data and leaves handles in the
 * record. Those handles are numbers, not pointers, and are resolved again when streams are bound.
 * Dynamic batches share one set of buffers that is reset and reused; static ones go into the pool
 * selected by key.
 */
#include "shadercore/frame/primitive_builder.h"

#include <array>
#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#include "platform/d3d9/device.h"
#include "shadercore/device/device.h"
#include "shadercore/device/state_cache.h"
#include "shadercore/frame/frame_internal.h"

namespace ShaderCore {

namespace d3d9 = platform::d3d9;
using internal::Bound;

namespace {

constexpr const char* kSceneSource = "zorm_shadercore/dev/src/PC/primitive_alloc";
constexpr const char* kBufferSource = "zorm_shadercore/dev/src/PC/vertex_buffer_manager";

// One vertex or index buffer that is filled from front to back by several batches. At most one of
// the two buffer pointers is set, and LockRecord relies on that to choose which one to lock.
struct BufferRecord {
  std::uint32_t capacity = 0;
  std::uint32_t offset = 0;      // write offset
  std::uint8_t* base = nullptr;  // address of offset 0 while locked
  bool locked = false;
  bool used = false;  // has served a batch since the last reset
  d3d9::VertexBuffer* vertices = nullptr;
  d3d9::IndexBuffer* indices = nullptr;
};

// For each stride slot, counts tells how many records are open, and the last open one is the one
// being filled. Records beyond the count may still own a buffer from an earlier use, which is
// taken up again when they are reopened.
struct BufferSet {
  std::uint32_t key = kFreePoolKey;
  std::array<int, kStrideSlots> counts{};
  int indexCount = 0;
  std::array<std::array<BufferRecord, kBuffersPerSlot>, kStrideSlots> vertexBuffers{};
  std::array<BufferRecord, kBuffersPerSlot> indexBuffers{};
};

// The state of the one batch being written. The three pointers of each kind are start, write
// position and exclusive end; they point into the temporary areas, or into locked buffers when the
// vertex count was known beforehand. Once failed is set, writes are refused until the next batch
// begins.
struct Batch {
  Primitive* primitive = nullptr;
  std::uint32_t stride = 0;
  bool open = false;
  bool dynamic = true;
  bool noIndices = false;
  bool known = false;
  bool failed = false;
  std::uint8_t* vertexStart = nullptr;
  std::uint8_t* vertexWrite = nullptr;
  std::uint8_t* vertexEnd = nullptr;
  std::uint8_t* indexStart = nullptr;
  std::uint8_t* indexWrite = nullptr;
  std::uint8_t* indexEnd = nullptr;
};

struct Manager {
  bool started = false;
  std::unique_ptr<std::array<BufferSet, kBufferPools>> pools;
  int current = -1;
  int inUse = 0;
  BufferSet dynamic;
  std::uint8_t* tempVertices = nullptr;
  std::uint8_t* tempIndices = nullptr;
  d3d9::Pool dynamicPool = d3d9::kPoolDefault;
  d3d9::Pool staticPool = d3d9::kPoolManaged;
  std::uint32_t dynamicUsage = 0;
  std::uint32_t staticUsage = 0;
  Batch batch;
  std::vector<d3d9::VertexDeclaration*> declarations;  // 65536 x 2, made on first use
  BufferStats stats;
};

// A linear allocator: current only grows, until a rewind to mark or a scene reset takes everything
// after that point back at once.
struct Allocator {
  std::uint8_t* base = nullptr;
  std::uint32_t size = 0;
  std::uint32_t current = 0;
  std::uint32_t mark = 0;
};

Manager& M() {
  static Manager m;
  return m;
}

Allocator& A() {
  static Allocator a;
  return a;
}

// The place of a flag in this table is its bit in the compact index, so the order must keep its 16
// entries distinct for the declaration cache to work.
constexpr std::uint32_t kCompactOrder[16] = {0x2,    0x8,    0x40000000, 0x10,   0x20,  0x40,
                                             0x80,   0x100,  0x200,      0x400,  0x800, 0x2000,
                                             0x1000, 0x8000, 0x10000,    0x20000};

// Static batches have no set until FindOrCreateBufferPool has selected a pool; null makes the
// space search fail.
BufferSet* SetOf(bool dynamic) {
  Manager& m = M();
  if (dynamic) return &m.dynamic;
  if (!m.pools || m.current < 0) return nullptr;
  return &(*m.pools)[m.current];
}

// Packs the record's place: k in bits 0 to 4, the slot in bits 5 to 8, the pool from bit 9. Pool
// 3, slot 2, buffer 1 gives 1536 + 64 + 1 = 1601. The dynamic set has no pool number, so the
// argument is ignored there.
std::uint32_t VertexHandle(bool dynamic, int pool, int slot, int k) {
  std::uint32_t low = (static_cast<std::uint32_t>(slot) << 5) | static_cast<std::uint32_t>(k);
  return dynamic ? (kDynamicHandle | low) : ((static_cast<std::uint32_t>(pool) << 9) | low);
}

// Index buffers have no stride slot, so the pool starts at bit 5 already: pool 3, buffer 1 gives
// 97. The same number therefore means different things as a vertex and as an index handle.
std::uint32_t IndexHandle(bool dynamic, int pool, int k) {
  return dynamic ? (kDynamicHandle | static_cast<std::uint32_t>(k))
                 : ((static_cast<std::uint32_t>(pool) << 5) | static_cast<std::uint32_t>(k));
}

// The reverse of VertexHandle. Null comes back for the two reserved values, for a dynamic handle
// with any of bits 9 to 30 set, and for a pool number out of range.
BufferRecord* VertexRecord(std::uint32_t handle) {
  Manager& m = M();
  if (handle == kNoBuffer || handle == kWorkAreaHandle) return nullptr;
  const int slot = static_cast<int>((handle >> 5) & 15), k = static_cast<int>(handle & 31);
  if (handle & kDynamicHandle) {
    if ((handle & 0x7FFFFE00u) != 0) return nullptr;
    return &m.dynamic.vertexBuffers[slot][k];
  }
  const std::uint32_t pool = handle >> 9;
  if (pool >= kBufferPools || !m.pools) return nullptr;
  return &(*m.pools)[pool].vertexBuffers[slot][k];
}

BufferRecord* IndexRecord(std::uint32_t handle) {
  Manager& m = M();
  if (handle == kNoBuffer || handle == kWorkAreaHandle) return nullptr;
  const int k = static_cast<int>(handle & 31);
  if (handle & kDynamicHandle) {
    if ((handle & 0x7FFFFFE0u) != 0) return nullptr;
    return &m.dynamic.indexBuffers[k];
  }
  const std::uint32_t pool = handle >> 5;
  if (pool >= kBufferPools || !m.pools) return nullptr;
  return &(*m.pools)[pool].indexBuffers[k];
}

// A locked buffer is unlocked before its reference is dropped. The record is then cleared, so the
// next search creates a new buffer instead of using the old pointer.
void ReleaseRecord(BufferRecord& r) {
  if (r.vertices != nullptr) {
    if (r.locked) r.vertices->Unlock();
    r.vertices->Release();
  }
  if (r.indices != nullptr) {
    if (r.locked) r.indices->Unlock();
    r.indices->Release();
  }
  r = BufferRecord();
}

void ReleaseSet(BufferSet& set) {
  for (auto& slot : set.vertexBuffers) {
    for (BufferRecord& r : slot) ReleaseRecord(r);
  }
  for (BufferRecord& r : set.indexBuffers) ReleaseRecord(r);
  set.counts.fill(0);
  set.indexCount = 0;
}

// Works by division, not by masking, because vertex strides such as 12 or 44 are not powers of
// two.
std::uint32_t AlignUp(std::uint32_t value, std::uint32_t to) { return (value + to - 1) / to * to; }

// Finds room for a batch and returns its handle without advancing the offset; EndPrimitiveBatch
// does that with the bytes really written. Only the last open buffer of the slot is tried, then
// the next one is opened, so gaps at the end of earlier buffers stay unused.
std::uint32_t FindVertexSpace(std::uint32_t vertexCount, std::uint32_t stride, bool dynamic) {
  Manager& m = M();
  if (FallbackPath() && stride == 36) return kNoBuffer;
  const int slot = StrideSlot(stride);
  BufferSet* set = SetOf(dynamic);
  d3d9::Device* device = GetD3DDevice();
  if (slot < 0 || set == nullptr || device == nullptr || vertexCount > kVerticesPerBuffer) return kNoBuffer;
  const std::uint64_t bytes = std::uint64_t{vertexCount} * stride;
  int& count = set->counts[slot];
  if (count > 0) {
    BufferRecord& r = set->vertexBuffers[slot][count - 1];
    // Strides that share a slot also share buffers, so the offset must first move to a multiple of
    // this stride. After two vertices of 16 bytes the offset is 32; a batch of stride 12 starts at
    // 36, which is vertex 3.
    if (r.vertices != nullptr && r.capacity >= bytes + AlignUp(r.offset, stride)) {
      r.offset = AlignUp(r.offset, stride);
      return VertexHandle(dynamic, m.current, slot, count - 1);
    }
  }
  if (count >= kBuffersPerSlot) return kNoBuffer;
  BufferRecord& r = set->vertexBuffers[slot][count];
  const std::uint32_t capacity = stride * kVerticesPerBuffer;
  // A buffer kept from an earlier use may have been made for the smaller stride of the slot, such
  // as 44 where 48 is now needed, and is then too short.
  if (r.vertices != nullptr && r.vertices->Length() < capacity) ReleaseRecord(r);
  if (r.vertices == nullptr &&
      device->CreateVertexBuffer(capacity, dynamic ? m.dynamicUsage : m.staticUsage, 0,
                                 dynamic ? m.dynamicPool : m.staticPool, &r.vertices) != d3d9::kOk) {
    r.vertices = nullptr;
    return kNoBuffer;
  }
  r.offset = 0;
  r.base = nullptr;
  r.locked = false;
  r.capacity = capacity;
  // Counted only once the buffer exists, so a failed creation leaves the set as it was.
  ++count;
  return VertexHandle(dynamic, m.current, slot, count - 1);
}

// Works like FindVertexSpace for 16-bit indices. No alignment is needed, since every batch adds an
// even number of bytes.
std::uint32_t FindIndexSpace(std::uint32_t bytes, bool dynamic) {
  Manager& m = M();
  BufferSet* set = SetOf(dynamic);
  d3d9::Device* device = GetD3DDevice();
  if (set == nullptr || device == nullptr || bytes > kIndexBufferBytes) return kNoBuffer;
  int& count = set->indexCount;
  if (count > 0) {
    BufferRecord& r = set->indexBuffers[count - 1];
    // Dynamic index buffer 0 serves only the frame's first batch.
    const bool reuse = !(dynamic && count == 1 && r.used);
    if (reuse && r.indices != nullptr && r.capacity >= bytes + r.offset)
      return IndexHandle(dynamic, m.current, count - 1);
  }
  if (count >= kBuffersPerSlot) return kNoBuffer;
  BufferRecord& r = set->indexBuffers[count];
  if (r.indices == nullptr &&
      device->CreateIndexBuffer(kIndexBufferBytes, dynamic ? m.dynamicUsage : m.staticUsage,
                                d3d9::kFormatIndex16, dynamic ? m.dynamicPool : m.staticPool,
                                &r.indices) != d3d9::kOk) {
    r.indices = nullptr;
    return kNoBuffer;
  }
  r.offset = 0;
  r.base = nullptr;
  r.locked = false;
  r.used = false;
  r.capacity = kIndexBufferBytes;
  ++count;
  return IndexHandle(dynamic, m.current, count - 1);
}

// Makes the record writable and keeps it so: a record that is already locked is left alone and its
// base stays valid for the next batch.
bool LockRecord(BufferRecord& r, bool dynamic, std::uint32_t size) {
  if (r.locked) return true;
  void* bytes = nullptr;
  const std::uint32_t flags = dynamic ? d3d9::kLockDiscard : d3d9::kLockNoSysLock;
  // A static lock covers just this batch and ends with it. For a dynamic buffer the size is 0,
  // which from offset 0 means the whole buffer in Direct3D 9, so later batches can write through
  // the same lock.
  const std::uint32_t lockSize = dynamic ? 0 : size;
  d3d9::Result result = r.vertices != nullptr ? r.vertices->Lock(r.offset, lockSize, &bytes, flags)
                                              : r.indices->Lock(r.offset, lockSize, &bytes, flags);
  if (result != d3d9::kOk || bytes == nullptr) return false;
  r.locked = true;
  // The lock returns the address of r.offset. Subtracting it gives the address of offset 0, so
  // base plus any later offset is right while the lock lasts.
  r.base = static_cast<std::uint8_t*>(bytes) - r.offset;
  return true;
}

void UnlockRecord(BufferRecord& r) {
  if (!r.locked) return;
  if (r.vertices != nullptr) r.vertices->Unlock();
  if (r.indices != nullptr) r.indices->Unlock();
  r.locked = false;
  r.base = nullptr;
}

// Gives up the current batch: the record is left with no buffers and no primitives, so it draws
// nothing, and the failed flag stops later writes.
void Refuse(Primitive* p) {
  Manager& m = M();
  ++m.stats.refusedBatches;
  m.batch.failed = true;
  if (p != nullptr) {
    p->vertexBuffer = kNoBuffer;
    p->indexBuffer = kNoBuffer;
    p->primitiveCount = 0;
  }
}

void PutFloats(std::uint8_t*& out, const float* values, int count) {
  std::memcpy(out, values, 4u * static_cast<unsigned>(count));
  out += 4 * count;
}

// Writes one vertex in the layout of the format. PutFloats copies from the address of the first
// field, so x, y, z and the other groups must stay consecutive floats in Vertex.
void WriteOne(std::uint8_t* out, const Vertex& v, std::uint32_t format, std::uint32_t stride) {
  std::uint8_t* start = out;
  // Clearing the whole stride first means that bytes no branch below writes are zero and not left
  // over from an earlier batch.
  std::memset(out, 0, stride);
  PutFloats(out, &v.x, 3);
  if (format & kFormatFloatNormal) PutFloats(out, &v.nx, 3);
  if (format & kFormatBinormal) PutFloats(out, &v.bx, 3);
  if (format & kFormatTangent) PutFloats(out, &v.tx, 3);
  if (format & kFormatColour) {
    std::memcpy(out, &v.colour, 4);
    out += 4;
  }
  if (format & kFormatColour2) {
    std::memcpy(out, &v.colour2, 4);
    out += 4;
  }
  for (int set = 0; set < 2; ++set) {
    const float* uv = set == 0 ? &v.set0U : &v.set1U;
    // The packed form takes just the four bytes of the first float, where SetPackedTexCoords has
    // put both coordinates.
    if (format & (0x10u << set)) {
      std::memcpy(out, uv, 4);
      out += 4;
    } else if (format & (0x100u << set)) {
      PutFloats(out, uv, 2);
    }
  }
  (void)start;
}

}  // namespace

namespace internal {
BoundStreams& Bound() {
  static BoundStreams b;
  return b;
}
}  // namespace internal

// Stores two coordinates as signed 16-bit numbers, 4096 to the unit, in the bits of the set's
// first float. For u = 1 and v = 0.5 the halves are 0x1000 and 0x0800, so the bits are 0x08001000.
// The range is -8 to just under 8. A set number other than 0, 1 or 2 goes to the fourth set.
void SetPackedTexCoords(Vertex* vertex, int set, float u, float v) {
  const auto pack = [](float value) -> std::uint32_t {
    const float scaled = value * 4096.0f;
    std::int32_t i;
    // The comparison is negated so that a NaN also lands here and becomes -32768, instead of
    // reaching the conversion to an integer.
    if (!(scaled > -32768.0f)) {
      i = -32768;
    } else if (!(scaled < 32767.0f)) {
      i = 32767;
    } else {
      i = static_cast<std::int32_t>(std::lround(scaled));
    }
    // Going through the unsigned 16-bit type keeps the sign bits of a negative u out of the half
    // that holds v.
    return static_cast<std::uint16_t>(static_cast<std::int16_t>(i));
  };
  const std::uint32_t bits = pack(u) | (pack(v) << 16);
  float* slot = set == 0   ? &vertex->set0U
                : set == 1 ? &vertex->set1U
                : set == 2 ? &vertex->set2U
                           : &vertex->set3U;
  std::memcpy(slot, &bits, 4);
}

// ---- formats ----

std::uint32_t VertexFormatSize(std::uint32_t format) {
  std::uint32_t stride = 0;
  if (format & kFormatPosition) {
    stride += 12;
  } else if (format & kFormatPosition4) {
    stride += 16;
  }
  if (format & kFormatSkin) stride += FallbackPath() ? 4 : 8;
  if (format & kFormatColour) stride += 4;
  if (format & kFormatColour2) stride += 4;
  if ((format & kFormatFloatNormal) && !(format & kFormatPackedNormal)) stride += 12;
  if (format & kFormatTangent) stride += 12;
  if (format & kFormatBinormal) stride += 12;
  for (int i = 0; i < 4; ++i) {
    // The packed bit is tested first, so a set with both bits counts 4 bytes and not 8. WriteOne
    // and CreateVertexDeclaration choose in the same order.
    if (format & (0x10u << i)) {
      stride += 4;
    } else if (format & (0x100u << i)) {
      stride += 8;
    }
  }
  return stride;
}

// Computes a stride from fixed flag bits and is used for stored primitives that carry none. Format
// 0x102, for example, gives 12 + 8 = 20.
std::uint32_t VertexStride(std::uint32_t format) {
  std::uint32_t stride = 0;
  if (format & 0x2) stride += 12;
  if (format & 0x1000) stride += 12;
  if (format & 0x2000) stride += 4;
  if (format & 0x8) stride += (format & kFormatColour2) ? 8 : 4;
  if (format & 0x100) stride += 8;
  if (format & 0x200) stride += 8;
  if (format & 0x10) stride += 4;
  return stride;
}

// Squeezes the scattered format flags into 16 bits for use as a table index. Format 0x10a holds
// 0x2, 0x8 and 0x100, at places 0, 1 and 7, which gives 0x83. Flags missing from the table are
// dropped, so formats that differ only in those get the same index.
std::uint16_t CompactVertexFormat(std::uint32_t format) {
  std::uint16_t index = 0;
  for (int i = 0; i < 16; ++i) {
    if (format & kCompactOrder[i]) index = static_cast<std::uint16_t>(index | (1u << i));
  }
  return index;
}

// Maps a stride to one of 16 slots: 12 and 16 to 0, 20 to 1, 44 and 48 to 7, 52 to 8 and 80 to 15.
// Other strides give -1, and FindVertexSpace then refuses the batch.
int StrideSlot(std::uint32_t stride) {
  if (stride == 12 || stride == 16) return 0;
  if (stride == 48) return 7;
  if (stride < 20 || stride > 80 || stride % 4 != 0) return -1;
  // 44 and 48 share a slot, so the strides above move down by one.
  return static_cast<int>(stride <= 44 ? (stride - 20) / 4 + 1 : (stride - 24) / 4 + 1);
}

d3d9::VertexDeclaration* CreateVertexDeclaration(std::uint32_t format, std::uint32_t streamMode) {
  d3d9::Device* device = GetD3DDevice();
  if (device == nullptr) return nullptr;
  // At most 11 elements and the end marker are written: position, skin, two colours, normal,
  // tangent, binormal and four texture sets.
  d3d9::VertexElement elements[20];
  int n = 0;
  std::uint16_t offset = 0;
  // In stream mode 2 the position is read from stream 1, and the other elements start at offset 0
  // of stream 0.
  const bool split = streamMode == 2;
  const bool four = (format & kFormatPosition4) != 0;
  elements[n++] = {static_cast<std::uint16_t>(split ? 1 : 0),
                   0,
                   static_cast<std::uint8_t>(four ? d3d9::kDeclFloat4 : d3d9::kDeclFloat3),
                   0,
                   d3d9::kUsagePosition,
                   0};
  if (!split) offset = four ? 16 : 12;
  auto add = [&](std::uint8_t type, std::uint8_t usage, std::uint8_t index, std::uint16_t bytes) {
    elements[n++] = {0, offset, type, 0, usage, index};
    offset = static_cast<std::uint16_t>(offset + bytes);
  };
  if (format & kFormatSkin) add(d3d9::kDeclShort4, d3d9::kUsageBlendWeight, 0, 8);
  if (format & kFormatColour) add(d3d9::kDeclColour, d3d9::kUsageColour, 0, 4);
  if (format & kFormatColour2) add(d3d9::kDeclColour, d3d9::kUsageColour, 1, 4);
  if (format & kFormatPackedNormal) {
    add(d3d9::kDeclDec3N, d3d9::kUsageNormal, 0, 4);
  } else if (format & kFormatFloatNormal) {
    add(d3d9::kDeclFloat3, d3d9::kUsageNormal, 0, 12);
  }
  if (format & kFormatTangent) {
    // Without a binormal of its own, the format gets a binormal element at the tangent's offset.
    // The offset is not advanced here, so both read the same 12 bytes.
    if (!(format & kFormatBinormal))
      elements[n++] = {0, offset, d3d9::kDeclFloat3, 0, d3d9::kUsageBinormal, 0};
    add(d3d9::kDeclFloat3, d3d9::kUsageTangent, 0, 12);
  }
  if (format & kFormatBinormal) add(d3d9::kDeclFloat3, d3d9::kUsageBinormal, 0, 12);
  for (std::uint8_t i = 0; i < 4; ++i) {
    if (format & (0x10u << i)) {
      add(d3d9::kDeclShort2, d3d9::kUsageTexCoord, i, 4);
    } else if (format & (0x100u << i)) {
      add(d3d9::kDeclFloat2, d3d9::kUsageTexCoord, i, 8);
    }
  }
  elements[n] = d3d9::kDeclEnd;
  d3d9::VertexDeclaration* declaration = nullptr;
  if (device->CreateVertexDeclaration(elements, &declaration) != d3d9::kOk) return nullptr;
  ++M().stats.declarations;
  return declaration;
}

// Each compact format has two neighbouring entries, the second for stream mode 2: index 0x83 uses
// 262 and 263. The table owns the declarations until the manager shuts down, so callers must not
// release them. A failed creation leaves null and is tried again at the next call.
d3d9::VertexDeclaration* CachedVertexDeclaration(std::uint32_t format, std::uint32_t streamMode) {
  Manager& m = M();
  if (m.declarations.empty()) m.declarations.assign(65536 * 2, nullptr);
  d3d9::VertexDeclaration*& slot =
      m.declarations[CompactVertexFormat(format) * 2u + (streamMode == 2 ? 1u : 0u)];
  if (slot == nullptr) slot = CreateVertexDeclaration(format, streamMode);
  return slot;
}

// Stream 0 is set only when its buffer or stride changes, while the second stream is set on every
// call that names one.
void BindVertexStreams(std::uint32_t format, std::uint32_t streamMode, std::uint32_t vertexBuffer,
                       std::uint32_t stride, std::uint32_t secondBuffer, std::uint32_t secondStride) {
  if (d3d9::VertexDeclaration* declaration = CachedVertexDeclaration(format, streamMode)) {
    SetVertexDeclaration(declaration);
  }
  internal::BoundStreams& b = Bound();
  if (vertexBuffer != b.vertexBuffer || stride != b.stride) {
    if (SetStreamSourceByHandle(vertexBuffer, stride, 0, 0)) {
      // Remembered only after the device accepted it, so a failed call is repeated next time.
      b.vertexBuffer = vertexBuffer;
      b.stride = stride;
    }
  }
  if (secondBuffer != kNoBuffer) SetStreamSourceByHandle(secondBuffer, secondStride, 0, 1);
}

// Needed whenever buffers are released: a handle can later stand for a different buffer, and a
// comparison with the remembered one would wrongly skip the binding.
void ForgetBoundStreams() { Bound() = internal::BoundStreams(); }

// A handle that resolves to no buffer returns false and leaves the stream as it was.
bool SetStreamSourceByHandle(std::uint32_t vertexBuffer, std::uint32_t stride, std::uint32_t offset,
                             std::uint32_t stream) {
  d3d9::Device* device = GetD3DDevice();
  d3d9::VertexBuffer* buffer = VertexBufferOf(vertexBuffer);
  if (device == nullptr || buffer == nullptr) return false;
  return device->SetStreamSource(stream, buffer, offset, stride) == d3d9::kOk;
}

// Unlike the stream version, a handle without a buffer passes null on to the device.
bool SetIndicesByHandle(std::uint32_t indexBuffer) {
  d3d9::Device* device = GetD3DDevice();
  if (device == nullptr) return false;
  return device->SetIndices(IndexBufferOf(indexBuffer)) == d3d9::kOk;
}

d3d9::VertexBuffer* VertexBufferOf(std::uint32_t handle) {
  BufferRecord* r = VertexRecord(handle);
  return r == nullptr ? nullptr : r->vertices;
}

d3d9::IndexBuffer* IndexBufferOf(std::uint32_t handle) {
  BufferRecord* r = IndexRecord(handle);
  return r == nullptr ? nullptr : r->indices;
}

// ---- primitive allocator ----

void* AllocPrimitiveMemory(std::uint32_t size) {
  Allocator& a = A();
  const std::uint32_t rounded = AlignUp(size, 4);
  // The middle test catches wrap-around: a size of 0xFFFFFFFE would round to 0. The last one
  // subtracts instead of adding, since current never exceeds size and the difference cannot wrap.
  if (a.base == nullptr || rounded < size || rounded > a.size - a.current) {
    ++M().stats.refusedPrimitives;
    return nullptr;
  }
  void* p = a.base + a.current;
  a.current += rounded;
  return p;
}

// There is one mark, so a second call replaces the first. Rewinding gives up every record taken
// since, and pointers to those must no longer be used.
void MarkPrimitiveAllocator() { A().mark = A().current; }
void RewindPrimitiveAllocator() { A().current = A().mark; }

// ---- builder ----

bool BeginPrimitive(PrimitiveBuilder* builder, std::uint32_t format) {
  // A position alone is replaced by 0x12, whose 0x10 bit adds the packed form of texture set 0.
  if (format == kFormatPosition) format = 0x12;
  builder->open = 0;
  builder->format = format;
  builder->count = 0;
  auto* p = static_cast<Primitive*>(AllocPrimitiveMemory(sizeof(Primitive)));
  builder->primitive = p;
  // On this failure the builder holds no record. If only the batch fails, the record stays, the
  // Add functions ignore the builder, and EndPrimitive still returns a record that draws nothing.
  if (p == nullptr) return false;
  std::memset(p, 0, sizeof(Primitive));
  p->batchFormat = format;
  p->type = d3d9::kPrimitiveTriangleList;
  p->vertexBuffer = kNoBuffer;
  p->indexBuffer = kNoBuffer;
  if (!BeginPrimitiveBatch(p, true, false)) return false;
  builder->open = 1;
  return true;
}

// The corners are given in order round the quad, but a strip zigzags, so the last two change
// places. AddStrip then makes the triangles a, b, d and b, c, d.
void AddQuad(PrimitiveBuilder* builder, const Vertex& a, const Vertex& b, const Vertex& c, const Vertex& d) {
  const Vertex strip[4] = {a, b, d, c};
  AddStrip(strip, builder, 4);
}

// The same quad from an array. WriteQuadVertices swaps the last two corners, so base + 2 is the
// fourth corner and base + 3 the third, which is what the index list below expects.
void AddQuadArray(const Vertex vertices[4], PrimitiveBuilder* builder) {
  if (!builder->open || builder->primitive == nullptr) return;
  const std::uint16_t base = builder->count;
  if (!WriteQuadVertices(vertices)) return;
  const std::uint16_t indices[6] = {
      static_cast<std::uint16_t>(base),     static_cast<std::uint16_t>(base + 1),
      static_cast<std::uint16_t>(base + 2), static_cast<std::uint16_t>(base + 1),
      static_cast<std::uint16_t>(base + 3), static_cast<std::uint16_t>(base + 2)};
  if (!AddIndices(indices, 6)) return;
  builder->count = static_cast<std::uint16_t>(builder->count + 4);
  builder->primitive->primitiveCount = static_cast<std::uint16_t>(builder->primitive->primitiveCount + 2);
}

// Turns a strip into a triangle list, so strips and quads can be mixed in one primitive. Fewer
// than three vertices are ignored without failing the batch.
void AddStrip(const Vertex* vertices, PrimitiveBuilder* builder, std::uint32_t count) {
  if (!builder->open || builder->primitive == nullptr || count < 3) return;
  const std::uint32_t base = builder->count;
  // Indices count from the primitive's first vertex, so the limit applies to all its strips
  // together.
  if (base + count > kVerticesPerBuffer) {
    Refuse(builder->primitive);
    return;
  }
  if (!WriteVertices(vertices, count)) return;
  for (std::uint32_t i = 0; i + 2 < count; ++i) {
    const std::uint16_t a = static_cast<std::uint16_t>(base + i);
    // Every second triangle of a strip runs the other way round. Swapping the last two indices
    // keeps one winding: four vertices give 0, 1, 2 and 1, 3, 2.
    const std::uint16_t tri[3] = {a, static_cast<std::uint16_t>(a + ((i & 1) ? 2 : 1)),
                                  static_cast<std::uint16_t>(a + ((i & 1) ? 1 : 2))};
    if (!AddIndices(tri, 3)) return;
  }
  builder->count = static_cast<std::uint16_t>(base + count);
  builder->primitive->primitiveCount =
      static_cast<std::uint16_t>(builder->primitive->primitiveCount + count - 2);
}

// Closing the batch is what fills in the buffer handles, so the record must not be drawn before
// this call.
Primitive* EndPrimitive(PrimitiveBuilder* builder) {
  Primitive* p = builder->primitive;
  if (p == nullptr) return nullptr;
  p->tag0 = 'P';
  p->tag1 = 'H';
  p->format = builder->format;
  if (builder->open) EndPrimitiveBatch();
  builder->open = 0;
  return p;
}

// ---- batches ----

bool BeginPrimitiveBatch(Primitive* primitive, bool dynamic, bool noIndices) {
  Manager& m = M();
  Batch& b = m.batch;
  b = Batch();
  if (primitive == nullptr || !m.started) return false;
  b.stride = VertexFormatSize(primitive->batchFormat);
  primitive->stride = static_cast<std::uint8_t>(b.stride);
  b.primitive = primitive;
  b.dynamic = dynamic;
  b.noIndices = noIndices;
  b.open = true;
  if (b.stride == 0) {
    Refuse(primitive);
    return false;
  }
  if (primitive->vertexCount != 0) {
    b.known = true;
    if (!LockBatchBuffers(primitive)) {
      Refuse(primitive);
      return false;
    }
    return true;
  }
  b.vertexStart = b.vertexWrite = m.tempVertices;
  b.vertexEnd = m.tempVertices +
                std::min<std::uint64_t>(kTempVertexBytes, std::uint64_t{b.stride} * kVerticesPerBuffer);
  if (!noIndices) {
    b.indexStart = b.indexWrite = m.tempIndices;
    b.indexEnd = m.tempIndices + kTempIndexBytes;
  }
  primitive->startIndex = 0;
  return true;
}

// Finds and locks space for the counts in the record and points the batch at it. It does not
// advance the offsets or count a refusal; the callers do both. On failure the record has neither
// handle, so it never refers to half a pair.
bool LockBatchBuffers(Primitive* p) {
  Manager& m = M();
  Batch& b = m.batch;
  const bool dynamic = b.dynamic;
  p->vertexBuffer = FindVertexSpace(p->vertexCount, b.stride, dynamic);
  if (p->vertexBuffer == kNoBuffer) {
    p->indexBuffer = kNoBuffer;
    return false;
  }
  BufferRecord& v = *VertexRecord(p->vertexBuffer);
  if (!LockRecord(v, dynamic, std::uint32_t{p->vertexCount} * b.stride)) {
    p->vertexBuffer = p->indexBuffer = kNoBuffer;
    return false;
  }
  // Exact, because FindVertexSpace aligned the offset to the stride. The indices stay relative to
  // the batch, and the draw adds this value.
  const std::uint32_t baseVertex = v.offset / b.stride;
  // The record keeps 16 bits, and a larger number would wrap and point at other vertices.
  if (baseVertex > 0xFFFF) {
    p->vertexBuffer = p->indexBuffer = kNoBuffer;
    return false;
  }
  p->baseVertex = static_cast<std::uint16_t>(baseVertex);
  v.used = true;
  b.vertexStart = b.vertexWrite = v.base + v.offset;
  b.vertexEnd = v.base + v.capacity;
  if (b.noIndices) {
    p->indexBuffer = kNoBuffer;
    return true;
  }
  p->indexBuffer = FindIndexSpace(std::uint32_t{p->indexCount} * 2, dynamic);
  if (p->indexBuffer == kNoBuffer) {
    p->vertexBuffer = kNoBuffer;
    return false;
  }
  BufferRecord& i = *IndexRecord(p->indexBuffer);
  if (!LockRecord(i, dynamic, std::uint32_t{p->indexCount} * 2)) {
    p->vertexBuffer = p->indexBuffer = kNoBuffer;
    return false;
  }
  i.used = true;
  p->startIndex = static_cast<std::uint16_t>(i.offset / 2);
  b.indexStart = b.indexWrite = i.base + i.offset;
  b.indexEnd = i.base + i.capacity;
  return true;
}

// Takes vertices that already have the batch's byte layout, whereas WriteVertices converts from
// Vertex.
bool AddVertices(const void* vertices, std::uint32_t count) {
  Batch& b = M().batch;
  if (!b.open || b.failed) return false;
  const std::uint64_t bytes = std::uint64_t{count} * b.stride;
  const std::uint64_t limit = std::uint64_t{b.stride} * kVerticesPerBuffer;
  if (bytes > static_cast<std::uint64_t>(b.vertexEnd - b.vertexWrite) ||
      static_cast<std::uint64_t>(b.vertexWrite - b.vertexStart) + bytes > limit) {
    Refuse(b.primitive);
    return false;
  }
  std::memcpy(b.vertexWrite, vertices, bytes);
  b.vertexWrite += bytes;
  return true;
}

bool WriteVertices(const Vertex* vertices, std::uint32_t count) {
  Batch& b = M().batch;
  if (!b.open || b.failed || b.primitive == nullptr) return false;
  const std::uint64_t bytes = std::uint64_t{count} * b.stride;
  const std::uint64_t limit = std::uint64_t{b.stride} * kVerticesPerBuffer;
  if (bytes > static_cast<std::uint64_t>(b.vertexEnd - b.vertexWrite) ||
      static_cast<std::uint64_t>(b.vertexWrite - b.vertexStart) + bytes > limit) {
    Refuse(b.primitive);
    return false;
  }
  for (std::uint32_t i = 0; i < count; ++i) {
    WriteOne(b.vertexWrite, vertices[i], b.primitive->batchFormat, b.stride);
    b.vertexWrite += b.stride;
  }
  return true;
}

bool WriteQuadVertices(const Vertex vertices[4]) {
  const Vertex ordered[4] = {vertices[0], vertices[1], vertices[3], vertices[2]};
  return WriteVertices(ordered, 4);
}

// Returns false without failing the batch when it was opened without indices; running out of room
// does fail it.
bool AddIndices(const std::uint16_t* indices, std::uint32_t count) {
  Batch& b = M().batch;
  if (!b.open || b.failed || b.noIndices) return false;
  const std::uint64_t bytes = std::uint64_t{count} * 2;
  if (bytes > static_cast<std::uint64_t>(b.indexEnd - b.indexWrite)) {
    Refuse(b.primitive);
    return false;
  }
  std::memcpy(b.indexWrite, indices, bytes);
  b.indexWrite += bytes;
  return true;
}

// Closes the batch in every case, so the global state is empty afterwards. Written data is counted
// into the buffers' offsets here, and that is what reserves it against the next batch.
void EndPrimitiveBatch() {
  Manager& m = M();
  Batch& b = m.batch;
  Primitive* p = b.primitive;
  if (!b.open || p == nullptr) {
    b = Batch();
    return;
  }
  if (b.failed) {
    p->vertexBuffer = p->indexBuffer = kNoBuffer;
    p->primitiveCount = 0;
    b = Batch();
    return;
  }
  if (b.known) {
    BufferRecord* v = VertexRecord(p->vertexBuffer);
    BufferRecord* i = IndexRecord(p->indexBuffer);
    if (v != nullptr) v->offset += static_cast<std::uint32_t>(b.vertexWrite - b.vertexStart);
    if (i != nullptr) i->offset += static_cast<std::uint32_t>(b.indexWrite - b.indexStart);
    // Dynamic buffers stay locked for the batches that follow, until UnlockDynamicBuffers or a
    // reset.
    if (!b.dynamic) {
      if (v != nullptr) UnlockRecord(*v);
      if (i != nullptr) UnlockRecord(*i);
    }
    b = Batch();
    return;
  }
  const std::uint32_t vertexBytes = static_cast<std::uint32_t>(b.vertexWrite - b.vertexStart);
  const std::uint32_t vertexCount = vertexBytes / b.stride;
  if (vertexCount == 0) {
    p->vertexBuffer = p->indexBuffer = kNoBuffer;
    p->vertexCount = 0;
    p->indexCount = 0;
    b = Batch();
    return;
  }
  const std::uint32_t indexBytes = b.noIndices ? 0 : static_cast<std::uint32_t>(b.indexWrite - b.indexStart);
  p->vertexCount = static_cast<std::uint16_t>(vertexCount);
  p->indexCount = static_cast<std::uint16_t>(indexBytes / 2);
  // Saved before the call, since LockBatchBuffers moves the batch's pointers from the temporary
  // areas to the locked buffers.
  const std::uint8_t* tempVertices = b.vertexStart;
  const std::uint8_t* tempIndices = b.indexStart;
  if (!LockBatchBuffers(p)) {
    ++m.stats.refusedBatches;
    p->vertexBuffer = p->indexBuffer = kNoBuffer;
    p->primitiveCount = 0;
    b = Batch();
    return;
  }
  std::memcpy(b.vertexStart, tempVertices, vertexBytes);
  BufferRecord* v = VertexRecord(p->vertexBuffer);
  v->offset += vertexBytes;
  BufferRecord* i = IndexRecord(p->indexBuffer);
  if (i != nullptr) {
    std::memcpy(b.indexStart, tempIndices, indexBytes);
    i->offset += indexBytes;
  }
  if (!b.dynamic) {
    UnlockRecord(*v);
    if (i != nullptr) UnlockRecord(*i);
  }
  b = Batch();
}

// Turns the relative handles of a stored primitive into real ones. It must run once per record,
// since a second call would add the offset again. Five indices in a strip give three triangles.
void FixupStoredPrimitive(std::uint32_t baseOffset, Primitive* p) {
  p->vertexBuffer += baseOffset;
  p->indexBuffer += baseOffset;
  // A stored strip shorter than one triangle draws nothing.
  p->primitiveCount = p->indexCount < 3 ? 0 : static_cast<std::uint16_t>(p->indexCount - 2);
  p->baseVertex = 0;
  if (p->stride == 0) p->stride = static_cast<std::uint8_t>(VertexStride(p->batchFormat));
}

// ---- manager ----

void InitVertexBufferManager() {
  Manager& m = M();
  if (m.started) return;
  if (!m.pools) m.pools = std::make_unique<std::array<BufferSet, kBufferPools>>();
  for (BufferSet& s : *m.pools) s = BufferSet();
  m.dynamic = BufferSet();
  m.current = -1;
  m.inUse = 0;
  m.tempVertices = static_cast<std::uint8_t*>(
      internal::CoreAlloc(kTempVertexBytes, "ShaderCore::TempDynamicVertexBuffer", kBufferSource));
  m.tempIndices = static_cast<std::uint8_t*>(
      internal::CoreAlloc(kTempIndexBytes, "ShaderCore::TempDynamicIndexBuffer", kBufferSource));
  const bool hardware = HardwareVertexProcessing();
  // Direct3D 9 does not allow dynamic buffers in the managed pool, so they go to the default pool
  // while static ones can be managed. Without hardware vertex processing both live in system
  // memory.
  m.dynamicPool = hardware ? d3d9::kPoolDefault : d3d9::kPoolSystemMem;
  m.staticPool = hardware ? d3d9::kPoolManaged : d3d9::kPoolSystemMem;
  m.dynamicUsage = d3d9::kUsageDynamic | d3d9::kUsageWriteOnly | BufferUsageFlags();
  m.staticUsage = BufferUsageFlags();
  m.stats = BufferStats();
  m.started = m.tempVertices != nullptr && m.tempIndices != nullptr;
}

void ShutdownVertexBufferManager() {
  Manager& m = M();
  if (m.pools) {
    for (BufferSet& s : *m.pools) {
      // Pools with the free key own no buffers, because ReleaseBufferPool empties a set before it
      // marks it free.
      if (s.key != kFreePoolKey) ReleaseSet(s);
      s.key = kFreePoolKey;
    }
  }
  ReleaseDynamicBuffers();
  internal::CoreFree(m.tempVertices, kTempVertexBytes);
  internal::CoreFree(m.tempIndices, kTempIndexBytes);
  m.tempVertices = m.tempIndices = nullptr;
  for (d3d9::VertexDeclaration*& d : m.declarations) {
    if (d != nullptr) d->Release();
    d = nullptr;
  }
  m.declarations.clear();
  m.batch = Batch();
  m.inUse = 0;
  m.current = -1;
  m.started = false;
  ForgetBoundStreams();
}

// Can be called again to start over: the manager and the memory block are kept, and just the
// allocator goes back to its start, which ends the life of every earlier record.
bool ResetScene() {
  Allocator& a = A();
  InitVertexBufferManager();
  if (a.base == nullptr) {
    a.base = static_cast<std::uint8_t*>(
        internal::CoreAlloc(kPrimitiveAllocatorBytes, "ShaderCore::", kSceneSource));
    a.size = a.base == nullptr ? 0 : kPrimitiveAllocatorBytes;
  }
  a.current = a.mark = 0;
  return a.base != nullptr && M().started;
}

void ReleaseScene() {
  Allocator& a = A();
  internal::CoreFree(a.base, a.size);
  a = Allocator();
  ShutdownVertexBufferManager();
}

// Selects the pool that static batches go into from now on, taking a free one for a new key. The
// free key itself is refused, since it marks unused pools.
int FindOrCreateBufferPool(std::uint32_t key) {
  Manager& m = M();
  if (!m.pools || key == kFreePoolKey) return -1;
  for (int i = 0; i < kBufferPools; ++i) {
    if ((*m.pools)[i].key == key) {
      m.current = i;
      return i;
    }
  }
  for (int i = 0; i < kBufferPools; ++i) {
    BufferSet& s = (*m.pools)[i];
    if (s.key != kFreePoolKey) continue;
    s.key = key;
    s.counts.fill(0);
    s.indexCount = 0;
    m.current = i;
    ++m.inUse;
    return i;
  }
  // With every pool taken, the selection stays on the earlier pool, so callers must check the
  // result before they build static batches.
  return -1;
}

// Reads the pool number from bit 9 up, so it needs a vertex handle; index handles keep theirs at
// bit 5. All buffers of the pool go, not just the one named.
void ReleaseBufferPool(std::uint32_t bufferHandle) {
  Manager& m = M();
  if (bufferHandle == kNoBuffer || (bufferHandle & kDynamicHandle) || !m.pools) return;
  const std::uint32_t pool = bufferHandle >> 9;
  if (pool >= kBufferPools) return;
  BufferSet& s = (*m.pools)[pool];
  if (s.key == kFreePoolKey) return;
  ReleaseSet(s);
  s.key = kFreePoolKey;
  --m.inUse;
  // With no pool selected, static batches are refused until the next FindOrCreateBufferPool.
  if (m.current == static_cast<int>(pool)) m.current = -1;
  ForgetBoundStreams();
}

void ReleaseBufferPoolByKey(std::uint32_t key) {
  Manager& m = M();
  if (!m.pools || key == kFreePoolKey) return;
  for (int i = 0; i < kBufferPools; ++i) {
    if ((*m.pools)[i].key == key) {
      // Shifting by 9 forms the handle of the pool's first vertex buffer, which is enough for
      // ReleaseBufferPool.
      ReleaseBufferPool(static_cast<std::uint32_t>(i) << 9);
      return;
    }
  }
}

// Empties the dynamic set but keeps its Direct3D buffers, so refilling creates few new ones. With
// the counts at zero, the searches reopen record 0 first and set its capacity again. Handles from
// before the reset must not be drawn afterwards, since new data will overwrite theirs.
void ResetDynamicBuffers() {
  BufferSet& d = M().dynamic;
  for (auto& slot : d.vertexBuffers) {
    for (BufferRecord& r : slot) {
      UnlockRecord(r);
      r.capacity = 0;
      r.offset = 0;
      r.used = false;
    }
  }
  for (BufferRecord& r : d.indexBuffers) {
    UnlockRecord(r);
    r.capacity = 0;
    r.offset = 0;
    r.used = false;
  }
  d.counts.fill(0);
  d.indexCount = 0;
}

// Must run before drawing from the dynamic buffers, as Direct3D 9 does not draw from a locked one.
// Offsets and counts are kept.
void UnlockDynamicBuffers() {
  BufferSet& d = M().dynamic;
  for (auto& slot : d.vertexBuffers) {
    for (BufferRecord& r : slot) UnlockRecord(r);
  }
  for (BufferRecord& r : d.indexBuffers) UnlockRecord(r);
}

// Unlike the reset, this gives the buffers back to Direct3D, which demands it of default-pool
// resources before a device reset.
void ReleaseDynamicBuffers() {
  ReleaseSet(M().dynamic);
  ForgetBoundStreams();
}

// Returns a copy; the pool count is filled in here because it is kept outside the statistics.
BufferStats GetBufferStats() {
  BufferStats s = M().stats;
  s.poolsInUse = M().inUse;
  return s;
}

}  // namespace ShaderCore
