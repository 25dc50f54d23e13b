// Platform layer of the network library: memory hooks with a memory-group
// stack, the millisecond tick, the idle thread that runs registered callbacks
// every 50 ms, recursive critical sections with a non-blocking try-enter,
// bounded string helpers, HTTP date conversion, IPv4 address text helpers and
// the operating system's random bytes.
//
// Threads: the memory hooks, the tick, the critical sections and the helpers
// may be called from any thread. The group stack is process-wide and meant to
// be pushed and popped by one owner around object creation. Idle callbacks run
// on the idle thread (or on whoever calls VormIdleCall).
// Units: ticks and periods in milliseconds (32-bit, wrapping); dates in
// seconds since 1 January 1970 UTC (unsigned 32-bit).
// Bad input: string helpers never write past the given size (a size of 0 or
// below writes nothing); parsers return 0 / -1 for text they cannot read.
#ifndef ZANVIL_NET_PLATFORM_NET_PLATFORM_H_
#define ZANVIL_NET_PLATFORM_NET_PLATFORM_H_

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>

// Four-character code, first character in the most significant byte.
constexpr int32_t VormCode(const char (&text)[5]) {
  return static_cast<int32_t>((static_cast<uint32_t>(static_cast<uint8_t>(text[0])) << 24) |
                              (static_cast<uint32_t>(static_cast<uint8_t>(text[1])) << 16) |
                              (static_cast<uint32_t>(static_cast<uint8_t>(text[2])) << 8) |
                              static_cast<uint32_t>(static_cast<uint8_t>(text[3])));
}

// ---- Memory ----------------------------------------------------------------

using VormMemAllocHook = void* (*)(int32_t size, int32_t tag, int32_t group, void* group_data);
using VormMemFreeHook = void (*)(void* block, int32_t tag, int32_t group, void* group_data);

// Installs the host's hooks; null for either restores the malloc/free default.
void VormMemSetHooks(VormMemAllocHook alloc_hook, VormMemFreeHook free_hook);
void* VormMemAlloc(int32_t size, int32_t tag, int32_t group, void* group_data);
void VormMemFree(void* block, int32_t tag, int32_t group, void* group_data);

constexpr int kVormMemGroupDepth = 16;
void VormMemGroupPush(int32_t group, void* group_data);
void VormMemGroupPop();
void VormMemGroupQuery(int32_t* group, void** group_data);

// Small record holding the memory group that was current at its creation.
struct VormPlss {
  int32_t group;
  void* group_data;
};
VormPlss* VormPlssCreate(int32_t value);
void VormPlssDestroy(VormPlss* record);

// ---- Critical sections -----------------------------------------------------

struct VormCrit {
  std::atomic<uintptr_t> owner{0};
  int32_t count = 0;
  std::atomic<int32_t> taken{0};
  std::mutex section;
};

// A null record means the library's global default record.
void VormCritInit(VormCrit* crit, const char* name);
void VormCritKill(VormCrit* crit);
int32_t VormCritTryEnter(VormCrit* crit);
void VormCritEnter(VormCrit* crit);
void VormCritLeave(VormCrit* crit);

// ---- Time and the idle thread ----------------------------------------------

uint32_t VormTick();
// Test control: replaces the tick source (null restores the system's
// monotonic millisecond tick).
void VormSetTickSource(uint32_t (*source)());

// Wall-clock seconds since 1970 (UTC); used to check certificate validity.
int64_t VormTimeSecs();
// Test control: replaces the wall clock (null restores the system clock).
void VormSetTimeSource(int64_t (*source)());

// The priority is accepted for the callers' sake; threads run at the default
// priority because raising it needs privileges a game does not have.
void VormPlatformStartup(int32_t priority);
void VormPlatformShutdown();

using VormIdleFn = void (*)(void* user_data);
constexpr int kVormIdleSlots = 32;
void VormIdleAdd(VormIdleFn callback, void* user_data);
int32_t VormIdleDel(VormIdleFn callback, void* user_data);
void VormIdleSync();
// One idle pass; skipped when another thread is running one.
void VormIdleCall();
// Test control: in manual mode the idle thread runs a pass only when
// VormIdleStep asks for one, so tests never wait on the 50 ms timer. The mode
// outlives startup and shutdown.
void VormIdleTestMode(bool manual);
// Test control: asks the idle thread for a pass and returns once a pass that
// started after the request has finished (at once when the thread is not
// running). Never call it from an idle callback.
void VormIdleStep();

// ---- Strings -----------------------------------------------------------------

int32_t VormSnzPrintf(char* buffer, int32_t size, const char* format, ...)
    __attribute__((format(printf, 3, 4)));
const char* VormStrIStr(const char* text, const char* pattern);
int32_t VormStrnCmpI(const char* a, const char* b, int32_t n);
char* VormStrnCpy(char* destination, const char* source, int32_t size);
int32_t VormStrSubCopy(char* destination, int32_t size, const char* source, int32_t count);
int32_t VormStrnCat(char* destination, const char* source, int32_t size);
int32_t VormNameCompare(const char* a, const char* b);
// "%d" of value in a per-thread 16-byte buffer, overwritten by the next call
// on the same thread.
const char* VormIntText(int32_t value);

// ---- Dates -------------------------------------------------------------------

struct VormDate {
  int32_t sec;
  int32_t min;
  int32_t hour;
  int32_t mday;
  int32_t mon;   // 0-11
  int32_t year;  // minus 1900
  int32_t wday;  // 0 Sunday
  int32_t yday;  // 0-365
  int32_t isdst;
};
void VormSecsToDate(VormDate* date, uint32_t seconds);
uint32_t VormDateToSecs(const VormDate* date);
uint32_t VormParseHttpDate(const char* text);

// ---- Addresses ---------------------------------------------------------------

// IPv4 socket address: family (host order), port and address in network order,
// 8 further bytes (the socket layer stamps a receive tick into bytes 8-11).
struct VormSockAddr {
  uint16_t family;
  uint8_t port[2];
  uint8_t addr[4];
  uint8_t extra[8];
};
static_assert(sizeof(VormSockAddr) == 16, "socket address is 16 bytes");

constexpr uint16_t kVormFamilyInet = 2;
void VormSockAddrSet(VormSockAddr* sa, uint32_t address, uint16_t port);  // host order
uint32_t VormSockAddrGetAddr(const VormSockAddr* sa);                     // host order
uint16_t VormSockAddrGetPort(const VormSockAddr* sa);                     // host order

int32_t VormSockaddrFromText(VormSockAddr* sa, const char* text);
char* VormSockaddrToText(const VormSockAddr* sa, char* buffer, int32_t size);
char* VormAddrToText(uint32_t address, char* buffer, int32_t size);
uint16_t VormSwap16(uint16_t value);
uint32_t VormSwap32(uint32_t value);

// ---- Randomness --------------------------------------------------------------

// Fills the buffer from the operating system's random source (getrandom, or
// /dev/urandom). Returns 0, or -1 when no source gave the bytes.
int32_t VormRandomBytes(uint8_t* buffer, int32_t length);

#endif  // ZANVIL_NET_PLATFORM_NET_PLATFORM_H_
