/*
 * Exercises the manager through a scripted device whose reads can be frozen halfway, and through
 * the disk device on temporary folders, then calls the disk device and the wildcard matcher
 * directly. A manager test issues requests, blocks until they are final, and then inspects what
 * the device recorded on the worker thread. That wait is what makes the device's plain fields
 * readable from the test thread. Devices and requests live on the test's stack, so files are
 * closed and queues removed before they go out of scope.
 */
#include "services/fs/file_system.h"

#include <gtest/gtest.h>
#include <sched.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "services/fs/fs_testutil.h"
#include "services/fs/win32_device_internal.h"

namespace qn::core::filesystem {
namespace {

using testing::TempDir;

// A device whose reads can be held at a gate, recording the order in which
// reads ran (by the first byte of the caller's buffer as a tag).
class GateDevice : public Device {
 public:
  // The default block size is the largest 64-bit value, so a read reaches the device in one call;
  // a small one such as 30 makes the manager split it.
  explicit GateDevice(uint64_t blockSize = ~uint64_t{0}) : blockSize_(blockSize) { AddMountName("gate:"); }
  void* Open(const char* path, uint32_t, File**) override {
    // The device is its own handle, so every open file shares the one position. The exact compare
    // needs the path to arrive with its prefix and slash unchanged.
    return std::strcmp(path, "gate:/missing") == 0 ? nullptr : this;
  }
  void Close(void*) override {}
  uint64_t Read(void*, void* buffer, uint64_t count, Device*, void*) override {
    auto* bytes = static_cast<uint8_t*>(buffer);
    {
      std::lock_guard<std::mutex> guard(lock);
      // The tag has to be taken here, because the loop below overwrites the first byte with file
      // data.
      order.push_back(bytes[0]);
    }
    // Posted before the gate, so a test that has waited on it knows the worker is inside this read
    // and has taken the request off the queue.
    entered.Post(1);
    // The test sets this before issuing the read. Clearing it before the wait means one read is
    // held and those after it pass straight through.
    if (holdNext) {
      holdNext = false;
      gate.Wait(kWaitForever);
    }
    // Cuts the count at the 100-byte end: at position 90 a count of 30 gives 10, at 100 it gives
    // 0. The position must not exceed 100, since the subtraction is unsigned.
    const uint64_t n = count < 100 - position ? count : 100 - position;
    // Each byte holds its own file offset, so a test can tell from the value alone where the data
    // came from.
    for (uint64_t i = 0; i < n; ++i) bytes[i] = static_cast<uint8_t>(position + i);
    position += n;
    ++reads;
    return n;
  }
  // The origin is ignored; offsets are taken as absolute.
  uint64_t Seek(void*, uint64_t offset, int, Device*, void*) override { return position = offset; }
  uint64_t GetSize(void*) override { return 100; }
  uint64_t GetBlockSize() override { return blockSize_; }

  // Guards `order`, which the worker appends to; the tests read the list once the requests have
  // finished.
  std::mutex lock;
  std::vector<int> order;
  Semaphore entered{0};
  Semaphore gate{0};
  bool holdNext = false;
  int reads = 0;
  // Belongs to the device, not to a handle, so two files open at once would move each other's
  // place.
  uint64_t position = 0;

 private:
  uint64_t blockSize_;
};

class FileSystemTest : public ::testing::Test {
 protected:
  // The manager is one per process, so each test makes a fresh one and destroys it; no search path
  // or device carries over.
  void SetUp() override { manager = Manager::Init(ManagerParameters()); }
  void TearDown() override { Manager::Destroy(); }

  // The request is a local, so this relies on GetFile blocking until the open is final. A failed
  // open gives null.
  File* OpenBlocking(const std::string& path, uint32_t mode = 0) {
    Request request;
    manager->Open(path.c_str(), mode, nullptr, 0, nullptr, &request);
    return manager->GetFile(&request);
  }
  void CloseBlocking(File* file) {
    Request request;
    manager->Close(&request, file, nullptr, nullptr, 0);
    // The wait keeps the local request alive until the worker has finished with it.
    manager->Wait(kWaitForever, &request);
  }

