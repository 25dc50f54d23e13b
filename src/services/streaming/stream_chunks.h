// The chunk walk over stream files. A stream file is a tree of tagged chunks
// ("STRM" and "AGRP" containers, "GHDR" group headers, "ASET" assets and the
// "DATA", "STRS", "PADD" areas assets point into). The registering walk hands
// every asset to the resource table (at once, or collected first and then
// delivered under a time budget); the removing walk takes them out again in
// two phases, the late phase being the assets the graphics device may still
// be using.
//
// Stored offsets stay file-relative: the walk resolves them against the
// file's start and leaves the bytes as they are, so a file can be walked any
// number of times. Main thread only. Bad input: a chunk shorter than its
// header or longer than what is left of its parent, an unknown tag, nesting
// deeper than 16, an asset whose bytes, name or extra offset lie outside the
// file (or whose name is not terminated inside it), or more assets than the
// collection holds: the walk stops, nothing is read outside the file, the
// reason goes to the stream print channel and the walk answers false. A
// collect-mode walk that fails has delivered nothing.
#ifndef ZANVIL_SERVICES_STREAMING_STREAM_CHUNKS_H_
#define ZANVIL_SERVICES_STREAMING_STREAM_CHUNKS_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace SAS {

constexpr uint32_t kTagGHDR = 0x47484452;
constexpr uint32_t kTagAGRP = 0x41475250;
constexpr uint32_t kTagSTRM = 0x5354524D;
constexpr uint32_t kTagASET = 0x41534554;
constexpr uint32_t kTagDATA = 0x44415441;
constexpr uint32_t kTagSTRS = 0x53545253;
constexpr uint32_t kTagPADD = 0x50414444;

constexpr int kMaxCollectedAssets = 8192;
constexpr int kMaxChunkDepth = 16;
// Asset type codes removed only in the late phase of an emptying.
constexpr uint32_t kLatePhaseCodes[] = {0x7AD1, 0x72B6, 0x6B43};
bool IsLatePhaseCode(uint32_t typeCode);

// One asset as the walk resolved it.
struct AssetView {
  const char* name = nullptr;
  uint32_t nameHash = 0;
  uint32_t typeCode = 0;
  uint8_t* data = nullptr;
  uint32_t size = 0;
  const uint8_t* groupHeader = nullptr;  // payload of the current "GHDR", or null
};

enum class WalkMode { Collect, Call };
enum class WalkKind { Register, Remove };

struct ChunkWalker {
  WalkKind kind = WalkKind::Register;
  WalkMode mode = WalkMode::Collect;
  bool latePhase = false;  // removing walk: which phase it removes
  uint8_t* fileStart = nullptr;
  uint32_t fileSize = 0;
  const uint8_t* groupHeader = nullptr;
  struct Pair {
    const uint8_t* groupHeader;
    uint32_t assetOffset;  // payload of the "ASET" from the file start
  };
  Pair collected[kMaxCollectedAssets];
  int32_t count = 0;
  int32_t next = 0;
  std::string why;  // what was wrong, after a walk that answered false
};

// Visits the chunks of [start, start + size) with the walker's kind and mode
// (a removing walk always calls). False when the file is malformed.
bool WalkChunks(ChunkWalker* walker, void* start, uint32_t size);

// Delivers collected assets from the walker's next index until all are
// delivered (then resets the walker and answers true) or more than the
// budget has passed since the call began (answers false; call again).
bool RegisterCollectedAssets(ChunkWalker* walker);

// The registration budget and its clock (microseconds); tests drive both.
constexpr uint32_t kRegistrationBudgetMicros = 3000;
void SetRegistrationClock(uint64_t (*nowMicros)());

// Checks a whole file and lists its assets without delivering anything.
bool InspectStreamFile(const void* start, size_t size, std::vector<AssetView>* assets, std::string* why);

}  // namespace SAS

#endif  // ZANVIL_SERVICES_STREAMING_STREAM_CHUNKS_H_
