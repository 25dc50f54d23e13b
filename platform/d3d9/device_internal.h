// Private to the rendering stand-in: its one state record, the call
// counter and logger, and the door into its objects' private parts, shared
// by the device and the rasteriser files.
#ifndef ZANVIL_PLATFORM_D3D9_DEVICE_INTERNAL_H_
#define ZANVIL_PLATFORM_D3D9_DEVICE_INTERNAL_H_

#include <array>
#include <cstdio>
#include <initializer_list>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/d3d9/device.h"
#include "platform/d3d9/gpu_draws.h"

namespace platform::d3d9 {

// Gives the stand-in's own code the private parts of its objects.
struct Access {
  static Surface* NewSurface(const SurfaceDesc& desc, Resource* container) {
    return new Surface(desc, container);
  }
  static void SetBlocksReset(Resource* r, bool on);
  static Texture* NewTexture(Pool pool) { return new Texture(pool); }
  static IndexBuffer* NewIndexBuffer(std::uint32_t length, std::uint32_t format, Pool pool) {
    return new IndexBuffer(length, format, pool);
  }
  static VertexDeclaration* NewDeclaration() { return new VertexDeclaration(); }
  static std::vector<VertexElement>& Elements(VertexDeclaration* d) { return d->elements_; }
  static ZeroedBytes& Bits(Surface* s) { return s->bits_; }
  // Called by what writes the bytes through Bits (draws and copies), on
  // the thread that makes the call.
  static void Written(Surface* s) { ++s->writes_; }
  // Held work that touches the surface, held (+1) or let go (-1).
  static void CountHeld(Surface* s, int change) { s->held_work_ += static_cast<std::uint32_t>(change); }
  // Whether dest holds the data of target as it is now, read by
  // GetRenderTargetData and neither changed since; Read records a reading.
  static bool HoldsReadOf(const Surface* dest, const Surface* target) {
    return dest->read_from_ == target->serial_ && dest->read_from_writes_ == target->writes_ &&
           dest->writes_after_read_ == dest->writes_;
  }
  static void Read(Surface* dest, const Surface* target) {
    dest->read_from_ = target->serial_;
    dest->read_from_writes_ = target->writes_;
    dest->writes_after_read_ = dest->writes_;
  }
  static const std::vector<Surface*>& Levels(const Texture* t) { return t->levels_; }
  static VolumeTexture* NewVolumeTexture(Pool pool, std::uint32_t format) {
    return new VolumeTexture(pool, format);
  }
  static std::vector<VolumeTexture::Level>& Levels(VolumeTexture* t) { return t->levels_; }
  static std::vector<Surface*>& Levels(Texture* t) { return t->levels_; }
  static VertexBuffer* NewVertexBuffer(std::uint32_t length, std::uint32_t usage, Pool pool) {
    return new VertexBuffer(length, usage, pool);
  }
  static Shader* NewShader(const void* code, std::size_t size, bool pixel) {
    return new Shader(code, size, pixel);
  }
  static SwapChain* NewSwapChain() { return new SwapChain(); }
  static Surface*& BackBuffer(SwapChain* s) { return s->back_buffer_; }
  static Device* NewDevice() { return new Device(); }
  static System* NewSystem() { return new System(); }
  static std::uint32_t Refs(const Resource* r) { return r->refs_; }
};

namespace internal {

struct ArmedFailure {
  std::string operation;
  Result result;
  int count;
  int skip;
};

enum class Cooperation { kOk, kLost, kNotReset };

struct DeviceBindings {
  Surface* render_target = nullptr;
  Surface* depth_stencil = nullptr;
  std::array<BaseTexture*, 16> textures{};
  Shader* vertex_shader = nullptr;
  Shader* pixel_shader = nullptr;
  VertexDeclaration* declaration = nullptr;
  VertexBuffer* stream0 = nullptr;
  std::array<std::uint32_t, kRenderStateCount> render_states{};
  Viewport viewport;
  // Kept for the rasteriser.
  std::uint32_t stream0_offset = 0;
  std::uint32_t stream0_stride = 0;
  VertexBuffer* stream1 = nullptr;
  std::uint32_t stream1_offset = 0;
  std::uint32_t stream1_stride = 0;
  IndexBuffer* indices = nullptr;
  std::array<std::array<std::uint32_t, 14>, 16> sampler_states{};
  std::array<std::array<std::uint32_t, 33>, 8> stage_states{};
  Rect scissor;
  std::array<float, 4 * kVertexConstantRegisters> vertex_constants{};
  std::array<float, 4 * kPixelConstantRegisters> pixel_constants{};
  std::array<std::int32_t, kBoolConstantRegisters> bool_constants{};
  std::uint64_t triangles = 0;
  std::uint64_t fragments = 0;  // pixels rasterised (before depth and the other tests)
};

struct StandIn {
  std::vector<test::AdapterConfig> adapters{test::DefaultAdapter()};
  std::vector<ArmedFailure> failures;
  // Off unless a test asks: a running game makes thousands of calls a frame.
  bool logging = false;
  std::vector<std::string> log;
  // Keyed by the operation's name literal: counting must stay cheap.
  std::map<const char*, int> counts;
  std::uint32_t pitch_padding = 0;
  std::uint32_t next_serial = 1;
  int live = 0;
  int live_blocking = 0;
  std::map<std::uint32_t, std::array<PaletteEntry, 256>> palettes;
  bool rasterising = true;
  // Tests: every draw through the general per-pixel path.
  bool general_path_only = false;
  // The card that draws instead of the rasteriser (null: none).
  GpuDraws* gpu = nullptr;

