/*
 * Keeps saves as folders under one root, each holding a checksummed file of the same name, behind
 * an interface shaped like a memory card. Entry points such as Save and Load turn their arguments
 * into a request on the chain of a single service. Update runs at most one step of the running
 * request per call, and Complete reports the outcome to the client and moves the chain on.
 * Callbacks may replace the chain, so code that still needs it afterwards compares the generation
 * first. Create must come before the operations, which do nothing without a service.
 */
#include "services/memcard/memcard.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <deque>
#include <filesystem>
#include <memory_resource>
#include <new>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "framework/memory/memory_handler.h"
#include "platform/folders/folders.h"
#include "services/core/print.h"

namespace Plim {
namespace MemCard {
namespace {

namespace fs = std::filesystem;
namespace folders = platform::folders;

// ---- Checksum ----

constexpr std::array<uint32_t, 256> MakeCrcTable() {
  // Entry i is what remains after byte i has been shifted out of the top of the register, highest
  // bit first. For i = 1 the value starts as 0x01000000, reaches 0x80000000 after seven shifts,
  // and the eighth drops the top bit and leaves 0x04C11DB7.
  std::array<uint32_t, 256> table{};
  for (uint32_t i = 0; i < 256; ++i) {
    uint32_t value = i << 24;
    for (int bit = 0; bit < 8; ++bit) value = (value & 0x80000000u) ? (value << 1) ^ 0x04C11DB7u : value << 1;
    table[i] = value;
  }
  return table;
}
constexpr std::array<uint32_t, 256> kCrcTable = MakeCrcTable();

// The byte order is fixed as lowest byte first, so the entry format does not depend on the host:
// 0x11223344 is stored as 44 33 22 11.
void PutU32(uint8_t* out, uint32_t value) {
  out[0] = static_cast<uint8_t>(value);
  out[1] = static_cast<uint8_t>(value >> 8);
  out[2] = static_cast<uint8_t>(value >> 16);
  out[3] = static_cast<uint8_t>(value >> 24);
}

// Each byte is widened to uint32_t before the shift; a plain uint8_t would become a signed int,
// and a byte of 0x80 or more shifted by 24 would run into its sign bit.
uint32_t GetU32(const uint8_t* in) {
  return uint32_t{in[0]} | uint32_t{in[1]} << 8 | uint32_t{in[2]} << 16 | uint32_t{in[3]} << 24;
}

// ---- Service state ----

constexpr int32_t kMessageBufferCount = 5;
// Counts the terminator, so a formatted message holds at most 1023 units and the rest is dropped.
constexpr size_t kMessageBufferUnits = 1024;
// Autosave skips the overwrite question and the success notice only. A failed save still shows its
// message.
constexpr uint32_t kAutosaveBits = kBitSaveOverwriteConfirm | kBitSaveComplete;
// During the boot-up chain loads succeed silently, while a failed load still shows its message.
constexpr uint32_t kBootupChainBits = kBitLoadComplete;
constexpr int32_t kBootupPortWord = 0x10000;
// Every block is asked for with nothing but this alignment.
constexpr size_t kDefaultAlignment = 16;

// States; the one-state steps (card check, boot-up, find, autosave on) run in kStepOnce.
enum Step : int32_t {
  // Update runs no step in this state; RunOperation or a new chain has to set another one first.
  kStepIdle = 0,
  kStepOnce = 1,
  // A save goes through these in order, except that the question is skipped when the entry's
  // folder does not exist, and a cancelled save or a save check jumps straight to the end state.
  kStepSaveSearch = 9,
  kStepSaveAsk = 10,
  kStepSaveWrite = 11,
  kStepSaveNotice = 12,
  kStepSaveWait = 13,
  kStepSaveEnd = 14,
  kStepLoadRead = 15,
  kStepLoadNotice = 16,
  kStepLoadWait = 17,
  kStepLoadEnd = 18,
  kStepDeleteAsk = 19,
  kStepDeleteAnswer = 20,
  kStepDeleteRemove = 21,
  kStepDeleteNotice = 22,
  kStepDeleteWait = 23,
  kStepDeleteEnd = 24,
};

// Every block of the service comes from the allocator of its configuration
// and goes back to it. The game's allocator is a local heap whose exhaustion
// ends the process on its own; another allocator that refuses a block while
// an operation runs ends it here, since the service cannot go on half built.
class ServiceResource final : public std::pmr::memory_resource {
 public:
  explicit ServiceResource(ITaggedAllocator* allocator) : allocator_(allocator) {}
  ITaggedAllocator* allocator() const { return allocator_; }

 private:
  // The containers use the returned block without testing it, so a refusal has to end here rather
  // than come back as null. Alignments below 16 are raised to 16.
  void* do_allocate(size_t bytes, size_t alignment) override {
    const AllocParam params(AllocTag::Alignment, std::max<size_t>(alignment, kDefaultAlignment));
    void* block = allocator_->AllocWithParams(bytes, &params);
    if (block == nullptr) {
      Plim::PrintChannel(Plim::kPrintChAlert, "Plim::MemCard: the allocator refused %zu bytes\n", bytes);
      std::abort();
    }
    return block;
  }
  void do_deallocate(void* block, size_t bytes, size_t) override { allocator_->Free(block, bytes); }
  // Two resources are equal only if they are the same object. Containers inside one service
  // therefore hand over their blocks when moved, instead of copying element by element.
  bool do_is_equal(const std::pmr::memory_resource& other) const noexcept override { return this == &other; }

  ITaggedAllocator* allocator_;
};

using ServiceAllocator = std::pmr::polymorphic_allocator<std::byte>;
using Text = std::pmr::string;
using WideText = std::pmr::u16string;

// Items and requests live in the service's containers and take its resource
// with them wherever they are copied or moved; the plain copy is deleted so
// that no copy can end up on the default resource unnoticed.
struct Item {
  using allocator_type = ServiceAllocator;

  // Containers of the service call the constructors that take an allocator and pass their own,
  // which is how emplace_back() without arguments still yields texts on the service's resource.
  explicit Item(const allocator_type& a) : name(a), folder(a), message_argument(a) {}
  Item(const Item& o, const allocator_type& a)
      : name(o.name, a),
        folder(o.folder, a),
        message_argument(o.message_argument, a),
        header(o.header),
        header_capacity(o.header_capacity),
        body(o.body),
        body_capacity(o.body_capacity),
        found(o.found) {}
  // With the same resource on both sides the texts are stolen; with a different one they are
  // copied into the new resource. The buffer pointers are only borrowed, so copying them is right
  // in both cases.
  Item(Item&& o, const allocator_type& a)
      : name(std::move(o.name), a),
        folder(std::move(o.folder), a),
        message_argument(std::move(o.message_argument), a),
        header(o.header),
        header_capacity(o.header_capacity),
        body(o.body),
        body_capacity(o.body_capacity),
        found(o.found) {}
  Item(Item&&) noexcept = default;
  Item(const Item&) = delete;
  Item& operator=(Item&&) = default;

  Text name;
  Text folder;  // the folder as the boot-up's find saw it, letters in their stored case
  WideText message_argument;
  // The client's buffers. When both are null, LoadEntry asks for them through OnLoadReady once the
  // lengths are known.
  void* header = nullptr;
  uint32_t header_capacity = 0;
  void* body = nullptr;
  uint32_t body_capacity = 0;
  // Set by the boot-up's find and consulted only in the boot-up chain; a load asked for directly
  // tries the file without it.
  bool found = false;
};

// One queued operation. Which fields count depends on the code: save, delete and autosave use the
// names, load uses the items, find uses the pattern. A new field must be added to both
// allocator-taking constructors as well, or it is silently lost on a copy or move through them.
struct Request {
  using allocator_type = ServiceAllocator;

  explicit Request(const allocator_type& a) : names(a), message_argument(a), items(a), pattern(a) {}
  Request(const Request& o, const allocator_type& a)
      : code(o.code),
        monitor(o.monitor),
        own_find(o.own_find),
        on(o.on),
        names(o.names, a),
        message_argument(o.message_argument, a),
        save_header(o.save_header),
        save_body(o.save_body),
        header_length(o.header_length),
        body_length(o.body_length),
        items(o.items, a),
        item(o.item),
        pattern(o.pattern, a) {}
  Request(Request&& o, const allocator_type& a)
      : code(o.code),
        monitor(o.monitor),
        own_find(o.own_find),
        on(o.on),
        names(std::move(o.names), a),
        message_argument(std::move(o.message_argument), a),
        save_header(o.save_header),
        save_body(o.save_body),
        header_length(o.header_length),
        body_length(o.body_length),
        items(std::move(o.items), a),
        item(o.item),
        pattern(std::move(o.pattern), a) {}
  Request(Request&&) noexcept = default;
  Request(const Request&) = delete;
  Request& operator=(Request&&) = default;

