/*
 * Records begin and end marks in one list of fixed capacity and turns it into text: statistics for
 * each tag, then all entries in the order they were stored, then the entries grouped by tag. Tags
 * are registered on first use and hold their own index, so they must outlive the logger. The mutex
 * guards both lists; WriteReport holds it only while the text is built, not during file access.
 */
#include "media/movie/player/movie_event_log.h"

#include <cstdarg>
#include <cstdio>

#include "services/fs/file_system.h"
#include "services/thread/stopwatch.h"

namespace qn::movie {

namespace {

// Lines are cut at 511 characters. vsnprintf returns the length it wanted, so a result of 600 must
// be reduced before appending; a negative result appends nothing.
void Append(std::string* out, const char* format, ...) {
  char line[512];
  va_list args;
  va_start(args, format);
  const int n = std::vsnprintf(line, sizeof line, format, args);
  va_end(args);
  if (n > 0) out->append(line, static_cast<size_t>(n < static_cast<int>(sizeof line) ? n : sizeof line - 1));
}

const char kDashes[] = "-------------------------------------------------------------------------";
static_assert(sizeof kDashes == 74, "73 dashes");

}  // namespace

MovieEventLogger::MovieEventLogger(int32_t entry_capacity, int32_t tag_capacity, Clock clock)
    : clock_(clock),
      origin_(0),
      entry_capacity_(entry_capacity > 0 ? entry_capacity : 0),
      tag_capacity_(tag_capacity > 0 ? tag_capacity : 0) {
  // Now divides by the calibrated frequency, so calibration comes first.
  core::CalibrateTimer();
  origin_ = core::ReadPerformanceCounter();
  // Begin never grows the list past this size, so adding an entry under the lock needs no
  // allocation.
  entries_.reserve(static_cast<size_t>(entry_capacity_));
  tags_.reserve(static_cast<size_t>(tag_capacity_));
}

MovieEventLogger::~MovieEventLogger() {
  std::lock_guard<std::mutex> lock(mutex_);
  // Back to unregistered, so another logger can take the same tags.
  for (EventTag* tag : tags_) tag->index.store(-1);
}

double MovieEventLogger::Now() const {
  if (clock_) return clock_();
  const auto& c = core::GetTimerCalibration();
  // Ticks to milliseconds: 25000 ticks at 10 MHz give 2.5.
  return static_cast<double>(core::ReadPerformanceCounter() - origin_) * 1000.0 /
         static_cast<double>(c.frequency);
}

void MovieEventLogger::RegisterTag(EventTag* tag) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Checked again under the lock, because two threads can both see -1 in Begin. When the table is
  // full the index stays -1; the tag's marks are still stored but appear only in the ungrouped
  // list.
  if (tag->index.load() >= 0 || static_cast<int32_t>(tags_.size()) >= tag_capacity_) return;
  tag->index.store(static_cast<int32_t>(tags_.size()));
  tags_.push_back(tag);
}

void MovieEventLogger::Begin(EventTag* tag, int32_t value) {
  if (tag->index.load() < 0) RegisterTag(tag);
  const double now = Now();
  std::lock_guard<std::mutex> lock(mutex_);
  if (static_cast<int32_t>(entries_.size()) >= entry_capacity_) return;
  entries_.push_back(Entry{0.0, tag, value, now, 0.0, 1});
}

void MovieEventLogger::End(int32_t value, EventTag* tag) {
  if (tag->index.load() < 0) RegisterTag(tag);
  // Read before locking, so time spent waiting for the mutex is not counted in the span.
  const double now = Now();
  std::lock_guard<std::mutex> lock(mutex_);
  // Searches from the newest entry, since a tag and value pair may occur more than once. Without a
  // match nothing changes.
  for (auto it = entries_.rbegin(); it != entries_.rend(); ++it) {
    if (it->tag == tag && it->value == value) {
      it->end = now;
      return;
    }
  }
}

