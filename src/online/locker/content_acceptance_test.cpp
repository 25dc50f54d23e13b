#include "online/locker/content_acceptance.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "framework/text/name_hash.h"
#include "gameplay/levelstore/level_storage.h"

namespace {

uint32_t BE(const uint8_t* p) {
  return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | p[3];
}
void PutBE(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (24 - 8 * i));
}

class ContentAcceptanceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    host_.stamps = {{1, 2, {1, 2, 3}, 4}};
    host_.back_plane_size = 16;
    host_.back_plane.assign(16 * 16, 0xFF336699u);
    storage_.SetHost(&host_);
    storage_.Init();
    storage_.MarkBackdropChanged();
    while (!storage_.RunSaveTask()) {
    }
    storage_.RestoreLevel();
    datamodel::SnapshotProfile profile{};
    profile.Score = 1234;
    profile.Sparks = 3;
    const uint8_t* data = nullptr;
    uint32_t size = 0;
    ASSERT_TRUE(storage_.PackForUpload(profile, &data, &size));
    good_.assign(data, data + size);
  }

  ContentVerdict Accept(std::vector<uint8_t>* c, const std::string& hash, std::string* message) {
    return AcceptDownloadedContent(storage_, c->data(), static_cast<uint32_t>(c->size()), hash.c_str(),
                                   ContentHandle{1, 7}, &profile_, message);
  }
  static std::string Hash(const std::vector<uint8_t>& c) {
    return ContentMd5Text(c.data(), static_cast<uint32_t>(c.size()));
  }

  LevelStorageHost host_;
  LevelStorage storage_;
  std::vector<uint8_t> good_;
  datamodel::SnapshotProfile profile_{};
};

TEST_F(ContentAcceptanceTest, AnAcceptedDownloadNamesItsSourceAndApplies) {
  std::vector<uint8_t> c = good_;
  std::string message;
  ASSERT_EQ(ContentVerdict::kAccepted, Accept(&c, Hash(good_), &message)) << message;
  EXPECT_EQ(1, profile_.ContentId.CategoryType);
  EXPECT_EQ(7, profile_.ContentId.ContentId);
  EXPECT_EQ(1234, profile_.Score);
  datamodel::SnapshotProfile back{};
  ASSERT_TRUE(storage_.UnpackSnapshotProfile(c.data(), c.size(), &back));
  EXPECT_EQ(7, back.ContentId.ContentId);
  EXPECT_TRUE(ApplyDownloadedContent(storage_, c.data(), static_cast<uint32_t>(c.size()), &message))
      << message;
}

// Damaged or hostile downloads are refused whole: the bytes stay as they
// came and nothing reaches the level.
TEST_F(ContentAcceptanceTest, DamagedDownloadsAreRefusedWhole) {
  struct Case {
    const char* name;
    size_t size;
    uint32_t at, value;  // a big-endian word written first, when `at` is set
    bool ownHash;        // the hash of the damaged bytes (a hostile uploader's)
    ContentVerdict verdict;
  } cases[] = {
      {"one byte changed", kContainerSize, 20000, 0x01020304, false, ContentVerdict::kHashMismatch},
      {"cut short", kContainerSize - 64, 0, 0, true, ContentVerdict::kWrongSize},
      {"too long", kContainerSize + 64, 0, 0, true, ContentVerdict::kWrongSize},
      {"format 5", kContainerSize, 0, 5, true, ContentVerdict::kBadFormat},
      {"thumbnail out of place", kContainerSize, 10240 + 8, 100, true, ContentVerdict::kBadProfile},
      {"profile type gone", kContainerSize, 8, 0, true, ContentVerdict::kBadProfile},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    std::vector<uint8_t> c = good_;
    c.resize(k.size);
    if (k.at != 0 || k.value != 0) PutBE(&c[k.at], k.value);
    const std::vector<uint8_t> sent = c;
    std::string message;
    profile_ = datamodel::SnapshotProfile{};
    EXPECT_EQ(k.verdict, Accept(&c, k.ownHash ? Hash(c) : Hash(good_), &message));
    EXPECT_FALSE(message.empty());
    EXPECT_EQ(sent, c);
    EXPECT_EQ(0, profile_.ContentId.ContentId);
  }
  // A hostile uploader's profile type that holds itself in place (its first
  // row, the content id, made a SnapshotProfile): refused with the reason
  // before any record of it is walked.
  {
    std::vector<uint8_t> c = good_;
    const uint8_t* profile_type = &c[36 + 16 * 48];
    PutBE(&c[4 + BE(profile_type) + 12], BE(profile_type + 12));
    std::string message;
    EXPECT_EQ(ContentVerdict::kBadProfile, Accept(&c, Hash(c), &message));
    EXPECT_NE(std::string::npos, message.find("contains itself")) << message;
    EXPECT_EQ(0, profile_.ContentId.ContentId);
  }
  // A container whose hash is right but whose records leave their regions
  // passes the first checks and is refused by the level storage, which
  // leaves the level's creation as it was.
  std::vector<uint8_t> c = good_;
  PutBE(&c[20480 + 12], 307200);  // the creation's colour stream runs past its region
  std::string message;
  ASSERT_EQ(ContentVerdict::kAccepted, Accept(&c, Hash(c), &message));
  const std::vector<uint8_t> before(storage_.working_creation(), storage_.working_creation() + 1024);
  EXPECT_FALSE(ApplyDownloadedContent(storage_, c.data(), static_cast<uint32_t>(c.size()), &message));
  EXPECT_FALSE(message.empty());
  EXPECT_EQ(0, std::memcmp(before.data(), storage_.working_creation(), before.size()));
}

// A container of another record layout (format word 0, two profile fields
// that traded places) is read by its own descriptions, matched by name.
TEST_F(ContentAcceptanceTest, AnotherLayoutIsConvertedNotRefused) {
  std::vector<uint8_t> c = good_;
  const uint8_t* profileType = nullptr;
  for (uint32_t i = 0; i < BE(&c[8]); ++i) {
    const uint8_t* info = &c[4 + BE(&c[4]) + i * 48];
    if (BE(info + 12) == HashNameNoCase("SnapshotProfile")) profileType = info;
  }
  ASSERT_NE(nullptr, profileType);
  uint8_t* score = nullptr;
  uint8_t* sparks = nullptr;
  for (uint32_t k = 0; k < BE(profileType + 4); ++k) {
    uint8_t* row = &c[4 + BE(profileType) + k * 48];
    if (BE(row + 4) == HashNameNoCase("Score")) score = row;
    if (BE(row + 4) == HashNameNoCase("Sparks")) sparks = row;
  }
  ASSERT_TRUE(score != nullptr && sparks != nullptr);
  // Swap where the two live, and their values with them.
  uint8_t word[4];
  std::memcpy(word, score + 16, 4);
  std::memcpy(score + 16, sparks + 16, 4);
  std::memcpy(sparks + 16, word, 4);
  uint8_t* p = &c[kContainerProfileOffset];
  std::swap_ranges(p + 20, p + 24, p + 24);
  PutBE(&c[0], 0);
  std::string message;
  ASSERT_EQ(ContentVerdict::kAccepted, Accept(&c, Hash(c), &message)) << message;
  EXPECT_EQ(1234, profile_.Score);
  EXPECT_EQ(3, profile_.Sparks);
  EXPECT_TRUE(ApplyDownloadedContent(storage_, c.data(), static_cast<uint32_t>(c.size()), &message))
      << message;
}

}  // namespace
