/*
 * Runs a Direct3D 9 style system, device and resources in process memory, drawing through the
 * rasteriser or through a GPU backend when one is set. Nearly all state sits in the one object S()
 * returns: adapters, device, swap chain, bindings, armed failures and call counts. A typical
 * operation passes through Call first, which counts and logs it and may answer an armed failure,
 * then checks its arguments, then changes that state. A system is created first, then one device
 * with its swap chain, and draws need BeginScene before them. The test functions at the end set up
 * and read the same state.
 */
#include "platform/d3d9/device.h"

#include <sys/mman.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <map>
#include <memory>
#include <new>

#include "platform/d3d9/device_internal.h"
#include "platform/d3d9/present_pacing.h"
#include "platform/d3d9/shader_programs.h"
#include "platform/d3d9/tile_workers.h"

namespace platform::d3d9 {

namespace internal {

// The function-local static is built on first use, so code that runs during static initialisation
// can already reach it. Nothing here locks its contents.
StandIn& S() {
  static StandIn s;
  return s;
}

// Signed values are held in the unsigned number field and cast back here, so -1 prints as -1 and
// not as a huge unsigned value. A resource prints as # and its serial number, which keeps log text
// independent of memory addresses. Floats use %g, so 1.0 appears as 1 and 0.5 as 0.5.
std::string Arg::Text() const {
  switch (kind) {
    case kSigned:
      return std::to_string(static_cast<std::int64_t>(number));
    case kFloat: {
      char buffer[32];
      std::snprintf(buffer, sizeof(buffer), "%g", static_cast<double>(real));
      return buffer;
    }
    case kResource:
      return "#" + std::to_string(number);
    case kUnsigned:
      break;
  }
  return std::to_string(number);
}

// Counts the call, logs it when logging is on, and answers an armed failure
// for it (kOk when none).
Result Call(const char* name, std::initializer_list<Arg> args) {
  // A logged line has the form Lock(#7,0,64,0): the name, then the arguments separated by commas
  // with no spaces. The count goes up before any failure is looked up, so refused calls are
  // counted too.
  StandIn& s = S();
  ++s.counts[name];
  if (s.logging) {
    std::string line = name;
    line += '(';
    bool first = true;
    for (const Arg& a : args) {
      if (!first) line += ',';
      line += a.Text();
      first = false;
    }
    line += ')';
    s.log.push_back(std::move(line));
  }
  if (s.failures.empty()) return kOk;
  // The first entry with a matching name decides the answer, even while it is still skipping, so
  // several failures armed for one operation take effect one after the other in the order they
  // were armed. With skip 1 and count 2, the first call passes, the second and third fail, and the
  // entry is then removed.
  for (auto it = s.failures.begin(); it != s.failures.end(); ++it) {
    if (it->operation != name) continue;
    if (it->skip > 0) {
      --it->skip;
      return kOk;
    }
    // The result is copied out before the erase, which would leave the iterator invalid.
    Result r = it->result;
    if (--it->count <= 0) s.failures.erase(it);
    return r;
  }
  return kOk;
}

}  // namespace internal

using namespace internal;

namespace {

bool IsBackBuffer(const Surface* surface) {
  StandIn& s = S();
  return s.swap_chain != nullptr && Access::BackBuffer(s.swap_chain) == surface;
}

// Bindings are plain pointers that hold no reference, so a resource may be destroyed while it is
// bound. The Resource destructor calls this to turn each such binding into null; a resource kind
// added to DeviceBindings needs a line here, or its binding would dangle.
void Unbind(const Resource* r) {
  DeviceBindings& b = S().bound;
  if (b.render_target == r) b.render_target = nullptr;
  if (b.depth_stencil == r) b.depth_stencil = nullptr;
  for (BaseTexture*& t : b.textures) {
    if (t == r) t = nullptr;
  }
  if (b.vertex_shader == r) b.vertex_shader = nullptr;
  if (b.pixel_shader == r) b.pixel_shader = nullptr;
  if (b.declaration == r) b.declaration = nullptr;
  if (b.stream0 == r) b.stream0 = nullptr;
  if (b.stream1 == r) b.stream1 = nullptr;
  if (b.indices == r) b.indices = nullptr;
}

// Returns null for an index past the list, which callers turn into kInvalidCall or a zero answer.
// The pointer goes into the adapter vector and must not be kept across a call that replaces the
// list.
const test::AdapterConfig* AdapterAt(std::uint32_t adapter) {
  StandIn& s = S();
  return adapter < s.adapters.size() ? &s.adapters[adapter] : nullptr;
}

bool IsDisplayFormat(std::uint32_t f) {
  return f == kFormatX8R8G8B8 || f == kFormatR5G6B5 || f == kFormatX1R5G5B5;
}

// Packs a 32-bit ARGB colour into a pixel of the format.
std::uint32_t PackColour(std::uint32_t argb, std::uint32_t format) {
  // Each channel keeps its top bits and drops the rest without rounding. For 0x80FF8040 in R5G6B5,
  // red gives 31 << 11, green 32 << 5 and blue 8, which together make 0xFC08. Formats not listed
  // get the ARGB value unchanged.
  std::uint32_t a = argb >> 24, r = (argb >> 16) & 0xFF, g = (argb >> 8) & 0xFF, b = argb & 0xFF;
  switch (format) {
    case kFormatR5G6B5:
      return ((r >> 3) << 11) | ((g >> 2) << 5) | (b >> 3);
    case kFormatX1R5G5B5:
    case kFormatA1R5G5B5:
      return ((a >> 7) << 15) | ((r >> 3) << 10) | ((g >> 3) << 5) | (b >> 3);
    case kFormatA4R4G4B4:
      return ((a >> 4) << 12) | ((r >> 4) << 8) | ((g >> 4) << 4) | (b >> 4);
    default:
      return argb;
  }
}

// Writes one pixel value over the whole surface through the ordinary lock, so held work and GPU
// contents are brought into memory first and the surface's write count goes up. If the surface is
// already locked the fill is skipped without a report. The pixel's bytes are taken from the start
// of value, which on a little-endian machine are its low bytes.
void Fill(Surface* surface, std::uint32_t value) {
  LockedRect locked;
  if (surface->LockRect(&locked, 0) != kOk) return;
  SurfaceDesc d = surface->GetDesc();
  std::uint32_t bpp = BytesPerPixel(d.format);
  auto* row = static_cast<std::uint8_t*>(locked.bits);
  const std::size_t row_bytes = std::size_t{d.width} * bpp;
  if (row_bytes == 0 || d.height == 0) {
    surface->UnlockRect();
    return;
  }
  // Cleared every frame: the first row is built once and copied down, in
  // bands of rows this thread and the rasteriser's helpers take in turn.
  for (std::uint32_t x = 0; x < d.width; ++x) std::memcpy(row + x * bpp, &value, bpp);
  // Row 0 is the source of the copies, so the shared counter starts at 1. Each fetch_add claims 32
  // rows for one thread: 1 to 32, then 33 to 64, with the last band cut at the height. Relaxed
  // order is enough because the counter only hands out distinct rows; the helpers' start and
  // finish must order the pixel data itself. The object lives on this stack frame, so RunParts
  // must not return while a part still uses it.
  struct Rows {
    std::uint8_t* bits;
    std::size_t pitch, row_bytes;
    std::uint32_t height;
    std::atomic<std::uint32_t> next{1};
  } rows{row, static_cast<std::size_t>(locked.pitch), row_bytes, d.height};
  auto copy_down = [](void* context, int) {
    Rows& r = *static_cast<Rows*>(context);
    constexpr std::uint32_t kBand = 32;
    for (;;) {
      const std::uint32_t first = r.next.fetch_add(kBand, std::memory_order_relaxed);
      if (first >= r.height) break;
      const std::uint32_t last = std::min(r.height, first + kBand);
      for (std::uint32_t y = first; y < last; ++y) std::memcpy(r.bits + y * r.pitch, r.bits, r.row_bytes);
    }
  };
  // Small surfaces are not worth waking the helpers for.
  if (internal::TileParts() > 1 && row_bytes * d.height >= (std::size_t{1} << 18)) {
    internal::RunParts(copy_down, &rows);
  } else {
    copy_down(&rows, 0);
  }
  surface->UnlockRect();
}

// True both for a lost device and for one that is waiting to be reset, so Present fails in either
// state.
bool IsDeviceLost() { return S().cooperation != Cooperation::kOk; }

}  // namespace

// Does nothing when the flag already has the wanted value, so live_blocking counts a resource at
// most once. The Resource destructor takes a flagged object off the count again.
void Access::SetBlocksReset(Resource* r, bool on) {
  if (r->blocks_reset_ == on) return;
  r->blocks_reset_ = on;
  S().live_blocking += on ? 1 : -1;
}

// Bytes of one 4 x 4 block, or 0 for a format that is not stored in blocks. RowBytes and RowCount
// use the 0 as their test for a block format.
std::uint32_t BytesPerBlock(std::uint32_t format) {
  switch (format) {
    case kFormatDxt1:
      return 8;
    case kFormatDxt2:
    case kFormatDxt3:
    case kFormatDxt4:
    case kFormatDxt5:
      return 16;
    default:
      return 0;
  }
}

namespace {

// Bytes of one row of texels (of blocks, for block formats) and the number
// of such rows in a level of that size.
std::uint32_t RowBytes(std::uint32_t format, std::uint32_t width) {
  // Partial blocks are stored whole: a DXT5 row 5 texels wide takes 2 blocks, 32 bytes. YUY2 keeps
  // two pixels in 4 bytes, so a width of 3 rounds up to 2 pairs, 8 bytes. An unknown format comes
  // out as 0, which IsTextureFormat relies on.
  if (std::uint32_t block = BytesPerBlock(format)) return (width + 3) / 4 * block;
  if (format == kFormatYuy2) return (width + 1) / 2 * 4;
  return width * BytesPerPixel(format);
}

std::uint32_t RowCount(std::uint32_t format, std::uint32_t height) {
  return BytesPerBlock(format) != 0 ? (height + 3) / 4 : height;
}

bool IsTextureFormat(std::uint32_t format) { return RowBytes(format, 1) != 0; }

}  // namespace

// Answers 0 for block formats, YUY2 and unknown values. CreateDevice and Device::Reset use that 0
// to refuse a back buffer format.
std::uint32_t BytesPerPixel(std::uint32_t format) {
  switch (format) {
    case kFormatR8G8B8:
      return 3;
    case kFormatA8:
    case kFormatP8:
      return 1;
    case kFormatA8L8:
    case kFormatL6V5U5:
      return 2;
    case kFormatA8R8G8B8:
    case kFormatX8R8G8B8:
    case kFormatD24S8:
      return 4;
    case kFormatR5G6B5:
    case kFormatX1R5G5B5:
    case kFormatA1R5G5B5:
    case kFormatA4R4G4B4:
    case kFormatD16:
      return 2;
    default:
      return 0;
  }
}

// ---- objects ---------------------------------------------------------------

Resource::Resource(Pool pool, Resource* container) : pool_(pool), container_(container) {
  StandIn& s = S();
  // Serials come from a running counter, so unlike an address a serial does not pass to a later
  // object when its owner is destroyed. The log and the digests of held clears depend on this.
  serial_ = s.next_serial++;
  ++s.live;
}

// Runs after the derived part is gone, so the GPU backend and Unbind must treat the pointer as an
// identity and not call into the derived object. The GPU backend is told first so that it can drop
// what it keeps for the resource.
Resource::~Resource() {
  StandIn& s = S();
  if (s.gpu != nullptr) s.gpu->Forget(this);
  --s.live;
  if (blocks_reset_) --s.live_blocking;
  Unbind(this);
}

// An object inside a container has no count of its own in use: a texture's levels and a swap
// chain's back buffer pass both AddRef and Release to their container. Holding one level therefore
// keeps the whole texture alive.
std::uint32_t Resource::AddRef() {
  if (container_ != nullptr) return container_->AddRef();
  return ++refs_;
}

std::uint32_t Resource::Release() {
  if (container_ != nullptr) return container_->Release();
  // A release at zero answers 0 instead of wrapping the unsigned count round to a huge value.
  if (refs_ == 0) return 0;
  std::uint32_t left = --refs_;
  if (left == 0) delete this;
  return left;
}

// Smaller blocks come from the heap, where calloc may have to clear them.
constexpr std::size_t kMappedBytes = 64 * 1024;

// Gives zero-filled memory in one of two ways. From 64 KiB up it maps anonymous pages, which the
// kernel supplies as zeros when they are first touched, so a large surface costs little until it
// is written. Failure in either branch throws std::bad_alloc.
ZeroedBytes::ZeroedBytes(std::size_t size) : size_(size) {
  if (size >= kMappedBytes) {
    void* map = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (map == MAP_FAILED) throw std::bad_alloc();
    bytes_ = static_cast<std::uint8_t*>(map);
    mapped_ = true;
    return;
  }
  // A size of zero still asks for one byte, because calloc may answer null for zero bytes and null
  // is taken as failure below.
  bytes_ = static_cast<std::uint8_t*>(std::calloc(size != 0 ? size : 1, 1));
  if (bytes_ == nullptr) throw std::bad_alloc();
}

// The release must match the allocation: mapped memory goes back through munmap with its original
// size, heap memory through free.
ZeroedBytes::~ZeroedBytes() {
  if (mapped_) {
    munmap(bytes_, size_);
  } else {
    std::free(bytes_);
  }
}

// The pitch includes the padding set at creation, so changing it later leaves existing surfaces
// alone and callers have to step rows by the pitch they are given. bits_ is sized from pitch_,
// which must therefore be initialised first. A 5 x 5 DXT1 surface without padding has a pitch of
// 16 and 2 block rows, 32 bytes.
Surface::Surface(const SurfaceDesc& desc, Resource* container)
    : Resource(desc.pool, container),
      desc_(desc),
      pitch_(RowBytes(desc.format, desc.width) + S().pitch_padding),
      bits_(static_cast<std::size_t>(pitch_) * RowCount(desc.format, desc.height)) {}

Result Surface::LockRect(LockedRect* out, std::uint32_t flags) {
  if (out == nullptr || locked_) return kInvalidCall;
  // Draws and clears may still be waiting, and the newest pixels may be with the GPU backend. Both
  // are settled before the pointer is handed out, or the caller would read old contents and later
  // work could overwrite what it writes.
  internal::RunHeldWork();
  if (GpuDraws* gpu = S().gpu) gpu->ToMemory(this);
  locked_ = true;
  // A lock without the read-only flag counts as a write at once, whether or not the caller changes
  // anything through the pointer.
  if ((flags & kLockReadOnly) == 0) ++writes_;
  out->pitch = static_cast<std::int32_t>(pitch_);
  out->bits = bits_.data();
  return kOk;
}

Result Surface::UnlockRect() {
  if (!locked_) return kInvalidCall;
  locked_ = false;
  return kOk;
}

Texture::Texture(Pool pool) : BaseTexture(pool, nullptr) {}

// Levels are deleted directly: their Release would be forwarded to this texture, whose own count
// has already run out.
Texture::~Texture() {
  for (Surface* level : levels_) delete level;
}

Result Texture::GetSurfaceLevel(std::uint32_t level, Surface** out) {
  if (out == nullptr || level >= levels_.size()) return kInvalidCall;
  *out = levels_[level];
  // The reference is taken on the texture, which is also where the surface's Release ends up, so
  // the two balance.
  AddRef();
  return kOk;
}

Result Texture::LockRect(std::uint32_t level, LockedRect* out, std::uint32_t flags) {
  if (level >= levels_.size()) return kInvalidCall;
  // The level is checked before Call, so a lock of a level that does not exist is neither counted
  // nor logged and uses up no armed failure.
  if (Result r = Call("LockRect", {this, level, flags}); r != kOk) return r;
  return levels_[level]->LockRect(out, flags);
}

Result Texture::UnlockRect(std::uint32_t level) {
  if (level >= levels_.size()) return kInvalidCall;
  return levels_[level]->UnlockRect();
}

VolumeTexture::VolumeTexture(Pool pool, std::uint32_t format) : BaseTexture(pool, nullptr), format_(format) {}

Result VolumeTexture::LockBox(std::uint32_t level, LockedBox* out, std::uint32_t flags) {
  if (Result r = Call("LockBox", {this, level, flags}); r != kOk) return r;
  // Each level has its own lock flag, so different levels may be locked together but one level not
  // twice.
  if (out == nullptr || level >= levels_.size() || levels_[level].locked) return kInvalidCall;
  internal::RunHeldWork();
  Level& l = levels_[level];
  l.locked = true;
  out->row_pitch = static_cast<std::int32_t>(l.row_pitch);
  out->slice_pitch = static_cast<std::int32_t>(l.slice_pitch);
  out->bits = l.bits.data();
  return kOk;
}

Result VolumeTexture::UnlockBox(std::uint32_t level) {
  if (level >= levels_.size() || !levels_[level].locked) return kInvalidCall;
  levels_[level].locked = false;
  return kOk;
}

VertexBuffer::VertexBuffer(std::uint32_t length, std::uint32_t usage, Pool pool)
    : Resource(pool, nullptr), bytes_(length), usage_(usage) {}

Result VertexBuffer::Lock(std::uint32_t offset, std::uint32_t size, void** out, std::uint32_t flags) {
  if (Result r = Call("Lock", {this, offset, size, flags}); r != kOk) return r;
  // Size 0 means from the offset to the end: with 100 bytes and offset 40 it becomes 60. An offset
  // past the end is left for the next check, since the subtraction here would wrap.
  if (size == 0 && offset <= bytes_.size()) size = static_cast<std::uint32_t>(bytes_.size()) - offset;
  // The offset is compared before it is subtracted, so the remaining length cannot wrap and a huge
  // size cannot pass by overflowing offset + size.
  if (out == nullptr || locked_ || offset > bytes_.size() || size > bytes_.size() - offset)
    return kInvalidCall;
  locked_ = true;
  *out = bytes_.data() + offset;
  return kOk;
}

Result VertexBuffer::Unlock() {
  // The answer of Call is dropped, so an armed failure for Unlock is used up without making the
  // unlock fail.
  Call("Unlock", {this});
  if (!locked_) return kInvalidCall;
  locked_ = false;
  return kOk;
}

Shader::Shader(const void* code, std::size_t size, bool pixel)
    : Resource(kPoolManaged, nullptr),
      code_(static_cast<const std::uint8_t*>(code), static_cast<const std::uint8_t*>(code) + size),
      pixel_(pixel) {}

VertexDeclaration::VertexDeclaration() : Resource(kPoolManaged, nullptr) {}

SwapChain::SwapChain() : Resource(kPoolDefault, nullptr) {}

SwapChain::~SwapChain() { delete back_buffer_; }

Result SwapChain::GetBackBuffer(std::uint32_t index, std::uint32_t type, Surface** out) {
  if (Result r = Call("GetBackBuffer", {index, type}); r != kOk) return r;
  if (out == nullptr || index != 0 || type != kBackBufferMono || back_buffer_ == nullptr) return kInvalidCall;
  *out = back_buffer_;
  // Counted on the swap chain, so a caller that keeps the back buffer shows up in
  // LiveDefaultPoolObjects and blocks Device::Reset until it releases it.
  AddRef();
  return kOk;
}

// ---- system ----------------------------------------------------------------

System::System() : Resource(kPoolSystemMem, nullptr) {}

System* CreateSystem(std::uint32_t sdk_version) {
  if (Call("CreateSystem", {sdk_version}) != kOk || sdk_version != kSdkVersion) return nullptr;
  return Access::NewSystem();
}

std::uint32_t System::GetAdapterCount() {
  Call("GetAdapterCount");
  return static_cast<std::uint32_t>(S().adapters.size());
}

Result System::GetAdapterIdentifier(std::uint32_t adapter, std::uint32_t flags, AdapterIdentifier* out) {
  if (Result r = Call("GetAdapterIdentifier", {adapter, flags}); r != kOk) return r;
  const test::AdapterConfig* a = AdapterAt(adapter);
  if (a == nullptr || out == nullptr) return kInvalidCall;
  *out = a->identifier;
  return kOk;
}

Result System::GetDeviceCaps(std::uint32_t adapter, std::uint32_t type, Caps* out) {
  if (Result r = Call("GetDeviceCaps", {adapter, type}); r != kOk) return r;
  const test::AdapterConfig* a = AdapterAt(adapter);
  if (a == nullptr || out == nullptr) return kInvalidCall;
  // Other device types are answered with kOk and empty caps even on an adapter that has hardware.
  // When hardware is asked for and absent, the caps are still written, with device type 0, and the
  // result is kNotAvailable.
  if (type != kDeviceHardware || a->caps.device_type != kDeviceHardware) {
    // Without a hardware device the adapter reports the type asked for
    // with nothing else.
    *out = Caps{};
    out->device_type = type == kDeviceHardware ? 0 : type;
    out->adapter_ordinal = adapter;
    return type == kDeviceHardware ? kNotAvailable : kOk;
  }
  *out = a->caps;
  out->adapter_ordinal = adapter;
  return kOk;
}

std::uint32_t System::GetAdapterModeCount(std::uint32_t adapter, std::uint32_t format) {
  Call("GetAdapterModeCount", {adapter, format});
  const test::AdapterConfig* a = AdapterAt(adapter);
  if (a == nullptr) return 0;
  return static_cast<std::uint32_t>(std::count_if(a->modes.begin(), a->modes.end(),
                                                  [&](const DisplayMode& m) { return m.format == format; }));
}

Result System::EnumAdapterModes(std::uint32_t adapter, std::uint32_t format, std::uint32_t index,
                                DisplayMode* out) {
  if (Result r = Call("EnumAdapterModes", {adapter, format, index}); r != kOk) return r;
  const test::AdapterConfig* a = AdapterAt(adapter);
  if (a == nullptr || out == nullptr) return kInvalidCall;
  std::uint32_t seen = 0;
  // The index counts just the modes of the wanted format, in list order, so it runs from 0 up to
  // GetAdapterModeCount for the same format. In the default list, index 0 of R5G6B5 is the ninth
  // entry, 640 x 480.
  for (const DisplayMode& m : a->modes) {
    if (m.format != format) continue;
    if (seen++ == index) {
      *out = m;
      return kOk;
    }
  }
  return kInvalidCall;
}

Result System::GetAdapterDisplayMode(std::uint32_t adapter, DisplayMode* out) {
  if (Result r = Call("GetAdapterDisplayMode", {adapter}); r != kOk) return r;
  const test::AdapterConfig* a = AdapterAt(adapter);
  if (a == nullptr || out == nullptr) return kInvalidCall;
  *out = a->desktop;
  return kOk;
}

Result System::CheckDeviceType(std::uint32_t adapter, std::uint32_t type, std::uint32_t adapter_format,
                               std::uint32_t back_buffer_format, bool windowed) {
  if (Result r = Call("CheckDeviceType", {adapter, type, adapter_format, back_buffer_format, windowed});
      r != kOk) {
    return r;
  }
  const test::AdapterConfig* a = AdapterAt(adapter);
  if (a == nullptr) return kInvalidCall;
  if (type != kDeviceHardware || a->caps.device_type != kDeviceHardware) return kNotAvailable;
  const auto& f = a->device_formats;
  if (std::find(f.begin(), f.end(), adapter_format) == f.end()) return kNotAvailable;
  // A back buffer may differ from the display format by having an alpha channel in place of the
  // unused bits: A8R8G8B8 on X8R8G8B8, or A1R5G5B5 on X1R5G5B5.
  bool same_family = back_buffer_format == adapter_format ||
                     (adapter_format == kFormatX8R8G8B8 && back_buffer_format == kFormatA8R8G8B8) ||
                     (adapter_format == kFormatX1R5G5B5 && back_buffer_format == kFormatA1R5G5B5);
  return same_family ? kOk : kNotAvailable;
}

Result System::CheckDeviceFormat(std::uint32_t adapter, std::uint32_t type, std::uint32_t adapter_format,
                                 std::uint32_t usage, std::uint32_t resource_type, std::uint32_t format) {
  if (Result r = Call("CheckDeviceFormat", {adapter, type, adapter_format, usage, resource_type, format});
      r != kOk) {
    return r;
  }
  const test::AdapterConfig* a = AdapterAt(adapter);
  if (a == nullptr) return kInvalidCall;
  if (type != kDeviceHardware || a->caps.device_type != kDeviceHardware) return kNotAvailable;
  // Only plain and volume textures are looked up. Usage and the adapter format reach the call log
  // but do not affect the answer.
  if (resource_type != kResourceTexture && resource_type != kResourceVolumeTexture) return kNotAvailable;
  const auto& f = a->texture_formats;
  return std::find(f.begin(), f.end(), format) != f.end() ? kOk : kNotAvailable;
}

namespace {

// Makes the swap chain's back buffer for the parameters and puts the device
// into its state after creation or reset.
void BuildSwapChain(PresentParameters* p) {
  StandIn& s = S();
  // The device's adapter index and swap chain must be set before this runs; the adapter is used
  // without a null check. Zero sizes take the desktop's and a zero count becomes 1, written back
  // into the caller's structure and so also into the saved parameters.
  const test::AdapterConfig* a = AdapterAt(s.device_adapter);
  if (p->back_buffer_width == 0) p->back_buffer_width = a->desktop.width;
  if (p->back_buffer_height == 0) p->back_buffer_height = a->desktop.height;
  if (p->back_buffer_count == 0) p->back_buffer_count = 1;
  // A reference to the swap chain's own slot, so the assignment below installs the new surface.
  // The old buffer's destructor clears its bindings on the way out.
  Surface*& back = Access::BackBuffer(s.swap_chain);
  delete back;
  SurfaceDesc desc;
  desc.format = p->back_buffer_format;
  desc.usage = kUsageRenderTarget;
  desc.pool = kPoolDefault;
  desc.width = p->back_buffer_width;
  desc.height = p->back_buffer_height;
  back = Access::NewSurface(desc, s.swap_chain);
  s.parameters = *p;
  // All bindings return to their defaults, which drops states, constants and textures set earlier.
  // The new back buffer then becomes the target with a full-size viewport and scissor, and no
  // depth surface is bound.
  s.bound = DeviceBindings();
  s.bound.render_target = back;
  s.bound.viewport = Viewport{0, 0, desc.width, desc.height, 0.0f, 1.0f};
  s.bound.scissor = Rect{0, 0, static_cast<std::int32_t>(desc.width), static_cast<std::int32_t>(desc.height)};
  s.in_scene = false;
}

}  // namespace

Result System::CreateDevice(std::uint32_t adapter, std::uint32_t type, std::uint32_t focus_window,
                            std::uint32_t flags, PresentParameters* p, Device** out) {
  if (Result r = Call("CreateDevice", {adapter, type, focus_window, flags}); r != kOk) return r;
  StandIn& s = S();
  const test::AdapterConfig* a = AdapterAt(adapter);
  // One device exists at a time: a second creation fails until the first has been destroyed and
  // its destructor has cleared s.device.
  if (a == nullptr || p == nullptr || out == nullptr || s.device != nullptr) return kInvalidCall;
  if (type != kDeviceHardware || a->caps.device_type != kDeviceHardware) return kNotAvailable;
  if (focus_window == 0 && p->device_window == 0) return kInvalidCall;
  bool hardware = (flags & kCreateHardwareVertexProcessing) != 0;
  bool software = (flags & kCreateSoftwareVertexProcessing) != 0;
  // Exactly one of the two vertex processing flags must be given; equal values mean both or
  // neither.
  if (hardware == software) return kInvalidCall;
  if (hardware && (a->caps.dev_caps & kDevCapsHwTransformAndLight) == 0) return kInvalidCall;
  std::uint32_t bb = p->back_buffer_format;
  // Maps a back buffer format with alpha to the display format without it, so that A8R8G8B8 is
  // accepted although it is not itself a display format.
  std::uint32_t display = bb == kFormatA8R8G8B8   ? kFormatX8R8G8B8
                          : bb == kFormatA1R5G5B5 ? kFormatX1R5G5B5
                                                  : bb;
  if (BytesPerPixel(bb) == 0 || !IsDisplayFormat(display)) return kInvalidCall;
  s.device = Access::NewDevice();
  s.device_adapter = adapter;
  s.cooperation = Cooperation::kOk;
  s.swap_chain = Access::NewSwapChain();
  BuildSwapChain(p);
  *out = s.device;
  return kOk;
}

// ---- device ----------------------------------------------------------------

Device::Device() : Resource(kPoolSystemMem, nullptr) {}

Device::~Device() {
  StandIn& s = S();
  // A scene left open holds work on the swap chain's surfaces: it goes first.
  internal::ForgetHeldScenes();
  // The swap chain goes with the device even when a test still holds it.
  SwapChain* chain = s.swap_chain;
  // The shared pointer is cleared before the delete, so code that runs during the chain's
  // destruction finds no swap chain instead of one half destroyed.
  s.swap_chain = nullptr;
  delete chain;
  s.device = nullptr;
  s.bound = DeviceBindings();
  s.in_scene = false;
}

Result Device::TestCooperativeLevel() {
  if (Result r = Call("TestCooperativeLevel"); r != kOk) return r;
  switch (S().cooperation) {
    case Cooperation::kLost:
      return kDeviceLost;
    case Cooperation::kNotReset:
      return kDeviceNotReset;
    default:
      return kOk;
  }
}

Result Device::Reset(PresentParameters* p) {
  if (p == nullptr) return kInvalidCall;
  if (Result r = Call("Reset", {p->back_buffer_width, p->back_buffer_height, p->back_buffer_format});
      r != kOk) {
    return r;
  }
  StandIn& s = S();
  // A lost device cannot be reset until it has moved on to the not-reset state. A working device
  // may be reset at any time, for example to change its size.
  if (s.cooperation == Cooperation::kLost) return kDeviceLost;
  // Held work keeps raw pointers to surfaces, among them the back buffer that BuildSwapChain
  // deletes, so it is dropped first. This happens even when the reset is then refused.
  ForgetHeldScenes();
  // Refused while the caller still holds default-pool resources or extra references to the swap
  // chain. The old back buffer and bindings stay as they were in that case.
  if (test::LiveDefaultPoolObjects() > 0) return kInvalidCall;
  std::uint32_t bb = p->back_buffer_format;
  if (BytesPerPixel(bb) == 0) return kInvalidCall;
  BuildSwapChain(p);
  s.cooperation = Cooperation::kOk;
  return kOk;
}

std::uint32_t Device::GetAvailableTextureMem() {
  Call("GetAvailableTextureMem");
  const test::AdapterConfig* a = AdapterAt(S().device_adapter);
  std::uint64_t bytes = a == nullptr ? 0 : a->texture_memory;
  // Clamped, not cut: 8 GiB is reported as 0xFFFFFFFF, where a plain cast to 32 bits would give 0.
  return static_cast<std::uint32_t>(std::min<std::uint64_t>(bytes, 0xFFFFFFFFu));
}

Result Device::GetSwapChain(std::uint32_t index, SwapChain** out) {
  if (Result r = Call("GetSwapChain", {index}); r != kOk) return r;
  StandIn& s = S();
  if (out == nullptr || index != 0 || s.swap_chain == nullptr) return kInvalidCall;
  *out = s.swap_chain;
  // The caller owns this reference and has to release it before a reset can succeed.
  s.swap_chain->AddRef();
  return kOk;
}

Result Device::BeginScene() {
  if (Result r = Call("BeginScene"); r != kOk) return r;
  StandIn& s = S();
  if (s.in_scene) return kInvalidCall;
  s.in_scene = true;
  // Begun and ended together with the in_scene flag, which also refuses nested scenes and an
  // EndScene without a BeginScene.
  BeginHeldScene();
  return kOk;
}

Result Device::EndScene() {
  if (Result r = Call("EndScene"); r != kOk) return r;
  StandIn& s = S();
  if (!s.in_scene) return kInvalidCall;
  s.in_scene = false;
  EndHeldScene();
  return kOk;
}

Result Device::Present(const void* source_rect, const void* dest_rect, std::uint32_t window,
                       const void* region) {
  if (Result r = Call("Present"); r != kOk) return r;
  if (source_rect != nullptr || dest_rect != nullptr || window != 0 || region != nullptr) return kInvalidCall;
  if (IsDeviceLost()) return kDeviceLost;
  // Reached only by accepted calls, so a refused or lost present is neither counted nor paced.
  ++S().presents;
  PacePresent(S().parameters.presentation_interval);
  return kOk;
}

namespace {

// Callers must pass a depth surface whenever kClearZBuffer is set, which Device::Clear checks
// beforehand. A null target is allowed and skipped.
void ClearSurfaces(Surface* target, Surface* depth, std::uint32_t flags, std::uint32_t colour, float z,
                   std::uint32_t stencil) {
  if ((flags & kClearTarget) != 0 && target != nullptr)
    Fill(target, PackColour(colour, target->GetDesc().format));
  if ((flags & kClearZBuffer) != 0) {
    // Depth is scaled to the whole integer range and cut down: 0.5 becomes 32767 in D16. In D24S8
    // depth fills the low 24 bits and stencil the top byte, so depth 1 with stencil 0 gives
    // 0x00FFFFFF.
    float clamped = std::clamp(z, 0.0f, 1.0f);
    std::uint32_t value = depth->GetDesc().format == kFormatD16
                              ? static_cast<std::uint32_t>(clamped * 0xFFFF)
                              : (static_cast<std::uint32_t>(clamped * 0xFFFFFF) | (stencil << 24));
    Fill(depth, value);
  }
}

// A clear kept for later. It copies its surfaces and values when it is made, so a later change of
// render target does not redirect it, but it owns no reference and must be run or dropped before
// the surfaces go. Running it passes through Surface::LockRect, which calls RunHeldWork again, so
// that function has to cope with being entered from here.
class HeldClear : public HeldWork {
 public:
  HeldClear(Surface* target, Surface* depth, std::uint32_t flags, std::uint32_t colour, float z,
            std::uint32_t stencil)
      : target_(target), depth_(depth), flags_(flags), colour_(colour), z_(z), stencil_(stencil) {}
  void Run() override { ClearSurfaces(target_, depth_, flags_, colour_, z_, stencil_); }

