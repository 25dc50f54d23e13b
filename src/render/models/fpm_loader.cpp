/*
 * Validates an FPM8 model inside its own file buffer, converts its stored primitives in place and
 * copies their geometry into a buffer pool made for that file. Load checks the header, then
 * FpmRelocate walks the record tree with an FpmWalk; BuildBuffers follows the same tree afterwards
 * without checks of its own, so it may only run after a walk that succeeded. References between
 * records remain offsets from the start of the file. Load, Unload and FpmPoolKey share a map from
 * the buffer's address to its pool key, so the buffer has to stay at that address until Unload.
 */
#include "render/models/fpm_loader.h"

#include <algorithm>
#include <cstring>
#include <iterator>
#include <map>
#include <set>

#include "datamodel/core/stored_offset.h"
#include "services/core/print.h"
#include "shadercore/frame/primitive_builder.h"

namespace RFW {

namespace {

using ShaderCore::Primitive;

// One state serves all loads. Keys start at 1 because FpmPoolKey answers 0 for data that is not
// loaded.
struct LoaderState {
  const char* error = "";
  std::uint32_t errorAt = 0;
  std::uint32_t nextKey = 1;
  std::map<const void*, std::uint32_t> keys;
};

LoaderState& State() {
  static LoaderState state;
  return state;
}

// One pass over a file: every reference and range it reaches, with the first
// fault kept. Fields are read only from records already checked to lie in
// the file.
class FpmWalk {
 public:
  FpmWalk(std::uint8_t* file, std::uint32_t size, std::uint32_t geometry)
      : file_(file), size_(size), geometry_(geometry) {}

  // Answers false so that a check can end in "|| Fail(...)" and its result can be returned
  // straight up through the walk.
  bool Fail(const char* message, std::uint32_t at) {
    if (error_ == nullptr) {
      error_ = message;
      errorAt_ = at;
    }
    return false;
  }
  const char* error() const { return error_; }
  std::uint32_t errorAt() const { return errorAt_; }

  std::uint32_t U32(std::uint32_t at) const { return datamodel::LoadU32(file_ + at); }
  std::uint16_t U16(std::uint32_t at) const {
    // Copied bytewise because nothing guarantees that the field is aligned for a 16-bit read.
    std::uint16_t v;
    std::memcpy(&v, file_ + at, 2);
    return v;
  }
  std::uint8_t U8(std::uint32_t at) const { return file_[at]; }

  // A reference lies strictly inside the file.
  bool Inside(std::uint64_t at) const { return at > 0 && at < size_; }
  bool Span(std::uint64_t at, std::uint64_t bytes, const char* message) {
    // The sum is formed in 64 bits, as a 32-bit one could wrap and pass. In a file of 100 bytes, 4
    // bytes at 96 pass and 4 at 97 fail; an empty range at 100 fails too, since its start must lie
    // inside.
    return (Inside(at) && at + bytes <= size_) || Fail(message, static_cast<std::uint32_t>(at));
  }
  // The offset at `field`, which must be set and inside the file, with
  // `bytes` of room behind it.
  bool Required(std::uint32_t field, std::uint64_t bytes, const char* message, std::uint32_t* out) {
    *out = U32(field);
    // An unset reference is reported at the field itself, as there is no target to name; a bad one
    // is reported at its target.
    if (*out == 0) return Fail(message, field);
    return Span(*out, bytes, message);
  }
  // As Required, but 0 (absent) passes and stays 0.
  bool Optional(std::uint32_t field, std::uint64_t bytes, const char* message, std::uint32_t* out) {
    *out = U32(field);
    return *out == 0 || Span(*out, bytes, message);
  }
  // A zero-terminated name at the offset in `field`.
  bool Name(std::uint32_t field, bool required, const char* message) {
    std::uint32_t at = 0;
    if (!(required ? Required(field, 1, message, &at) : Optional(field, 1, message, &at))) return false;
    // The search for the terminator stops at the end of the file. Only an absent optional name
    // gets here with 0.
    return at == 0 || std::memchr(file_ + at, 0, size_ - at) != nullptr || Fail(message, at);
  }

