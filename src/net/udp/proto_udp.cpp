/*
 * Queues received datagrams between a socket and a polling reader. One allocation holds the
 * endpoint state followed by its ring. ProtoUdpUpdate receives straight into the slot at
 * write_offset, and ProtoUdpRecvFrom copies out of the slot after read_offset, both under the same
 * record. Binding has to come first, since sending and receiving answer -1 without a socket.
 * Sending goes directly to the socket and uses neither ring nor record.
 */
#include "net/udp/proto_udp.h"

#include <cstring>
#include <new>

#include "net/socket/net_socket.h"

namespace {

constexpr int32_t kTag = VormCode("pudp");

struct SlotHeader {
  int32_t length;
  VormSockAddr from;
};
static_assert(sizeof(SlotHeader) == 20, "slot header is length and sender");

}  // namespace

struct ProtoUdpRef {
  VormNetSocket* socket;
  VormCrit record;
  int32_t group;
  void* group_data;
  uint8_t* ring;
  int32_t payload_size;
  int32_t slot_size;
  int32_t ring_size;
  // Byte offset of the slot last taken, not of the next one to read. The oldest datagram sits one
  // slot further on; if that slot is write_offset the ring is empty, and if write_offset equals
  // read_offset it is full.
  int32_t read_offset;
  int32_t write_offset;
};

namespace {

int32_t NextSlot(const ProtoUdpRef* udp, int32_t offset) {
  offset += udp->slot_size;
  return offset >= udp->ring_size ? 0 : offset;
}

}  // namespace

ProtoUdpRef* ProtoUdpCreate(int32_t payload_size, int32_t slot_count) {
  if (payload_size < 1 || payload_size > 65536 || slot_count < 2 || slot_count > 4096) return nullptr;
  int32_t group;
  void* group_data;
  VormMemGroupQuery(&group, &group_data);
  // Rounding the payload up to 4 bytes keeps each slot header aligned: 64 gives 64 + 20 = 84, 65
  // gives 68 + 20 = 88. The limits above keep the largest ring, 65556 * 4096 = 268517376 bytes,
  // within int32_t.
  int32_t slot_size = ((payload_size + 3) & ~3) + static_cast<int32_t>(sizeof(SlotHeader));
  int32_t ring_size = slot_size * slot_count;
  void* block = VormMemAlloc(static_cast<int32_t>(sizeof(ProtoUdpRef)) + ring_size, kTag, group, group_data);
  if (!block) return nullptr;
  auto* udp = new (block) ProtoUdpRef();
  udp->socket = nullptr;
  udp->group = group;
  udp->group_data = group_data;
  udp->ring = static_cast<uint8_t*>(block) + sizeof(ProtoUdpRef);
  std::memset(udp->ring, 0, static_cast<size_t>(ring_size));
  udp->payload_size = payload_size;
  udp->slot_size = slot_size;
  udp->ring_size = ring_size;
  udp->read_offset = 0;
  // One slot ahead of read_offset means empty. With four 84-byte slots, writes go to 84, 168 and
  // 252, then the offset wraps to 0 and meets read_offset: full with three.
  udp->write_offset = slot_size;
  VormCritInit(&udp->record, "protoudp");
  return udp;
}

void ProtoUdpDestroy(ProtoUdpRef* udp) {
  if (!udp) return;
  if (udp->socket) VormNetSocketClose(udp->socket);
  VormCritKill(&udp->record);
  // Copied out first because the free needs them after the object holding them is destroyed.
  int32_t group = udp->group;
  void* group_data = udp->group_data;
  udp->~ProtoUdpRef();
  VormMemFree(udp, kTag, group, group_data);
}

int32_t ProtoUdpBind(ProtoUdpRef* udp, int32_t port) {
  VormCritEnter(&udp->record);
  // Rebinding replaces the socket but leaves the ring offsets alone, so datagrams already queued
  // can still be read.
  if (udp->socket) VormNetSocketClose(udp->socket);
  udp->socket = VormNetSocketOpen(kVormFamilyInet, kVormSockDgram, 0);
  VormCritLeave(&udp->record);
  if (!udp->socket) return -1;
  VormSockAddr local;
  VormSockAddrSet(&local, 0, static_cast<uint16_t>(port));
  return VormNetSocketBind(udp->socket, &local, sizeof(local));
}

int32_t ProtoUdpSendTo(ProtoUdpRef* udp, const void* data, int32_t length, const VormSockAddr* to) {
  if (!udp->socket) return -1;
  return VormNetSocketSendTo(udp->socket, data, length, 0, to, sizeof(VormSockAddr));
}

void ProtoUdpUpdate(ProtoUdpRef* udp) {
  if (!VormCritTryEnter(&udp->record)) return;
  while (udp->socket && udp->write_offset != udp->read_offset) {
    auto* header = reinterpret_cast<SlotHeader*>(udp->ring + udp->write_offset);
    VormSockAddr from = {};
    int32_t from_length = sizeof(from);
    int32_t got = VormNetSocketRecvFrom(udp->socket, udp->ring + udp->write_offset + sizeof(SlotHeader),
                                        udp->payload_size, 0, &from, &from_length);
    // write_offset has not moved yet, so the slot stays unpublished and the next update receives
    // into it again.
    if (got <= 0) break;
    header->length = got;
    header->from = from;
    udp->write_offset = NextSlot(udp, udp->write_offset);
  }
  VormCritLeave(&udp->record);
}

int32_t ProtoUdpRecvFrom(ProtoUdpRef* udp, void* buffer, int32_t size, VormSockAddr* from) {
  if (!udp->socket) return -1;
  int32_t result = 0;
  VormCritEnter(&udp->record);
  int32_t next = NextSlot(udp, udp->read_offset);
  if (next != udp->write_offset) {
    const auto* header = reinterpret_cast<const SlotHeader*>(udp->ring + next);
    // Refusing before read_offset moves lets the caller retry the same datagram with a larger
    // buffer.
    if (header->length > size) {
      result = -1;
    } else {
      if (from) *from = header->from;
      std::memcpy(buffer, udp->ring + next + sizeof(SlotHeader), static_cast<size_t>(header->length));
      udp->read_offset = next;
      result = header->length;
    }
  }
  VormCritLeave(&udp->record);
  return result;
}

uint16_t ProtoUdpPort(ProtoUdpRef* udp) {
  if (!udp->socket) return 0;
  VormSockAddr bound;
  if (VormNetSocketInfo(udp->socket, VormCode("bind"), 0, &bound, sizeof(bound)) != 0) return 0;
  return VormSockAddrGetPort(&bound);
}
