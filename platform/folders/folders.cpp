/*
 * Wraps the Linux calls for finding the data folder, making folders, reading file facts and free
 * space, and replacing a file in one step. AtomicFileWriter is used as Open, Write, Commit: the
 * bytes go to a ".tmp" file that is synced, closed and renamed over the target, which keeps its
 * old contents until the rename. If Commit is not called, Abandon, which the destructor and Open
 * both run, deletes the temporary file. A negative fd_ means that no file is open.
 */
#include "platform/folders/folders.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>

namespace platform {
namespace folders {
namespace {

std::atomic<WriteLimitHook> g_write_limit{nullptr};

bool SyncFolderOf(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  // "save.dat" gives ".", "/save.dat" gives "/" and "/a/save.dat" gives "/a".
  return SyncFolder(slash == std::string::npos ? "." : (slash == 0 ? "/" : path.substr(0, slash)));
}

}  // namespace

bool SyncFolder(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool ok = ::fsync(fd) == 0;
  ::close(fd);
  return ok;
}

bool LocalAppDataFolder(std::string* path) {
  const char* data_home = std::getenv("XDG_DATA_HOME");
  // The base-directory rules ignore relative values.
  if (data_home != nullptr && data_home[0] == '/') {
    *path = data_home;
    return true;
  }
  const char* home = std::getenv("HOME");
  if (home == nullptr || home[0] == '\0') return false;
  *path = std::string(home) + "/.local/share";
  return true;
}

bool MakeFolder(const std::string& path) {
  if (::mkdir(path.c_str(), 0700) == 0) return true;
  // EEXIST also comes back when a plain file has the name, so stat decides; a link to a folder
  // passes. Missing parent folders are not made.
  if (errno != EEXIST) return false;
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool StatPath(const std::string& path, PathFacts* facts) {
  struct statx stx;
  if (::statx(AT_FDCWD, path.c_str(), AT_STATX_SYNC_AS_STAT, STATX_BASIC_STATS | STATX_BTIME, &stx) != 0) {
    return false;
  }
  facts->is_folder = S_ISDIR(stx.stx_mode);
  facts->size = stx.stx_size;
  // Not every filesystem records a creation time; the mask tells whether it was filled in, and the
  // inode change time is used otherwise.
  facts->created = (stx.stx_mask & STATX_BTIME) ? stx.stx_btime.tv_sec : stx.stx_ctime.tv_sec;
  facts->modified = stx.stx_mtime.tv_sec;
  facts->accessed = stx.stx_atime.tv_sec;
  return true;
}

bool DriveSpace(const std::string& path, uint64_t* free_units, uint64_t* total_units) {
  struct statvfs vfs;
  if (::statvfs(path.c_str(), &vfs) != 0) return false;
  *free_units = vfs.f_bavail;
  *total_units = vfs.f_blocks;
  return true;
}

AtomicFileWriter::~AtomicFileWriter() { Abandon(); }

bool AtomicFileWriter::Open(const std::string& path) {
  Abandon();
  path_ = path;
  // Staying in the target's folder keeps both names on one filesystem, which rename needs.
  temp_path_ = path + ".tmp";
  error_ = 0;
  fd_ = ::open(temp_path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd_ < 0) {
    error_ = errno;
    return false;
  }
  // A temporary file left by an earlier crash keeps its old mode through O_TRUNC.
  if (::fchmod(fd_, 0600) != 0) {
    error_ = errno;
    Abandon();
    return false;
  }
  written_ = 0;
  return true;
}

size_t AtomicFileWriter::Write(const void* data, size_t size) {
  if (fd_ < 0) return 0;
  if (const WriteLimitHook hook = g_write_limit.load()) {
    // The hook gets the bytes written so far and the size asked for. If it allows 4 of 10, 4 are
    // written and the error reads as a full disk.
    const size_t allowed = hook(written_, size);
    if (allowed < size) {
      size = allowed;
      error_ = ENOSPC;
    }
  }
  const char* bytes = static_cast<const char*>(data);
  size_t done = 0;
  while (done < size) {
    const ssize_t n = ::write(fd_, bytes + done, size - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) error_ = errno;
    if (n == 0) error_ = ENOSPC;
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
  written_ += done;
  return done;
}

bool AtomicFileWriter::Commit() {
  if (fd_ < 0) return false;
  // The data must be on disk before the rename, or a power cut could leave the final name on an
  // incomplete file.
  const bool synced = ::fsync(fd_) == 0;
  if (!synced) error_ = errno;
  const bool closed = ::close(fd_) == 0;
  if (!closed && error_ == 0) error_ = errno;
  // Linux releases the descriptor even when close reports an error, so it must not be closed
  // again.
  fd_ = -1;
  const bool renamed = synced && closed && std::rename(temp_path_.c_str(), path_.c_str()) == 0;
  if (synced && closed && !renamed) error_ = errno;
  if (!renamed) {
    ::unlink(temp_path_.c_str());
    return false;
  }
  // The rename itself must reach the disk before the save counts as done.
  return SyncFolderOf(path_);
}

void AtomicFileWriter::Abandon() {
  if (fd_ < 0) return;
  ::close(fd_);
  fd_ = -1;
  ::unlink(temp_path_.c_str());
}

void SetWriteLimitHookForTesting(WriteLimitHook hook) { g_write_limit.store(hook); }

}  // namespace folders
}  // namespace platform
