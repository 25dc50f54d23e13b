// A stand-in for the content-delivery client library, for the companions'
// tests: it answers every call as scripted through the FakeTrilmo* exports
// and keeps a log of the calls it received. Variants built without some
// exports show how the programs cope with an incomplete library.
#include <dlfcn.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <utility>

#include "app/trilmo_fake/trilmo_api.h"

namespace {

// Everything a test can script plus the log, in one value, so that a reset is a single assignment.
// The defaults describe a connected library whose calls succeed and whose report is empty.
struct Script {
  bool connect_result = true;
  std::int32_t connect_state = 1;
  bool connected = true;
  std::u16string report;
  bool unterminated = false;
  std::map<std::string, std::pair<bool, std::int32_t>> results;
  std::string log;
};

// A program run as a whole cannot be scripted through the exports; it gets
// its one report from ZANVIL_FAKE_TRILMO_REPORT (ASCII) instead.
Script Fresh() {
  Script script;
  if (const char* report = std::getenv("ZANVIL_FAKE_TRILMO_REPORT")) {
    // The step through unsigned char keeps a byte of 0x80 or more from being sign-extended when it
    // is widened.
    for (; *report != 0; ++report)
      script.report += static_cast<char16_t>(static_cast<unsigned char>(*report));
  }
  return script;
}

// Built on first use, so the environment variable must be set before the first export that touches
// the script is called. The exports share this one instance.
Script& S() {
  static Script script = Fresh();
  return script;
}

// Makes UTF-16 text fit the narrow log. Each unit of 0x80 or more becomes one question mark, so a
// character stored as a surrogate pair shows as two; a null pointer is logged as (null) instead of
// being read.
std::string Narrow(const char16_t* text) {
  std::string out;
  if (text == nullptr) return "(null)";
  for (; *text != 0; ++text) out += *text < 0x80 ? static_cast<char>(*text) : '?';
  return out;
}

// Only the exports that call this obey FakeTrilmoSetResult; a name without an entry answers true
// with out value 1. The out value is written whatever the result: after
// FakeTrilmoSetResult("ErrorClose", false, 7) the call returns false and still stores 7.
bool Answer(const char* name, std::int32_t* out) {
  auto it = S().results.find(name);
  std::pair<bool, std::int32_t> r = it != S().results.end() ? it->second : std::make_pair(true, 1);
  if (out != nullptr) *out = r.second;
  return r.first;
}

void ItemLog(const char* name, const char16_t* user, const char16_t* id) {
  S().log += std::string(name) + " " + Narrow(user) + " " + Narrow(id) + "\n";
}

}  // namespace

