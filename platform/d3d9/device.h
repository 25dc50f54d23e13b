// The rendering device: the system object that lists adapters, their
// capabilities and display modes, and the one device made from it, with its
// swap chain, surfaces, textures, vertex buffers, shaders, render, sampler
// and stage states, scenes and present.
//
// Headless: every surface and buffer is plain memory (rows at a pitch that a
// test may widen), Clear fills the target's memory, draws are rasterised in
// software (rasteriser.h) and the back buffer can be read back. Textures come in the formats an adapter
// lists for CheckDeviceFormat (block-compressed ones lock a row of 4x4
// blocks at a time), volume textures lock whole boxes, and device palettes
// keep the entries last set. Tests configure the adapters through
// `test::SetAdapters`, lose the device, make any call fail (`test::FailCall`)
// and, once they switch it on, read the log of calls (`test::CallLog`) to see
// what reached the device; calls are always counted.
// As on the real device, Reset refuses while a default-pool resource is still
// alive and a lost device fails Present. Objects are reference counted
// (AddRef/Release; the last Release deletes). Bad arguments give
// kInvalidCall and change nothing. Main thread only.
#ifndef ZANVIL_PLATFORM_D3D9_DEVICE_H_
#define ZANVIL_PLATFORM_D3D9_DEVICE_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace platform::d3d9 {

using Result = std::int32_t;
constexpr Result kOk = 0;
constexpr Result kFail = static_cast<Result>(0x80004005u);
constexpr Result kOutOfVideoMemory = static_cast<Result>(0x8876017Cu);
constexpr Result kDeviceLost = static_cast<Result>(0x88760868u);
constexpr Result kDeviceNotReset = static_cast<Result>(0x88760869u);
constexpr Result kNotAvailable = static_cast<Result>(0x8876086Au);
constexpr Result kInvalidCall = static_cast<Result>(0x8876086Cu);

constexpr std::uint32_t kSdkVersion = 32;

// Pixel formats by their numbers on the device.
enum Format : std::uint32_t {
  kFormatUnknown = 0,
  kFormatR8G8B8 = 20,
  kFormatA8R8G8B8 = 21,
  kFormatX8R8G8B8 = 22,
  kFormatR5G6B5 = 23,
  kFormatX1R5G5B5 = 24,
  kFormatA1R5G5B5 = 25,
  kFormatA4R4G4B4 = 26,
  kFormatA8 = 28,
  kFormatP8 = 41,
  kFormatA8L8 = 51,
  kFormatL6V5U5 = 61,
  kFormatD24S8 = 75,
  kFormatD16 = 80,
  // Four-character codes, first character in the lowest byte.
  kFormatDxt1 = 0x31545844u,
  kFormatDxt2 = 0x32545844u,
  kFormatDxt3 = 0x33545844u,
  kFormatDxt4 = 0x34545844u,
  kFormatDxt5 = 0x35545844u,
  kFormatYuy2 = 0x32595559u,
};
// Bytes of one pixel of the format; 0 for formats the stand-in does not know
// and for block-compressed formats.
std::uint32_t BytesPerPixel(std::uint32_t format);
// Bytes of one 4 by 4 block of a block-compressed format; 0 for the others.
std::uint32_t BytesPerBlock(std::uint32_t format);

enum ResourceType : std::uint32_t { kResourceTexture = 3, kResourceVolumeTexture = 4 };

// One entry of a device palette.
struct PaletteEntry {
  std::uint8_t red = 0;
  std::uint8_t green = 0;
  std::uint8_t blue = 0;
  std::uint8_t flags = 0;
};

enum Pool : std::uint32_t { kPoolDefault = 0, kPoolManaged = 1, kPoolSystemMem = 2 };

enum Usage : std::uint32_t {
  kUsageRenderTarget = 0x1,
  kUsageDepthStencil = 0x2,
  kUsageWriteOnly = 0x8,
  kUsageSoftwareProcessing = 0x10,
  kUsageDynamic = 0x200,
};

enum DeviceType : std::uint32_t { kDeviceHardware = 1, kDeviceReference = 2, kDeviceSoftware = 3 };

