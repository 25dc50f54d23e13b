/*
 * Turns 32-bit error codes into names and log suffixes. The low 16 bits hold a component id and
 * the high 16 bits an error number. Codes with component 0 are tried against two fixed tables
 * first; the rest go to the matching component.
 */
#include "service/errors/service_errors.h"

#include <cstdio>
#include <iterator>

namespace Vexil {

namespace {

// Position is meaning: entry i names number 0x4001 + i, so ERR_TIMEOUT at index 4 is code
// 0x40050000. Append only.
const char* const kSystemNames[] = {
    "ERR_SYSTEM",
    "ERR_COMPONENT_NOT_FOUND",
    "ERR_COMMAND_NOT_FOUND",
    "ERR_AUTHENTICATION_REQUIRED",
    "ERR_TIMEOUT",
    "ERR_DISCONNECTED",
    "ERR_DUPLICATE_LOGIN",
    "ERR_AUTHORIZATION_REQUIRED",
    "ERR_CANCELED",
    "ERR_CUSTOM_REQUEST_HOOK_FAILED",
    "ERR_CUSTOM_RESPONSE_HOOK_FAILED",
    "ERR_STRING_TOO_LONG",
    "ERR_INVALID_ENUM_VALUE",
};

// Same scheme from 0x8001; SDK_ERR_RPC_TIMEOUT at index 3 is 0x80040000.
const char* const kClientNames[] = {
    "SDK_ERR_INVALID_STATE",
    "SDK_ERR_RPC_SEND_FAILED",
    "SDK_ERR_IN_PROGRESS",
    "SDK_ERR_RPC_TIMEOUT",
    "SDK_ERR_RPC_CANCELED",
    "SDK_ERR_NOT_CONNECTED",
    "SDK_ERR_INVALID_LOGIN_ACTION",
    "SDK_ERR_INVALID_USER_INDEX",
    "SDK_ERR_NO_CONSOLE_ID",
    "SDK_ERR_NO_CONSOLE_USERNAME",
    "SDK_ERR_TOS_UNAVAILABLE",
    "SDK_ERR_NO_MEM",
    "SDK_ERR_CONN_FAILED",
    "SDK_ERR_SERVER_DISCONNECT",
    "SDK_ERR_DISCONNECT_OVERFLOW",
    "SDK_ERR_VORMLINK_UNINITIALIZED",
    "SDK_ERR_NO_MULTIPLAYER_PRIVILEGE",
    "SDK_ERR_MINIMUM_AGE_CHECK_FAILED",
    "SDK_ERR_USER_EXTENDED_DATA_NOT_AVAILABLE",
    "SDK_ERR_NO_CLIENT_NAME_PROVIDED",
    "SDK_ERR_NO_CLIENT_VERSION_PROVIDED",
    "SDK_ERR_NO_CLIENT_SKU_ID_PROVIDED",
    "SDK_ERR_NO_SERVICE_NAME_PROVIDED",
    "SDK_ERR_VEXIL_HUB_ALREADY_INITIALIZED",
    "SDK_ERR_QOS_PINGSITE_NOT_INITIALIZED",
    "SDK_ERR_VL_VERSION_MISMATCH",
    "SDK_ERR_DECODE_FAILED",
};

constexpr uint32_t kCount(const char* const* begin, const char* const* end) {
  return static_cast<uint32_t>(end - begin);
}

}  // namespace

const char* GetSystemErrorName(uint32_t code) {
  if ((code & 0xFFFFu) != 0) return nullptr;
  uint32_t number = code >> 16;
  // 0x4000 itself has no name, hence the strict lower bound.
  if (number > 0x4000 && number <= 0x4000 + kCount(std::begin(kSystemNames), std::end(kSystemNames))) {
    return kSystemNames[number - 0x4001];
  }
  if (number > 0x8000 && number <= 0x8000 + kCount(std::begin(kClientNames), std::end(kClientNames))) {
    return kClientNames[number - 0x8001];
  }
  return nullptr;
}

// The components must be non-null and sorted by ascending id, or the binary search misses some.
// Unknown codes give "", never null.
const char* GetErrorName(uint32_t code, const ErrorNameSource* const* components, size_t count) {
  if (const char* name = GetSystemErrorName(code)) return name;
  uint16_t id = static_cast<uint16_t>(code & 0xFFFFu);
  size_t lo = 0, hi = count;
  while (lo < hi) {
    size_t mid = (lo + hi) / 2;
    uint16_t mid_id = components[mid]->getComponentId();
    if (mid_id == id) {
      const char* name = components[mid]->getErrorName(code);
      return name ? name : "";
    }
    if (mid_id < id) {
      lo = mid + 1;
    } else {
      hi = mid;
    }
  }
  return "";
}

int FormatErrorSuffix(char* out, size_t room, uint32_t code, const char* name) {
  if (code == 0 || room == 0) return 0;
  int n = std::snprintf(out, room, ", ERR[%s (0x%X)]", name ? name : "", code);
  // snprintf returns the full length without the terminator, so n equal to room is already cut
  // off. A suffix that doesn't fit is dropped whole: 31 characters need room for 32.
  if (n < 0 || static_cast<size_t>(n) >= room) {
    out[0] = '\0';
    return 0;
  }
  return n;
}

}  // namespace Vexil
