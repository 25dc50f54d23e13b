// Final state of whole scenes after 400 steps, compared bit for bit with a
// checked-in record. The scenes are chaotic (a change in the order of two
// float operations moves a heap by metres), so any change to the solver or
// the collision code that is meant to keep results must keep every bit.
//
// After a change that is meant to move results, rewrite the record with
//   ZANVIL_REGENERATE_GOLDEN=1 bin/physics_engine_test --gtest_filter='GoldenRecord.*'
// (it writes testdata/p2_golden_scenes.txt in the source tree) and say why
// in the commit.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "physics/engine/p2_testutil.h"
#include "physics/world/p2_world.h"

namespace {

constexpr int kSteps = 400;

const std::string& GoldenPath() {
  static const std::string path = std::string(ZANVIL_TEST_DATA_DIR) + "/testdata/p2_golden_scenes.txt";
  return path;
}

std::unique_ptr<p2World> MakeWorld(bool allow_sleep) {
  auto world = std::make_unique<p2World>(TestWorldBox(), p2Vec2(0.0f, -10.0f));
  world->mAllowSleep = allow_sleep;
  return world;
}

// A scene and how to step it (most at a fixed 1/120 s, one with a step
// that changes length so warm starting is rescaled).
struct Scene {
  const char* name;
  std::function<std::unique_ptr<p2World>()> build;
  std::function<float(int)> dt;
};

std::unique_ptr<p2World> Pyramid() {
  auto world = MakeWorld(false);
  AddStaticBox(world.get(), p2Vec2(0.0f, -0.5f), 40.0f, 0.5f);
  AddBoxPyramid(world.get(), 20);
  return world;
}

std::unique_ptr<p2World> CollidingChain() {
  auto world = MakeWorld(false);
  p2Body* ground = AddStaticBox(world.get(), p2Vec2(0.0f, -0.5f), 40.0f, 0.5f);
  AddBoxChain(world.get(), ground, 32, 40.0f, true);
  return world;
}

// Circles and boxes of varied size, some turned, some bouncy, poured into an
// open container: many-body contacts of every shape pair, one- and
// two-point manifolds.
std::unique_ptr<p2World> Container() {
  auto world = MakeWorld(false);
  AddStaticBox(world.get(), p2Vec2(0.0f, -0.5f), 12.0f, 0.5f);
  AddStaticBox(world.get(), p2Vec2(-12.5f, 10.0f), 0.5f, 10.0f);
  AddStaticBox(world.get(), p2Vec2(12.5f, 10.0f), 0.5f, 10.0f);
  AddStaticBox(world.get(), p2Vec2(0.0f, 4.0f), 4.0f, 0.25f, 0.3f, 0.3f);
  uint32_t seed = 12345u;
  auto next = [&seed](float lo, float hi) {
    seed = seed * 1664525u + 1013904223u;
    return lo + (hi - lo) * static_cast<float>(seed >> 8) / 16777216.0f;
  };
  for (int i = 0; i < 300; ++i) {
    const p2Vec2 at(-10.0f + static_cast<float>(i % 20), 8.0f + static_cast<float>(i / 20) * 1.3f);
    const float friction = next(0.1f, 0.9f);
    const float restitution = i % 7 == 0 ? 0.5f : 0.0f;
    if (i % 3 == 0) {
      AddCircle(world.get(), at, next(0.2f, 0.55f), next(0.5f, 3.0f), friction, restitution);
    } else {
      AddBox(world.get(), at, next(0.15f, 0.5f), next(0.15f, 0.5f), next(0.5f, 3.0f), next(-1.5f, 1.5f),
             friction, restitution);
    }
  }
  return world;
}

// Motors, limits, springs, a pulley and a gear, boxes sliding down a
// ramp of low friction, a bouncing ball and a fast bullet hitting a thin
// wall (continuous collision), stepped with a step length that changes.
std::unique_ptr<p2World> Machines() {
  auto world = MakeWorld(false);
  p2Body* ground = AddStaticBox(world.get(), p2Vec2(0.0f, -0.5f), 40.0f, 0.5f);
  AddStaticBox(world.get(), p2Vec2(-20.0f, 5.0f), 6.0f, 0.2f, -0.4f, 0.1f);
  AddStaticBox(world.get(), p2Vec2(30.0f, 3.0f), 0.05f, 3.0f);

  // A motor-driven wheel turning a limited arm, geared to a slider.
  p2Body* wheel = AddCircle(world.get(), p2Vec2(0.0f, 4.0f), 1.0f, 2.0f, 0.8f);
  p2RevoluteJointDef motor;
  motor.Initialize(ground, wheel, p2Vec2(0.0f, 4.0f));
  motor.enableMotor = true;
  motor.motorSpeed = 2.0f;
  motor.maxMotorTorque = 400.0f;
  p2Joint* wheel_joint = world->CreateJoint(&motor);

  p2Body* arm = AddBox(world.get(), p2Vec2(3.0f, 4.0f), 1.0f, 0.1f, 1.0f);
  p2RevoluteJointDef hinge;
  hinge.Initialize(ground, arm, p2Vec2(2.0f, 4.0f));
  hinge.enableLimit = true;
  hinge.lowerAngle = -0.5f;
  hinge.upperAngle = 0.7f;
  world->CreateJoint(&hinge);

  p2Body* slider = AddBox(world.get(), p2Vec2(6.0f, 2.0f), 0.5f, 0.5f, 1.0f);
  p2PrismaticJointDef prism;
  prism.Initialize(ground, slider, p2Vec2(6.0f, 2.0f), p2Vec2(0.6f, 0.8f));
  prism.enableLimit = true;
  prism.lowerTranslation = -1.0f;
  prism.upperTranslation = 2.5f;
  prism.enableMotor = true;
  prism.maxMotorForce = 30.0f;
  prism.motorSpeed = -1.0f;
  p2Joint* slider_joint = world->CreateJoint(&prism);

  p2GearJointDef gear;
  gear.body1 = wheel;
  gear.body2 = slider;
  gear.joint1 = wheel_joint;
  gear.joint2 = slider_joint;
  gear.ratio = 0.5f;
  world->CreateJoint(&gear);

  // A soft spring and a rod between loose boxes.
  p2Body* hung = AddBox(world.get(), p2Vec2(-6.0f, 8.0f), 0.4f, 0.4f, 1.0f);
  p2DistanceJointDef spring;
  spring.Initialize(ground, hung, p2Vec2(-6.0f, 12.0f), p2Vec2(-6.0f, 8.4f));
  spring.frequencyHz = 2.0f;
  spring.dampingRatio = 0.3f;
  world->CreateJoint(&spring);
  p2Body* tail = AddCircle(world.get(), p2Vec2(-4.5f, 8.0f), 0.3f, 1.0f);
  p2DistanceJointDef rod;
  rod.Initialize(hung, tail, p2Vec2(-6.0f, 8.0f), p2Vec2(-4.5f, 8.0f));
  rod.collideConnected = true;
  world->CreateJoint(&rod);

  // Two loads over a pulley.
  p2Body* load1 = AddBox(world.get(), p2Vec2(10.0f, 6.0f), 0.5f, 0.5f, 2.0f);
  p2Body* load2 = AddBox(world.get(), p2Vec2(14.0f, 6.0f), 0.5f, 0.5f, 1.0f);
  p2PulleyJointDef pulley;
  pulley.body1 = load1;
  pulley.body2 = load2;
  pulley.groundAnchor1.Set(10.0f, 12.0f);
  pulley.groundAnchor2.Set(14.0f, 12.0f);
  pulley.localAnchor1.Set(0.0f, 0.5f);
  pulley.localAnchor2.Set(0.0f, 0.5f);
  pulley.length1 = 5.5f;
  pulley.length2 = 5.5f;
  pulley.maxLength1 = 9.0f;
  pulley.maxLength2 = 9.0f;
  pulley.ratio = 1.5f;
  world->CreateJoint(&pulley);

  // Sliding down the slippery ramp, one after the other.
  for (int i = 0; i < 4; ++i) {
    AddBox(world.get(), p2Vec2(-24.0f + 1.2f * static_cast<float>(i), 8.0f + 0.5f * static_cast<float>(i)),
           0.3f, 0.3f, 1.0f, -0.4f, 0.05f + 0.1f * static_cast<float>(i));
  }
  AddCircle(world.get(), p2Vec2(18.0f, 10.0f), 0.5f, 1.0f, 0.3f, 0.8f);

  p2BodyDef bullet_def;
  bullet_def.position.Set(22.0f, 2.0f);
  bullet_def.isBullet = true;
  p2Body* bullet = world->CreateBody(&bullet_def);
  p2CircleDef ball;
  ball.radius = 0.1f;
  ball.density = 5.0f;
  world->CreateShape(bullet, &ball);
  bullet->SetMassFromShapes();
  bullet->mLinearVelocity.Set(150.0f, 0.0f);
  return world;
}

// Stacks that come to rest and sleep, one of them woken again by a late
// falling box.
std::unique_ptr<p2World> Sleepers() {
  auto world = MakeWorld(true);
  AddStaticBox(world.get(), p2Vec2(0.0f, -0.5f), 40.0f, 0.5f);
  for (int stack = 0; stack < 3; ++stack) {
    for (int i = 0; i < 6; ++i) {
      AddBox(world.get(), p2Vec2(-8.0f + 8.0f * static_cast<float>(stack), 0.5f + static_cast<float>(i)),
             0.5f, 0.5f, 1.0f, 0.0f, 0.6f);
    }
  }
  AddCircle(world.get(), p2Vec2(8.2f, 60.0f), 0.5f, 3.0f, 0.4f);
  return world;
}

const std::vector<Scene>& Scenes() {
  static const std::vector<Scene> scenes = {
      {"pyramid", Pyramid, [](int) { return 1.0f / 120.0f; }},
      {"colliding_chain", CollidingChain, [](int) { return 1.0f / 120.0f; }},
      {"container", Container, [](int) { return 1.0f / 60.0f; }},
      {"machines", Machines, [](int step) { return step % 3 == 2 ? 1.0f / 40.0f : 1.0f / 60.0f; }},
      {"sleepers", Sleepers, [](int) { return 1.0f / 60.0f; }},
  };
  return scenes;
}

std::string Hex(float f) {
  char text[32];
  std::snprintf(text, sizeof text, "%a", static_cast<double>(f));
  return text;
}

// One line a body, in the world's body order: position, angle, linear and
// angular velocity as hex floats, and whether it sleeps.
std::vector<std::string> RunScene(const Scene& scene) {
  std::unique_ptr<p2World> world = scene.build();
  for (int i = 0; i < kSteps; ++i) world->Step(scene.dt(i));
  std::vector<std::string> lines;
  int index = 0;
  for (p2Body* b = world->GetBodyList(); b; b = b->GetNext(), ++index) {
    std::ostringstream line;
    line << scene.name << ' ' << index << ' ' << Hex(b->GetPosition().x) << ' ' << Hex(b->GetPosition().y)
         << ' ' << Hex(b->GetAngle()) << ' ' << Hex(b->mLinearVelocity.x) << ' ' << Hex(b->mLinearVelocity.y)
         << ' ' << Hex(b->mAngularVelocity) << ' ' << (b->IsSleeping() ? "sleep" : "awake");
    lines.push_back(line.str());
  }
  return lines;
}

std::vector<std::string> ReadGolden(const std::string& scene_name) {
  std::ifstream in(GoldenPath());
  std::vector<std::string> lines;
  std::string line;
  const std::string prefix = scene_name + " ";
  while (std::getline(in, line)) {
    if (line.compare(0, prefix.size(), prefix) == 0) lines.push_back(line);
  }
  return lines;
}

bool Regenerating() {
  const char* flag = std::getenv("ZANVIL_REGENERATE_GOLDEN");
  return flag && *flag && std::string(flag) != "0";
}

class GoldenTest : public testing::TestWithParam<size_t> {};

TEST_P(GoldenTest, EveryBodyEndsBitForBitAsRecorded) {
  const Scene& scene = Scenes()[GetParam()];
  const std::vector<std::string> got = RunScene(scene);
  if (Regenerating()) GTEST_SKIP() << "regenerating";
  const std::vector<std::string> want = ReadGolden(scene.name);
  ASSERT_FALSE(want.empty()) << "no record of " << scene.name << " in " << GoldenPath();
  ASSERT_EQ(got.size(), want.size());
  int mismatches = 0;
  for (size_t i = 0; i < got.size(); ++i) {
    if (got[i] == want[i]) continue;
    if (++mismatches <= 5) ADD_FAILURE() << "got  " << got[i] << "\nwant " << want[i];
  }
  EXPECT_EQ(mismatches, 0) << "bodies that moved in " << scene.name;
}

INSTANTIATE_TEST_SUITE_P(Scenes, GoldenTest, testing::Range<size_t>(0, 5),
                         [](const testing::TestParamInfo<size_t>& info) {
                           return std::string(Scenes()[info.param].name);
                         });

// The scenes must reach what they are for: sleeping bodies, the bullet
// through continuous collision rather than through the wall, bodies still
// inside the container.
TEST(GoldenSceneTest, ScenesExerciseWhatTheyClaim) {
  std::unique_ptr<p2World> sleepers = Sleepers();
  for (int i = 0; i < kSteps; ++i) sleepers->Step(1.0f / 60.0f);
  int sleeping = 0;
  for (p2Body* b = sleepers->GetBodyList(); b; b = b->GetNext()) sleeping += b->IsSleeping() ? 1 : 0;
  EXPECT_GT(sleeping, 6);

  std::unique_ptr<p2World> machines = Machines();
  EXPECT_EQ(machines->GetJointCount(), 7);
  for (int i = 0; i < kSteps; ++i) machines->Step(i % 3 == 2 ? 1.0f / 40.0f : 1.0f / 60.0f);
  for (p2Body* b = machines->GetBodyList(); b; b = b->GetNext()) {
    if (b->IsBullet()) {
      EXPECT_LT(b->GetPosition().x, 30.0f);
    }
  }

  std::unique_ptr<p2World> container = Container();
  for (int i = 0; i < kSteps; ++i) container->Step(1.0f / 60.0f);
  for (p2Body* b = container->GetBodyList(); b; b = b->GetNext()) {
    EXPECT_LT(std::fabs(b->GetPosition().x), 12.5f);
    EXPECT_GT(b->GetPosition().y, -0.1f);
  }
}

// Writes the record from the engine as it is (only with the variable set).
TEST(GoldenRecord, Regenerate) {
  if (!Regenerating()) GTEST_SKIP() << "set ZANVIL_REGENERATE_GOLDEN=1 to rewrite " << GoldenPath();
  std::ofstream out(GoldenPath());
  ASSERT_TRUE(out) << GoldenPath();
  out << "# scene body x y angle vx vy w sleep, after " << kSteps
      << " steps; written by the golden test with ZANVIL_REGENERATE_GOLDEN=1\n";
  for (const Scene& scene : Scenes()) {
    for (const std::string& line : RunScene(scene)) out << line << '\n';
  }
  ASSERT_TRUE(out.good());
}

}  // namespace