enum CreateFlags : std::uint32_t {
  kCreateFpuPreserve = 0x2,
  kCreatePureDevice = 0x10,
  kCreateSoftwareVertexProcessing = 0x20,
  kCreateHardwareVertexProcessing = 0x40,
};

enum ClearFlags : std::uint32_t { kClearTarget = 0x1, kClearZBuffer = 0x2, kClearStencil = 0x4 };
enum LockFlags : std::uint32_t { kLockReadOnly = 0x10, kLockNoSysLock = 0x800, kLockDiscard = 0x2000 };
constexpr std::uint32_t kPresentIntervalDefault = 0;
constexpr std::uint32_t kPresentIntervalImmediate = 0x80000000u;
constexpr std::uint32_t kSwapEffectDiscard = 1;
constexpr std::uint32_t kBackBufferMono = 0;
constexpr std::uint32_t kPrimitiveTriangleList = 4;
constexpr std::uint32_t kPrimitiveTriangleStrip = 5;
enum IndexFormat : std::uint32_t { kFormatIndex16 = 101, kFormatIndex32 = 102 };

// Vertex declaration elements: types, usages and the closing element.
enum DeclType : std::uint8_t {
  kDeclFloat1 = 0,
  kDeclFloat2 = 1,
  kDeclFloat3 = 2,
  kDeclFloat4 = 3,
  kDeclColour = 4,
  kDeclUbyte4 = 5,
  kDeclShort2 = 6,
  kDeclShort4 = 7,
  kDeclDec3N = 14,
  kDeclUnused = 17,
};
enum DeclUsage : std::uint8_t {
  kUsagePosition = 0,
  kUsageBlendWeight = 1,
  kUsageBlendIndices = 2,
  kUsageNormal = 3,
  kUsageTexCoord = 5,
  kUsageTangent = 6,
  kUsageBinormal = 7,
  kUsageColour = 10,
};
struct VertexElement {
  std::uint16_t stream = 0;
  std::uint16_t offset = 0;
  std::uint8_t type = kDeclUnused;
  std::uint8_t method = 0;
  std::uint8_t usage = 0;
  std::uint8_t usage_index = 0;
};
constexpr VertexElement kDeclEnd{0xFF, 0, kDeclUnused, 0, 0, 0};

struct Rect {
  std::int32_t left = 0;
  std::int32_t top = 0;
  std::int32_t right = 0;
  std::int32_t bottom = 0;
};
enum TextureFilter : std::uint32_t { kFilterNone = 0, kFilterPoint = 1, kFilterLinear = 2 };
constexpr std::uint32_t kVertexConstantRegisters = 256;
constexpr std::uint32_t kPixelConstantRegisters = 224;
constexpr std::uint32_t kBoolConstantRegisters = 16;

// Capability bits the game reads.
constexpr std::uint32_t kMiscCapsBlendOp = 0x800;
constexpr std::uint32_t kDevCapsHwTransformAndLight = 0x10000;
constexpr std::uint32_t kTextureCapsPow2 = 0x2;
constexpr std::uint32_t kTextureCapsNonPow2Conditional = 0x100;

