/*
 * Gives the render plug-in numbered handles for Murlo writers and for model props, and turns its
 * calls on those handles into calls on Murlo and the render framework. A handle of 0 reports
 * failure, and calls on a handle that is not found do nothing or return an empty answer. Texture
 * sets taken for reskinned slots are remembered per model, so that destroying a model gives them
 * back. ConstructMurloLink must run before the plug-in can use the links; DestroyMurloLink
 * detaches what remains and keeps the counts for the summary.
 */
#include "boot/game/murlo_link.h"

#include <cstring>
#include <map>
#include <memory>
#include <optional>
#include <vector>

#include "boot/game/handle_table.h"
#include "boot/game/reskin_link.h"
#include "datamodel/core/data_types.h"
#include "datamodel/schema_content/content_records.h"
#include "framework/time/time_manager.h"
#include "objects/render_plugin/render_plugin.h"
#include "paint/manager/paint_descriptors.h"
#include "render/iface/render_iface.h"
#include "render/models/model_instances.h"
#include "render/models/model_props.h"
#include "render/models/model_render.h"
#include "render/murlo/murlo_types.h"
#include "services/core/print.h"

namespace {

// The render plug-in's links: its variables are Murlo variables, and a part
// with a model gets a prop of the render framework that reads the part's
// "position" and "hidden" under the same node once per rendered frame.
class MurloRenderLinks final : public gob::RenderLinks {
 public:
  uint32_t AttachWriter(const char* node, const char* name, const char* type, uint32_t size,
                        bool doubleBuffered) override {
    const int32_t stamp = MurloWriteStamp(RFW::GetCurrentWriteStamp());
    Murlo::Writer* writer = Murlo::AttachWriter(node, name, type, size, doubleBuffered, false, stamp);
    if (writer == nullptr) return 0;
    // Only positions are counted. published never goes down, while live drops again in
    // DetachWriter: three attached and one detached leave 3 and 2.
    if (std::strcmp(name, "position") == 0) {
      ++report.published;
      ++report.live;
    }
    return writers.Add(writer);
  }

  void Write(uint32_t writer, const void* value, uint32_t size, uint32_t stamp) override {
    Murlo::Writer** w = writers.Find(writer);
    // The size must match the variable exactly: 12 bytes offered to a 16-byte variable are
    // dropped, not written in part.
    if (w == nullptr || value == nullptr || size != (*w)->var->size) return;
    Murlo::Write((*w)->var, value, MurloWriteStamp(stamp));
  }

  void DetachWriter(uint32_t writer) override {
    Murlo::Writer** w = writers.Find(writer);
    if (w == nullptr) return;
    // The name is read while the writer is still attached, and the table entry goes last because w
    // is still used by the detach call.
    if (std::strcmp((*w)->var->name, "position") == 0) --report.live;
    Murlo::DetachWriter(*w, MurloWriteStamp(RFW::GetCurrentWriteStamp()));
    writers.Remove(writer);
  }

