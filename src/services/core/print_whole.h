// Whole texts on the print channels: a player's message, a list of names or
// a sentence that may run past the formatting buffer of Plim::Print. The
// text goes out in pieces that each fit that buffer, one after the other
// and without added newlines, so the line the devices receive is the whole
// line; no piece splits a UTF-8 character. Thread-safe as Plim::Print is
// (pieces of concurrent prints may interleave). The format is a constant of
// the caller, as for Plim::PrintChannel.
#ifndef ZANVIL_SERVICES_CORE_PRINT_WHOLE_H_
#define ZANVIL_SERVICES_CORE_PRINT_WHOLE_H_

#include <cstdint>
#include <string>

#include "services/core/print.h"

namespace Plim {

// Prints `text` as it is on `channel`.
void PrintWholeText(int32_t channel, const std::string& text);
// Formats like Plim::PrintChannel, into a text of any length, and prints it whole.
void PrintWhole(int32_t channel, const char* format, ...) PLIM_PRINTF_FORMAT(2, 3);
// The formatted text itself, for callers that keep it too.
std::string FormatWhole(const char* format, va_list args) PLIM_PRINTF_FORMAT(1, 0);

}  // namespace Plim

#endif  // ZANVIL_SERVICES_CORE_PRINT_WHOLE_H_
