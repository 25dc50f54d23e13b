// Geometry for the device: vertex formats (flag sets) and their layouts, the
// 48-byte Primitive record, the per-frame primitive allocator, the immediate
// builder (quads and strips of full Vertex records into the frame's dynamic
// buffers), batches, and the vertex buffer manager with its 128 keyed pools
// of long-lived buffers for model data.
//
// Dynamic buffers are locked once per frame (discarding), appended to by
// every batch and unlocked before the frame is drawn; pool buffers are
// locked per batch. Vertex declarations are made once per (format, stream
// mode).
//
// Limits refuse, never overrun: a full primitive allocator gives null, and a
// batch that would pass its 8192-vertex allowance, the temporary memories,
// the 32 buffers of a stride slot or the 32 index buffers draws nothing (its
// handles are kNoBuffer) and is counted in GetBufferStats. A stored strip
// with fewer than 3 indices fixes up to an empty primitive. Main thread only.
#ifndef ZANVIL_SHADERCORE_FRAME_PRIMITIVE_BUILDER_H_
#define ZANVIL_SHADERCORE_FRAME_PRIMITIVE_BUILDER_H_

#include <cstddef>
#include <cstdint>

namespace platform::d3d9 {
class VertexDeclaration;
class VertexBuffer;
class IndexBuffer;
}  // namespace platform::d3d9

