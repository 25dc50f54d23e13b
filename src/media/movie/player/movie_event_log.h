// Optional timing log of the movie player and its video decoder: named tags,
// begin and end marks carrying a value (the frame number), and a text report
// "QNMovieEventsLog.txt" written when the player is destroyed. Every logging
// call takes a logger that may be null; then nothing is timed or written.
//
// Threading: the decode thread and the decoder's job threads log at once; one
// lock covers the tags and the entries. Times are milliseconds of the
// logger's clock (a test may give its own). Marks beyond the entry capacity
// and tags beyond the tag capacity are dropped; the report then says so.
#ifndef ZANVIL_MEDIA_MOVIE_PLAYER_MOVIE_EVENT_LOG_H_
#define ZANVIL_MEDIA_MOVIE_PLAYER_MOVIE_EVENT_LOG_H_

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

namespace qn::movie {

struct EventTag {
  explicit EventTag(const char* tag_name) : name(tag_name) {}
  std::atomic<int32_t> index{-1};
  const char* name;
};

class MovieEventLogger {
 public:
  using Clock = double (*)();  // milliseconds

  MovieEventLogger(int32_t entry_capacity, int32_t tag_capacity, Clock clock = nullptr);
  ~MovieEventLogger();
  MovieEventLogger(const MovieEventLogger&) = delete;
  MovieEventLogger& operator=(const MovieEventLogger&) = delete;

  void RegisterTag(EventTag* tag);
  void Begin(EventTag* tag, int32_t value);
  void End(int32_t value, EventTag* tag);
  // The report's text, as WriteReport puts it into the file.
  std::string FormatReport();
  // Writes "QNMovieEventsLog.txt" through the file system; false when it
  // cannot be opened or written.
  bool WriteReport();

 private:
  struct Entry {
    double instant;
    EventTag* tag;
    int32_t value;
    double start;
    double end;
    uint8_t duration;
  };
  double Now() const;

  std::mutex mutex_;
  Clock clock_;
  uint64_t origin_;
  int32_t entry_capacity_;
  int32_t tag_capacity_;
  std::vector<Entry> entries_;
  std::vector<EventTag*> tags_;
};

// The null-checking forms the player and decoders call.
inline void LogBegin(MovieEventLogger* log, EventTag* tag, int32_t value) {
  if (log) log->Begin(tag, value);
}
inline void LogEnd(MovieEventLogger* log, EventTag* tag, int32_t value) {
  if (log) log->End(value, tag);
}

}  // namespace qn::movie

#endif  // ZANVIL_MEDIA_MOVIE_PLAYER_MOVIE_EVENT_LOG_H_