  int32_t code = kOpNone;
  bool monitor = false;   // a card check of card monitoring
  bool own_find = false;  // a find asked for by the client, not the boot-up's
  bool on = false;        // autosave switch
  std::pmr::vector<Text> names;
  WideText message_argument;
  // Borrowed, not copied. The caller must keep both blocks alive and unchanged until the write
  // step has run, which is some Update calls after Save returned.
  const void* save_header = nullptr;
  const void* save_body = nullptr;
  uint32_t header_length = 0;
  uint32_t body_length = 0;
  std::pmr::vector<Item> items;
  // Index of the item being loaded. RunOperation sets it back to 0, because the boot-up can run
  // the same load a second time.
  size_t item = 0;
  Text pattern;
};

}  // namespace

// The whole state of the service, created and destroyed in one block. The containers hold the
// address of the resource member, so the object must stay where it was built.
struct Service {
  explicit Service(ITaggedAllocator* allocator)
      : resource(allocator), root(".", &resource), chain(&resource) {}

  // First, so that it outlives every container below.
  ServiceResource resource;
  // Called without a null test and not owned, so it must stay valid until Destroy.
  Client* client = nullptr;
  Configuration config{};
  Settings settings{};
  MutexObject* shared_mutex = nullptr;
  Text root;

  // The state of the running request. Result and status below belong to it too: a step stores the
  // outcome there, and the end state passes it to Complete after the notice has been answered.
  int32_t step = kStepIdle;
  int32_t result = RESULT_IN_PROGRESS;
  int32_t status = -1;
  // 0 while the player has not answered. MessageStep clears it before showing a message, or fills
  // it itself when the message is suppressed.
  int32_t answer = 0;
  bool showing = false;
  bool autosave = false;
  // Message bits set by SetMonitor. It keeps the two masks disjoint, and a forced bit wins over
  // suppression by autosave or the boot-up chain as well.
  uint32_t suppress = 0;
  uint32_t force_show = 0;
  // False only around the stretches that write or delete files; IsIdle returns it.
  bool not_writing = true;

  // The request chain: the running request and those waiting after it. A
  // deque, so that a request started from inside a callback leaves the
  // running one where it is.
  std::pmr::deque<Request> chain;
  size_t index = 0;
  // The code of the request that opened the chain, or kOpNone when there is no chain. It stays
  // kOpBootupCheck while the boot-up's find and load run, and that is how they are told apart from
  // the same operations asked for by the client.
  int32_t top = kOpNone;
  uint32_t chain_bits = 0;
  uint32_t generation = 0;  // moves whenever the chain is replaced

  int32_t bootup_status = 0;
  int32_t bootup_words[3] = {0, 0, 0};

  // While true, ChainDone starts a new card check whenever a chain ends, so a chain is nearly
  // always present.
  bool monitoring = false;
  // The next finished check answers the request to switch monitoring on, rather than reporting a
  // change of the card.
  bool monitor_first = false;
  int32_t monitor_wish = -1;  // a switch asked for while another operation ran
  // The status last seen by monitoring; later checks are compared with it so that an unchanged
  // card stays quiet.
  int32_t monitor_reported = 0;
  bool monitor_cancel_reported = false;
  CardInfo last_card{-1, 0, 0, 0, 0, 0, 0};

