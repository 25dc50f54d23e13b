// The general heap against the C library's malloc, and mimalloc where the
// system has it, on the same allocation traces: small mixed sizes,
// game-object churn (low, and from the high end as operator new asks), large
// blocks; one thread and four threads sharing one heap (with its lock) or the
// peer. glibc runs at its defaults: after the first free of a mapped block it
// raises its mapping threshold and serves large blocks from its arenas, which
// is what a program linked against it gets. mimalloc is loaded at run time
// (libmimalloc.so.2) so that the bench builds without it; its rows are
// skipped when it is missing. The ratios printed at the end are the heap's
// rate over the peer's, higher better.
#include <benchmark/benchmark.h>
#include <dlfcn.h>

#include <cstdlib>
#include <cstring>
#include <random>
#include <vector>

#include "bench/peer_ratio.h"
#include "framework/memory/general_heap.h"

namespace {

// size > 0: allocate into slot; size == 0: free slot.
struct Op {
  uint32_t slot;
  uint32_t size;
};

std::vector<Op> MakeTrace(int kind, uint32_t seed) {
  std::mt19937 rng(seed);
  std::vector<Op> ops;
  const uint32_t slots = kind == 2 ? 16 : 1024;
  std::vector<bool> used(slots, false);
  auto size_for = [&]() -> uint32_t {
    switch (kind) {
      case 0: {  // small mixed: mostly fast-bin sizes, some up to 4 KB
        const uint32_t r = rng() % 100;
        return r < 70 ? 1 + rng() % 88 : 89 + rng() % 4008;
      }
      case 1: {  // game objects: a few record sizes
        static const uint32_t sizes[] = {48, 96, 200, 416, 688, 1632};
        return sizes[rng() % 6];
      }
      default:  // large blocks
        return 128 * 1024 + rng() % (896 * 1024);
    }
  };
  if (kind == 1) {
    // Frames: create a burst, destroy it newest first, keep a few alive.
    for (int frame = 0; frame < 200; ++frame) {
      const uint32_t base = (frame % 4) * 256;
      for (uint32_t i = 0; i < 200; ++i) {
        if (used[base + i]) ops.push_back({base + i, 0});
        ops.push_back({base + i, size_for()});
        used[base + i] = true;
      }
      for (uint32_t i = 200; i-- > 20;) {
        ops.push_back({base + i, 0});
        used[base + i] = false;
      }
    }
  } else {
    for (int i = 0; i < 40000; ++i) {
      const uint32_t slot = rng() % slots;
      if (used[slot]) ops.push_back({slot, 0});
      ops.push_back({slot, size_for()});
      used[slot] = true;
    }
  }
  for (uint32_t s = 0; s < slots; ++s) {
    if (used[s]) ops.push_back({s, 0});
  }
  return ops;
}

// Kind 3 replays the game-object trace with high requests.
const std::vector<Op>& Trace(int kind) {
  static const std::vector<Op> traces[3] = {MakeTrace(0, 1), MakeTrace(1, 2), MakeTrace(2, 3)};
  return traces[kind == 3 ? 1 : kind];
}

GeneralHeap& SharedHeap() {
  static GeneralHeap* heap = [] {
    auto* h = new GeneralHeap();
    h->Construct(nullptr, 0);
    h->SetOption(GeneralHeap::kOptCoreReserveSize, 64 << 20);
    return h;
  }();
  return *heap;
}

struct Mimalloc {
  void* (*malloc)(size_t) = nullptr;
  void (*free)(void*) = nullptr;
};

const Mimalloc& LoadMimalloc() {
  static const Mimalloc mi = [] {
    Mimalloc m;
    if (void* lib = dlopen("libmimalloc.so.2", RTLD_NOW | RTLD_LOCAL)) {
      m.malloc = reinterpret_cast<void* (*)(size_t)>(dlsym(lib, "mi_malloc"));
      m.free = reinterpret_cast<void (*)(void*)>(dlsym(lib, "mi_free"));
      if (m.malloc == nullptr || m.free == nullptr) m = Mimalloc{};
    }
    return m;
  }();
  return mi;
}

enum class Peer { kHeap, kGlibc, kMimalloc };

template <Peer kPeer>
void Replay(benchmark::State& state) {
  const std::vector<Op>& ops = Trace(static_cast<int>(state.range(0)));
  const uint32_t flags = state.range(0) == 3 ? GeneralHeap::kHigh : 0;
  std::vector<void*> slots(1024, nullptr);
  GeneralHeap& heap = SharedHeap();
  const Mimalloc& mi = LoadMimalloc();
  if (kPeer == Peer::kMimalloc && mi.malloc == nullptr) {
    state.SkipWithError("libmimalloc.so.2 not found");
    return;
  }
  for (auto _ : state) {
    for (const Op& op : ops) {
      if (op.size != 0) {
        void* p = kPeer == Peer::kHeap    ? heap.Malloc(op.size, flags)
                  : kPeer == Peer::kGlibc ? std::malloc(op.size)
                                          : mi.malloc(op.size);
        static_cast<char*>(p)[0] = 1;
        slots[op.slot] = p;
      } else if (kPeer == Peer::kHeap) {
        heap.FreeTakingLock(slots[op.slot]);
      } else if (kPeer == Peer::kGlibc) {
        std::free(slots[op.slot]);
      } else {
        mi.free(slots[op.slot]);
      }
    }
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * ops.size()));
}

void GeneralHeapTrace(benchmark::State& state) { Replay<Peer::kHeap>(state); }
void GlibcMallocTrace(benchmark::State& state) { Replay<Peer::kGlibc>(state); }
void MimallocTrace(benchmark::State& state) { Replay<Peer::kMimalloc>(state); }

// range(0): 0 small mixed, 1 game-object churn, 2 large blocks, 3 game-object
// churn from the high end (the peers have no sides: their run 3 repeats run 1).
BENCHMARK(GeneralHeapTrace)->DenseRange(0, 3)->Threads(1)->Threads(4)->UseRealTime();
BENCHMARK(GlibcMallocTrace)->DenseRange(0, 3)->Threads(1)->Threads(4)->UseRealTime();
BENCHMARK(MimallocTrace)->DenseRange(0, 3)->Threads(1)->Threads(4)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  std::vector<peer_ratio::Pair> pairs;
  const char* kinds[] = {"small mixed", "game objects", "large blocks", "game objects from the high end"};
  for (int kind = 0; kind < 4; ++kind) {
    for (int threads : {1, 4}) {
      const std::string suffix = "/" + std::to_string(kind) + "/real_time/threads:" + std::to_string(threads);
      const std::string label = std::string(kinds[kind]) + ", " + std::to_string(threads) + " thread(s)";
      pairs.push_back({label + " / glibc", "GeneralHeapTrace" + suffix, "GlibcMallocTrace" + suffix,
                       "items_per_second"});
      pairs.push_back({label + " / mimalloc", "GeneralHeapTrace" + suffix, "MimallocTrace" + suffix,
                       "items_per_second"});
    }
  }
  // Cases run interleaved by default: a state one case leaves in the shared
  // heap (as the high-end case once left the small one 60 times slower) only
  // shows when others run after it. Flags given later override these.
  std::vector<char*> args{argv[0]};
  char interleave[] = "--benchmark_enable_random_interleaving=true";
  char repetitions[] = "--benchmark_repetitions=3";
  args.push_back(interleave);
  args.push_back(repetitions);
  for (int i = 1; i < argc; ++i) args.push_back(argv[i]);
  int count = static_cast<int>(args.size());
  return peer_ratio::Main(count, args.data(), std::move(pairs));
}
