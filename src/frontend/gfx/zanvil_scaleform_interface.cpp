/*
 * Serves the movie player from the game's own data: files, memory, translated text, the language
 * record and the pointer position. OpenFile chooses a source by the form of the url and wraps the
 * bytes in an FeImage, which reads them through a cursor. Translate tries the dynamic strings,
 * then the string table, and fills in arguments last. The game's side is reached through mHooks,
 * and where a hook is null a default or a failure takes its place. Memory comes from a single
 * partition, looked up on first use.
 */
#include "frontend/gfx/zanvil_scaleform_interface.h"

#include <strings.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "framework/memory/memory_map.h"
#include "framework/text/name_hash.h"
#include "framework/text/wide_text.h"
#include "frontend/strings/string_manager.h"
#include "services/core/print.h"

namespace {

constexpr const char* kPartition = "PartitionScaleform";
// The partition's own alignment; larger requests are honoured explicitly.
constexpr size_t kPartitionAlignment = 16;

bool StartsWith(const char* text, const char* prefix) {
  return std::strncmp(text, prefix, std::strlen(prefix)) == 0;
}

// Takes 64 bits so that the sum of a position and an offset cannot overflow before it is limited.
int32_t Clamp(int64_t v, int32_t lo, int32_t hi) {
  return static_cast<int32_t>(std::min<int64_t>(std::max<int64_t>(v, lo), hi));
}

}  // namespace

// --- FeImage ------------------------------------------------------------------

FeImage::FeImage(std::string path, const uint8_t* data, int32_t size)
    : mPath(std::move(path)),
      mData(data),
      mSize(size > 0 ? size : 0),
      mValid(!mPath.empty() && data && size > 0) {}

// Copies from the block the image was given, which must therefore outlive it. Near the end the
// read is short: at position 8 of 10, a request for 4 returns 2, and the next returns 0. A closed
// image also returns 0.
int32_t FeImage::Read(uint8_t* buffer, int32_t count) {
  if (!mValid || buffer == nullptr || count <= 0) return 0;
  const int32_t n = std::min(count, mSize - mPosition);
  if (n <= 0) return 0;
  std::memcpy(buffer, mData + mPosition, static_cast<size_t>(n));
  mPosition += n;
  return n;
}

// A negative count moves back. The result is the distance really moved: from position 8 of 10,
// skipping 5 returns 2.
int32_t FeImage::Skip(int32_t count) {
  const int32_t before = mPosition;
  mPosition = Clamp(int64_t{mPosition} + count, 0, mSize);
  return mPosition - before;
}

int32_t FeImage::Seek(int32_t offset, int32_t origin) {
  int64_t target;
  switch (origin) {
    case 0:
      target = offset;
      break;
    case 1:
      target = int64_t{mPosition} + offset;
      break;
    case 2:
      // From the end, the offset counts backwards: size 100 and offset 10 give 90. An unknown
      // origin leaves the position alone.
      target = int64_t{mSize} - offset;
      break;
    default:
      return mPosition;
  }
  // A position outside the block would let a read copy from before or after it.
  mPosition = Clamp(target, 0, mSize);
  return mPosition;
}

bool FeImage::ChangeSize(int32_t size) {
  mSize = std::max(size, 0);
  mPosition = std::min(mPosition, mSize);
  return true;
}

bool FeImage::Close() {
  mValid = false;
  return false;
}

// --- Allocator -----------------------------------------------------------------

MemoryPartition* ZanvilScaleformInterface::Allocator::Partition() {
  if (!mLookedUp) {
    // Set before the search, so a miss is remembered too: the error is reported once, and a
    // partition made after the first call is not found.
    mLookedUp = true;
    mPartition = MemoryMap::FindPartition(kPartition, StringHashUntil(kPartition, 0));
    if (mPartition == nullptr) MemoryMap::ReportError("Couldn't find partition %s", kPartition);
  }
  return mPartition;
}

void* ZanvilScaleformInterface::Allocator::Alloc(size_t size, size_t alignment) {
  MemoryPartition* partition = Partition();
  if (partition == nullptr) return nullptr;
  // Requests up to 16 rely on the partition's own alignment; one for 32, say, passes its alignment
  // on.
  if (alignment > kPartitionAlignment) return partition->Alloc(size, __FILE__, 0, alignment, 0);
  return partition->Allocate(size, __FILE__, 111);
}