  Device* device = nullptr;
  SwapChain* swap_chain = nullptr;
  std::uint32_t device_adapter = 0;
  PresentParameters parameters;
  Cooperation cooperation = Cooperation::kOk;
  bool in_scene = false;
  int presents = 0;
  DeviceBindings bound;
};

StandIn& S();

// One argument of a logged call, kept as it came: its text is only made
// when logging is on, since every call is counted and that must stay cheap.
struct Arg {
  Arg(std::uint64_t v) : kind(kUnsigned), number(v) {}  // NOLINT: implicit for brevity at call sites
  Arg(std::uint32_t v) : kind(kUnsigned), number(v) {}  // NOLINT
  Arg(std::int32_t v) : kind(kSigned), number(static_cast<std::uint64_t>(std::int64_t{v})) {}  // NOLINT
  Arg(bool v) : kind(kUnsigned), number(v ? 1 : 0) {}                                          // NOLINT
  Arg(float v) : kind(kFloat), real(v) {}                                                      // NOLINT
  Arg(const Resource* r) : kind(kResource), number(r == nullptr ? 0u : r->Serial()) {}         // NOLINT
  Arg(const void*) = delete;
  std::string Text() const;

  enum Kind { kUnsigned, kSigned, kFloat, kResource } kind;
  std::uint64_t number = 0;
  float real = 0.0f;
};

// Counts the call, logs it when logging is on, and answers an armed failure
// for it (kOk when none).
Result Call(const char* name, std::initializer_list<Arg> args = {});

// The rasteriser (rasteriser.cpp): draws count primitives of the type with
// the bound state. indices null: vertices start, start + 1, ...; else the
// 16- or 32-bit indices (index_bytes each) plus base_vertex. False when the
// bound state cannot draw (no declaration, a missing stream).
bool DrawTriangles(std::uint32_t type, std::int32_t base_vertex, std::uint32_t start, std::uint32_t count,
                   const std::uint8_t* indices, std::uint32_t index_bytes, std::uint32_t index_limit);
// Reads a program's number and argument from shader code of the stand-in's
// own format (shader_programs.h); false for other code or another kind
// ('V' vertex, 'P' pixel).
bool ParseProgram(const Shader* shader, char kind, std::uint32_t* program, std::uint32_t* argument);
// Bytes of one vertex element of the declaration type; 0 for an unknown type.
std::uint32_t ElementBytes(std::uint8_t type);
// An element's value as the device's programs read it (x, y, z, w; what the
// type leaves out is 0, 0, 0, 1).
void ElementValue(const std::uint8_t* p, std::uint8_t type, float out[4]);
// Copies with scaling between colour surfaces.
bool CopyRect(Surface* source, const Rect& source_rect, Surface* dest, const Rect& dest_rect, bool linear);
// Whether CopyRect copies between surfaces of these formats.
bool CopiesBetween(const Surface* source, const Surface* dest);

// ---- held scenes (frame_keeping.cpp) ----
//
// With KeepUnchangedFrames on, or helpers to band it across, the pixel work
// of a scene (draws, clears, copies) is held until EndScene instead of done
// at once: each held piece
// brings a digest of everything its pixels depend on and the surfaces it
// reads and writes. At EndScene a scene whose digests equal the last
// scene's, and whose surfaces nothing else wrote since that scene, is
// dropped (the surfaces already hold its pixels); any other scene runs in
// the order it was held. Whatever touches a surface's bytes during a held
// scene (a lock, a read-back) first runs what is held; what follows is
// held again, and that scene is never kept.

// A piece of pixel work held for the end of the scene.
//
// Work that can also be done a band of rows at a time says so: held work
// runs in runs of such pieces, each band of rows taken by one thread (this
// one or a helper) that does every piece of the run in that band in order,
// so that every pixel sees the pieces in the order they were held, as if
// they had run one after another. A run ends before a piece that reads a
// surface the run writes, or writes one it reads; a piece that cannot be
// banded runs alone.
class HeldWork {
 public:
  struct Rows {
    std::int32_t top = 0, bottom = 0;  // the rows it may touch
    double area = 0;                   // pixels it may cover, for the worth of sharing out
    std::vector<const Surface*> writes, reads;
  };
  virtual ~HeldWork() = default;
  virtual void Run() = 0;
  // False for work that runs only whole (the default).
  virtual bool DescribeRows(Rows* /*rows*/) const { return false; }
  // On the calling thread, once what the run before it wrote is done.
  virtual void PrepareRows() {}
  // Rows [top, bottom) as part `part` of the run (one thread per part).
  virtual void RunRows(int /*part*/, std::int32_t /*top*/, std::int32_t /*bottom*/) {}
  // On the calling thread, after every band of the run.
  virtual void FinishRows() {}
};

// Whether pixel work is held now (in a scene, nothing forced out, with
// unchanged frames kept or helpers to band the work across).
bool HoldingScene();
// Whether a held scene may be kept: only then is its work's digest needed.
bool KeepingScenes();
// Holds the work: its digest, the surfaces whose bytes it reads or writes
// (kept alive until it runs or is dropped), and other resources it reads
// (volume textures, whose bytes are in the digest) kept alive likewise.
void Hold(std::unique_ptr<HeldWork> work, std::uint64_t digest, std::initializer_list<Surface*> surfaces,
          std::initializer_list<Resource*> others = {});
void Hold(std::unique_ptr<HeldWork> work, std::uint64_t digest, const std::vector<Surface*>& surfaces,
          const std::vector<Resource*>& others);
// Before anything reads or writes a surface's bytes outside held work.
void RunHeldWork();
void BeginHeldScene();
void EndHeldScene();
// Drops what is held and the last scene's digest (a device reset, a test reset).
void ForgetHeldScenes();

// A small running digest of words and bytes.
struct Digest {
  std::uint64_t value = 0x243F6A8885A308D3ull;
  void Add(std::uint64_t word) {
    value = (value ^ word) * 0x9E3779B97F4A7C15ull;
    value ^= value >> 29;
  }
  void AddBytes(const void* bytes, std::size_t size);
};

}  // namespace internal

}  // namespace platform::d3d9

#endif  // ZANVIL_PLATFORM_D3D9_DEVICE_INTERNAL_H_
