/*
 * Builds FPM8 files in memory with the fpm8 writer, patches chosen fields through the writer's map
 * of record names to offsets, and loads a 16-aligned copy of the bytes. Loading converts that copy
 * in place, so the expectations read the converted block back at the offsets the writer recorded.
 * The plain tests run without a shader-core device and look at conversion and refusal; the
 * FpmBufferTest fixture starts a device and looks at buffers and pool counts. A model that loads
 * is unloaded before its block frees the memory, because the pool key is read from the block.
 */
#include "render/models/fpm_loader.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "framework/memory/memory_handler.h"
#include "framework/settings/registry_settings.h"
#include "platform/d3d9/device.h"
#include "shadercore/device/device.h"
#include "shadercore/frame/frame_memory.h"
#include "shadercore/frame/primitive_builder.h"
#include "tools/fpm8_writer/fpm8_writer.h"

namespace {

using ShaderCore::Primitive;

// The loader tests primitives for 16-byte alignment of their address, so the
// file is copied into a 16-aligned block as the streaming system loads it.
class Block {
 public:
  explicit Block(const std::vector<std::uint8_t>& bytes) : size_(static_cast<std::uint32_t>(bytes.size())) {
    // aligned_alloc wants a size that is a multiple of the alignment, so the length is rounded up:
    // 100 bytes become 112, and the extra 16 make 128. The extra also keeps the request above zero
    // for an empty file. size_ stays the unrounded length, so range checks see the real end of the
    // file.
    data_ = static_cast<std::uint8_t*>(std::aligned_alloc(16, (bytes.size() + 15) / 16 * 16 + 16));
    std::memcpy(data_, bytes.data(), bytes.size());
  }
  ~Block() { std::free(data_); }
  // The block owns a raw allocation; a copy would free it twice.
  Block(const Block&) = delete;
  Block& operator=(const Block&) = delete;
  std::uint8_t* data() { return data_; }
  std::uint32_t size() const { return size_; }
  // Copies the two bytes out, so the offset may be unaligned. The offset is not checked against
  // the size.
  std::uint16_t U16(std::uint32_t at) const {
    std::uint16_t v;
    std::memcpy(&v, data_ + at, 2);
    return v;
  }
  // A view into the block, not a copy: it shows what Load wrote and is valid only while the Block
  // lives. The offset must suit Primitive's alignment.
  const Primitive& PrimitiveAt(std::uint32_t at) const {
    return *reinterpret_cast<const Primitive*>(data_ + at);
  }

