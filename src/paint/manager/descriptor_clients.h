// The type clients of the eight paint descriptor types. Static construction
// builds them, in the order of `DescriptorKind`, onto the chain of all type
// clients; `BindDataTypes` binds them later. Their bind and unbind callbacks
// hand each descriptor that arrives or leaves, with its kind, to the binder
// that the paint manager installs (it acquires and releases what the
// descriptor draws with); without a binder they do nothing. No client has a
// change callback. Main thread only.
#ifndef ZANVIL_PAINT_MANAGER_DESCRIPTOR_CLIENTS_H_
#define ZANVIL_PAINT_MANAGER_DESCRIPTOR_CLIENTS_H_

#include <cstdint>

#include "datamodel/core/data_types.h"

namespace PaintManager {

enum class DescriptorKind : int32_t {
  kPaintBrush,
  kPaintTube,
  kPaintBackdrop,
  kSpriteBrush,
  kFlipBook,
  kAcetate,
  kErasor,
  kStickyTag,
};
constexpr int32_t kDescriptorKinds = 8;

// The type name of each kind ("PaintBrushDescriptor", ...).
const char* DescriptorTypeName(DescriptorKind kind);

class DescriptorBinder {
 public:
  virtual ~DescriptorBinder() = default;
  // `record` is the descriptor's stored record.
  virtual void OnBind(DescriptorKind kind, datamodel::DataObject* object, void* record) = 0;
  virtual void OnUnbind(DescriptorKind kind, datamodel::DataObject* object, void* record) = 0;
};

// Null removes the binder.
void SetDescriptorBinder(DescriptorBinder* binder);

class DescriptorClients {
 public:
  DescriptorClients();
  DescriptorClients(const DescriptorClients&) = delete;
  DescriptorClients& operator=(const DescriptorClients&) = delete;

  datamodel::DataTypeClient& Client(DescriptorKind kind) { return mClients[static_cast<int32_t>(kind)]; }

 private:
  datamodel::DataTypeClient mClients[kDescriptorKinds];
};

}  // namespace PaintManager

#endif  // ZANVIL_PAINT_MANAGER_DESCRIPTOR_CLIENTS_H_
