// The core platform library's own device objects: the null device "null:"
// and one drive device per letter "A:" to "Z:", each with the library's
// fourteen operations. Only these objects exist in the program (made on
// first use, gone at exit); the library's own file system that would queue
// requests on them is not carried, since nothing in the program starts it.
// The game's files go through the file-system manager instead.
//
// A drive reaches the machine's files only for the drive this machine has
// (C:, served from "/"); the other letters answer every open with -1.
// Threads: each device is safe to use from one thread at a time.
// Bad input: failures answer -1, 0 or false; nothing is logged.
#ifndef ZANVIL_SERVICES_FS_PLIM_DEVICES_INTERNAL_H_
#define ZANVIL_SERVICES_FS_PLIM_DEVICES_INTERNAL_H_

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace Plim {

// Open flags of the library's devices.
enum FileDeviceFlags : uint32_t {
  kFileReadOnly = 1u << 0,
  kFileCreateA = 1u << 1,  // with kFileCreateB: create always; alone: open or create
  kFileCreateB = 1u << 2,  // alone: truncate an existing file
  kFileUnbuffered = 1u << 3,
  kFileSequential = 1u << 4,
};

class FileDevice {
 public:
  explicit FileDevice(const char* name) : name_(name) {}
  virtual ~FileDevice() = default;
  virtual bool Start() { return true; }
  virtual void Stop() {}
  virtual int64_t Open(const char* path, uint32_t flags, uint32_t* word) = 0;  // handle or -1
  virtual void Close(int64_t handle) = 0;
  virtual int64_t Read(int64_t handle, void* buffer, int64_t count) = 0;
  virtual int64_t Write(int64_t handle, const void* buffer, int64_t count) = 0;
  // origin 0: from the start; 1: from the current position.
  virtual int64_t Seek(int64_t handle, int64_t offset, int origin) = 0;
  virtual int64_t Size(int64_t handle) = 0;
  virtual int32_t Reserved() { return 0; }
  virtual bool Delete(const char* path) = 0;
  virtual uint64_t FreeSpace(const char* path) = 0;
  const char* Name() const { return name_.c_str(); }
  virtual int64_t LargestTransfer() { return 0; }  // 0: no limit

 private:
  std::string name_;
};

class NullFileDevice : public FileDevice {
 public:
  NullFileDevice() : FileDevice("null:") {}
  int64_t Open(const char*, uint32_t, uint32_t*) override { return -1; }
  void Close(int64_t) override {}
  int64_t Read(int64_t, void*, int64_t) override { return 0; }
  int64_t Write(int64_t, const void*, int64_t) override { return 0; }
  int64_t Seek(int64_t, int64_t, int) override { return 0; }
  int64_t Size(int64_t) override { return 0; }
  bool Delete(const char*) override { return false; }
  uint64_t FreeSpace(const char*) override { return 0; }
};

class DriveFileDevice : public FileDevice {
 public:
  // `root` is the machine folder that serves the drive; empty: no such drive.
  DriveFileDevice(const char* name, std::string root);
  ~DriveFileDevice() override;
  int64_t Open(const char* path, uint32_t flags, uint32_t* word) override;
  void Close(int64_t handle) override;
  int64_t Read(int64_t handle, void* buffer, int64_t count) override;
  int64_t Write(int64_t handle, const void* buffer, int64_t count) override;
  int64_t Seek(int64_t handle, int64_t offset, int origin) override;
  int64_t Size(int64_t handle) override;
  bool Delete(const char* path) override;
  uint64_t FreeSpace(const char* path) override;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

FileDevice* GetNullFileDevice();
// 'A' to 'Z' (either case); null for anything else.
FileDevice* GetDriveFileDevice(char letter);

}  // namespace Plim

#endif  // ZANVIL_SERVICES_FS_PLIM_DEVICES_INTERNAL_H_
