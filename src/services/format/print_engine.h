// The core library's own printf-style formatter. Its language is C printf's
// with these differences: 'b' prints binary; '#' gives octal a leading 0 and
// x, X, b the prefixes 0x, 0X, 0b (also for 0); lengths I8, I16, I32, I64 and
// I128; 'g' and 'G' use precision + 1 significant digits in the e form and
// the f form with the same precision otherwise (trailing zeros removed);
// 'a' and 'A' behave as 'G'; a width or precision above 1024, an unknown
// conversion and a malformed length are copied to the output as they stand.
// Floating values are converted exactly and rounded half to even.
//
// Output goes to a byte buffer of `capacity` bytes (one kept for the
// terminator); when the text does not fit it is cut on a UTF-8 character
// boundary. The answer is always the full length the text would have. With a
// null buffer only the length is computed.
//
// Bad input: "%n" is refused (copied as text; nothing is stored through an
// argument). On this 64-bit build l, j, z and t read their native 64-bit
// types and 'p' prints the whole pointer. Wide strings (S, ls, C) are UTF-16
// (`const char16_t*`).
#ifndef ZANVIL_SERVICES_FORMAT_PRINT_ENGINE_H_
#define ZANVIL_SERVICES_FORMAT_PRINT_ENGINE_H_

#include <cstdarg>
#include <cstddef>
#include <cstdint>

namespace qn::core {

int32_t Vsnprintf(char* buffer, size_t capacity, const char* format, va_list args);
int32_t Snprintf(char* buffer, size_t capacity, const char* format, ...);
// No limit on the output (capacity 0x7FFFFFFF).
int32_t Sprintf(char* buffer, const char* format, ...);

}  // namespace qn::core

#endif  // ZANVIL_SERVICES_FORMAT_PRINT_ENGINE_H_
