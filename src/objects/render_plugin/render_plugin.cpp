/*
 * Joins game objects to a render framework that is reached only through RenderLinks. Setup turns a
 * part's descriptor into a model instance and named writers, the plug-in's Update then sends each
 * object's matrix under the current update word, and Shutdown restores the materials and gives the
 * handles back. Handle 0 means "none" throughout, so parts without a mesh, or a program without
 * links, pass through the same code and do nothing. Reskins look up entries in the loaded material
 * lists, by key and index or by texture name, and build them onto a model's material slots.
 */
#include "objects/render_plugin/render_plugin.h"

#include <strings.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "datamodel/core/data_types.h"
#include "framework/text/name_hash.h"

namespace gob {
namespace {

// The base class itself serves as the fallback: its CreateInstance and AttachWriter return 0, so
// callers need no null check.
RenderLinks gNoLinks;
RenderLinks* gLinks = nullptr;

constexpr const char* kListType = "DobMaterialList";
// The group follows IsWorldObject(), both in ApplySettings and in SetModelFade; the two must agree
// or a fade would move the model to another group.
constexpr int32_t kWorldDrawGroup = 8;
constexpr int32_t kOtherDrawGroup = 9;

// The entry's material name is the name of its texture.
const char* EntryName(const datamodel::DataObject* list, const datamodel::DobMaterialListEntry& e) {
  // The name is resolved against the resource of the list that holds the entry, so `list` must be
  // that entry's own list. A null becomes "", which strcasecmp can take.
  const char* text = e.TextureName.In(list->resource->mpObjectsClone);
  return text != nullptr ? text : "";
}

const CollisionMesh* FirstOf(const CollisionMesh* a, const CollisionMesh* b) { return a != nullptr ? a : b; }

}  // namespace

// The pointer is kept, not owned, so the links must outlive their use. Instances and writers are
// handles of the links that made them: change links only while no component holds any.
void SetRenderLinks(RenderLinks* links) { gLinks = links; }
RenderLinks& GetRenderLinks() { return gLinks != nullptr ? *gLinks : gNoLinks; }

// --- material references ---

bool MaterialReference::Parse(const char* text, MaterialReference* reference) {
  *reference = MaterialReference();
  // The reference has been reset by now, so a failed parse leaves no values from an earlier one.
  if (text == nullptr) return false;
  // The search covers at most 64 characters, so unterminated or overlong text is not read further;
  // a colon at offset 64 or later counts as absent.
  const char* colon = static_cast<const char*>(std::memchr(text, ':', strnlen(text, 64)));
  if (colon == nullptr) return false;
  // strtol stops at the colon: "12:3" gives key 12 here, and index 3 from the text after the
  // colon.
  reference->listKey = static_cast<int32_t>(std::strtol(text, nullptr, 10));
  reference->index = static_cast<int32_t>(std::strtol(colon + 1, nullptr, 10));
  // Keeps at most 31 characters and the terminator; the numbers above come from the full text.
  std::snprintf(reference->text, sizeof(reference->text), "%s", text);
  return true;
}

namespace {
const datamodel::DataObject* FindListObject(int32_t key) {
  datamodel::DataObjectIterator it(kListType);
  while (datamodel::DataObject* o = it.Next()) {
    // The key is the name hash held as a signed number; the cast brings back its bits, so key -1
    // matches hash 0xFFFFFFFF.
    if (o->InstanceName.hash == static_cast<uint32_t>(key)) return o;
  }
  return nullptr;
}
}  // namespace

const datamodel::DobMaterialList* FindMaterialList(const MaterialReference& reference) {
  const datamodel::DataObject* o = FindListObject(reference.listKey);
  return o != nullptr ? reinterpret_cast<const datamodel::DobMaterialList*>(o->mpData) : nullptr;
}

const datamodel::DobMaterialListEntry* GetMaterialListEntry(const MaterialReference& reference) {
  // Finds the object rather than calling FindMaterialList, because the entries can only be
  // resolved with the object's resource.
  const datamodel::DataObject* o = FindListObject(reference.listKey);
  if (o == nullptr) return nullptr;
  const auto* list = reinterpret_cast<const datamodel::DobMaterialList*>(o->mpData);
  // The sign test comes first, as a negative index would turn into a huge unsigned one. With four
  // entries, index 3 is the last and 4 gives null.
  if (reference.index < 0 || static_cast<uint32_t>(reference.index) >= list->Materials.count) return nullptr;
  const datamodel::DobMaterialListEntry* entries = list->Materials.In(o->resource->mpObjectsClone);
  return entries != nullptr ? entries + reference.index : nullptr;
}

// --- component ---

void RenderComponent::Node(char* out, size_t size) const {
  std::snprintf(out, size, "%08X", static_cast<unsigned>(reinterpret_cast<uintptr_t>(owner)));
}

// Clears the handles without releasing them, so a component that already has a model needs
// Shutdown first. A part without a mesh name keeps its descriptor but gets no instance and no
// writers.
void RenderComponent::Setup(const GameObjectDescriptor* part) {
  RenderLinks& links = GetRenderLinks();
  descriptor = part != nullptr ? &part->Render : nullptr;
  instance = positionWriter = hiddenWriter = selectionWriter = 0;
  ready = nullptr;
  readyContext = nullptr;
  if (descriptor == nullptr) return;
  const char* mesh = GameObjectManager::Get().Text(owner->entry, descriptor->MeshName);
  if (mesh[0] == '\0') return;
  instance = links.CreateInstance(HashNameNoCase(mesh));
  // Eight hex digits and the terminator need 9 of these 16 bytes.
  char node[16];
  Node(node, sizeof(node));
  // The 64 bytes declared here must agree with the sizeof(cMatrix) that WritePosition sends.
  positionWriter = links.AttachWriter(node, "position", "cMatrix", 64, true);
  hiddenWriter = links.AttachWriter(node, "hidden", "U32", 4, false);
  selectionWriter = links.AttachWriter(node, "SELECTIONEFFECT", "U32", 4, false);
  links.AttachReaders(instance, node, false);
  links.AttachReaders(instance, node, true);
  // Sends matrix, visibility and settings now instead of leaving the model without them until the
  // next plug-in update.
  ApplySettings();
}

void RenderComponent::ApplySettings() {
  if (descriptor == nullptr) return;
  RenderLinks& links = GetRenderLinks();
  WritePosition(GameObjectManager::Get().GetUpdateWord());
  // Any non-zero value is sent as exactly 1.
  const uint32_t hidden = descriptor->Hidden != 0 ? 1 : 0;
  if (hiddenWriter != 0)
    links.Write(hiddenWriter, &hidden, sizeof(hidden), GameObjectManager::Get().GetUpdateWord());
  ModelSettings s;
  s.colour = descriptor->Colour;
  s.lighting = descriptor->Lighting == 1 ? 1 : 0;
  s.drawGroup = owner->IsWorldObject() ? kWorldDrawGroup : kOtherDrawGroup;
  s.fadeCopy = descriptor->Fadeable != 0;
  s.fade = descriptor->FadeLevel;
  // Opacity is the complement of the fade: level 0.25 gives 0.75.
  s.opacity = 1.0f - descriptor->FadeLevel;
  s.shadowReceiver = descriptor->ShadowReciever != 0;
  s.shadowType = descriptor->ShadowType;
  fade = descriptor->FadeLevel;
  if (instance != 0) links.Apply(instance, s);
}

void RenderComponent::Shutdown() {
  RenderLinks& links = GetRenderLinks();
  if (instance != 0) {
    // Materials go back before the instance is destroyed, while its handle still names something.
    // Slots that were never reskinned are restored too.
    for (int32_t i = 0; i < links.MaterialCount(instance); ++i) RestoreMaterial(i);
    links.DestroyInstance(instance);
  }
  for (uint32_t* w : {&positionWriter, &hiddenWriter, &selectionWriter}) {
    // Zeroing each handle after the detach makes a second Shutdown do nothing.
    if (*w != 0) links.DetachWriter(*w);
    *w = 0;
  }
  instance = 0;
}

// A part without a model counts as loaded so that nothing waits for it; SelectionModelLoaded
// answers false in the same case, as there is no model to show a selection on.
bool RenderComponent::IsLoaded() const { return instance == 0 || GetRenderLinks().IsLoaded(instance); }

bool RenderComponent::SelectionModelLoaded() const {
  return instance != 0 && GetRenderLinks().IsLoaded(instance);
}

void RenderComponent::WritePosition(uint32_t stamp) {
  if (positionWriter != 0) GetRenderLinks().Write(positionWriter, &owner->matrix, sizeof(cMatrix), stamp);
}

// The writer is double-buffered, so two writes under one stamp fill both buffers; with a single
// write the other would still hold the old place.
void RenderComponent::UpdateVariables() {
  const uint32_t stamp = GameObjectManager::Get().GetUpdateWord();
  WritePosition(stamp);
  WritePosition(stamp);
}

void RenderComponent::SetModelFade(float f) {
  if (instance != 0 && descriptor != nullptr) {
    // Apply takes a whole set of settings, so all of them are filled in again; a field left out
    // would reach the model as its default, such as colour 0.
    ModelSettings s;
    s.colour = descriptor->Colour;
    s.lighting = descriptor->Lighting == 1 ? 1 : 0;
    s.drawGroup = owner->IsWorldObject() ? kWorldDrawGroup : kOtherDrawGroup;
    // Asked for even when the descriptor is not Fadeable, unlike in ApplySettings.
    s.fadeCopy = true;
    s.fade = f;
    s.opacity = 1.0f - f;
    s.shadowReceiver = descriptor->ShadowReciever != 0;
    s.shadowType = descriptor->ShadowType;
    GetRenderLinks().Apply(instance, s);
  }
  // Stored without a model too, so GetModelFade returns what was last set.
  fade = f;
}

void RenderComponent::WriteSelectionState(int32_t state) {
  const uint32_t value = static_cast<uint32_t>(state);
  if (selectionWriter != 0)
    GetRenderLinks().Write(selectionWriter, &value, sizeof(value), GameObjectManager::Get().GetUpdateWord());
}

void RenderComponent::SetHidden(bool hidden) {
  const uint32_t value = hidden ? 1 : 0;
  if (hiddenWriter != 0)
    GetRenderLinks().Write(hiddenWriter, &value, sizeof(value), GameObjectManager::Get().GetUpdateWord());
}

const CollisionMesh* RenderComponent::GetPickingMeshHigh() const {
  // Each detail level falls back to the other, so the result is null only when the owner has
  // neither mesh.
  return FirstOf(owner->GetHighMesh(), owner->GetLowMesh());
}
const CollisionMesh* RenderComponent::GetPickingMeshLow() const {
  return FirstOf(owner->GetLowMesh(), owner->GetHighMesh());
}

void RenderComponent::SetReadyCallback(ReadyFn fn, void* context) {
  ready = fn;
  readyContext = context;
}

void RenderComponent::RestoreMaterial(int32_t index) {
  if (instance == 0) return;
  GetRenderLinks().RestoreMaterial(instance, index);
  GetRenderLinks().ReleaseMaterialTextures(instance, index);
}

bool RenderComponent::ApplyMaterialTextures(const MaterialReference& reference, int32_t index) {
  RenderLinks& links = GetRenderLinks();
  if (instance == 0 || !links.IsLoaded(instance) || index < 0 || index >= links.MaterialCount(instance)) {
    return false;
  }
  // The entry is looked up before anything is undone, so a reference that names nothing leaves the
  // present material alone.
  const datamodel::DobMaterialListEntry* entry = GetMaterialListEntry(reference);
  if (entry == nullptr) return false;
  // Releases the textures of an earlier reskin before the new material takes the slot.
  RestoreMaterial(index);
  links.BuildMaterial(instance, index, *entry);
  return true;
}

const datamodel::DobMaterialListEntry* RenderComponent::FindMaterialEntry(int32_t index) const {
  if (instance == 0) return nullptr;
  const char* name = GetRenderLinks().MaterialName(instance, index);
  if (name == nullptr) return nullptr;
  datamodel::DataObjectIterator it(kListType);
  while (datamodel::DataObject* o = it.Next()) {
    const auto* list = reinterpret_cast<const datamodel::DobMaterialList*>(o->mpData);
    const datamodel::DobMaterialListEntry* entries = list->Materials.In(o->resource->mpObjectsClone);
    for (uint32_t i = 0; entries != nullptr && i < list->Materials.count; ++i) {
      // The first match in iteration order wins, ignoring case, so a name found in several lists
      // resolves to the earliest.
      if (strcasecmp(EntryName(o, entries[i]), name) == 0) return &entries[i];
    }
  }
  return nullptr;
}

bool RenderComponent::CopyMaterials(RenderComponent* source, RenderComponent* destination) {
  RenderLinks& links = GetRenderLinks();
  // Null is accepted here because either object may lack a render component.
  for (RenderComponent* c : {source, destination}) {
    if (c == nullptr || c->instance == 0 || !links.IsLoaded(c->instance) ||
        !links.MaterialsReady(c->instance)) {
      return false;
    }
  }
  const int32_t count = links.MaterialCount(source->instance);
  // False tells the caller to try again later; differing counts will not be cured by waiting, so
  // this reports done without copying.
  if (count != links.MaterialCount(destination->instance)) return true;
  for (int32_t i = 0; i < count; ++i) {
    // Source materials that no list names are skipped, and the destination keeps what it has in
    // that slot.
    if (const datamodel::DobMaterialListEntry* entry = source->FindMaterialEntry(i)) {
      links.BuildMaterial(destination->instance, i, *entry);
    }
  }
  return true;
}

bool CopyObjectMaterials(GameObject* target, GameObject* source) {
  // The parameters change places: this function takes the target first, CopyMaterials the source.
  return RenderComponent::CopyMaterials(static_cast<RenderComponent*>(source->components[kPluginRender]),
                                        static_cast<RenderComponent*>(target->components[kPluginRender]));
}

// --- plug-in ---

PluginRender& PluginRender::Get() {
  static PluginRender plugin;
  return plugin;
}

// Constructs in the caller's storage, which must hold ComponentSize() bytes.
GameObjectComponent* PluginRender::ConstructComponent(void* block) { return new (block) RenderComponent(); }

void PluginRender::Update(ComponentIterator& components) {
  RenderLinks& links = GetRenderLinks();
  const uint32_t stamp = GameObjectManager::Get().GetUpdateWord();
  while (GameObjectComponent* base = components.Next()) {
    auto* c = static_cast<RenderComponent*>(base);
    if (c->ready != nullptr && c->instance != 0 && links.IsLoaded(c->instance) &&
        links.MaterialsReady(c->instance)) {
      RenderComponent::ReadyFn fn = c->ready;
      // Cleared before the call, so a callback that registers another one does not have it wiped
      // on return.
      c->ready = nullptr;  // once
      fn(c->readyContext, c);
    }
    // Written after the callback, so a matrix changed there goes out in the same update.
    c->WritePosition(stamp);
  }
}

}  // namespace gob