  char16_t messages[kMessageBufferCount][kMessageBufferUnits] = {};
  int32_t next_message = 0;
  const char16_t* options[2] = {nullptr, nullptr};
};

namespace {

// The one live service. The public functions return early when it is null.
Service* g_service = nullptr;

// Entry names have a fixed maximum length and a longer one is cut. The scan stops at the limit, so
// a name that fills its field without a terminator is accepted. The view points into the caller's
// memory and must be copied before the call returns.
std::string_view CutName(const char* name) {
  if (name == nullptr) return std::string_view();
  return std::string_view(name, strnlen(name, kMaxEntryName));
}

std::u16string_view WideView(const char16_t* text) {
  return text ? std::u16string_view(text) : std::u16string_view();
}

// Folds ASCII letters only, independent of the locale, so the same names match on any machine.
char FoldCase(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// Folder-name wildcards: '*' any run, '?' one character, letters in either case.
bool WildcardMatch(const char* pattern, const char* name) {
  // The last '*' seen, and the place in the name from which it will be retried. Only the last one
  // needs remembering, since an earlier star never has to take more once a later one has been
  // reached.
  const char* star = nullptr;
  const char* resume = nullptr;
  while (*name != '\0') {
    if (*pattern == '*') {
      star = pattern++;
      resume = name;
    } else if (*pattern == '?' || (*pattern != '\0' && FoldCase(*pattern) == FoldCase(*name))) {
      ++pattern;
      ++name;
    } else if (star != nullptr) {
      // The star swallows one more character and matching resumes behind it. With "a*b" on "axbb"
      // the star first skips 'x', then matches the first 'b'; as the name goes on, it swallows
      // that 'b' too and matches the last one.
      pattern = star + 1;
      name = ++resume;
    } else {
      return false;
    }
  }
  while (*pattern == '*') ++pattern;
  // Stars left at the end match nothing, so "*" accepts any name, while an empty pattern accepts
  // only an empty name.
  return *pattern == '\0';
}

// Compares without regard to case and only up to the length limit. A folder on disk can have a
// longer name than an item, whose name was cut by CutName, and the two still count as the same.
bool SameEntryName(std::string_view a, std::string_view b) {
  const size_t n = std::min(kMaxEntryName, std::max(a.size(), b.size()));
  for (size_t i = 0; i < n; ++i) {
    const char ca = i < a.size() ? a[i] : '\0';
    const char cb = i < b.size() ? b[i] : '\0';
    if (FoldCase(ca) != FoldCase(cb)) return false;
    if (ca == '\0') return true;
  }
  return true;
}

uint32_t SecondsSince2000(int64_t unix_seconds) {
  if (unix_seconds < 0) return 0;
  const std::time_t t = static_cast<std::time_t>(unix_seconds);
  // The result lies in storage that the library reuses, so its fields are read before anything
  // else can call it. Missing conversions and times before 2000 give 0.
  const std::tm* local = std::localtime(&t);
  if (local == nullptr) return 0;
  const int64_t years = local->tm_year + 1900 - 2000;
  if (years < 0) return 0;
  // The term (years + 3) / 4 counts the leap days of the years already over. For 2005 it is (5 +
  // 3) / 4 = 2, for 2000 and 2004, giving 5 * 365 + 2 = 1827 days before 1 January; tm_yday adds
  // the days of the current year.
  const int64_t days = years * 365 + (years + 3) / 4 + local->tm_yday;
  const int64_t seconds = days * 86400 + local->tm_hour * 3600 + local->tm_min * 60 + local->tm_sec;
  return static_cast<uint32_t>(std::min<int64_t>(seconds, UINT32_MAX));
}

// Writes the flag only when the number is cut to INT32_MAX, so the caller has to start it at 0.
// The flag tells the client that there is at least this much.
int32_t ClampUnits(uint64_t units, int32_t* lower_bound) {
  if (units > static_cast<uint64_t>(INT32_MAX)) {
    *lower_bound = 1;
    return INT32_MAX;
  }
  return static_cast<int32_t>(units);
}

std::string EntryFolder(const Service& s, std::string_view name) {
  std::string path(s.root);
  path += '/';
  path += name;
  return path;
}
// The file repeats the name of its folder: "<root>/<name>/<name>". SetEntryAside renames only the
// folder, so an entry set aside no longer resolves here.
std::string EntryFile(const Service& s, std::string_view name) {
  std::string path = EntryFolder(s, name);
  path += '/';
  path += name;
  return path;
}

// Valid only while the chain is not empty. The reference survives StartRequest adding at the end,
// but not a replaced chain, as when a callback calls BootupCheck.
Request& Running(Service& s) { return s.chain[s.index]; }

// ---- Messages ----

// Fills one of the rotating buffers from the template of `id`: "%k" becomes
// argument k (only argument 1, the operation's message argument, exists) and
// double quotes are dropped.
const char16_t* FormatMessage(Service& s, int32_t id, const WideText* argument) {
  // The text stays intact until five more messages have been formatted. A question takes three
  // buffers, its text and two options, so they do not overwrite each other.
  char16_t* out = s.messages[s.next_message];
  s.next_message = (s.next_message + 1) % kMessageBufferCount;
  const char16_t* text = s.config.message_text ? s.config.message_text(id) : nullptr;
  size_t used = 0;
  auto put = [&](char16_t c) {
    // Keeps one unit free for the terminator; what does not fit is dropped without an error.
    if (used + 1 < kMessageBufferUnits) out[used++] = c;
  };
  for (; text != nullptr && *text != u'\0'; ++text) {
    if (*text == u'"') continue;
    // A placeholder is removed even when it has no argument, so "%2" leaves nothing behind. A '%'
    // without a digit after it is copied as it is. Reading text[1] stays in bounds, because at
    // worst it is the terminator.
    if (*text == u'%' && text[1] >= u'0' && text[1] <= u'9') {
      if (text[1] == u'1' && argument != nullptr) {
        for (char16_t c : *argument) put(c);
      }
      ++text;
      continue;
    }
    put(*text);
  }
  out[used] = u'\0';
  return out;
}

void ClearShownMessage(Service& s) {
  if (!s.showing) return;
  // Cleared before the client is called, so that a nested call from the callback does not clear
  // the message twice.
  s.showing = false;
  s.client->ClearMessage();
}

// Shows message `id` unless its bit is suppressed, in which case the answer
// the user would give is taken at once.
void MessageStep(Service& s, int32_t id, uint32_t bit, bool question, const WideText* argument) {
  // Forced bits are taken out last. With autosave on, SetMonitor(2, kBitSaveComplete) therefore
  // still shows the notice of a finished save.
  const uint32_t mask = (s.suppress | (s.autosave ? kAutosaveBits : 0) | s.chain_bits) & ~s.force_show;
  if (mask & bit) {
    s.answer = question ? kAnswerYes : kAnswerContinue;
    return;
  }
  // Reset before the message is shown, so a stale answer cannot decide it, while an answer given
  // from inside ShowMessage is kept.
  s.answer = 0;
  ClearShownMessage(s);
  const char16_t* text = FormatMessage(s, id, argument);
  int32_t count = 0;
  if (question) {
    // "No" comes first in the option list and "Yes" second; the client's display relies on this
    // order of the pointers.
    s.options[count++] = FormatMessage(s, kMsgNo, nullptr);
    s.options[count++] = FormatMessage(s, kMsgYes, nullptr);
  } else {
    s.options[count++] = FormatMessage(s, kMsgContinue, nullptr);
  }
  s.client->ShowMessage(text, count, s.options);
  s.showing = true;
}

// ---- Chain ----

void RunOperation(Service& s);
void Complete(Service& s, int32_t result, int32_t status);

// Monitoring is a chain of one card check, started again by ChainDone. RunOperation only sets the
// step here, so the check itself runs in the next Update and the restart does not recurse.
void StartMonitorChain(Service& s) {
  Request check(&s.resource);
  check.code = kOpCardCheck;
  check.monitor = true;
  s.chain.clear();
  s.chain.push_back(std::move(check));
  s.index = 0;
  s.top = kOpCardCheck;
  s.chain_bits = 0;
  ++s.generation;
  RunOperation(s);
}

void ReportMonitorSet(Service& s, int32_t mode) { s.client->OnSetMonitorDone(s.last_card.status, mode); }

void ApplyMonitorMode(Service& s, bool on);

void ChainDone(Service& s) {
  // The chain is emptied before the boot-up callback is called, so the client can start an
  // operation from there as if nothing were running. The code is kept aside because the reset
  // wipes it.
  const int32_t top = s.top;
  s.chain.clear();
  s.index = 0;
  s.top = kOpNone;
  s.chain_bits = 0;
  ++s.generation;
  if (top == kOpBootupCheck) {
    s.client->OnBootupCheckDone(s.bootup_status, s.bootup_words[0], s.bootup_words[1], s.bootup_words[2]);
  }
  if (s.top != kOpNone) return;  // the client started something from its callback
  // A switch wished for during the chain takes effect first, and only without one does the endless
  // check start again. The wish is cleared beforehand, since applying it may report to the client.
  if (s.monitor_wish >= 0) {
    const bool on = s.monitor_wish == 1;
    s.monitor_wish = -1;
    ApplyMonitorMode(s, on);
  } else if (s.monitoring) {
    StartMonitorChain(s);
  }
}

void Advance(Service& s) {
  ++s.index;
  if (s.index < s.chain.size()) {
    RunOperation(s);
  } else {
    ChainDone(s);
  }
}

// Starts the request at once when nothing runs, otherwise lets it wait. No more than one request
// can wait this way: the running one is not touched, but whatever was queued after it is dropped
// without a callback.
void StartRequest(Service& s, Request request) {
  if (s.top == kOpNone) {
    s.chain.clear();
    s.chain.push_back(std::move(request));
    s.index = 0;
    s.top = s.chain[0].code;
    s.chain_bits = 0;
    ++s.generation;
    RunOperation(s);
    return;
  }
  // Waits in the slot after the running request, replacing what waited there.
  s.chain.resize(s.index + 1);
  s.chain.push_back(std::move(request));
}

// Sets the first state of the running request; the work is left to the next Update. The exceptions
// are the client's own find, which empties the client's list right away, and switching autosave
// off, which completes on the spot.
void RunOperation(Service& s) {
  Request& r = Running(s);
  s.result = RESULT_IN_PROGRESS;
  s.status = -1;
  switch (r.code) {
    case kOpSaveCheck:
    case kOpSave:
      s.step = kStepSaveSearch;
      break;
    case kOpLoad:
      r.item = 0;
      s.step = kStepLoadRead;
      break;
    case kOpDelete:
      s.step = kStepDeleteAsk;
      break;
    case kOpFind:
      // The client's list is emptied before the search, so entries found earlier do not mix with
      // the new ones. The boot-up's find reports nothing and leaves that list alone.
      if (r.own_find) s.client->OnClearEntries();
      s.step = kStepOnce;
      break;
    case kOpAutosave:
      if (r.on) {
        s.autosave = true;
        s.step = kStepOnce;
      } else {
        s.autosave = false;
        // Completes inside this call, so OnSetAutosaveDone can arrive before SetAutosave(false)
        // has returned.
        Complete(s, RESULT_SUCCESS, STATUS_OK);
      }
      break;
    default:
      s.step = kStepOnce;
      break;
  }
}

// ---- Steps ----

CardInfo QueryCard(const Service& s) {
  CardInfo info{-1, STATUS_OK, 0, 0, 0, 0, 0};
  uint64_t free_units = 0;
  uint64_t total_units = 0;
  // If the space cannot be read, the sizes stay 0 and the status says card error; no other failure
  // is told apart here.
  if (!folders::DriveSpace(std::string(s.root), &free_units, &total_units)) {
    info.status = STATUS_CARD_ERROR;
    return info;
  }
  info.free_space = ClampUnits(free_units, &info.free_is_lower_bound);
  info.total_space = ClampUnits(total_units, &info.total_is_lower_bound);
  return info;
}

// A first save stopped mid-write leaves its folder holding nothing but the
// writer's temporary file. Listed, it would show as a damaged entry that a
// load then cannot find; nothing of it was ever saved, so it goes. Only one
// request runs at a time, so no write of ours is under way.
bool RemoveUnfinishedFirstSave(const Service& s, const std::string& name) {
  const std::string folder = EntryFolder(s, name);
  // Has to match the name AtomicFileWriter gives its temporary file, or a half-made first save is
  // no longer recognised.
  const fs::path temp = EntryFile(s, name) + ".tmp";
  std::error_code error;
  int items = 0;
  bool only_temp = true;
  for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
    ++items;
    if (it->path().filename() != temp.filename()) only_temp = false;
  }
  // Removes only a folder with exactly one item, the temporary file. An empty folder, a read error
  // or anything else in it leaves the folder in place and in the listing.
  if (error || items != 1 || !only_temp) return false;
  if (!fs::remove(temp, error) || error) return false;
  fs::remove(folder, error);
  return true;
}

void FindStep(Service& s) {
  const Request& r = Running(s);
  const bool own_find = r.own_find;
  // Copied along with the flag above, because the client's callbacks below may replace the chain
  // that holds the request.
  const std::string pattern(r.pattern);
  const uint32_t generation = s.generation;
  // Names are gathered first and reported afterwards, so nothing the client does in a callback can
  // disturb the directory walk.
  std::vector<std::string> names;
  std::error_code error;
  for (fs::directory_iterator it(s.root, error), end; !error && it != end; it.increment(error)) {
    const std::string name = it->path().filename().string();
    std::error_code kind_error;
    if (it->is_directory(kind_error) && WildcardMatch(pattern.c_str(), name.c_str()) &&
        !RemoveUnfinishedFirstSave(s, name)) {
      names.push_back(name);
    }
  }
  // The directory order of the file system is arbitrary; the game keeps the first matches.
  std::sort(names.begin(), names.end());
  for (const std::string& name : names) {
    EntryInfo info{};
    std::memcpy(info.name, name.data(), std::min(name.size(), kMaxEntryName));
    // Assume damage until the file has been seen: a folder without its file, or with a folder in
    // its place, keeps this status and a size of 0.
    info.status = STATUS_ENTRY_CORRUPTED;
    folders::PathFacts facts{};
    if (folders::StatPath(EntryFile(s, name), &facts) && !facts.is_folder) {
      // Only the size is judged here. A listed entry with STATUS_OK can still be refused by
      // LoadEntry, which checks the header and checksums.
      info.status = facts.size >= kEntryHeaderSize ? STATUS_OK : STATUS_ENTRY_CORRUPTED;
      info.size = static_cast<uint32_t>(std::min<uint64_t>(facts.size, UINT32_MAX));
      info.user_data_size = info.size >= kEntryHeaderSize ? info.size - kEntryHeaderSize : 0;
      info.created = SecondsSince2000(facts.created);
      info.modified = SecondsSince2000(facts.modified);
      info.accessed = SecondsSince2000(facts.accessed);
    }
    if (own_find) {
      s.client->OnEntryFound(info);
      // After a replaced chain the running request is another one, and completing it from here
      // would end it before it began.
      if (generation != s.generation) return;  // a BootupCheck from the callback took over
    } else {
      // The boot-up's find marks the items to load instead of reporting.
      for (Request& other : s.chain) {
        for (Item& item : other.items) {
          if (SameEntryName(item.name, name)) {
            item.found = true;
            // Keeps the spelling found on disk. Names match without regard to case, but a
            // case-sensitive file system opens only the exact one, so LoadEntry prefers this over
            // the item's own name.
            item.folder.assign(name);
          }
        }
      }
    }
  }
  // Finding nothing is still a success, told apart by the status. A root that cannot be read ends
  // the same way, since the walk just stops on an error.
  Complete(s, RESULT_SUCCESS, names.empty() ? STATUS_ENTRY_NOT_FOUND : STATUS_OK);
}

void RunOnceStep(Service& s) {
  Request& r = Running(s);
  switch (r.code) {
    case kOpCardCheck:
      s.last_card = QueryCard(s);
      Complete(s, RESULT_SUCCESS, s.last_card.status);
      break;
    case kOpBootupCheck:
      ClearShownMessage(s);
      s.bootup_words[0] = kBootupPortWord;
      s.bootup_words[1] = 0;
      s.bootup_words[2] = 0;
      Complete(s, RESULT_SUCCESS, STATUS_OK);
      break;
    case kOpFind:
      FindStep(s);
      break;
    case kOpAutosave:
      Complete(s, RESULT_SUCCESS, STATUS_OK);
      break;
    default:
      Complete(s, RESULT_FAILED, STATUS_CARD_ERROR);
      break;
  }
}

}  // namespace

// Reduces a system error to what the player can act on: free some space, or make the place
// writable. Whatever else went wrong, EIO for example, is a card error.
int32_t WriteFailureStatus(int error) {
  switch (error) {
    case ENOSPC:
    case EDQUOT:
    case EFBIG:
      return STATUS_INSUFFICIENT_SPACE;
    case EROFS:
    case EACCES:
    case EPERM:
      return STATUS_CANNOTMOUNT;
    default:
      return STATUS_CARD_ERROR;
  }
}

namespace {

// Makes every missing folder of `path`; 0, or the error of the first that
// could not be made.
int MakeFolders(const std::string& path) {
  // The search starts behind the first character so that a leading '/' does not produce an empty
  // folder name. For "/a/b" it makes "/a", then finds no further '/' and makes "/a/b", where
  // substr takes the whole path.
  for (size_t at = path.find('/', 1);; at = path.find('/', at + 1)) {
    const std::string folder = path.substr(0, at);
    // Cleared so that a failure which sets no error is not reported with an old one; it becomes
    // EEXIST instead, and 0 keeps meaning success.
    errno = 0;
    if (!folders::MakeFolder(folder)) return errno != 0 ? errno : EEXIST;
    if (at == std::string::npos) return 0;
  }
}

void SaveWrite(Service& s, Request& r) {
  // Set first, so that each early return below still leads to a notice for the player.
  s.step = kStepSaveNotice;
  const Text& name = r.names[0];
  // A length without data cannot be written, and the sum is taken in 64 bits because the header
  // stores the total in 32. MakeEntryHeader relies on this check and adds without one.
  if ((r.header_length != 0 && r.save_header == nullptr) || (r.body_length != 0 && r.save_body == nullptr) ||
      uint64_t{kEntryHeaderSize} + r.header_length + r.body_length > UINT32_MAX) {
    s.result = RESULT_FAILED;
    s.status = STATUS_CARD_ERROR;
    return;
  }
  s.not_writing = false;
  folders::AtomicFileWriter writer;
  // The new folder's name must reach the disk too, or a power cut loses a
  // first save that counted as done.
  int error = 0;
  if (!folders::MakeFolder(EntryFolder(s, name))) error = errno != 0 ? errno : EEXIST;
  if (error == ENOENT) {
    // The saves' folder is missing: never made (a read-only disk from the
    // start) or taken away since. It is made again here, so that the save
    // goes on, or fails for the reason that stops it.
    error = MakeFolders(std::string(s.root));
    if (error == 0 && !folders::MakeFolder(EntryFolder(s, name))) error = errno != 0 ? errno : EEXIST;
  }
  // Order matters: the folder has to exist before its name can be synced, and both come before the
  // file is opened. After the first error the remaining steps are skipped and the error is kept.
  if (error == 0 && !folders::SyncFolder(std::string(s.root))) error = errno != 0 ? errno : EIO;
  if (error == 0 && !writer.Open(EntryFile(s, name))) error = writer.error();
  if (error != 0) {
    s.not_writing = true;
    s.result = RESULT_FAILED;
    s.status = WriteFailureStatus(error);
    return;
  }
  // The checksums describe the bytes as they are written now, not as they were when the save was asked for.
  uint8_t header[kEntryHeaderSize];
  EncodeEntryHeader(MakeEntryHeader(r.save_header, r.header_length, r.save_body, r.body_length), header);
  // Each write happens only if the one before was complete, and Commit only after all of them. A
  // short write ends in Abandon, and the writer's error then decides the status.
  bool complete = writer.Write(header, sizeof header) == sizeof header;
  if (complete && r.header_length != 0)
    complete = writer.Write(r.save_header, r.header_length) == r.header_length;
  if (complete && r.body_length != 0) complete = writer.Write(r.save_body, r.body_length) == r.body_length;
  complete = complete && writer.Commit();
  if (!complete) writer.Abandon();
  s.not_writing = true;
  s.result = complete ? RESULT_SUCCESS : RESULT_FAILED;
  s.status = complete ? STATUS_OK : WriteFailureStatus(writer.error());
}

// Runs one state per call. The step is moved on before MessageStep, because a BootupCheck from
// inside ShowMessage sets a step of its own, which a later assignment would overwrite.
void SaveStep(Service& s) {
  Request& r = Running(s);
  switch (s.step) {
    case kStepSaveSearch: {
      folders::PathFacts facts{};
      // The folder alone decides, so an existing folder without a file also leads to the overwrite
      // question.
      if (folders::StatPath(EntryFolder(s, r.names[0]), &facts) && facts.is_folder) {
        s.step = kStepSaveAsk;
        MessageStep(s, kMsgSaveOverwriteConfirm, kBitSaveOverwriteConfirm, true, nullptr);
      } else {
        s.step = kStepSaveWrite;
      }
      break;
    }
    // Any answer other than yes or no leaves the state as it is, and the save goes on waiting. A
    // suppressed question was already answered yes, so it passes in the next Update.
    case kStepSaveAsk:
      if (s.answer == kAnswerNo) {
        s.result = RESULT_CANCELLED;
        s.status = STATUS_OK;
        s.step = kStepSaveEnd;
      } else if (s.answer == kAnswerYes) {
        s.step = kStepSaveWrite;
      }
      break;
    case kStepSaveWrite:
      // A save check shares the search and the question with a real save and stops here, before
      // anything is written, with success and without a notice.
      if (r.code == kOpSaveCheck) {
        s.result = RESULT_SUCCESS;
        s.status = STATUS_OK;
        s.step = kStepSaveEnd;
      } else {
        SaveWrite(s, r);
      }
      break;
    case kStepSaveNotice:
      s.step = kStepSaveWait;
      if (s.result == RESULT_SUCCESS) {
        MessageStep(s, kMsgSaveComplete, kBitSaveComplete, false, nullptr);
      } else {
        MessageStep(s, kMsgSaveFailed, kBitSaveFailed, false, &r.message_argument);
      }
      break;
    case kStepSaveWait:
      if (s.answer != 0) s.step = kStepSaveEnd;
      break;
    case kStepSaveEnd:
      // Idle first, then the message goes, then the client hears the result. Complete may start
      // the next request and set its step, so nothing may touch the step afterwards.
      s.step = kStepIdle;
      ClearShownMessage(s);
      Complete(s, s.result, s.status);
      break;
  }
}

// A size of 0 succeeds without reading. A short read counts as a failure, whether the file ended
// or an error occurred.
bool ReadExactly(std::FILE* file, void* out, size_t size) {
  return size == 0 || std::fread(out, 1, size, file) == size;
}

// Reads and checks one entry file; fills the item's buffers only when all of it is sound.
void LoadEntry(Service& s, Item& item, int32_t* result, int32_t* status) {
  *result = RESULT_FAILED;
  folders::PathFacts facts{};
  const std::string path = EntryFile(s, item.folder.empty() ? item.name : item.folder);
  if (!folders::StatPath(path, &facts)) {
    *status = STATUS_ENTRY_NOT_FOUND;
    return;
  }
  // A folder where the file belongs, or a file too short to hold its own
  // header (an empty one among them), is a damaged entry like one whose
  // header is wrong: its owner keeps it aside rather than saving over it.
  if (facts.is_folder || facts.size < kEntryHeaderSize) {
    *status = STATUS_ENTRY_CORRUPTED;
    return;
  }
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) {
    *status = STATUS_ENTRY_NOT_FOUND;
    return;
  }
  // Closes the file on each of the many returns below; it is declared after the null test because
  // fclose needs an open file.
  struct Closer {
    std::FILE* f;
    ~Closer() { std::fclose(f); }
  } closer{file};

