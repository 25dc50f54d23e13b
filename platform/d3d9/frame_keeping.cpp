// Held scenes: a window shows every presented frame, and a frame drawn from
// the same draws as the last one is that frame again, so its pixels are
// left as they are (see device_internal.h).
#include <cstring>
#include <utility>
#include <vector>

#include "platform/d3d9/device.h"
#include "platform/d3d9/device_internal.h"
#include "platform/d3d9/gpu_draws.h"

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
  // In a scene whose work is held (not yet forced out).
  bool holding = false;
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

void Let(std::vector<Held>* held) {
  for (Held& h : *held) {
    for (Surface* s : h.surfaces) s->Release();
    for (Resource* r : h.others) r->Release();
  }
  held->clear();
}

void RunAll(std::vector<Held>* held) {
  Keeping& k = K();
  k.running = true;
  for (Held& h : *held) h.work->Run();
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

void Hold(std::unique_ptr<HeldWork> work, std::uint64_t digest, const std::vector<Surface*>& surfaces,
          const std::vector<Resource*>& others) {
  Keeping& k = K();
  Held h{std::move(work), surfaces, others};
  for (Surface* s : h.surfaces) s->AddRef();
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
  // held is drawn now, the rest at once, and the scene is not kept.
  k.holding = false;
  std::vector<Held> held = std::move(k.held);
  k.held.clear();
  RunAll(&held);
  Let(&held);
  k.last_valid = false;
}

void BeginHeldScene() {
  Keeping& k = K();
  RunHeldWork();
  // The card draws as it is asked; its frames are not held (an empty held
  // scene would count as unchanged and leave the window's picture stale).
  k.holding = k.on && CurrentGpuDraws() == nullptr;
  k.work = Digest();
}

void EndHeldScene() {
  Keeping& k = K();
  if (!k.holding) {
    // A scene drawn at once (keeping off or forced out) is no scene to keep.
    k.last_valid = false;
    return;
  }
  k.holding = false;
  std::vector<Held> held = std::move(k.held);
  k.held.clear();
  const std::uint64_t work = k.work.value;
  if (k.last_valid && work == k.last_work && SurfaceDigest(held) == k.last_surfaces) {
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
  Let(&k.held);
  k.last_valid = false;
}

}  // namespace internal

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
