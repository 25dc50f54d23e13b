// Feeds arbitrary wide lists and patterns to the list formatter, into output
// buffers of every small size, with a hook that answers "$" keys.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "framework/text/wide_text.h"
#include "fuzz/fuzz_quiet.h"

namespace {
const char16_t* Answer(const char* key, void*) { return key[0] == 'A' ? u"answer \u2028 text" : nullptr; }
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  ZanvilFuzzQuiet();
  if (size < 2) return 0;
  SetStringLookupHook(Answer, nullptr);
  // Byte 0: output capacity; then UTF-16 units, the first 0xFFFF splitting
  // the list from the pattern.
  const size_t capacity = data[0] % 64;
  std::vector<char16_t> units((size - 1) / 2);
  if (!units.empty()) std::memcpy(units.data(), data + 1, units.size() * 2);
  size_t split = 0;
  while (split < units.size() && units[split] != 0xFFFF) ++split;
  const WideRange list{units.data(), units.data() + split};
  const WideRange pattern{units.data() + std::min(split + 1, units.size()), units.data() + units.size()};
  std::vector<char16_t> out(capacity + 1, 0x5A5A);
  char16_t* end = FormatFromList(list, pattern, WideOutput{out.data(), out.data() + capacity});
  if (end < out.data() || end > out.data() + capacity || out[capacity] != 0x5A5A) __builtin_trap();
  std::vector<char> narrow(units.size() + 1, 0);
  for (size_t i = 0; i < units.size(); ++i) narrow[i] = static_cast<char>(units[i] ? units[i] : 'x');
  end = DecodeUtf8Text(narrow.data(), WideOutput{out.data(), out.data() + capacity});
  if (end > out.data() + capacity || out[capacity] != 0x5A5A) __builtin_trap();
  SetStringLookupHook(nullptr, nullptr);
  return 0;
}