  uint8_t raw[kEntryHeaderSize];
  if (!ReadExactly(file, raw, sizeof raw)) {
    *status = STATUS_CARD_ERROR;
    return;
  }
  EntryHeader header{};
  // Only remembered here, not returned, since the client is still to be asked for its buffers. The
  // lengths it is then given may come from a damaged header.
  bool failed = !DecodeEntryHeader(raw, facts.size, &header);
  *status = STATUS_ENTRY_CORRUPTED;

  void* header_out = item.header;
  void* body_out = item.body;
  uint32_t header_capacity = item.header_capacity;
  uint32_t body_capacity = item.body_capacity;
  if (header_out == nullptr && body_out == nullptr) {
    // The client is asked even after a bad header, as the game expects; it
    // vouches that its buffers hold the lengths it accepts.
    char name[kMaxEntryName + 1];
    std::snprintf(name, sizeof name, "%s", item.name.c_str());
    // A result other than 0 is a refusal by the client. It ends the load with the status set
    // above.
    if (s.client->OnLoadReady(name, header.header_length, header.body_length, &header_out, &body_out) != 0) {
      failed = true;
    }
    header_capacity = header.header_length;
    body_capacity = header.body_length;
  }
  // A part without a buffer or without bytes is neither read nor checked, so a caller can load the
  // header data alone and not learn whether the body is sound.
  const bool want_header = header_out != nullptr && header.header_length != 0;
  const bool want_body = body_out != nullptr && header.body_length != 0;
  // A part larger than its buffer is refused before reading and keeps STATUS_ENTRY_CORRUPTED: 500
  // bytes of body against a capacity of 400 fail, with both buffers untouched.
  if (failed || (want_header && header.header_length > header_capacity) ||
      (want_body && header.body_length > body_capacity)) {
    return;
  }

