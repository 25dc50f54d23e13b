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
  void FollowWithCamera() override { scene.push_back("camera follows"); }
  void PlaceCamera(const cVector& e, const cVector& t, float angle) override {
    eye = e;
    target = t;
    viewAngle = angle;
  }
  void ReleaseCamera(const cVector& f) override {
    scene.push_back("camera released");
    focus = f;
  }
  void StartEffect(int32_t slot, const cVector& at) override {
    scene.push_back("start " + std::to_string(slot) + " at " + std::to_string(static_cast<int>(at.z)));
  }
  void StopEffect(int32_t slot) override { scene.push_back("stop " + std::to_string(slot)); }
  void PlaceEffect(int32_t slot, const cVector& at) override { placed[slot] = at; }
  void SetBeamScale(float scale) override { beam = scale; }
  cVector hit{0, 2, -10, 0};
  std::vector<std::string> calls, sparks, messages, scene;
  cVector eye{}, target{}, focus{}, placed[3] = {};
  float viewAngle = 0, beam = -1;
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

// The first link's beam marks it; its burst sends the spark off with the
// chain camera and the trail; half-way the camera looks at the spark at the
// top of its arc from 10 above and 45 in front (35 past the nearer link);
// at the end the editing camera takes the spark's place on the plane, the
// trail stops and the acetate link bursts without a beam. While its pips
// still count up, the last link holds the game's input.
TEST_F(ZanvilChainTest, AFlightCarriesTheCameraAndTheEffectsAlongTheArc) {
  Step();  // begins the chain
  Step();  // the pointer is over the link
  EXPECT_EQ(links.scene, std::vector<std::string>{"start 2 at -10"});
  EXPECT_NEAR(links.beam, 0.5f, 1e-6f);  // a hit on the link: halfway to 0.3 + 0.7
  for (int i = 0; i < 3; ++i) {
    ZanvilChain::OnModeWork(1);
    EXPECT_FALSE(ZanvilChain::IsLastLinkDone());  // not the chain's last link
    Step();
  }
  EXPECT_EQ(links.scene, (std::vector<std::string>{"start 2 at -10", "start 0 at -10", "camera follows",
                                                   "start 1 at -10", "stop 2"}));
  for (int i = 0; i < 37; ++i) Step();  // with the burst's own update, 1.52 s of the 3
  const float p = 38 * 0.04f / ZanvilChain::kFlightSeconds;
  const cVector arc = ZanvilChain::FlightPosition({0, 2.75f, -10, 0}, {1, 2, -30, 0}, p);
  EXPECT_NEAR(links.target.y, arc.y, 1e-4f);
  EXPECT_NEAR(links.placed[ZanvilChain::kTrail].y, arc.y, 1e-4f);
  EXPECT_NEAR(links.placed[ZanvilChain::kBeam].y, 2.75f - 0.75f * p, 1e-4f);  // the straight line
  EXPECT_NEAR(links.eye.y, arc.y + 10, 1e-4f);
  EXPECT_NEAR(links.eye.z, arc.z + 45, 1e-4f);
  EXPECT_EQ(links.viewAngle, ZanvilChain::kChainCameraAngle);
  links.scene.clear();
  for (int i = 0; i < 40; ++i) Step();
  EXPECT_EQ(links.scene, (std::vector<std::string>{"camera released", "stop 1", "start 0 at -30"}));
  EXPECT_EQ(links.focus.z, 0);
  EXPECT_NEAR(links.focus.x, 1, 0.05f);
  ZanvilChain::OnModeWork(4);
  EXPECT_TRUE(ZanvilChain::IsLastLinkDone());
  Step();
  EXPECT_FALSE(ZanvilChain::IsLastLinkDone());
  EXPECT_EQ(links.messages, std::vector<std::string>{"$GUI_ZANVIL_CHAINS_CHAIN_COMPLETE"});
}

}  // namespace

// Painting hides the current link's panel; when it ends the panel comes
// back with the pips the link had, and the work done before still counts.
TEST_F(ZanvilChainTest, PaintingHidesTheLinkUntilItEnds) {
  Step();
  Step();
  ASSERT_EQ(ZanvilChain::OnModeWork(1), -1);
  Step();
  links.calls.clear();
  links.scene.clear();
  ZanvilChain::SetPainting(true);
  EXPECT_EQ(links.calls, (std::vector<std::string>{"_root.ZanvilChainSetPips 0", "_root.ZanvilChainClose "}));
  links.calls.clear();
  ZanvilChain::SetPainting(true);  // told again: nothing more
  EXPECT_TRUE(links.calls.empty());
  ZanvilChain::SetPainting(false);
  EXPECT_EQ(links.calls, (std::vector<std::string>{"_root.ZanvilChainShow ", "_root.ZanvilChainSetPips 5",
                                                   "_root.ZanvilChainSetIcon ScenePropsImage 1"}));
  EXPECT_NEAR(ZanvilChain::Get().fill, 0.7f, 1e-6f);
}
