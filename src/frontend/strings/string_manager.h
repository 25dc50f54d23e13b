// The front end's string manager: dynamic strings (named wide texts that
// game code sets for movies to show as "$" plus the name) and the order of
// look-ups between them and the loaded string tables.
//
// Table strings win in `Lookup` and in the text-lookup hook that Start
// installs; the movie translator asks the dynamic strings first. Dynamic
// strings live in the manager's own 16384-byte heap
// ("StringManagerDynamicStringHeap"); a set that would not fit is refused
// with a report on the alert channel and the old value stays, so running
// out of room never ends the program. Names compare exactly.
//
// Main thread only. Keys without the "$" form give null and are ignored by
// set and remove; narrow values longer than 511 bytes and formatted texts
// longer than 255 units are cut.
#ifndef ZANVIL_FRONTEND_STRINGS_STRING_MANAGER_H_
#define ZANVIL_FRONTEND_STRINGS_STRING_MANAGER_H_

#include <cstddef>
#include <cstdint>

#include "framework/module/module.h"

class LocalAllocator;

namespace StringManager {

// Looks a key name (no "$") up in the loaded string tables: the remap, the
// name hash and the table search. Installed by the start-up; none answers
// null.
using TableLookup = const char16_t* (*)(const char* key);
void SetTableLookup(TableLookup lookup);

class Manager : public Module {
 public:
  static constexpr size_t kHeapBytes = 16384;
  static constexpr size_t kNarrowValueMax = 512;
  static constexpr size_t kFallbackMax = 255;

  Manager();
  ~Manager() override;
  static Manager* sInstance;

  const char* GetName() const override { return "StringManager::Manager"; }
  ModuleResult Start() override;
  ModuleResult Stop() override;
  ModuleResult Update(const int32_t* time) override;

  const char16_t* Find(const char* name) const;
  bool Set(const char* name, const char16_t* value);
  void Remove(const char* name);
  void Clear();
  int32_t Count() const;
  // Live allocations in the heap (diagnostics).
  int32_t LiveAllocations() const { return mLiveAllocations; }
  bool Started() const { return mHeap != nullptr; }
  // The fallback buffer of `Lookup`.
  char16_t* FallbackBuffer() { return mFallback; }

 private:
  struct Node;
  void* HeapAlloc(size_t bytes);
  void HeapFree(void* block, size_t bytes);
  void FreeNode(Node* node);

  LocalAllocator* mHeap = nullptr;
  void* mHeapMemory = nullptr;
  Node* mFirst = nullptr;
  int32_t mLiveAllocations = 0;
  size_t mBytesBooked = 0;
  bool mHookInstalled = false;
  char16_t mFallback[kFallbackMax + 1] = {};
};

// Null unless the key begins with "$" and not "$$". Order: the tables, the
// dynamic strings, then the name itself (UTF-8, at most 255 units) so that
// a missing key shows its name. The text stays valid until the next
// fallback or change of the dynamic strings.
const char16_t* Lookup(const char* key);
const char16_t* LookupStringTable(const char* key);
// By name without "$"; null for null.
const char16_t* FindDynamicString(const char* name);
// Names are "$" plus the dynamic string's name. False when the name has
// not that form, no manager runs or the heap has no room.
bool SetDynamicString(const char* name, const char16_t* value);
bool SetDynamicString(const char* name, const char* value);
void RemoveDynamicString(const char* name);

// The text-lookup hook: tables, dynamic strings, then the locale's
// "DateFormat", "TimeFormat" and "ThousandsSeparator" (any letter case).
const char16_t* LookupHook(const char* name, void* context);

}  // namespace StringManager

// Copies the pattern with each "[x1]" replaced by number and "[x2]" and
// "[x3]" by 0 (at most 255 units) and sets the result as dynamic string
// `name`.
bool FormatWideText(StringManager::Manager* manager, const char* name, const char16_t* pattern,
                    int32_t number);

#endif  // ZANVIL_FRONTEND_STRINGS_STRING_MANAGER_H_