  // Nothing reaches the caller's buffers before every check has passed.
  std::vector<uint8_t> header_data(want_header ? header.header_length : 0);
  std::vector<uint8_t> body(want_body ? header.body_length : 0);
  *status = STATUS_CARD_ERROR;
  if (want_header && !ReadExactly(file, header_data.data(), header_data.size())) return;
  if (want_body) {
    // Reading the header data leaves the file at the start of the body. When that part is skipped,
    // the position has to be moved past it.
    if (!want_header &&
        std::fseek(file, static_cast<long>(kEntryHeaderSize + header.header_length), SEEK_SET) != 0) {
      return;
    }
    if (!ReadExactly(file, body.data(), body.size())) return;
  }
  if ((want_header && Checksum(header_data.data(), header_data.size()) != header.header_checksum) ||
      (want_body && Checksum(body.data(), body.size()) != header.body_checksum)) {
    *status = STATUS_ENTRY_CORRUPTED;
    return;
  }
  if (want_header) std::memcpy(header_out, header_data.data(), header_data.size());
  if (want_body) std::memcpy(body_out, body.data(), body.size());
  *result = RESULT_SUCCESS;
  *status = STATUS_OK;
}

void LoadStep(Service& s) {
  Request& r = Running(s);
  Item& item = r.items[r.item];
  switch (s.step) {
    case kStepLoadRead:
      // Only the boot-up chain has run a find beforehand, so only there does an unset mark mean
      // that the entry is absent.
      if (s.top == kOpBootupCheck && !item.found) {
        // Nothing to load: the item fails without a message.
        s.step = kStepIdle;
        Complete(s, RESULT_FAILED, STATUS_ENTRY_NOT_FOUND);
        return;
      }
      {
        const uint32_t generation = s.generation;
        int32_t result = RESULT_FAILED;
        int32_t status = STATUS_CARD_ERROR;
        LoadEntry(s, item, &result, &status);
        // Must come before the item is used again: the reference points into the chain that has
        // been replaced.
        if (generation != s.generation) return;  // a BootupCheck from OnLoadReady took over
        // The player hears which save was refused, not only that loading failed.
        if (status == STATUS_ENTRY_CORRUPTED || (result != RESULT_SUCCESS && status == STATUS_CARD_ERROR)) {
          Plim::PrintChannel(
              Plim::kPrintChAlert, "save %s refused: %s; it is not loaded\n", item.name.c_str(),
              status == STATUS_ENTRY_CORRUPTED ? "it is damaged (header, lengths or checksums do not match)"
                                               : "it could not be read whole");
        }
        s.result = result;
        s.status = status;
        s.step = kStepLoadNotice;
        break;
      }
    case kStepLoadNotice:
      s.step = kStepLoadWait;
      if (s.result == RESULT_SUCCESS) {
        MessageStep(s, kMsgLoadComplete, kBitLoadComplete, false, nullptr);
      } else {
        MessageStep(s, kMsgLoadFailed, kBitLoadFailed, false, &item.message_argument);
      }
      break;
    case kStepLoadWait:
      if (s.answer != 0) s.step = kStepLoadEnd;
      break;
    case kStepLoadEnd:
      s.step = kStepIdle;
      ClearShownMessage(s);
      Complete(s, s.result, s.status);
      break;
  }
}

void DeleteEntries(Service& s, Request& r) {
  bool removed_any = false;
  bool failed = false;
  // Names without a folder are skipped, and the first failure stops the list, with the entries
  // before it already gone. Deleting A and a missing B succeeds; only if none of the names existed
  // is the result ENTRY_NOT_FOUND.
  for (const Text& name : r.names) {
    s.not_writing = false;
    const std::string folder = EntryFolder(s, name);
    folders::PathFacts facts{};
    if (!folders::StatPath(folder, &facts) || !facts.is_folder) {
      s.not_writing = true;
      continue;
    }
    std::error_code error;
    for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
      std::error_code kind_error;
      // Folders inside an entry are left alone. The removal of the entry's folder then fails
      // because it is not empty, and the whole delete counts as failed.
      if (it->is_directory(kind_error)) continue;
      if (!fs::remove(it->path(), kind_error)) {
        failed = true;
        break;
      }
    }
    // An empty folder left by a save that stopped early is removed as well, so it can be cleared away.
    if (!failed && (error || !fs::remove(folder, error))) failed = true;
    if (!failed) removed_any = true;
    s.not_writing = true;
    if (failed) break;
  }
  s.not_writing = true;
  if (failed) {
    s.result = RESULT_FAILED;
    s.status = STATUS_CARD_ERROR;
  } else if (removed_any) {
    s.result = RESULT_SUCCESS;
    s.status = STATUS_OK;
  } else {
    s.result = RESULT_FAILED;
    s.status = STATUS_ENTRY_NOT_FOUND;
  }
}

void DeleteStep(Service& s) {
  Request& r = Running(s);
  switch (s.step) {
    case kStepDeleteAsk:
      // Moved on before the question is shown, as in SaveStep, so that a chain started from
      // ShowMessage keeps its own step.
      s.step = kStepDeleteAnswer;
      MessageStep(s, kMsgDeleteConfirm, kBitDeleteConfirm, true, &r.message_argument);
      break;
    case kStepDeleteAnswer:
      if (s.answer == kAnswerNo) {
        s.result = RESULT_CANCELLED;
        s.status = STATUS_OK;
        s.step = kStepDeleteEnd;
      } else if (s.answer == kAnswerYes) {
        s.step = kStepDeleteRemove;
      }
      break;
    case kStepDeleteRemove:
      DeleteEntries(s, r);
      s.step = kStepDeleteNotice;
      break;
    case kStepDeleteNotice:
      s.step = kStepDeleteWait;
      if (s.result == RESULT_SUCCESS) {
        MessageStep(s, kMsgDeleteComplete, kBitDeleteComplete, false, nullptr);
      } else {
        MessageStep(s, kMsgDeleteFailed, kBitDeleteFailed, false, &r.message_argument);
      }
      break;
    case kStepDeleteWait:
      if (s.answer != 0) s.step = kStepDeleteEnd;
      break;
    case kStepDeleteEnd:
      s.step = kStepIdle;
      ClearShownMessage(s);
      Complete(s, s.result, s.status);
      break;
  }
}

// ---- Completion ----

void CompleteMonitorCheck(Service& s, int32_t result, int32_t status) {
  // The first check after switching on answers that request: mode 1 if it ran, 2 if it was
  // cancelled. Its status becomes the one later checks are compared with.
  if (s.monitor_first) {
    s.monitor_first = false;
    s.monitor_reported = status;
    s.client->OnSetMonitorDone(status == STATUS_CARD_CHANGED ? STATUS_OK : status,
                               result == RESULT_CANCELLED ? 2 : 1);
    return;
  }
  if (result == RESULT_CANCELLED) {
    // Cancelled checks are reported once, not with each round; the flag is cleared when a change
    // of status has been reported.
    if (!s.monitor_cancel_reported) {
      s.monitor_cancel_reported = true;
      s.client->OnCardStatus(RESULT_CANCELLED, status);
    }
    return;
  }
  // An unchanged status is not reported again, except for a removed card. Checks giving OK, OK and
  // CARD_ERROR after a first OK lead to a single OnCardStatus, for the last.
  if (status == s.monitor_reported && s.monitor_reported != STATUS_CARD_REMOVED) return;
  // These two steps are the natural sequel of a change already reported, so they only move the
  // remembered status and the client is not called.
  const bool quiet = (s.monitor_reported == STATUS_CARD_CHANGED && status == STATUS_OK) ||
                     (s.monitor_reported == STATUS_CARD_REMOVED && status == STATUS_NO_CARD);
  s.monitor_reported = status;
  if (quiet) return;
  s.monitor_cancel_reported = false;
  s.client->OnCardStatus(result, status);
}

// Ends the running request: tells the client, then runs the next request or ends the chain.
void Complete(Service& s, int32_t result, int32_t status) {
  s.step = kStepIdle;
  const uint32_t generation = s.generation;
  // After a callback this reference may point into a chain that is gone. The cases below read what
  // they need from it before or while making their last call, and compare the generation before
  // using the chain again.
  Request& r = Running(s);
  Client* client = s.client;
  // A copy: the callbacks below may replace the chain that holds the name.
  char name[kMaxEntryName + 1] = {};
  // The name passed to the client is the first of the request, or that of the current item for a
  // load. A delete of several entries therefore reports only its first name.
  const Text* source = !r.names.empty() ? &r.names[0] : (r.items.empty() ? nullptr : &r.items[r.item].name);
  if (source != nullptr) std::snprintf(name, sizeof name, "%s", source->c_str());
  if (result == RESULT_RETRY) {
    client->OnRetrying(status);
    // A retry begins the same request again from its first state, unless the callback has replaced
    // it.
    if (generation == s.generation) RunOperation(s);
    return;
  }
  switch (r.code) {
    case kOpCardCheck:
      if (r.monitor) {
        CompleteMonitorCheck(s, result, status);
      } else {
        client->OnCardChecked(s.last_card);
      }
      break;
    case kOpBootupCheck:
      s.bootup_status = status;
      break;
    case kOpSaveCheck:
      client->OnSaveCheckDone(result, status);
      break;
    case kOpSave:
      if (result == RESULT_SUCCESS) {
        client->OnEntrySaved(name);
      } else {
        client->OnOperationFailed(result, status);
      }
      break;
    case kOpLoad: {
      const bool bootup = s.top == kOpBootupCheck;
      if (result == RESULT_SUCCESS) {
        client->OnEntryLoaded(name);
      } else {
        client->OnOperationFailed(result, status);
        // The boot-up goes on after a failed item and ends with the status of the last failure.
        // With three items and the second missing, the first and third load and the boot-up
        // reports STATUS_ENTRY_NOT_FOUND. The generation test keeps this status out of a boot-up
        // started from the callback.
        if (bootup && generation == s.generation) s.bootup_status = status;
      }
      if (generation != s.generation) return;
      Request& load = Running(s);
      if (result != RESULT_SUCCESS) {
        if (!bootup) break;  // the rest of the list is dropped
        // Without a usable card the other items would fail too, so the rest of the boot-up is
        // dropped.
        if (status == STATUS_NO_CARD || status == STATUS_CARD_REMOVED || status == STATUS_CARD_UNFORMATTED ||
            status == STATUS_WRONG_DEVICE) {
          s.chain.resize(s.index + 1);
          break;
        }
        // Another card may hold other entries. The marks are cleared and the chain steps back to
        // the find, after which Advance runs the load again from its first item.
        if (status == STATUS_CARD_CHANGED && s.index > 0 && s.chain[s.index - 1].code == kOpFind) {
          for (Item& item : load.items) item.found = false;
          --s.index;
          RunOperation(s);
          return;
        }
      }
      // The next item is read in the next Update. The chain moves on only after the last item.
      if (++load.item < load.items.size()) {
        s.result = RESULT_IN_PROGRESS;
        s.status = -1;
        s.step = kStepLoadRead;
        return;
      }
      break;
    }
    case kOpDelete:
      if (result == RESULT_SUCCESS) {
        client->OnEntryDeleted(name);
      } else {
        client->OnOperationFailed(result, status);
      }
      break;
    case kOpFind:
      if (result == RESULT_SUCCESS) {
        // The boot-up's find ends without a callback; its outcome is visible in the marks on the
        // items.
        if (r.own_find) client->OnFindEntriesDone(status);
      } else {
        client->OnOperationFailed(result, status);
      }
      break;
    case kOpAutosave:
      client->OnSetAutosaveDone(result, status, r.on ? 1 : 0);
      break;
    default:
      break;
  }
  // A BootupCheck from inside a callback has replaced the chain; it runs on its own.
  if (generation != s.generation) return;
  Advance(s);
}

// Switches at once where possible and otherwise leaves a wish for ChainDone. Switching on needs an
// empty chain. Switching off while monitoring works at any time, since it is enough that no
// further check is started.
void ApplyMonitorMode(Service& s, bool on) {
  const bool monitor_running = s.top != kOpNone && s.chain[s.index].monitor;
  if (on) {
    // Already on: only confirmed again, without a new first check.
    if (s.monitoring) {
      ReportMonitorSet(s, 1);
    } else if (s.top == kOpNone) {
      s.monitoring = true;
      s.monitor_first = true;
      s.monitor_cancel_reported = false;
      StartMonitorChain(s);
    } else {
      s.monitor_wish = 1;
    }
    return;
  }
  if (s.monitoring) {
    s.monitoring = false;
    if (monitor_running && s.index + 1 < s.chain.size()) {
      ++s.index;  // what waited behind the check runs now
      RunOperation(s);
    } else if (monitor_running) {
      // Only the check was in the chain, so all of it goes. The generation moves so that a
      // Complete still under way, when this was called from its callback, does not advance an
      // empty chain.
      s.chain.clear();
      s.index = 0;
      s.top = kOpNone;
      s.step = kStepIdle;
      ++s.generation;
    }
    ReportMonitorSet(s, 0);
  } else if (s.top == kOpNone) {
    ReportMonitorSet(s, 0);
  } else {
    s.monitor_wish = 0;
  }
}

}  // namespace