  Manager* manager = nullptr;
  // Destroyed after TearDown has ended the manager, so the folder outlasts the workers that may
  // use it.
  TempDir dir;
};

// The first read holds the worker while four more queue up with priorities 1, 5, 5 and 0. Raising
// the last to 5 places it behind the two fives already there, so the tags come out as 9, 5, 6, 2,
// 1.
TEST_F(FileSystemTest, ReadsRunByPriorityThenArrival) {
  GateDevice device;
  DeviceQueue* queue = manager->AddDevice(&device, 0);
  File* file = OpenBlocking("gate:/x");
  ASSERT_NE(file, nullptr);

  // The first byte of each buffer is the tag the device records for that read.
  uint8_t buffers[5][4] = {{9}, {1}, {5}, {6}, {2}};
  Request requests[5];
  device.holdNext = true;
  manager->Read(&requests[0], file, buffers[0], 0, 4, nullptr, nullptr, 0);
  device.entered.Wait(kWaitForever);  // the worker is busy with the first
  manager->Read(&requests[1], file, buffers[1], 0, 4, nullptr, nullptr, 1);
  manager->Read(&requests[2], file, buffers[2], 0, 4, nullptr, nullptr, 5);
  manager->Read(&requests[3], file, buffers[3], 0, 4, nullptr, nullptr, 5);
  manager->Read(&requests[4], file, buffers[4], 0, 4, nullptr, nullptr, 0);
  // A deadline of 0 polls; with the gate shut this request cannot have started.
  EXPECT_EQ(manager->GetStatus(0, &requests[1]), kStatusIssued) << "polling does not wait";
  manager->SetPriority(&requests[0], 50);  // already running: keeps its place
  manager->SetPriority(&requests[4], 5);   // queued: goes behind the other fives
  // Opened after all requests and priority changes are in, otherwise the worker could drain the
  // list before the order is settled.
  device.gate.Post(1);
  for (auto& r : requests) EXPECT_EQ(manager->GetStatus(kWaitForever, &r), kStatusDone);
  EXPECT_EQ(device.order, (std::vector<int>{9, 5, 6, 2, 1}));
  CloseBlocking(file);
  // The queue points at the device on this stack frame, so it must go before the device does.
  manager->RemoveDevice(queue);
}

// A gate device whose opens and closes only look at memory, recording the
// thread each ran on.
class InMemoryGateDevice : public GateDevice {
 public:
  bool OpensInMemory() const override { return true; }
  void* Open(const char* path, uint32_t mode, File** parent) override {
    // Written without the lock; tests read it after the open's status is final.
    openThread = std::this_thread::get_id();
    return GateDevice::Open(path, mode, parent);
  }
  void Close(void*) override {
    std::lock_guard<std::mutex> guard(lock);
    closeThread = std::this_thread::get_id();
    // A close leaves -1 in the order list, a value no read tag can have because tags are single
    // unsigned bytes.
    order.push_back(-1);
  }
  std::thread::id openThread;
  std::thread::id closeThread;
};

TEST_F(FileSystemTest, InMemoryOpensAndClosesSkipAnIdleWorkerButNeverOvertakeARequest) {
  InMemoryGateDevice device;
  DeviceQueue* queue = manager->AddDevice(&device, 0);
  const std::thread::id caller = std::this_thread::get_id();

  // A callback runs on the worker, so the request goes there (and starts it).
  Request withCallback;
  // The missing path makes the open fail, so there is no file to close, while the callback still
  // forces the trip through the worker.
  manager->Open("gate:/missing", 0, [](Request*) {}, 0, nullptr, &withCallback);
  EXPECT_EQ(manager->GetStatus(kWaitForever, &withCallback), kStatusOpenFailed);
  EXPECT_NE(device.openThread, caller);

  // Idle worker, no callback: done before the call returns, on this thread.
  Request request;
  // The worker counts as idle already: the active count drops before a waiter can see its request
  // finished, so the wait above leaves no race here.
  manager->Open("gate:/x", 0, nullptr, 0, nullptr, &request);
  // Reads the status without waiting, since a wait would hide an open that had been handed to the
  // worker.
  EXPECT_EQ(request.status.load(), kStatusDone);
  EXPECT_EQ(device.openThread, caller);
  File* file = manager->GetFile(&request);
  ASSERT_NE(file, nullptr);
  manager->Close(&request, file, nullptr, nullptr, 0);
  EXPECT_EQ(request.status.load(), kStatusDone);
  EXPECT_EQ(device.closeThread, caller);

  // A close issued behind a read still at the gate waits for it.
  file = OpenBlocking("gate:/x");
  ASSERT_NE(file, nullptr);
  uint8_t buffer[4] = {7};
  // Drops the -1 left by the first close, so the final compare sees this read and close alone.
  device.order.clear();
  Request read;
  device.holdNext = true;
  manager->Read(&read, file, buffer, 0, sizeof(buffer), nullptr, nullptr, 0);
  // From here the worker is stuck in the read until the gate opens, which makes the status check
  // on the close below dependable.
  device.entered.Wait(kWaitForever);
  Request close;
  manager->Close(&close, file, nullptr, nullptr, 0);
  EXPECT_EQ(close.status.load(), kStatusIssued);
  device.gate.Post(1);
  EXPECT_EQ(manager->GetStatus(kWaitForever, &close), kStatusDone);
  EXPECT_EQ(manager->GetBytesTransferred(&read), sizeof(buffer));
  // The tag 7 before -1 shows that the close ran after the read, and the thread check shows that
  // the worker ran it.
  EXPECT_EQ(device.order, (std::vector<int>{7, -1}));
  EXPECT_NE(device.closeThread, caller);
  manager->RemoveDevice(queue);
}

// With blocks of 30, a read of 200 bytes at offset 10 runs at 10, 40 and 70 for 90 bytes. The
// fourth call starts at 100 and returns 0, which ends the request with 110 bytes still unfilled.
TEST_F(FileSystemTest, ReadsAreSplitByBlockSizeAndStopAtTheEnd) {
  GateDevice device(30);
  DeviceQueue* queue = manager->AddDevice(&device, 0);
  File* file = OpenBlocking("gate:/x");
  ASSERT_NE(file, nullptr);
  EXPECT_EQ(file->size, 100u);
  std::vector<uint8_t> buffer(200, 0xEE);
  Request request;
  manager->Read(&request, file, buffer.data(), 10, 200, nullptr, nullptr, 0);
  EXPECT_EQ(manager->GetBytesTransferred(&request), 90u);
  EXPECT_EQ(device.reads, 4);  // 30 + 30 + 30 + a short one at the end
  EXPECT_EQ(buffer[0], 10);
  EXPECT_EQ(buffer[89], 99);
  // The fill value just past the transferred bytes shows that a short read leaves the rest of the
  // buffer alone.
  EXPECT_EQ(buffer[90], 0xEE);

  device.reads = 0;
  // A read of no bytes must complete as done without reaching the device.
  manager->Read(&request, file, buffer.data(), 0, 0, nullptr, nullptr, 0);
  EXPECT_EQ(manager->GetBytesTransferred(&request), 0u);
  EXPECT_EQ(request.status.load(), kStatusDone);
  EXPECT_EQ(device.reads, 0);
  CloseBlocking(file);
  manager->RemoveDevice(queue);
}

TEST_F(FileSystemTest, OpensOnDiskWithAnyCaseAndEitherSeparator) {
  const auto bytes = testing::Pattern(5000, 1);
  dir.Write("Data/Sub/File.bin", bytes);
  File* file = OpenBlocking(dir.GamePath("data\\SUB\\file.BIN"));
  ASSERT_NE(file, nullptr);
  EXPECT_EQ(file->size, 5000u);
  std::vector<uint8_t> buffer(6000);
  Request request;
  int called = 0;
  // The callback adds to a plain int on the worker. That works because waiters return after the
  // callback has, so the value is settled when it is checked.
  manager->Read(
      &request, file, buffer.data(), 1000, 6000, [](Request* r) { ++*static_cast<int*>(r->context); },
      &called, 0);
  EXPECT_EQ(manager->GetBytesTransferred(&request), 4000u) << "short read at the end of the file";
  EXPECT_EQ(called, 1);
  EXPECT_TRUE(std::equal(bytes.begin() + 1000, bytes.end(), buffer.begin()));
  CloseBlocking(file);

  Request missing;
  manager->Open(dir.GamePath("nothing.bin").c_str(), 0, nullptr, 0, nullptr, &missing);
  EXPECT_EQ(manager->GetStatus(kWaitForever, &missing), kStatusOpenFailed);
  // A failed open leaves no file on the request, so there is nothing to close.
  EXPECT_EQ(missing.file, nullptr);
}

TEST_F(FileSystemTest, WritesGrowTheFile) {
  File* file = OpenBlocking(dir.GamePath("out.bin"), kOpenWrite | kOpenCreateAlways);
  ASSERT_NE(file, nullptr);
  const char text[] = "hello";
  Request request;
  // Writes past the end of an empty file: offset 3 plus 5 bytes gives size 8. The count of 5
  // leaves out the terminator of the text.
  manager->Write(&request, file, text, 3, 5, nullptr, nullptr, 0);
  EXPECT_EQ(manager->GetBytesTransferred(&request), 5u);
  EXPECT_EQ(file->size, 8u);
  CloseBlocking(file);
  const auto written = testing::ReadAll(dir.path() + "/out.bin");
  EXPECT_EQ(std::string(written.begin() + 3, written.end()), "hello");
}

// A prefix that names no device answers null, while a path without any prefix answers the null
// queue. The full path gets the default directory in front, a leading dot and separator are
// dropped, and a rooted path lands on C:.
TEST_F(FileSystemTest, ResolvesDevicesByPrefix) {
  std::string full;
  EXPECT_EQ(manager->ResolveDevice("D:/x", nullptr), nullptr) << "no drive D on this machine";
  EXPECT_NE(manager->ResolveDevice("c:\\x", nullptr), nullptr);
  EXPECT_EQ(manager->ResolveDevice("x/y", &full), manager->NullQueue());
  EXPECT_EQ(full, manager->DefaultDirectory() + "/x/y");
  manager->ResolveDevice(".\\z", &full);
  EXPECT_EQ(full, manager->DefaultDirectory() + "/z");
  manager->ResolveDevice("/top", &full);
  EXPECT_EQ(full, "C:/top");

  Request request;
  // An unresolvable device still completes the request, so a caller waiting on it is released.
  manager->Open("D:/x", 0, nullptr, 0, nullptr, &request);
  EXPECT_EQ(manager->GetStatus(kWaitForever, &request), kStatusOpenFailed);
}

// Both folders hold a.txt, with 5 and 6 bytes, so a size of 5 proves the first item won. The file
// b.txt exists in the second folder alone, so finding it proves the search goes on after a miss.
TEST_F(FileSystemTest, RelativePathsFollowTheSearchPathInOrder) {
  TempDir second;
  dir.Write("a.txt", "first");
  second.Write("a.txt", "second");
  second.Write("b.txt", "only");
  // The second item ends in a separator, which must not spoil the joined path.
  ASSERT_TRUE(manager->SetSearchPath((dir.GamePath() + ";" + second.GamePath() + "\\").c_str()));
  for (const auto& [name, size] : {std::pair<const char*, uint64_t>{"a.txt", 5}, {"./b.txt", 4}}) {
    File* file = OpenBlocking(name);
    ASSERT_NE(file, nullptr) << name;
    EXPECT_EQ(file->size, size) << name;
    CloseBlocking(file);
  }
  Device* device = nullptr;
  void* handle = manager->OpenOnCaller("b.txt", 0, &device);
  ASSERT_NE(handle, nullptr);
  // OpenOnCaller gives a raw device handle and no File, so it is closed on the device that
  // answered.
  device->Close(handle);
  EXPECT_EQ(manager->OpenOnCaller("c.txt", 0, &device), nullptr);
}

// A separator removed before a ';' comes back as '/' when the items are joined, but one at the
// very end is lost. Removal takes out the "big:" item wherever it stands and leaves drive items,
// even for a drive that does not exist.
TEST_F(FileSystemTest, SearchPathEditing) {
  struct Case {
    const char* set;
    const char* prepend;  // or null
    bool removeArchive;
    // The expected answer of the removal, looked at when removeArchive is set.
    bool removed;
    const char* expected;
  } cases[] = {
      {"C:\\game", "big:", false, false, "big:;C:\\game"},
      {"big:;C:\\game", nullptr, true, true, "C:\\game"},
      {"C:\\game;big:", nullptr, true, true, "C:\\game"},
      {"C:\\game;D:\\x", nullptr, true, false, "C:\\game;D:\\x"},
      {"C:\\game\\;D:\\x", nullptr, false, false, "C:\\game/;D:\\x"},
      {"C:\\game\\", nullptr, false, false, "C:\\game"},
      {"C:\\game\\;big:", nullptr, true, true, "C:\\game"},
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(manager->SetSearchPath(c.set)) << c.set;
    if (c.prepend != nullptr) {
      EXPECT_TRUE(manager->PrependSearchPath(c.prepend));
    }
    if (c.removeArchive) {
      EXPECT_EQ(manager->RemoveArchiveSearchPath(), c.removed) << c.set;
    }
    EXPECT_EQ(manager->GetSearchPath(), c.expected) << c.set;
  }
}

TEST_F(FileSystemTest, SearchPathLimitsAreRefused) {
  ASSERT_TRUE(manager->SetSearchPath("a;b;c;d"));
  EXPECT_FALSE(manager->SetSearchPath("a;b;c;d;e"));
  // The path already has four items, so a fifth is refused at the front as well.
  EXPECT_FALSE(manager->PrependSearchPath("big:"));
  // A single item passes the entry limit, but 1024 characters are refused by the default buffer of
  // 1024.
  EXPECT_FALSE(manager->SetSearchPath(std::string(1024, 'x').c_str()));
  EXPECT_EQ(manager->GetSearchPath(), "a;b;c;d") << "a refused path leaves the old one";
  GateDevice device;
  // These two names have 16 and 15 characters, one on each side of the limit.
  EXPECT_FALSE(device.AddMountName("a-name-of-16-chr"));
  EXPECT_TRUE(device.AddMountName("name-of-15-char"));
}

TEST_F(FileSystemTest, RemovingDevices) {
  GateDevice device;
  DeviceQueue* queue = manager->AddDevice(&device, 0);
  File* file = OpenBlocking("gate:/x");  // starts the worker
  ASSERT_NE(file, nullptr);
  CloseBlocking(file);
  // The worker keeps running after its last file is closed; removing the device is what ends it.
  EXPECT_TRUE(queue->IsRunning());
  ASSERT_TRUE(manager->SetSearchPath("gate:"));
  EXPECT_TRUE(manager->RemoveDevice(queue));
  Device* found = nullptr;
  EXPECT_EQ(manager->OpenOnCaller("x", 0, &found), nullptr) << "the search entry lost its device";
  EXPECT_FALSE(manager->RemoveDevice(queue));
  EXPECT_EQ(manager->ResolveDevice("gate:/x", nullptr), nullptr);
}

// Each caller sleeps on its queue's completion word and must come back for
// its own request only, whatever the others do meanwhile.
TEST_F(FileSystemTest, ManyCallersEachGetTheirOwnRequest) {
  const auto bytes = testing::Pattern(4096, 5);
  dir.Write("shared.bin", bytes);
  const std::string path = dir.GamePath("shared.bin");
  std::vector<std::thread> callers;
  std::atomic<int> wrong{0};
  for (int t = 0; t < 4; ++t) {
    callers.emplace_back([&, t] {
      File* file = OpenBlocking(path);
      if (file == nullptr) {
        // Counted instead of asserted, because a fatal assertion here would leave just this lambda
        // and not the test.
        ++wrong;
        return;
      }
      for (int i = 0; i < 300; ++i) {
        // Offsets stay below 4000, so offset plus 16 fits in the 4096 bytes and any short count is
        // a real error. Each thread walks its own range: thread 1 starts at 900, thread 2 at 1800.
        const uint64_t offset = static_cast<uint64_t>((t * 300 + i) * 3 % 4000);
        uint8_t got[16] = {};
        Request request;
        // The thread number is also the priority, so requests of different callers overtake each
        // other in the queue.
        manager->Read(&request, file, got, offset, sizeof(got), nullptr, nullptr, t);
        if (manager->GetBytesTransferred(&request) != sizeof(got) ||
            !std::equal(got, got + sizeof(got), bytes.begin() + static_cast<std::ptrdiff_t>(offset))) {
          ++wrong;
        }
      }
      CloseBlocking(file);
    });
  }
  for (std::thread& caller : callers) caller.join();
  EXPECT_EQ(wrong.load(), 0);
}

// The caller and the workers confined to one processor: a waiting thread
// that kept the processor would hold up the worker it waits for, and the
// worker's watch for more work the caller. Every request must still finish.
TEST_F(FileSystemTest, RequestsFinishWhenCallerAndWorkersShareOneProcessor) {
  cpu_set_t before;
  ASSERT_EQ(sched_getaffinity(0, sizeof(before), &before), 0);
  cpu_set_t one;
  CPU_ZERO(&one);
  CPU_SET(sched_getcpu(), &one);
  // Affinity applies to the calling thread and is inherited by threads it creates, so the
  // fixture's existing workers are unaffected.
  ASSERT_EQ(sched_setaffinity(0, sizeof(one), &one), 0);
  // A manager made now starts its workers on this processor.
  Manager::Destroy();
  manager = Manager::Init(ManagerParameters());

  const auto bytes = testing::Pattern(300, 9);
  dir.Write("one.bin", bytes);
  const std::string path = dir.GamePath("one.bin");
  int good = 0;
  for (int i = 0; i < 500; ++i) {
    File* file = OpenBlocking(path);
    if (file == nullptr) break;
    uint8_t got[100] = {};
    Request request;
    // The highest offset is 199, and 199 + 100 = 299 still fits in the 300-byte file, so each read
    // must be full.
    manager->Read(&request, file, got, static_cast<uint64_t>(i % 200), sizeof(got), nullptr, nullptr, 0);
    if (manager->GetBytesTransferred(&request) == sizeof(got) &&
        std::equal(got, got + sizeof(got), bytes.begin() + i % 200)) {
      ++good;
    }
    CloseBlocking(file);
  }
  EXPECT_EQ(good, 500);
  Manager::Destroy();
  // Restored before the next manager is made, so that its workers are not confined too; TearDown
  // then destroys that manager.
  ASSERT_EQ(sched_setaffinity(0, sizeof(before), &before), 0);
  manager = Manager::Init(ManagerParameters());
}

TEST(Win32DeviceTest, OpenModes) {
  TempDir dir;
  dir.Write("f.txt", "content");
  Win32Device device("D:", dir.path());
  const struct {
    const char* path;
    uint32_t mode;
    bool opens;
    uint64_t sizeAfter;
  } cases[] = {
      {"D:/f.txt", 0, true, 7},
      {"\\F.TXT", kOpenWrite, true, 7},
      {"D:/f.txt", kOpenCreateNew, false, 7},
      {"D:/new.txt", kOpenTruncate, false, 0},
      {"D:/f.txt", kOpenCreateAlways, true, 0},
      {"\\\\server\\share\\f.txt", 0, false, 0},
  };
  // The cases share one folder and run in order: the file keeps its 7 bytes until create-always
  // empties it, so that case follows those expecting 7. Create-new refuses an existing file,
  // truncate refuses a missing one, and a server share path is refused.
  for (const auto& c : cases) {
    void* handle = device.Open(c.path, c.mode, nullptr);
    EXPECT_EQ(handle != nullptr, c.opens) << c.path << " mode " << c.mode;
    if (handle != nullptr) {
      EXPECT_EQ(device.GetSize(handle), c.sizeAfter) << c.path;
      device.Close(handle);
    }
  }
}

// Seeking to 0 on a fresh handle costs no system seek, the first seek to 10 costs one and its
// repeat none. Reading one byte moves the recorded position to 11, so the seek to 11 is free as
// well.
TEST(Win32DeviceTest, SeeksToTheRecordedPositionSkipTheSystem) {
  TempDir dir;
  dir.Write("f.bin", testing::Pattern(64, 3));
  Win32Device device("D:", dir.path());
  void* handle = device.Open("D:/f.bin", 0, nullptr);
  ASSERT_NE(handle, nullptr);
  EXPECT_EQ(device.Seek(handle, 0, 0, nullptr, nullptr), 0u);
  EXPECT_EQ(device.SystemSeekCount(), 0u);
  device.Seek(handle, 10, 0, nullptr, nullptr);
  device.Seek(handle, 10, 0, nullptr, nullptr);
  EXPECT_EQ(device.SystemSeekCount(), 1u);
  uint8_t byte = 0;
  // A read of no bytes must leave the position at 10, or the next read would return another byte.
  EXPECT_EQ(device.Read(handle, &byte, 0, nullptr, nullptr), 0u);
  EXPECT_EQ(device.Read(handle, &byte, 1, nullptr, nullptr), 1u);
  EXPECT_EQ(byte, testing::Pattern(64, 3)[10]);
  device.Seek(handle, 11, 0, nullptr, nullptr);
  EXPECT_EQ(device.SystemSeekCount(), 1u) << "the read moved the recorded position";
  device.Close(handle);
}

// Reads come from the file at the recorded position, whatever the writes
// before them did to the stream.
TEST(Win32DeviceTest, ReadsAndWritesInterleaved) {
  TempDir dir;
  dir.Write("f.bin", "0123456789");
  Win32Device device("D:", dir.path());
  void* handle = device.Open("D:/f.bin", kOpenWrite, nullptr);
  ASSERT_NE(handle, nullptr);
  char got[8] = {};
  // Reads and writes share one position: 3 bytes read put it at 3, the two written there move it
  // to 5, and the next read gives "56".
  EXPECT_EQ(device.Read(handle, got, 3, nullptr, nullptr), 3u);
  EXPECT_EQ(std::string(got, 3), "012");
  EXPECT_EQ(device.Write(handle, "ab", 2, nullptr, nullptr), 2u);  // at 3
  EXPECT_EQ(device.Read(handle, got, 2, nullptr, nullptr), 2u);
  EXPECT_EQ(std::string(got, 2), "56");
  device.Seek(handle, 9, 0, nullptr, nullptr);
  // Starts on the last of 10 bytes, so it replaces one and adds two, for a size of 12.
  EXPECT_EQ(device.Write(handle, "XYZ", 3, nullptr, nullptr), 3u);
  EXPECT_EQ(device.GetSize(handle), 12u);
  device.Seek(handle, 2, 0, nullptr, nullptr);
  EXPECT_EQ(device.Read(handle, got, 8, nullptr, nullptr), 8u);
  EXPECT_EQ(std::string(got, 8), "2ab5678X");
  // The previous read ended at 10, leaving 2 of the 12 bytes.
  EXPECT_EQ(device.Read(handle, got, 8, nullptr, nullptr), 2u) << "short at the end";
  device.Close(handle);
  const auto written = testing::ReadAll(dir.path() + "/f.bin");
  EXPECT_EQ(std::string(written.begin(), written.end()), "012ab5678XYZ");
}

// Seeks only record the position; a write that follows one, also straight
// after another write, must still land at the place sought.
TEST(Win32DeviceTest, WritesAfterSeeksLandWhereSought) {
  TempDir dir;
  dir.Write("f.bin", "0123456789");
  Win32Device device("D:", dir.path());
  void* handle = device.Open("D:/f.bin", kOpenWrite, nullptr);
  ASSERT_NE(handle, nullptr);
  // Writes "ab" at 0, "cd" at 6 and "Z" at 1, which turns the digits into "aZ2345cd89".
  EXPECT_EQ(device.Write(handle, "ab", 2, nullptr, nullptr), 2u);
  EXPECT_EQ(device.Seek(handle, 6, 0, nullptr, nullptr), 6u);
  EXPECT_EQ(device.Write(handle, "cd", 2, nullptr, nullptr), 2u);
  device.Seek(handle, 1, 0, nullptr, nullptr);
  EXPECT_EQ(device.Write(handle, "Z", 1, nullptr, nullptr), 1u);
  char got[4] = {};
  // The last write ended at 2, so the read must carry on from there and not from the end of the
  // earlier write at 6.
  EXPECT_EQ(device.Read(handle, got, 4, nullptr, nullptr), 4u);
  EXPECT_EQ(std::string(got, 4), "2345");
  device.Close(handle);
  const auto written = testing::ReadAll(dir.path() + "/f.bin");
  EXPECT_EQ(std::string(written.begin(), written.end()), "aZ2345cd89");
}

TEST(Win32DeviceTest, FoldersAndEnumeration) {
  TempDir dir;
  Win32Device device("D:", dir.path());
  EXPECT_TRUE(device.MakeDir("D:/Levels"));
  EXPECT_FALSE(device.MakeDir("D:/levels")) << "exists already, in another case";
  dir.Write("Levels/one.big", "1");
  dir.Write("Levels/two.BIG", "22");
  dir.Write("Levels/three.txt", "333");
  FindData data;
  void* find = device.FindFirst("D:\\levels\\*.big", &data);
  ASSERT_NE(find, nullptr);
  // FindFirst has already filled in the first match, so it is stored before FindNext overwrites
  // the data.
  std::vector<std::string> names{data.name};
  while (device.FindNext(find, &data)) names.push_back(data.name);
  EXPECT_TRUE(device.FindClose(find));
  // The pattern matches in any case, but names come back as they are spelled on disk. The compare
  // also fixes their order.
  EXPECT_EQ(names, (std::vector<std::string>{"one.big", "two.BIG"}));
  // No match answers null, so there is no find handle to close.
  EXPECT_EQ(device.FindFirst("D:/levels/*.none", &data), nullptr);
  find = device.FindFirst("D:/L*", &data);
  ASSERT_NE(find, nullptr);
  EXPECT_STREQ(data.name, "Levels");
  EXPECT_EQ(data.attributes & kFindDirectory, kFindDirectory);
  EXPECT_NE(data.lastWriteTime, 0u);
  device.FindClose(find);

  EXPECT_TRUE(device.Rename("D:/levels/one.big", "D:/levels/uno.big"));
  // The existing file is spelled two.BIG; a rename must see the clash despite the case and not
  // replace it.
  EXPECT_FALSE(device.Rename("D:/levels/uno.big", "D:/levels/two.big")) << "target exists";
  EXPECT_FALSE(device.RemoveDir("D:/levels")) << "not empty";
  for (const char* name : {"uno.big", "TWO.big", "three.txt"}) {
    EXPECT_TRUE(device.Delete((std::string("D:/levels/") + name).c_str())) << name;
  }
  EXPECT_TRUE(device.RemoveDir("D:/LEVELS"));
  // The folder itself is gone by now, and a delete inside it answers false.
  EXPECT_FALSE(device.Delete("D:/levels/uno.big"));
}

TEST(WildcardTest, Matches) {
  const struct {
    const char* name;
    const char* pattern;
    // When set, letter case is ignored: "ABC" matches "a*" with it and fails without.
    bool fold;
    bool match;
  } cases[] = {
      {"abc", "abc*", false, true}, {"ac", "a*c", false, true},      {"abc", "a?c", false, true},
      {"ABC", "a*", true, true},    {"ABC", "a*", false, false},     {"abd", "a*c", false, false},
      {"", "*", false, true},       {"x.big", "*.big", false, true},
  };
  for (const auto& c : cases) {
    // The name comes first and the pattern second. A '*' may stand for nothing, as in "abc"
    // against "abc*", while '?' stands for one character.
    EXPECT_EQ(WildcardMatch(c.name, c.pattern, c.fold), c.match) << c.pattern;
  }
}

}  // namespace
}  // namespace qn::core::filesystem