std::string MovieEventLogger::FormatReport() {
  std::lock_guard<std::mutex> lock(mutex_);
  std::string out;
  for (EventTag* tag : tags_) {
    const Entry* first = nullptr;
    // The tag's first entry decides how the whole tag is reported.
    for (const Entry& e : entries_) {
      if (e.tag == tag) {
        first = &e;
        break;
      }
    }
    if (!first) continue;
    if (!first->duration) {
      Append(&out, "EventTag %d is not a duration event \n", tag->index.load());
      continue;
    }
    Append(&out, "%s\n", kDashes);
    Append(&out, "EventTag %d is a duration event\n", tag->index.load());
    Append(&out, ",%s \n", tag->name);
    int32_t n = 0;
    // Start values outside the expected range, in milliseconds, so the first duration replaces
    // both.
    double total = 0.0, low = 1000000.0, high = -1000000.0;
    for (const Entry& e : entries_) {
      if (e.tag != tag) continue;
      // An entry never ended has end 0 and counts as negative. Spans 1 to 3.5 and 6 to 0 give 2.5
      // and -6: total -3.5, average -1.75.
      const double d = e.end - e.start;
      ++n;
      total += d;
      if (d < low) low = d;
      if (d > high) high = d;
    }
    // n is at least 1, as tags without entries were skipped above. The rates are 1000 divided by
    // milliseconds, so 40 ms prints as 25 Hz.
    const double average = total / n;
    Append(&out,
           "NumberEvents: %5d, TotalDuration: %12.4f ms\nAve: %12.4f ms = %6.2f Hz\nMin: %12.4f ms = %6.2f "
           "Hz\nMax: %12.4f ms = %6.2f Hz\n",
           n, total, average, 1000.0 / average, low, 1000.0 / low, high, 1000.0 / high);
    Append(&out, "%s\n", kDashes);
  }
  Append(&out, "EVENT LOGGER DUMP ----------------------------------");
  Append(&out, "Time (ms): \n");
  for (const Entry& e : entries_) {
    if (e.duration)
      Append(&out, "<%12.4f : %12.4f> = %12.4f: %s%d\n", e.start, e.end, e.end - e.start, e.tag->name,
             e.value);
    else
      Append(&out, "%12.4f: %s%d\n", e.instant, e.tag->name, e.value);
  }
  // Appears as soon as the list is full, even if no mark was dropped.
  if (static_cast<int32_t>(entries_.size()) >= entry_capacity_)
    Append(&out, "**Entries log capacity reached.  Increase number of entries**");
  Append(&out, "EVENT LOGGER DUMP ----------------------------------");
  for (EventTag* tag : tags_) {
    Append(&out, "%s", kDashes);
    Append(&out, ",%s \n", tag->name);
    for (const Entry& e : entries_) {
      if (e.tag != tag) continue;
      if (e.duration)
        Append(&out, "%04d, %12.4f -> %12.4f = %12.4f,\n", e.value, e.start, e.end, e.end - e.start);
      else
        Append(&out, "%04d, %12.4f,\n", e.value, e.instant);
    }
    Append(&out, "%s", kDashes);
  }
  return out;
}

// Each file request is waited for before the next is issued, so the text outlives the write and
// the file is closed last.
bool MovieEventLogger::WriteReport() {
  namespace fs = core::filesystem;
  const std::string text = FormatReport();
  fs::Manager* manager = fs::Manager::Get();
  if (!manager) return false;
  fs::Request request;
  manager->Open("QNMovieEventsLog.txt", fs::kOpenWrite | fs::kOpenCreateAlways, fs::NoCompletion, 0, nullptr,
                &request);
  manager->Wait(core::kWaitForever, &request);
  // The file is taken from the request before Clear.
  fs::File* file = manager->GetFile(&request);
  request.Clear();
  if (!file) return false;
  fs::Request write;
  manager->Write(&write, file, text.data(), 0, text.size(), fs::NoCompletion, nullptr, 0);
  manager->Wait(core::kWaitForever, &write);
  // A short write counts as failure, but the file is still closed below.
  const bool ok = manager->GetBytesTransferred(&write) == text.size();
  write.Clear();
  fs::Request close;
  manager->Close(&close, file, fs::NoCompletion, nullptr, 0);
  manager->Wait(core::kWaitForever, &close);
  close.Clear();
  return ok;
}

}  // namespace qn::movie
