#include "boot/game/murlo_link.h"

#include <cstring>
#include <optional>
#include <vector>

#include "framework/time/time_manager.h"
#include "objects/render_plugin/render_plugin.h"
#include "render/iface/render_iface.h"
#include "render/murlo/murlo_types.h"
#include "services/core/print.h"

namespace {

int32_t WriteStamp(uint32_t stamp) {
  return stamp != 0 ? static_cast<int32_t>(stamp) : TimeManager::GameClock();
}

class MurloRenderLinks final : public gob::RenderLinks {
 public:
  uint32_t AttachWriter(const char* node, const char* name, const char* type, uint32_t size,
                        bool doubleBuffered) override {
    const int32_t stamp = WriteStamp(RFW::GetCurrentWriteStamp());
    Murlo::Writer* writer = Murlo::AttachWriter(node, name, type, size, doubleBuffered, false, stamp);
    if (writer == nullptr) return 0;
    Slot slot{writer, nullptr, {}};
    if (std::strcmp(name, "position") == 0) {
      slot.reader = Murlo::AttachReader(node, nullptr, "position", "cMatrix", stamp);
      ++report.published;
      ++report.live;
    }
    if (!free.empty()) {
      const uint32_t handle = free.back();
      free.pop_back();
      slots[handle - 1] = slot;
      return handle;
    }
    slots.push_back(slot);
    return static_cast<uint32_t>(slots.size());
  }

  void Write(uint32_t writer, const void* value, uint32_t size, uint32_t stamp) override {
    Slot* slot = Find(writer);
    if (slot == nullptr || value == nullptr || size != slot->writer->var->size) return;
    Murlo::Write(slot->writer->var, value, WriteStamp(stamp));
  }

  void DetachWriter(uint32_t writer) override {
    Slot* slot = Find(writer);
    if (slot == nullptr) return;
    const int32_t stamp = WriteStamp(RFW::GetCurrentWriteStamp());
    if (slot->reader != nullptr) {
      Murlo::DetachReader(slot->reader, stamp);
      --report.live;
    }
    Murlo::DetachWriter(slot->writer, stamp);
    *slot = Slot{};
    free.push_back(writer);
  }

  void ReadPositions() {
    const int32_t now = TimeManager::InterpolatedGameClock();
    for (Slot& slot : slots) {
      if (slot.reader == nullptr) continue;
      cMatrix m;
      if (!Murlo::Read(slot.reader, &m, now)) {
        ++report.refused;
        continue;
      }
      ++report.reads;
      const float* at = m.m[3];
      if (slot.seen && (at[0] != slot.last[0] || at[1] != slot.last[1] || at[2] != slot.last[2]))
        ++report.moves;
      std::memcpy(slot.last, at, sizeof(slot.last));
      slot.seen = true;
    }
  }

  // Writers and readers still attached when the game goes.
  void DetachAll() {
    for (uint32_t handle = 1; handle <= slots.size(); ++handle) {
      if (slots[handle - 1].writer != nullptr) DetachWriter(handle);
    }
  }

  MurloRunReport report;

 private:
  struct Slot {
    Murlo::Writer* writer = nullptr;
    Murlo::Reader* reader = nullptr;
    float last[3] = {};
    bool seen = false;
  };

  Slot* Find(uint32_t handle) {
    if (handle == 0 || handle > slots.size() || slots[handle - 1].writer == nullptr) return nullptr;
    return &slots[handle - 1];
  }

  std::vector<Slot> slots;
  std::vector<uint32_t> free;
};

struct MurloLink {
  MurloModule module;
  MurloRenderLinks links;
};

std::optional<MurloLink> g_murlo;
MurloRunReport g_lastReport;

void DetachObjectReader(RFW::MurloReader* reader) {
  Murlo::DetachReader(reader, WriteStamp(RFW::GetCurrentWriteStamp()));
}

}  // namespace

void ConstructMurloLink() {
  if (g_murlo.has_value()) return;
  MurloLink& link = g_murlo.emplace();
  gob::SetRenderLinks(&link.links);
  RFW::SetDetachReaderHook(&DetachObjectReader);
  g_lastReport = MurloRunReport();
}

void DestroyMurloLink() {
  if (!g_murlo.has_value()) return;
  RFW::SetDetachReaderHook(nullptr);
  if (&gob::GetRenderLinks() == &g_murlo->links) gob::SetRenderLinks(nullptr);
  g_murlo->links.DetachAll();
  g_lastReport = g_murlo->links.report;
  g_murlo.reset();
}

void ReadMurloPositions() {
  if (g_murlo.has_value()) g_murlo->links.ReadPositions();
}

const MurloRunReport& GetMurloRunReport() {
  return g_murlo.has_value() ? g_murlo->links.report : g_lastReport;
}

void PrintMurloSummary() {
  const MurloRunReport& r = GetMurloRunReport();
  Plim::PrintChannel(Plim::kPrintChStd,
                     "zanvil: summary: murlo: %d object position%s published (%d still attached), %llu "
                     "interpolated reads at the render moment (%llu saw the object move, %llu found no "
                     "value)\n",
                     r.published, r.published == 1 ? "" : "s", r.live,
                     static_cast<unsigned long long>(r.reads), static_cast<unsigned long long>(r.moves),
                     static_cast<unsigned long long>(r.refused));
}