// Render state numbers (the shadow tables are indexed by them).
enum RenderState : std::uint32_t {
  kRsZEnable = 7,
  kRsFillMode = 8,
  kRsShadeMode = 9,
  kRsZWriteEnable = 14,
  kRsAlphaTestEnable = 15,
  kRsLastPixel = 16,
  kRsSrcBlend = 19,
  kRsDestBlend = 20,
  kRsCullMode = 22,
  kRsZFunc = 23,
  kRsAlphaRef = 24,
  kRsAlphaFunc = 25,
  kRsDitherEnable = 26,
  kRsAlphaBlendEnable = 27,
  kRsFogEnable = 28,
  kRsSpecularEnable = 29,
  kRsFogColour = 34,
  kRsFogTableMode = 35,
  kRsFogStart = 36,
  kRsFogEnd = 37,
  kRsFogDensity = 38,
  kRsRangeFogEnable = 48,
  kRsStencilEnable = 52,
  kRsStencilFail = 53,
  kRsStencilZFail = 54,
  kRsStencilPass = 55,
  kRsStencilFunc = 56,
  kRsStencilRef = 57,
  kRsStencilMask = 58,
  kRsStencilWriteMask = 59,
  kRsTextureFactor = 60,
  kRsWrap0 = 128,
  kRsClipping = 136,
  kRsLighting = 137,
  kRsAmbient = 139,
  kRsFogVertexMode = 140,
  kRsColourVertex = 141,
  kRsLocalViewer = 142,
  kRsNormalizeNormals = 143,
  kRsDiffuseMaterialSource = 145,
  kRsSpecularMaterialSource = 146,
  kRsAmbientMaterialSource = 147,
  kRsEmissiveMaterialSource = 148,
  kRsVertexBlend = 151,
  kRsClipPlaneEnable = 152,
  kRsPointSize = 154,
  kRsPointSizeMin = 155,
  kRsPointSpriteEnable = 156,
  kRsPointScaleEnable = 157,
  kRsPointScaleA = 158,
  kRsPointScaleB = 159,
  kRsPointScaleC = 160,
  kRsMultisampleAntialias = 161,
  kRsMultisampleMask = 162,
  kRsPatchEdgeStyle = 163,
  kRsDebugMonitorToken = 165,
  kRsPointSizeMax = 166,
  kRsIndexedVertexBlendEnable = 167,
  kRsColourWriteEnable = 168,
  kRsTweenFactor = 170,
  kRsBlendOp = 171,
  kRsScissorTestEnable = 174,
  kRsAntialiasedLineEnable = 176,
  kRsTwoSidedStencilMode = 185,
  kRsSrgbWriteEnable = 194,
  kRsSeparateAlphaBlendEnable = 206,
};
constexpr std::uint32_t kRenderStateCount = 210;

enum SamplerState : std::uint32_t {
  kSampAddressU = 1,
  kSampAddressV = 2,
  kSampAddressW = 3,
  kSampBorderColour = 4,
  kSampMagFilter = 5,
  kSampMinFilter = 6,
  kSampMipFilter = 7,
  kSampMipMapLodBias = 8,
  kSampMaxMipLevel = 9,
  kSampMaxAnisotropy = 10,
};

enum StageState : std::uint32_t {
  kTssColourOp = 1,
  kTssColourArg1 = 2,
  kTssColourArg2 = 3,
  kTssAlphaOp = 4,
  kTssAlphaArg1 = 5,
  kTssAlphaArg2 = 6,
  kTssBumpEnvMat00 = 7,
  kTssBumpEnvMat01 = 8,
  kTssBumpEnvMat10 = 9,
  kTssBumpEnvMat11 = 10,
  kTssTexCoordIndex = 11,
  kTssBumpEnvLScale = 22,
  kTssBumpEnvLOffset = 23,
  kTssTextureTransformFlags = 24,
  kTssColourArg0 = 26,
  kTssAlphaArg0 = 27,
  kTssResultArg = 28,
};

struct DisplayMode {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint32_t refresh_rate = 0;
  std::uint32_t format = kFormatUnknown;
};

struct AdapterIdentifier {
  std::string driver;
  std::string description;
  std::string device_name;
  std::uint64_t driver_version = 0;
  std::uint32_t vendor_id = 0;
  std::uint32_t device_id = 0;
  std::uint32_t subsystem_id = 0;
  std::uint32_t revision = 0;
};

// Shader versions as the device reports them: major in bits 8..15, minor in
// bits 0..7.
constexpr std::uint32_t PixelShaderVersion(std::uint32_t major, std::uint32_t minor) {
  return 0xFFFF0000u | (major << 8) | minor;
}
constexpr std::uint32_t VertexShaderVersion(std::uint32_t major, std::uint32_t minor) {
  return 0xFFFE0000u | (major << 8) | minor;
}

