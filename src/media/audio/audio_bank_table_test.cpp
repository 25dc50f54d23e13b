/*
 * Checks that the slots of AudioBankTable stay in step with the banks the sound engine holds. Each
 * test starts the engine afresh, activates small made-up banks and compares the table's slots and
 * answers with the engine's list of loaded banks. The resource entry is passed as null throughout,
 * since the table does not use it.
 */
#include "media/audio/audio_bank_table.h"

#include <gtest/gtest.h>

#include <vector>

#include "platform/soundkit/sound_kit.h"

namespace sk = platform::soundkit;

namespace {

class AudioBankTableTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(sk::kSuccess, sk::Init(sk::InitSettings(), sk::PlatformInitSettings())); }
  void TearDown() override { sk::Term(); }
  // The id goes into the first four bytes, lowest first, followed by one filler byte: Bank(1000)
  // gives E8 03 00 00 AB, the 5 bytes passed to Activate.
  static std::vector<uint8_t> Bank(uint32_t id) {
    return {static_cast<uint8_t>(id), static_cast<uint8_t>(id >> 8), static_cast<uint8_t>(id >> 16),
            static_cast<uint8_t>(id >> 24), 0xAB};
  }
  AudioBankTable table_;
};

TEST_F(AudioBankTableTest, BanksLoadOnActivationAndUnloadOnDeactivation) {
  std::vector<uint8_t> a = Bank(11), b = Bank(22);
  EXPECT_TRUE(table_.Activate(a.data(), 5, nullptr));
  EXPECT_TRUE(table_.Activate(b.data(), 5, nullptr));
  EXPECT_EQ((std::vector<sk::BankId>{11, 22}), sk::LoadedBanks());
  EXPECT_EQ(a.data(), table_.keys[0]);
  EXPECT_EQ(22u, table_.bankIds[1]);
  EXPECT_TRUE(table_.Deactivate(a.data(), 5, nullptr));
  EXPECT_EQ((std::vector<sk::BankId>{22}), sk::LoadedBanks());
  EXPECT_EQ(nullptr, table_.keys[0]);
  // Data never activated: no engine call.
  const size_t records = sk::Transcript().size();
  EXPECT_FALSE(table_.Deactivate(a.data(), 5, nullptr));
  EXPECT_EQ(records, sk::Transcript().size());
}

TEST_F(AudioBankTableTest, ARefusedBankIsNotRememberedButStaysActive) {
  std::vector<uint8_t> a = Bank(33);
  sk::test::FailNext(sk::test::Op::kLoadBank);
  EXPECT_TRUE(table_.Activate(a.data(), 5, nullptr));
  EXPECT_TRUE(sk::LoadedBanks().empty());
  // No slot was taken for the refused bank, so there is nothing to free.
  EXPECT_FALSE(table_.Deactivate(a.data(), 5, nullptr));
}

TEST_F(AudioBankTableTest, ABankBeyondTheLastSlotIsUnloadedAtOnce) {
  std::vector<std::vector<uint8_t>> banks;
  // Runs to kSlots inclusive, making 129 banks with ids 1000 to 1128, one more than fits.
  for (uint32_t i = 0; i <= AudioBankTable::kSlots; ++i) banks.push_back(Bank(1000 + i));
  for (int i = 0; i < AudioBankTable::kSlots; ++i) ASSERT_TRUE(table_.Activate(banks[i].data(), 5, nullptr));
  EXPECT_FALSE(table_.Activate(banks.back().data(), 5, nullptr));
  // Still 128: the extra bank was loaded first and then unloaded again.
  EXPECT_EQ(static_cast<size_t>(AudioBankTable::kSlots), sk::LoadedBanks().size());
  EXPECT_FALSE(table_.Deactivate(banks.back().data(), 5, nullptr));
  // The slots are untouched: every tracked bank can still be unloaded.
  for (int i = 0; i < AudioBankTable::kSlots; ++i)
    ASSERT_TRUE(table_.Deactivate(banks[i].data(), 5, nullptr));
  EXPECT_TRUE(sk::LoadedBanks().empty());
}

}  // namespace