  uint32_t CreateInstance(uint32_t meshHash) override {
    ModelPropManager* props = ModelPropManager::Instance();
    if (props == nullptr) return 0;
    // The model keeps a pointer to its reference for as long as it lives.
    auto model = std::make_unique<Model>();
    // Set before CreateProp, which is given its address. The model sits on the heap, so that
    // address stays the same when its unique_ptr moves into the table.
    model->reference = meshHash;
    model->prop = ModelPropManager::CreateProp(props, &model->reference);
    if (model->prop == nullptr) return 0;
    ++report.props;
    return models.Add(std::move(model));
  }
  void DestroyInstance(uint32_t instance) override {
    Model* m = Find(instance);
    if (m == nullptr) return;
    // Gives back the texture sets this model still holds. With slots {4,0}, {4,2} and {5,0},
    // destroying 4 releases the first two; erase returns the next element, so the walk goes on
    // without touching a dead iterator.
    for (auto held = slotTextures.begin(); held != slotTextures.end();) {
      if (held->first.first != instance) {
        ++held;
        continue;
      }
      PaintManager::ReleaseMaterialTextures(MaterialListOwner(*held->second), held->second);
      held = slotTextures.erase(held);
    }
    // The prop goes before the table entry, since removing the entry frees the reference that the
    // prop was created with.
    ModelPropManager::DestroyProp(m->prop, ModelPropManager::Instance());
    models.Remove(instance);
  }
  bool IsLoaded(uint32_t instance) override {
    const RFW::ModelInstance* i = InstanceOf(instance);
    return i != nullptr && i->IsLoaded();
  }
  bool MaterialsReady(uint32_t instance) override {
    const RFW::ModelInstance* i = InstanceOf(instance);
    return i != nullptr && RFW::ModelRender::AllMaterialsReady(&i->render);
  }
  void Apply(uint32_t instance, const gob::ModelSettings& s) override {
    RFW::ModelInstance* i = InstanceOf(instance);
    if (i == nullptr) return;
    // A colour of 0 leaves the instance's colour as it was, and a lighting value other than 1
    // leaves its render type.
    if (s.colour != 0) i->colour = s.colour;
    if (s.lighting == 1) i->renderType = RFW::kRenderFlatColour;
    // The draw group replaces the light groups except for the kLightGroupAlways bit, which is
    // carried over.
    i->lightGroups = static_cast<uint32_t>(s.drawGroup) | (i->lightGroups & RFW::kLightGroupAlways);
    ModelInstanceManager::SetFade(ModelInstanceManager::Instance(), i, s.fadeCopy);
    i->fade = s.fade;
    i->opacity = s.opacity;
    i->shadowType = s.shadowType;
    // The value is either the whole flag or 0, so it can be compared with the masked flags.
    // Rebinding thus happens only on a change; a model not yet loaded just stores the flag.
    const uint32_t receiver = s.shadowReceiver ? RFW::kModelShadowReceiver : 0u;
    if ((i->render.flags & RFW::kModelShadowReceiver) != receiver) {
      // The receiving shader is chosen when materials are made: a loaded
      // model is bound again to take the change.
      i->render.flags = (i->render.flags & ~RFW::kModelShadowReceiver) | receiver;
      if (i->IsLoaded()) i->OnRebound(i->mpData, i->mSize, i->mpEntry);
    }
  }
  void AttachReaders(uint32_t instance, const char* node, bool hiddenOnly) override {
    Model* m = Find(instance);
    if (m == nullptr || node == nullptr) return;
    const int32_t stamp = MurloWriteStamp(RFW::GetCurrentWriteStamp());
    // Either the position is bound or the two readers below are replaced, never both in one call.
    if (!hiddenOnly) {
      ModelPropManager::BindPosition(stamp, m->prop, node);
      return;
    }
    // The old reader is detached first, because the assignment below overwrites the only pointer
    // to it held here.
    if (m->prop->hiddenReader != nullptr) Murlo::DetachReader(m->prop->hiddenReader, stamp);
    m->prop->hiddenReader = Murlo::AttachReader(node, nullptr, "hidden", "U32", stamp);
    if (m->prop->selectionReader != nullptr) Murlo::DetachReader(m->prop->selectionReader, stamp);
    m->prop->selectionReader = Murlo::AttachReader(node, nullptr, "SELECTIONEFFECT", "U32", stamp);
  }
  int32_t MaterialCount(uint32_t instance) override {
    const RFW::ModelInstance* i = InstanceOf(instance);
    return i != nullptr ? static_cast<int32_t>(RFW::ModelRender::GetMaterialCount(&i->render)) : 0;
  }
  const char* MaterialName(uint32_t instance, int32_t index) override {
    const RFW::ModelInstance* i = InstanceOf(instance);
    if (i == nullptr || index < 0) return "";
    const char* name = RFW::ModelRender::GetMaterialName(&i->render, static_cast<uint32_t>(index));
    // Callers get an empty string instead of null for an unknown instance, a negative index or a
    // nameless material.
    return name != nullptr ? name : "";
  }
  void RestoreMaterial(uint32_t instance, int32_t index) override {
    RFW::ModelInstance* i = InstanceOf(instance);
    if (i == nullptr || index < 0) return;
    RFW::ModelRender::RestoreMaterial(&i->render, static_cast<uint32_t>(index));
    // The fade copy has its own materials and must change along with the model. The slot's texture
    // set stays held until ReleaseMaterialTextures is called.
    if (i->fadeRecord != nullptr)
      RFW::ModelRender::RestoreMaterial(i->fadeRecord, static_cast<uint32_t>(index));
  }