struct Caps {
  std::uint32_t device_type = kDeviceHardware;
  std::uint32_t adapter_ordinal = 0;
  std::uint32_t dev_caps = kDevCapsHwTransformAndLight;
  std::uint32_t primitive_misc_caps = kMiscCapsBlendOp;
  std::uint32_t texture_caps = kTextureCapsPow2 | kTextureCapsNonPow2Conditional;
  std::uint32_t max_simultaneous_textures = 8;
  std::uint32_t vertex_shader_version = VertexShaderVersion(3, 0);
  std::uint32_t pixel_shader_version = PixelShaderVersion(3, 0);
  std::uint32_t max_vertex_shader_constants = 256;
};

struct PresentParameters {
  std::uint32_t back_buffer_width = 0;
  std::uint32_t back_buffer_height = 0;
  std::uint32_t back_buffer_format = kFormatUnknown;
  std::uint32_t back_buffer_count = 0;
  std::uint32_t multisample_type = 0;
  std::uint32_t multisample_quality = 0;
  std::uint32_t swap_effect = 0;
  std::uint32_t device_window = 0;
  bool windowed = false;
  bool enable_auto_depth_stencil = false;
  std::uint32_t auto_depth_stencil_format = kFormatUnknown;
  std::uint32_t flags = 0;
  std::uint32_t refresh_rate = 0;
  std::uint32_t presentation_interval = 0;
};

struct Viewport {
  std::uint32_t x = 0;
  std::uint32_t y = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  float min_z = 0.0f;
  float max_z = 1.0f;
};

struct SurfaceDesc {
  std::uint32_t format = kFormatUnknown;
  std::uint32_t usage = 0;
  Pool pool = kPoolDefault;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

struct LockedRect {
  std::int32_t pitch = 0;
  void* bits = nullptr;
};

struct LockedBox {
  std::int32_t row_pitch = 0;
  std::int32_t slice_pitch = 0;
  void* bits = nullptr;
};

// Base of every object the device hands out.
class Resource {
 public:
  Resource(const Resource&) = delete;
  Resource& operator=(const Resource&) = delete;
  virtual ~Resource();

  std::uint32_t AddRef();
  // Deletes the object at the last reference; returns the count left.
  std::uint32_t Release();
  Pool GetPool() const { return pool_; }
  // A number unique to the object, for the call log.
  std::uint32_t Serial() const { return serial_; }

 protected:
  Resource(Pool pool, Resource* container);

 private:
  friend struct Access;
  Pool pool_;
  // A surface that is a level of a texture or the back buffer of the swap
  // chain counts its references on its container, as on the real device.
  Resource* container_;
  std::uint32_t refs_ = 1;
  std::uint32_t serial_ = 0;
  // Keeps Reset from succeeding while alive.
  bool blocks_reset_ = false;
};

// The zero-filled memory of a surface or buffer, its size fixed when made.
// A large block is mapped from the system as zero pages that cost nothing
// until written, so a target the device never draws into (a run that
// leaves the pixels out) is neither cleared nor paged in.
class ZeroedBytes {
 public:
  explicit ZeroedBytes(std::size_t size);
  ~ZeroedBytes();
  ZeroedBytes(const ZeroedBytes&) = delete;
  ZeroedBytes& operator=(const ZeroedBytes&) = delete;
  std::uint8_t* data() { return bytes_; }
  const std::uint8_t* data() const { return bytes_; }
  std::size_t size() const { return size_; }

 private:
  std::uint8_t* bytes_ = nullptr;
  std::size_t size_;
  bool mapped_ = false;
};

class Surface : public Resource {
 public:
  SurfaceDesc GetDesc() const { return desc_; }
  Result LockRect(LockedRect* out, std::uint32_t flags);
  Result UnlockRect();
  // The memory behind the surface, for readers that need no lock. Work held
  // for the end of the scene that touches the surface is done first.
  const std::uint8_t* Bits() const {
    if (held_work_ != 0) RunHeldWork();
    return bits_.data();
  }
  std::uint32_t Pitch() const { return pitch_; }
  // Grows whenever the bytes may have changed (a lock other than for
  // reading, a draw into the surface, a copy to it): with the serial, it
  // tells a reader that kept a copy whether the copy is still current.
  std::uint64_t WriteCount() const { return writes_; }
  // A surface whose pixels the game reads back (a painting) is drawn into,
  // cleared and copied to even while rasterising is off (SetRasterising):
  // the rest of the frame need not be rasterised to keep it.
  void SetAlwaysRasterised(bool on) { always_rasterised_ = on; }
  bool AlwaysRasterised() const { return always_rasterised_; }

