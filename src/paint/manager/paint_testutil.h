// Paint descriptors for tests: a record in a clone block of its own with
// its strings behind it, as a loaded resource holds it.
#ifndef ZANVIL_PAINT_MANAGER_PAINT_TESTUTIL_H_
#define ZANVIL_PAINT_MANAGER_PAINT_TESTUTIL_H_

#include <cstdint>
#include <cstring>
#include <vector>

#include "datamodel/core/data_types.h"
#include "framework/text/name_hash.h"

namespace paint_testkit {

// A clone block holding one record at offset 8 and its strings behind it.
template <class T>
class Descriptor {
 public:
  Descriptor() : bytes_(8 + sizeof(T), 0) {}
  T& record() { return *reinterpret_cast<T*>(bytes_.data() + 8); }
  void Set(datamodel::StoredString T::*field, const char* text) { Set(&(record().*field), text); }
  void Set(datamodel::StoredString* field, const char* text) {
    const size_t fieldAt = reinterpret_cast<uint8_t*>(field) - bytes_.data();
    const uint32_t at = static_cast<uint32_t>(bytes_.size());
    bytes_.insert(bytes_.end(), text, text + std::strlen(text) + 1);
    std::memcpy(bytes_.data() + fieldAt, &at, 4);
  }
  // Listed as a data object of its type, so that the paint manager finds
  // its texts; the listing ends with the fixture. Texts are set first:
  // setting one moves the record.
  datamodel::DataObject* Bind(const char* type, const char* name) {
    datamodel::DataObject* o = object();
    o->InstanceName = {name, HashNameNoCase(name)};
    o->TypeName = {type, HashNameNoCase(type)};
    datamodel::BindDataObject(o);
    bound_ = o->type != nullptr;
    return o;
  }
  ~Descriptor() {
    if (bound_) datamodel::UnbindDataObject(&object_);
  }
  datamodel::DataObject* object() {
    resource_.mpObjectsClone =
        datamodel::StoredBlock{bytes_.data(), static_cast<uint32_t>(bytes_.size()), true};
    object_.resource = &resource_;
    object_.mpData = bytes_.data() + 8;
    return &object_;
  }

 private:
  std::vector<uint8_t> bytes_;
  datamodel::DataResource resource_;
  datamodel::DataObject object_;
  bool bound_ = false;
};

}  // namespace paint_testkit

#endif  // ZANVIL_PAINT_MANAGER_PAINT_TESTUTIL_H_
