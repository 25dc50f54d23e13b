/*
 * Keeps named wide strings in a linked list inside a small private heap, and resolves "$" keys
 * through an installed table function, then that list, then a fallback. The free functions check
 * and strip the "$" and act on the Manager in sInstance, which its constructor sets; the Manager's
 * own methods take bare names. HeapAlloc and HeapFree book the bytes of nodes, names and values,
 * so a request can be refused before the heap runs out. Start creates the heap and installs
 * LookupHook, so a Set before Start fails; Stop undoes both.
 */
#include "frontend/strings/string_manager.h"

#include <cstdio>
#include <cstring>
#include <new>

#include "framework/locale/locale.h"
#include "framework/memory/local_allocator.h"
#include "framework/memory/memory_handler.h"
#include "framework/text/name_hash.h"
#include "framework/text/wide_text.h"
#include "services/core/print.h"

namespace StringManager {

namespace {

constexpr const char* kHeapName = "StringManagerDynamicStringHeap";
constexpr const char* kTag = "ctl_dynamic_string_allocator_heap";
// The heap keeps headers and alignment of its own; booking each block with
// this much extra and stopping short of the whole heap keeps every request
// inside it, so the heap is never asked for more than it has.
constexpr size_t kBlockOverhead = 64;
// Three quarters of 16384 is 12288 bytes, overhead included.
constexpr size_t kBookingLimit = Manager::kHeapBytes * 3 / 4;

TableLookup g_tableLookup = nullptr;

size_t WideLength(const char16_t* text) {
  size_t n = 0;
  while (text[n] != 0) ++n;
  return n;
}

// A lone "$" passes and stands for the empty name. An empty key fails on its first character, so
// key[1] is not read past the end.
bool IsKeyForm(const char* key) { return key != nullptr && key[0] == '$' && key[1] != '$'; }

}  // namespace

void SetTableLookup(TableLookup lookup) { g_tableLookup = lookup; }

// One string takes three heap blocks: the node, its name and its value. Both sizes are kept
// because HeapFree must be given the byte count that was allocated.
struct Manager::Node {
  Node* next;
  char* name;
  char16_t* value;
  size_t nameBytes;
  size_t valueBytes;
};

Manager* Manager::sInstance = nullptr;

Manager::Manager() { sInstance = this; }

Manager::~Manager() {
  Stop();
  if (sInstance == this) sInstance = nullptr;
}

ModuleResult Manager::Start() {
  SetUpdatePass(1);
  // A second Start without Stop drops the strings but keeps the existing heap.
  Clear();
  if (mHeap == nullptr) {
    mHeapMemory = MemoryHandler::Alloc(sizeof(LocalAllocator), "StringManager::Manager", __FILE__, __LINE__);
    if (mHeapMemory != nullptr) {
      mHeap = new (mHeapMemory) LocalAllocator();
      if (!mHeap->CreateFromParent(kHeapName, kHeapBytes, MemoryHandler::GetDefaultTaggedAllocator())) {
        // The object was built by placement new, so its destructor runs by hand before the memory
        // goes back. The null mHeap then makes later sets fail in HeapAlloc.
        mHeap->~LocalAllocator();
        MemoryHandler::Free(mHeapMemory);
        mHeap = nullptr;
        mHeapMemory = nullptr;
        Plim::PrintChannel(Plim::kPrintChAlert, "StringManager: no memory for %s\n", kHeapName);
      }
    }
  }
  // Installed even when the heap could not be made, so table and locale texts still resolve.
  SetStringLookupHook(&LookupHook, this);
  mHookInstalled = true;
  return ModuleResult::Done;
}

ModuleResult Manager::Stop() {
  // Must come before the heap is destroyed, since the nodes are freed into it.
  Clear();
  // The hook holds this manager as its context, so it must not outlive it.
  if (mHookInstalled) SetStringLookupHook(nullptr, nullptr);
  mHookInstalled = false;
  if (mHeap != nullptr) {
    mHeap->Destroy();
    mHeap->~LocalAllocator();
    MemoryHandler::Free(mHeapMemory);
    mHeap = nullptr;
    mHeapMemory = nullptr;
  }
  return ModuleResult::Done;
}

ModuleResult Manager::Update(const int32_t*) { return ModuleResult::Done; }

void* Manager::HeapAlloc(size_t bytes) {
  // Rounds up to 16 and adds the overhead: 12 bytes become 16 and book 80. HeapFree repeats this
  // sum, so both must change together.
  const size_t booked = ((bytes + 15) & ~size_t{15}) + kBlockOverhead;
  if (mHeap == nullptr || mBytesBooked + booked > kBookingLimit) return nullptr;
  void* block = mHeap->Alloc(bytes, kTag, 0);
  if (block == nullptr) return nullptr;
  mBytesBooked += booked;
  ++mLiveAllocations;
  return block;
}

void Manager::HeapFree(void* block, size_t bytes) {
  if (block == nullptr) return;
  mHeap->Free(block, bytes);
  mBytesBooked -= ((bytes + 15) & ~size_t{15}) + kBlockOverhead;
  --mLiveAllocations;
}

void Manager::FreeNode(Node* node) {
  HeapFree(node->name, node->nameBytes);
  HeapFree(node->value, node->valueBytes);
  HeapFree(node, sizeof(Node));
}

void Manager::Clear() {
  while (mFirst != nullptr) {
    // Read before FreeNode releases the node that holds it.
    Node* next = mFirst->next;
    FreeNode(mFirst);
    mFirst = next;
  }
}

int32_t Manager::Count() const {
  int32_t n = 0;
  for (const Node* node = mFirst; node != nullptr; node = node->next) ++n;
  return n;
}

const char16_t* Manager::Find(const char* name) const {
  if (name == nullptr) return nullptr;
  for (const Node* node = mFirst; node != nullptr; node = node->next) {
    if (std::strcmp(node->name, name) == 0) return node->value;
  }
  return nullptr;
}

bool Manager::Set(const char* name, const char16_t* value) {
  if (name == nullptr || value == nullptr) return false;
  // Counts the terminator: "Hello" needs 6 units, 12 bytes.
  const size_t valueBytes = (WideLength(value) + 1) * sizeof(char16_t);
  // The new value is copied before the old one is released. A refusal thus leaves the old text
  // intact, and value may even point into the text being replaced; the price is that both must fit
  // in the booking for a moment.
  char16_t* copy = static_cast<char16_t*>(HeapAlloc(valueBytes));
  if (copy == nullptr) {
    Plim::PrintChannel(Plim::kPrintChAlert, "StringManager: no room for the dynamic string %s (%zu bytes)\n",
                       name, valueBytes);
    return false;
  }
  std::memcpy(copy, value, valueBytes);
  for (Node* node = mFirst; node != nullptr; node = node->next) {
    if (std::strcmp(node->name, name) != 0) continue;
    HeapFree(node->value, node->valueBytes);
    node->value = copy;
    node->valueBytes = valueBytes;
    return true;
  }
  const size_t nameBytes = std::strlen(name) + 1;
  Node* node = static_cast<Node*>(HeapAlloc(sizeof(Node)));
  char* nameCopy = node != nullptr ? static_cast<char*>(HeapAlloc(nameBytes)) : nullptr;
  if (nameCopy == nullptr) {
    // Covers failure of either block, as HeapFree ignores a null node.
    HeapFree(node, sizeof(Node));
    HeapFree(copy, valueBytes);
    Plim::PrintChannel(Plim::kPrintChAlert, "StringManager: no room for the dynamic string %s\n", name);
    return false;
  }
  std::memcpy(nameCopy, name, nameBytes);
  *node = Node{mFirst, nameCopy, copy, nameBytes, valueBytes};
  mFirst = node;
  return true;
}

void Manager::Remove(const char* name) {
  if (name == nullptr) return;
  // Walks the links rather than the nodes, so removing the first node needs no special case: link
  // then points at mFirst itself.
  for (Node** link = &mFirst; *link != nullptr; link = &(*link)->next) {
    if (std::strcmp((*link)->name, name) != 0) continue;
    Node* node = *link;
    *link = node->next;
    FreeNode(node);
    return;
  }
}

const char16_t* LookupStringTable(const char* key) {
  if (!IsKeyForm(key) || g_tableLookup == nullptr) return nullptr;
  return g_tableLookup(key + 1);
}

const char16_t* FindDynamicString(const char* name) {
  return Manager::sInstance != nullptr ? Manager::sInstance->Find(name) : nullptr;
}

const char16_t* Lookup(const char* key) {
  if (!IsKeyForm(key)) return nullptr;
  if (const char16_t* text = LookupStringTable(key)) return text;
  if (const char16_t* text = FindDynamicString(key + 1)) return text;
  static char16_t spare[Manager::kFallbackMax + 1];
  // Without a manager the static buffer serves. Either buffer is reused by the next miss, so a
  // caller that needs two missing names at once must copy the first.
  char16_t* buffer = Manager::sInstance != nullptr ? Manager::sInstance->FallbackBuffer() : spare;
  DecodeUtf8Text(key + 1, WideOutput{buffer, buffer + Manager::kFallbackMax + 1});
  return buffer;
}

bool SetDynamicString(const char* name, const char16_t* value) {
  if (!IsKeyForm(name) || Manager::sInstance == nullptr) return false;
  return Manager::sInstance->Set(name + 1, value);
}

bool SetDynamicString(const char* name, const char* value) {
  if (value == nullptr) return false;
  char16_t wide[Manager::kNarrowValueMax];
  // The 512 units include the terminator, which leaves 511 for text.
  WidenText(value, WideOutput{wide, wide + Manager::kNarrowValueMax});
  return SetDynamicString(name, wide);
}

void RemoveDynamicString(const char* name) {
  if (!IsKeyForm(name) || Manager::sInstance == nullptr) return;
  Manager::sInstance->Remove(name + 1);
}

const char16_t* LookupHook(const char* name, void* context) {
  if (name == nullptr) return nullptr;
  if (g_tableLookup != nullptr) {
    if (const char16_t* text = g_tableLookup(name)) return text;
  }
  const Manager* manager = static_cast<const Manager*>(context);
  if (manager != nullptr) {
    if (const char16_t* text = manager->Find(name)) return text;
  }
  static const uint32_t kDate = StringHashUntil("DateFormat", 0);
  static const uint32_t kTime = StringHashUntil("TimeFormat", 0);
  static const uint32_t kThousands = StringHashUntil("ThousandsSeparator", 0);
  // The hash ignores letter case, but Find above does not: a dynamic string "dateformat" does not
  // override a request for "DateFormat".
  const uint32_t hash = StringHashUntil(name, 0);
  Locale* locale = Locale::sInstance;
  if (locale == nullptr) return nullptr;
  if (hash == kDate) return locale->GetDatePattern();
  if (hash == kTime) return locale->GetTimePattern();
  if (hash == kThousands) return locale->GetNumberSeparators();
  return nullptr;
}

}  // namespace StringManager

bool FormatWideText(StringManager::Manager* manager, const char* name, const char16_t* pattern,
                    int32_t number) {
  if (manager == nullptr || pattern == nullptr) return false;
  constexpr size_t kMax = 255;
  char16_t out[kMax + 1];
  size_t n = 0;
  for (const char16_t* p = pattern; *p != 0 && n < kMax;) {
    // The tests run left to right and stop at the first mismatch, so a pattern ending in "[x1" is
    // not read beyond its terminator; its units are copied as plain text.
    if (p[0] == u'[' && p[1] == u'x' && p[2] >= u'1' && p[2] <= u'3' && p[3] == u']') {
      char digits[16];
      const int length = std::snprintf(digits, sizeof(digits), "%d", p[2] == u'1' ? number : 0);
      // The limit applies inside a number too: after 254 units, 42 leaves only its "4".
      for (int i = 0; i < length && n < kMax; ++i) out[n++] = static_cast<char16_t>(digits[i]);
      p += 4;
      continue;
    }
    out[n++] = *p++;
  }
  out[n] = 0;
  // Here name still carries its "$", unlike the name Manager::Set takes.
  if (name == nullptr || name[0] != '$' || name[1] == '$') return false;
  return manager->Set(name + 1, out);
}