 private:
  friend struct Access;
  Surface(const SurfaceDesc& desc, Resource* container);
  SurfaceDesc desc_;
  std::uint32_t pitch_ = 0;
  ZeroedBytes bits_;
  bool locked_ = false;
  // Counts what may have changed the bytes: locks other than for reading,
  // draws into the surface and copies to it.
  std::uint64_t writes_ = 0;
  // The render target whose data was last read into this surface (its
  // serial and count of writes then), and this surface's count after it.
  std::uint32_t read_from_ = 0;
  std::uint64_t read_from_writes_ = 0;
  std::uint64_t writes_after_read_ = 0;
  bool always_rasterised_ = false;
  std::uint32_t held_work_ = 0;  // pieces of held work that touch it
  static void RunHeldWork();
};

class BaseTexture : public Resource {
 protected:
  using Resource::Resource;
};

// A texture of slices: each level is depth slices of rows, all in one
// block of memory (rows at the row pitch, slices at the slice pitch).
class VolumeTexture : public BaseTexture {
 public:
  std::uint32_t GetLevelCount() const { return static_cast<std::uint32_t>(levels_.size()); }
  std::uint32_t Format() const { return format_; }
  Result LockBox(std::uint32_t level, LockedBox* out, std::uint32_t flags);
  Result UnlockBox(std::uint32_t level);

  struct Level {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint32_t depth = 0;
    std::uint32_t row_pitch = 0;
    std::uint32_t slice_pitch = 0;
    std::vector<std::uint8_t> bits;
    bool locked = false;
  };
  // The memory of one level, for tests.
  const Level& LevelAt(std::uint32_t level) const { return levels_[level]; }

 private:
  friend struct Access;
  VolumeTexture(Pool pool, std::uint32_t format);
  std::uint32_t format_;
  std::vector<Level> levels_;
};

class Texture : public BaseTexture {
 public:
  ~Texture() override;
  std::uint32_t GetLevelCount() const { return static_cast<std::uint32_t>(levels_.size()); }
  // Adds a reference to the texture.
  Result GetSurfaceLevel(std::uint32_t level, Surface** out);
  Result LockRect(std::uint32_t level, LockedRect* out, std::uint32_t flags);
  Result UnlockRect(std::uint32_t level);

 private:
  friend struct Access;
  explicit Texture(Pool pool);
  std::vector<Surface*> levels_;
};

class VertexBuffer : public Resource {
 public:
  std::uint32_t Length() const { return static_cast<std::uint32_t>(bytes_.size()); }
  std::uint32_t Usage() const { return usage_; }
  // Size 0 locks from offset to the end.
  Result Lock(std::uint32_t offset, std::uint32_t size, void** out, std::uint32_t flags);
  Result Unlock();
  const std::uint8_t* Bytes() const { return bytes_.data(); }

 private:
  friend struct Access;
  VertexBuffer(std::uint32_t length, std::uint32_t usage, Pool pool);
  ZeroedBytes bytes_;
  std::uint32_t usage_;
  bool locked_ = false;
};

// Compiled shaders are opaque bytes here; the stand-in keeps a copy.
class Shader : public Resource {
 public:
  const std::vector<std::uint8_t>& Code() const { return code_; }
  bool IsPixelShader() const { return pixel_; }

 private:
  friend struct Access;
  Shader(const void* code, std::size_t size, bool pixel);
  std::vector<std::uint8_t> code_;
  bool pixel_;
};

class IndexBuffer : public Resource {
 public:
  std::uint32_t Length() const { return static_cast<std::uint32_t>(bytes_.size()); }
  std::uint32_t Format() const { return format_; }
  // Size 0 locks from offset to the end.
  Result Lock(std::uint32_t offset, std::uint32_t size, void** out, std::uint32_t flags);
  Result Unlock();
  const std::uint8_t* Bytes() const { return bytes_.data(); }

