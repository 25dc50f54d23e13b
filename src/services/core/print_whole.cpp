#include "services/core/print_whole.h"

#include <cstdarg>
#include <cstdio>

namespace Plim {

void PrintWholeText(int32_t channel, const std::string& text) {
  // Each piece is formatted again by Print, so it must stay below its buffer.
  constexpr size_t kPiece = kPrintBufferSize - 1;
  size_t at = 0;
  while (at < text.size()) {
    size_t n = text.size() - at;
    if (n > kPiece) {
      n = kPiece;
      // A continuation byte after the cut means its character began before it.
      while (n > 1 && (static_cast<unsigned char>(text[at + n]) & 0xC0) == 0x80) --n;
    }
    PrintChannel(channel, "%.*s", static_cast<int>(n), text.data() + at);
    at += n;
  }
}

std::string FormatWhole(const char* format, va_list args) {
  if (format == nullptr) return std::string();
  va_list again;
  va_copy(again, args);
  const int length = std::vsnprintf(nullptr, 0, format, args);
  std::string text;
  if (length > 0) {
    text.resize(static_cast<size_t>(length) + 1);
    std::vsnprintf(&text[0], text.size(), format, again);
    text.resize(static_cast<size_t>(length));
  }
  va_end(again);
  return text;
}

void PrintWhole(int32_t channel, const char* format, ...) {
  va_list args;
  va_start(args, format);
  const std::string text = FormatWhole(format, args);
  va_end(args);
  PrintWholeText(channel, text);
}

}  // namespace Plim
