// The disk device: one per drive, reaching the machine's own files through
// the C and C++ standard libraries; reads go straight from the system into
// the caller's buffer (pread at the recorded position). A drive ("C:") is
// served from a root folder of this machine ("/" for the game's own drive).
// Paths take the game's rules: '\\' or '/' separate components, and every
// component is matched against the real folder without regard to ASCII case
// when no exact name exists. A path starting with a separator is taken from
// the drive's root; any other path without the drive prefix from the
// process's current folder.
//
// Threads: the device's operations run on its drive's worker, one request at
// a time; the enumeration, delete and folder calls run on the caller's thread.
// Bad input: every failure answers null, 0 or false; nothing is logged. Network
// paths (two leading backslashes) cannot be reached here and fail to open.
#ifndef ZANVIL_SERVICES_FS_WIN32_DEVICE_INTERNAL_H_
#define ZANVIL_SERVICES_FS_WIN32_DEVICE_INTERNAL_H_

#include <cstdint>
#include <string>

#include "services/fs/file_system.h"

namespace qn::core::filesystem {

class Win32Device : public Device {
 public:
  // `mountName` is the drive ("C:"); `rootFolder` the folder that serves it.
  // Handles come from `allocator` (null: the standard library).
  Win32Device(const char* mountName, std::string rootFolder, IAllocator* allocator = nullptr);

  void* Open(const char* path, uint32_t mode, File** parent) override;
  void Close(void* handle) override;
  uint64_t Read(void* handle, void* buffer, uint64_t count, Device* rootDevice, void* rootHandle) override;
  uint64_t Write(void* handle, const void* buffer, uint64_t count, Device* rootDevice,
                 void* rootHandle) override;
  uint64_t Seek(void* handle, uint64_t offset, int origin, Device* rootDevice, void* rootHandle) override;
  uint64_t GetSize(void* handle) override;
  bool SetSize(void* handle, uint64_t size) override;
  bool Delete(const char* path) override;
  bool Rename(const char* oldPath, const char* newPath) override;
  void* FindFirst(const char* pattern, FindData* data) override;
  bool FindNext(void* find, FindData* data) override;
  bool FindClose(void* find) override;
  bool MakeDir(const char* path) override;
  bool RemoveDir(const char* path) override;

  // The machine path a game path names on this drive (components matched
  // without regard to case); empty for a network path.
  std::string MachinePath(const char* path) const;
  // Seeks that moved the recorded position (a seek to the recorded position
  // costs nothing; the stream follows a moved position before the next write).
  uint64_t SystemSeekCount() const { return systemSeeks_; }

 private:
  std::string root_;
  IAllocator* allocator_;
  uint64_t systemSeeks_ = 0;
};

// Wildcard match of '*' and '?' ; `foldCase` compares ASCII letters without case.
bool WildcardMatch(const char* name, const char* pattern, bool foldCase);

}  // namespace qn::core::filesystem

#endif  // ZANVIL_SERVICES_FS_WIN32_DEVICE_INTERNAL_H_