// ---- Entry format ----

uint32_t Checksum(const void* data, size_t size) {
  // The first four bytes are loaded inverted and the others enter at the bottom of the register,
  // with no closing zero bytes. Exactly four bytes thus give themselves: 01 02 03 04 yields
  // 0x01020304. A stock CRC-32 gives other values, so swapping one in would make existing entries
  // unreadable. Fewer than four bytes give 0.
  if (size < 4) return 0;
  const uint8_t* bytes = static_cast<const uint8_t*>(data);
  uint32_t reg = ~(uint32_t{bytes[0]} << 24 | uint32_t{bytes[1]} << 16 | uint32_t{bytes[2]} << 8 | bytes[3]);
  for (size_t i = 4; i < size; ++i) reg = ((reg << 8) | bytes[i]) ^ kCrcTable[reg >> 24];
  return ~reg;
}

// The caller must have made sure that the sizes add up within 32 bits. A null part gets the
// checksum 0.
EntryHeader MakeEntryHeader(const void* header_data, uint32_t header_length, const void* body,
                            uint32_t body_length) {
  EntryHeader header{};
  header.magic = kEntryMagic;
  header.total_size = kEntryHeaderSize + header_length + body_length;
  header.header_length = header_length;
  header.body_length = body_length;
  header.header_checksum = header_data ? Checksum(header_data, header_length) : 0;
  header.body_checksum = body ? Checksum(body, body_length) : 0;
  // The header is encoded once with its own checksum still 0, and the sum is taken over the 24
  // bytes before that field, just as DecodeEntryHeader does. A new field has to be placed with
  // both in mind.
  uint8_t raw[kEntryHeaderSize];
  EncodeEntryHeader(header, raw);
  header.self_checksum = Checksum(raw, 24);
  return header;
}