  // The stored primitive referenced at `field`: checked and fixed up once,
  // however many meshes or rigid parts share it.
  bool PrimitiveAt(std::uint32_t field, const char* message) {
    std::uint32_t at = 0;
    if (!Required(field, kFpmPrimitiveBytes, message, &at)) return false;
    // Both tests are needed: an aligned offset in a buffer that itself starts off a 16-byte
    // boundary would still give a misaligned Primitive after the cast below.
    if (at % 16 != 0 || reinterpret_cast<std::uintptr_t>(file_ + at) % 16 != 0)
      return Fail("stored primitive not on a 16-byte boundary", at);
    // Primitives are 16-aligned, so only the neighbours can overlap.
    auto next = primitives_.lower_bound(at);
    // An exact match was already converted, and its buffer fields no longer count from the
    // geometry block. Going on would check and convert them a second time.
    if (next != primitives_.end() && *next == at) return true;
    if ((next != primitives_.end() && *next < at + kFpmPrimitiveBytes) ||
        (next != primitives_.begin() && *std::prev(next) + kFpmPrimitiveBytes > at)) {
      return Fail("stored primitives overlap", at);
    }
    Primitive* p = reinterpret_cast<Primitive*>(file_ + at);
    // Before the fixup these fields count from the geometry block, afterwards from the start of
    // the file, so the ranges have to be worked out here first.
    const std::uint64_t vertices = std::uint64_t{geometry_} + p->vertexBuffer;
    const std::uint64_t indices = std::uint64_t{geometry_} + p->indexBuffer;
    const std::uint32_t stride = p->stride != 0 ? p->stride : ShaderCore::VertexStride(p->batchFormat);
    // The batch copies vertices at the stride of the batch format.
    const std::uint64_t copied = std::max(stride, ShaderCore::VertexFormatSize(p->batchFormat));
    if (!Span(vertices, kFpmVertexLead + copied * p->vertexCount, "vertex data outside the file") ||
        !Span(indices, std::uint64_t{2} * p->indexCount, "index data outside the file")) {
      return false;
    }
    ShaderCore::FixupStoredPrimitive(geometry_, p);
    primitives_.insert(at);
    return true;
  }

  // Stored as {light-set bit 15, slot 0-14}; in memory rotated left by one.
  void RotateWord(std::uint32_t at) {
    // Levels of detail may share records, and a word rotated twice would be wrong, so each offset
    // is handled once.
    if (!rotated_.insert(at).second) return;
    const std::uint16_t v = U16(at);
    // For example 0x8003, light-set with slot 3, becomes 0x0007: the flag moves to bit 0 and the
    // slot to bits 1 to 15.
    const std::uint16_t r = static_cast<std::uint16_t>((v << 1) | (v >> 15));
    std::memcpy(file_ + at, &r, 2);
  }

  bool Mesh(std::uint32_t mesh) {
    if (!PrimitiveAt(mesh + 32, "mesh without a stored primitive inside the file")) return false;
    std::uint32_t blend = 0;
    if (!Optional(mesh + 36, 8, "blend-shape block outside the file", &blend)) return false;
    if (blend != 0) {
      const std::uint32_t count = U16(blend + 2);
      std::uint32_t entries = 0;
      // Once the block exists its entry array must be set, even with a count of 0. The data
      // reference within an entry, by contrast, may be absent.
      if (!Required(blend + 4, std::uint64_t{count} * kFpmBlendEntryBytes,
                    "blend-shape entries outside the file", &entries)) {
        return false;
      }
      for (std::uint32_t i = 0; i < count; ++i) {
        std::uint32_t shape = 0;
        if (!Optional(entries + i * kFpmBlendEntryBytes, 1, "blend-shape data outside the file", &shape))
          return false;
      }
    }
    // The list is a count byte and that many bone indices: skinning reads them all.
    std::uint32_t bones = 0;
    if (!Optional(mesh + 40, 1, "bone index list outside the file", &bones)) return false;
    // The first check covers just the count byte, so that it can be read here; the second covers
    // the whole list. A count of 4 needs 5 bytes.
    if (bones != 0 && !Optional(mesh + 40, 1u + file_[bones], "bone index list outside the file", &bones))
      return false;
    RotateWord(mesh + 44);
    return true;
  }