 private:
  friend struct Access;
  IndexBuffer(std::uint32_t length, std::uint32_t format, Pool pool);
  ZeroedBytes bytes_;
  std::uint32_t format_;
  bool locked_ = false;
};

class VertexDeclaration : public Resource {
 public:
  // Without the closing element.
  const std::vector<VertexElement>& Elements() const { return elements_; }

 private:
  friend struct Access;
  VertexDeclaration();
  std::vector<VertexElement> elements_;
};

class SwapChain : public Resource {
 public:
  ~SwapChain() override;
  // Adds a reference to the back buffer.
  Result GetBackBuffer(std::uint32_t index, std::uint32_t type, Surface** out);

 private:
  friend struct Access;
  SwapChain();
  Surface* back_buffer_ = nullptr;
};

class Device : public Resource {
 public:
  ~Device() override;

  Result TestCooperativeLevel();
  Result Reset(PresentParameters* parameters);
  std::uint32_t GetAvailableTextureMem();
  // Adds a reference to the swap chain.
  Result GetSwapChain(std::uint32_t index, SwapChain** out);

  Result BeginScene();
  Result EndScene();
  // The four arguments (rectangles, window, region) must be 0 here.
  Result Present(const void* source_rect, const void* dest_rect, std::uint32_t window, const void* region);
  // Whole-target clears only (no rectangles).
  Result Clear(std::uint32_t rect_count, const void* rects, std::uint32_t flags, std::uint32_t colour,
               float z, std::uint32_t stencil);

  Result CreateTexture(std::uint32_t width, std::uint32_t height, std::uint32_t levels, std::uint32_t usage,
                       std::uint32_t format, Pool pool, Texture** out);
  Result CreateVolumeTexture(std::uint32_t width, std::uint32_t height, std::uint32_t depth,
                             std::uint32_t levels, std::uint32_t usage, std::uint32_t format, Pool pool,
                             VolumeTexture** out);
  // Sets the 256 entries of device palette `number`.
  Result SetPaletteEntries(std::uint32_t number, const PaletteEntry* entries);
  Result CreateDepthStencilSurface(std::uint32_t width, std::uint32_t height, std::uint32_t format,
                                   std::uint32_t multisample, std::uint32_t quality, bool discard,
                                   Surface** out);
  Result CreateVertexBuffer(std::uint32_t length, std::uint32_t usage, std::uint32_t fvf, Pool pool,
                            VertexBuffer** out);
  Result CreateIndexBuffer(std::uint32_t length, std::uint32_t usage, std::uint32_t format, Pool pool,
                           IndexBuffer** out);
  // Elements up to kDeclEnd (at most 64).
  Result CreateVertexDeclaration(const VertexElement* elements, VertexDeclaration** out);
  Result CreatePixelShader(const void* code, std::size_t size, Shader** out);
  Result CreateVertexShader(const void* code, std::size_t size, Shader** out);