 private:
  Surface* target_;
  Surface* depth_;
  std::uint32_t flags_, colour_;
  float z_;
  std::uint32_t stencil_;
};

}  // namespace

Result Device::Clear(std::uint32_t rect_count, const void* rects, std::uint32_t flags, std::uint32_t colour,
                     float z, std::uint32_t stencil) {
  if (Result r = Call("Clear", {rect_count, flags, colour, z, stencil}); r != kOk) return r;
  DeviceBindings& b = S().bound;
  if (rect_count != 0 || rects != nullptr) return kInvalidCall;
  if ((flags & (kClearZBuffer | kClearStencil)) != 0 && b.depth_stencil == nullptr) return kInvalidCall;
  // This comes after the argument checks, so a bad call still fails when nothing is to be
  // rasterised. A good one succeeds and leaves the surfaces untouched.
  if (!RasterisesInto(b.render_target)) return kOk;
  if (GpuDraws* gpu = S().gpu) {
    gpu->Clear(flags, colour, z, stencil);
    return kOk;
  }
  if (HoldingScene()) {
    Surface* target = (flags & kClearTarget) != 0 ? b.render_target : nullptr;
    Surface* depth = (flags & kClearZBuffer) != 0 ? b.depth_stencil : nullptr;
    // The digest identifies this clear by its content. Every value that affects the result has to
    // go in, or two different clears would look equal. Surfaces enter by serial with 0 for none,
    // and depth enters by its bit pattern.
    Digest d;
    d.Add(0x436C656172ull);  // a clear, told apart from the other work
    d.Add(target != nullptr ? target->Serial() : 0);
    d.Add(depth != nullptr ? depth->Serial() : 0);
    d.Add(flags);
    d.Add(colour);
    std::uint32_t z_bits;
    std::memcpy(&z_bits, &z, 4);
    d.Add(z_bits);
    d.Add(stencil);
    Hold(std::make_unique<HeldClear>(target, depth, flags, colour, z, stencil), d.value, {target, depth});
    return kOk;
  }
  ClearSurfaces(b.render_target, b.depth_stencil, flags, colour, z, stencil);
  return kOk;
}

Result Device::CreateTexture(std::uint32_t width, std::uint32_t height, std::uint32_t levels,
                             std::uint32_t usage, std::uint32_t format, Pool pool, Texture** out) {
  if (Result r =
          Call("CreateTexture", {width, height, levels, usage, format, static_cast<std::uint32_t>(pool)});
      r != kOk) {
    return r;
  }
  if (out == nullptr || width == 0 || height == 0 || !IsTextureFormat(format)) return kInvalidCall;
  if ((usage & (kUsageRenderTarget | kUsageDepthStencil)) != 0 && pool != kPoolDefault) return kInvalidCall;
  std::uint32_t chain = 1;
  // Counts the levels down to 1 x 1 by halving both sides: 256 x 64 gives 9, from 256 to 1 on the
  // longer side. A side that has already shifted to 0 does no harm, as the loop ends when neither
  // exceeds 1.
  for (std::uint32_t w = width, h = height; w > 1 || h > 1; w >>= 1, h >>= 1) ++chain;
  if (levels == 0 || levels > chain) levels = chain;
  Texture* texture = Access::NewTexture(pool);
  for (std::uint32_t i = 0; i < levels; ++i) {
    SurfaceDesc desc;
    desc.format = format;
    desc.usage = usage;
    desc.pool = pool;
    // The shorter side stays at 1 once halving would give 0: level 7 of a 256 x 64 texture is 2 x
    // 1.
    desc.width = std::max(1u, width >> i);
    desc.height = std::max(1u, height >> i);
    Access::Levels(texture).push_back(Access::NewSurface(desc, texture));
  }
  // Only the texture is flagged, not its levels, so it counts as a single obstacle to a reset
  // however many levels it has.
  Access::SetBlocksReset(texture, pool == kPoolDefault);
  *out = texture;
  return kOk;
}

Result Device::CreateVolumeTexture(std::uint32_t width, std::uint32_t height, std::uint32_t depth,
                                   std::uint32_t levels, std::uint32_t usage, std::uint32_t format, Pool pool,
                                   VolumeTexture** out) {
  if (Result r = Call("CreateVolumeTexture",
                      {width, height, depth, levels, usage, format, static_cast<std::uint32_t>(pool)});
      r != kOk) {
    return r;
  }
  if (out == nullptr || width == 0 || height == 0 || depth == 0 || !IsTextureFormat(format) || usage != 0) {
    return kInvalidCall;
  }
  std::uint32_t chain = 1;
  for (std::uint32_t w = width, h = height, d = depth; w > 1 || h > 1 || d > 1; w >>= 1, h >>= 1, d >>= 1) {
    ++chain;
  }
  if (levels == 0 || levels > chain) levels = chain;
  VolumeTexture* texture = Access::NewVolumeTexture(pool, format);
  for (std::uint32_t i = 0; i < levels; ++i) {
    VolumeTexture::Level l;
    l.width = std::max(1u, width >> i);
    l.height = std::max(1u, height >> i);
    l.depth = std::max(1u, depth >> i);
    // Padding is added to each row and so grows the slice as well. A 16 x 16 x 4 DXT1 level
    // without padding has rows of 32 bytes, slices of 128 and 512 bytes in all.
    l.row_pitch = RowBytes(format, l.width) + S().pitch_padding;
    l.slice_pitch = l.row_pitch * RowCount(format, l.height);
    l.bits.assign(static_cast<std::size_t>(l.slice_pitch) * l.depth, 0);
    Access::Levels(texture).push_back(std::move(l));
  }
  Access::SetBlocksReset(texture, pool == kPoolDefault);
  *out = texture;
  return kOk;
}

Result Device::SetPaletteEntries(std::uint32_t number, const PaletteEntry* entries) {
  if (Result r = Call("SetPaletteEntries", {number}); r != kOk) return r;
  if (entries == nullptr || number > 0xFFFF) return kInvalidCall;
  std::array<PaletteEntry, 256>& palette = S().palettes[number];
  // Reads 256 entries in every call, so the caller's array must be at least that long. Palettes
  // belong to the shared state and outlive the device.
  std::copy(entries, entries + 256, palette.begin());
  return kOk;
}

Result Device::CreateDepthStencilSurface(std::uint32_t width, std::uint32_t height, std::uint32_t format,
                                         std::uint32_t multisample, std::uint32_t quality, bool discard,
                                         Surface** out) {
  if (Result r = Call("CreateDepthStencilSurface", {width, height, format, multisample, quality, discard});
      r != kOk) {
    return r;
  }
  // The two accepted formats are the ones ClearSurfaces can encode; another format would need a
  // depth layout there as well.
  if (out == nullptr || width == 0 || height == 0 || (format != kFormatD24S8 && format != kFormatD16)) {
    return kInvalidCall;
  }
  SurfaceDesc desc;
  desc.format = format;
  desc.usage = kUsageDepthStencil;
  desc.pool = kPoolDefault;
  desc.width = width;
  desc.height = height;
  Surface* surface = Access::NewSurface(desc, nullptr);
  Access::SetBlocksReset(surface, true);
  *out = surface;
  return kOk;
}

Result Device::CreateVertexBuffer(std::uint32_t length, std::uint32_t usage, std::uint32_t fvf, Pool pool,
                                  VertexBuffer** out) {
  if (Result r = Call("CreateVertexBuffer", {length, usage, fvf, static_cast<std::uint32_t>(pool)});
      r != kOk) {
    return r;
  }
  if (out == nullptr || length == 0) return kInvalidCall;
  VertexBuffer* buffer = Access::NewVertexBuffer(length, usage, pool);
  Access::SetBlocksReset(buffer, pool == kPoolDefault);
  *out = buffer;
  return kOk;
}

namespace {

// A device checks the code it is given before it makes a shader of it, so a
// damaged program is refused at once, by name in the caller's report,
// instead of drawing as some other program or not at all.
bool ValidProgramCode(const void* code, std::size_t size, bool pixel) {
  // The size is checked before any byte is read and has to cover at least the 12 bytes used here:
  // a four-character tag, then a program number and an argument of four bytes each.
  if (code == nullptr || size != kProgramCodeBytes) return false;
  const auto* c = static_cast<const std::uint8_t*>(code);
  if (c[0] != 'Z' || c[1] != 'S' || c[2] != 'P' || c[3] != (pixel ? 'P' : 'V')) return false;
  std::uint32_t program = 0, argument = 0;
  for (int i = 0; i < 4; ++i) {
    // Both numbers are put together byte by byte, lowest first, so neither the buffer's alignment
    // nor the machine's byte order matters. Bytes 2, 0, 0, 0 make 2.
    program |= static_cast<std::uint32_t>(c[4 + i]) << (8 * i);
    argument |= static_cast<std::uint32_t>(c[8 + i]) << (8 * i);
  }
  if (pixel) {
    // No pixel program takes an argument.
    return argument == 0 && (program == kProgramModulate || program == kProgramColour ||
                             program == kProgramColourLookUp || program == kProgramShadowId);
  }
  const std::uint32_t known = kArgumentSkinned | kArgumentShadowReceiver | kArgumentLit;
  // Argument flags can be combined freely, but one unknown bit is enough to refuse the program.
  return (argument & ~known) == 0 && (program == kProgramTransform || program == kProgramFallback ||
                                      program == kProgramPassThrough || program == kProgramPositionOnly);
}

}  // namespace

Result Device::CreatePixelShader(const void* code, std::size_t size, Shader** out) {
  if (Result r = Call("CreatePixelShader", {static_cast<std::uint64_t>(size)}); r != kOk) return r;
  if (out == nullptr || !ValidProgramCode(code, size, true)) return kInvalidCall;
  *out = Access::NewShader(code, size, true);
  return kOk;
}

Result Device::CreateVertexShader(const void* code, std::size_t size, Shader** out) {
  if (Result r = Call("CreateVertexShader", {static_cast<std::uint64_t>(size)}); r != kOk) return r;
  if (out == nullptr || !ValidProgramCode(code, size, false)) return kInvalidCall;
  *out = Access::NewShader(code, size, false);
  return kOk;
}

Result Device::SetRenderTarget(std::uint32_t index, Surface* surface) {
  if (Result r = Call("SetRenderTarget", {index, surface}); r != kOk) return r;
  if (index != 0 || surface == nullptr) return kInvalidCall;
  if ((surface->GetDesc().usage & kUsageRenderTarget) == 0 && !IsBackBuffer(surface)) return kInvalidCall;
  DeviceBindings& b = S().bound;
  // No reference is taken, here or in the other setters; the caller keeps ownership, and
  // destroying the surface clears the binding.
  b.render_target = surface;
  // As on the real device, a new target brings a viewport and scissor of its size.
  SurfaceDesc d = surface->GetDesc();
  b.viewport = Viewport{0, 0, d.width, d.height, 0.0f, 1.0f};
  b.scissor = Rect{0, 0, static_cast<std::int32_t>(d.width), static_cast<std::int32_t>(d.height)};
  return kOk;
}

Result Device::SetDepthStencilSurface(Surface* surface) {
  if (Result r = Call("SetDepthStencilSurface", {surface}); r != kOk) return r;
  if (surface != nullptr && (surface->GetDesc().usage & kUsageDepthStencil) == 0) return kInvalidCall;
  S().bound.depth_stencil = surface;
  return kOk;
}

Result Device::SetRenderState(std::uint32_t state, std::uint32_t value) {
  if (Result r = Call("SetRenderState", {state, value}); r != kOk) return r;
  if (state >= kRenderStateCount) return kInvalidCall;
  S().bound.render_states[state] = value;
  return kOk;
}

Result Device::SetSamplerState(std::uint32_t sampler, std::uint32_t type, std::uint32_t value) {
  if (Result r = Call("SetSamplerState", {sampler, type, value}); r != kOk) return r;
  if (sampler >= 16 || type > kSampMaxAnisotropy + 3) return kInvalidCall;
  S().bound.sampler_states[sampler][type] = value;
  return kOk;
}

Result Device::SetTextureStageState(std::uint32_t stage, std::uint32_t type, std::uint32_t value) {
  if (Result r = Call("SetTextureStageState", {stage, type, value}); r != kOk) return r;
  if (stage >= 8 || type > 32) return kInvalidCall;
  S().bound.stage_states[stage][type] = value;
  return kOk;
}

Result Device::SetTexture(std::uint32_t stage, BaseTexture* texture) {
  if (Result r = Call("SetTexture", {stage, texture}); r != kOk) return r;
  DeviceBindings& b = S().bound;
  if (stage >= b.textures.size()) return kInvalidCall;
  b.textures[stage] = texture;
  return kOk;
}

Result Device::SetVertexShader(Shader* shader) {
  if (Result r = Call("SetVertexShader", {shader}); r != kOk) return r;
  // Null unbinds. A shader of the wrong kind is refused and leaves the current one bound.
  if (shader != nullptr && shader->IsPixelShader()) return kInvalidCall;
  S().bound.vertex_shader = shader;
  return kOk;
}

Result Device::SetPixelShader(Shader* shader) {
  if (Result r = Call("SetPixelShader", {shader}); r != kOk) return r;
  if (shader != nullptr && !shader->IsPixelShader()) return kInvalidCall;
  S().bound.pixel_shader = shader;
  return kOk;
}

Result Device::SetVertexDeclaration(VertexDeclaration* declaration) {
  if (Result r = Call("SetVertexDeclaration", {declaration}); r != kOk) return r;
  S().bound.declaration = declaration;
  return kOk;
}

Result Device::SetViewport(const Viewport& v) {
  if (Result r = Call("SetViewport", {v.x, v.y, v.width, v.height, v.min_z, v.max_z}); r != kOk) return r;
  S().bound.viewport = v;
  return kOk;
}

Result Device::SetVertexShaderConstantF(std::uint32_t start, const float* data, std::uint32_t count) {
  if (Result r = Call("SetVertexShaderConstantF", {start, count}); r != kOk) return r;
  // The start is checked first so that the subtraction cannot wrap. A start equal to the register
  // count passes only with count 0, and then nothing is copied, which also makes null data
  // acceptable.
  if ((data == nullptr && count != 0) || start > kVertexConstantRegisters ||
      count > kVertexConstantRegisters - start) {
    return kInvalidCall;
  }
  // A register is 4 floats, 16 bytes: start 10 with count 2 fills floats 40 to 47 of the array.
  if (count != 0)
    std::memcpy(&S().bound.vertex_constants[4 * start], data, 16 * static_cast<std::size_t>(count));
  return kOk;
}

Result Device::SetPixelShaderConstantF(std::uint32_t start, const float* data, std::uint32_t count) {
  if (Result r = Call("SetPixelShaderConstantF", {start, count}); r != kOk) return r;
  if ((data == nullptr && count != 0) || start > kPixelConstantRegisters ||
      count > kPixelConstantRegisters - start) {
    return kInvalidCall;
  }
  if (count != 0)
    std::memcpy(&S().bound.pixel_constants[4 * start], data, 16 * static_cast<std::size_t>(count));
  return kOk;
}

Result Device::SetStreamSource(std::uint32_t stream, VertexBuffer* buffer, std::uint32_t offset,
                               std::uint32_t stride) {
  if (Result r = Call("SetStreamSource", {stream, buffer, offset, stride}); r != kOk) return r;
  DeviceBindings& b = S().bound;
  // Two streams are kept, each with its own offset and stride. A higher stream number is logged
  // and answered with kOk but binds nothing.
  if (stream == 0) {
    b.stream0 = buffer;
    b.stream0_offset = offset;
    b.stream0_stride = stride;
  } else if (stream == 1) {
    b.stream1 = buffer;
    b.stream1_offset = offset;
    b.stream1_stride = stride;
  }
  return kOk;
}

Result Device::DrawPrimitive(std::uint32_t type, std::uint32_t start, std::uint32_t count) {
  if (Result r = Call("DrawPrimitive", {type, start, count}); r != kOk) return r;
  // Checked before either drawing path is chosen, so both keep the rule that draws belong between
  // BeginScene and EndScene.
  if (!S().in_scene) return kInvalidCall;
  if (GpuDraws* gpu = S().gpu) return gpu->Draw(type, 0, start, count, nullptr, 0, 0) ? kOk : kInvalidCall;
  return DrawTriangles(type, 0, start, count, nullptr, 0, 0) ? kOk : kInvalidCall;
}

// Chooses the frame size from the number of parts the rasteriser works in: up to 3 gives 960 x
// 540, 4 or more gives 1280 x 720. Either pointer may be null when one side is enough.
void FittingFrameSize(std::uint32_t* width, std::uint32_t* height) {
  // Measured: 1280 x 720 takes 25 to 40 ms on two cores, over half of a
  // 40 ms update; 960 x 540 holds a little over half of that.
  const bool few = internal::TileParts() <= 3;
  if (width != nullptr) *width = few ? 960 : 1280;
  if (height != nullptr) *height = few ? 540 : 720;
}

// Applies to every adapter. A back buffer that already exists keeps its size; the new desktop size
// matters at the next create or reset that leaves a side at 0. The mode is added only where
// missing, so repeated calls with one size do not grow the list.
void UseDesktopSize(std::uint32_t width, std::uint32_t height) {
  if (width == 0 || height == 0) return;
  for (test::AdapterConfig& a : S().adapters) {
    a.desktop.width = width;
    a.desktop.height = height;
    for (std::uint32_t format : {kFormatX8R8G8B8, kFormatR5G6B5}) {
      const bool listed = std::any_of(a.modes.begin(), a.modes.end(), [&](const DisplayMode& m) {
        return m.width == width && m.height == height && m.format == format;
      });
      if (!listed) a.modes.push_back(DisplayMode{width, height, 60, format});
    }
  }
}

// ---- test controls ---------------------------------------------------------

namespace test {

AdapterConfig DefaultAdapter() {
  AdapterConfig a;
  a.identifier.driver = "standin.drv";
  a.identifier.description = "Headless rendering stand-in";
  a.identifier.device_name = "\\\\.\\DISPLAY1";
  const std::uint32_t sizes[][2] = {{640, 480},  {800, 600},   {1024, 768},  {1280, 720},
                                    {1280, 800}, {1280, 1024}, {1600, 1200}, {1920, 1080}};
  // Modes are grouped by format, 8 sizes in each, which makes 16 entries.
  for (std::uint32_t format : {kFormatX8R8G8B8, kFormatR5G6B5}) {
    for (const auto& size : sizes) a.modes.push_back(DisplayMode{size[0], size[1], 60, format});
  }
  return a;
}

// Restores the settings and records but does not destroy the device or any resource, and leaves
// the present count running. Tests release their own objects and compare PresentCount before and
// after.
void Reset() {
  StandIn& s = S();
  s.adapters = {DefaultAdapter()};
  s.failures.clear();
  s.logging = false;
  s.log.clear();
  s.counts.clear();
  s.pitch_padding = 0;
  s.general_path_only = false;
  s.cooperation = Cooperation::kOk;
  s.palettes.clear();
  s.rasterising = true;
  internal::ForgetHeldScenes();
  KeepUnchangedFrames(false);
}

// Replaces the whole list. While a device exists the new list must still contain its adapter
// index, because BuildSwapChain reads that adapter during a reset.
void SetAdapters(const std::vector<AdapterConfig>& adapters) { S().adapters = adapters; }

void SetTextureMemory(std::uint32_t adapter, std::uint64_t bytes) {
  if (adapter < S().adapters.size()) S().adapters[adapter].texture_memory = bytes;
}

// The skip is used up before the count, and a count of 0 or less still fails one call, because
// Call lowers it after choosing the result.
void FailCall(const std::string& operation, Result result, int count, int skip) {
  S().failures.push_back(ArmedFailure{operation, result, count, skip});
}

void LoseDevice() { S().cooperation = Cooperation::kLost; }
void MakeDeviceResettable() { S().cooperation = Cooperation::kNotReset; }
void SetPitchPadding(std::uint32_t bytes) { S().pitch_padding = bytes; }
void SetLogging(bool on) { S().logging = on; }
// This is the live log, not a snapshot: later calls add to it and ClearCallLog empties it under
// the caller's reference.
const std::vector<std::string>& CallLog() { return S().log; }
void ClearCallLog() { S().log.clear(); }

int CountCalls(const std::string& operation) {
  int n = 0;
  // Names are compared as text and the matches added up, so the total is right even if one name is
  // stored under more than one key.
  for (const auto& [name, count] : S().counts) {
    if (operation == name) n += count;
  }
  return n;
}

const PaletteEntry* PaletteEntries(std::uint32_t number) {
  // Uses find, so asking for a palette that was never set answers null and does not create one.
  // The pointer is good until test::Reset drops the palettes.
  auto it = S().palettes.find(number);
  return it == S().palettes.end() ? nullptr : it->second.data();
}

// Counts every resource, texture levels included: a texture with 9 levels adds 10.
int LiveObjects() { return S().live; }

int LiveDefaultPoolObjects() {
  StandIn& s = S();
  // The device's own reference to the swap chain is taken off. With the back buffer held once by a
  // caller the count is 2, so 1 is added and Device::Reset refuses.
  int held = s.swap_chain == nullptr ? 0 : static_cast<int>(Access::Refs(s.swap_chain)) - 1;
  return s.live_blocking + std::max(held, 0);
}

Surface* CurrentRenderTarget() { return S().bound.render_target; }
Surface* CurrentDepthStencil() { return S().bound.depth_stencil; }

std::uint32_t RenderStateOnDevice(std::uint32_t state) {
  return state < kRenderStateCount ? S().bound.render_states[state] : 0;
}

VertexBuffer* CurrentStreamSource() { return S().bound.stream0; }
// Takes no reference, unlike GetBackBuffer, so it does not hold up a reset; the pointer ends with
// the next reset that succeeds.
Surface* BackBuffer() { return S().swap_chain == nullptr ? nullptr : Access::BackBuffer(S().swap_chain); }

int PresentCount() { return S().presents; }
PresentParameters CurrentPresentParameters() { return S().parameters; }

}  // namespace test

}  // namespace platform::d3d9