 private:
  std::uint8_t* data_;
  std::uint32_t size_;
};

bool Load(Block& block) { return RFW::FpmLoader::Load(block.data(), block.size()); }

TEST(FpmLoaderTest, FixtureModelsLoadAndFixUpTheirPrimitivesAndMaterialWords) {
  const struct {
    const char* name;
    fpm8::ModelSpec spec;
  } cases[] = {{"cube", fpm8::Cube()},
               {"rigid parts", fpm8::RigidParts()},
               {"skinned", fpm8::Skinned()},
               {"world", fpm8::World()}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fpm8::File file = fpm8::Write(c.spec);
    Block block(file.bytes);
    // A failed ASSERT leaves the whole test function, so a refused fixture also skips the cases
    // after it.
    ASSERT_TRUE(Load(block)) << RFW::FpmLastError();
    EXPECT_STREQ(RFW::FpmLastError(), "");
    // Stored 0x8003 (light-set bit 15, slot 3) is 0x0007 in memory.
    EXPECT_EQ(block.U16(file.at.at("mesh0") + 44), 0x0007);
    // Only models with rigid parts have this record. Its word at byte 4 is rotated left by one
    // like the mesh word: 0x8003 shifted gives 0x0006, and bit 15 comes round to bit 0, making
    // 0x0007.
    if (file.at.count("rigid0") != 0) {
      EXPECT_EQ(block.U16(file.at.at("rigid0") + 4), 0x0007);
    }
    // The primitives are numbered from 0 without a stored count, so the loop ends at the first
    // name the map lacks.
    for (int i = 0; file.at.count("prim" + std::to_string(i)) != 0; ++i) {
      const Primitive& p = block.PrimitiveAt(file.at.at("prim" + std::to_string(i)));
      // The indices form a triangle strip, in which n indices make n - 2 triangles.
      EXPECT_EQ(p.primitiveCount, fpm8::kCubeIndices - 2);
      EXPECT_EQ(p.baseVertex, 0);
      EXPECT_EQ(p.stride, fpm8::kVertexStride);
      // Source fields hold file offsets: the first vertex and the indices.
      EXPECT_EQ(p.sourceVertices, file.at.at("vertices" + std::to_string(i)) + 16);
      // Only the vertex reference has a 16-byte lead (kFpmVertexLead) to step over; the index
      // offset is kept unchanged.
      EXPECT_EQ(p.sourceIndices, file.at.at("indices" + std::to_string(i)));
      // No buffer manager runs here, so no primitive got a buffer.
      EXPECT_EQ(p.vertexBuffer, ShaderCore::kNoBuffer);
    }
    EXPECT_TRUE(RFW::FpmLoader::Unload(block.data()));
  }
}

// Optional references of 0 are not followed; the cube has no skeleton, no
// blend shapes and no bone names, and an absent extra-data table loads too.
TEST(FpmLoaderTest, AbsentOptionalReferencesStayZero) {
  fpm8::File file = fpm8::Write(fpm8::Cube());
  // Byte 124 of the model record is the extra-data reference. The skeleton reference read back
  // below, at byte 128, is already 0 in the cube.
  file.Put32(file.at.at("model") + 124, 0);
  Block block(file.bytes);
  ASSERT_TRUE(Load(block)) << RFW::FpmLastError();
  std::uint32_t skeleton;
  std::memcpy(&skeleton, block.data() + file.at.at("model") + 128, 4);
  EXPECT_EQ(skeleton, 0u);
  RFW::FpmLoader::Unload(block.data());
}

TEST(FpmLoaderTest, RefusesBrokenFilesWithAReason) {
  using Break = std::function<void(fpm8::File&)>;
  // The table is built before any file is written, so the size is not yet known. The file size is
  // the smallest offset that is no longer strictly inside the block.
  const std::uint32_t kEndMarker = 0xFFFFFFFFu;  // replaced by the file size
  // The reason is a fragment looked for in the loader's message, so a file refused by a different
  // check fails the case.
  struct Case {
    const char* name;
    fpm8::ModelSpec spec;
    Break change;
    const char* reason;
  };
  auto at = [](fpm8::File& f, const char* name) { return f.at.at(name); };
  // Makes a patch that writes one 32-bit field. The inner lambda captures by value because it runs
  // long after this call has returned.
  auto set = [&](const char* record, std::uint32_t field, std::uint32_t value) -> Break {
    return [=](fpm8::File& f) {
      f.Put32(f.at.at(record) + field,
              value == kEndMarker ? static_cast<std::uint32_t>(f.bytes.size()) : value);
    };
  };
  // Each entry starts from a fixture that loads and breaks one rule, so that the intended check is
  // the one reached. The overlap case moves a primitive by 16, not 4: it stays on its boundary,
  // and the 48-byte records at 0 to 47 and 16 to 63 collide.
  const Case cases[] = {
      {"wrong magic", fpm8::Cube(), [](fpm8::File& f) { f.bytes[3] = '7'; }, "not an FPM8"},
      {"size field one short", fpm8::Cube(), [](fpm8::File& f) { f.Put32(4, f.Get32(4) - 1); }, "size field"},
      {"model record at the file end", fpm8::Cube(), [](fpm8::File& f) { f.Put32(8, f.bytes.size()); },
       "model"},
      {"model record running past the end", fpm8::Cube(),
       [](fpm8::File& f) { f.Put32(8, f.bytes.size() - 100); }, "model record"},
      {"geometry block at the file end", fpm8::Cube(), [](fpm8::File& f) { f.Put32(12, f.bytes.size()); },
       "geometry"},
      {"no group array", fpm8::Cube(), set("model", 100, 0), "group array"},
      {"group array at the file end", fpm8::Cube(), set("model", 100, kEndMarker), "group array"},
      {"group count past the end", fpm8::Cube(), set("model", 96, 0x1000000), "group array"},
      {"no material array", fpm8::Cube(), set("model", 108, 0), "material array"},
      {"no level-of-detail array", fpm8::Cube(), set("group0", 36, 0), "level-of-detail"},
      {"meshes without an array", fpm8::Cube(), set("lod0", 40, 0), "no mesh array"},
      {"mesh count past the end", fpm8::Cube(), set("lod0", 32, 0x100000), "mesh array"},
      {"mesh without primitive", fpm8::Cube(), set("mesh0", 32, 0), "stored primitive"},
      {"primitive off its 16-byte boundary", fpm8::Cube(),
       [&](fpm8::File& f) { f.Put32(at(f, "mesh0") + 32, at(f, "prim0") + 4); }, "16-byte"},
      {"primitive at the file end", fpm8::Cube(), set("mesh0", 32, kEndMarker), "stored primitive"},
      {"vertices running past the end", fpm8::Cube(),
       [&](fpm8::File& f) { f.Put16(at(f, "prim0") + 38, 0xFFFF); }, "vertex data"},
      {"indices running past the end", fpm8::Cube(),
       [&](fpm8::File& f) { f.Put16(at(f, "prim0") + 34, 0xFFFF); }, "index data"},
      {"vertex offset past the end", fpm8::Cube(), set("prim0", 16, 0x7FFFFFF0), "vertex data"},
      {"overlapping primitives", fpm8::World(),
       [&](fpm8::File& f) { f.Put32(at(f, "mesh1") + 32, at(f, "prim0") + 16); }, "overlap"},
      {"texture-entry list past the end", fpm8::Cube(),
       [&](fpm8::File& f) { f.Put32(at(f, "material0"), f.bytes.size() - 4); }, "texture-entry"},
      {"texture name unterminated", fpm8::Cube(),
       [&](fpm8::File& f) {
         // The reference is the last byte, still strictly inside the block, so only the search for
         // a terminator can refuse it.
         f.bytes.back() = 'x';
         f.Put32(at(f, "texnames"), f.bytes.size() - 1);
       },
       "texture name"},
      {"texture name missing", fpm8::Cube(), set("texnames", 0, 0), "texture name"},
      {"extra data at the file end", fpm8::Cube(), set("extra", 0, kEndMarker), "extra data"},
      {"rigid parts without an array", fpm8::RigidParts(), set("lod0", 60, 0), "rigid parts"},
      {"rigid-part primitive missing", fpm8::RigidParts(),
       [&](fpm8::File& f) { f.Put32(f.Get32(at(f, "rigid1")) + 4, 0); }, "rigid part"},
      {"rigid-part list past the end", fpm8::RigidParts(), set("rigid0", 0, kEndMarker), "rigid-part"},
      {"blend-shape entries missing", fpm8::Skinned(), set("blend", 4, 0), "blend-shape entries"},
      {"blend-shape name missing", fpm8::Skinned(), set("shapenames", 4, 0), "blend-shape name"},
      {"bone names missing", fpm8::Skinned(), set("skeleton", 4, 0), "bone-name array"},
      {"bone name unterminated", fpm8::Skinned(),
       [&](fpm8::File& f) {
         // Entry 2 of the 4-byte name references is patched, so the check has to walk past the
         // first names to find it.
         f.bytes.back() = 'x';
         f.Put32(at(f, "bonenames") + 8, f.bytes.size() - 1);
       },
       "bone name"},
      {"bind matrices past the end", fpm8::Skinned(),
       [&](fpm8::File& f) { f.Put16(at(f, "skeleton"), 0x8000); }, "skeleton"},
      {"locator name at the file end", fpm8::Skinned(), set("model", 152, kEndMarker), "locator"},
      {"skeleton table past the end", fpm8::Skinned(), set("skeleton", 20, kEndMarker), "skeleton table"},
      {"bone index list counting past the end", fpm8::Skinned(),
       [&](fpm8::File& f) {
         // The list starts with its count byte. That byte is the last in the file, so the ten
         // entries it announces lie past the end.
         f.bytes.back() = 10;
         f.Put32(at(f, "mesh0") + 40, f.bytes.size() - 1);
       },
       "bone index list"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Written afresh for each case, since the patch changes the bytes.
    fpm8::File file = fpm8::Write(c.spec);
    c.change(file);
    Block block(file.bytes);
    EXPECT_FALSE(Load(block));
    EXPECT_NE(std::string(RFW::FpmLastError()).find(c.reason), std::string::npos) << RFW::FpmLastError();
    // No Unload follows a refusal, so a key left in the block would mean a pool that is not given
    // back.
    EXPECT_EQ(RFW::FpmPoolKey(block.data()), 0u);
  }
}

// Meshes of one level sharing a primitive, and two levels sharing one mesh
// array, are each fixed up once.
TEST(FpmLoaderTest, SharedPrimitivesAndMeshesAreFixedUpOnce) {
  fpm8::ModelSpec spec = fpm8::World();
  spec.sharePrimitive = true;
  spec.lods = 2;
  fpm8::File file = fpm8::Write(spec);
  // Points the second level at the first level's mesh array, so the same mesh records are reached
  // twice.
  file.Put32(file.at.at("lod1") + 40, file.Get32(file.at.at("lod0") + 40));
  Block block(file.bytes);
  ASSERT_TRUE(Load(block)) << RFW::FpmLastError();
  const Primitive& p = block.PrimitiveAt(file.at.at("prim0"));
  EXPECT_EQ(p.sourceVertices, file.at.at("vertices0") + 16);
  EXPECT_EQ(p.primitiveCount, fpm8::kCubeIndices - 2);
  // A second rotation would show here: 0x0007 rotated once more is 0x000E.
  for (const char* mesh : {"mesh0", "mesh1", "mesh2"})
    EXPECT_EQ(block.U16(file.at.at(mesh) + 44), 0x0007) << mesh;
  RFW::FpmLoader::Unload(block.data());
}

TEST(FpmLoaderTest, StrideComesFromTheFormatOnlyWhenNotStored) {
  fpm8::ModelSpec spec = fpm8::Cube();
  spec.storedStride = 20;
  fpm8::File file = fpm8::Write(spec);
  // Ten indices make eight triangles; the stored stride stays.
  file.Put16(file.at.at("prim0") + 34, 10);
  Block block(file.bytes);
  ASSERT_TRUE(Load(block)) << RFW::FpmLastError();
  EXPECT_EQ(block.PrimitiveAt(file.at.at("prim0")).primitiveCount, 8);
  EXPECT_EQ(block.PrimitiveAt(file.at.at("prim0")).stride, 20);
  RFW::FpmLoader::Unload(block.data());
}

// Starts a device and the shader core so that loading creates real buffers. When an ASSERT in
// SetUp fails, the test body is skipped but TearDown still runs.
class FpmBufferTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ShaderCore::test::Reset();
    ShaderCore::SetMainWindow(1);
    SetResolutionOption(0);
    ASSERT_EQ(ShaderCore::CreateDevice(640, 480, 0), ShaderCore::kDeviceOk);
    ASSERT_TRUE(ShaderCore::Start(1u << 20, MemoryHandler::GetDefaultTaggedAllocator()));
  }
  void TearDown() override {
    ShaderCore::Shutdown();
    ShaderCore::test::Reset();
    // Checked after Shutdown, so a Direct3D object that outlives the shader core fails the test
    // that left it.
    EXPECT_EQ(platform::d3d9::test::LiveObjects(), 0);
  }
};

