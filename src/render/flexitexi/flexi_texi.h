// Textures whose pixels the CPU writes: a pixel block in system memory (from
// the "PartitionFlexiTexi" partition, rows starting on a 128-byte boundary),
// a shader-core texture over it and an ordered render object in a named
// render layer. A flexi texture is made once, locked, painted texel by texel,
// unlocked, and drawn in every main view as a quad placed by a 4x4 transform
// unless its handle is hidden.
//
// Twenty handles and twenty texture records; nothing gives them back (the
// callers make theirs once). A twenty-first Create answers null. Pixel
// formats are indices 0 to 3 (R5G6B5, A1R5G5B5, A8R8G8B8, L8; L8 texels are
// not painted); any other index is refused by InitTexture, which leaves the
// record unused. Main thread only.
#ifndef ZANVIL_RENDER_FLEXITEXI_FLEXI_TEXI_H_
#define ZANVIL_RENDER_FLEXITEXI_FLEXI_TEXI_H_

#include <cstdint>

#include "framework/math/vector_maths.h"
#include "framework/module/module.h"
#include "shadercore/objects/render_objects.h"

class MemoryPartition;

namespace RFW {

constexpr int kFlexiTexiCount = 20;
constexpr std::uint32_t kFlexiTexiFormats = 4;
constexpr std::uint8_t kFlexiHandleInUse = 0x1;
constexpr std::uint8_t kFlexiHandleHidden = 0x2;

struct FlexiTexi {
  void* block;
  std::uint8_t* pixels;
  std::uint32_t width;
  std::uint32_t height;
  ShaderCore::EngineTexture* texture;
  ShaderCore::RenderObjectHandle renderObject;
  std::uint8_t inUse;
  std::uint8_t locked;
  std::uint8_t* lockedBits;
  std::uint32_t lockedPitch;
  std::uint32_t paintMode;
  std::uint32_t format;
  std::uint8_t spare;
  MemoryPartition* partition;
};

struct FlexiTexiHandle {
  cMatrix transform;
  float scaleX;
  float scaleY;
  std::uint32_t colour;  // red in the low byte
  FlexiTexi* texture;
  std::uint8_t handleFlags;
};

class FlexiTexiRender : public Module {
 public:
  FlexiTexiRender();
  ~FlexiTexiRender() override;

  const char* GetName() const override { return "FlexiTexiRender"; }
  ModuleResult Start() override;
  ModuleResult RenderView(View* view, const std::int32_t* time) override;

  // The running module (the last one made); null when none exists.
  static FlexiTexiRender* Instance();

  static FlexiTexiHandle* Create(std::uint32_t width, std::uint32_t height, const char* layerName,
                                 std::uint32_t blendMode);
  // False (record left unused) for a format index above 3, a zero size or
  // pixel memory that cannot be had.
  static bool InitTexture(FlexiTexi* record, std::uint32_t width, std::uint32_t height, const char* layerName,
                          std::uint32_t blendMode, std::uint32_t format, const char* shaderName);
  static bool Lock(FlexiTexi* record);
  static void Unlock(FlexiTexi* record);
  // colour is 0xAABBGGRR.
  static void PaintTexel(std::int32_t x, std::int32_t y, FlexiTexi* record, std::uint32_t colour);
  static void SetTransform(FlexiTexiHandle* handle, const cMatrix& matrix);
  static void RenderTexture(const FlexiTexiHandle* handle);

  FlexiTexiHandle* HandleAt(int index) { return &handles_[index]; }

 private:
  MemoryPartition* partition_ = nullptr;
  FlexiTexi textures_[kFlexiTexiCount];
  FlexiTexiHandle handles_[kFlexiTexiCount];
};

}  // namespace RFW

#endif  // ZANVIL_RENDER_FLEXITEXI_FLEXI_TEXI_H_
