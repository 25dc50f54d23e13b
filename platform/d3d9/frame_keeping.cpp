// Held scenes: a window shows every presented frame, and a frame drawn from
// the same draws as the last one is that frame again, so its pixels are
// left as they are (see device_internal.h).
#include <algorithm>
#include <atomic>
#include <cstring>
#include <utility>
#include <vector>

#include "platform/d3d9/device.h"
#include "platform/d3d9/device_internal.h"
#include "platform/d3d9/gpu_draws.h"
#include "platform/d3d9/tile_workers.h"

namespace platform::d3d9 {

namespace internal {
namespace {

struct Held {
  std::unique_ptr<HeldWork> work;
  std::vector<Surface*> surfaces;
  std::vector<Resource*> others;
};

struct Keeping {
  bool on = false;
  // In a scene whose work is held.
  bool holding = false;
  // Some of the scene's work was forced out before its end: it is not kept.
  bool forced = false;
  // Running held work: its own locks must not run it again.
  bool running = false;
  std::vector<Held> held;
  Digest work;
  // The last scene's work, and the write counts of its surfaces once it
  // was drawn (or kept); valid only after a scene that was wholly held.
  bool last_valid = false;
  std::uint64_t last_work = 0;
  std::uint64_t last_surfaces = 0;
  std::uint64_t kept = 0;
};

Keeping& K() {
  static Keeping keeping;
  return keeping;
}

// The write counts of every surface the held work touches, in its order.
std::uint64_t SurfaceDigest(const std::vector<Held>& held) {
  Digest d;
  for (const Held& h : held) {
    for (const Surface* s : h.surfaces) {
      d.Add(s->Serial());
      d.Add(s->WriteCount());
    }
  }
  return d.value;
}

// The held work is taken out to run or be dropped: its surfaces' readers
// need not run it any more.
void TakeOut(const std::vector<Held>& held) {
  for (const Held& h : held) {
    for (Surface* s : h.surfaces) Access::CountHeld(s, -1);
  }
}

void Let(std::vector<Held>* held) {
  for (Held& h : *held) {
    for (Surface* s : h.surfaces) s->Release();
    for (Resource* r : h.others) r->Release();
  }
  held->clear();
}

// Rows a band of a banded run holds, and the pixels below which a run is
// done here whole rather than shared out.
constexpr std::int32_t kRunBandRows = 16;
constexpr double kSharedRunPixels = 16384;

struct BandedRun {
  std::vector<HeldWork*> pieces;
  std::vector<const Surface*> writes, reads;
  std::int32_t top = 0, bottom = 0;
  double area = 0;
  std::int32_t band_count = 0;
  std::atomic<std::int32_t> next_band{0};

  static bool Meets(const std::vector<const Surface*>& a, const std::vector<const Surface*>& b) {
    for (const Surface* s : a) {
      if (std::find(b.begin(), b.end(), s) != b.end()) return true;
    }
    return false;
  }

  bool Takes(const HeldWork::Rows& rows) const { return !Meets(rows.reads, writes) && !Meets(rows.writes, reads); }

  void Add(HeldWork* piece, HeldWork::Rows& rows) {
    piece->PrepareRows();
    top = pieces.empty() ? rows.top : std::min(top, rows.top);
    bottom = pieces.empty() ? rows.bottom : std::max(bottom, rows.bottom);
    area += rows.area;
    pieces.push_back(piece);
    for (const Surface* s : rows.writes) {
      if (std::find(writes.begin(), writes.end(), s) == writes.end()) writes.push_back(s);
    }
    for (const Surface* s : rows.reads) {
      if (std::find(reads.begin(), reads.end(), s) == reads.end()) reads.push_back(s);
    }
  }

  void Bands(int part) {
    for (;;) {
      const std::int32_t band = next_band.fetch_add(1, std::memory_order_relaxed);
      if (band >= band_count) break;
      const std::int32_t band_top = top + band * kRunBandRows;
      const std::int32_t band_bottom = std::min(bottom, band_top + kRunBandRows);
      for (HeldWork* piece : pieces) piece->RunRows(part, band_top, band_bottom);
    }
  }

