#include "datamodel/schema_content/profile_password.h"

#include <cstring>

namespace datamodel {

void TakeProfilePassword(SaveProfileSettings* record, std::string* memoryOnly) {
  uint8_t* field = record->OnlinePassword;
  constexpr size_t kBytes = sizeof(record->OnlinePassword);
  const void* end = std::memchr(field, 0, kBytes);
  size_t length = end == nullptr ? kBytes : static_cast<size_t>(static_cast<const uint8_t*>(end) - field);
  if (memoryOnly != nullptr && length > 0) memoryOnly->assign(reinterpret_cast<const char*>(field), length);
  // Through a volatile pointer so that the clear is not dropped as a dead store.
  volatile uint8_t* clear = field;
  for (size_t i = 0; i < kBytes; ++i) clear[i] = 0;
}

}  // namespace datamodel
