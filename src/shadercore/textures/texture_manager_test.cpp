#include "shadercore/textures/texture_manager.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "framework/memory/memory_handler.h"
#include "platform/d3d9/device.h"
#include "shadercore/device/device.h"
#include "shadercore/textures/texture_testutil.h"
#include "tools/engine_image/image_writer.h"

namespace d3d9 = platform::d3d9;
using ShaderCore::EngineTexture;
using ShaderCore::EngineTextureManager;

namespace {

// The device and the file registry must both be in place before Init, because the placeholders
// upload their images while it runs. TearDown goes the other way: Shutdown runs while the registry
// is still installed, so records can detach, and before the base class counts the device objects
// left over.
class TextureManagerTest : public TextureDeviceTest {
 protected:
  void SetUp() override {
    TextureDeviceTest::SetUp();
    MakeDevice();
    ShaderCore::SetResourceRegistry(&files_);
    ASSERT_TRUE(EngineTextureManager::Init(MemoryHandler::GetDefaultAllocator(), &value_));
  }
  void TearDown() override {
    EngineTextureManager::Shutdown();
    ShaderCore::SetResourceRegistry(nullptr);
    TextureDeviceTest::TearDown();
  }
  // Writes an engine image file whose directory holds the same picture `entries` times, each
  // picture with `levels` mip levels. The two numbers are separate so that a test can tell which
  // of them the record's mip count comes from.
  static std::vector<std::uint8_t> ImageFile(std::uint8_t code, std::uint16_t w, std::uint16_t h, int levels,
                                             int entries = 1) {
    engine_image::File f;
    for (int i = 0; i < entries; ++i) {
      f.entries.push_back(engine_image::Entry{0, {engine_image::PatternImage(code, w, h, levels)}});
    }
    return engine_image::Write(f);
  }
  static d3d9::Texture* Device(EngineTexture* t) {
    return static_cast<d3d9::Texture*>(t->block.deviceTexture);
  }

