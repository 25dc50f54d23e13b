// The device's index buffers, vertex declarations, constants, indexed draws
// and surface copies: the calls the rasteriser serves.
#include <cstring>
#include <memory>

#include "platform/d3d9/device.h"
#include "platform/d3d9/device_internal.h"

namespace platform::d3d9 {

using namespace internal;

IndexBuffer::IndexBuffer(std::uint32_t length, std::uint32_t format, Pool pool)
    : Resource(pool, nullptr), bytes_(length), format_(format) {}

// Hands out a pointer straight into bytes_, so the caller's writes land in the buffer at once. One
// lock is open at a time: a second call before Unlock is refused, and a refused call leaves *out
// untouched.
Result IndexBuffer::Lock(std::uint32_t offset, std::uint32_t size, void** out, std::uint32_t flags) {
  if (Result r = Call("LockIndices", {this, offset, size, flags}); r != kOk) return r;
  // A size of 0 asks for the rest of the buffer: offset 40 in a 100-byte buffer gives 60. An
  // offset past the end keeps size 0 and is refused by the next check.
  if (size == 0 && offset <= bytes_.size()) size = static_cast<std::uint32_t>(bytes_.size()) - offset;
  // The offset is compared before it is subtracted, so the unsigned difference cannot wrap to a
  // huge room.
  if (out == nullptr || locked_ || offset > bytes_.size() || size > bytes_.size() - offset)
    return kInvalidCall;
  locked_ = true;
  *out = bytes_.data() + offset;
  return kOk;
}

Result IndexBuffer::Unlock() {
  // The result of Call is not looked at here, so an open lock is closed whatever it returned.
  Call("UnlockIndices", {this});
  if (!locked_) return kInvalidCall;
  locked_ = false;
  return kOk;
}

Result Device::CreateIndexBuffer(std::uint32_t length, std::uint32_t usage, std::uint32_t format, Pool pool,
                                 IndexBuffer** out) {
  if (Result r = Call("CreateIndexBuffer", {length, usage, format, static_cast<std::uint32_t>(pool)});
      r != kOk) {
    return r;
  }
  // The length need not be a multiple of the index size; DrawIndexedPrimitive rounds down to whole
  // indices.
  if (out == nullptr || length == 0 || (format != kFormatIndex16 && format != kFormatIndex32))
    return kInvalidCall;
  IndexBuffer* buffer = Access::NewIndexBuffer(length, format, pool);
  Access::SetBlocksReset(buffer, pool == kPoolDefault);
  *out = buffer;
  return kOk;
}

// Copies the caller's array up to, but not including, the element whose stream is 0xFF. The
// declaration is made after the whole list has passed, so a refused list leaves no object behind.
Result Device::CreateVertexDeclaration(const VertexElement* elements, VertexDeclaration** out) {
  if (Result r = Call("CreateVertexDeclaration"); r != kOk) return r;
  if (elements == nullptr || out == nullptr) return kInvalidCall;
  std::vector<VertexElement> list;
  for (int i = 0; elements[i].stream != 0xFF; ++i) {
    // At most 64 elements pass: the end mark may stand at index 64, but an element there is
    // refused. Streams stop at 1 because the draws index two-entry stream arrays with this value.
    if (i >= 64 || elements[i].stream > 1 || elements[i].type > kDeclUnused) return kInvalidCall;
    list.push_back(elements[i]);
  }
  VertexDeclaration* declaration = Access::NewDeclaration();
  Access::Elements(declaration) = std::move(list);
  *out = declaration;
  return kOk;
}

Result Device::SetVertexShaderConstantB(std::uint32_t start, const std::int32_t* data, std::uint32_t count) {
  if (Result r = Call("SetVertexShaderConstantB", {start, count}); r != kOk) return r;
  // The count is held against the registers left after start, since start + count could wrap. A
  // start equal to the register count passes with a count of 0 and writes nothing.
  if (data == nullptr || start > kBoolConstantRegisters || count > kBoolConstantRegisters - start) {
    return kInvalidCall;
  }
  for (std::uint32_t i = 0; i < count; ++i) S().bound.bool_constants[start + i] = data[i];
  return kOk;
}

Result Device::SetIndices(IndexBuffer* buffer) {
  if (Result r = Call("SetIndices", {buffer}); r != kOk) return r;
  // Null is accepted here; it is DrawIndexedPrimitive that refuses to draw without indices.
  S().bound.indices = buffer;
  return kOk;
}

// min_index and vertex_count go no further than Call. The drawing code gets the index bytes and a
// limit instead, and takes the vertices from the indices themselves.
Result Device::DrawIndexedPrimitive(std::uint32_t type, std::int32_t base_vertex, std::uint32_t min_index,
                                    std::uint32_t vertex_count, std::uint32_t start_index,
                                    std::uint32_t count) {
  if (Result r =
          Call("DrawIndexedPrimitive", {type, base_vertex, min_index, vertex_count, start_index, count});
      r != kOk) {
    return r;
  }
  StandIn& s = S();
  IndexBuffer* ib = s.bound.indices;
  if (!s.in_scene || ib == nullptr) return kInvalidCall;
  const std::uint32_t bytes = ib->Format() == kFormatIndex32 ? 4 : 2;
  // The limit counts whole indices, not bytes: 100 bytes hold 50 16-bit indices or 25 32-bit ones.
  const std::uint32_t limit = ib->Length() / bytes;
  if (GpuDraws* gpu = s.gpu)
    return gpu->Draw(type, base_vertex, start_index, count, ib->Bytes(), bytes, limit) ? kOk : kInvalidCall;
  return DrawTriangles(type, base_vertex, start_index, count, ib->Bytes(), bytes, limit) ? kOk : kInvalidCall;
}

// Takes one of three ways once the arguments pass: the card's copy, a copy held for the end of the
// scene, or CopyRect at once. A null rectangle means the whole surface.
Result Device::StretchRect(Surface* source, const Rect* source_rect, Surface* dest, const Rect* dest_rect,
                           std::uint32_t filter) {
  if (Result r = Call("StretchRect", {source, dest, filter}); r != kOk) return r;
  if (source == nullptr || dest == nullptr || source == dest) return kInvalidCall;
  SurfaceDesc sd = source->GetDesc(), dd = dest->GetDesc();
  Rect sr = source_rect != nullptr
                ? *source_rect
                : Rect{0, 0, static_cast<std::int32_t>(sd.width), static_cast<std::int32_t>(sd.height)};
  Rect dr = dest_rect != nullptr
                ? *dest_rect
                : Rect{0, 0, static_cast<std::int32_t>(dd.width), static_cast<std::int32_t>(dd.height)};
  // Right and bottom are exclusive, so on a 640x480 surface {0, 0, 640, 480} passes and {0, 0,
  // 641, 480} does not. Empty and reversed rectangles fail too.
  auto inside = [](const Rect& r, const SurfaceDesc& d) {
    return r.left >= 0 && r.top >= 0 && r.left < r.right && r.top < r.bottom &&
           r.right <= static_cast<std::int32_t>(d.width) && r.bottom <= static_cast<std::int32_t>(d.height);
  };
  if (!inside(sr, sd) || !inside(dr, dd)) return kInvalidCall;
  // Comes after the checks, so a wrong call fails alike whether or not pixels are being made.
  if (!RasterisesInto(dest)) return kOk;
  if (GpuDraws* gpu = S().gpu)
    return gpu->Copy(source, sr, dest, dr, filter == kFilterLinear) ? kOk : kInvalidCall;
  if (HoldingScene()) {
    // The caller needs its answer now, while HeldCopy::Run drops what CopyRect returns later; so
    // the pair of surfaces is judged before the copy is held.
    if (!CopiesBetween(source, dest)) return kInvalidCall;
    class HeldCopy : public HeldWork {
     public:
      HeldCopy(Surface* source, const Rect& sr, Surface* dest, const Rect& dr, bool linear)
          : source_(source), dest_(dest), sr_(sr), dr_(dr), linear_(linear) {}
      void Run() override { CopyRect(source_, sr_, dest_, dr_, linear_); }

     private:
      // Plain pointers are enough: Hold takes a reference on both surfaces and they are released
      // after the work has run or been dropped.
      Surface* source_;
      Surface* dest_;
      Rect sr_, dr_;
      bool linear_;
    };
    // The digest names what the copy does: surfaces, rectangles and filter. Two scenes that differ
    // in one of these must not look alike, or the later one's pixels would be skipped as
    // unchanged.
    Digest d;
    d.Add(0x436F7079ull);  // a copy, told apart from the other work
    d.Add(source->Serial());
    d.Add(dest->Serial());
    for (const Rect& r : {sr, dr}) {
      for (std::int32_t v : {r.left, r.top, r.right, r.bottom}) d.Add(static_cast<std::uint32_t>(v));
    }
    d.Add(filter == kFilterLinear ? 1 : 0);
    Hold(std::make_unique<HeldCopy>(source, sr, dest, dr, filter == kFilterLinear), d.value, {source, dest});
    return kOk;
  }
  return CopyRect(source, sr, dest, dr, filter == kFilterLinear) ? kOk : kInvalidCall;
}

Result Device::CreateOffscreenPlainSurface(std::uint32_t width, std::uint32_t height, std::uint32_t format,
                                           Pool pool, Surface** out) {
  if (Result r =
          Call("CreateOffscreenPlainSurface", {width, height, format, static_cast<std::uint32_t>(pool)});
      r != kOk) {
    return r;
  }
  if (out == nullptr || width == 0 || height == 0 || BytesPerPixel(format) == 0) return kInvalidCall;
  SurfaceDesc desc;
  desc.format = format;
  desc.pool = pool;
  desc.width = width;
  desc.height = height;
  Surface* surface = Access::NewSurface(desc, nullptr);
  Access::SetBlocksReset(surface, pool == kPoolDefault);
  *out = surface;
  return kOk;
}

// Copies a whole target into a system memory surface of the same size, row by row because the two
// pitches may differ.
Result Device::GetRenderTargetData(Surface* target, Surface* dest) {
  if (Result r = Call("GetRenderTargetData", {target, dest}); r != kOk) return r;
  if (target == nullptr || dest == nullptr || target == dest) return kInvalidCall;
  const SurfaceDesc td = target->GetDesc(), dd = dest->GetDesc();
  // An X8R8G8B8 target reads into an A8R8G8B8 surface with its undefined
  // byte made opaque.
  const bool opaque = td.format == kFormatX8R8G8B8 && dd.format == kFormatA8R8G8B8;
  if (dd.pool != kPoolSystemMem || td.width != dd.width || td.height != dd.height ||
      (td.format != dd.format && !opaque)) {
    return kInvalidCall;
  }
  const std::uint32_t row = td.width * BytesPerPixel(td.format);
  // Draws still held for the end of the scene count as drawn into it: they
  // run before the target is compared with what was read.
  internal::RunHeldWork();
  // A target read every frame that nothing drew into since (a run that
  // leaves the pixels out) is already in the surface.
  const bool held = Access::HoldsReadOf(dest, target);
  LockedRect from, to;
  if (target->LockRect(&from, kLockReadOnly) != kOk) return kInvalidCall;
  // The target is already locked here, so a failure on the second lock has to release the first.
  if (dest->LockRect(&to, 0) != kOk) {
    target->UnlockRect();
    return kInvalidCall;
  }
  for (std::uint32_t y = 0; y < td.height && !held; ++y) {
    std::uint8_t* out = static_cast<std::uint8_t*>(to.bits) + std::size_t{y} * to.pitch;
    std::memcpy(out, static_cast<const std::uint8_t*>(from.bits) + std::size_t{y} * from.pitch, row);
    if (opaque) {
      // Byte 3 of each little-endian pixel is its alpha: for x = 2 that is byte 11 of the row.
      for (std::uint32_t x = 0; x < td.width; ++x) out[4 * x + 3] = 0xFF;
    }
  }
  Access::Read(dest, target);
  dest->UnlockRect();
  target->UnlockRect();
  return kOk;
}

// Keeps the bare pointer, so the object must stay alive until this is called again with another or
// with null, which sends draws back to the rasteriser.
void UseGpuDraws(GpuDraws* gpu) { S().gpu = gpu; }
GpuDraws* CurrentGpuDraws() { return S().gpu; }
void SyncToMemory(const Surface* surface) {
  if (S().gpu != nullptr && surface != nullptr) S().gpu->ToMemory(surface);
}

void SetRasterising(bool on) { S().rasterising = on; }
bool Rasterising() { return S().rasterising; }
bool RasterisesInto(const Surface* target) {
  return S().rasterising || (target != nullptr && target->AlwaysRasterised());
}

Result Device::SetScissorRect(const Rect& rect) {
  if (Result r = Call("SetScissorRect", {rect.left, rect.top, rect.right, rect.bottom}); r != kOk) return r;
  // The rectangle is stored as given, even if reversed; the card's draw turns a negative width or
  // height into 0.
  S().bound.scissor = rect;
  return kOk;
}

namespace test {

// Four floats make a register, so register 3 starts at float 12. The pointer is into the live
// constants and sees later changes; a register out of range reads as zeros.
const float* VertexConstant(std::uint32_t reg) {
  static const float kZero[4] = {};
  return reg < kVertexConstantRegisters ? &S().bound.vertex_constants[4 * reg] : kZero;
}

const float* PixelConstant(std::uint32_t reg) {
  static const float kZero[4] = {};
  return reg < kPixelConstantRegisters ? &S().bound.pixel_constants[4 * reg] : kZero;
}

std::int32_t BoolConstant(std::uint32_t reg) {
  return reg < kBoolConstantRegisters ? S().bound.bool_constants[reg] : 0;
}

std::uint64_t TrianglesDrawn() { return S().bound.triangles; }
std::uint64_t PixelsRasterised() {
  // Held draws count once they are drawn: so far means up to now.
  internal::RunHeldWork();
  return S().bound.fragments;
}
void UseGeneralPathOnly(bool on) { S().general_path_only = on; }

}  // namespace test

}  // namespace platform::d3d9
