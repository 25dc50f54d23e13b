// Content bodies kept as files in one folder, for a service whose database
// holds only the records (the operator's "body-folder" setting). A body's
// file is named from its item's id and the part's position in the item
// ("<id>-<position>.body"), so nothing a player sends ever reaches a path.
//
// A write goes to a temporary file of its own in the folder, is flushed to
// the disk and renamed over the old body, and the folder is flushed too,
// before the caller records the body and answers: an acknowledged body is on
// the disk whole, whatever happens to the process afterwards. A read checks
// the file against the record's size and digest (BLAKE2b-256): a file that
// is missing, cut short or changed is an error, never an empty body.
//
// Threads: the calls keep no state of their own beyond the folder's path;
// several threads, and several service processes sharing the folder, may
// call at once (each write has its own temporary file; the last rename
// wins).
#ifndef ZANVIL_APP_ZANVIL_SERVICE_BODY_FILES_H_
#define ZANVIL_APP_ZANVIL_SERVICE_BODY_FILES_H_

#include <cstdint>
#include <string>

namespace zanvil_service {

class BodyFolder {
 public:
  // Makes the folder (owner only) when it is missing and checks that a file
  // can be written there; false with the reason.
  bool Open(const std::string& path, std::string* error);
  bool open() const { return !path_.empty(); }
  const std::string& path() const { return path_; }

  // The body written to a temporary file and flushed to the disk; the
  // temporary file's path, or "" with the reason.
  std::string Stage(int32_t id, int64_t position, const std::string& body, std::string* error) const;
  // Puts a staged body in place of the part's body and flushes the folder;
  // false with the reason (the staged file is gone either way).
  bool Place(const std::string& staged, int32_t id, int64_t position, std::string* error) const;
  void Discard(const std::string& staged) const;
  // The part's body when its file is there with the recorded size and
  // digest; false with what is wrong.
  bool Read(int32_t id, int64_t position, int64_t size, const std::string& digest, std::string* body,
            std::string* error) const;
  // The part's file goes (a missing one is no error).
  void Remove(int32_t id, int64_t position) const;

  // What the record keeps of a body to check its file against: its
  // BLAKE2b-256, in hex.
  static std::string Digest(const std::string& body);

 private:
  std::string FileName(int32_t id, int64_t position) const;
  std::string path_;
};

}  // namespace zanvil_service

#endif  // ZANVIL_APP_ZANVIL_SERVICE_BODY_FILES_H_
