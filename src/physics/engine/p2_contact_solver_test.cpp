#include "physics/engine/p2_contact_solver.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "physics/engine/p2_testutil.h"
#include "physics/world/p2_world.h"

namespace {

uint32_t Bits(float f) {
  uint32_t u;
  std::memcpy(&u, &f, sizeof u);
  return u;
}

// Two chains hanging from the ground, their neighbouring links colliding,
// and a loose box resting on the ground: contacts and joints share bodies in
// long runs, a static body is shared by many, and some constraints are
// independent of the rest.
std::unique_ptr<p2World> BuildChains() {
  auto world = std::make_unique<p2World>(TestWorldBox(), p2Vec2(0.0f, -10.0f));
  world->mAllowSleep = false;
  p2Body* ground = AddStaticBox(world.get(), p2Vec2(0.0f, -0.5f), 40.0f, 0.5f, 0.0f, p2PolygonDef().friction);
  for (float top : {12.0f, 20.0f}) AddBoxChain(world.get(), ground, 10, top, true);
  AddBox(world.get(), p2Vec2(-10.0f, 0.5f), 0.5f, 0.5f, 1.0f, 0.0f, 0.6f);
  return world;
}

// A box pyramid: two-point contacts, some of them one-point while it
// settles; without friction every friction impulse is clamped to a limit of
// zero and the sliding pyramid's contacts open and close.
std::unique_ptr<p2World> BuildPyramid(int rows, float friction) {
  auto world = std::make_unique<p2World>(TestWorldBox(), p2Vec2(0.0f, -10.0f));
  world->mAllowSleep = false;
  AddStaticBox(world.get(), p2Vec2(0.0f, -0.5f), 40.0f, 0.5f);
  AddBoxPyramid(world.get(), rows, friction);
  return world;
}

struct Outcome {
  std::vector<uint32_t> velocities;
  std::vector<uint32_t> impulses;
  std::vector<uint32_t> joint_forces;
};

// Builds the solver the way an island does over every touching contact and
// every joint of the world, then runs 20 velocity rounds.
Outcome SolveRounds(p2World* world, bool scheduled) {
  std::vector<p2Contact*> contacts;
  for (p2Contact* c = world->GetContactList(); c; c = c->GetNext()) {
    if (c->GetManifoldCount() > 0) contacts.push_back(c);
  }
  std::vector<p2Joint*> joints;
  for (p2Joint* j = world->GetJointList(); j; j = j->GetNext()) joints.push_back(j);
  p2TimeStep step;
  step.dt = 1.0f / 120.0f;
  step.inv_dt = 120.0f;
  step.dtRatio = 1.0f;
  step.maxIterations = 20;

  Outcome out;
  {
    p2ContactSolver solver(step, contacts.data(), static_cast<int32_t>(contacts.size()),
                           &world->mStackAllocator);
    solver.InitVelocityConstraints(step);
    for (p2Joint* j : joints) j->InitVelocityConstraints(step);
    const int32_t jointCount = static_cast<int32_t>(joints.size());
    if (scheduled) {
      solver.SolveVelocityIterations(step, joints.data(), jointCount, step.maxIterations);
    } else {
      for (int32_t it = 0; it < step.maxIterations; ++it) {
        solver.SolveVelocityConstraints();
        for (p2Joint* j : joints) j->SolveVelocityConstraints(step);
      }
    }
    for (int32_t i = 0; i < solver.GetConstraintCount(); ++i) {
      const p2ContactConstraint& c = solver.GetConstraints()[i];
      for (int32_t k = 0; k < c.pointCount; ++k) {
        out.impulses.push_back(Bits(c.points[k].normalImpulse));
        out.impulses.push_back(Bits(c.points[k].tangentImpulse));
      }
    }
  }
  for (p2Body* b = world->GetBodyList(); b; b = b->GetNext()) {
    out.velocities.push_back(Bits(b->mLinearVelocity.x));
    out.velocities.push_back(Bits(b->mLinearVelocity.y));
    out.velocities.push_back(Bits(b->mAngularVelocity));
  }
  for (p2Joint* j : joints) {
    out.joint_forces.push_back(Bits(j->GetReactionForce().x));
    out.joint_forces.push_back(Bits(j->GetReactionForce().y));
  }
  return out;
}

// With joints the rounds are reordered (and independent contacts solved in
// pairs) for speed; every body, contact impulse and joint must come out bit
// for bit as in plain order, in several states of the scene (contacts appear
// and vanish as the chains swing).
TEST(ContactSolverTest, ReorderedRoundsWithJointsMatchPlainOrderBitForBit) {
  for (int steps : {1, 30, 90, 200}) {
    auto plain = BuildChains();
    auto reordered = BuildChains();
    for (int i = 0; i < steps; ++i) {
      plain->Step(1.0f / 120.0f);
      reordered->Step(1.0f / 120.0f);
    }
    ASSERT_GT(plain->GetContactCount(), 10) << steps;
    Outcome expected = SolveRounds(plain.get(), false);
    Outcome actual = SolveRounds(reordered.get(), true);
    EXPECT_EQ(expected.velocities, actual.velocities) << steps;
    EXPECT_EQ(expected.impulses, actual.impulses) << steps;
    EXPECT_EQ(expected.joint_forces, actual.joint_forces) << steps;
  }
}

float Float(uint32_t bits) {
  float f;
  std::memcpy(&f, &bits, sizeof f);
  return f;
}

// Contacts alone are solved by colour, in another order than the island's:
// the impulses keep their limits (pushing only, friction inside its cone)
// and the bodies end with the velocities plain order gives them, up to what
// 20 rounds leave unsolved, while the pyramid falls onto the ground, when it
// settles and while a frictionless one slides apart.
TEST(ContactSolverTest, ColouredRoundsKeepTheLimitsAndReachPlainOrdersVelocities) {
  for (float friction : {0.6f, 0.0f}) {
    auto build = [friction] { return BuildPyramid(12, friction); };
    for (int steps : {1, 30, 90, 200}) {
      auto world = build();
      for (int i = 0; i < steps; ++i) world->Step(1.0f / 120.0f);
      auto twin = build();
      for (int i = 0; i < steps; ++i) twin->Step(1.0f / 120.0f);
      ASSERT_GT(world->GetContactCount(), 100) << "few enough to keep the island's order";
      Outcome expected = SolveRounds(twin.get(), false);
      Outcome actual = SolveRounds(world.get(), true);
      ASSERT_EQ(expected.velocities.size(), actual.velocities.size());
      float worst = 0.0f;
      for (size_t i = 0; i < actual.velocities.size(); ++i) {
        worst = std::max(worst, std::fabs(Float(actual.velocities[i]) - Float(expected.velocities[i])));
      }
      EXPECT_LT(worst, 0.05f) << steps;
      for (size_t i = 0; i < actual.impulses.size(); i += 2) {
        const float normal = Float(actual.impulses[i]), tangent = Float(actual.impulses[i + 1]);
        EXPECT_GE(normal, 0.0f) << steps;
        EXPECT_LE(std::fabs(tangent), friction * normal * 1.0001f + 1e-7f) << steps;
      }
    }
  }
}

// Small groups apart from each other, each its own island: columns of one to
// three boxes, a pyramid of three rows (levels holding several contacts), a
// box tipped onto its corner (one-point contacts), a box dropped from above
// (a gap closing and a bounce), and a frictionless box sliding along the
// ground (friction clamped to zero). Each box's island is kept in `island`.
std::unique_ptr<p2World> BuildGroups(std::vector<int>* island) {
  auto world = std::make_unique<p2World>(TestWorldBox(), p2Vec2(0.0f, -10.0f));
  world->mAllowSleep = false;
  AddStaticBox(world.get(), p2Vec2(0.0f, -0.5f), 60.0f, 0.5f);
  int group = 0;
  auto add = [&](p2Body* b) {
    b->mUserData = reinterpret_cast<void*>(static_cast<intptr_t>(group + 1));
    island->push_back(group);
  };
  for (int height = 1; height <= 3; ++height, ++group) {
    for (int k = 0; k < height; ++k) {
      add(AddBox(world.get(), p2Vec2(-40.0f + 4.0f * height, 0.5f + k), 0.5f, 0.5f, 1.0f, 0.0f, 0.6f));
    }
  }
  for (int row = 0; row < 3; ++row) {
    for (int i = 0; i < 3 - row; ++i) {
      add(AddBox(world.get(), p2Vec2(-20.0f + (i - 0.5f * (2 - row)) * 1.05f, 0.5f + row), 0.5f, 0.5f, 1.0f,
                 0.0f, 0.6f));
    }
  }
  ++group;
  add(AddBox(world.get(), p2Vec2(-10.0f, 0.8f), 0.5f, 0.5f, 1.0f, 0.6f, 0.6f));
  ++group;
  add(AddBox(world.get(), p2Vec2(0.0f, 4.0f), 0.5f, 0.5f, 1.0f, 0.2f, 0.6f, 0.5f));
  ++group;
  p2Body* slider = AddBox(world.get(), p2Vec2(10.0f, 0.5f), 0.5f, 0.5f, 1.0f, 0.0f, 0.0f);
  slider->mLinearVelocity = p2Vec2(3.0f, 0.0f);
  add(slider);
  return world;
}

// Each island's touching contacts, island by island.
std::vector<std::vector<p2Contact*>> IslandContacts(p2World* world, int islands) {
  std::vector<std::vector<p2Contact*>> out(static_cast<size_t>(islands));
  for (p2Contact* c = world->GetContactList(); c; c = c->GetNext()) {
    if (c->GetManifoldCount() == 0) continue;
    void* tag = c->GetShape1()->GetBody()->mUserData;
    if (!tag) tag = c->GetShape2()->GetBody()->mUserData;
    out[static_cast<size_t>(reinterpret_cast<intptr_t>(tag) - 1)].push_back(c);
  }
  return out;
}

// Velocity rounds for the islands side by side give each island what it
// gets alone, bit for bit: every body's velocity and every impulse, while
// the groups fall, land, tip over and settle.
TEST(ContactSolverTest, IslandsSolvedTogetherMatchEachAloneBitForBit) {
  p2TimeStep step;
  step.dt = 1.0f / 120.0f;
  step.inv_dt = 120.0f;
  step.dtRatio = 1.0f;
  step.maxIterations = 20;
  auto outcome = [](p2World* world, const std::vector<p2ContactSolver*>& solvers) {
    Outcome out;
    for (p2ContactSolver* solver : solvers) {
      for (int32_t i = 0; i < solver->GetConstraintCount(); ++i) {
        const p2ContactConstraint& c = solver->GetConstraints()[i];
        for (int32_t k = 0; k < c.pointCount; ++k) {
          out.impulses.push_back(Bits(c.points[k].normalImpulse));
          out.impulses.push_back(Bits(c.points[k].tangentImpulse));
        }
      }
    }
    for (p2Body* b = world->GetBodyList(); b; b = b->GetNext()) {
      out.velocities.push_back(Bits(b->mLinearVelocity.x));
      out.velocities.push_back(Bits(b->mLinearVelocity.y));
      out.velocities.push_back(Bits(b->mAngularVelocity));
    }
    return out;
  };
  bool sawOnePoint = false;
  for (int steps : {1, 25, 60, 150}) {
    std::vector<int> island;
    auto alone = BuildGroups(&island);
    auto together = BuildGroups(&island);
    const int islands = island.back() + 1;
    for (int i = 0; i < steps; ++i) {
      alone->Step(1.0f / 120.0f);
      together->Step(1.0f / 120.0f);
    }
    Outcome expected, actual;
    {
      std::vector<std::unique_ptr<p2ContactSolver>> owned;
      std::vector<p2ContactSolver*> solvers;
      for (auto& contacts : IslandContacts(alone.get(), islands)) {
        owned.push_back(std::make_unique<p2ContactSolver>(
            step, contacts.data(), static_cast<int32_t>(contacts.size()), &alone->mStackAllocator));
        owned.back()->InitVelocityConstraints(step);
        owned.back()->SolveVelocityIterations(step, nullptr, 0, step.maxIterations);
        solvers.push_back(owned.back().get());
      }
      expected = outcome(alone.get(), solvers);
      while (!owned.empty()) owned.pop_back();
    }
    {
      std::vector<std::unique_ptr<p2ContactSolver>> owned;
      std::vector<p2ContactSolver*> solvers;
      for (auto& contacts : IslandContacts(together.get(), islands)) {
        owned.push_back(std::make_unique<p2ContactSolver>(
            step, contacts.data(), static_cast<int32_t>(contacts.size()), &together->mStackAllocator));
        owned.back()->InitVelocityConstraints(step);
        solvers.push_back(owned.back().get());
        for (int32_t i = 0; i < owned.back()->GetConstraintCount(); ++i)
          sawOnePoint = sawOnePoint || owned.back()->GetConstraints()[i].pointCount == 1;
      }
      p2ContactSolver::SolveVelocityIterationsTogether(solvers.data(), static_cast<int32_t>(solvers.size()),
                                                       step.maxIterations);
      actual = outcome(together.get(), solvers);
      while (!owned.empty()) owned.pop_back();
    }
    ASSERT_GT(expected.impulses.size(), 20u) << steps;
    EXPECT_EQ(expected.velocities, actual.velocities) << steps;
    EXPECT_EQ(expected.impulses, actual.impulses) << steps;
  }
  EXPECT_TRUE(sawOnePoint);
}

}  // namespace