extern "C" {

// Drops the log as well and reads the environment variable again, so a report given there comes
// back.
__attribute__((visibility("default"))) void FakeTrilmoReset() { S() = Fresh(); }
__attribute__((visibility("default"))) void FakeTrilmoSetConnect(bool result, std::int32_t state) {
  S().connect_result = result;
  S().connect_state = state;
}
__attribute__((visibility("default"))) void FakeTrilmoSetConnected(bool connected) {
  S().connected = connected;
}
__attribute__((visibility("default"))) void FakeTrilmoSetReport(const char16_t* report) {
  S().report = report;
}
// Fills the whole buffer with report text and no terminator.
__attribute__((visibility("default"))) void FakeTrilmoSetUnterminatedReport(bool on) {
  S().unterminated = on;
}
__attribute__((visibility("default"))) void FakeTrilmoSetResult(const char* name, bool result,
                                                                std::int32_t out) {
  S().results[name] = {result, out};
}
// Points into the live log: the next logged call, a clear or a reset can move or change the text,
// so copy it before going on.
__attribute__((visibility("default"))) const char* FakeTrilmoLog() { return S().log.c_str(); }
__attribute__((visibility("default"))) void FakeTrilmoClearLog() { S().log.clear(); }

__attribute__((visibility("default"))) bool Connect3(std::int32_t* state, const char16_t* empty,
                                                     const char16_t* locale, const char16_t* patch_locale,
                                                     const char16_t* client_name, const std::uint64_t* id,
                                                     const char16_t* empty2, std::uint16_t* cell,
                                                     std::int32_t twenty, std::int32_t zero) {
  // Logged before the state is overwritten below, so the line shows the value the caller passed
  // in. The pointers state, id and cell are read here and must not be null.
  S().log += "Connect3 state=" + std::to_string(*state) + " [" + Narrow(empty) + "] " + Narrow(locale) + " " +
             Narrow(patch_locale) + " [" + Narrow(client_name) + "] id=" + std::to_string(*id) + " [" +
             Narrow(empty2) + "] cell=" + std::to_string(*cell) + " " + std::to_string(twenty) + " " +
             std::to_string(zero) + "\n";
  *state = S().connect_state;
  return S().connect_result;
}

__attribute__((visibility("default"))) bool AgentAdd() {
  S().log += "AgentAdd\n";
  return true;
}

__attribute__((visibility("default"))) bool ItemDownloadTogglePauseState(const char16_t* user,
                                                                         const char16_t* id,
                                                                         std::int32_t* out) {
  ItemLog("ItemDownloadTogglePauseState", user, id);
  return Answer("ItemDownloadTogglePauseState", out);
}

__attribute__((visibility("default"))) bool StateGet(const char16_t* tags, std::uint64_t id, char16_t* buffer,
                                                     std::int32_t* size, std::int32_t* out) {
  // Logged ahead of the size check, so a call refused for lack of room still leaves its line.
  S().log += "StateGet " + Narrow(tags) + " " + std::to_string(id) + " size=" + std::to_string(*size) + "\n";
  if (out != nullptr) *out = 0;
  if (*size <= 0) return false;
  std::size_t capacity = static_cast<std::size_t>(*size);
  if (S().unterminated) {
    // The report is repeated up to the last place: "ab" into a size of 5 gives "ababa". The size
    // keeps the caller's value, so a reader has to stop at the capacity by itself.
    for (std::size_t i = 0; i < capacity; ++i)
      buffer[i] = S().report.empty() ? u'x' : S().report[i % S().report.size()];
    return true;
  }
  // One place is kept for the terminator: with a size of 4, the report "abcdef" gives "abc" and
  // size comes back as 3, the terminator not counted. A cut report still returns true.
  std::size_t n = std::min(S().report.size(), capacity - 1);
  S().report.copy(buffer, n);
  buffer[n] = 0;
  *size = static_cast<std::int32_t>(n);
  return true;
}

__attribute__((visibility("default"))) bool ItemDownloadStart(const char16_t* user, const char16_t* id,
                                                              std::int32_t* out) {
  ItemLog("ItemDownloadStart", user, id);
  return Answer("ItemDownloadStart", out);
}
__attribute__((visibility("default"))) bool ItemUnpackStart(const char16_t* user, const char16_t* id,
                                                            std::int32_t* out) {
  ItemLog("ItemUnpackStart", user, id);
  return Answer("ItemUnpackStart", out);
}
__attribute__((visibility("default"))) bool ItemDecryptStart(const char16_t* user, const char16_t* id,
                                                             std::int32_t* out) {
  ItemLog("ItemDecryptStart", user, id);
  return Answer("ItemDecryptStart", out);
}
#ifndef FAKE_TRILMO_NO_CLEAR_CACHE
// Builds without this export still bind in Pimora, which treats the call as optional.
__attribute__((visibility("default"))) bool ItemClearCache(const char16_t* user, const char16_t* id,
                                                           std::int32_t* out) {
  ItemLog("ItemClearCache", user, id);
  return Answer("ItemClearCache", out);
}
#endif
#ifndef FAKE_TRILMO_NO_IS_CONNECTED
// Leaves no log line, so polling the connection does not disturb a log that a test compares. In a
// build without this export BindTrilmo fails.
__attribute__((visibility("default"))) bool IsConnected() { return S().connected; }
#endif
__attribute__((visibility("default"))) bool AgentTaskRemove(const char16_t* handle, std::int32_t* out) {
  S().log += "AgentTaskRemove " + Narrow(handle) + "\n";
  return Answer("AgentTaskRemove", out);
}
__attribute__((visibility("default"))) bool ErrorClose(const char16_t* handle, const char16_t* option,
                                                       std::int32_t* out) {
  S().log += "ErrorClose " + Narrow(handle) + " [" + Narrow(option) + "]\n";
  return Answer("ErrorClose", out);
}
#ifndef FAKE_TRILMO_NO_RUN_SERVER
// Tells the caller which file it was loaded from.
__attribute__((visibility("default"))) void RunServer() {
  Dl_info info{};
  // Looking up the function's own address gives the path the loader took this library from, which
  // Sevrant's test compares with the expected one.
  dladdr(reinterpret_cast<void*>(&RunServer), &info);
  std::printf("RunServer from %s\n", info.dli_fname != nullptr ? info.dli_fname : "?");
  // Output redirected to a file is held in a buffer; the flush gets the line out before the caller
  // goes on, however the process then ends.
  std::fflush(stdout);
}
#endif

}  // extern "C"
