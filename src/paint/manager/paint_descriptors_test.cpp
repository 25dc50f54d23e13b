/*
 * Checks the binder and the acquire and release functions through the calls they make on a
 * recording PaintResources. Each test fills descriptor records, binds or acquires them, then
 * compares the whole log, so the order of the calls is checked as well as their number. Texture,
 * object and effect handles come from one rising counter, which is why the numbers in the expected
 * texts depend on all earlier calls of the same test.
 */
#include "paint/manager/paint_descriptors.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "datamodel/schema_content/content_records.h"
#include "paint/manager/paint_testutil.h"

namespace {

using PaintManager::DescriptorKind;
using paint_testkit::Descriptor;

// Logs one line for each call and makes nothing. A handle in a release line can be matched to the
// call that returned it: the n-th handle given out is n, whatever its kind.
class FakeResources : public PaintManager::PaintResources {
 public:
  uint32_t LoadTexture(const char* name, uint32_t flags) override {
    log.push_back(std::string("texture ") + name);
    // Checked inside the call because the flags are not part of the log line.
    EXPECT_EQ(0xC0000u, flags);
    // Counting up before returning makes the first handle 1, since 0 means that nothing was made.
    return ++next;
  }
  void ReleaseTexture(uint32_t t) override { log.push_back("release texture " + std::to_string(t)); }
  uint16_t CreatePassObject(uint32_t texture, uint32_t mask, const char* layer, const char* shader,
                            int32_t mode, uint32_t colourMask) override {
    log.push_back("object " + std::to_string(texture) + "/" + std::to_string(mask) + " " + layer + " " +
                  shader + " mode " + std::to_string(mode) + " mask " + std::to_string(colourMask));
    return static_cast<uint16_t>(++next);
  }
  void ReleaseRenderObject(uint16_t o) override { log.push_back("release object " + std::to_string(o)); }
  uint16_t CreateEffectInstance(const char* material, const char* layer) override {
    log.push_back(std::string("effect ") + material + " " + layer);
    return static_cast<uint16_t>(++next);
  }
  void ReleaseEffectInstance(uint16_t i) override { log.push_back("release effect " + std::to_string(i)); }
  void RequestResource(const char* name, const char* type, const char* partition) override {
    log.push_back(std::string("request ") + name + " " + type + " " + partition);
  }
  void ReleaseResource(const char* name, const char* type, const char*) override {
    log.push_back(std::string("release ") + name + " " + type);
  }
  void LoadSoundBankOf(const char* e) override { log.push_back(std::string("bank ") + e); }
  void UnloadSoundBankOf(const char* e) override { log.push_back(std::string("unbank ") + e); }

