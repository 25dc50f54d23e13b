/*
 * Checks the built map against sizes written out by hand, then runs the start-up hooks and a movie
 * swap on it. The first test walks groups, containers and partitions without switching anything
 * in. The second captures the report lines, checks which containers are in, and follows
 * allocations across the swap. Both use the one process-wide map, so switched-in containers stay
 * that way after the second test.
 */
#include "framework/memory/zanvil_memory_map.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "framework/memory/memory_report.h"

namespace {

// Final sizes as the layout must produce them, in table order.
const uint32_t kFinalSizes[61] = {
    16520,    49288,   63096,    27128,    114824,  1016,   872,      5652,     2068,    163844,   3170308,
    20528,    176176,  53296,    104480,   131076,  737284, 131088,   4194320,  6928,    2572320,  8224,
    21897216, 8059424, 67600,    35651712, 819204,  6672,   1048592,  5242896,  2215952, 1808400,  839696,
    1572880,  24592,   73400448, 10784,    307744,  56352,  374368,   412,      48,      11534464, 3264,
    14144,    262420,  65664,    4128,     2097168, 16388,  31457408, 25165952, 2252928, 4194336,  40992,
    1106048,  16512,   4194432,  2097280,  393220,  270464,
};

struct GroupSize {
  const char* name;
  uint32_t bytes;
  uint32_t megabytes;
};
// Exact bytes, then whole megabytes rounded down: 3614688 >> 20 is 3. GroupThird comes to little
// more than PartitionVideo's 31457408, because its two containers share the memory instead of
// adding up.
const GroupSize kGroupSizes[6] = {
    {"GroupMain", 3614688, 3},    {"GroupGame", 1354016, 1},   {"GroupSecond", 171726140, 163},
    {"GroupThird", 31457536, 30}, {"GroupVRAM", 25166080, 24}, {"GroupVideoRAM", 14567048, 13},
};

MemoryPartition* Find(const char* name) { return MemoryMap::FindPartitionOrReport(name); }

TEST(ZanvilMemoryMap, TablesMatchTheLayout) {
  MemoryMap* map = ZanvilMemoryMap();
  ASSERT_EQ(map, ZanvilMemoryMap()) << "built once";
  // The lower-case name shows that the lookup ignores case.
  ASSERT_EQ(MemoryMap::FindMap("zanvilmemorymap", map->hash()), map);

  std::vector<std::string> groups;
  uint64_t total = 0;
  for (MemoryGroup* g = map->groups(); g != nullptr; g = g->next()) {
    groups.push_back(g->name());
    total += g->ComputeSize();
  }
  // The walk meets the groups in the reverse of the order they were added.
  EXPECT_EQ(groups, (std::vector<std::string>{"GroupVideoRAM", "GroupVRAM", "GroupThird", "GroupSecond",
                                              "GroupGame", "GroupMain"}));
  EXPECT_EQ(total, 247885508u);
  for (const GroupSize& expected : kGroupSizes) {
    for (MemoryGroup* g = map->groups(); g != nullptr; g = g->next()) {
      if (std::strcmp(g->name(), expected.name) == 0) {
        EXPECT_EQ(g->ComputeSize(), expected.bytes) << expected.name;
        EXPECT_EQ(g->ComputeSize() >> 20, expected.megabytes) << expected.name;
      }
    }
  }
  int checked = 0;
  for (MemoryGroup* g = map->groups(); g != nullptr; g = g->next()) {
    for (MemoryContainer* c = g->containers(); c != nullptr; c = c->next()) {
      for (MemoryPartition* p = c->partitions(); p != nullptr; p = p->next()) {
        for (int i = 0; i < 61; ++i) {
          if (std::strcmp(kZanvilPartitions[i].name, p->name()) != 0) continue;
          EXPECT_STREQ(kZanvilPartitions[i].container, c->name());
          // For linear and heap rows the final size is the table size plus one alignment: 163840
          // at alignment 4 becomes 163844.
          EXPECT_EQ(p->size(), kFinalSizes[i]) << p->name();
          ++checked;
        }
      }
    }
  }
  // Without this count, a row that was never attached to a container would go unnoticed.
  EXPECT_EQ(checked, 61);
}

// The sink is a plain function pointer and can carry no state, so the target vector is reached
// through this global.
std::vector<std::string>* g_lines = nullptr;
void Capture(const char* text) { g_lines->push_back(text); }

TEST(ZanvilMemoryMap, StartUpAndMovieSwap) {
  std::vector<std::string> lines;
  g_lines = &lines;
  zanvil::memory::ReportSink old = zanvil::memory::SetReportSink(Capture);
  ZanvilMemoryStartupHook();
  ZanvilMemoryPostHeapHook();
  // Put back before the first assertion, so that an early exit cannot leave Capture writing to a
  // vector that is gone.
  zanvil::memory::SetReportSink(old);

  // One line for the total and one for each of the six groups, in walk order, which puts
  // GroupSecond at index 4.
  ASSERT_EQ(lines.size(), 7u);
  EXPECT_EQ(lines[0], "MEMAID :             TOTAL  :  247885508 : (  236 MB )");
  EXPECT_EQ(lines[1], "MEMAID :     GroupVideoRAM  :   14567048 : (   13 MB )");
  EXPECT_EQ(lines[4], "MEMAID :       GroupSecond  :  171726140 : (  163 MB )");

  for (const ZanvilPartitionRow& row : kZanvilPartitions) {
    EXPECT_EQ(Find(row.name)->switched_in(), std::strcmp(row.container, "ContainerVideo") != 0) << row.name;
  }
  MemoryPartition* acetates = Find("PartitionAcetatesWKB");
  // Left allocated on purpose: the swap below has to discard it.
  ASSERT_NE(acetates->Allocate(100, __FILE__, __LINE__), nullptr);
  void* puzzle = Find("ParititionPuzzleSaveData")->Allocate(5120, __FILE__, __LINE__);
  EXPECT_NE(puzzle, nullptr);
  Find("ParititionPuzzleSaveData")->Free(puzzle);

  ASSERT_TRUE(MemoryMap::SwitchInContainer("ContainerVideo"));
  MemoryPartition* video = Find("PartitionVideo");
  EXPECT_TRUE(video->switched_in());
  EXPECT_FALSE(acetates->switched_in());
  void* frame = video->Allocate(1 << 20, __FILE__, __LINE__);
  ASSERT_NE(frame, nullptr);
  video->Free(frame);
  ASSERT_TRUE(MemoryMap::SwitchInContainer("ContainerNonVideo"));
  EXPECT_FALSE(video->switched_in());
  EXPECT_TRUE(acetates->switched_in());
  // The 100 bytes taken before the swap are gone: a container that is switched back in starts
  // empty, so pointers from before must not be used.
  EXPECT_EQ(acetates->alloc_count(), 0u);
  EXPECT_EQ(acetates->free_bytes(), acetates->size());
}

}  // namespace
