/*
 * Writes, swaps in, reads back and deletes one file per body under a single folder path. Open must
 * succeed first, since the path it sets is the only state the other calls share. A write takes two
 * steps: Stage makes a flushed temporary file and hands back its path, then the caller passes that
 * path to Place or to Discard. Read recomputes Digest over the bytes it loaded and hands them out
 * only when size and digest both match.
 */
#include "body_files.h"

#include <fcntl.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace zanvil_service {
namespace {

// Uses errno as it stands, so callers ask for the reason before a clean-up call such as unlink can
// overwrite it.
std::string Reason(const char* what) { return std::string(what) + ": " + std::strerror(errno); }

bool WriteAll(int fd, const std::string& bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    // A short write is not an error: the loop goes on from the count already written.
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

// A rename is on the disk only once the folder that holds it is.
bool SyncFolder(const std::string& path) {
  const int fd = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool ok = fsync(fd) == 0;
  close(fd);
  return ok;
}

}  // namespace

bool BodyFolder::Open(const std::string& path, std::string* error) {
  path_.clear();
  if (sodium_init() < 0) {
    *error = "the random source cannot start";
    return false;
  }
  if (path.empty()) {
    *error = "the body folder has no name";
    return false;
  }
  if (mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) {
    *error = Reason(("the body folder " + path + " cannot be made").c_str());
    return false;
  }
  // EEXIST from mkdir is also what a plain file of that name gives, so the type is checked
  // separately.
  struct stat info {};
  if (stat(path.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) {
    *error = "the body folder " + path + " is not a folder";
    return false;
  }
  // Bodies that could not be written would only show at the first upload.
  path_ = path;
  std::string why;
  // Stage builds its name from path_, which is why path_ is set before the probe and cleared again
  // if it fails. The probe is never renamed, so no "0-0.body" appears.
  const std::string probe = Stage(0, 0, "", &why);
  if (probe.empty()) {
    path_.clear();
    *error = "the body folder " + path + " cannot be written: " + why;
    return false;
  }
  Discard(probe);
  return true;
}

std::string BodyFolder::FileName(int32_t id, int64_t position) const {
  return path_ + "/" + std::to_string(id) + "-" + std::to_string(position) + ".body";
}

std::string BodyFolder::Stage(int32_t id, int64_t position, const std::string& body,
                              std::string* error) const {
  unsigned char random[8];
  randombytes_buf(random, sizeof(random));
  // Two hex digits for each byte and the closing zero: 8 bytes need 17 characters, giving names
  // like "12-0.body.<16 digits>.part".
  char suffix[sizeof(random) * 2 + 1];
  sodium_bin2hex(suffix, sizeof(suffix), random, sizeof(random));
  const std::string staged = FileName(id, position) + "." + suffix + ".part";
  // O_EXCL makes a name already taken an error, so two uploads of one part cannot write into the
  // same file.
  const int fd = ::open(staged.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) {
    *error = Reason("no temporary file");
    return std::string();
  }
  bool ok = WriteAll(fd, body);
  if (!ok) *error = Reason("writing");
  if (ok && fsync(fd) != 0) {
    *error = Reason("flushing");
    ok = false;
  }
  // The descriptor is closed even after a failed write, but the first error is the one reported.
  if (close(fd) != 0 && ok) {
    *error = Reason("closing");
    ok = false;
  }
  if (!ok) {
    unlink(staged.c_str());
    return std::string();
  }
  return staged;
}

bool BodyFolder::Place(const std::string& staged, int32_t id, int64_t position, std::string* error) const {
  if (std::rename(staged.c_str(), FileName(id, position).c_str()) != 0) {
    *error = Reason("renaming");
    unlink(staged.c_str());
    return false;
  }
  if (!SyncFolder(path_)) {
    *error = Reason("flushing the folder");
    return false;
  }
  return true;
}

void BodyFolder::Discard(const std::string& staged) const {
  if (!staged.empty()) unlink(staged.c_str());
}

bool BodyFolder::Read(int32_t id, int64_t position, int64_t size, const std::string& digest,
                      std::string* body, std::string* error) const {
  const int fd = ::open(FileName(id, position).c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) {
    *error = errno == ENOENT ? "its file is missing" : Reason("its file cannot be opened");
    return false;
  }
  struct stat info {};
  // The size is compared before the buffer is made, so the allocation matches a real file.
  if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_size != size) {
    close(fd);
    *error = "its file is not the size recorded";
    return false;
  }
  std::string bytes(static_cast<size_t>(size), '\0');
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = read(fd, &bytes[done], bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
  close(fd);
  if (done != bytes.size()) {
    *error = "its file cannot be read whole";
    return false;
  }
  if (Digest(bytes) != digest) {
    *error = "its file is not the body recorded";
    return false;
  }
  *body = std::move(bytes);
  return true;
}

void BodyFolder::Remove(int32_t id, int64_t position) const {
  // This open() is the member that tells whether a folder is set; the system call is written
  // ::open in the other members.
  if (open()) unlink(FileName(id, position).c_str());
}

std::string BodyFolder::Digest(const std::string& body) {
  unsigned char digest[32];
  crypto_generichash(digest, sizeof(digest), reinterpret_cast<const unsigned char*>(body.data()), body.size(),
                     nullptr, 0);
  char hex[sizeof(digest) * 2 + 1];
  sodium_bin2hex(hex, sizeof(hex), digest, sizeof(digest));
  return hex;
}

}  // namespace zanvil_service
