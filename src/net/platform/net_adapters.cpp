/*
 * Lists the link-layer interfaces that getifaddrs reports, with a type and hardware address for
 * each. VormNetAdapters calls through the atomic g_query, which holds SystemAdapters until a test
 * swaps in its own.
 */
#include "net/platform/net_adapters.h"

#include <ifaddrs.h>
#include <linux/if_packet.h>
#include <net/if_arp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <string>

namespace {

int32_t SystemAdapters(VormNetAdapter* list, int32_t* size) {
  ifaddrs* all = nullptr;
  if (getifaddrs(&all) != 0) return -1;
  int32_t count = 0;
  int32_t capacity = *size / static_cast<int32_t>(sizeof(VormNetAdapter));
  for (ifaddrs* entry = all; entry; entry = entry->ifa_next) {
    // An interface has one entry per address; the AF_PACKET one carries the hardware address.
    if (!entry->ifa_addr || entry->ifa_addr->sa_family != AF_PACKET) continue;
    const auto* link = reinterpret_cast<const sockaddr_ll*>(entry->ifa_addr);
    if (count < capacity && list) {
      VormNetAdapter& out = list[count];
      std::memset(&out, 0, sizeof(out));
      out.type = 0;
      if (link->sll_hatype == ARPHRD_ETHER) {
        std::string wireless = std::string("/sys/class/net/") + entry->ifa_name + "/wireless";
        out.type = access(wireless.c_str(), F_OK) == 0 ? kVormAdapterWireless : kVormAdapterEthernet;
      }
      // An address longer than the 8-byte field is given length 0 rather than cut.
      out.address_length = link->sll_halen <= sizeof(out.address) ? link->sll_halen : 0;
      std::memcpy(out.address, link->sll_addr, static_cast<size_t>(out.address_length));
    }
    // Counts past the capacity too, to learn the full size. At 16 bytes each, three adapters and a
    // *size of 32 fill two entries, then report overflow with 48.
    ++count;
  }
  freeifaddrs(all);
  int32_t needed = count * static_cast<int32_t>(sizeof(VormNetAdapter));
  if (needed > *size || (!list && needed > 0)) {
    *size = needed;
    return kVormAdapterOverflow;
  }
  *size = needed;
  return 0;
}

std::atomic<VormNetAdapterQuery> g_query{SystemAdapters};

}  // namespace

int32_t VormNetAdapters(VormNetAdapter* list, int32_t* size) { return g_query.load()(list, size); }

void VormNetSetAdapterQuery(VormNetAdapterQuery query) { g_query = query ? query : SystemAdapters; }