  uint32_t next = 0;
  std::vector<std::string> log;
};

class PaintDescriptorsTest : public ::testing::Test {
 protected:
  // The fixture's own binder starts with zero counts, so no test sees descriptors bound by
  // another.
  void SetUp() override { PaintManager::SetPaintResources(&resources_); }
  // The global must let go of `resources_` here, before the fixture that owns it is destroyed.
  void TearDown() override { PaintManager::SetPaintResources(nullptr); }
  FakeResources resources_;
  PaintManager::PaintDescriptorBinder binder_;
};

// The usable brush takes texture 1 and objects 2 and 3; the usable tube takes textures 4 and 5 and
// objects 6 and 7. The bare brush and the tube without a mask add no line and take no handle.
TEST_F(PaintDescriptorsTest, CountsStaySymmetricForDescriptorsWithoutTextures) {
  Descriptor<datamodel::PaintBrushDescriptor> brush, bare;
  brush.Set(&datamodel::PaintBrushDescriptor::TextureName, "brush.tga");
  Descriptor<datamodel::PaintTubeDescriptor> tube, halfTube;
  tube.Set(&datamodel::PaintTubeDescriptor::TextureName, "ribbon.tga");
  tube.Set(&datamodel::PaintTubeDescriptor::MaskName, "mask.tga");
  halfTube.Set(&datamodel::PaintTubeDescriptor::TextureName, "ribbon.tga");  // no mask
  binder_.OnBind(DescriptorKind::kPaintBrush, brush.object(), &brush.record());
  binder_.OnBind(DescriptorKind::kPaintBrush, bare.object(), &bare.record());
  binder_.OnBind(DescriptorKind::kPaintTube, tube.object(), &tube.record());
  binder_.OnBind(DescriptorKind::kPaintTube, halfTube.object(), &halfTube.record());
  EXPECT_EQ(1, binder_.Count(DescriptorKind::kPaintBrush));
  EXPECT_EQ(1, binder_.Count(DescriptorKind::kPaintTube));
  // BrushStroke reads a pass of 0 as a brush that cannot paint, so an unprepared record has to
  // keep it.
  EXPECT_EQ(0u, bare.record().MaterialPass1);
  // The colour masks are 0x00FFFFFF and 0xFF000000 in decimal: together they cover all 32 bits and
  // share none.
  EXPECT_EQ((std::vector<std::string>{"texture brush.tga", "object 1/0 BACKDROP VLIT mode 27 mask 16777215",
                                      "object 1/0 BACKDROP VLIT mode 3 mask 4278190080", "texture ribbon.tga",
                                      "texture mask.tga",
                                      "object 4/5 BACKDROP SHADERTYPE_BRUSHMASK mode 27 mask 16777215",
                                      "object 4/5 BACKDROP SHADERTYPE_BRUSHMASK mode 3 mask 4278190080"}),
            resources_.log);
  resources_.log.clear();
  // The bare brush was not counted when bound, so the count has to go from 1 to 0 here and not on
  // to -1.
  for (auto* d : {&brush, &bare}) binder_.OnUnbind(DescriptorKind::kPaintBrush, d->object(), &d->record());
  binder_.OnUnbind(DescriptorKind::kPaintTube, halfTube.object(), &halfTube.record());
  binder_.OnUnbind(DescriptorKind::kPaintTube, tube.object(), &tube.record());
  binder_.OnUnbind(DescriptorKind::kPaintTube, tube.object(), &tube.record());  // twice: nothing more
  EXPECT_EQ(0, binder_.Count(DescriptorKind::kPaintBrush));
  EXPECT_EQ(0, binder_.Count(DescriptorKind::kPaintTube));
  // Both pass objects go before the textures they were made with, and the second removal of the
  // tube adds no line.
  EXPECT_EQ((std::vector<std::string>{"release object 2", "release object 3", "release texture 1",
                                      "release object 6", "release object 7", "release texture 4",
                                      "release texture 5"}),
            resources_.log);
}

// The instance count in the record goes 1, 2, 1, 0 and stays at 0. Calls reach the resources on
// the steps from 0 to 1 and from 1 to 0.
TEST_F(PaintDescriptorsTest, AcetatesShareOneInstanceUntilTheLastIsRemoved) {
  Descriptor<datamodel::AcetateDescriptor> acetate;
  acetate.Set(&datamodel::AcetateDescriptor::TextureName, "cloud");
  acetate.Set(&datamodel::AcetateDescriptor::WiskelName, "cloud.wkr");
  acetate.Set(&datamodel::AcetateDescriptor::AudioLoopStartEvent, "Cloud_Loop");
  binder_.OnBind(DescriptorKind::kAcetate, acetate.object(), &acetate.record());
  EXPECT_EQ(1, binder_.Count(DescriptorKind::kAcetate));
  PaintManager::AcquireAcetateResources(acetate.object());
  PaintManager::AcquireAcetateResources(acetate.object());
  // One set of lines for two acquires: the second one changes the count alone.
  EXPECT_EQ((std::vector<std::string>{"effect cloud BACKDROP", "request cloud.wkr WKR PartitionAcetatesWKR",
                                      "bank ", "bank ", "bank Cloud_Loop"}),
            resources_.log);
  EXPECT_EQ(2, acetate.record().NumberOfInstancesActive);
  resources_.log.clear();
  PaintManager::ReleaseAcetateResources(acetate.object());
  // The count is 1 after this release, so the effect instance and the files must still be held.
  EXPECT_TRUE(resources_.log.empty());
  PaintManager::ReleaseAcetateResources(acetate.object());
  // Effect 1 is the first handle of the test, which also shows that binding an acetate made no
  // texture, object or effect.
  EXPECT_EQ((std::vector<std::string>{"release effect 1", "release cloud.wkr WKR", "unbank ", "unbank ",
                                      "unbank Cloud_Loop"}),
            resources_.log);
  // One release too many frees nothing twice and leaves the count at 0.
  resources_.log.clear();
  PaintManager::ReleaseAcetateResources(acetate.object());
  EXPECT_TRUE(resources_.log.empty());
  EXPECT_EQ(0, acetate.record().NumberOfInstancesActive);
  // Null is accepted; the line passes by returning.
  PaintManager::ReleaseAcetateResources(nullptr);
}

TEST_F(PaintDescriptorsTest, ASpriteTextureLivesFromTheFirstStampToTheLast) {
  Descriptor<datamodel::SpriteBrushDescriptor> sprite;
  // The name lies in a nested struct, so the field is given by its address in this record and not
  // by a pointer to member.
  sprite.Set(&sprite.record().Material.TextureName, "flower.tga");
  binder_.OnBind(DescriptorKind::kSpriteBrush, sprite.object(), &sprite.record());
  // Drops what binding logged, so that the lists below hold the texture's requests and releases
  // alone.
  resources_.log.clear();
  for (int i = 0; i < 3; ++i) PaintManager::AcquireSpriteBrushTexture(sprite.object());
  EXPECT_EQ((std::vector<std::string>{"request flower.tga TGA PartitionDecoratorTextures"}), resources_.log);
  // Four releases against three acquires: the third frees the texture and the fourth finds the
  // count at 0. The log was not cleared, so the one request still stands first.
  for (int i = 0; i < 4; ++i) PaintManager::ReleaseSpriteBrushTexture(sprite.object());
  EXPECT_EQ((std::vector<std::string>{"request flower.tga TGA PartitionDecoratorTextures",
                                      "release flower.tga TGA"}),
            resources_.log);
  EXPECT_EQ(0, sprite.record().NumberOfInstancesActive);
  // Sticky tags count the same way.
  Descriptor<datamodel::StickyTagDescriptor> tag;
  tag.Set(&tag.record().Material.TextureName, "tag");
  resources_.log.clear();
  PaintManager::AcquireStickyTagResources(tag.object());
  PaintManager::ReleaseStickyTagResources(tag.object());
  PaintManager::ReleaseStickyTagResources(tag.object());
  // The tag's effect is handle 3 because binding the sprite brush took two handles; requesting its
  // texture takes none. The tag itself is acquired without having been bound.
  EXPECT_EQ((std::vector<std::string>{"effect tag PROPS", "release effect 3"}), resources_.log);
}

}  // namespace
