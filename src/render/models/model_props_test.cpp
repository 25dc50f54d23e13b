#include "render/models/model_props.h"

#include <gtest/gtest.h>

#include <vector>

#include "render/models/model_testutil.h"
#include "render/murlo/murlo.h"
#include "tools/fpm8_writer/fpm8_writer.h"

using RFW::ModelProp;

namespace {

constexpr std::int32_t kStamp = 3000;

class ModelPropsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(world_.Start());
    world_.MakeTexture("cube_diffuse");
    world_.MakeTexture("cube_normal");
    fpm8::ModelSpec spec = fpm8::Cube();
    spec.materialWord = 0;
    world_.Deliver("crate", fpm8::Write(spec).bytes);
  }
  ModelPropManager* Manager() { return &*world_.props; }
  bool Drawn(const ModelProp* p) {
    for (RFW::ModelInstance* i = world_.instances->MainHead(); i != nullptr; i = i->next) {
      if (i == p->instance) return true;
    }
    return false;
  }
  // A writer of a variable under the prop's node.
  Murlo::Writer* Writer(const char* name, const char* type, std::uint32_t size) {
    Murlo::Writer* w = Murlo::AttachWriter("props/crate1", name, type, size, false, false, kStamp);
    writers_.push_back(w);
    return w;
  }
  void TearDown() override {
    for (Murlo::Writer* w : writers_) Murlo::DetachWriter(w, kStamp);
  }

  model_testkit::ModelWorld world_{3};
  std::uint32_t crate_ = model_testkit::Reference("crate");
  std::vector<Murlo::Writer*> writers_;
};

TEST_F(ModelPropsTest, PropsFollowTheirPositionAndHide) {
  ModelProp* p = ModelPropManager::CreateProp(Manager(), &crate_);
  ASSERT_NE(p, nullptr);
  EXPECT_STREQ(p->layerName, "PROPS");
  ASSERT_NE(p->instance, nullptr);
  EXPECT_EQ(p->instance->lightGroups, 9u);
  EXPECT_EQ(Manager()->Head(), p);

  Murlo::Writer* position = Writer("position", "cMatrix", sizeof(cMatrix));
  cMatrix at = cMatrix::kIdentity;
  at.m[3][0] = 4.0f;
  Murlo::Write(position->var, &at, kStamp);
  ModelPropManager::BindPosition(kStamp, p, "props/crate1");
  ASSERT_NE(p->positionReader, nullptr);
  EXPECT_NE(p->instance->animatorSource, 0u);

  // Without a hidden reader the prop stays drawn.
  Manager()->UpdateProps(kStamp);
  EXPECT_FLOAT_EQ(p->instance->worldMatrix.m[3][0], 4.0f);
  EXPECT_TRUE(Drawn(p));

  Murlo::Writer* hidden = Writer("hidden", "U32", 4);
  p->hiddenReader = Murlo::AttachReader("props/crate1", nullptr, "hidden", "U32", kStamp);
  ASSERT_NE(p->hiddenReader, nullptr);
  for (std::uint32_t value : {1u, 0u, 7u, 0u}) {
    Murlo::Write(hidden->var, &value, kStamp);
    Manager()->UpdateProps(kStamp);
    EXPECT_EQ(Drawn(p), value == 0) << value;
  }
  // Readers partly null: only the attached ones are detached.
  EXPECT_EQ(ModelPropManager::DestroyProp(p, Manager()), 0);
  EXPECT_EQ(Manager()->Head(), nullptr);
  EXPECT_EQ(world_.instances->MainHead(), nullptr);
}

TEST_F(ModelPropsTest, AFullPartitionGivesNoProp) {
  std::vector<ModelProp*> props;
  for (int n = 0; n < 3; ++n) props.push_back(ModelPropManager::CreateProp(Manager(), &crate_));
  for (ModelProp* p : props) ASSERT_NE(p, nullptr);
  EXPECT_EQ(ModelPropManager::CreateProp(Manager(), &crate_), nullptr);
  EXPECT_EQ(ModelPropManager::DestroyProp(nullptr, Manager()), 0);
  for (ModelProp* p : props) ModelPropManager::DestroyProp(p, Manager());
  EXPECT_NE(ModelPropManager::CreateProp(Manager(), &crate_), nullptr);
  ModelPropManager::DestroyProp(Manager()->Head(), Manager());
}

}  // namespace