// Every model's buffers sit in one pool under the key the loader keeps, and
// unloading gives that pool back even when no mesh primitive has a buffer.
TEST_F(FpmBufferTest, BuffersLiveInOnePoolReleasedByItsKey) {
  // Pools already in use after start-up are counted first, and the checks below compare against
  // that number.
  const int before = ShaderCore::GetBufferStats().poolsInUse;
  fpm8::ModelSpec onlyRigid = fpm8::RigidParts();
  // With no meshes, the primitives are reached through the rigid parts alone, so the key cannot
  // depend on a mesh primitive.
  onlyRigid.meshesPerLod = 0;
  const struct {
    const char* name;
    fpm8::ModelSpec spec;
  } cases[] = {{"cube", fpm8::Cube()}, {"rigid parts only", onlyRigid}, {"skinned", fpm8::Skinned()}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fpm8::File file = fpm8::Write(c.spec);
    Block block(file.bytes);
    ASSERT_TRUE(Load(block)) << RFW::FpmLastError();
    EXPECT_NE(RFW::FpmPoolKey(block.data()), 0u);
    EXPECT_EQ(ShaderCore::GetBufferStats().poolsInUse, before + 1);
    const Primitive& p = block.PrimitiveAt(file.at.at("prim0"));
    EXPECT_NE(p.vertexBuffer, ShaderCore::kNoBuffer);
    EXPECT_NE(p.indexBuffer, ShaderCore::kNoBuffer);
    EXPECT_EQ(p.sourceVertices, file.at.at("vertices0") + 16);
    EXPECT_TRUE(RFW::FpmLoader::Unload(block.data()));
    // The count returning to its start shows the pool was released; the key reading 0 shows the
    // block no longer names it.
    EXPECT_EQ(ShaderCore::GetBufferStats().poolsInUse, before);
    EXPECT_EQ(RFW::FpmPoolKey(block.data()), 0u);
  }
}

}  // namespace