  // A reskin: the slot takes the material whose base texture is the entry's,
  // on the model and its fade copy, and holds the entry's texture set until
  // the slot's own material comes back.
  void BuildMaterial(uint32_t instance, int32_t index, const datamodel::DobMaterialListEntry& entry) override {
    RFW::ModelInstance* i = InstanceOf(instance);
    datamodel::DataObject* owner = MaterialListOwner(entry);
    if (i == nullptr || index < 0 || owner == nullptr) return;
    const char* texture = entry.TextureName.In(owner->resource->mpObjectsClone);
    if (texture == nullptr || texture[0] == '\0') return;
    // A slot holds one texture set at a time, so the earlier one goes first. The checks above come
    // before this, so a rejected entry leaves the slot's present material and textures alone.
    ReleaseMaterialTextures(instance, index);
    auto* held = const_cast<datamodel::DobMaterialListEntry*>(&entry);
    PaintManager::AcquireMaterialTextures(owner, held);
    // The entry itself is remembered, not a copy, so it must stay alive until the slot is released
    // or the model destroyed.
    slotTextures[{instance, index}] = held;
    RFW::ModelRender::SetMaterial(&i->render, static_cast<uint32_t>(index), texture, nullptr, nullptr, nullptr);
    if (i->fadeRecord != nullptr)
      RFW::ModelRender::SetMaterial(i->fadeRecord, static_cast<uint32_t>(index), texture, nullptr, nullptr, nullptr);
  }
  // Gives back only the textures; the slot's material is left for RestoreMaterial. A slot holding
  // nothing is ignored, so a second call does no harm.
  void ReleaseMaterialTextures(uint32_t instance, int32_t index) override {
    auto held = slotTextures.find({instance, index});
    if (held == slotTextures.end()) return;
    PaintManager::ReleaseMaterialTextures(MaterialListOwner(*held->second), held->second);
    slotTextures.erase(held);
  }

  // Writers and models still there when the game goes.
  void DetachAll() {
    // Handles count from 1 up to End(), which is excluded: an End() of 4 tries 1, 2 and 3. Those
    // already freed are passed over by the null checks.
    for (uint32_t handle = 1; handle < models.End(); ++handle) DestroyInstance(handle);
    for (uint32_t handle = 1; handle < writers.End(); ++handle) DetachWriter(handle);
  }

  MurloRunReport report;

 private:
  // Deleting a Model does not destroy its prop; DestroyInstance must do that first.
  struct Model {
    uint32_t reference = 0;  // the model reference: its first word is the mesh name's hash
    RFW::ModelProp* prop = nullptr;
  };

  Model* Find(uint32_t handle) {
    std::unique_ptr<Model>* m = models.Find(handle);
    return m != nullptr ? m->get() : nullptr;
  }
  RFW::ModelInstance* InstanceOf(uint32_t handle) {
    Model* m = Find(handle);
    // The prop needs no null check, since CreateInstance stores only models that got one. The
    // instance itself may be null.
    return m != nullptr ? m->prop->instance : nullptr;
  }

  // Writers and models are numbered separately, so the same number can stand for one of each.
  HandleTable<Murlo::Writer*> writers;
  HandleTable<std::unique_ptr<Model>> models;
  // Keyed by model handle and material index; the entries are borrowed, not owned.
  std::map<std::pair<uint32_t, int32_t>, datamodel::DobMaterialListEntry*> slotTextures;
};

// Members are destroyed in reverse order, so the module outlives the links that use it.
struct MurloLink {
  MurloModule module;
  MurloRenderLinks links;
};

std::optional<MurloLink> g_murlo;
MurloRunReport g_lastReport;

void DetachObjectReader(RFW::MurloReader* reader) {
  Murlo::DetachReader(reader, MurloWriteStamp(RFW::GetCurrentWriteStamp()));
}

}  // namespace

// A stamp of 0 falls back to the game clock; 7 stays 7.
int32_t MurloWriteStamp(uint32_t stamp) {
  return stamp != 0 ? static_cast<int32_t>(stamp) : TimeManager::GameClock();
}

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
  // Links that someone else has set since are left in place.
  if (&gob::GetRenderLinks() == &g_murlo->links) gob::SetRenderLinks(nullptr);
  g_murlo->links.DetachAll();
  // Copied after the detaching, so live shows what is left then, and before reset destroys the
  // original.
  g_lastReport = g_murlo->links.report;
  g_murlo.reset();
}

// While the link exists this refers to its own report, so the reference must not be kept across
// DestroyMurloLink.
const MurloRunReport& GetMurloRunReport() {
  return g_murlo.has_value() ? g_murlo->links.report : g_lastReport;
}

void PrintMurloSummary() {
  const MurloRunReport& r = GetMurloRunReport();
  Plim::PrintChannel(Plim::kPrintChDebug,
                     "zanvil: summary: murlo: %d object position%s published (%d still attached); %d "
                     "model prop%s made for them\n",
                     r.published, r.published == 1 ? "" : "s", r.live, r.props, r.props == 1 ? "" : "s");
}
