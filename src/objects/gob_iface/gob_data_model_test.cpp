#include "objects/gob_iface/gob_data_model.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "tools/dare_writer/dare_writer.h"

namespace gob {
namespace {

struct Partition {
  int live = 0;
  std::vector<int> lines;
};

void* PartAlloc(void* p, size_t size, const char*, int line) {
  auto* part = static_cast<Partition*>(p);
  ++part->live;
  part->lines.push_back(line);
  return std::malloc(size);
}
void PartFree(void* p, void* block) {
  --static_cast<Partition*>(p)->live;
  std::free(block);
}

datamodel::ResourceTypeHandler* gHandler = nullptr;
bool AddHandler(const char* type, datamodel::ResourceTypeHandler* h) {
  if (std::strcmp(type, "DaRe") == 0) gHandler = h;
  return true;
}
void RemoveHandler(const char*, datamodel::ResourceTypeHandler*) { gHandler = nullptr; }

TEST(GobDataModel, ResourcesFlowThroughTheRegisteredHandlerAndThePartition) {
  Partition partition;
  GobDataModel gob;
  gob.Init(PartitionCalls{&PartAlloc, &PartFree, &partition});
  ASSERT_TRUE(gob.Start(HandlerCalls{&AddHandler, &RemoveHandler}));
  ASSERT_NE(gHandler, nullptr);

  datamodel::DataObjectReference ref;
  ref.Add(0, datamodel::HashNameNoCase("spot"));
  std::vector<uint8_t> b;
  std::string error;
  ASSERT_TRUE(dare_writer::BuildDare("object spot Vector_3D { X 1 }", &b, &error)) << error;
  uint32_t size = static_cast<uint32_t>(b.size());
  ASSERT_TRUE(gHandler->Load(b.data(), size, nullptr));
  ASSERT_TRUE(gHandler->Activate(b.data(), size, nullptr));
  EXPECT_EQ(partition.live, 1);
  EXPECT_EQ(partition.lines, std::vector<int>{233});
  ASSERT_NE(ref.object, nullptr);
  ASSERT_TRUE(gHandler->Deactivate(b.data(), size, nullptr));
  ASSERT_TRUE(gHandler->Unload(b.data(), size, nullptr));
  EXPECT_EQ(ref.object, nullptr);
  EXPECT_EQ(partition.live, 0);

  gob.Stop();
  EXPECT_EQ(gHandler, nullptr);
  gob.Shutdown();
}

TEST(GobDataModel, MissingPartitionRefusesEveryActivation) {
  GobDataModel gob;
  gob.Init(PartitionCalls{});
  EXPECT_FALSE(gob.Start(HandlerCalls{&AddHandler, &RemoveHandler}));
  ASSERT_NE(gHandler, nullptr);
  std::vector<uint8_t> b;
  std::string error;
  ASSERT_TRUE(dare_writer::BuildDare("object spot Vector_3D { }", &b, &error)) << error;
  uint32_t size = static_cast<uint32_t>(b.size());
  ASSERT_TRUE(gHandler->Load(b.data(), size, nullptr));
  EXPECT_FALSE(gHandler->Activate(b.data(), size, nullptr));
  EXPECT_EQ(datamodel::GetActiveResources(), nullptr);
  gHandler->Unload(b.data(), size, nullptr);
  gob.Stop();
  gob.Shutdown();
}

}  // namespace
}  // namespace gob
