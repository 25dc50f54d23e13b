#include "objects/gob_iface/gob_data_model.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "framework/memory/zanvil_memory_map.h"
#include "tools/dare_writer/dare_writer.h"

namespace gob {
namespace {

datamodel::ResourceTypeHandler* gHandler = nullptr;
bool AddHandler(const char* type, datamodel::ResourceTypeHandler* h) {
  if (std::strcmp(type, "DaRe") == 0) gHandler = h;
  return true;
}
void RemoveHandler(const char*, datamodel::ResourceTypeHandler*) { gHandler = nullptr; }

// Runs first: no memory map is current before the start-up hook.
TEST(GobDataModel, MissingPartitionRefusesEveryActivation) {
  GobDataModel gob;
  gob.Init();
  EXPECT_FALSE(gob.Start(HandlerCalls{&AddHandler, &RemoveHandler}));
  ASSERT_NE(gHandler, nullptr);
  std::vector<uint8_t> b;
  std::string error;
  ASSERT_TRUE(dare_writer::BuildDare("object spot Vector_3D { }", &b, &error)) << error;
  uint32_t size = static_cast<uint32_t>(b.size());
  // Loading succeeds without the partition; only activation is refused.
  ASSERT_TRUE(gHandler->Load(b.data(), size, nullptr));
  EXPECT_FALSE(gHandler->Activate(b.data(), size, nullptr));
  EXPECT_EQ(datamodel::GetActiveResources(), nullptr);
  gHandler->Unload(b.data(), size, nullptr);
  gob.Stop();
  gob.Shutdown();
}

TEST(GobDataModel, ResourcesFlowThroughTheRegisteredHandlerAndThePartition) {
  ZanvilMemoryStartupHook();
  MemoryPartition* partition = MemoryMap::FindPartitionOrReport("PartitionDareBinRetrans");
  ASSERT_NE(partition, nullptr);
  // The largest free block serves as the measure: it must shrink on activation and return to this
  // value after unloading.
  uint32_t freeBefore = partition->GetLargestFreeBlock();
  GobDataModel gob;
  gob.Init();
  ASSERT_TRUE(gob.Start(HandlerCalls{&AddHandler, &RemoveHandler}));
  ASSERT_NE(gHandler, nullptr);

  datamodel::DataObjectReference ref;
  // Added before the resource exists, so the reference has to wait and be filled in by the
  // activation.
  ref.Add(0, datamodel::HashNameNoCase("spot"));
  std::vector<uint8_t> b;
  std::string error;
  ASSERT_TRUE(dare_writer::BuildDare("object spot Vector_3D { X 1 }", &b, &error)) << error;
  uint32_t size = static_cast<uint32_t>(b.size());
  ASSERT_TRUE(gHandler->Load(b.data(), size, nullptr));
  ASSERT_TRUE(gHandler->Activate(b.data(), size, nullptr));
  EXPECT_LT(partition->GetLargestFreeBlock(), freeBefore);
  ASSERT_NE(ref.object, nullptr);
  ASSERT_TRUE(gHandler->Deactivate(b.data(), size, nullptr));
  ASSERT_TRUE(gHandler->Unload(b.data(), size, nullptr));
  // Unloading must clear the reference too, or it would point at a freed object.
  EXPECT_EQ(ref.object, nullptr);
  EXPECT_EQ(partition->GetLargestFreeBlock(), freeBefore);

  gob.Stop();
  EXPECT_EQ(gHandler, nullptr);
  gob.Shutdown();
}

}  // namespace
}  // namespace gob