  Result SetRenderTarget(std::uint32_t index, Surface* surface);
  Result SetDepthStencilSurface(Surface* surface);
  Result SetRenderState(std::uint32_t state, std::uint32_t value);
  Result SetSamplerState(std::uint32_t sampler, std::uint32_t type, std::uint32_t value);
  Result SetTextureStageState(std::uint32_t stage, std::uint32_t type, std::uint32_t value);
  Result SetTexture(std::uint32_t stage, BaseTexture* texture);
  Result SetVertexShader(Shader* shader);
  Result SetPixelShader(Shader* shader);
  Result SetVertexDeclaration(VertexDeclaration* declaration);
  Result SetViewport(const Viewport& viewport);
  Result SetVertexShaderConstantF(std::uint32_t start, const float* data, std::uint32_t count);
  Result SetPixelShaderConstantF(std::uint32_t start, const float* data, std::uint32_t count);
  Result SetStreamSource(std::uint32_t stream, VertexBuffer* buffer, std::uint32_t offset,
                         std::uint32_t stride);
  Result SetVertexShaderConstantB(std::uint32_t start, const std::int32_t* data, std::uint32_t count);
  Result SetIndices(IndexBuffer* buffer);
  // Triangle lists and strips only; the triangles are rasterised into the
  // bound render target (see rasteriser.h).
  Result DrawPrimitive(std::uint32_t type, std::uint32_t start, std::uint32_t count);
  Result DrawIndexedPrimitive(std::uint32_t type, std::int32_t base_vertex, std::uint32_t min_index,
                              std::uint32_t vertex_count, std::uint32_t start_index, std::uint32_t count);
  // Copies a rectangle (null: the whole surface) between two colour surfaces
  // of 32- or 16-bit formats, scaled with the filter.
  Result StretchRect(Surface* source, const Rect* source_rect, Surface* dest, const Rect* dest_rect,
                     std::uint32_t filter);
  Result SetScissorRect(const Rect& rect);
  // A surface in system memory that GetRenderTargetData copies into and the
  // caller locks to read (the screen capture).
  Result CreateOffscreenPlainSurface(std::uint32_t width, std::uint32_t height, std::uint32_t format,
                                     Pool pool, Surface** out);
  // Copies a colour target into a system-memory surface of the same size and
  // format, whatever the rasterising switch says (a read-back, not a draw).
  Result GetRenderTargetData(Surface* target, Surface* dest);

 private:
  friend struct Access;
  Device();
};

class System : public Resource {
 public:
  std::uint32_t GetAdapterCount();
  Result GetAdapterIdentifier(std::uint32_t adapter, std::uint32_t flags, AdapterIdentifier* out);
  Result GetDeviceCaps(std::uint32_t adapter, std::uint32_t type, Caps* out);
  std::uint32_t GetAdapterModeCount(std::uint32_t adapter, std::uint32_t format);
  Result EnumAdapterModes(std::uint32_t adapter, std::uint32_t format, std::uint32_t index, DisplayMode* out);
  Result GetAdapterDisplayMode(std::uint32_t adapter, DisplayMode* out);
  Result CheckDeviceType(std::uint32_t adapter, std::uint32_t type, std::uint32_t adapter_format,
                         std::uint32_t back_buffer_format, bool windowed);
  // kOk when the adapter can make resources of that type in that format
  // (its texture formats); kNotAvailable otherwise.
  Result CheckDeviceFormat(std::uint32_t adapter, std::uint32_t type, std::uint32_t adapter_format,
                           std::uint32_t usage, std::uint32_t resource_type, std::uint32_t format);
  // One device at a time, as the game needs.
  Result CreateDevice(std::uint32_t adapter, std::uint32_t type, std::uint32_t focus_window,
                      std::uint32_t flags, PresentParameters* parameters, Device** out);

