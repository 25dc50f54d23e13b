/*
 * Keeps effect handles in a table under 32-bit numbers and makes what an owner sets outlast
 * changes of locator, scaler and runtime instance. Blend, transform and fade are stored in the
 * entry and then pushed to whatever runtime objects exist at that moment; loading, switching and
 * time updates push the stored values again. The second half holds the program's one table for
 * object effects, with a report that stays readable after the table is destroyed.
 */
#include "boot/game/effect_handles_link.h"

#include <algorithm>
#include <memory>
#include <optional>

#include "boot/game/handle_table.h"
#include "effects/host/orvi_effect_handle.h"
#include "framework/time/time_manager.h"

namespace {

// An effect handle that remembers where its owner put it, so that a locator
// made after the owner's last move (a late definition, a restart) starts
// there instead of at the origin.
class PlacedHandle : public DobOrviInstance {
 public:
  void OnLoaded(void* data, uint32_t size, SAS::ResourceEntry* entry) override {
    DobOrviInstance::OnLoaded(data, size, entry);
    Sync();
  }

  // Pushes the stored values to the runtime parts that exist and skips the null ones, so it may
  // run at any time. The transform is written when the locator differs from the one last written
  // to: an owner places the effect at stamp 3000 with no locator yet, the load brings one,
  // placedOn is still null, and the new locator gets that place with stamp 3000.
  void Sync() {
    if (locator != nullptr && locator != placedOn && placed) {
      OrviLocator::SetTransform(at, locator, atStamp);
      placedOn = locator;
    }
    if (scaler != nullptr) *scaler = blend;
    // The runtime instance comes and goes (a late definition, a restart):
    // each new one takes the level its owner last set.
    if (instance != nullptr) instance->context.fade = fade;
  }

  cMatrix at = cMatrix::kIdentity;
  uint32_t atStamp = 0;
  // Keeps the identity default from being written as a place before the owner has given one.
  bool placed = false;
  const OrviLocator* placedOn = nullptr;
  float blend = 0;
  uint32_t tint = 0x80808080u;
  float fade = 0;
  const void* owner = nullptr;
};

uint32_t StampOr(uint32_t stamp) {
  return stamp != 0 ? stamp : static_cast<uint32_t>(TimeManager::ClockOfPass(0));
}

}  // namespace

struct GameEffectLinks::Table {
  // Entries sit behind unique_ptr, so a PlacedHandle keeps its address while its pointer is moved
  // into the table.
  HandleTable<std::unique_ptr<PlacedHandle>> handles;

  PlacedHandle* Find(uint32_t handle) {
    std::unique_ptr<PlacedHandle>* found = handles.Find(handle);
    return found != nullptr ? found->get() : nullptr;
  }
};

GameEffectLinks::GameEffectLinks() : table_(new Table()) {}

GameEffectLinks::~GameEffectLinks() {
  // Runs while the table still exists, so that each remaining handle gets its Release before it is
  // deleted.
  ReleaseAll();
  delete table_;
}

uint32_t GameEffectLinks::Request(const char* name) {
  if (name == nullptr || name[0] == '\0') return 0;
  auto handle = std::make_unique<PlacedHandle>();
  handle->Request(name);
  return table_->handles.Add(std::move(handle));
}

uint32_t GameEffectLinks::RequestByHash(uint32_t hash) {
  if (hash == 0) return 0;
  auto handle = std::make_unique<PlacedHandle>();
  handle->RequestByHash(hash);
  return table_->handles.Add(std::move(handle));
}

void GameEffectLinks::SetActive(uint32_t handle, bool on, uint32_t stamp, float blendTarget) {
  PlacedHandle* h = table_->Find(handle);
  if (h == nullptr) return;
  h->blend = blendTarget;
  // The switch may bring up an instance, so Sync follows it to hand over the stored place, blend
  // and fade.
  h->SetActive(on, StampOr(stamp));
  h->Sync();
  // Counts calls that switch on, not changes of state: two such calls in a row on one handle add
  // 2.
  if (on) ++switchedOn_;
}