  void Run() {
    if (pieces.empty()) return;
    if (area >= kSharedRunPixels && bottom > top) {
      band_count = (bottom - top + kRunBandRows - 1) / kRunBandRows;
      next_band.store(0, std::memory_order_relaxed);
      RunParts([](void* self, int part) { static_cast<BandedRun*>(self)->Bands(part); }, this);
    } else {
      for (HeldWork* piece : pieces) piece->RunRows(0, top, bottom);
    }
    for (HeldWork* piece : pieces) piece->FinishRows();
    pieces.clear();
    writes.clear();
    reads.clear();
    area = 0;
  }
};

void RunAll(std::vector<Held>* held) {
  Keeping& k = K();
  k.running = true;
  if (TileParts() <= 1) {
    for (Held& h : *held) h.work->Run();
  } else {
    // Small draws are many and each alone is not worth the helpers: banded
    // together they share the frame's rows across the cores.
    BandedRun run;
    HeldWork::Rows rows;
    for (Held& h : *held) {
      rows = HeldWork::Rows();
      if (!h.work->DescribeRows(&rows)) {
        run.Run();
        h.work->Run();
        continue;
      }
      if (!run.Takes(rows)) run.Run();
      run.Add(h.work.get(), rows);
    }
    run.Run();
  }
  k.running = false;
}

}  // namespace

void Digest::AddBytes(const void* bytes, std::size_t size) {
  const auto* p = static_cast<const std::uint8_t*>(bytes);
  std::size_t i = 0;
  for (; i + 8 <= size; i += 8) {
    std::uint64_t word;
    std::memcpy(&word, p + i, 8);
    Add(word);
  }
  std::uint64_t tail = size;
  for (std::size_t k = 0; i < size; ++i, ++k) tail ^= static_cast<std::uint64_t>(p[i]) << (8 * k);
  Add(tail);
}

bool HoldingScene() { return K().holding && !K().running; }

bool KeepingScenes() { return K().on; }

void Hold(std::unique_ptr<HeldWork> work, std::uint64_t digest, const std::vector<Surface*>& surfaces,
          const std::vector<Resource*>& others) {
  Keeping& k = K();
  Held h{std::move(work), surfaces, others};
  for (Surface* s : h.surfaces) {
    s->AddRef();
    Access::CountHeld(s, +1);
  }
  for (Resource* r : h.others) r->AddRef();
  k.work.Add(digest);
  k.held.push_back(std::move(h));
}

void Hold(std::unique_ptr<HeldWork> work, std::uint64_t digest, std::initializer_list<Surface*> surfaces,
          std::initializer_list<Resource*> others) {
  std::vector<Surface*> s;
  for (Surface* surface : surfaces) {
    if (surface != nullptr) s.push_back(surface);
  }
  std::vector<Resource*> o;
  for (Resource* r : others) {
    if (r != nullptr) o.push_back(r);
  }
  Hold(std::move(work), digest, s, o);
}

void RunHeldWork() {
  Keeping& k = K();
  if (!k.holding || k.running) return;
  // Something reads or writes pixels in the middle of the scene: what was
  // held is drawn now, what follows is held again (to be banded), and the
  // scene is not kept.
  std::vector<Held> held = std::move(k.held);
  k.held.clear();
  TakeOut(held);
  RunAll(&held);
  Let(&held);
  k.forced = true;
  k.last_valid = false;
}

void BeginHeldScene() {
  Keeping& k = K();
  RunHeldWork();
  // The card draws as it is asked; its frames are not held (an empty held
  // scene would count as unchanged and leave the window's picture stale).
  k.holding = (k.on || TileParts() > 1) && CurrentGpuDraws() == nullptr;
  k.forced = false;
  k.work = Digest();
}

void EndHeldScene() {
  Keeping& k = K();
  if (!k.holding) {
    // A scene drawn at once is no scene to keep.
    k.last_valid = false;
    return;
  }
  k.holding = false;
  std::vector<Held> held = std::move(k.held);
  k.held.clear();
  TakeOut(held);
  const std::uint64_t work = k.work.value;
  if (!k.on || k.forced) {
    // Held only to be banded across the helpers, or partly drawn already.
    RunAll(&held);
    k.last_valid = false;
  } else if (k.last_valid && work == k.last_work && SurfaceDigest(held) == k.last_surfaces) {
    ++k.kept;
  } else {
    RunAll(&held);
    k.last_work = work;
    k.last_surfaces = SurfaceDigest(held);
    k.last_valid = true;
  }
  Let(&held);
}

void ForgetHeldScenes() {
  Keeping& k = K();
  k.holding = false;
  TakeOut(k.held);
  Let(&k.held);
  k.last_valid = false;
}

}  // namespace internal

void Surface::RunHeldWork() { internal::RunHeldWork(); }

void KeepUnchangedFrames(bool on) {
  internal::Keeping& k = internal::K();
  if (k.on == on) return;
  internal::RunHeldWork();
  k.on = on;
  k.last_valid = false;
}

namespace test {
std::uint64_t FramesKept() { return internal::K().kept; }
}  // namespace test

}  // namespace platform::d3d9
