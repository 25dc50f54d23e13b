/*
 * Walks the chunk tree of a stream file held in memory, checks each size and offset before using
 * it, and hands the assets found to a callback. WalkChunks uses that callback to deliver, remove
 * or collect assets, while InspectStreamFile only lists them. Collected assets are kept as
 * offsets, so the file must stay in place until RegisterCollectedAssets, called repeatedly if need
 * be, has delivered them. The walk reads the file without changing it, and asset views point
 * straight into its bytes.
 */
#include "services/streaming/stream_chunks.h"

#include <chrono>
#include <cstdio>
#include <cstring>

#include "services/core/print.h"
#include "services/streaming/resource_table.h"

namespace SAS {
namespace {

// A steady clock does not run backwards, so the unsigned difference taken for the time budget
// cannot wrap.
uint64_t SteadyMicros() {
  return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::microseconds>(
                                   std::chrono::steady_clock::now().time_since_epoch())
                                   .count());
}

// Shared by all walkers; replacing it changes the timing of each registration in the process.
uint64_t (*gClock)() = SteadyMicros;

// Copies the bytes because a chunk may start at an offset that is not a multiple of four, where a
// direct 32-bit read would be undefined.
uint32_t Word(const uint8_t* p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
  return v;  // little-endian host
}

// Eight words. The code uses those at 0, 4, 16, 20, 24 and 28, so the smallest accepted asset
// chunk is 8 + 32 = 40 bytes.
constexpr uint32_t kAssetPayloadBytes = 32;

// The walk proper, shared by the walkers and the inspection. `onAsset` gets
// each valid asset; answering false stops the walk as a failure.
template <typename OnAsset>
class Walk {
 public:
  Walk(uint8_t* file, uint32_t fileSize, OnAsset onAsset) : file_(file), size_(fileSize), onAsset_(onAsset) {}

  bool Run() { return Visit(0, size_, 0); }
  const std::string& why() const { return why_; }

 private:
  // Returns false so that a check can record its reason and leave in one statement; the callers
  // pass that false up unchanged, which keeps the first reason.
  bool Fail(const char* what, uint64_t offset) {
    char text[96];
    std::snprintf(text, sizeof(text), "%s at offset %llu", what, static_cast<unsigned long long>(offset));
    why_ = text;
    return false;
  }

  bool Visit(uint64_t begin, uint64_t end, int depth) {
    // The top level is depth 0, so sixteen nested containers pass and the contents of a
    // seventeenth are refused, even if empty. This bounds the recursion.
    if (depth > kMaxChunkDepth) return Fail("chunks nested too deeply", begin);
    // Offsets are 64-bit while file sizes are 32-bit, so adding a chunk size to a position cannot
    // wrap.
    uint64_t at = begin;
    while (at < end) {
      if (end - at < 8) return Fail("chunk header cut short", at);
      const uint32_t tag = Word(file_ + at);
      const uint32_t size = Word(file_ + at + 4);
      // Besides being malformed, a size of 0 would leave the position unmoved and the loop would
      // not end.
      if (size < 8) return Fail("chunk size below its header", at);
      // Compared with what is left of the parent, not of the file, so a child cannot reach into
      // its parent's sibling.
      if (size > end - at) return Fail("chunk runs past its parent", at);
      const uint64_t payload = at + 8;
      switch (tag) {
        case kTagSTRM:
        case kTagAGRP:
          if (!Visit(payload, at + size, depth + 1)) return false;
          break;
        case kTagGHDR:
          // Eight header bytes plus two words; the next check reads the second of those words.
          if (size < 16) return Fail("group header too short", at);
          if (Word(file_ + payload + 4) >= size_) return Fail("group header offset outside the file", at);
          // Stays current for the assets that follow until another group header replaces it.
          group_ = file_ + payload;
          break;
        case kTagASET:
          if (!Asset(at, size)) return false;
          break;
        // These areas are stepped over unread; their bytes are reached through the offsets stored
        // in assets.
        case kTagDATA:
        case kTagSTRS:
        case kTagPADD:
          break;
        default:
          return Fail("unknown chunk tag", at);
      }
      at += size;
    }
    return true;
  }

  bool Asset(uint64_t at, uint32_t size) {
    if (size < 8 + kAssetPayloadBytes) return Fail("asset chunk too short", at);
    const uint8_t* p = file_ + at + 8;
    const uint64_t dataOffset = Word(p + 16), dataSize = Word(p + 20), nameOffset = Word(p + 24),
                   extra = Word(p + 28);
    // The offset is tested first so the subtraction cannot go below zero. In a 100-byte file,
    // offset 90 with size 20 fails because 20 > 10, while offset 100 with size 0 passes as an
    // empty asset.
    if (dataOffset > size_ || dataSize > size_ - dataOffset) return Fail("asset bytes outside the file", at);
    if (nameOffset >= size_) return Fail("asset name outside the file", at);
    // The search is limited to the rest of the file; once a NUL is found there, the name can be
    // used as a C string.
    if (std::memchr(file_ + nameOffset, 0, size_ - nameOffset) == nullptr) {
      return Fail("asset name not terminated inside the file", at);
    }
    // Zero is accepted without a range check.
    if (extra != 0 && extra >= size_) return Fail("asset offset outside the file", at);
    AssetView view;
    view.name = reinterpret_cast<const char*>(file_ + nameOffset);
    view.nameHash = Word(p);
    view.typeCode = Word(p + 4);
    view.data = file_ + dataOffset;
    view.size = static_cast<uint32_t>(dataSize);
    view.groupHeader = group_;
    // The callback gets the offset of the payload, past the 8-byte header, which is the position
    // ViewAt later reads from.
    if (!onAsset_(view, static_cast<uint32_t>(at + 8))) return Fail(onAssetWhy_, at);
    return true;
  }

