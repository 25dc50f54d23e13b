// FPM8 model files: one little-endian block, loaded whole and used in place,
// whose references are 32-bit offsets from the start of the file. Loading
// checks every reference and every record, array, name and data range it
// reaches against the block (references strictly inside it, ranges ending at
// or before its end, names terminated inside it, stored primitives on
// 16-byte boundaries), fixes up the stored primitives once each, rotates the
// material words, and copies vertices and indices into one shader-core
// buffer pool whose key the loader hands out and keeps; Unload releases that
// pool by its key.
//
// This build is 64-bit, so references are never turned into addresses: the
// fields keep their offsets (a primitive's vertex and index fields become
// offsets from the start of the file, and after its batch the buffer
// handles; its two source fields hold the file offsets of the first vertex
// and of the indices), and readers resolve them against the block with
// `FpmAt`.
//
// A refused file is reported on the renderer's print channel with the reason
// and the offset; the block may then be partly converted and must not be
// used. Main thread only.
#ifndef ZANVIL_RENDER_MODELS_FPM_LOADER_H_
#define ZANVIL_RENDER_MODELS_FPM_LOADER_H_

#include <cstdint>

namespace RFW {

constexpr std::uint32_t kFpmHeaderBytes = 16;
constexpr std::uint32_t kFpmModelBytes = 160;
constexpr std::uint32_t kFpmGroupBytes = 48;
constexpr std::uint32_t kFpmLodBytes = 64;
constexpr std::uint32_t kFpmMeshBytes = 48;
constexpr std::uint32_t kFpmRigidPartBytes = 8;
constexpr std::uint32_t kFpmMaterialBytes = 16;
constexpr std::uint32_t kFpmTextureEntryBytes = 8;
constexpr std::uint32_t kFpmBlendEntryBytes = 8;
constexpr std::uint32_t kFpmPrimitiveBytes = 48;
constexpr std::uint32_t kFpmVertexLead = 16;

struct FpmLoader {
  static constexpr const char* kMagic = "FPM8";
  static constexpr const char* kExtension = ".FPM";
  static constexpr std::uint32_t kNumber = 128;

  static bool Check(const void* data, std::uint32_t size);
  // data must be 16-byte aligned. False refuses the file.
  static bool Load(void* data, std::uint32_t size);
  static bool Activate(const void* data, std::uint32_t size);
  // Releases the buffer pool of a loaded block; always true.
  static bool Unload(void* data);
};

// The checks and conversions below the model record; false (with the reason
// in *error) refuses the file. Used by Load.
bool FpmRelocate(std::uint8_t* file, std::uint32_t size, std::uint32_t model, std::uint32_t geometry,
                 const char** error, std::uint32_t* errorAt);

// The reason and offset of the last refusal (empty when the last load passed).
const char* FpmLastError();
std::uint32_t FpmLastErrorAt();
// The buffer-pool key a loaded block holds (0: none).
std::uint32_t FpmPoolKey(const void* data);

// A stored offset resolved against its file; null for 0.
template <class T = std::uint8_t>
T* FpmAt(void* file, std::uint32_t offset) {
  return offset == 0 ? nullptr : reinterpret_cast<T*>(static_cast<std::uint8_t*>(file) + offset);
}

}  // namespace RFW

#endif  // ZANVIL_RENDER_MODELS_FPM_LOADER_H_