  bool Lod(std::uint32_t lod) {
    const std::uint32_t meshCount = U32(lod + 32);
    std::uint32_t meshes = 0;
    if (!Optional(lod + 40, std::uint64_t{meshCount} * kFpmMeshBytes, "mesh array outside the file", &meshes))
      return false;
    // An absent array goes only with a count of 0. BuildBuffers trusts the count and would
    // otherwise read meshes from offset 0.
    if (meshes == 0 && meshCount != 0) return Fail("meshes counted but no mesh array", lod + 40);
    for (std::uint32_t i = 0; i < meshCount; ++i) {
      if (!Spend() || !Mesh(meshes + i * kFpmMeshBytes)) return false;
    }
    const std::uint32_t boneCount = U16(lod + 48), rigidCount = U16(lod + 50);
    std::uint32_t unused = 0, rigid = 0;
    if (!Optional(lod + 52, std::uint64_t{boneCount} * 32, "bone boxes outside the file", &unused) ||
        !Optional(lod + 56, std::uint64_t{boneCount} * 64, "bone matrices outside the file", &unused) ||
        !Optional(lod + 60, std::uint64_t{rigidCount} * kFpmRigidPartBytes, "rigid parts outside the file",
                  &rigid)) {
      return false;
    }
    if (rigid == 0 && rigidCount != 0) return Fail("rigid parts counted but no array", lod + 60);
    for (std::uint32_t k = 0; k < rigidCount; ++k) {
      const std::uint32_t part = rigid + k * kFpmRigidPartBytes;
      std::uint32_t list = 0;
      // Each rigid part lists one primitive reference per bone of this level, so 3 parts and 20
      // bones lead to 60 references.
      if (!Required(part, std::uint64_t{boneCount} * 4, "rigid-part primitive list outside the file", &list))
        return false;
      for (std::uint32_t j = 0; j < boneCount; ++j) {
        if (!Spend() || !PrimitiveAt(list + j * 4, "rigid part without a stored primitive inside the file"))
          return false;
      }
      RotateWord(part + 4);
    }
    return true;
  }

  // Walks are bounded so that arrays aliasing one another cannot multiply
  // the work without end.
  bool Spend() {
    // One budget of 4,194,304 covers the levels of detail, meshes and rigid-part references of a
    // whole walk. BuildBuffers loops over the same records without a counter and depends on this
    // limit as well.
    if (++work_ > kMaxWork) return Fail("too many records", 0);
    return true;
  }

  std::uint8_t* file() const { return file_; }

