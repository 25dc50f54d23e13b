// Decodes outside bytes as each reply and error reply of the authentication
// component that the sign-in reads, then copies and prints what decoded.
#include <cstddef>
#include <cstdint>

#include "fuzz/fuzz_quiet.h"
#include "service/authentication/authentication_component.h"
#include "service/zevu2/zevu2.h"

namespace {

template <class T>
void Try(const uint8_t* data, size_t size, bool reference_mode) {
  T object;
  Vexil::Zevu2Decoder decoder(reference_mode);
  if (!decoder.decode(object, data, static_cast<uint32_t>(size))) return;
  if (reference_mode && !object.compact()) return;
  T* copy = object.cloneOf();
  if (!copy) return;
  Vexil::TdfPrinter printer([](void*, const char*) {}, nullptr);
  printer.visit(*copy);
  Vexil::GroupDelete(Vexil::kGroupDefault, copy);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  ZanvilFuzzQuiet();
  if (size == 0 || size > (1u << 20)) return 0;
  // The first byte picks the class, the rest is the body.
  const uint8_t* body = data + 1;
  size_t length = size - 1;
  bool reference = (data[0] & 0x80) != 0;
  using namespace Vexil::Authentication;
  switch (data[0] & 0x7F) {
    case 0:
      Try<LoginResponse>(body, length, reference);
      break;
    case 1:
      Try<FullLoginResponse>(body, length, reference);
      break;
    case 2:
      Try<ConsoleCreateAccountRequest>(body, length, reference);
      break;
    case 3:
      Try<FieldValidateErrorList>(body, length, reference);
      break;
    case 4:
      Try<ListDeviceAccountsResponse>(body, length, reference);
      break;
    case 5:
      Try<ConsoleLoginResponse>(body, length, reference);
      break;
    default:
      Try<GetTosInfoResponse>(body, length, reference);
      break;
  }
  return 0;
}
