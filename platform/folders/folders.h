// Known folders and the few file-system calls that need the operating system:
// the user's local application-data folder, private folders, file facts with
// their times, drive space, and a file writer that replaces its target
// atomically.
//
// Paths are UTF-8 byte strings with '/' separators. Everything is safe on
// any thread as long as two threads do not write the same path. Failures are
// answered as false and leave nothing half-made: a writer that is not
// committed removes its temporary file.
#ifndef ZANVIL_PLATFORM_FOLDERS_FOLDERS_H_
#define ZANVIL_PLATFORM_FOLDERS_FOLDERS_H_

#include <cstddef>
#include <cstdint>
#include <string>

namespace platform {
namespace folders {

// $XDG_DATA_HOME when it is an absolute path, else $HOME/.local/share.
// False when neither can be formed.
bool LocalAppDataFolder(std::string* path);

// Creates one folder readable by the user only; an existing folder is fine.
bool MakeFolder(const std::string& path);
// Makes the folder's list of names durable (new, renamed or removed entries).
bool SyncFolder(const std::string& path);

struct PathFacts {
  bool is_folder;
  uint64_t size;
  // Seconds since 1970-01-01 UTC. "created" is the birth time where the file
  // system keeps one, else the last status change.
  int64_t created;
  int64_t modified;
  int64_t accessed;
};
// False when nothing is at the path.
bool StatPath(const std::string& path, PathFacts* facts);

// Free (for unprivileged users) and total allocation units of the file system
// that holds the path.
bool DriveSpace(const std::string& path, uint64_t* free_units, uint64_t* total_units);

// Writes a file as a whole or not at all: the bytes go to "<path>.tmp",
// created for the user only (mode 0600); Commit flushes them to the disk and
// renames the file over the path, so the old file stays whole until the new
// one is complete.
class AtomicFileWriter {
 public:
  AtomicFileWriter() = default;
  ~AtomicFileWriter();  // abandons an uncommitted file
  AtomicFileWriter(const AtomicFileWriter&) = delete;
  AtomicFileWriter& operator=(const AtomicFileWriter&) = delete;

  bool Open(const std::string& path);
  // Answers the number of bytes written; fewer than size means the disk
  // refused the rest (full, or an error).
  size_t Write(const void* data, size_t size);
  // Sync, close, rename over the path, sync the folder. False leaves the old
  // file as it was and removes the temporary one.
  bool Commit();
  void Abandon();
  // The system's error number of the last failure (0: none yet); a write the
  // test hook cut short counts as a full disk (ENOSPC).
  int error() const { return error_; }

 private:
  int fd_ = -1;
  int error_ = 0;
  uint64_t written_ = 0;
  std::string path_;
  std::string temp_path_;
};

// Tests only: stands in for the disk under every AtomicFileWriter::Write.
// Given the bytes already written to the file and the size of this write, it
// answers how many bytes the disk takes (a full disk answers fewer). Null
// restores the real disk.
using WriteLimitHook = size_t (*)(uint64_t already_written, size_t size);
void SetWriteLimitHookForTesting(WriteLimitHook hook);

}  // namespace folders
}  // namespace platform

#endif  // ZANVIL_PLATFORM_FOLDERS_FOLDERS_H_
