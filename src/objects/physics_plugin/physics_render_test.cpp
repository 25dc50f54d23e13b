/*
 * Checks Init and Release against a fake that logs the calls as text, so that their order and
 * arguments can be compared with an expected list. The fake numbers objects from 1 and puts PROPS
 * on slot 3 and other layers on slot 7.
 */
#include "objects/physics_plugin/physics_render.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

class RecordingRender : public PhysicsRenderServices {
 public:
  void* LoadTexture(uint32_t flags, const char* name) override {
    log.push_back("load " + std::string(name) + " " + std::to_string(flags));
    // A texture is just a distinct address here; the array has room for the three loads of one
    // Init.
    return &textures[loads++];
  }
  void ReleaseTexture(void*) override { log.push_back("release texture"); }
  int32_t FindLayerSlot(const char* name) override { return std::string(name) == "PROPS" ? 3 : 7; }
  uint16_t CreateRenderObject(void* texture, int32_t slot, int32_t kind, const char* shader) override {
    log.push_back("create " + std::to_string(slot) + " " + std::to_string(kind) + " " + shader +
                  (texture ? " textured" : " flat"));
    // Counting up first keeps 0 free, the handle that means no object.
    return ++next;
  }
  void ReleaseRenderObject(uint16_t) override { log.push_back("release object"); }
  std::vector<std::string> log;
  int textures[3] = {};
  int loads = 0;
  uint16_t next = 0;
};

TEST(PhysicsRender, InitMakesStringAxleAndFlatObjects) {
  PhysicsRenderObjects objects;
  objects.mStringCount = 4;
  objects.Init();  // no services: nothing is made
  EXPECT_EQ(0, objects.Get(PhysicsRenderObjects::kString1));
  EXPECT_EQ(0, objects.mStringCount);

  RecordingRender render;
  SetPhysicsRenderServices(&render);
  objects.Init();
  const std::vector<std::string> expected = {"load ET_String_01 786432",   "create 3 0 VLIT textured",
                                             "load ET_String_02 786432",   "create 3 0 VLIT textured",
                                             "load ET_PrimAxle_01 786432", "create 3 0 VLIT textured",
                                             "create 7 0 VLIT flat"};
  EXPECT_EQ(expected, render.log);
  EXPECT_EQ(4, objects.Get(PhysicsRenderObjects::kFlat));
  render.log.clear();
  objects.Release();
  // Four objects and three textures are given back.
  EXPECT_EQ(7u, render.log.size());
  EXPECT_EQ(0, objects.Get(PhysicsRenderObjects::kAxle));
  // The global pointer must not outlive render, which is local to this test.
  SetPhysicsRenderServices(nullptr);
}

}  // namespace