  FakeTextureFiles files_;
  int value_ = 0;
};

TEST_F(TextureManagerTest, PlaceholdersComeFirst) {
  const char* names[] = {"InternalNoTexture", "InternalNullTexture", "InternalInvalidTexture",
                         "InternalBadTexture", "InternalNoneTexture"};
  for (int slot = 0; slot < 5; ++slot) {
    EngineTexture* t = EngineTextureManager::Slot(slot);
    ASSERT_NE(t, nullptr);
    EXPECT_STREQ(t->name, names[slot]);
    EXPECT_EQ(t->referenceCount, 1);
    EXPECT_EQ(t->block.Format(), 24u);
  }
  EXPECT_EQ(ShaderCore::NoTexture, EngineTextureManager::Slot(0));
  EXPECT_EQ(ShaderCore::InvalidTexture, EngineTextureManager::Slot(2));
  EXPECT_EQ(ShaderCore::NoneTexture, EngineTextureManager::Slot(4));
  EXPECT_EQ(LevelDesc(ShaderCore::NoTexture->block.deviceTexture, 0).width, 8u);
  // The two bytes read as 0xC210, low byte first: blue, green and red are 16 of 31 each and the
  // spare top bit is set. Finding them unchanged in the device shows format 24 stored as X1R5G5B5,
  // since R5G6B5 would give other bytes.
  EXPECT_EQ(LevelRow(ShaderCore::NoTexture->block.deviceTexture, 0, 7, 2),
            (std::vector<std::uint8_t>{0x10, 0xC2}));
  EXPECT_EQ(EngineTextureManager::HighWaterMark(), 5);
  EXPECT_FALSE(EngineTextureManager::Init(MemoryHandler::GetDefaultAllocator(), &value_));
}

TEST_F(TextureManagerTest, NamesFoldToOneRecordWithOneRequest) {
  EngineTexture* first = EngineTextureManager::Load(0, "levels/Park/Wood.tga");
  EngineTexture* second = EngineTextureManager::Load(0, "WOOD");
  ASSERT_EQ(first, second);
  EXPECT_EQ(first->referenceCount, 2);
  EXPECT_EQ(files_.attaches, 1);
  // Slots 0 to 4 belong to the placeholders, so the first record loaded by name lands in slot 5.
  EXPECT_EQ(first->slot, 5);
  // Waiting for its file it shows the null image.
  EXPECT_EQ(first->block.pixels, ShaderCore::NullTexture()->block.pixels);
  // Names of 80 and 82 characters agree in their first 57, so after the cut both lead to the same
  // record.
  std::string longName(80, 'x');
  EngineTexture* cut = EngineTextureManager::Load(0, longName.c_str());
  EXPECT_EQ(std::string(cut->name).size(), 57u);
  EXPECT_EQ(EngineTextureManager::Find((longName + "yy").c_str(), false), cut);
}

TEST_F(TextureManagerTest, ReleaseRules) {
  // Not requested, not referenced: the first release queues it.
  EngineTexture* quiet = EngineTextureManager::Load(ShaderCore::kCreateNoRequest, "quiet");
  EXPECT_EQ(quiet->referenceCount, 0);
  EXPECT_EQ(files_.attaches, 0);
  EngineTexture* copy = quiet;
  EXPECT_TRUE(EngineTextureManager::Release(&quiet));
  EXPECT_EQ(quiet, ShaderCore::ReleasedTexture());
  EXPECT_FALSE(EngineTextureManager::Release(&quiet));
  EXPECT_FALSE(EngineTextureManager::Release(&copy));  // a second holder cannot queue it twice
  // A queued record is hidden from lookups at once, though its memory and device texture live on
  // until the flush.
  EXPECT_EQ(EngineTextureManager::Find("quiet", false), nullptr);

  // Permanent: the count drops, the record stays.
  EngineTexture* kept = EngineTextureManager::Load(ShaderCore::kCreatePermanent, "kept");
  EXPECT_FALSE(EngineTextureManager::Release(&kept));
  EXPECT_EQ(kept->referenceCount, 0);
  EXPECT_EQ(EngineTextureManager::Find("kept", false), kept);

  // Placeholders are never freed.
  EngineTexture* none = ShaderCore::NoneTexture;
  // The placeholder starts with a count of 1, so the second call goes past its last reference and
  // must still be refused.
  EXPECT_FALSE(EngineTextureManager::Release(&none));
  EXPECT_FALSE(EngineTextureManager::Release(&none));
  EXPECT_EQ(EngineTextureManager::Find("InternalNoneTexture", false), ShaderCore::NoneTexture);

  // Released and loaded again in one frame: a new record; the old goes at the flush.
  EngineTexture* a = EngineTextureManager::Load(0, "stone");
  EngineTexture* old = a;
  // Taken while "quiet" is still queued: records waiting for the flush count as live.
  const int live = EngineTextureManager::LiveCount();
  EXPECT_TRUE(EngineTextureManager::Release(&a));
  EngineTexture* b = EngineTextureManager::Load(0, "stone");
  EXPECT_NE(b, old);
  EXPECT_NE(old->block.deviceTexture, nullptr);  // still drawable this frame
  EngineTextureManager::FlushReleased();
  EXPECT_EQ(old->block.tag, 0u);
  EXPECT_EQ(EngineTextureManager::LiveCount(), live - 1);  // "quiet" and the old "stone" gone, new "stone" in
  // "quiet" was loaded without a request and never attached, so the old "stone" is the one record
  // that detaches.
  EXPECT_EQ(files_.detaches, 1);
}

TEST_F(TextureManagerTest, FileImagesArriveGoAndComeBack) {
  EngineTexture* t = EngineTextureManager::Load(0, "grass");
  // The record is already attached here, so Arrive calls its OnLoaded directly. Seven levels are
  // the full chain of a 64 by 64 image: 64, 32, 16, 8, 4, 2, 1.
  files_.Arrive("grass", ImageFile(125, 64, 64, 7));
  ASSERT_NE(Device(t), nullptr);
  EXPECT_EQ(Device(t)->GetLevelCount(), 7u);
  EXPECT_EQ(t->block.MipCount(), 7u);
  EXPECT_EQ(LevelDesc(Device(t), 0).format, static_cast<std::uint32_t>(d3d9::kFormatA8R8G8B8));
  EXPECT_NE(t->block.flags & (ShaderCore::kCreateDefault << 4), 0u);  // the entry lacks flag 0x2000

  files_.Unload("grass");
  EXPECT_EQ(t->block.pixels, ShaderCore::NullTexture()->block.pixels);
  // Unload erased the file, so this arrival counts as a first load and not as a rebind. The new
  // size also means that the placeholder's device texture can't simply be refilled.
  files_.Arrive("grass", ImageFile(120, 32, 16, 1, 2));
  EXPECT_EQ(LevelDesc(Device(t), 0).width, 32u);
  EXPECT_EQ(t->block.MipCount(), 2u);  // from the two directory entries
}

TEST_F(TextureManagerTest, UnreadableFilesShowTheBadImage) {
  // Eight bytes off the end leave the header whole but the pixel data two 32-bit texels short.
  std::vector<std::uint8_t> cut = ImageFile(125, 16, 16, 1);
  cut.resize(cut.size() - 8);
  struct Case {
    const char* name;
    std::vector<std::uint8_t> bytes;
  } cases[] = {
      {"odd", ImageFile(125, 48, 64, 1)},
      {"tiny", std::vector<std::uint8_t>(16, 0)},
      {"cut", cut},
      {"junk", std::vector<std::uint8_t>(100, 0x41)},
      {"unuploadable", ImageFile(109, 16, 16, 1)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The file arrives before anyone listens, so the fake delivers it from inside Attach and the
    // refusal happens while Load is still running. Load must still return a usable record with one
    // reference.
    files_.Arrive(c.name, c.bytes);
    EngineTexture* t = EngineTextureManager::Load(0, c.name);
    EXPECT_EQ(t->block.pixels, ShaderCore::BadTexture()->block.pixels);
    EXPECT_NE(t->block.deviceTexture, nullptr);
    EXPECT_EQ(t->referenceCount, 1);
  }
}

TEST_F(TextureManagerTest, AFullPoolHandsOutTheBadTexture) {
  std::vector<EngineTexture*> held;
  // With the five placeholders live this makes 3065 records, named t5 to t3069. kCreateNoRequest
  // keeps them from asking for files.
  for (int i = EngineTextureManager::LiveCount(); i < ShaderCore::kUsableTextures; ++i) {
    held.push_back(
        EngineTextureManager::Load(ShaderCore::kCreateNoRequest, ("t" + std::to_string(i)).c_str()));
    ASSERT_NE(held.back(), ShaderCore::BadTexture());
  }
  EngineTexture* bad = ShaderCore::BadTexture();
  const int references = bad->referenceCount;
  // Load, FindOrCreate and CreateFromMemory each meet the full pool once, which gives the three
  // failures and three extra references checked below.
  EXPECT_EQ(EngineTextureManager::Load(0, "one more"), bad);
  EXPECT_EQ(EngineTextureManager::FindOrCreate("target"), bad);
  EXPECT_EQ(EngineTextureManager::CreateFromMemory(24, "memory", 4, 4, nullptr, nullptr, 0, 0), bad);
  EXPECT_EQ(EngineTextureManager::FailedAllocations(), 3);
  EXPECT_EQ(bad->referenceCount, references + 3);
  EXPECT_EQ(EngineTextureManager::Slot(3070), nullptr);
  EngineTexture* back = bad;
  EXPECT_FALSE(EngineTextureManager::Release(&back));
  EXPECT_EQ(EngineTextureManager::Find("InternalBadTexture", false), bad);
}

TEST_F(TextureManagerTest, CopiedTexturesReleaseEachDeviceObjectOnce) {
  // The records hold textures of the current device, so the manager must let go of them before the
  // device is reset and replaced.
  EngineTextureManager::Shutdown();
  ShaderCore::test::Reset();
  // P8 must be on the list: without it a palettised image is converted to A8R8G8B8 and never takes
  // a palette number, which is what this test is about.
  MakeDevice({d3d9::kFormatP8, d3d9::kFormatA8R8G8B8, d3d9::kFormatX1R5G5B5});
  ASSERT_TRUE(EngineTextureManager::Init(MemoryHandler::GetDefaultAllocator(), &value_));
  // One index byte for each of the 8 by 8 texels, and 256 palette entries of four bytes each.
  std::vector<std::uint8_t> indices(64, 3), palette(1024, 8);
  EngineTexture* backdrop =
      EngineTextureManager::CreateFromMemory(41, "backdrop", 8, 8, indices.data(), palette.data(), 0, 0);
  ASSERT_NE(backdrop->block.paletteSlot, -1);
  EngineTexture* plane = EngineTextureManager::Load(0, "backplane");
  const int before = d3d9::test::LiveObjects();
  ASSERT_TRUE(EngineTextureManager::CopyTexture(backdrop, plane));
  EXPECT_EQ(plane->block.deviceTexture, backdrop->block.deviceTexture);
  EXPECT_LT(d3d9::test::LiveObjects(), before);  // the plane's own placeholder texture went
  EXPECT_EQ(EngineTextureManager::Find("backdrop", false), backdrop);

  // Release overwrites the caller's pointer, so the number has to be read from the record before
  // that.
  const std::int32_t slot = backdrop->block.paletteSlot;
  EXPECT_TRUE(EngineTextureManager::Release(&backdrop));
  EngineTextureManager::FlushReleased();
  // The plane still shows the texture after the source is gone.
  ASSERT_NE(plane->block.deviceTexture, nullptr);
  EXPECT_EQ(LevelDesc(plane->block.deviceTexture, 0).width, 8u);
  // The source freed its palette number; someone else takes it now, and the
  // plane's release must not free it from under them.
  EXPECT_EQ(ShaderCore::AllocPaletteSlot(), slot);
  EXPECT_TRUE(EngineTextureManager::Release(&plane));
  EngineTextureManager::FlushReleased();
  EXPECT_NE(ShaderCore::AllocPaletteSlot(), slot);
}

// The first 40 numbers are 0 to 39, and 33 lies in the second 32-bit word of the free map. Freeing
// 5 twice must free it once: the next two requests give 5 and then 40, not 5 again. This holds
// only if all numbers are free when the test starts.
TEST_F(TextureManagerTest, PaletteNumbersAreHandedOutLowestFirst) {
  std::vector<std::int32_t> taken;
  for (int i = 0; i < 40; ++i) taken.push_back(ShaderCore::AllocPaletteSlot());
  EXPECT_EQ(taken[33], 33);
  ShaderCore::FreePaletteSlot(5);
  ShaderCore::FreePaletteSlot(5);
  ShaderCore::FreePaletteSlot(-1);
  EXPECT_EQ(ShaderCore::AllocPaletteSlot(), 5);
  EXPECT_EQ(ShaderCore::AllocPaletteSlot(), 40);
}

}  // namespace
