/*
 * Hands out per-frame scratch memory from two alternating halves of one block, and keeps in it the
 * draw commands submitted against the render targets. Start gets the block from the allocator,
 * InitFrameMemory splits it, and LayOutFrameHalf prepares the half that the frame number's parity
 * selects. From there AllocFrame moves a cursor through that half; nothing is freed singly, so a
 * pointer holds only until its half is laid out again. SubmitDrawCommand copies commands into the
 * half and links them by object and target, or by layer slot for ordered objects. A target must
 * exist and be current before commands for it are kept. All of this state lives in the FrameState
 * behind F().
 */
#include "shadercore/frame/frame_memory.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>

#include "framework/memory/allocator.h"
#include "shadercore/device/device.h"
#include "shadercore/frame/frame_internal.h"
#include "shadercore/frame/frame_state_internal.h"
#include "shadercore/frame/primitive_builder.h"
#include "shadercore/frame/projections.h"
#include "shadercore/frame/vertex_shaders.h"
#include "shadercore/textures/texture_manager.h"

namespace ShaderCore {

namespace {

constexpr const char* kSceneSource = "zorm_shadercore/dev/src/PC/scene";

// Null before Start and again after Shutdown; CoreAlloc then returns null and CoreFree does
// nothing.
ITaggedAllocator* g_allocator = nullptr;

// Rounds up by adding alignment - 1 and masking the low bits, so alignment must be a power of two.
// With 64, 0x1041 becomes 0x1080 and 0x1040 stays.
std::uint8_t* AlignPointer(std::uint8_t* p, std::size_t alignment) {
  const auto value = reinterpret_cast<std::uintptr_t>(p);
  return reinterpret_cast<std::uint8_t*>((value + alignment - 1) &
                                         ~(static_cast<std::uintptr_t>(alignment) - 1));
}

// Smallest e with 2^e >= value: 640 gives 10, 512 gives 9, and 1, 0 or a negative value give 0.
// The shift is done in 64 bits so that e = 31 does not overflow.
std::uint8_t Log2Ceiling(std::int32_t value) {
  std::uint8_t e = 0;
  while (e < 31 && (std::int64_t{1} << e) < value) ++e;
  return e;
}

bool ValidSlot(int slot) { return slot >= 0 && slot < kRenderTargetSlots; }

}  // namespace

namespace internal {

ITaggedAllocator* CoreAllocator() { return g_allocator; }
void SetCoreAllocator(ITaggedAllocator* allocator) { g_allocator = allocator; }

void* CoreAlloc(std::size_t size, const char* name, const char* file, std::size_t alignment) {
  if (g_allocator == nullptr) return nullptr;
  // The parameters form a chain in which each points to the one made before it, and the allocator
  // receives the last. They live on this stack frame, so the chain is valid only during the call.
  AllocParam fileParam(AllocTag::File, file);
  AllocParam alignParam(AllocTag::Alignment, alignment, &fileParam);
  AllocParam nameParam(AllocTag::Name, name, &alignParam);
  return g_allocator->AllocWithParams(size, &nameParam);
}

void CoreFree(void* block, std::size_t size) {
  if (g_allocator != nullptr && block != nullptr) g_allocator->Free(block, size);
}

// Built on first use and kept for the life of the process, so Shutdown followed by Start meets the
// same object; InitFrameMemory therefore resets the fields itself.
FrameState& F() {
  static FrameState f;
  return f;
}

// Restarts the half for the current frame number, which makes everything allocated there two
// frames earlier invalid. The other half is left alone, its texture-use table included, because
// IsTextureUsedRecently still reads it.
void LayOutFrameHalf() {
  FrameState& f = F();
  const int half = static_cast<int>(f.frameNumber % 2);
  std::uint8_t* start = f.halves[half];
  f.cursor = start;
  f.end = start + f.halfSize;
  // Guard words mark the end of the half for inspection.
  const std::size_t guardAt = (f.halfSize & ~static_cast<std::size_t>(7)) - 8;
  const std::uint32_t guards[2] = {0x89abcdefu, 0x01234567u};
  std::memcpy(start + guardAt, guards, 8);
  // The end moves down to the guard words so that no allocation can overwrite them. A half of
  // 16384 bytes has its guards at 16376 and its usable end there too.
  f.end = start + guardAt;
  f.cursor = AlignPointer(f.cursor, 64);
  f.textureUse[half] = f.cursor;
  // One byte per texture slot, with slot kMaxTextures itself included, hence the + 1. The table
  // must start at zero, since a nonzero byte means the texture was used in this frame.
  std::memset(f.cursor, 0, kMaxTextures + 1);
  // Rounds the table's kMaxTextures + 1 bytes up to a multiple of 64, which keeps the identity
  // matrix after it aligned.
  f.cursor += (kMaxTextures + 64) & ~63;
  f.cursor = AlignPointer(f.cursor, 64);
  f.identity = reinterpret_cast<float*>(f.cursor);
  std::memcpy(f.identity, &cMatrix::kIdentity.m[0][0], 64);
  f.cursor += 64;
  // Usage figures count from here, so the table and the identity matrix are not part of
  // usedThisFrame.
  f.frameStart = f.cursor;
}

// Clearing targetBits is enough to empty the per-object lists: their heads and tails keep old
// pointers, but SubmitDrawCommand trusts them only when the bit is set. The ordered lists have no
// such bit, so their pointers are cleared.
void ResetCommandLists() {
  FrameState& f = F();
  f.targetBits.fill(0);
  f.orderedHead.fill(nullptr);
  f.orderedTail.fill(nullptr);
}

}  // namespace internal

using internal::F;
using internal::FrameState;

bool Start(std::uint32_t memorySize, ITaggedAllocator* allocator) {
  if (allocator == nullptr) return false;
  internal::SetCoreAllocator(allocator);
  // Half of memorySize is used, and the 127 spare bytes let the start move up to a 128-byte
  // boundary without losing any of it. InitFrameMemory halves it again: 0x100000 gives two frame
  // halves of 0x40000 each.
  const std::size_t bytes = memorySize / 2 + 127;
  AllocParam file(AllocTag::File, kSceneSource);
  AllocParam name(AllocTag::Name, "ShaderCore::", &file);
  void* block = allocator->AllocWithParams(bytes, &name);
  if (block == nullptr) return false;
  // The address as allocated is kept, not the aligned one, because the allocator must get back the
  // pointer and size it handed out.
  F().ownedBlock = block;
  F().ownedSize = bytes;
  if (!InitFrameMemory(memorySize / 2, AlignPointer(static_cast<std::uint8_t*>(block), 128))) {
    allocator->Free(block, bytes);
    F().ownedBlock = nullptr;
    return false;
  }
  return true;
}

// Takes a block the caller provides; Shutdown frees only a block recorded in ownedBlock. Fails
// when already initialised, when block is null or when a half would be too small.
bool InitFrameMemory(std::uint32_t size, void* block) {
  FrameState& f = F();
  if (f.initialised || block == nullptr) return false;
  // Each half is cut down to whole 4096-byte units, so the tail of an odd-sized block goes unused.
  // The smallest size accepted is 32768, which gives two halves of 16384.
  const std::size_t half = (size / 2) & ~static_cast<std::size_t>(4095);
  if (half < 16384) return false;
  auto* base = static_cast<std::uint8_t*>(block);
  std::memset(base, 0, half * 2);
  f.halves[0] = base;
  f.halves[1] = base + half;
  f.halfSize = half;
  f.cursor = base;
  f.end = base + half;
  // The head and tail tables are allocated once and reused by later initialisations; only their
  // contents are reset.
  if (!f.heads) f.heads = std::make_unique<FrameState::TargetLists>();
  if (!f.tails) f.tails = std::make_unique<FrameState::TargetLists>();
  for (auto& list : *f.heads) list.fill(nullptr);
  for (auto& list : *f.tails) list.fill(nullptr);
  for (int i = 0; i < kRenderTargetSlots; ++i) {
    f.targets[i] = RenderTarget();
    f.pixelProjection[i] = cMatrix::kIdentity;
    f.cameraProjection[i] = cMatrix::kIdentity;
    f.cullViewProjection[i] = cMatrix::kIdentity;
    f.perspective[i] = false;
  }
  f.usedMask = 0;
  f.currentTarget = 0;
  internal::ResetCommandLists();
  f.frameNumber = f.oldestInFlight = f.framesDrawn = 0;
  f.lodBias = 0.0f;
  f.stats = FrameMemoryStats();
  // Set before the layout and the scene reset because AllocFrame refuses every request while it is
  // false. It is taken back if the scene reset fails.
  f.initialised = true;
  internal::LayOutFrameHalf();
  if (!ResetScene()) {
    ReleaseScene();
    f.initialised = false;
    return false;
  }
  return true;
}

// The scene, surfaces and built-in shaders are released while the block and the allocator are
// still there. The allocator pointer is cleared last, since CoreFree does nothing without it. A
// second call returns at once.
void Shutdown() {
  FrameState& f = F();
  if (!f.initialised) return;
  ReleaseScene();
  RenderSurfaceManager::ReleaseAll();
  RenderSurfaceManager::Current() = nullptr;
  ReleaseBuiltinShaders();
  if (f.ownedBlock != nullptr) internal::CoreFree(f.ownedBlock, f.ownedSize);
  f.ownedBlock = nullptr;
  f.initialised = false;
  f.frameOpen = false;
  internal::SetCoreAllocator(nullptr);
}

bool IsStarted() { return F().initialised; }

void AlignScratch() {
  FrameState& f = F();
  // Clamped to the end, because rounding up near the end of the half could carry the cursor past
  // it.
  if (f.cursor != nullptr) f.cursor = std::min(AlignPointer(f.cursor, 64), f.end);
}

// Takes size bytes from the current half without clearing them, so the caller must fill what it
// reads. A refused request returns null, is counted and leaves the cursor where it was. A size of
// 0 only aligns the cursor.
void* AllocFrame(std::size_t size, std::size_t alignment) {
  FrameState& f = F();
  if (!f.initialised) return nullptr;
  std::uint8_t* at = AlignPointer(f.cursor, alignment);
  // The first test must come first: once alignment has pushed the pointer past the end, end - at
  // is negative and would turn into a huge unsigned size.
  if (at > f.end || size > static_cast<std::size_t>(f.end - at)) {
    ++f.stats.refusedAllocations;
    return nullptr;
  }
  f.cursor = at + size;
  return at;
}

const float* AllocFrameMatrix(const cMatrix& matrix) {
  auto* out = static_cast<float*>(AllocFrame(64));
  if (out != nullptr) std::memcpy(out, &matrix.m[0][0], 64);
  return out;
}

// Builds a 4x4 matrix from parts: the upper 3x3 of rows, column as the fourth element of the first
// three rows, row3 as the last row, and 0.5 in the corner.
const float* AllocFrameMatrixFromBasis(const cMatrix& rows, const cVector& row3, const cVector& column) {
  auto* out = static_cast<float*>(AllocFrame(64));
  if (out == nullptr) return nullptr;
  const float col[3] = {column.x, column.y, column.z};
  for (int r = 0; r < 3; ++r) {
    for (int c = 0; c < 3; ++c) out[4 * r + c] = rows.m[r][c];
    out[4 * r + 3] = col[r];
  }
  out[12] = row3.x;
  out[13] = row3.y;
  out[14] = row3.z;
  out[15] = 0.5f;
  return out;
}

// Copies the first three rows and sets the fourth to 0, 0, 0, 0.5, whatever the source has there.
// The full 64 bytes are still taken.
const float* AllocFrameMatrix3x4(const cMatrix& matrix) {
  auto* out = static_cast<float*>(AllocFrame(64));
  if (out == nullptr) return nullptr;
  std::memcpy(out, &matrix.m[0][0], 48);
  out[12] = out[13] = out[14] = 0.0f;
  out[15] = 0.5f;
  return out;
}

// Returns a pointer to the count, with the vectors starting 4 bytes after it on a 16-byte
// boundary. Three vectors take 16 + 48 = 64 bytes. With a count of 0, vectors is not read and may
// be null.
void* AllocFrameVectors(std::uint32_t count, const cVector* vectors) {
  FrameState& f = F();
  if (!f.initialised) return nullptr;
  // The count sits in the last word of a 16-byte unit, so the vectors after it stay aligned.
  std::uint8_t* unit = AlignPointer(f.cursor, 16);
  // Computed in 64 bits: a count of 0x10000000 times 16 would wrap to 0 in 32 bits and pass the
  // space check.
  const std::uint64_t bytes = 16 + std::uint64_t{count} * 16;
  if (unit > f.end || bytes > static_cast<std::uint64_t>(f.end - unit)) {
    ++f.stats.refusedAllocations;
    return nullptr;
  }
  std::memcpy(unit + 12, &count, 4);
  if (count != 0) std::memcpy(unit + 16, vectors, 16 * static_cast<std::size_t>(count));
  f.cursor = unit + bytes;
  return unit + 12;
}

// Writes a 16-byte header followed by one entry per primitive. The header holds the letters MH,
// the count at byte 2, and the first primitive's format and spare at bytes 8 and 12. Entries store
// the primitive pointers, so the primitives must outlive the block's use.
const void* SubmitMatrixPalette(const Primitive* const* primitives, const std::uint32_t* flags,
                                std::uint32_t count) {
  // The count is stored in 16 bits, hence the upper limit. Only the first primitive is checked for
  // null, because only that one is read here.
  if (count == 0 || count > 0xFFFF || primitives == nullptr || flags == nullptr || primitives[0] == nullptr) {
    return nullptr;
  }
  const std::size_t bytes = 16 + static_cast<std::size_t>(count) * sizeof(MatrixPaletteEntry);
  auto* block = static_cast<std::uint8_t*>(AllocFrame(bytes));
  if (block == nullptr) return nullptr;
  block[0] = 'M';
  block[1] = 'H';
  const std::uint16_t n = static_cast<std::uint16_t>(count);
  std::memcpy(block + 2, &n, 2);
  std::memcpy(block + 8, &primitives[0]->format, 4);
  std::memcpy(block + 12, &primitives[0]->spare, 4);
  auto* entries = reinterpret_cast<MatrixPaletteEntry*>(block + 16);
  for (std::uint32_t i = 0; i < count; ++i) entries[i] = MatrixPaletteEntry{primitives[i], flags[i]};
  // A zero-size request that moves the cursor to the next 16-byte boundary after the entries.
  AllocFrame(0, 16);
  return block;
}

// Normally the copy in the current half, valid as long as other frame data; before any half has
// been laid out, the static constant stands in.
const float* FrameIdentityMatrix() {
  return F().identity != nullptr ? F().identity : &cMatrix::kIdentity.m[0][0];
}
std::uint32_t GetFrameNumber() { return F().frameNumber; }
std::uint32_t GetOldestFrameInFlight() { return F().oldestInFlight; }

std::uint8_t TextureUseByte(std::uint32_t slot) {
  FrameState& f = F();
  std::uint8_t* use = f.textureUse[f.frameNumber % 2];
  return use != nullptr && slot <= static_cast<std::uint32_t>(kMaxTextures) ? use[slot] : 0;
}

// Overwrites the slot's byte in the current frame's table, so the last value marked wins and 0
// removes the mark.
void MarkTextureUse(const EngineTexture* texture, std::uint8_t value) {
  FrameState& f = F();
  std::uint8_t* use = f.textureUse[f.frameNumber % 2];
  if (use == nullptr || texture == nullptr || texture->slot > kMaxTextures) return;
  use[texture->slot] = value;
}

bool IsTextureUsedRecently(const EngineTexture* texture) {
  FrameState& f = F();
  if (texture == nullptr || texture->slot > kMaxTextures) return false;
  // Looks at every frame from the oldest in flight to the current one, both included; the exit
  // test follows the lookup so that the current frame is not missed. With oldest 6 and current 7
  // it reads tables 0 and 1. The oldest frame must not be ahead of the current one.
  for (std::uint32_t frame = f.oldestInFlight;; ++frame) {
    const std::uint8_t* use = f.textureUse[frame % 2];
    if (use != nullptr && use[texture->slot] != 0) return true;
    if (frame == f.frameNumber) break;
  }
  return false;
}

FrameMemoryStats GetFrameMemoryStats() {
  FrameState& f = F();
  FrameMemoryStats s = f.stats;
  s.halfSize = f.halfSize;
  // Includes the padding lost to alignment, since it is simply the distance the cursor has moved.
  s.usedThisFrame =
      f.cursor != nullptr && f.frameStart != nullptr ? static_cast<std::size_t>(f.cursor - f.frameStart) : 0;
  return s;
}

// ---- draw commands ----

void SubmitDrawCommand(RenderObjectHandle handle, DrawCommand* command) {
  // Copies the command into frame memory and appends it to a list, so the caller's struct may go
  // out of scope afterwards. What its pointers refer to is not copied here and must last until the
  // frame has been executed.
  FrameState& f = F();
  RenderObject* o = GetRenderObject(handle);
  if (o == nullptr || command == nullptr || !f.initialised) return;
  const int t = f.currentTarget;
  // Drops and counts a command when the current target is not in use, which happens after
  // ClearRenderTargetUse until a target is created in that slot again.
  if (!ValidSlot(t) || (f.usedMask & (1u << t)) == 0) {
    ++f.stats.droppedCommands;
    return;
  }
  MarkTextureUse(o->stages[0].texture, 63);
  // When the CPU has done the skinning, the flag is cleared in the caller's own command. This has
  // to come before the form is chosen, as IsLongForm decides from the flags.
  if ((command->flags & kCommandSkinned) && SkinPrimitiveOnCpu(command)) command->flags &= ~kCommandSkinned;
  const bool ordered = o->Type() == kRenderObjectOrdered;
  const bool longForm = IsLongForm(command->flags);
  // A short command gets only its first kShortCommandBytes, so whoever reads it must test the
  // flags before touching a later field. An ordered command always has full size.
  const std::size_t bytes =
      ordered ? sizeof(OrderedDrawCommand) : (longForm ? sizeof(DrawCommand) : kShortCommandBytes);
  auto* copy = static_cast<DrawCommand*>(AllocFrame(bytes, alignof(OrderedDrawCommand)));
  if (copy == nullptr) {
    ++f.stats.droppedCommands;
    return;
  }
  if (ordered) {
    // The unused long-form fields are zeroed rather than left as they were.
    auto* oc = reinterpret_cast<OrderedDrawCommand*>(copy);
    *oc = OrderedDrawCommand();
    std::memcpy(static_cast<void*>(copy), command, longForm ? sizeof(DrawCommand) : kShortCommandBytes);
    oc->handle = static_cast<std::uint16_t>(handle);
    // Keeps bits 15 to 30 of the flags: 0x8000 becomes 1, and bit 31 is cut off by the 16-bit
    // cast.
    oc->flagsHigh = static_cast<std::uint16_t>(command->flags >> 15);
    oc->target = t;
    copy->next = nullptr;
    const std::uint32_t slot = o->LayerSlot();
    // One bit per target in a byte, so kRenderTargetSlots must not exceed 8. For an ordered object
    // the bit does not mean that heads and tails have an entry.
    f.targetBits[static_cast<std::uint16_t>(handle)] |= static_cast<std::uint8_t>(1u << t);
    if (slot < static_cast<std::uint32_t>(kLayerSlots)) {
      // Ordered commands of all objects and targets in a layer share one list, appended at the
      // tail to keep submission order. That is why each carries its own handle and target.
      if (f.orderedHead[slot] == nullptr) {
        f.orderedHead[slot] = oc;
      } else {
        f.orderedTail[slot]->command.next = copy;
      }
      f.orderedTail[slot] = oc;
    }
    return;
  }
  std::memcpy(static_cast<void*>(copy), command, bytes);
  copy->next = nullptr;
  const std::uint16_t h = static_cast<std::uint16_t>(handle);
  std::uint8_t& bits = f.targetBits[h];
  // The bit decides, not the head pointer, which may still point into an earlier frame's memory.
  // The first command for this object and target starts a new list; later ones go behind the tail.
  if ((bits & (1u << t)) == 0) {
    bits = static_cast<std::uint8_t>(bits | (1u << t));
    (*f.heads)[t][h] = copy;
  } else {
    (*f.tails)[t][h]->next = copy;
  }
  (*f.tails)[t][h] = copy;
}

void SubmitPrimitive(std::uint32_t flags, RenderObjectHandle handle, const Primitive* primitive) {
  DrawCommand command;
  command.matrix = FrameIdentityMatrix();
  command.flags = flags | kCommandScreenSpace;
  command.primitive = primitive;
  SubmitDrawCommand(handle, &command);
}

void SubmitMeshDraw(std::uint32_t flags, DrawCommand* command, RenderObjectHandle handle1,
                    RenderObjectHandle handle2, const Primitive* primitive2, const float* matrix2,
                    const float* bones, const void* palette, const float* blockB2, std::uint32_t colour2) {
  if (command == nullptr) return;
  // Copied before the first submission because SubmitDrawCommand can change the flags in *command,
  // while the second draw is built from the values the caller passed.
  const DrawCommand first = *command;
  SubmitDrawCommand(handle1, command);
  DrawCommand second;
  second.matrix = matrix2;
  second.flags = flags | 0x8000 | kCommandColour | 0x400000;
  second.primitive = primitive2;
  second.colour = colour2;
  second.blockB = blockB2;
  if (bones != nullptr) {
    second.flags |= kCommandSkinned;
    second.blockC = bones;
    second.blockD = palette;
  }
  if (!FallbackPath() && (first.flags & kCommandBlockC)) {
    RenderObject* o = GetRenderObject(handle1);
    second.flags |= kCommandBlockC;
    second.blockC = first.blockC;
    // Taken from the first handle's object although the second handle draws with it; null if the
    // first handle has no object.
    second.blockD = o != nullptr ? o->pixelBlock : nullptr;
  }
  SubmitDrawCommand(handle2, &second);
}

// Queued like a draw for the current target, so it takes its place behind the commands already in
// the same list.
void SubmitTargetResolve(RenderObjectHandle handle) {
  DrawCommand command;
  command.flags = kCommandResolve;
  SubmitDrawCommand(handle, &command);
}

void SubmitEmptyCommand(RenderObjectHandle handle) {
  DrawCommand command;
  command.flags = kCommandEmpty;
  SubmitDrawCommand(handle, &command);
}

// ---- render targets ----

int CreateRenderTarget(const char* name, int x, int y, int width, int height, std::uint32_t flags,
                       int parentSlot, int format, int extra, int renderWidth, int renderHeight) {
  FrameState& f = F();
  if (!f.initialised || height == 0 || name == nullptr ||
      std::strlen(name) > static_cast<std::size_t>(kMaxTargetName)) {
    return -1;
  }
  // A name already in use returns its slot unchanged; the size, flags and format passed this time
  // are ignored.
  if (int existing = FindRenderTarget(name); existing >= 0) return existing;
  const int slot = FirstFreeRenderTarget();
  if (slot < 0) return -1;
  // Checked before the slot is marked as used, so a child without a live parent fails without
  // taking a slot.
  if ((flags & kTargetChild) && (!ValidSlot(parentSlot) || (f.usedMask & (1u << parentSlot)) == 0)) return -1;
  f.usedMask |= 1u << slot;
  RenderTarget& t = f.targets[slot];
  t = RenderTarget();
  std::strncpy(t.name, name, kMaxTargetName);
  t.x = x;
  t.y = y;
  t.width = width;
  t.height = height;
  t.format = format;
  t.extra = extra;
  t.widthLog2 = Log2Ceiling(width);
  t.heightLog2 = Log2Ceiling(height);
  t.flags = flags & 0xFFFFF;
  if (flags & kTargetChild) {
    const RenderTarget& p = f.targets[parentSlot];
    // A child inherits its parent's scale. Under a 640-wide parent rendered at 320 the scale is 2,
    // so a child 100 wide has a render width of 50; fractions are cut off.
    t.renderWidth = static_cast<std::int32_t>(static_cast<float>(width) / p.scaleX);
    t.renderHeight = static_cast<std::int32_t>(static_cast<float>(height) / p.scaleY);
    t.scaleX = p.scaleX;
    t.scaleY = p.scaleY;
  } else if ((flags & kTargetRenderSize) && renderWidth > 0 && renderHeight > 0) {
    t.renderWidth = renderWidth;
    t.renderHeight = renderHeight;
    t.scaleX = static_cast<float>(width) / static_cast<float>(renderWidth);
    t.scaleY = static_cast<float>(height) / static_cast<float>(renderHeight);
  } else {
    t.renderWidth = width;
    t.renderHeight = height;
  }
  // A zero render size counts as 1, to avoid dividing by zero in the projection.
  const float rw = t.renderWidth != 0 ? static_cast<float>(t.renderWidth) : 1.0f;
  const float rh = t.renderHeight != 0 ? static_cast<float>(t.renderHeight) : 1.0f;
  cMatrix& pixel = f.pixelProjection[slot];
  pixel = cMatrix{};
  // Maps render pixels to clip space with the translation in the last row: x runs from -1 to 1,
  // and y is flipped to run from 1 down to -1. At 320x240, pixel (160, 120) lands on (0, 0).
  pixel.m[0][0] = 2.0f / rw;
  pixel.m[1][1] = -2.0f / rh;
  pixel.m[2][2] = 0.5f;
  pixel.m[3][0] = -1.0f;
  pixel.m[3][1] = 1.0f;
  pixel.m[3][2] = 0.5f;
  pixel.m[3][3] = 1.0f;
  cMatrix camera;
  SetOrthographic(slot, static_cast<float>(t.renderWidth), &camera, static_cast<float>(t.renderHeight), 1.0f);
  for (auto& tail : (*f.tails)[slot]) tail = nullptr;
  for (auto& head : (*f.heads)[slot]) head = nullptr;
  // The surface.
  if (flags & kTargetChild) {
    RenderTarget& p = f.targets[parentSlot];
    // The parent's position already includes its own parents', so the sum is a position on the
    // shared surface: a child at (10, 10) in a panel at (200, 20) ends up at (210, 30).
    t.x += p.x;
    t.y += p.y;
    t.surface = p.surface;
    t.parent = &p;
  } else {
    // A target with its own surface starts at its corner, so the x and y passed in are ignored.
    t.x = 0;
    t.y = 0;
    // A back buffer target gets 21 whatever was asked for. Others keep 112, 114 or 115 and
    // otherwise get 21 as well, while t.format still holds the requested value.
    const std::uint32_t colourFormat = (flags & kTargetBackBuffer) ? 21u
                                       : (format == 112 || format == 114 || format == 115)
                                           ? static_cast<std::uint32_t>(format)
                                           : 21u;
    t.surface = RenderSurfaceManager::AddEntry(name, flags & 0xc50, static_cast<std::uint32_t>(width),
                                               static_cast<std::uint32_t>(height), colourFormat, true, false);
  }
  return slot;
}

int FindRenderTarget(const char* name) {
  FrameState& f = F();
  if (name == nullptr) return -1;
  for (int i = 0; i < kRenderTargetSlots; ++i) {
    // The use bit is tested first because slots given up by ClearRenderTargetUse keep their old
    // names.
    if ((f.usedMask & (1u << i)) && std::strcmp(f.targets[i].name, name) == 0) return i;
  }
  return -1;
}

void SetRenderTarget(int slot) {
  FrameState& f = F();
  // An unknown or unused slot is ignored and the previous target stays current.
  if (ValidSlot(slot) && (f.usedMask & (1u << slot))) f.currentTarget = slot;
}

// Only the view-projection matrix is stored; a null one leaves the slot's matrix as it was.
void SetTargetMatrices(int slot, const cMatrix*, const cMatrix* viewProjection, const cMatrix*) {
  if (ValidSlot(slot) && viewProjection != nullptr) F().cullViewProjection[slot] = *viewProjection;
}

int GetCurrentRenderTarget() { return F().currentTarget; }

// Only the slot's range is checked here, so a slot no longer in use still reports its last size.
// GetRenderTarget checks the use bit as well.
int GetRenderTargetWidth(int slot) { return ValidSlot(slot) ? F().targets[slot].renderWidth : 0; }
int GetRenderTargetHeight(int slot) { return ValidSlot(slot) ? F().targets[slot].renderHeight : 0; }
std::uint32_t GetSurfaceClearColour(int slot) { return ValidSlot(slot) ? F().targets[slot].viewColour : 0; }

// For a child the position is on the shared surface, and the size is the displayed one, not the
// render size. An invalid slot leaves out untouched.
void GetSurfaceRect(int slot, std::int16_t out[4]) {
  if (!ValidSlot(slot)) return;
  const RenderTarget& t = F().targets[slot];
  out[0] = static_cast<std::int16_t>(t.x);
  out[1] = static_cast<std::int16_t>(t.y);
  out[2] = static_cast<std::int16_t>(t.width);
  out[3] = static_cast<std::int16_t>(t.height);
}

// Frees the slots by their bits alone; the target data and the current target number stay.
void ClearRenderTargetUse() { F().usedMask = 0; }

int FirstFreeRenderTarget() {
  for (int i = 0; i < kRenderTargetSlots; ++i) {
    if ((F().usedMask & (1u << i)) == 0) return i;
  }
  return -1;
}

RenderTarget* GetRenderTarget(int slot) {
  FrameState& f = F();
  return ValidSlot(slot) && (f.usedMask & (1u << slot)) ? &f.targets[slot] : nullptr;
}

std::uint32_t UsedTargetMask() { return F().usedMask; }

const cMatrix& PixelProjection(int slot) {
  return ValidSlot(slot) ? F().pixelProjection[slot] : cMatrix::kIdentity;
}

// Returns a writable reference. For an invalid slot it is a scratch matrix reset to identity on
// each call, so writes through it have no lasting effect.
cMatrix& CameraProjection(int slot) {
  static cMatrix scratch;
  if (ValidSlot(slot)) return F().cameraProjection[slot];
  scratch = cMatrix::kIdentity;
  return scratch;
}

bool& CameraIsPerspective(int slot) {
  static bool scratch;
  scratch = false;
  return ValidSlot(slot) ? F().perspective[slot] : scratch;
}

const cMatrix& CullViewProjection(int slot) {
  return ValidSlot(slot) ? F().cullViewProjection[slot] : cMatrix::kIdentity;
}

}  // namespace ShaderCore