void EncodeEntryHeader(const EntryHeader& header, uint8_t out[kEntryHeaderSize]) {
  PutU32(out + 0, header.magic);
  PutU32(out + 4, header.total_size);
  PutU32(out + 8, header.header_length);
  PutU32(out + 12, header.body_length);
  PutU32(out + 16, header.header_checksum);
  PutU32(out + 20, header.body_checksum);
  PutU32(out + 24, header.self_checksum);
}

// Fills the header even when it returns false, and LoadEntry passes those lengths on to the
// client. In 32 bits the lengths 0xFFFFFFFF and 1 would add up to 0 and fit a file holding only a
// header; in 64 bits they do not.
bool DecodeEntryHeader(const uint8_t in[kEntryHeaderSize], uint64_t file_length, EntryHeader* header) {
  header->magic = GetU32(in + 0);
  header->total_size = GetU32(in + 4);
  header->header_length = GetU32(in + 8);
  header->body_length = GetU32(in + 12);
  header->header_checksum = GetU32(in + 16);
  header->body_checksum = GetU32(in + 20);
  header->self_checksum = GetU32(in + 24);
  // The lengths must add up to the file itself, counted without 32-bit wrap-around.
  const uint64_t expected = uint64_t{kEntryHeaderSize} + header->header_length + header->body_length;
  return header->magic == kEntryMagic && header->self_checksum == Checksum(in, 24) &&
         header->total_size == file_length && expected == file_length;
}

// The position in the table is the status value, so entries may not be reordered or left out.
// Value 13 has no name and gives null like a value out of range; callers have to expect that.
const char* StatusName(int32_t status) {
  static const char* const kNames[] = {"STATUS_OK",
                                       "STATUS_NO_CARD",
                                       "STATUS_CARD_CHANGED",
                                       "STATUS_CARD_REMOVED",
                                       "STATUS_CARD_UNFORMATTED",
                                       "STATUS_CARD_DAMAGED",
                                       "STATUS_WRONG_DEVICE",
                                       "STATUS_CARD_ERROR",
                                       "STATUS_ENTRY_CORRUPTED",
                                       "STATUS_ENTRY_NOT_FOUND",
                                       "STATUS_ENTRY_DELETED",
                                       "STATUS_INSUFFICIENT_SPACE",
                                       "STATUS_CANNOTMOUNT",
                                       nullptr,
                                       "STATUS_EXIT_TO_CARD_MANAGER"};
  if (status < 0 || status >= static_cast<int32_t>(sizeof kNames / sizeof kNames[0])) return nullptr;
  return kNames[status];
}

// ---- Creation and stepping ----

Service* Create(const Configuration& configuration, Client* client, const Settings& settings) {
  // The live service keeps its allocator: its blocks must go back where they came from.
  if (g_service != nullptr) return g_service;
  ITaggedAllocator* allocator = configuration.allocator != nullptr
                                    ? configuration.allocator
                                    : MemoryHandler::GetDefaultTaggedAllocator();
  const AllocParam params(AllocTag::Alignment, kDefaultAlignment);
  // A refusal here is passed on as null, as nothing has been built yet. Later refusals end the
  // process in ServiceResource.
  void* memory = allocator->AllocWithParams(sizeof(Service), &params);
  if (memory == nullptr) {
    Plim::PrintChannel(Plim::kPrintChAlert, "Plim::MemCard: no memory for the service\n");
    return nullptr;
  }
  Service* s = new (memory) Service(allocator);
  s->client = client;
  s->config = configuration;
  // Stores the allocator actually chosen, which may be the default one rather than the null that
  // was passed in.
  s->config.allocator = allocator;
  s->settings = settings;
  // The card device holds the client's objects for its life.
  if (s->config.thread != nullptr) s->config.thread->AddRef();
  if (s->config.mutex != nullptr) {
    s->config.mutex->AddRef();
    s->shared_mutex = s->config.mutex->GetShared();
    if (s->shared_mutex != nullptr) s->shared_mutex->AddRef();
  }
  g_service = s;
  return s;
}

// Drops waiting and running requests without a callback. It must not be called from a client
// callback, because Complete still reads the service when the callback returns.
void Destroy() {
  Service* s = g_service;
  if (s == nullptr) return;
  g_service = nullptr;
  if (s->shared_mutex != nullptr) s->shared_mutex->Release();
  if (s->config.mutex != nullptr) s->config.mutex->Release();
  if (s->config.thread != nullptr) s->config.thread->Release();
  // Taken out before the destructor runs, since the resource that knows the allocator dies with
  // the service, while the block itself still has to be freed.
  ITaggedAllocator* allocator = s->resource.allocator();
  s->~Service();
  allocator->Free(s, sizeof(Service));
}

// Expects to be called regularly: files, messages and callbacks advance only here, apart from the
// few things done when a request starts. The return value is the operation running after the step,
// and the boot-up's find and load both appear as kOpBootupCheck.
int32_t Update(int32_t /*elapsed_ms*/) {
  Service* s = g_service;
  if (s == nullptr) return kOpNone;
  if (s->top != kOpNone && s->step != kStepIdle) {
    switch (Running(*s).code) {
      case kOpSaveCheck:
      case kOpSave:
        SaveStep(*s);
        break;
      case kOpLoad:
        LoadStep(*s);
        break;
      case kOpDelete:
        DeleteStep(*s);
        break;
      default:
        RunOnceStep(*s);
        break;
    }
  }
  if (s->top == kOpNone) return kOpNone;
  if (s->top == kOpBootupCheck) return kOpBootupCheck;
  const Request& r = Running(*s);
  return r.monitor ? kOpMonitorCardCheck : r.code;
}