bool ZanvilScaleformInterface::Allocator::Free(void* block, size_t, size_t) {
  // Uses mPartition directly: a block from Alloc means that the lookup has already succeeded.
  if (block != nullptr && mPartition != nullptr) mPartition->Free(block);
  return true;
}

size_t ZanvilScaleformInterface::Allocator::Footprint() const {
  // Does not trigger the lookup, so the answer is 0 until something has been allocated.
  return mPartition != nullptr ? mPartition->Footprint() : 0;
}

// --- Translator ------------------------------------------------------------------

namespace {

// "$" plus the characters up to `end` cut to their low bytes; empty unless
// the text begins with "$" and not "$$".
std::string KeyName(const std::u16string& text, size_t end) {
  if (text.size() < 2 || text[0] != u'$' || text[1] == u'$') return std::string();
  std::string name = "$";
  for (size_t i = 1; i < end && i < text.size(); ++i) name += static_cast<char>(text[i] & 0xFF);
  return name;
}

}  // namespace

platform::moviekit::Translator ZanvilScaleformInterface::CreateTranslator() const {
  // The function keeps a bare pointer to this interface, which must outlive every copy of it.
  return [this](const std::u16string& key, std::u16string* result) { return Translate(key, result); };
}

// The game answers no script command: movies reach it by external calls.
platform::moviekit::CommandHandler ZanvilScaleformInterface::CreateFSCommandHandler() const {
  return [](int32_t, const std::string&, const std::string&) {};
}

// Returns false and leaves the result untouched when the key matches nothing and carries no
// arguments. A key with arguments is expanded and gives true even if neither lookup found a text.
bool ZanvilScaleformInterface::Translate(const std::u16string& key, std::u16string* result) const {
  // A missing separator gives npos, which min turns into the key's length, so sep can be used as
  // an end either way.
  const size_t sep = std::min(key.find(kListSeparator), key.size());
  std::string name = KeyName(key, sep);
  std::u16string text = key;
  size_t textEnd = sep, sepPos = sep;
  std::u16string argsSource = key;  // where the arguments are read
  bool changed = false;
  if (!name.empty()) {
    // Dynamic strings are looked up without the leading "$", the string table with it.
    if (const char16_t* dynamic = StringManager::FindDynamicString(name.c_str() + 1)) {
      text = dynamic;
      // A dynamic text can itself be a key with arguments. Its own list then replaces the one in
      // the original key, and its name goes on to the table; a plain text yields an empty name and
      // skips that lookup.
      argsSource = text;
      textEnd = sepPos = std::min(text.find(kListSeparator), text.size());
      name = KeyName(text, textEnd);
      changed = true;
    }
  }
  if (!name.empty()) {
    if (const char16_t* table = StringManager::LookupStringTable(name.c_str())) {
      text = table;
      // The table's text is used whole. sepPos still refers to argsSource, which is why the
      // arguments are kept apart from the text.
      textEnd = text.size();
      changed = true;
    }
  }
  if (sepPos < argsSource.size() && argsSource[sepPos] == kListSeparator) {
    // At most four arguments; the rest of a longer list is dropped.
    std::u16string args[kMaxArguments];
    int32_t count = 0;
    size_t start = sepPos + 1;
    while (count < kMaxArguments) {
      // A separator at the very end yields one empty argument, since substr accepts a start equal
      // to the length.
      const size_t end = std::min(argsSource.find(kListSeparator, start), argsSource.size());
      args[count++] = argsSource.substr(start, end - start);
      if (end >= argsSource.size()) break;
      start = end + 1;
    }
    WideRange ranges[kMaxArguments];
    // The ranges point into args, so those strings must stay unchanged until the expansion is
    // done.
    for (int32_t i = 0; i < count; ++i) ranges[i] = {args[i].data(), args[i].data() + args[i].size()};
    char16_t out[1024];
    const WideRange pattern{text.data(), text.data() + std::min(textEnd, text.size())};
    char16_t* end =
        ExpandTextArguments(pattern, ranges, static_cast<uint32_t>(count), WideOutput{out, out + 1024});
    result->assign(out, end);
    return true;
  }
  if (!changed) return false;
  result->assign(text, 0, textEnd);
  return true;
}

// --- Language, files, focus, pointer -------------------------------------------

