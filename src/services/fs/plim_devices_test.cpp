/*
 * Checks the null device's fixed answers, the letter lookup and one file's life on drive C: from
 * creation to deletion. The second test works on the real file system inside a temporary folder,
 * through the shared C: device.
 */
#include <gtest/gtest.h>

#include <string>

#include "services/fs/fs_testutil.h"
#include "services/fs/plim_devices_internal.h"

namespace Plim {
namespace {

using qn::core::filesystem::testing::TempDir;

TEST(PlimDevicesTest, NullDeviceAndTheDriveTable) {
  FileDevice* null = GetNullFileDevice();
  EXPECT_STREQ(null->Name(), "null:");
  EXPECT_EQ(null->Open("x", 0, nullptr), -1);
  EXPECT_EQ(null->Read(0, nullptr, 10), 0);
  EXPECT_EQ(null->LargestTransfer(), 0);
  EXPECT_STREQ(GetDriveFileDevice('a')->Name(), "A:");
  EXPECT_STREQ(GetDriveFileDevice('Z')->Name(), "Z:");
  EXPECT_EQ(GetDriveFileDevice('?'), nullptr);
  EXPECT_EQ(GetDriveFileDevice('D')->Open("\\anything", 0, nullptr), -1) << "no drive D here";
}

TEST(PlimDevicesTest, DriveFlagsAndTransfers) {
  TempDir dir;
  FileDevice* c = GetDriveFileDevice('C');
  const std::string path = dir.path() + "/f.bin";  // rooted: taken on C:
  // The order matters: the first two cases need the file to be missing, the third creates it and
  // the last two find it there.
  const struct {
    uint32_t flags;
    bool opens;
  } cases[] = {
      {kFileReadOnly, false},               // open existing: missing
      {kFileCreateB, false},                // truncate existing: missing
      {kFileCreateA, true},                 // open or create
      {kFileReadOnly, true},                // exists now
      {kFileCreateA | kFileCreateB, true},  // create always
  };
  for (const auto& k : cases) {
    const int64_t handle = c->Open(path.c_str(), k.flags, nullptr);
    EXPECT_EQ(handle >= 0, k.opens) << k.flags;
    if (handle >= 0) c->Close(handle);
  }
  const int64_t handle = c->Open(path.c_str(), 0, nullptr);
  ASSERT_GE(handle, 0);
  EXPECT_EQ(c->Write(handle, "abcdef", 6), 6);
  EXPECT_EQ(c->Size(handle), 6);
  EXPECT_EQ(c->Seek(handle, 1, 0), 1);
  EXPECT_EQ(c->Seek(handle, 2, 1), 3);
  char buffer[8] = {};
  // Seeking to 1 and then 2 further leaves the position at 3, so only 3 of the 6 bytes remain for
  // a read of 8; the zeroed buffer ends the string.
  EXPECT_EQ(c->Read(handle, buffer, 8), 3);
  EXPECT_STREQ(buffer, "def");
  c->Close(handle);
  EXPECT_GT(c->FreeSpace(dir.path().c_str()), 0u);
  EXPECT_TRUE(c->Delete(path.c_str()));
  EXPECT_FALSE(c->Delete(path.c_str()));
}

}  // namespace
}  // namespace Plim
