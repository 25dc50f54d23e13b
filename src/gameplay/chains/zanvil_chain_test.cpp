#include "gameplay/chains/zanvil_chain.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "datamodel/core/data_types.h"
#include "datamodel/dare/dare.h"
#include "datamodel/schema_objects/schema_objects.h"
#include "tools/dare_writer/dare_writer.h"

namespace {

// Two chains: a magnet link that needs 2 and an acetate link; then one
// link that is full at once.
const char* kLevel = R"(
  object Level Layout {
    Chains [ { Links [ { Position { X 0 Y 2 Z -10 } Type 1 SuccessCount 2 } { Type 4 SuccessCount 1 } ] }
             { Links [ { Position { X 5 Y 0 Z -8 } Type 2 SuccessCount 0 } ] } ]
    ZanvilChainBackPlanePositionX 1 ZanvilChainBackPlanePositionY 2 ZanvilChainBackPlanePositionZ -30
  }
)";

struct Recorder : ChainLinks {
  void Hud(const char* method, const std::string& args) override { calls.push_back(std::string(method) + " " + args); }
  bool HudLoaded() override { return true; }
  void RecordSpark(const char* name) override { sparks.push_back(name); }
  void ShowMessage(const char* key) override { messages.push_back(key); }
  bool PointerHit(cVector* point) override {
    *point = hit;
    return true;
  }
  int32_t CurrentModeType() override { return 1; }
  cVector hit{0, 2, -10, 0};
  std::vector<std::string> calls, sparks, messages;
};

class ZanvilChainTest : public ::testing::Test {
 protected:
  void SetUp() override {
    datamodel::AddObjectSchemaTypes();
    datamodel::BindDataTypes();
    std::string error;
    ASSERT_TRUE(dare_writer::BuildDare(kLevel, &block, &error)) << error;
    ASSERT_TRUE(datamodel::DaRe::Load(block.data(), static_cast<uint32_t>(block.size())));
    ASSERT_TRUE(datamodel::DaRe::Activate(block.data(), static_cast<uint32_t>(block.size())));
    datamodel::DataObject* o = datamodel::FindDataObject("Layout", "Level");
    ASSERT_NE(o, nullptr);
    ZanvilChain::SetLinks(&links);
    ZanvilChain::Start(reinterpret_cast<const datamodel::Layout*>(o->mpData), &o->resource->mpObjectsClone);
  }
  void TearDown() override {
    ZanvilChain::Stop();
    ZanvilChain::SetLinks(nullptr);
    datamodel::DaRe::Unload(block.data(), static_cast<uint32_t>(block.size()));
    datamodel::UnbindDataTypes();
  }
  // The movie has reported the pips counted before the next update.
  void Step() {
    ZanvilChain::OnMovieEvent("PipCountFinished");
    ZanvilChain::Update(0.04f);
  }
  std::vector<uint8_t> block;
  Recorder links;
};

TEST(ZanvilChainFill, WorkFillsByItsDistanceAndTheSparkArcs) {
  struct Case {
    float distance, fill;
  } cases[] = {{0, 1}, {5, 1}, {22.5f, 0.5f}, {40, 0}, {41, 0}};
  for (const Case& c : cases) EXPECT_NEAR(ZanvilChain::FillAt(c.distance), c.fill, 1e-6f) << c.distance;
  const cVector a{0, 0, 0, 0}, b{10, 0, -4, 0};
  const cVector mid = ZanvilChain::FlightPosition(a, b, 0.5f);
  EXPECT_NEAR(mid.x, 5, 1e-5f);
  EXPECT_NEAR(mid.y, ZanvilChain::kArcHeight, 1e-5f);
  EXPECT_NEAR(ZanvilChain::FlightPosition(a, b, 1).y, 0, 1e-5f);
}

// Work near the first link (0.7 a report) fills it over three reports; the spark flies to
// the acetate link (at the back-plane position), whose one report fills it;
// the first chain's spark is recorded with its message and the countdown to
// the second starts. A full-at-once link completes as soon as it shows.
TEST_F(ZanvilChainTest, ChainsRunLinkByLinkAndAwardTheirSparks) {
  EXPECT_FALSE(ZanvilChain::IsFlourishPending());
  Step();  // begins the first chain
  ASSERT_TRUE(ZanvilChain::Get().flags & ZanvilChain::kRunning);
  EXPECT_TRUE(ZanvilChain::IsFlourishPending());
  EXPECT_FALSE(ZanvilChain::IsLastLinkDone());  // the first of two links
  EXPECT_EQ(ZanvilChain::OnModeWork(2), 1);  // another mode's work does nothing
  Step();
  EXPECT_EQ(ZanvilChain::OnModeWork(1), -1);
  EXPECT_NEAR(ZanvilChain::Get().fill, 0.7f, 1e-6f);
  for (int i = 0; i < 2; ++i) {
    Step();
    EXPECT_EQ(ZanvilChain::Get().link, 0);
    ZanvilChain::OnModeWork(1);
  }
  Step();
  ASSERT_EQ(ZanvilChain::Get().link, 1);
  EXPECT_TRUE(ZanvilChain::Get().flags & ZanvilChain::kSparkFlying);
  const cVector target = ZanvilChain::Get().flightTarget;
  EXPECT_EQ(target.x, 1);
  EXPECT_EQ(target.z, -30);
  for (int i = 0; i < 76; ++i) Step();  // a little over 3 s
  EXPECT_FALSE(ZanvilChain::Get().flags & ZanvilChain::kSparkFlying);
  ZanvilChain::OnModeWork(4);
  Step();
  EXPECT_EQ(links.sparks, std::vector<std::string>{"ChainSpark0"});
  EXPECT_EQ(links.messages, std::vector<std::string>{"$GUI_ZANVIL_CHAINS_CHAIN_COMPLETE"});
  EXPECT_TRUE(ZanvilChain::Get().countingDown);
  EXPECT_GE(ZanvilChain::Get().countdown, 120.0f);
  EXPECT_FALSE(ZanvilChain::IsFlourishPending());  // waiting for the next chain

  for (int i = 0; i < 6100 && ZanvilChain::Get().chain == 0; ++i) Step();
  ASSERT_EQ(ZanvilChain::Get().chain, 1);
  Step();
  EXPECT_EQ(links.sparks.back(), "ChainSpark1");
  EXPECT_EQ(links.messages.back(), "$GUI_ZANVIL_CHAINS_ALL_COMPLETE");
  EXPECT_FALSE(ZanvilChain::Get().countingDown);  // no chain follows the last
}

}  // namespace
