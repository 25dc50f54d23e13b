/*
 * Exercises primitive building against a running device layer, reading results back from the
 * buffers themselves as well as from the Primitive records. The fixture opens a frame before each
 * test body, and the body has to close it with EndFrame. Builder calls go in the order begin, add,
 * end; only the record that EndPrimitive returns tells where the data landed or that it was
 * refused. Pools are tested outside a frame, with the count of live device objects compared before
 * and after.
 */
#include "shadercore/frame/primitive_builder.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "platform/d3d9/device.h"
#include "shadercore/frame/frame_execution.h"
#include "shadercore/frame/frame_testutil.h"

namespace d3d9 = platform::d3d9;
using namespace ShaderCore;

namespace {

class PrimitiveBuilderTest : public FrameTest {
 protected:
  void SetUp() override {
    FrameTest::SetUp();
    StartShaderCore();
    ASSERT_TRUE(BeginFrame());
  }
  // The indices and the vertex x values the primitive put in its buffers.
  static std::vector<std::uint16_t> Indices(const Primitive* p) {
    // The dynamic buffers stay locked while batches append, so they are unlocked before reading.
    // Xs does not do this itself, so call Indices first.
    UnlockDynamicBuffers();
    d3d9::IndexBuffer* ib = IndexBufferOf(p->indexBuffer);
    std::vector<std::uint16_t> out(p->indexCount);
    std::memcpy(out.data(), ib->Bytes() + 2 * p->startIndex, 2u * p->indexCount);
    return out;
  }
  static std::vector<float> Xs(const Primitive* p) {
    d3d9::VertexBuffer* vb = VertexBufferOf(p->vertexBuffer);
    std::vector<float> out;
    for (std::uint32_t i = 0; i < p->vertexCount; ++i) {
      float x;
      // baseVertex counts vertices, not bytes, so it is scaled by the stride together with i.
      std::memcpy(&x, vb->Bytes() + (p->baseVertex + i) * p->stride, 4);
      out.push_back(x);
    }
    return out;
  }
  static std::vector<Vertex> Numbered(int n) {
    std::vector<Vertex> v(static_cast<std::size_t>(n), Vertex{});
    for (int i = 0; i < n; ++i) v[i].x = static_cast<float>(i);
    return v;
  }
};

TEST_F(PrimitiveBuilderTest, QuadsAndStripsGiveTheirVerticesAndTriangles) {
  PrimitiveBuilder builder;
  ASSERT_TRUE(BeginPrimitive(&builder, 0x2));
  std::vector<Vertex> quad = Numbered(4);
  AddQuadArray(quad.data(), &builder);
  AddQuadArray(quad.data(), &builder);
  std::vector<Vertex> strip = Numbered(5);
  AddStrip(strip.data(), &builder, 5);
  Primitive* p = EndPrimitive(&builder);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(p->tag0, 'P');
  EXPECT_EQ(p->tag1, 'H');
  EXPECT_EQ(p->format, 0x12u);  // position alone gains packed texture set 0
  EXPECT_EQ(p->stride, 16u);
  // Each quad gives 2 triangles and a strip of 5 vertices gives 5 - 2 = 3. Every second strip
  // triangle swaps its last two indices (9, 11, 10) to keep the winding.
  EXPECT_EQ(p->primitiveCount, 2 + 2 + 3);
  EXPECT_EQ(p->vertexCount, 13);
  EXPECT_EQ(Indices(p), (std::vector<std::uint16_t>{0, 1, 2,  1, 3,  2,  4,  5,  6, 5, 7, 6,  //
                                                    8, 9, 10, 9, 11, 10, 10, 11, 12}));
  // Quad corners are stored as a, b, d, c, which lets the quad use the same index pattern as a
  // strip.
  EXPECT_EQ(Xs(p), (std::vector<float>{0, 1, 3, 2, 0, 1, 3, 2, 0, 1, 2, 3, 4}));
  // A second primitive of the frame follows the first in the same buffers.
  ASSERT_TRUE(BeginPrimitive(&builder, 0x12));
  AddQuadArray(quad.data(), &builder);
  Primitive* q = EndPrimitive(&builder);
  EXPECT_EQ(q->vertexBuffer, p->vertexBuffer);
  EXPECT_EQ(q->baseVertex, 13);
  ASSERT_TRUE(EndFrame());
}

TEST_F(PrimitiveBuilderTest, FormatsStridesAndSlots) {
  struct Case {
    std::uint32_t format, batchStride, storedStride;
    std::uint16_t compact;
  };
  // The batch stride can exceed the stored one: 0x20000108 is 16 + 8 + 4 = 28 bytes in a batch,
  // but the stored stride leaves out the four-float position and gives 12.
  for (const Case& c :
       {Case{0x12, 16, 16, 0x9}, Case{0xa, 16, 16, 0x3}, Case{0x10a, 24, 24, 0x83},
        Case{0x1102, 32, 32, 0x1081}, Case{0x30a, 32, 32, 0x183}, Case{0x20000108, 28, 12, 0x82},
        Case{0x20102, 28, 20, 0x8081}, Case{0x4000000a, 20, 20, 0x7}}) {
    EXPECT_EQ(VertexFormatSize(c.format), c.batchStride) << std::hex << c.format;
    EXPECT_EQ(VertexStride(c.format), c.storedStride) << std::hex << c.format;
    EXPECT_EQ(CompactVertexFormat(c.format), c.compact) << std::hex << c.format;
  }
  EXPECT_EQ(StrideSlot(44), 7);
  // Neighbouring strides may share a slot, while 84 is past the last one and 22 is refused rather
  // than rounded.
  EXPECT_EQ(StrideSlot(48), 7);
  EXPECT_EQ(StrideSlot(12), 0);
  EXPECT_EQ(StrideSlot(80), 15);
  EXPECT_EQ(StrideSlot(84), -1);
  EXPECT_EQ(StrideSlot(22), -1);
  ASSERT_TRUE(EndFrame());
}

TEST_F(PrimitiveBuilderTest, PoolsShareStrideSlotsAndRelease) {
  ASSERT_TRUE(EndFrame());
  const int live = d3d9::test::LiveObjects();
  ASSERT_EQ(FindOrCreateBufferPool(0x1234), 0);
  // Sized for the larger stride, since AddVertices is given only a vertex count.
  std::vector<std::uint8_t> bytes(48 * 3, 0);
  Primitive p44{}, p48{};
  p44.batchFormat = 0x9102;  // position, normal, tangent, texture set 0: 44 bytes
  p44.vertexCount = 3;
  p48.batchFormat = 0x910a;  // and a colour: 48 bytes
  p48.vertexCount = 3;
  for (Primitive* p : {&p44, &p48}) {
    ASSERT_TRUE(BeginPrimitiveBatch(p, false, true));
    EXPECT_TRUE(AddVertices(bytes.data(), 3));
    EndPrimitiveBatch();
  }
  EXPECT_EQ(p44.stride, 44);
  EXPECT_EQ(p48.stride, 48);
  EXPECT_EQ(p48.vertexBuffer, p44.vertexBuffer);  // one buffer for the slot
  EXPECT_NE(p44.vertexBuffer, kNoBuffer);
  EXPECT_EQ(p44.vertexBuffer >> 9, 0u);
  // A pool handle keeps the slot in bits 5 to 8 and the pool index above them.
  EXPECT_EQ((p44.vertexBuffer >> 5) & 15, 7u);
  EXPECT_EQ(GetBufferStats().poolsInUse, 1);
  ReleaseBufferPool(kNoBuffer);
  // Slot 7 of pool 0 with the dynamic bit set must not release pool 0.
  ReleaseBufferPool(0x80000000u | (7u << 5));
  EXPECT_EQ(GetBufferStats().poolsInUse, 1);
  ReleaseBufferPool(p44.vertexBuffer);
  EXPECT_EQ(GetBufferStats().poolsInUse, 0);
  EXPECT_EQ(d3d9::test::LiveObjects(), live);
}

TEST_F(PrimitiveBuilderTest, LimitsRefuseThePrimitiveInsteadOfOverrunning) {
  // A batch that writes nothing has no buffers.
  PrimitiveBuilder builder;
  ASSERT_TRUE(BeginPrimitive(&builder, 0x10a));
  Primitive* empty = EndPrimitive(&builder);
  EXPECT_EQ(empty->vertexBuffer, kNoBuffer);
  EXPECT_EQ(empty->indexBuffer, kNoBuffer);

  // More than 8192 vertices in one batch.
  ASSERT_TRUE(BeginPrimitive(&builder, 0x10a));
  std::vector<Vertex> many = Numbered(4);
  // 2049 quads are 8196 vertices, one quad over the allowance.
  for (int i = 0; i < 2049; ++i) AddQuadArray(many.data(), &builder);
  Primitive* big = EndPrimitive(&builder);
  EXPECT_EQ(big->vertexBuffer, kNoBuffer);
  EXPECT_EQ(big->primitiveCount, 0);
  EXPECT_GE(GetBufferStats().refusedBatches, 1);

  // A stored strip shorter than a triangle, and a normal one.
  Primitive stored{};
  stored.indexCount = 10;
  stored.batchFormat = 0x10a;
  FixupStoredPrimitive(0, &stored);
  EXPECT_EQ(stored.primitiveCount, 8);
  EXPECT_EQ(stored.stride, 24);
  // One index must clamp to zero; 1 - 2 would wrap to 65535 in the 16-bit count.
  stored.indexCount = 1;
  FixupStoredPrimitive(0, &stored);
  EXPECT_EQ(stored.primitiveCount, 0);

  // The primitive allocator runs dry with null, never past its block.
  int made = 0;
  while (AllocPrimitiveMemory(48 * 1024) != nullptr) ++made;
  // The two primitives begun above took 96 bytes, so (2097152 - 96) / 49152 gives 42 whole blocks.
  EXPECT_EQ(made, static_cast<int>((kPrimitiveAllocatorBytes - 2 * sizeof(Primitive)) / (48 * 1024)));
  // Uses up the remainder too small for a large block, so that even a 48-byte Primitive no longer
  // fits.
  while (AllocPrimitiveMemory(4) != nullptr) {
  }
  EXPECT_FALSE(BeginPrimitive(&builder, 0x10a));
  EXPECT_GE(GetBufferStats().refusedPrimitives, 1);
  ASSERT_TRUE(EndFrame());
  // The frame rewinds what it took.
  ASSERT_TRUE(BeginFrame());
  EXPECT_NE(AllocPrimitiveMemory(48), nullptr);
  ASSERT_TRUE(EndFrame());
}

}  // namespace
