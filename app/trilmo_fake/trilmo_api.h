// The calls of the content-delivery client library, as the companion
// programs bind them by export name. Texts are NUL-terminated UTF-16, owned
// by the caller for the length of the call; "out" values are 32-bit; every
// call answers with a boolean.
#ifndef ZANVIL_APP_TRILMO_FAKE_TRILMO_API_H_
#define ZANVIL_APP_TRILMO_FAKE_TRILMO_API_H_

#include <cstdint>

namespace trilmo {

using Connect3Fn = bool (*)(std::int32_t* state, const char16_t* empty, const char16_t* locale,
                            const char16_t* patch_locale, const char16_t* client_name,
                            const std::uint64_t* id, const char16_t* empty2, std::uint16_t* cell,
                            std::int32_t twenty, std::int32_t zero);
using AgentAddFn = bool (*)();
using ItemCallFn = bool (*)(const char16_t* user, const char16_t* id, std::int32_t* out);
using StateGetFn = bool (*)(const char16_t* tags, std::uint64_t id, char16_t* buffer, std::int32_t* size,
                            std::int32_t* out);
using IsConnectedFn = bool (*)();
using AgentTaskRemoveFn = bool (*)(const char16_t* handle, std::int32_t* out);
using ErrorCloseFn = bool (*)(const char16_t* handle, const char16_t* option, std::int32_t* out);
using RunServerFn = void (*)();

constexpr std::int32_t kStateBufferChars = 65536;

}  // namespace trilmo

#endif  // ZANVIL_APP_TRILMO_FAKE_TRILMO_API_H_
