/*
 * Runs CoreStreamBuffer over a real file-system stream buffer that is fed from memory. A parser
 * cuts two queued sources into blocks of known length, and the test follows them through locking,
 * the slot limit, ignored releases and the change from one entry id to the next.
 */
#include "media/movie/stream/stream_buffer.h"

#include <gtest/gtest.h>

#include <vector>

namespace qn::movie {
namespace {

namespace fsb = core::filesystem;

// Cuts a memory source into blocks of the listed lengths.
struct Blocks {
  std::vector<uint32_t> lengths;
  size_t next = 0;
};

// Answers 0 without advancing when the list is used up or the next block is not yet whole, so a
// later call tries the same length again.
int32_t BlockParser(const uint8_t*, uint32_t available, uint32_t, void* context, uintptr_t, uintptr_t,
                    uint32_t* length) {
  auto* blocks = static_cast<Blocks*>(context);
  if (blocks->next >= blocks->lengths.size() || available < blocks->lengths[blocks->next]) return 0;
  *length = blocks->lengths[blocks->next++];
  return 1;
}

std::vector<uint8_t> Bytes(size_t size, uint8_t seed) {
  std::vector<uint8_t> bytes(size);
  // The step of 7 shares no factor with 256, so bytes less than 256 apart differ. That lets one
  // byte identify a block: first[400] is 241 and first[500] is 173.
  for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<uint8_t>(seed + i * 7);
  return bytes;
}

TEST(CoreStreamBufferTest, ServesTheReadersBlocksInOrderWithTheirEntryIds) {
  std::vector<uint8_t> area(16 * 1024);
  fsb::StreamBufferReader* reader =
      fsb::StreamBuffer::Make(area.data(), static_cast<uint32_t>(area.size()), 2048);
  const std::vector<uint8_t> first = Bytes(600, 1), second = Bytes(300, 2);
  Blocks first_blocks{{100, 100, 100, 100, 100, 100}};
  Blocks second_blocks{{300}};
  const uint32_t id1 =
      fsb::StreamBuffer::QueueMemory(reader, first.data(), first.size(), BlockParser, &first_blocks);
  const uint32_t id2 =
      fsb::StreamBuffer::QueueMemory(reader, second.data(), second.size(), BlockParser, &second_blocks);
  ASSERT_NE(id1, 0u);
  ASSERT_NE(id2, 0u);

  CoreStreamBuffer source(reader);
  EXPECT_EQ(source.NextEntryId(), id1);
  std::vector<StreamBlock*> held;
  for (int i = 0; i < CoreStreamBuffer::kMaxLocked; ++i) {
    StreamBlock* block = source.LockData();
    ASSERT_NE(block, nullptr);
    ASSERT_EQ(block->size, 100u);
    EXPECT_EQ(std::vector<uint8_t>(block->data, block->data + 100),
              std::vector<uint8_t>(first.begin() + i * 100, first.begin() + (i + 1) * 100));
    held.push_back(block);
  }
  EXPECT_EQ(source.LockData(), nullptr) << "no more than kMaxLocked at once";
  StreamBlock foreign{};
  source.ReleaseData(&foreign);  // ignored
  source.ReleaseData(held[0]);
  // The slot is empty by now, so its old address matches nothing.
  source.ReleaseData(held[0]);  // already released: ignored
  StreamBlock* fifth = source.LockData();
  ASSERT_NE(fifth, nullptr);
  EXPECT_EQ(fifth->data[0], first[400]);
  EXPECT_EQ(source.LockData(), nullptr) << "every slot is taken again";
  // Starts at 1 because held[0] is released and its slot, the first free one, now serves the fifth
  // block.
  for (size_t i = 1; i < held.size(); ++i) source.ReleaseData(held[i]);
  source.ReleaseData(fifth);

  StreamBlock* sixth = source.LockData();
  ASSERT_NE(sixth, nullptr);
  EXPECT_EQ(sixth->data[0], first[500]);
  // All six blocks of the first entry are taken, so the id moves on before anything of the second
  // is locked.
  EXPECT_EQ(source.NextEntryId(), id2);
  StreamBlock* from_second = source.LockData();
  ASSERT_NE(from_second, nullptr);
  EXPECT_EQ(std::vector<uint8_t>(from_second->data, from_second->data + from_second->size), second);
  EXPECT_EQ(source.NextEntryId(), 0u);
  EXPECT_EQ(source.LockData(), nullptr);
  fsb::StreamBuffer::Destroy(reader);
}

}  // namespace
}  // namespace qn::movie