bool ZanvilScaleformInterface::GetLanguage(GFxLanguageRecord* record) const {
  const char* code = mHooks.languageCode != nullptr ? mHooks.languageCode() : nullptr;
  const GFxResourceTables* t = GFxResourceTables::sInstance;
  if (code == nullptr || t == nullptr) return false;
  for (uint32_t i = 0; i < t->fcb.count; ++i) {
    GFxLanguageRecord r = ReadLanguageRecord(t->fcb.records[i]);
    // Case is ignored and the first match wins; the caller's record is written only on a match.
    if (strcasecmp(r.name, code) != 0) continue;
    *record = r;
    return true;
  }
  return false;
}

std::unique_ptr<FeImage> ZanvilScaleformInterface::OpenFile(const char* url) const {
  if (url == nullptr) return nullptr;
  const size_t length = std::strlen(url);
  if (StartsWith(url, "Thumb:")) {
    const char* name = url + 6;
    // The request comes first: if it is refused, no search for the thumbnail is made.
    if (mHooks.requestThumbnail == nullptr || !mHooks.requestThumbnail(name)) return nullptr;
    InterfaceBlock block;
    if (mHooks.findThumbnail != nullptr && mHooks.findThumbnail(name, &block)) {
      return std::make_unique<FeImage>(name, block.data, block.size);
    }
    // No entry: the later rules do not match a thumbnail url.
  }
  if (StartsWith(url, "TCA:")) {
    const GFxBlock record = TcaLookup(url + 4);
    if (record.data == nullptr) return nullptr;
    // An FeImage has a signed 32-bit size, so a larger record is capped instead of turning
    // negative.
    return std::make_unique<FeImage>(url, record.data,
                                     static_cast<int32_t>(std::min<uint32_t>(record.size, INT32_MAX)));
  }
  // The length test runs first to keep url + length - 3 inside the string, and it also sends urls
  // of under three characters to the movie lookup. The rule precedes the "GAL:" ones, so a url
  // such as "GAL:a.gfx" is looked up as a movie.
  if (length < 3 || std::strcmp(url + length - 3, "gfx") == 0) {
    const GFxMovieFile* file = GfxFindFile(url);
    if (file == nullptr || file->data == nullptr) return nullptr;
    return std::make_unique<FeImage>(url, file->data,
                                     static_cast<int32_t>(std::min<uint32_t>(file->size, INT32_MAX)));
  }
  // Must stay ahead of the plain "GAL:" rule, which would match these urls as well.
  if (StartsWith(url, "GAL:#")) {
    // strtol reports overflow only through errno and does not clear it on success, so an older
    // error would reject a good number.
    errno = 0;
    char* end = nullptr;
    const long slot = std::strtol(url + 5, &end, 10);
    if (end == url + 5 || errno != 0 || slot < 0 || slot >= kGallerySlots) {
      Plim::PrintChannel(Plim::kPrintChAlert, "interface: \"%s\" names no save slot (0 to %d)\n", url,
                         kGallerySlots - 1);
      return nullptr;
    }
    const InterfaceBlock block =
        mHooks.slotThumbnail != nullptr ? mHooks.slotThumbnail(static_cast<int32_t>(slot)) : InterfaceBlock();
    // An empty block still gives an image, one whose reads return 0, whereas a movie that is not
    // found gives null.
    return std::make_unique<FeImage>(url, block.data, block.size);
  }
  if (StartsWith(url, "GAL:")) {
    const InterfaceBlock block = mHooks.cachedFile != nullptr ? mHooks.cachedFile(url + 4) : InterfaceBlock();
    return std::make_unique<FeImage>(url, block.data, block.size);
  }
  return nullptr;
}

void ZanvilScaleformInterface::OnFocusRaised() {
  if (mHooks.releasePointerInput != nullptr) mHooks.releasePointerInput();
}

void ZanvilScaleformInterface::GetPointerPosition(int32_t* x, int32_t* y) const {
  const InterfacePointerState p =
      mHooks.pointerState != nullptr ? mHooks.pointerState() : InterfacePointerState();
  int32_t width = 0, height = 0;
  if (mHooks.backBufferSize != nullptr) mHooks.backBufferSize(&width, &height);
  // Pad positions are in units of the 800 x 450 virtual screen, while the mouse values are used as
  // fractions directly. Pad x 400 gives 0.5, which is pixel 640 on a back buffer 1280 wide.
  // Without a size hook both results are 0.
  const float nx = p.padPointer ? p.padX / 800.0f : p.mouseX;
  const float ny = p.padPointer ? p.padY / 450.0f : p.mouseY;
  *x = static_cast<int32_t>(nx * static_cast<float>(width));
  *y = static_cast<int32_t>(ny * static_cast<float>(height));
}