void SetRoot(const char* path) {
  if (g_service == nullptr || path == nullptr) return;
  std::error_code error;
  // Made absolute so that a later change of the working directory does not move the saves. From
  // "/g", the path "x/../cards/" becomes "/g/cards/", and the loop below removes the last '/'. The
  // length test there keeps a root of "/" from becoming empty.
  const fs::path full = fs::absolute(path, error);
  if (error) {
    g_service->root.assign(path);
  } else {
    g_service->root.assign(full.lexically_normal().string());
  }
  // A trailing separator would double up in "<root>/<name>".
  while (g_service->root.size() > 1 && g_service->root.back() == '/') g_service->root.pop_back();
}

// The pointer is good only until the next SetRoot or Destroy.
const char* Root() { return g_service != nullptr ? g_service->root.c_str() : ""; }

// Works at once instead of queueing a request. The file inside keeps its old name, so a later find
// lists the renamed folder as STATUS_ENTRY_CORRUPTED.
bool SetEntryAside(const char* entry_name, char* new_name, size_t new_name_size) {
  if (g_service == nullptr || entry_name == nullptr || entry_name[0] == '\0') return false;
  const std::string name(entry_name, strnlen(entry_name, kMaxEntryName));
  // These names would lead out of the root or to the root itself, and the rename must stay among
  // the entries.
  if (name.find('/') != std::string::npos || name == "." || name == "..") return false;
  const std::string folder = EntryFolder(*g_service, name);
  folders::PathFacts facts{};
  if (!folders::StatPath(folder, &facts) || !facts.is_folder) return false;
  // Tries "name-damaged", then "name-damaged2" up to "name-damaged999", and takes the first that
  // does not exist, so entries set aside earlier are kept.
  for (int n = 1; n < 1000; ++n) {
    std::string aside = name + "-damaged";
    if (n > 1) aside += std::to_string(n);
    const std::string target = EntryFolder(*g_service, aside);
    if (folders::StatPath(target, &facts)) continue;
    if (std::rename(folder.c_str(), target.c_str()) != 0) return false;
    folders::SyncFolder(std::string(g_service->root));
    if (new_name != nullptr && new_name_size > 0) std::snprintf(new_name, new_name_size, "%s", aside.c_str());
    return true;
  }
  return false;
}

// Tells whether files are being changed, not whether an operation runs: a save waiting for its
// answer counts as idle. Without a service the answer is true.
bool IsIdle() { return g_service == nullptr || g_service->not_writing; }

// ---- Operations ----

void CheckCard(int32_t /*word*/) {
  Service* s = g_service;
  if (s == nullptr) return;
  if (s->top != kOpNone) {
    // Answered from the last check so that the running chain and what waits in it go on untouched.
    s->client->OnCardChecked(s->last_card);
    return;
  }
  Request r(&s->resource);
  r.code = kOpCardCheck;
  StartRequest(*s, std::move(r));
}

// Takes over at once, even from a running request, which gets no callback. Moving the generation
// makes the code that called the client stop when it returns. The items get no buffers, so
// LoadEntry asks the client for each one.
void BootupCheck(int32_t /*options*/, int32_t item_count, const LoadItem* items) {
  Service* s = g_service;
  if (s == nullptr) return;
  ClearShownMessage(*s);
  std::pmr::deque<Request> chain(&s->resource);
  chain.emplace_back().code = kOpBootupCheck;
  if (item_count > 0 && items != nullptr) {
    Request& find = chain.emplace_back();
    find.code = kOpFind;
    find.pattern.assign("*");
    Request& load = chain.emplace_back();
    load.code = kOpLoad;
    for (int32_t i = 0; i < item_count; ++i) {
      Item& item = load.items.emplace_back();
      item.name.assign(CutName(items[i].entry_name));
      item.message_argument.assign(WideView(items[i].message_argument));
    }
  }
  // Both chains use the service's resource, so the assignment takes over the blocks and nothing is
  // copied. The chain is built aside so that the old one stays whole until then.
  s->chain = std::move(chain);
  s->index = 0;
  s->top = kOpBootupCheck;
  s->chain_bits = kBootupChainBits;
  s->bootup_status = STATUS_OK;
  ++s->generation;
  RunOperation(*s);
}

namespace {
void StartSave(int32_t code, const char* entry_name, const void* header, const void* body,
               const SaveInfo* info) {
  Service* s = g_service;
  if (s == nullptr) return;
  Request r(&s->resource);
  r.code = code;
  r.names.emplace_back(CutName(entry_name));
  r.save_header = header;
  r.save_body = body;
  // Without info the lengths are 0, and a save writes an entry consisting of its header alone.
  if (info != nullptr) {
    r.header_length = info->header_length;
    r.body_length = info->body_length;
    r.message_argument.assign(WideView(info->message_argument));
  }
  StartRequest(*s, std::move(r));
}
}  // namespace

// Asks the overwrite question without writing. A Save afterwards searches and asks again, unless
// that message is suppressed.
void SaveCheck(const char* entry_name, const SaveInfo* info) {
  StartSave(kOpSaveCheck, entry_name, nullptr, nullptr, info);
}

void Save(const char* entry_name, const void* header, const void* body, const SaveInfo* info) {
  StartSave(kOpSave, entry_name, header, body, info);
}

void Load(const char* entry_name, void* header, uint32_t header_capacity, void* body, uint32_t body_capacity,
          const char16_t* message_argument) {
  Service* s = g_service;
  if (s == nullptr) return;
  Request r(&s->resource);
  r.code = kOpLoad;
  Item& item = r.items.emplace_back();
  item.name.assign(CutName(entry_name));
  item.message_argument.assign(WideView(message_argument));
  item.header = header;
  // A null buffer gets no capacity, whatever the caller passed. If both are null, the client is
  // asked for buffers once the header has been read.
  item.header_capacity = header ? header_capacity : 0;
  item.body = body;
  item.body_capacity = body ? body_capacity : 0;
  StartRequest(*s, std::move(r));
}

void Delete(const char* entry_name, const char16_t* message_argument) {
  DeleteList(1, &entry_name, message_argument);
}

// The names are copied before the call returns. A null or empty list still asks the question and
// then fails with STATUS_ENTRY_NOT_FOUND.
void DeleteList(int32_t count, const char* const* entry_names, const char16_t* message_argument) {
  Service* s = g_service;
  if (s == nullptr) return;
  Request r(&s->resource);
  r.code = kOpDelete;
  for (int32_t i = 0; entry_names != nullptr && i < count; ++i) r.names.emplace_back(CutName(entry_names[i]));
  r.message_argument.assign(WideView(message_argument));
  StartRequest(*s, std::move(r));
}

void Find(const char* pattern) {
  Service* s = g_service;
  if (s == nullptr) return;
  Request r(&s->resource);
  r.code = kOpFind;
  r.own_find = true;
  r.pattern.assign(pattern ? pattern : "*");
  StartRequest(*s, std::move(r));
}

void SetAutosave(bool on, const char* entry_name) {
  Service* s = g_service;
  if (s == nullptr) return;
  Request r(&s->resource);
  r.code = kOpAutosave;
  r.on = on;
  r.names.emplace_back(CutName(entry_name));
  StartRequest(*s, std::move(r));
}

// Only stores the value; the waiting step reads it in the next Update. An answer given while no
// message is open is lost when the next one sets its own.
void AnswerMessage(int32_t option) {
  if (g_service != nullptr) g_service->answer = option;
}

// Mode 1 hides the messages of the given bits, mode 2 forces them to be shown, and any other mode
// returns them to the default. Each branch clears the opposite mask, so a bit is never in both.
void SetMonitor(int32_t mode, uint32_t bits) {
  Service* s = g_service;
  if (s == nullptr) return;
  if (mode == 1) {
    s->suppress |= bits;
    s->force_show &= ~bits;
  } else if (mode == 2) {
    s->force_show |= bits;
    s->suppress &= ~bits;
  } else {
    s->suppress &= ~bits;
    s->force_show &= ~bits;
  }
}

void SetMonitorMode(bool on) {
  if (g_service != nullptr) ApplyMonitorMode(*g_service, on);
}

}  // namespace MemCard
}  // namespace Plim