void GameEffectLinks::SetBlendTarget(uint32_t handle, float blend) {
  if (PlacedHandle* h = table_->Find(handle)) {
    h->blend = blend;
    h->Sync();
  }
}

void GameEffectLinks::SetTransform(uint32_t handle, const cMatrix& m, uint32_t stamp) {
  PlacedHandle* h = table_->Find(handle);
  if (h == nullptr) return;
  h->at = m;
  h->atStamp = StampOr(stamp);
  h->placed = true;
  // Written directly because Sync passes over a locator it has already placed; a second move on
  // the same locator would otherwise be lost. Setting placedOn spares the next Sync a repeat.
  if (h->locator != nullptr) {
    OrviLocator::SetTransform(m, h->locator, h->atStamp);
    h->placedOn = h->locator;
  }
}

void GameEffectLinks::SetParticleTint(uint32_t handle, uint32_t tint) {
  if (PlacedHandle* h = table_->Find(handle)) h->tint = tint;
}

void GameEffectLinks::SetFade(uint32_t handle, float level) {
  if (PlacedHandle* h = table_->Find(handle)) {
    h->fade = level;
    h->Sync();
  }
}

void GameEffectLinks::UpdateTime(uint32_t handle, uint32_t stamp) {
  if (PlacedHandle* h = table_->Find(handle)) {
    h->UpdateTime(StampOr(stamp));
    h->Sync();
  }
}

void GameEffectLinks::Release(uint32_t handle) {
  if (PlacedHandle* h = table_->Find(handle)) {
    // Must come before Remove, which destroys the object h points to.
    h->Release();
    table_->handles.Remove(handle);
  }
}

DobOrviInstance* GameEffectLinks::Find(uint32_t handle) { return table_->Find(handle); }

void GameEffectLinks::SetOwner(uint32_t handle, const void* owner) {
  if (PlacedHandle* h = table_->Find(handle)) h->owner = owner;
}

const void* GameEffectLinks::Owner(uint32_t handle) {
  const PlacedHandle* h = table_->Find(handle);
  return h != nullptr ? h->owner : nullptr;
}

uint32_t GameEffectLinks::FindOwned(const void* owner) {
  // Handles without an owner hold null, so a null search would match one of them.
  if (owner == nullptr) return 0;
  // Numbers start at 1 because 0 means none; if two handles share an owner, the lower number is
  // returned.
  for (uint32_t h = 1; h < table_->handles.End(); ++h) {
    const PlacedHandle* p = table_->Find(h);
    if (p != nullptr && p->owner == owner) return h;
  }
  return 0;
}

int32_t GameEffectLinks::Running() {
  int32_t n = 0;
  for (uint32_t h = 1; h < table_->handles.End(); ++h) {
    const PlacedHandle* p = table_->Find(h);
    n += p != nullptr && p->instance != nullptr ? 1 : 0;
  }
  return n;
}

void GameEffectLinks::ReleaseAll() {
  for (uint32_t h = 1; h < table_->handles.End(); ++h) Release(h);
}

namespace {

std::optional<GameEffectLinks> g_objectLinks;
ObjectEffectsReport g_report;

}  // namespace

GameEffectLinks* ObjectEffectLinks() { return g_objectLinks.has_value() ? &*g_objectLinks : nullptr; }

void ConstructObjectEffectLinks() {
  if (g_objectLinks.has_value()) return;
  g_objectLinks.emplace();
  g_report = ObjectEffectsReport();
}

void DestroyObjectEffectLinks() {
  if (!g_objectLinks.has_value()) return;
  // Takes the final count before the table goes, so the report can still be printed afterwards.
  g_report.switchedOn = g_objectLinks->switchedOn();
  g_objectLinks.reset();
}

void SampleObjectEffects() {
  if (!g_objectLinks.has_value()) return;
  g_report.switchedOn = g_objectLinks->switchedOn();
  // A peak over samples: 2, 5, then 3 running leaves 5. An effect that starts and ends between two
  // samples is not seen.
  g_report.mostRunning = std::max(g_report.mostRunning, g_objectLinks->Running());
}

const ObjectEffectsReport& GetObjectEffectsReport() { return g_report; }
