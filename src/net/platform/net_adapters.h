// Network adapter list of the platform layer: the hardware addresses of the
// machine's interfaces, asked for in two calls (the size, then the list) so
// that the caller owns the memory.
//
// Threads: any thread. Bad input: a list buffer smaller than needed gets
// kVormAdapterOverflow and the needed size, never a cut list.
#ifndef ZANVIL_NET_PLATFORM_NET_ADAPTERS_H_
#define ZANVIL_NET_PLATFORM_NET_ADAPTERS_H_

#include <cstdint>

constexpr int32_t kVormAdapterEthernet = 6;
constexpr int32_t kVormAdapterWireless = 71;
constexpr int32_t kVormAdapterOverflow = 111;

struct VormNetAdapter {
  int32_t type;  // kVormAdapterEthernet, kVormAdapterWireless or another number
  int32_t address_length;
  uint8_t address[8];
};

// Fills `list` with up to *size bytes of adapters and sets *size to the bytes
// used: 0; kVormAdapterOverflow with *size set to the bytes needed; other
// values for failures.
using VormNetAdapterQuery = int32_t (*)(VormNetAdapter* list, int32_t* size);
int32_t VormNetAdapters(VormNetAdapter* list, int32_t* size);
// Test control: replaces the system's adapter list (null restores it).
void VormNetSetAdapterQuery(VormNetAdapterQuery query);

#endif  // ZANVIL_NET_PLATFORM_NET_ADAPTERS_H_
