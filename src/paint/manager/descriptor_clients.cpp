#include "paint/manager/descriptor_clients.h"

namespace PaintManager {

namespace {

DescriptorBinder* gBinder = nullptr;

constexpr const char* kTypeNames[kDescriptorKinds] = {
    "PaintBrushDescriptor", "PaintTubeDescriptor", "PaintBackdropDescriptor", "SpriteBrushDescriptor",
    "FlipBookDescriptor",   "AcetateDescriptor",   "ErasorDescriptor",        "StickyTagDescriptor",
};

template <DescriptorKind K>
void BindDescriptor(datamodel::DataObject* object, void* record) {
  if (gBinder != nullptr) gBinder->OnBind(K, object, record);
}

template <DescriptorKind K>
void UnbindDescriptor(datamodel::DataObject* object, void* record) {
  if (gBinder != nullptr) gBinder->OnUnbind(K, object, record);
}

// Returned as a prvalue, so the client registers where it is built.
template <DescriptorKind K>
datamodel::DataTypeClient MakeClient() {
  return {kTypeNames[static_cast<int32_t>(K)], &BindDescriptor<K>, &UnbindDescriptor<K>, nullptr};
}

}  // namespace

const char* DescriptorTypeName(DescriptorKind kind) {
  const auto i = static_cast<int32_t>(kind);
  return i >= 0 && i < kDescriptorKinds ? kTypeNames[i] : "";
}

void SetDescriptorBinder(DescriptorBinder* binder) { gBinder = binder; }

// Array elements are built in order, so the chain gets them in the order of
// the kinds (each one in front of the last).
DescriptorClients::DescriptorClients()
    : mClients{MakeClient<DescriptorKind::kPaintBrush>(),    MakeClient<DescriptorKind::kPaintTube>(),
               MakeClient<DescriptorKind::kPaintBackdrop>(), MakeClient<DescriptorKind::kSpriteBrush>(),
               MakeClient<DescriptorKind::kFlipBook>(),      MakeClient<DescriptorKind::kAcetate>(),
               MakeClient<DescriptorKind::kErasor>(),        MakeClient<DescriptorKind::kStickyTag>()} {}

}  // namespace PaintManager