namespace ShaderCore {

constexpr std::uint32_t kNoBuffer = 0xbad1bad1u;
constexpr std::uint32_t kFreePoolKey = 0xbadcbadcu;
constexpr std::uint32_t kDynamicHandle = 0x80000000u;
constexpr std::uint32_t kWorkAreaHandle = 0xFFFFFFFEu;  // -2: the blend-shape work areas
constexpr int kBufferPools = 128;
constexpr int kStrideSlots = 16;
constexpr int kBuffersPerSlot = 32;
constexpr std::uint32_t kVerticesPerBuffer = 8192;
constexpr std::uint32_t kIndexBufferBytes = 131072;
constexpr std::uint32_t kPrimitiveAllocatorBytes = 2097152;
constexpr std::uint32_t kTempVertexBytes = 786432;
constexpr std::uint32_t kTempIndexBytes = 131072;

// Vertex format flags.
enum VertexFormatFlag : std::uint32_t {
  kFormatPosition = 0x2,
  kFormatColour = 0x8,
  kFormatPackedSet0 = 0x10,
  kFormatFloatSet0 = 0x100,
  kFormatFloatNormal = 0x1000,
  kFormatPackedNormal = 0x2000,
  kFormatTangent = 0x8000,
  kFormatBinormal = 0x10000,
  kFormatSkin = 0x20000,
  kFormatPosition4 = 0x20000000,
  kFormatColour2 = 0x40000000,
};

struct Vertex {
  float x, y, z;
  float w;
  float set0U, set0V;
  float set1U, set1V;
  float set2U, set2V, set3U, set3V;
  std::uint32_t colour;
  std::uint32_t colour2;
  float nx, ny, nz;
  float bx, by, bz;
  float tx, ty, tz;
};
static_assert(sizeof(Vertex) == 92, "23 four-byte fields");

// A packed texture set is written as the raw 32 bits of its U field: two
// signed 16-bit values with 4096 = 1.0, U in the low half. Storing plain
// floats there samples garbage, so callers of packed formats go through this.
void SetPackedTexCoords(Vertex* vertex, int set, float u, float v);

// Stored in model files too, so the layout is fixed; the two source fields
// are 32-bit offsets that only the model loader resolves.
struct Primitive {
  std::uint8_t tag0;
  std::uint8_t tag1;
  std::uint8_t reserved[6];
  std::uint32_t format;
  std::uint32_t spare;
  std::uint32_t vertexBuffer;
  std::uint32_t indexBuffer;
  std::uint32_t batchFormat;
  std::uint16_t startIndex;
  std::uint16_t primitiveCount;
  std::uint16_t baseVertex;
  std::uint16_t indexCount;
  std::uint8_t stride;
  std::uint8_t type;
  std::uint16_t vertexCount;
  std::uint32_t sourceVertices;
  std::uint32_t sourceIndices;
};
static_assert(sizeof(Primitive) == 48, "the stored primitive is 48 bytes");

struct PrimitiveBuilder {
  Primitive* primitive = nullptr;
  std::uint8_t open = 0;
  std::uint32_t format = 0;
  std::uint16_t count = 0;
};

// Formats and declarations.
std::uint32_t VertexFormatSize(std::uint32_t format);
std::uint32_t VertexStride(std::uint32_t format);
std::uint16_t CompactVertexFormat(std::uint32_t format);
// The stride slot of a stride (-1 for strides no slot takes).
int StrideSlot(std::uint32_t stride);
platform::d3d9::VertexDeclaration* CreateVertexDeclaration(std::uint32_t format, std::uint32_t streamMode);
platform::d3d9::VertexDeclaration* CachedVertexDeclaration(std::uint32_t format, std::uint32_t streamMode);
void BindVertexStreams(std::uint32_t format, std::uint32_t streamMode, std::uint32_t vertexBuffer,
                       std::uint32_t stride, std::uint32_t secondBuffer, std::uint32_t secondStride);
// Forgets what stream 0 and the index buffer hold (the frame's draw-state cache).
void ForgetBoundStreams();
bool SetStreamSourceByHandle(std::uint32_t vertexBuffer, std::uint32_t stride, std::uint32_t offset,
                             std::uint32_t stream);
bool SetIndicesByHandle(std::uint32_t indexBuffer);
// The device objects behind handles (null for none, dynamic buffers not in
// use this frame, or handles out of range).
platform::d3d9::VertexBuffer* VertexBufferOf(std::uint32_t handle);
platform::d3d9::IndexBuffer* IndexBufferOf(std::uint32_t handle);

// Primitive allocator.
void* AllocPrimitiveMemory(std::uint32_t size);
void MarkPrimitiveAllocator();
void RewindPrimitiveAllocator();

// Builder.
bool BeginPrimitive(PrimitiveBuilder* builder, std::uint32_t format);
void AddQuad(PrimitiveBuilder* builder, const Vertex& a, const Vertex& b, const Vertex& c, const Vertex& d);
void AddQuadArray(const Vertex vertices[4], PrimitiveBuilder* builder);
void AddStrip(const Vertex* vertices, PrimitiveBuilder* builder, std::uint32_t count);
Primitive* EndPrimitive(PrimitiveBuilder* builder);

// Batches.
bool BeginPrimitiveBatch(Primitive* primitive, bool dynamic, bool noIndices);
bool LockBatchBuffers(Primitive* primitive);
bool AddVertices(const void* vertices, std::uint32_t count);
bool WriteVertices(const Vertex* vertices, std::uint32_t count);
bool WriteQuadVertices(const Vertex vertices[4]);
bool AddIndices(const std::uint16_t* indices, std::uint32_t count);
void EndPrimitiveBatch();
// baseOffset is added to the two buffer fields as the stored layout asks.
void FixupStoredPrimitive(std::uint32_t baseOffset, Primitive* primitive);

// Vertex buffer manager.
void InitVertexBufferManager();
void ShutdownVertexBufferManager();
// Creates the primitive allocator and starts the buffer manager; false when
// the allocator's block cannot be had.
bool ResetScene();
void ReleaseScene();
int FindOrCreateBufferPool(std::uint32_t key);
void ReleaseBufferPool(std::uint32_t bufferHandle);
// Releases the pool made for `key`; nothing when no pool has it.
void ReleaseBufferPoolByKey(std::uint32_t key);
void ResetDynamicBuffers();
void UnlockDynamicBuffers();
void ReleaseDynamicBuffers();

struct BufferStats {
  int poolsInUse = 0;
  int refusedPrimitives = 0;  // allocator full
  int refusedBatches = 0;     // no buffer space, or over the vertex or index allowance
  int declarations = 0;
};
BufferStats GetBufferStats();

}  // namespace ShaderCore

#endif  // ZANVIL_SHADERCORE_FRAME_PRIMITIVE_BUILDER_H_
