/*
 * Loads and frees what the paint descriptors draw with, through one replaceable PaintResources
 * object. The binder prepares a record when it is bound, stores the handles in the record itself
 * and remembers its address, so that unbinding releases just what was prepared. Acetates and
 * sticky tags get no handles at binding: their effects are created by the first Acquire call and
 * released by the last matching Release, counted in the record. Sprite brushes and material
 * entries count their resource requests in the same way. The names are read from the record again
 * at release, so they must not change while a reference is held.
 */
#include "paint/manager/paint_descriptors.h"

#include "datamodel/schema_content/content_records.h"

namespace PaintManager {

namespace {

using datamodel::DataObject;
using datamodel::StoredBlock;
using datamodel::StoredString;

// Stands in while no resources are installed: loads answer handle 0 and releases do nothing, so
// the code below can call g_resources without a null test.
class NoResources final : public PaintResources {
 public:
  uint32_t LoadTexture(const char*, uint32_t) override { return 0; }
  void ReleaseTexture(uint32_t) override {}
  uint16_t CreatePassObject(uint32_t, uint32_t, const char*, const char*, int32_t, uint32_t) override {
    return 0;
  }
  void ReleaseRenderObject(uint16_t) override {}
  uint16_t CreateEffectInstance(const char*, const char*) override { return 0; }
  void ReleaseEffectInstance(uint16_t) override {}
  void RequestResource(const char*, const char*, const char*) override {}
  void ReleaseResource(const char*, const char*, const char*) override {}
  void LoadSoundBankOf(const char*) override {}
  void UnloadSoundBankOf(const char*) override {}
};

NoResources g_none;
PaintResources* g_resources = &g_none;

constexpr uint32_t kTextureFlags = 0xC0000;
constexpr uint32_t kAlphaOnly = 0x00FFFFFF;
constexpr uint32_t kColourOnly = 0xFF000000;

// The object must have a resource; Text tests that before it calls this.
const StoredBlock& BlockOf(const DataObject& object) { return object.resource->mpObjectsClone; }

// Answers an empty string instead of null when the object has no resource or the string does not
// resolve, which lets IsSet read the first character directly.
const char* Text(const StoredString& s, const DataObject& object) {
  const char* text = object.resource != nullptr ? s.In(BlockOf(object)) : nullptr;
  return text != nullptr ? text : "";
}

bool IsSet(const StoredString& s, const DataObject& object) { return Text(s, object)[0] != '\0'; }

// The cast does not check the object's type, so the caller has to pass an object whose record
// really is a T. Null comes back for a null object as well as for one without data, so callers
// need a single test.
template <class T>
T* RecordOf(DataObject* object) {
  return object != nullptr ? reinterpret_cast<T*>(object->mpData) : nullptr;
}

// The two passes of a stroke: pass 1 writes alpha only, pass 2 colour only.
template <class T>
void MakePasses(T& d, uint32_t texture, uint32_t mask, const char* shader, int32_t firstMode) {
  // The two passes share textures and shader. The mode of the first depends on the kind, 28 for
  // erasors and 27 for brushes, tubes and backdrops, while the second uses 3 for them all.
  d.MaterialPass1 = g_resources->CreatePassObject(texture, mask, "BACKDROP", shader, firstMode, kAlphaOnly);
  d.MaterialPass2 = g_resources->CreatePassObject(texture, mask, "BACKDROP", shader, 3, kColourOnly);
}

// CreatePassObject returns 16 bits, so the casts lose nothing. The handles are zeroed so that the
// record does not keep numbers that have been given back.
template <class T>
void ReleasePasses(T& d) {
  g_resources->ReleaseRenderObject(static_cast<uint16_t>(d.MaterialPass1));
  g_resources->ReleaseRenderObject(static_cast<uint16_t>(d.MaterialPass2));
  d.MaterialPass1 = 0;
  d.MaterialPass2 = 0;
}

// Both names are tested before anything is loaded, so a record that lacks one of them is left
// untouched and false keeps it out of the binder's map.
template <class T>
bool PrepareMasked(T& d, const DataObject& object) {
  if (!IsSet(d.TextureName, object) || !IsSet(d.MaskName, object)) return false;
  d.DiffuseTexture = g_resources->LoadTexture(Text(d.TextureName, object), kTextureFlags);
  d.MaskTexture = g_resources->LoadTexture(Text(d.MaskName, object), kTextureFlags);
  MakePasses(d, d.DiffuseTexture, d.MaskTexture, "SHADERTYPE_BRUSHMASK", 27);
  return true;
}

// The passes were made from the textures, so they are released first.
template <class T>
void ReleaseMasked(T& d) {
  ReleasePasses(d);
  g_resources->ReleaseTexture(d.DiffuseTexture);
  g_resources->ReleaseTexture(d.MaskTexture);
  d.DiffuseTexture = 0;
  d.MaskTexture = 0;
}

template <class T>
bool PrepareSimple(T& d, const DataObject& object, int32_t firstMode) {
  if (!IsSet(d.TextureName, object)) return false;
  d.TextureHandle = g_resources->LoadTexture(Text(d.TextureName, object), kTextureFlags);
  MakePasses(d, d.TextureHandle, 0, "VLIT", firstMode);
  return true;
}

template <class T>
void ReleaseSimple(T& d) {
  ReleasePasses(d);
  g_resources->ReleaseTexture(d.TextureHandle);
  d.TextureHandle = 0;
}

// Unlike the Prepare functions above, this does not test the name: an empty one reaches
// LoadTexture as an empty string, and the entry still gets a render object.
void PrepareMaterial(datamodel::DobMaterialListEntry& m, const DataObject& object, const char* layer) {
  m.TextureHandle = g_resources->LoadTexture(Text(m.TextureName, object), kTextureFlags);
  m.MaterialHandle = g_resources->CreatePassObject(m.TextureHandle, 0, layer, "VLIT", 1, 0);
}

void ReleaseMaterial(datamodel::DobMaterialListEntry& m) {
  g_resources->ReleaseRenderObject(static_cast<uint16_t>(m.MaterialHandle));
  g_resources->ReleaseTexture(m.TextureHandle);
  m.MaterialHandle = 0;
  m.TextureHandle = 0;
}

// Counts down a reference; true when it was the last. A count already at 0
// stays there and frees nothing a second time.
bool DropReference(int32_t& count) {
  if (count <= 0) {
    count = 0;
    return false;
  }
  // From 2 this leaves 1 and answers false; from 1 it leaves 0 and answers true, which tells the
  // caller to free the resources.
  return --count == 0;
}

}  // namespace

// Records that are already prepared are not prepared again, and their handles go back to whichever
// object is installed at that time. Install the resources before descriptors are bound, and
// replace them after they are unbound.
void SetPaintResources(PaintResources* resources) {
  g_resources = resources != nullptr ? resources : &g_none;
}

PaintResources& GetPaintResources() { return *g_resources; }

// The string can be resolved only with the data object's block, so the object is searched for by
// its record. An unknown or null record gives an empty text.
const char* DescriptorText(DescriptorKind kind, const void* record, const StoredString& text) {
  const DataObject* object = record != nullptr ? FindDescriptor(kind, record) : nullptr;
  return object != nullptr ? Text(text, *object) : "";
}

// Built on the first call, so a caller that runs during static construction gets a finished binder
// too.
PaintDescriptorBinder& GetDescriptorBinder() {
  static PaintDescriptorBinder binder;
  return binder;
}

// Clears the tallies alone. The prepared records stay remembered, so a later unbind still releases
// their handles.
void PaintDescriptorBinder::ResetCounts() {
  for (int32_t& c : counts_) c = 0;
}

void PaintDescriptorBinder::OnBind(DescriptorKind kind, DataObject* object, void* record) {
  // A second bind of the same record is ignored; preparing it again would overwrite the handles of
  // the first load, and those could then not be released.
  if (object == nullptr || record == nullptr || prepared_.count(record) != 0) return;
  bool prepared = false;
  switch (kind) {
    case DescriptorKind::kPaintBrush:
      prepared = PrepareSimple(*static_cast<datamodel::PaintBrushDescriptor*>(record), *object, 27);
      break;
    case DescriptorKind::kErasor:
      prepared = PrepareSimple(*static_cast<datamodel::ErasorDescriptor*>(record), *object, 28);
      break;
    case DescriptorKind::kPaintTube:
      prepared = PrepareMasked(*static_cast<datamodel::PaintTubeDescriptor*>(record), *object);
      break;
    case DescriptorKind::kPaintBackdrop:
      prepared = PrepareMasked(*static_cast<datamodel::PaintBackdropDescriptor*>(record), *object);
      break;
    case DescriptorKind::kSpriteBrush: {
      auto& d = *static_cast<datamodel::SpriteBrushDescriptor*>(record);
      PrepareMaterial(d.Material, *object, "PROPS");
      // The count lives in the record, so it starts at 0 here, before AcquireSpriteBrushTexture
      // adds the first reference.
      d.NumberOfInstancesActive = 0;
      prepared = true;
      break;
    }
    case DescriptorKind::kFlipBook:
      PrepareMaterial(static_cast<datamodel::FlipBookDescriptor*>(record)->Material, *object, "BACKDROP");
      prepared = true;
      break;
    case DescriptorKind::kAcetate: {
      auto& d = *static_cast<datamodel::AcetateDescriptor*>(record);
      // Nothing is loaded at this point. An acetate with a texture name counts as prepared, and
      // AcquireAcetateResources creates its effect when the first sheet uses it.
      prepared = IsSet(d.TextureName, *object);
      if (prepared) d.NumberOfInstancesActive = 0;
      break;
    }
    case DescriptorKind::kStickyTag: {
      auto& d = *static_cast<datamodel::StickyTagDescriptor*>(record);
      prepared = IsSet(d.Material.TextureName, *object);
      if (prepared) d.NumberOfInstancesActive = 0;
      break;
    }
  }
  // A record that was not prepared is not remembered, so OnUnbind passes over it and its tally
  // stays balanced.
  if (!prepared) return;
  prepared_[record] = kind;
  ++counts_[static_cast<int32_t>(kind)];
}

void PaintDescriptorBinder::OnUnbind(DescriptorKind kind, DataObject*, void* record) {
  auto it = prepared_.find(record);
  // The kind must match the one noted at binding, because it selects the type that the record is
  // cast to below.
  if (it == prepared_.end() || it->second != kind) return;
  prepared_.erase(it);
  switch (kind) {
    case DescriptorKind::kPaintBrush:
      ReleaseSimple(*static_cast<datamodel::PaintBrushDescriptor*>(record));
      break;
    case DescriptorKind::kErasor:
      ReleaseSimple(*static_cast<datamodel::ErasorDescriptor*>(record));
      break;
    case DescriptorKind::kPaintTube:
      ReleaseMasked(*static_cast<datamodel::PaintTubeDescriptor*>(record));
      break;
    case DescriptorKind::kPaintBackdrop:
      ReleaseMasked(*static_cast<datamodel::PaintBackdropDescriptor*>(record));
      break;
    case DescriptorKind::kSpriteBrush:
      ReleaseMaterial(static_cast<datamodel::SpriteBrushDescriptor*>(record)->Material);
      break;
    case DescriptorKind::kFlipBook:
      ReleaseMaterial(static_cast<datamodel::FlipBookDescriptor*>(record)->Material);
      break;
    case DescriptorKind::kAcetate:
    // These two got no handles from OnBind; their Release functions free the effect with the last
    // reference.
    case DescriptorKind::kStickyTag:
      break;
  }
  // After ResetCounts a record bound earlier can still be unbound, so the tally is kept from
  // falling below 0.
  if (counts_[static_cast<int32_t>(kind)] > 0) --counts_[static_cast<int32_t>(kind)];
}

// Walks the objects of the kind's type and compares record addresses, so the cost grows with their
// number. Pass a record that is not null: an object without data would match null.
DataObject* FindDescriptor(DescriptorKind kind, const void* record) {
  datamodel::DataObjectIterator it(DescriptorTypeName(kind));
  while (DataObject* object = it.Next()) {
    if (object->mpData == record) return object;
  }
  return nullptr;
}

// Counts in the iterator's order from 0: with index 2 the first two objects lower it to 0 and the
// third is returned. A negative index or one past the end gives null.
DataObject* GetDescriptor(DescriptorKind kind, int32_t index) {
  if (index < 0) return nullptr;
  datamodel::DataObjectIterator it(DescriptorTypeName(kind));
  while (DataObject* object = it.Next()) {
    if (index-- == 0) return object;
  }
  return nullptr;
}

void AcquireAcetateResources(DataObject* acetate) {
  auto* d = RecordOf<datamodel::AcetateDescriptor>(acetate);
  if (d == nullptr) return;
  // Three acetates of one descriptor load it once: the first call finds 0 and loads, the next two
  // just raise the count to 2 and 3. A negative count is treated as 0.
  if (d->NumberOfInstancesActive <= 0) {
    d->NumberOfInstancesActive = 0;
    d->WiskelHandle = g_resources->CreateEffectInstance(Text(d->TextureName, *acetate), "BACKDROP");
    if (IsSet(d->WiskelName, *acetate))
      g_resources->RequestResource(Text(d->WiskelName, *acetate), "WKR", "PartitionAcetatesWKR");
    if (IsSet(d->WiskelBindingName, *acetate))
      g_resources->RequestResource(Text(d->WiskelBindingName, *acetate), "WKB", "PartitionAcetatesWKB");
    // Empty sound names are passed on, unlike the two resource names above, so the installed
    // resources have to accept an empty string here and in the matching unload.
    g_resources->LoadSoundBankOf(Text(d->AcetatePlacedSound, *acetate));
    g_resources->LoadSoundBankOf(Text(d->AudioLoopEndEvent, *acetate));
    g_resources->LoadSoundBankOf(Text(d->AudioLoopStartEvent, *acetate));
  }
  ++d->NumberOfInstancesActive;
}

// Mirrors the acquire with the same names, types and partitions; a change to one has to be made in
// the other. Everything stays loaded until the count drops from 1 to 0.
void ReleaseAcetateResources(DataObject* acetate) {
  auto* d = RecordOf<datamodel::AcetateDescriptor>(acetate);
  if (d == nullptr || !DropReference(d->NumberOfInstancesActive)) return;
  g_resources->ReleaseEffectInstance(static_cast<uint16_t>(d->WiskelHandle));
  d->WiskelHandle = 0;
  if (IsSet(d->WiskelName, *acetate))
    g_resources->ReleaseResource(Text(d->WiskelName, *acetate), "WKR", "PartitionAcetatesWKR");
  if (IsSet(d->WiskelBindingName, *acetate))
    g_resources->ReleaseResource(Text(d->WiskelBindingName, *acetate), "WKB", "PartitionAcetatesWKB");
  g_resources->UnloadSoundBankOf(Text(d->AcetatePlacedSound, *acetate));
  g_resources->UnloadSoundBankOf(Text(d->AudioLoopEndEvent, *acetate));
  g_resources->UnloadSoundBankOf(Text(d->AudioLoopStartEvent, *acetate));
}

// The effect is made from the material's texture name, and the handle is kept in the tag's own
// record, shared by the tags that use this descriptor.
void AcquireStickyTagResources(DataObject* tag) {
  auto* d = RecordOf<datamodel::StickyTagDescriptor>(tag);
  if (d == nullptr) return;
  if (d->NumberOfInstancesActive <= 0) {
    d->NumberOfInstancesActive = 0;
    d->WiskelHandle = g_resources->CreateEffectInstance(Text(d->Material.TextureName, *tag), "PROPS");
  }
  ++d->NumberOfInstancesActive;
}

void ReleaseStickyTagResources(DataObject* tag) {
  auto* d = RecordOf<datamodel::StickyTagDescriptor>(tag);
  if (d == nullptr || !DropReference(d->NumberOfInstancesActive)) return;
  g_resources->ReleaseEffectInstance(static_cast<uint16_t>(d->WiskelHandle));
  d->WiskelHandle = 0;
}

// This request is separate from the texture handle that OnBind stores in the material: it asks for
// the texture by name on the first reference and leaves that handle alone.
void AcquireSpriteBrushTexture(DataObject* brush) {
  auto* d = RecordOf<datamodel::SpriteBrushDescriptor>(brush);
  if (d == nullptr) return;
  if (d->NumberOfInstancesActive <= 0) {
    d->NumberOfInstancesActive = 0;
    if (IsSet(d->Material.TextureName, *brush))
      g_resources->RequestResource(Text(d->Material.TextureName, *brush), "TGA",
                                   "PartitionDecoratorTextures");
  }
  ++d->NumberOfInstancesActive;
}

void ReleaseSpriteBrushTexture(DataObject* brush) {
  auto* d = RecordOf<datamodel::SpriteBrushDescriptor>(brush);
  if (d == nullptr || !DropReference(d->NumberOfInstancesActive)) return;
  if (IsSet(d->Material.TextureName, *brush))
    g_resources->ReleaseResource(Text(d->Material.TextureName, *brush), "TGA", "PartitionDecoratorTextures");
}

void AcquireMaterialTextures(DataObject* owner, void* material) {
  // The pointer must address a DobMaterialListEntry whose strings are stored in the owner's
  // resource, since the owner is what resolves its names. The count sits in the entry, so several
  // materials of one owner are counted apart.
  auto* m = static_cast<datamodel::DobMaterialListEntry*>(material);
  if (owner == nullptr || m == nullptr) return;
  if (m->NumberOfInstancesActive <= 0) {
    m->NumberOfInstancesActive = 0;
    for (const StoredString* name : {&m->TextureName, &m->NormalMapName, &m->SpecularMapName}) {
      if (IsSet(*name, *owner)) g_resources->RequestResource(Text(*name, *owner), "TGA", "PartitionTexture");
    }
  }
  ++m->NumberOfInstancesActive;
}

void ReleaseMaterialTextures(DataObject* owner, void* material) {
  auto* m = static_cast<datamodel::DobMaterialListEntry*>(material);
  if (owner == nullptr || m == nullptr || !DropReference(m->NumberOfInstancesActive)) return;
  // Goes through the same three names as the acquire and skips the empty ones, so each request
  // made there is matched by one release.
  for (const StoredString* name : {&m->TextureName, &m->NormalMapName, &m->SpecularMapName}) {
    if (IsSet(*name, *owner)) g_resources->ReleaseResource(Text(*name, *owner), "TGA", "PartitionTexture");
  }
}

}  // namespace PaintManager
