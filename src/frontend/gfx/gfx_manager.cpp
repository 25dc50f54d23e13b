#include "frontend/gfx/gfx_manager.h"

namespace mk = platform::moviekit;

namespace {
MovieSlot gSlots[mk::kSlotCount];
}

bool MovieSlot::IsLoaded() const { return slot >= 0 && mk::IsLoaded(slot); }

namespace ScaleformGFxManager {

MovieSlot* LoadMovie(const char* file, int32_t drawLevel, uint32_t flags) {
  if (!file) return nullptr;
  int32_t slot = mk::LoadMovie(file, drawLevel, flags);
  if (slot == mk::kNoSlot) return nullptr;
  gSlots[slot].slot = slot;
  return &gSlots[slot];
}

void ReleaseMovie(MovieSlot* slot) {
  if (!slot || slot->slot < 0) return;
  mk::ReleaseMovie(slot->slot);
  slot->slot = -1;
}

bool RequestInputFocus(int32_t level, const void* owner, const char*, int32_t) {
  return mk::RequestInputFocus(level, owner);
}
void ReleaseInputFocus(const void* owner) { mk::ReleaseInputFocus(owner); }
bool HasFocusAbove(int32_t level) { return mk::TopFocusLevel() > level; }
bool OnKeyDown(uint32_t keyCode) { return mk::OnKeyDown(keyCode); }
bool OnKeyUp(uint32_t keyCode) { return mk::OnKeyUp(keyCode); }
int32_t OnMouseDown(float x, float y, uint32_t padMask) { return mk::OnMouseDown(x, y, padMask); }
int32_t OnMouseUp(float x, float y, uint32_t padMask) { return mk::OnMouseUp(x, y, padMask); }
void Advance(float seconds) { mk::Advance(seconds); }

}  // namespace ScaleformGFxManager

bool InvokeMovie(const MovieSlot* slot, const char* path, const char* format,
                 const std::vector<MovieValue>& values, MovieValue* result) {
  if (!slot || !slot->IsLoaded() || !path) return false;
  return mk::Invoke(slot->slot, path, format ? format : "", values, result);
}

void SetExternalCallEntry(ExternalCallEntry entry) {
  if (!entry) {
    mk::SetExternalCallHandler(nullptr);
    return;
  }
  mk::SetExternalCallHandler(
      [entry](int32_t slot, const std::string& name, const std::vector<MovieValue>& args, MovieValue* reply) {
        const MovieSlot* movie = slot >= 0 && slot < mk::kSlotCount ? &gSlots[slot] : nullptr;
        if (movie && movie->slot != slot) movie = nullptr;
        return entry(movie, name.c_str(), args.data(), static_cast<int32_t>(args.size()), reply);
      });
}
