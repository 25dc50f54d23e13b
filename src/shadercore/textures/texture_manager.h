// The engine texture manager: every texture of the program lives in one pool
// of kMaxTextures records, found by base name (no directory or extension,
// 'A'..'Z' without case, cut to 57 characters), counted by reference and
// freed at the start of the frame after its last release. A record loaded by
// name requests its "TGA" resource (an engine image file) and shows the
// "InternalNullTexture" image until the file arrives and again after it
// goes; a file that cannot be read, a first image whose sides are not powers
// of two, or a short file show the "InternalBadTexture" image. Start-up makes
// five placeholders in slots 0 to 4; they are never freed before ReleaseAll.
//
// A full pool (slots 3070 and 3071 are never handed out) answers with the
// "InternalBadTexture" record and a reference to it, counting the failure.
// A record released twice is queued once. A record that shows a copy of
// another (CopyTexture) holds its own reference to the device texture and
// leaves the palette number to the record it copied, so releasing both in
// any order frees each device object once.
//
// A refused file is reported on the renderer's print channel with its name
// and the reason. Main thread only (streaming callbacks included).
#ifndef ZANVIL_SHADERCORE_TEXTURES_TEXTURE_MANAGER_H_
#define ZANVIL_SHADERCORE_TEXTURES_TEXTURE_MANAGER_H_

#include <cstdint>

#include "shadercore/resources/resource_link.h"
#include "shadercore/textures/texture_upload.h"

class IAllocator;

namespace ShaderCore {

constexpr int kMaxTextures = 3072;
constexpr int kUsableTextures = 3070;
class EngineTexture : public ResourceListener {
 public:
  bool OnLoaded(const void* data, std::uint32_t size) override;
  bool OnUnloaded(const void* data, std::uint32_t size) override;
  bool OnRebound(const void* data, std::uint32_t size) override;

  TextureBlock block;
  std::uint16_t referenceCount = 0;
  std::uint16_t slot = 0xFFFF;
  EngineTexture* previous = nullptr;
  EngineTexture* next = nullptr;
  std::uint32_t createFlags = 0;
  std::int16_t firstRenderObject = -1;
  std::int32_t owner = -1;
  char name[kMaxBaseName + 2] = {};
  // Ours: attached to the streaming system, and waiting on the release list.
  bool attached = false;
  bool queued = false;
};

// What a caller's record pointer holds after a successful Release (all bits
// set, as the 32-bit 0xFFFFFFFF was).
EngineTexture* ReleasedTexture();

// Told when a record's mip count changes, so that the render objects that
// use it follow; installed by the render objects.
using TextureLevelsChangedFunction = void (*)(EngineTexture* texture);
void SetTextureLevelsChangedFunction(TextureLevelsChangedFunction function);

class EngineTextureManager {
 public:
  // Once per program; false when already initialised or either argument is
  // null. The allocator gives the placeholders' image memory.
  static bool Init(IAllocator* allocator, void* value);
  static void Reset();
  static void ReleaseAll();
  // Back to the state before Init (tests; the game keeps the manager).
  static void Shutdown();
  static bool IsInitialised();

  static EngineTexture* Find(const char* name, bool ownerOnly);
  static EngineTexture* Load(std::uint32_t flags, const char* name);
  static EngineTexture* FindOrCreate(const char* name);
  static EngineTexture* CreateFromMemory(std::uint32_t format, const char* name, std::uint32_t width,
                                         std::uint32_t height, const void* pixels, const void* palette,
                                         std::uint32_t paletteFormat, std::uint32_t flags);
  static EngineTexture* CreateVolume(std::uint32_t format, const char* name, std::uint32_t depth,
                                     std::uint32_t width, std::uint32_t height, const void* pixels);
  static bool Release(EngineTexture** texture);
  // Deletes the released records; with a use test (the frame's texture-use
  // record), a record the frame still draws with waits for a later flush.
  static void FlushReleased(bool (*stillInUse)(const EngineTexture*) = nullptr);
  static bool CopyTexture(EngineTexture* source, EngineTexture* target);
  static void UpdateRenderObjects(EngineTexture* texture);

  // OnLoaded, OnUnloaded and OnRebound of a record.
  static bool AttachImage(EngineTexture* texture, const void* data, std::int64_t size);
  static bool ShowPlaceholder(EngineTexture* texture);

  static int LiveCount();
  static int HighWaterMark();
  static int FailedAllocations();
  static EngineTexture* Slot(int slot);
};

extern EngineTexture* NoTexture;
extern EngineTexture* InvalidTexture;
extern EngineTexture* NoneTexture;
EngineTexture* NullTexture();
EngineTexture* BadTexture();

}  // namespace ShaderCore

#endif  // ZANVIL_SHADERCORE_TEXTURES_TEXTURE_MANAGER_H_
