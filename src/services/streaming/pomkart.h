// The loose-file loader. Code asks for a resource by key (name and type) and
// gives it back; the loader counts references, reads one file at a time
// ("BigFile/" + name + "." + type) in the order the files lie in the
// archives, hands each block to the resource table and removes and frees it
// on the third frame after the last reference went, unless it is asked for
// again in between. Also the table of level archives opened during play.
//
// Threading: main thread only; the file requests run on the file system's
// workers and are polled, never waited for. `Update` does at most one step
// of the request in flight. Bad input: a full request ring (319) or unload
// ring (639) drops the read or unload quietly; a missing file, a failed
// open, a short read, a file past 4 GiB or a partition without room ends the
// request without delivery and frees what it took; a block the resource
// table cannot take is freed at once.
#ifndef ZANVIL_SERVICES_STREAMING_POMKART_H_
#define ZANVIL_SERVICES_STREAMING_POMKART_H_

#include <cstdint>
#include <string>

#include "services/streaming/resource_table.h"

class IAllocator;
namespace qn::core {
struct BigArchive;
}

namespace Pomkart {

constexpr int kRequestCount = 320;
constexpr int kUnloadCount = 640;
constexpr int kLevelArchiveCount = 64;
constexpr int kFileNameMax = 255;

// `partition` gives the block (a memory partition in the game).
void RequestResource(const SAS::ResourceKey* key, IAllocator* partition);
void ReleaseResource(const SAS::ResourceKey* key, IAllocator* partition);
void Update();
void ProcessUnloads();

std::string BuildFileName(const SAS::ResourceKey* key);

// Empties both rings and resets the frame counter (the module's start).
void Reset();
// Whether a read is queued or in flight.
bool IsLoading();
int PendingRequests();
int PendingUnloads();
uint32_t FrameCounter();

// Null when the file system is not up or the archive cannot be used.
qn::core::BigArchive* OpenLevelArchive(const char* path);
void CloseLevelArchive(qn::core::BigArchive* archive);
int OpenLevelArchiveCount();

}  // namespace Pomkart

#endif  // ZANVIL_SERVICES_STREAMING_POMKART_H_