  uint8_t* file_;
  uint32_t size_;
  OnAsset onAsset_;
  const uint8_t* group_ = nullptr;
  std::string why_;

 public:
  const char* onAssetWhy_ = "asset refused";
};

// Lets the compiler deduce the callback type, since a lambda's type cannot be written out.
template <typename OnAsset>
Walk<OnAsset> MakeWalk(uint8_t* file, uint32_t size, OnAsset onAsset) {
  return Walk<OnAsset>(file, size, onAsset);
}

void Deliver(const AssetView& a) {
  ResourceKey key;
  key.name = a.name;
  key.type = nullptr;
  key.nameHash = a.nameHash;
  key.typeHash = a.typeCode;
  ResourceArrived(&key, a.data, a.size);
}

// Builds the same key as Deliver, so an asset is looked for under the identity it was registered
// with.
void Remove(const AssetView& a) {
  ResourceKey key;
  key.name = a.name;
  key.type = nullptr;
  key.nameHash = a.nameHash;
  key.typeHash = a.typeCode;
  ResourceRemoved(&key, a.data);
}

// The asset whose payload lies at `offset`: the file was checked when it
// was collected, so only the view is rebuilt.
AssetView ViewAt(const ChunkWalker& w, const ChunkWalker::Pair& pair) {
  // These word positions must match the ones in Walk::Asset, which has already checked the offsets
  // found there.
  const uint8_t* p = w.fileStart + pair.assetOffset;
  AssetView v;
  v.nameHash = Word(p);
  v.typeCode = Word(p + 4);
  v.data = w.fileStart + Word(p + 16);
  v.size = Word(p + 20);
  v.name = reinterpret_cast<const char*>(w.fileStart + Word(p + 24));
  v.groupHeader = pair.groupHeader;
  return v;
}

}  // namespace

bool IsLatePhaseCode(uint32_t typeCode) {
  for (uint32_t code : kLatePhaseCodes) {
    if (code == typeCode) return true;
  }
  return false;
}

void SetRegistrationClock(uint64_t (*nowMicros)()) {
  gClock = nowMicros != nullptr ? nowMicros : SteadyMicros;
}

bool WalkChunks(ChunkWalker* walker, void* start, uint32_t size) {
  walker->fileStart = static_cast<uint8_t*>(start);
  walker->fileSize = size;
  walker->groupHeader = nullptr;
  walker->count = 0;
  walker->next = 0;
  // The mode stays Call afterwards, so a walker reused for a collecting walk needs its mode set
  // again.
  if (walker->kind == WalkKind::Remove) walker->mode = WalkMode::Call;
  auto onAsset = [walker](const AssetView& a, uint32_t payloadOffset) {
    walker->groupHeader = a.groupHeader;
    if (walker->kind == WalkKind::Remove) {
      // Each removing walk visits the whole file but takes out one phase's assets, so emptying a
      // file completely takes two walks with latePhase flipped between them.
      if (IsLatePhaseCode(a.typeCode) == walker->latePhase) Remove(a);
      return true;
    }
    if (walker->mode == WalkMode::Call) {
      Deliver(a);
      return true;
    }
    // Refusing the asset makes the whole walk fail, with onAssetWhy_ as the reason.
    if (walker->count >= kMaxCollectedAssets) return false;
    walker->collected[walker->count++] = {a.groupHeader, payloadOffset};
    return true;
  };
  auto walk = MakeWalk(walker->fileStart, size, onAsset);
  walk.onAssetWhy_ = "more assets than a stream file may hold";
  walker->why.clear();
  // A null start with size 0 passes on as an empty file and succeeds with no assets.
  if (start == nullptr && size != 0) {
    walker->why = "it has no data";
    return false;
  }
  if (walk.Run()) return true;
  walker->why = walk.why();
  Plim::PrintChannel(Plim::kPrintChStream, "Malformed stream file: %s\n", walker->why.c_str());
  // Drops what was collected before the fault, so a following RegisterCollectedAssets has nothing
  // to deliver. In Call mode, assets ahead of the fault have already been handled.
  walker->count = 0;
  return false;
}

bool RegisterCollectedAssets(ChunkWalker* walker) {
  const uint64_t begin = gClock();
  while (walker->next < walker->count) {
    Deliver(ViewAt(*walker, walker->collected[walker->next++]));
    // The clock is read after a delivery, so each call with work left delivers at least one asset
    // however slow it is. It is not read after the last one, so a finished collection is not
    // reported as out of time.
    if (walker->next < walker->count && gClock() - begin > kRegistrationBudgetMicros) return false;
  }
  walker->fileStart = nullptr;
  walker->fileSize = 0;
  // Count and next are both -1, so another call finds nothing to do and answers true again.
  // WalkChunks sets them back to 0.
  walker->count = -1;
  walker->next = -1;
  return true;
}

bool InspectStreamFile(const void* start, size_t size, std::vector<AssetView>* assets, std::string* why) {
  // Offsets and sizes in the format are 32-bit, and the cast below would cut a larger size short.
  if (size > 0xFFFFFFFFu) {
    if (why != nullptr) *why = "file larger than 4 GiB";
    return false;
  }
  // Appends to the caller's vector without clearing it; if the walk fails later, the assets found
  // before the fault remain in it.
  auto onAsset = [assets](const AssetView& a, uint32_t) {
    if (assets != nullptr) assets->push_back(a);
    return true;
  };
  auto walk = MakeWalk(static_cast<uint8_t*>(const_cast<void*>(start)), static_cast<uint32_t>(size), onAsset);
  if (walk.Run()) return true;
  if (why != nullptr) *why = walk.why();
  return false;
}

}  // namespace SAS
