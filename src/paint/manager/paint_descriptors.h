// The paint descriptors' resources. The binder counts each descriptor type
// and prepares what drawing needs when a descriptor's data arrives: the
// brush, tube, backdrop and eraser textures with their two pass objects,
// the sprite-brush and flip-book materials. Descriptors that name none of
// their textures are neither prepared nor counted, and their removal counts
// nothing down, so each count stays the number of usable descriptors.
//
// Resources needed only while something is placed are counted in the
// descriptor itself: the effect instance, animation files and sound banks
// of an acetate, the effect instance of a sticky tag, the texture of a
// sprite brush and the three textures of a reskin material. The first
// acquire loads them, the last release frees them; a release at 0 does
// nothing. What loads and frees them is the game's (see PaintResources).
// Main thread only.
#ifndef ZANVIL_PAINT_MANAGER_PAINT_DESCRIPTORS_H_
#define ZANVIL_PAINT_MANAGER_PAINT_DESCRIPTORS_H_

#include <cstdint>
#include <map>

#include "datamodel/core/data_types.h"
#include "paint/manager/descriptor_clients.h"

namespace PaintManager {

class PaintResources {
 public:
  virtual ~PaintResources() = default;
  // Handles are 0 when nothing was made.
  virtual uint32_t LoadTexture(const char* name, uint32_t flags) = 0;
  virtual void ReleaseTexture(uint32_t texture) = 0;
  // A render object of one paint pass (shader, layer, blend mode, colour
  // mask), with `maskTexture` on stage 1 when it is not 0.
  virtual uint16_t CreatePassObject(uint32_t texture, uint32_t maskTexture, const char* layer,
                                    const char* shader, int32_t mode, uint32_t colourMask) = 0;
  virtual void ReleaseRenderObject(uint16_t object) = 0;
  virtual uint16_t CreateEffectInstance(const char* material, const char* layer) = 0;
  virtual void ReleaseEffectInstance(uint16_t instance) = 0;
  virtual void RequestResource(const char* name, const char* type, const char* partition) = 0;
  virtual void ReleaseResource(const char* name, const char* type, const char* partition) = 0;
  virtual void LoadSoundBankOf(const char* eventName) = 0;
  virtual void UnloadSoundBankOf(const char* eventName) = 0;
};

// Null restores resources that make nothing.
void SetPaintResources(PaintResources* resources);
PaintResources& GetPaintResources();

// A text of a loaded descriptor record ("" when the record has no data
// object or the text is not set).
const char* DescriptorText(DescriptorKind kind, const void* record, const datamodel::StoredString& text);

class PaintDescriptorBinder final : public DescriptorBinder {
 public:
  void OnBind(DescriptorKind kind, datamodel::DataObject* object, void* record) override;
  void OnUnbind(DescriptorKind kind, datamodel::DataObject* object, void* record) override;

  // Usable descriptors of each kind, in the order of `DescriptorKind`.
  int32_t Count(DescriptorKind kind) const { return counts_[static_cast<int32_t>(kind)]; }
  void ResetCounts();

 private:
  int32_t counts_[kDescriptorKinds] = {};
  std::map<const void*, DescriptorKind> prepared_;
};

PaintDescriptorBinder& GetDescriptorBinder();

// The data object of the kind whose record is `record`, or null; the
// index-th record of the kind, or null past the end.
datamodel::DataObject* FindDescriptor(DescriptorKind kind, const void* record);
datamodel::DataObject* GetDescriptor(DescriptorKind kind, int32_t index);

void AcquireAcetateResources(datamodel::DataObject* acetate);
void ReleaseAcetateResources(datamodel::DataObject* acetate);
void AcquireStickyTagResources(datamodel::DataObject* tag);
void ReleaseStickyTagResources(datamodel::DataObject* tag);
void AcquireSpriteBrushTexture(datamodel::DataObject* brush);
void ReleaseSpriteBrushTexture(datamodel::DataObject* brush);
// `material` is a DobMaterialListEntry inside `owner`'s data.
void AcquireMaterialTextures(datamodel::DataObject* owner, void* material);
void ReleaseMaterialTextures(datamodel::DataObject* owner, void* material);

}  // namespace PaintManager

#endif  // ZANVIL_PAINT_MANAGER_PAINT_DESCRIPTORS_H_