 private:
  friend struct Access;
  System();
};

// Null when the version is not kSdkVersion or a test made it fail.
System* CreateSystem(std::uint32_t sdk_version);

// Whether draws, clears and surface copies write pixels (on by default).
// Off, they are checked and counted exactly the same but leave the
// surfaces' memory as it was: a headless run that nobody looks at saves
// the rasteriser's time.
void SetRasterising(bool on);
bool Rasterising();
// Whether a draw, clear or copy into `target` writes its pixels.
bool RasterisesInto(const Surface* target);

// For a window that shows every presented frame (off by default): a scene
// whose draws, clears and copies are those of the last scene, over
// surfaces nothing else wrote since, leaves the surfaces as that scene
// left them instead of drawing the same pixels again. The scene's pixel
// work waits for EndScene to be compared; a lock or read-back in the
// middle of a scene draws what came before it first.
void KeepUnchangedFrames(bool on);

// The frame size the software rasteriser draws in about half of a 40 ms
// update with the cores this process may run on: 960 x 540 on up to three,
// 1280 x 720 on more.
void FittingFrameSize(std::uint32_t* width, std::uint32_t* height);

// The display a desk window stands on: every adapter's desktop takes this
// size, and lists it among its modes (60 Hz, 32 and 16 bits) when missing.
// Zero sizes change nothing.
void UseDesktopSize(std::uint32_t width, std::uint32_t height);

namespace test {

struct AdapterConfig {
  AdapterIdentifier identifier;
  Caps caps;
  // In the order the adapter lists them.
  std::vector<DisplayMode> modes;
  DisplayMode desktop{1024, 768, 60, kFormatX8R8G8B8};
  std::uint64_t texture_memory = 512ull << 20;
  // Display formats CheckDeviceType accepts.
  std::vector<std::uint32_t> device_formats{kFormatX8R8G8B8, kFormatR5G6B5, kFormatX1R5G5B5};
  // Formats CheckDeviceFormat accepts for textures: a typical adapter has no
  // 24-bit and no palettised textures.
  std::vector<std::uint32_t> texture_formats{kFormatA8R8G8B8, kFormatX8R8G8B8, kFormatR5G6B5, kFormatX1R5G5B5,
                                             kFormatA1R5G5B5, kFormatA4R4G4B4, kFormatA8,     kFormatDxt1,
                                             kFormatDxt2,     kFormatDxt3,     kFormatDxt4,   kFormatDxt5};
};

// A shader-model-3 adapter with 4:3, 16:10 and 16:9 modes up to 1920 wide in
// 32 and 16 bits at 60 Hz and a 1024 by 768 desktop.
AdapterConfig DefaultAdapter();

// Back to one default adapter, an empty log with logging off, no armed
// failures, no padding.
// Objects still alive stay valid.
void Reset();
// Scenes left undrawn by KeepUnchangedFrames since the program started.
std::uint64_t FramesKept();
void SetAdapters(const std::vector<AdapterConfig>& adapters);
void SetTextureMemory(std::uint32_t adapter, std::uint64_t bytes);

// The next `count` calls of the named operation ("Reset", "CreateTexture",
// "CreateSystem" ...) fail with `result` after `skip` calls that succeed.
void FailCall(const std::string& operation, Result result = kFail, int count = 1, int skip = 0);

// Lost: TestCooperativeLevel answers kDeviceLost and Present fails. Then
// resettable: kDeviceNotReset until a Reset succeeds.
void LoseDevice();
void MakeDeviceResettable();

// Extra bytes at the end of every row of surfaces made from now on.
void SetPitchPadding(std::uint32_t bytes);

// The log: one line per call, "Name(arg,arg)" with numbers in decimal and
// objects as '#' and their serial ('#0' for null). Off by default, and after
// Reset, so a long run keeps constant memory: calls are then only counted.
void SetLogging(bool on);
const std::vector<std::string>& CallLog();
void ClearCallLog();
int CountCalls(const std::string& operation);

// The entries last set for a device palette number (null when never set).
const PaletteEntry* PaletteEntries(std::uint32_t number);

// Objects alive: all of them, and those of the default pool that keep Reset
// from succeeding.
int LiveObjects();
int LiveDefaultPoolObjects();

// What the device holds now.
Surface* CurrentRenderTarget();
Surface* CurrentDepthStencil();
std::uint32_t RenderStateOnDevice(std::uint32_t state);
// A shader constant as the device holds it (zeros beyond the register file).
const float* VertexConstant(std::uint32_t reg);
const float* PixelConstant(std::uint32_t reg);
std::int32_t BoolConstant(std::uint32_t reg);
// Triangles the rasteriser was given since the device was made.
std::uint64_t TrianglesDrawn();
// Pixels the rasteriser covered since the device was made (before the depth,
// stencil and alpha tests).
std::uint64_t PixelsRasterised();
// Every draw from now on through the rasteriser's general per-pixel path
// (the reference its specialised paths must match byte for byte); off
// after Reset.
void UseGeneralPathOnly(bool on);
// The vertex buffer on stream 0, and the swap chain's back buffer, whose
// memory a test reads (no references added; null without a device).
VertexBuffer* CurrentStreamSource();
Surface* BackBuffer();
int PresentCount();
PresentParameters CurrentPresentParameters();

}  // namespace test

}  // namespace platform::d3d9

#endif  // ZANVIL_PLATFORM_D3D9_DEVICE_H_
