// Error codes of the online service client: (error number << 16) | component
// id, 0 for success. System errors (ERR_, numbers 0x4001-0x400D, component 0)
// arrive in reply headers; client errors (SDK_ERR_, numbers with bit 15 set)
// are raised by the client itself. Names of component errors come from the
// components, found by the code's low 16 bits.
//
// Pure functions over constant tables; callable from any thread. Unknown codes
// name as the empty text.
#ifndef ZANVIL_SERVICE_ERRORS_SERVICE_ERRORS_H_
#define ZANVIL_SERVICE_ERRORS_SERVICE_ERRORS_H_

#include <cstddef>
#include <cstdint>

namespace Vexil {

constexpr uint32_t ERR_OK = 0;
constexpr uint32_t ERR_SYSTEM = 0x40010000;
constexpr uint32_t ERR_COMPONENT_NOT_FOUND = 0x40020000;
constexpr uint32_t ERR_COMMAND_NOT_FOUND = 0x40030000;
constexpr uint32_t ERR_AUTHENTICATION_REQUIRED = 0x40040000;
constexpr uint32_t ERR_TIMEOUT = 0x40050000;
constexpr uint32_t ERR_DISCONNECTED = 0x40060000;
constexpr uint32_t ERR_DUPLICATE_LOGIN = 0x40070000;
constexpr uint32_t ERR_AUTHORIZATION_REQUIRED = 0x40080000;
constexpr uint32_t ERR_CANCELED = 0x40090000;
constexpr uint32_t ERR_CUSTOM_REQUEST_HOOK_FAILED = 0x400A0000;
constexpr uint32_t ERR_CUSTOM_RESPONSE_HOOK_FAILED = 0x400B0000;
constexpr uint32_t ERR_STRING_TOO_LONG = 0x400C0000;
constexpr uint32_t ERR_INVALID_ENUM_VALUE = 0x400D0000;

constexpr uint32_t SDK_ERR_INVALID_STATE = 0x80010000;
constexpr uint32_t SDK_ERR_RPC_SEND_FAILED = 0x80020000;
constexpr uint32_t SDK_ERR_IN_PROGRESS = 0x80030000;
constexpr uint32_t SDK_ERR_RPC_TIMEOUT = 0x80040000;
constexpr uint32_t SDK_ERR_RPC_CANCELED = 0x80050000;
constexpr uint32_t SDK_ERR_NOT_CONNECTED = 0x80060000;
constexpr uint32_t SDK_ERR_INVALID_LOGIN_ACTION = 0x80070000;
constexpr uint32_t SDK_ERR_INVALID_USER_INDEX = 0x80080000;
constexpr uint32_t SDK_ERR_NO_CONSOLE_ID = 0x80090000;
constexpr uint32_t SDK_ERR_NO_CONSOLE_USERNAME = 0x800A0000;
constexpr uint32_t SDK_ERR_TOS_UNAVAILABLE = 0x800B0000;
constexpr uint32_t SDK_ERR_NO_MEM = 0x800C0000;
constexpr uint32_t SDK_ERR_CONN_FAILED = 0x800D0000;
constexpr uint32_t SDK_ERR_SERVER_DISCONNECT = 0x800E0000;
constexpr uint32_t SDK_ERR_DISCONNECT_OVERFLOW = 0x800F0000;
constexpr uint32_t SDK_ERR_VORMLINK_UNINITIALIZED = 0x80100000;
constexpr uint32_t SDK_ERR_NO_MULTIPLAYER_PRIVILEGE = 0x80110000;
constexpr uint32_t SDK_ERR_MINIMUM_AGE_CHECK_FAILED = 0x80120000;
constexpr uint32_t SDK_ERR_USER_EXTENDED_DATA_NOT_AVAILABLE = 0x80130000;
constexpr uint32_t SDK_ERR_NO_CLIENT_NAME_PROVIDED = 0x80140000;
constexpr uint32_t SDK_ERR_NO_CLIENT_VERSION_PROVIDED = 0x80150000;
constexpr uint32_t SDK_ERR_NO_CLIENT_SKU_ID_PROVIDED = 0x80160000;
constexpr uint32_t SDK_ERR_NO_SERVICE_NAME_PROVIDED = 0x80170000;
constexpr uint32_t SDK_ERR_VEXIL_HUB_ALREADY_INITIALIZED = 0x80180000;
constexpr uint32_t SDK_ERR_QOS_PINGSITE_NOT_INITIALIZED = 0x80190000;
constexpr uint32_t SDK_ERR_VL_VERSION_MISMATCH = 0x801A0000;
// A reply or notification body that does not decode (truncated, malformed,
// over the bounds): delivered instead of success for a half-filled object.
constexpr uint32_t SDK_ERR_DECODE_FAILED = 0x801B0000;

// Something that names the errors of one component (implemented by the
// service components).
class ErrorNameSource {
 public:
  virtual ~ErrorNameSource() = default;
  virtual uint16_t getComponentId() const = 0;
  // The empty text for codes it does not know.
  virtual const char* getErrorName(uint32_t code) const = 0;
};

// Name of a system or client error; null for any other code.
const char* GetSystemErrorName(uint32_t code);

// The full look-up: the tables above, else the component whose id equals the
// code's low 16 bits (components sorted by id), else "".
const char* GetErrorName(uint32_t code, const ErrorNameSource* const* components, size_t count);

// The error of a reply header: 0, a system error (field bit 14) or a component
// error.
constexpr uint32_t ErrorFromReplyField(uint16_t field, uint16_t component) {
  return field == 0 ? 0u
                    : ((field & 0x4000u) ? static_cast<uint32_t>(field) << 16
                                         : (static_cast<uint32_t>(field) << 16) | component);
}

// Appends ", ERR[name (0xCODE)]" for a non-zero code; returns the length
// written (0 when code is 0 or room is too small).
int FormatErrorSuffix(char* out, size_t room, uint32_t code, const char* name);

}  // namespace Vexil

#endif  // ZANVIL_SERVICE_ERRORS_SERVICE_ERRORS_H_