 private:
  static constexpr std::uint64_t kMaxWork = 1u << 22;
  std::uint8_t* file_;
  std::uint32_t size_;
  std::uint32_t geometry_;
  const char* error_ = nullptr;
  std::uint32_t errorAt_ = 0;
  std::uint64_t work_ = 0;
  // Offsets of the primitives converted so far. The set has to be ordered, because the overlap
  // test looks up the neighbours on either side.
  std::set<std::uint32_t> primitives_;
  std::set<std::uint32_t> rotated_;
};

bool RelocateModel(FpmWalk& w, std::uint32_t model) {
  const std::uint32_t groupCount = w.U32(model + 96), materialCount = w.U32(model + 104),
                      textureCount = w.U32(model + 112), extraCount = w.U32(model + 120),
                      shapeCount = w.U32(model + 132);
  std::uint32_t groups = 0, materials = 0, names = 0;
  // These three arrays must have an offset inside the file even when their count is 0. The record
  // itself was checked by the caller, so its fields can be read directly.
  if (!w.Required(model + 100, std::uint64_t{groupCount} * kFpmGroupBytes, "group array outside the file",
                  &groups) ||
      !w.Required(model + 108, std::uint64_t{materialCount} * kFpmMaterialBytes,
                  "material array outside the file", &materials) ||
      !w.Required(model + 116, std::uint64_t{textureCount} * 4, "texture-name array outside the file",
                  &names)) {
    return false;
  }
  for (std::uint32_t g = 0; g < groupCount; ++g) {
    const std::uint32_t group = groups + g * kFpmGroupBytes;
    const std::uint32_t lodCount = w.U32(group + 32);
    std::uint32_t lods = 0;
    if (!w.Required(group + 36, std::uint64_t{lodCount} * kFpmLodBytes,
                    "level-of-detail array outside the file", &lods)) {
      return false;
    }
    for (std::uint32_t l = 0; l < lodCount; ++l) {
      if (!w.Spend() || !w.Lod(lods + l * kFpmLodBytes)) return false;
    }
  }
  for (std::uint32_t m = 0; m < materialCount; ++m) {
    const std::uint32_t material = materials + m * kFpmMaterialBytes;
    std::uint32_t entries = 0;
    if (!w.Required(material, std::uint64_t{w.U8(material + 4)} * kFpmTextureEntryBytes,
                    "texture-entry list outside the file", &entries)) {
      return false;
    }
  }
  for (std::uint32_t t = 0; t < textureCount; ++t) {
    if (!w.Name(names + t * 4, true, "texture name outside the file or unterminated")) return false;
  }
  std::uint32_t extra = 0, unused = 0;
  // Unlike the arrays above, this table may be missing whatever its count says; the count is then
  // ignored.
  if (!w.Optional(model + 124, std::uint64_t{extraCount} * 4, "extra-data table outside the file", &extra))
    return false;
  if (extra != 0) {
    for (std::uint32_t e = 0; e < extraCount; ++e) {
      if (!w.Optional(extra + e * 4, 1, "extra data outside the file", &unused)) return false;
    }
  }
  if (!w.Optional(model + 144, 1, "blend-shape channel map outside the file", &unused)) return false;
  std::uint32_t shapeNames = 0;
  if (!w.Optional(model + 148, std::uint64_t{shapeCount} * 4, "blend-shape name table outside the file",
                  &shapeNames)) {
    return false;
  }
  if (shapeNames != 0) {
    for (std::uint32_t i = 0; i < shapeCount; ++i) {
      if (!w.Name(shapeNames + i * 4, true, "blend-shape name outside the file or unterminated"))
        return false;
    }
  }
  if (!w.Name(model + 152, false, "locator bone name outside the file or unterminated") ||
      !w.Name(model + 156, false, "lighting bone name outside the file or unterminated")) {
    return false;
  }
  std::uint32_t skeleton = 0;
  if (!w.Optional(model + 128, 32, "skeleton outside the file", &skeleton)) return false;
  if (skeleton != 0) {
    const std::uint32_t bones = w.U16(skeleton);
    std::uint32_t boneNames = 0;
    // The bind matrices follow the 32-byte skeleton header directly, so 50 bones need 32 + 50 * 64
    // = 3232 bytes. The count could be read before this because the header had already been
    // checked.
    if (!w.Span(skeleton, 32 + std::uint64_t{bones} * 64, "skeleton bind matrices outside the file") ||
        !w.Required(skeleton + 4, std::uint64_t{bones} * 4, "bone-name array outside the file", &boneNames)) {
      return false;
    }
    for (std::uint32_t b = 0; b < bones; ++b) {
      if (!w.Name(boneNames + b * 4, true, "bone name outside the file or unterminated")) return false;
    }
    for (std::uint32_t field : {8u, 12u, 16u, 20u}) {
      if (!w.Optional(skeleton + field, 1, "skeleton table outside the file", &unused)) return false;
    }
  }
  return true;
}

// Copies one stored primitive's vertices and indices into the current pool.
// The vertex and index fields hold file offsets here and buffer handles
// afterwards; the two source fields keep the file offsets.
void BuildPrimitive(std::uint8_t* file, std::uint32_t at, std::set<std::uint32_t>& built) {
  // Meshes and rigid parts can share a primitive. On a second visit its buffer fields would hold
  // handles, which must not be read as offsets.
  if (!built.insert(at).second) return;
  Primitive* p = reinterpret_cast<Primitive*>(file + at);
  // Both offsets are taken out before the batch begins, since it replaces the two fields with
  // handles. The vertex offset skips the lead in front of the vertices.
  const std::uint32_t vertices = p->vertexBuffer + kFpmVertexLead, indices = p->indexBuffer;
  p->sourceVertices = vertices;
  p->sourceIndices = indices;
  if (ShaderCore::BeginPrimitiveBatch(p, false, false)) {
    ShaderCore::AddVertices(file + vertices, p->vertexCount);
    ShaderCore::AddIndices(reinterpret_cast<const std::uint16_t*>(file + indices), p->indexCount);
    ShaderCore::EndPrimitiveBatch();
  } else {
    // Without a batch the fields would still hold file offsets, which later code could take for
    // handles.
    p->vertexBuffer = p->indexBuffer = ShaderCore::kNoBuffer;
  }
}

void BuildBuffers(FpmWalk& w, std::uint32_t model) {
  std::set<std::uint32_t> built;
  const std::uint32_t groups = w.U32(model + 100), groupCount = w.U32(model + 96);
  for (std::uint32_t g = 0; g < groupCount; ++g) {
    const std::uint32_t group = groups + g * kFpmGroupBytes;
    const std::uint32_t lods = w.U32(group + 36), lodCount = w.U32(group + 32);
    for (std::uint32_t l = 0; l < lodCount; ++l) {
      const std::uint32_t lod = lods + l * kFpmLodBytes;
      const std::uint32_t meshes = w.U32(lod + 40), meshCount = w.U32(lod + 32);
      for (std::uint32_t m = 0; m < meshCount; ++m)
        BuildPrimitive(w.file(), w.U32(meshes + m * kFpmMeshBytes + 32), built);
      const std::uint32_t boneCount = w.U16(lod + 48), rigidCount = w.U16(lod + 50), rigid = w.U32(lod + 60);
      // Bones form the outer loop, so the primitives of all rigid parts for bone 0 enter the pool
      // before those for bone 1.
      for (std::uint32_t j = 0; j < boneCount; ++j) {
        for (std::uint32_t k = 0; k < rigidCount; ++k) {
          const std::uint32_t list = w.U32(rigid + k * kFpmRigidPartBytes);
          BuildPrimitive(w.file(), w.U32(list + j * 4), built);
        }
      }
    }
  }
}

bool Refuse(const char* message, std::uint32_t at) {
  LoaderState& s = State();
  // Only the pointer is kept, so the message must outlive the call; the callers here pass string
  // literals, directly or through the walk.
  s.error = message;
  s.errorAt = at;
  Plim::PrintChannel(Plim::kPrintChQvglRend, "FPM8 model refused: %s (offset %u)\n", message, at);
  return false;
}

}  // namespace

bool FpmLoader::Check(const void* data, std::uint32_t size) {
  return data != nullptr && size >= 4 && std::memcmp(data, kMagic, 4) == 0;
}

bool FpmRelocate(std::uint8_t* file, std::uint32_t size, std::uint32_t model, std::uint32_t geometry,
                 const char** error, std::uint32_t* errorAt) {
  // The record of converted primitives and rotated words lives only as long as this walk. A second
  // call on the same bytes would convert them again, so a file may go through here once.
  FpmWalk w(file, size, geometry);
  const bool ok = w.Span(model, kFpmModelBytes, "model record outside the file") && RelocateModel(w, model);
  if (error != nullptr) *error = ok ? "" : w.error();
  if (errorAt != nullptr) *errorAt = ok ? 0 : w.errorAt();
  return ok;
}

bool FpmLoader::Load(void* data, std::uint32_t size) {
  LoaderState& s = State();
  s.error = "";
  s.errorAt = 0;
  if (!Check(data, size)) return Refuse("not an FPM8 file", 0);
  auto* file = static_cast<std::uint8_t*>(data);
  if (size < kFpmHeaderBytes) return Refuse("file shorter than its header", 0);
  if (datamodel::LoadU32(file + 4) != size) return Refuse("size field differs from the file size", 4);
  const std::uint32_t model = datamodel::LoadU32(file + 8), geometry = datamodel::LoadU32(file + 12);
  if (model == 0 || model >= size) return Refuse("model record outside the file", 8);
  if (geometry == 0 || geometry >= size) return Refuse("geometry block outside the file", 12);
  // This has to come before the walk, which would otherwise convert an already converted file
  // again.
  if (s.keys.count(data) != 0) return Refuse("file loaded twice", 0);
  const char* error = nullptr;
  std::uint32_t errorAt = 0;
  if (!FpmRelocate(file, size, model, geometry, &error, &errorAt)) return Refuse(error, errorAt);
  std::uint32_t key = s.nextKey++;
  // Passes over the key reserved for the free pool, and over 0, which the counter reaches when it
  // wraps.
  if (key == ShaderCore::kFreePoolKey || key == 0) key = s.nextKey++;
  s.keys[data] = key;
  // The pool has to be in place before BuildBuffers, whose batches go into the current pool.
  ShaderCore::FindOrCreateBufferPool(key);
  // A fresh walk that serves only to read fields; its own bookkeeping stays empty.
  FpmWalk w(file, size, geometry);
  BuildBuffers(w, model);
  return true;
}

bool FpmLoader::Activate(const void*, std::uint32_t) { return true; }

bool FpmLoader::Unload(void* data) {
  LoaderState& s = State();
  auto it = s.keys.find(data);
  // Data without a pool, such as a refused file, counts as unloaded already. The file's memory is
  // not freed here in either case.
  if (it == s.keys.end()) return true;
  ShaderCore::ReleaseBufferPoolByKey(it->second);
  // Dropping the entry lets a later file at the same address load, instead of being refused as
  // loaded twice.
  s.keys.erase(it);
  return true;
}

const char* FpmLastError() { return State().error; }
std::uint32_t FpmLastErrorAt() { return State().errorAt; }

std::uint32_t FpmPoolKey(const void* data) {
  auto it = State().keys.find(data);
  return it == State().keys.end() ? 0 : it->second;
}

}  // namespace RFW
