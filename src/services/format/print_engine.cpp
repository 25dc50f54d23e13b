/*
 * Formats printf-style text into a bounded byte buffer without calling the library's own
 * formatter. Vsnprintf copies plain text to a Sink and hands each '%' to Parse, which fills a
 * Spec; the conversion then picks FormatText, FormatInteger or FormatFloat, which read their
 * argument, build the text and send it through Pad. Floating-point digits come from Expansion,
 * which holds the double as big integers, so rounding sees the exact value. The argument list is
 * passed by pointer all the way down, so arguments must be read strictly in the order of the
 * format.
 */
#include "services/format/print_engine.h"

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

namespace qn::core {

namespace {

// Upper limit for both width and precision; Parse refuses a conversion that asks for more.
constexpr int kMaxWidth = 1024;
// Limit in UTF-8 bytes, not characters, for the converted text of one wide string.
constexpr size_t kMaxWideBytes = 1031;
constexpr size_t kUnlimited = 0x7FFFFFFF;

using Magnitude = unsigned __int128;

// ---------------------------------------------------------------------------
// Output

class Sink {
 public:
  // One byte is set aside for the terminator. Capacity 0 is handled apart, as subtracting 1 from
  // it would wrap to a huge room.
  Sink(char* buffer, size_t capacity) : buffer_(buffer), room_(capacity == 0 ? 0 : capacity - 1) {}

  void Put(const char* bytes, size_t n) {
    // Counted before anything can return, so count() is the length of the full text even with a
    // null buffer or after a cut.
    count_ += n;
    if (buffer_ == nullptr || truncated_) return;
    if (n <= room_ - written_) {
      std::memcpy(buffer_ + written_, bytes, n);
      written_ += n;
      return;
    }
    // Set for good: a later, shorter piece that would still fit is dropped too, so the buffer
    // holds a prefix of the full text and has no gaps.
    truncated_ = true;
    // The longest prefix that does not split a UTF-8 sequence.
    size_t take = 0;
    while (take < n) {
      const auto lead = static_cast<uint8_t>(bytes[take]);
      size_t length = 1;
      if (lead >= 0xF0) break;
      if (lead >= 0xE0) {
        length = 3;
      } else if (lead >= 0xC2) {
        length = 2;
      }
      // A sequence is taken whole or not at all: with 2 bytes of room left, a three-byte character
      // is left out and the text ends before it.
      if (take + length > n || written_ + take + length > room_) break;
      take += length;
    }
    std::memcpy(buffer_ + written_, bytes, take);
    written_ += take;
  }
  void Put(const std::string& text) { Put(text.data(), text.size()); }

  void Terminate(size_t capacity) {
    // written_ never exceeds capacity - 1, so the terminator has its place even after a cut.
    if (buffer_ != nullptr && capacity != 0) buffer_[written_] = 0;
  }
  size_t count() const { return count_; }

 private:
  char* buffer_;
  size_t room_;
  size_t written_ = 0;
  size_t count_ = 0;
  bool truncated_ = false;
};

// ---------------------------------------------------------------------------
// Exact decimal expansion of doubles

class BigUint {
 public:
  // Limbs are stored lowest first and the top one is never zero; zero itself is the empty vector.
  // IsZero and ComparePowerOfTwo rely on this.
  explicit BigUint(uint64_t value = 0) {
    while (value != 0) {
      limbs_.push_back(static_cast<uint32_t>(value));
      value >>= 32;
    }
  }
  bool IsZero() const { return limbs_.empty(); }
  void ShiftLeft(int bits) {
    if (IsZero() || bits == 0) return;
    const int words = bits / 32;
    const int rest = bits % 32;
    limbs_.insert(limbs_.begin(), static_cast<size_t>(words), 0u);
    // Whole words were moved above. With rest 0 the loop would shift a 32-bit limb by 32, which is
    // undefined.
    if (rest != 0) {
      uint32_t carry = 0;
      for (uint32_t& limb : limbs_) {
        const uint32_t next = limb >> (32 - rest);
        limb = (limb << rest) | carry;
        carry = next;
      }
      if (carry != 0) limbs_.push_back(carry);
    }
  }
  void MultiplySmall(uint32_t factor) {
    uint64_t carry = 0;
    for (uint32_t& limb : limbs_) {
      const uint64_t product = static_cast<uint64_t>(limb) * factor + carry;
      limb = static_cast<uint32_t>(product);
      carry = product >> 32;
    }
    if (carry != 0) limbs_.push_back(static_cast<uint32_t>(carry));
  }
  uint32_t DivideSmall(uint32_t divisor) {
    uint64_t remainder = 0;
    for (size_t i = limbs_.size(); i-- > 0;) {
      // The remainder carried down is smaller than the divisor, so each quotient fits in 32 bits.
      const uint64_t value = (remainder << 32) | limbs_[i];
      limbs_[i] = static_cast<uint32_t>(value / divisor);
      remainder = value % divisor;
    }
    Trim();
    return static_cast<uint32_t>(remainder);
  }
  // Bits at and above `bit` (a small value here), which are then cleared.
  uint32_t TakeAbove(int bit) {
    // Callers multiply a fraction below 2^bit by 10 first, so the result is a digit from 0 to 9
    // and the bits taken span at most two limbs, which fit in `high`.
    const size_t word = static_cast<size_t>(bit / 32);
    const int offset = bit % 32;
    uint64_t high = 0;
    for (size_t i = limbs_.size(); i-- > word;) {
      high = (high << 32) | limbs_[i];
      if (i == word) break;
    }
    if (word >= limbs_.size()) return 0;
    const auto taken = static_cast<uint32_t>(high >> offset);
    limbs_.resize(word + 1);
    // With offset 0 the whole limb lies at or above `bit` and is cleared; otherwise the bits below
    // it stay as the new fraction.
    limbs_[word] &= offset == 0 ? 0u : ((1u << offset) - 1);
    Trim();
    return taken;
  }
  // Compares with 2^bit: -1, 0, 1.
  int ComparePowerOfTwo(int bit) const {
    const size_t word = static_cast<size_t>(bit / 32);
    const uint32_t mask = 1u << (bit % 32);
    // The top limb is never zero, so the number of limbs decides first, then the top limb; after
    // that any non-zero lower limb makes the value larger.
    if (limbs_.size() != word + 1) return limbs_.size() > word + 1 ? 1 : -1;
    if (limbs_[word] != mask) return limbs_[word] > mask ? 1 : -1;
    for (size_t i = 0; i < word; ++i) {
      if (limbs_[i] != 0) return 1;
    }
    return 0;
  }

 private:
  void Trim() {
    while (!limbs_.empty() && limbs_.back() == 0) limbs_.pop_back();
  }
  std::vector<uint32_t> limbs_;
};

// The digits of a finite, non-negative double: all integer digits, then
// fraction digits one at a time, and how the rest compares with one half.
class Expansion {
 public:
  // The value is written as m * 2^e with integers only. For 2.5, frexp gives 0.625 and exponent 2,
  // so m is 0.625 * 2^53 and e is -51: the integer part is m >> 51 = 2, and the fraction is 2^50
  // over 2^51, exactly one half.
  explicit Expansion(double value) {
    int exponent = 0;
    const double mantissa = std::frexp(value, &exponent);  // value = mantissa * 2^exponent
    // A double has at most 53 significant bits, so scaling the mantissa by 2^53 gives a whole
    // number and the cast loses nothing.
    const auto m = static_cast<uint64_t>(std::ldexp(mantissa, 53));
    const int e = exponent - 53;  // value = m * 2^e
    if (e >= 0) {
      BigUint integer(m);
      integer.ShiftLeft(e);
      integer_ = ToDecimal(integer);
      shift_ = 1;  // fraction 0 / 2^1
    } else {
      shift_ = -e;
      // m is below 2^53, so from a shift of 64 on there is no integer part; the test also avoids
      // shifting a 64-bit value by 64 or more, which is undefined.
      const uint64_t whole = shift_ >= 64 ? 0 : (m >> shift_);
      integer_ = whole == 0 ? std::string() : std::to_string(whole);
      fraction_ = BigUint(shift_ >= 64 ? m : (m & ((uint64_t{1} << shift_) - 1)));
    }
  }
  const std::string& Integer() const { return integer_; }
  // Changes the state: each call moves the fraction on by one digit, so digits must be drawn in
  // order and the rest compared only after the last one. For 0.5 the fraction is 2^52 with shift
  // 53; ten times that, shifted down by 53, gives 5 and leaves zero.
  int NextFractionDigit() {
    fraction_.MultiplySmall(10);
    return static_cast<int>(fraction_.TakeAbove(shift_));
  }
  bool RestIsZero() const { return fraction_.IsZero(); }
  int CompareRestWithHalf() const {
    if (fraction_.IsZero()) return -1;
    // The fraction stands over 2^shift_, so one half is 2^(shift_ - 1).
    return fraction_.ComparePowerOfTwo(shift_ - 1);
  }

 private:
  static std::string ToDecimal(BigUint value) {
    std::string digits;
    while (!value.IsZero()) {
      // Nine digits are split off per division, lowest first. The highest group is padded with
      // zeros too, which are stripped before the digits are reversed.
      uint32_t part = value.DivideSmall(1000000000u);
      for (int i = 0; i < 9; ++i) {
        digits.push_back(static_cast<char>('0' + part % 10));
        part /= 10;
      }
    }
    while (!digits.empty() && digits.back() == '0') digits.pop_back();
    return std::string(digits.rbegin(), digits.rend());
  }

  std::string integer_;
  BigUint fraction_;
  int shift_ = 1;
};

// Adds one unit in the last place; answers true when a digit was added in front.
bool RoundUp(std::string* digits) {
  // Carries run from the right: "129" becomes "130", while "99" turns to "00" and gets a 1 in
  // front, giving "100" and true.
  for (size_t i = digits->size(); i-- > 0;) {
    if ((*digits)[i] != '9') {
      ++(*digits)[i];
      return false;
    }
    (*digits)[i] = '0';
  }
  digits->insert(digits->begin(), '1');
  return true;
}

// An exact tie goes to the even digit: with no decimals 2.5 prints as "2" and 3.5 as "4".
bool ShouldRoundUp(int comparison, char lastDigit) {
  return comparison > 0 || (comparison == 0 && ((lastDigit - '0') & 1) != 0);
}

// `decimals` digits after the point: integer digits ("0" when none) and fraction.
void FixedDigits(double value, int decimals, std::string* integer, std::string* fraction) {
  // Integer and fraction digits are rounded as one string, so a carry can cross the point. 9.96
  // with one decimal gives "99" and a rest above one half, which becomes "100"; the split moves
  // from 1 to 2, and the parts are "10" and "0".
  Expansion x(value);
  std::string digits = x.Integer().empty() ? "0" : x.Integer();
  const size_t integerLength = digits.size();
  for (int i = 0; i < decimals; ++i) digits.push_back(static_cast<char>('0' + x.NextFractionDigit()));
  const size_t before = digits.size();
  if (ShouldRoundUp(x.CompareRestWithHalf(), digits.back())) RoundUp(&digits);
  const size_t split = integerLength + (digits.size() - before);
  *integer = digits.substr(0, split);
  *fraction = digits.substr(split);
}

// `count` significant digits and the decimal exponent of the first.
void SignificantDigits(double value, int count, std::string* digits, int* exponent) {
  digits->clear();
  // Zero has no first significant digit, so the search for one further down would never end.
  if (value == 0) {
    digits->assign(static_cast<size_t>(count), '0');
    *exponent = 0;
    return;
  }
  Expansion x(value);
  const std::string& integer = x.Integer();
  int comparison;
  if (!integer.empty()) {
    *exponent = static_cast<int>(integer.size()) - 1;
    if (static_cast<size_t>(count) < integer.size()) {
      digits->assign(integer, 0, static_cast<size_t>(count));
      const char next = integer[static_cast<size_t>(count)];
      // Digits after the next one matter only when that is a '5'. With two digits, 12500 is a tie
      // and stays "12", but 12501 leaves a non-zero digit behind and rounds up to "13".
      bool sticky = !x.RestIsZero();
      for (size_t i = static_cast<size_t>(count) + 1; i < integer.size() && !sticky; ++i)
        sticky = integer[i] != '0';
      comparison = next > '5' ? 1 : next < '5' ? -1 : (sticky ? 1 : 0);
    } else {
      *digits = integer;
      while (digits->size() < static_cast<size_t>(count)) {
        digits->push_back(static_cast<char>('0' + x.NextFractionDigit()));
      }
      comparison = x.CompareRestWithHalf();
    }
  } else {
    int digit = x.NextFractionDigit();
    *exponent = -1;
    // Zeros after the point only lower the exponent: 0.05 skips one and starts at 5 with exponent
    // -2.
    while (digit == 0) {
      digit = x.NextFractionDigit();
      --*exponent;
    }
    digits->push_back(static_cast<char>('0' + digit));
    while (digits->size() < static_cast<size_t>(count)) {
      digits->push_back(static_cast<char>('0' + x.NextFractionDigit()));
    }
    comparison = x.CompareRestWithHalf();
  }
  // A carry out of the front makes one digit too many: "999" becomes "1000", is cut to "100", and
  // the exponent goes up by one. The digit dropped is a zero.
  if (ShouldRoundUp(comparison, digits->back()) && RoundUp(digits)) {
    digits->pop_back();
    ++*exponent;
  }
}

std::string ExponentText(int exponent, char letter) {
  std::string text(1, letter);
  text.push_back(exponent < 0 ? '-' : '+');
  const int magnitude = exponent < 0 ? -exponent : exponent;
  // The exponent has at least two digits: 4 gives "e+04", 123 gives "e+123".
  if (magnitude < 10) text.push_back('0');
  text += std::to_string(magnitude);
  return text;
}

// ---------------------------------------------------------------------------
// Conversions

enum class Justify { kRight, kLeft, kZero };
enum class Length { kNone, kHh, kH, kL, kLl, kCapitalL, kJ, kZ, kT, kI8, kI16, kI32, kI64, kI128 };

struct Spec {
  Justify justify = Justify::kRight;
  // The alignment to fall back to where the '0' flag has no meaning, as for strings and pointers.
  Justify beforeZero = Justify::kRight;
  char sign = 0;  // 0, '+' or ' '
  bool alternate = false;
  int width = 0;
  int precision = -1;  // -1: none
  Length length = Length::kNone;
  char conversion = 0;
};

// Decimal digits onto *value, which stops growing once past kMaxWidth (the
// caller refuses it); answers the position after them.
const char* Digits(const char* p, int* value) {
  // The digits are still skipped after the value stops growing, so the whole number is consumed.
  // The value can reach at most 10249 and cannot overflow.
  for (; *p >= '0' && *p <= '9'; ++p) *value = *value > kMaxWidth ? *value : *value * 10 + (*p - '0');
  return p;
}

// Parses after the '%'. Answers the position after the conversion, or
// null with *stop set where parsing stopped when it is invalid.
const char* Parse(const char* p, Spec* spec, va_list* args, const char** stop) {
  for (;; ++p) {
    if (*p == '-') {
      spec->justify = Justify::kLeft;
    } else if (*p == '0') {
      // '-' beats '0' in either order: "%-05d" and "%0-5d" both align to the left.
      if (spec->justify != Justify::kLeft) {
        if (spec->justify != Justify::kZero) spec->beforeZero = spec->justify;
        spec->justify = Justify::kZero;
      }
    } else if (*p == '+') {
      spec->sign = '+';
    } else if (*p == ' ') {
      if (spec->sign != '+') spec->sign = ' ';
    } else if (*p == '#') {
      spec->alternate = true;
    } else {
      break;
    }
  }
  if (spec->justify == Justify::kLeft) spec->beforeZero = Justify::kLeft;
  if (*p == '*') {
    // A '*' takes its int from the list before the converted value is read, the width ahead of the
    // precision.
    int width = va_arg(*args, int);
    if (width < 0) {
      spec->justify = spec->beforeZero = Justify::kLeft;
      // A negative width means left alignment. The smallest int has no positive counterpart, so it
      // becomes the largest, which the limit check below refuses.
      width = width == INT32_MIN ? INT32_MAX : -width;
    }
    spec->width = width;
    ++p;
  } else {
    p = Digits(p, &spec->width);
  }
  // A refused conversion reads no value, and its text is printed as it stands: "%2000d" comes out
  // as "%2000" followed by a plain "d".
  if (spec->width > kMaxWidth) {
    *stop = p;
    return nullptr;
  }
  if (*p == '.') {
    ++p;
    spec->precision = 0;
    if (*p == '*') {
      const int precision = va_arg(*args, int);
      spec->precision = precision < 0 ? 0 : precision;
      ++p;
    } else {
      p = Digits(p, &spec->precision);
    }
    if (spec->precision > kMaxWidth) {
      *stop = p;
      return nullptr;
    }
  }
  switch (*p) {
    case 'h':
      spec->length = p[1] == 'h' ? Length::kHh : Length::kH;
      p += p[1] == 'h' ? 2 : 1;
      break;
    case 'l':
      spec->length = p[1] == 'l' ? Length::kLl : Length::kL;
      p += p[1] == 'l' ? 2 : 1;
      break;
    case 'L':
      spec->length = Length::kCapitalL;
      ++p;
      break;
    case 'j':
      spec->length = Length::kJ;
      ++p;
      break;
    case 'z':
      spec->length = Length::kZ;
      ++p;
      break;
    case 't':
      spec->length = Length::kT;
      ++p;
      break;
    case 'I': {
      static const struct {
        const char* text;
        Length length;
      } kSizes[] = {{"I128", Length::kI128},
                    {"I16", Length::kI16},
                    {"I32", Length::kI32},
                    {"I64", Length::kI64},
                    {"I8", Length::kI8}};
      bool found = false;
      for (const auto& size : kSizes) {
        const size_t n = std::strlen(size.text);
        if (std::strncmp(p, size.text, n) == 0) {
          spec->length = size.length;
          p += n;
          found = true;
          break;
        }
      }
      // An 'I' without a known size is invalid; *stop lies after the letter, so the letter is
      // printed together with the '%'.
      if (!found) {
        *stop = p + 1;
        return nullptr;
      }
      break;
    }
    default:
      break;
  }
  switch (*p) {
    case 'd':
    case 'i':
    case 'u':
    case 'o':
    case 'x':
    case 'X':
    case 'b':
    case 'p':
    case 'c':
    case 'C':
    case 's':
    case 'S':
    case '%':
    case 'a':
    case 'A':
    case 'e':
    case 'E':
    case 'f':
    case 'F':
    case 'g':
    case 'G':
      spec->conversion = *p;
      return p + 1;
    default:
      // Unknown conversions, and "%n": nothing is ever stored through an argument.
      *stop = p;
      return nullptr;
  }
}

// ---------------------------------------------------------------------------
// Producing the text of one conversion

void Pad(Sink* sink, const Spec& spec, Justify justify, const std::string& text) {
  // Width is measured in bytes, so a character of several bytes uses up more than one column of
  // it.
  const size_t width = static_cast<size_t>(spec.width);
  const size_t fill = text.size() < width ? width - text.size() : 0;
  if (justify == Justify::kLeft) {
    sink->Put(text);
    sink->Put(std::string(fill, ' '));
  } else if (justify == Justify::kZero) {
    size_t at = 0;
    // The sign goes out ahead of the zeros: "-1.50" in width 8 becomes "-0001.50", not "000-1.50".
    if (!text.empty() && (text[0] == '-' || text[0] == '+' || text[0] == ' ')) {
      sink->Put(text.data(), 1);
      at = 1;
    }
    sink->Put(std::string(fill, '0'));
    sink->Put(text.data() + at, text.size() - at);
  } else {
    sink->Put(std::string(fill, ' '));
    sink->Put(text);
  }
}

// Types narrower than int arrive promoted to int, so they are read as int and narrowed afterwards:
// 300 with "%hhu" prints 44, and 200 with "%hhd" prints -56. The value is returned as magnitude
// and sign, so the digit loop needs no signed arithmetic and the most negative value causes no
// overflow.
void FetchInteger(const Spec& spec, va_list* args, bool isSigned, Magnitude* magnitude, bool* negative) {
  __int128 value = 0;
  switch (spec.length) {
    case Length::kHh:
    case Length::kI8: {
      const int v = va_arg(*args, int);
      value = isSigned ? static_cast<__int128>(static_cast<int8_t>(v)) : static_cast<uint8_t>(v);
      break;
    }
    case Length::kH:
    case Length::kI16: {
      const int v = va_arg(*args, int);
      value = isSigned ? static_cast<__int128>(static_cast<int16_t>(v)) : static_cast<uint16_t>(v);
      break;
    }
    case Length::kL: {
      const long v = va_arg(*args, long);
      value = isSigned ? static_cast<__int128>(v) : static_cast<__int128>(static_cast<unsigned long>(v));
      break;
    }
    case Length::kLl:
    case Length::kI64:
    case Length::kJ:
    case Length::kZ:
    case Length::kT: {
      const long long v = va_arg(*args, long long);
      value = isSigned ? static_cast<__int128>(v) : static_cast<__int128>(static_cast<unsigned long long>(v));
      break;
    }
    case Length::kI128: {
      const __int128 v = va_arg(*args, __int128);
      value = v;
      // Returns early because the upper half of the unsigned 128-bit range does not fit in the
      // signed `value` used for the other sizes.
      if (!isSigned) {
        *magnitude = static_cast<Magnitude>(v);
        *negative = false;
        return;
      }
      break;
    }
    default: {
      const int v = va_arg(*args, int);
      value = isSigned ? static_cast<__int128>(v) : static_cast<__int128>(static_cast<unsigned int>(v));
      break;
    }
  }
  *negative = isSigned && value < 0;
  *magnitude =
      *negative ? static_cast<Magnitude>(0) - static_cast<Magnitude>(value) : static_cast<Magnitude>(value);
}

void FormatInteger(Sink* sink, Spec spec, va_list* args) {
  const char c = spec.conversion;
  const bool isSigned = c == 'd' || c == 'i';
  Magnitude magnitude = 0;
  bool negative = false;
  if (c == 'p') {
    magnitude = reinterpret_cast<uintptr_t>(va_arg(*args, void*));
    spec.alternate = false;
    if (spec.justify == Justify::kZero) spec.justify = spec.beforeZero;
  } else {
    FetchInteger(spec, args, isSigned, &magnitude, &negative);
  }
  const unsigned base = (c == 'o') ? 8 : (c == 'x' || c == 'X' || c == 'p') ? 16 : (c == 'b') ? 2 : 10;
  const char* digitsOf = c == 'X' ? "0123456789ABCDEF" : "0123456789abcdef";
  int precision = spec.precision;
  // An explicit precision cancels the '0' flag: 42 with "%06.3d" gives three blanks and "042".
  if (precision >= 0 && spec.justify == Justify::kZero) spec.justify = Justify::kRight;
  if (precision < 0) precision = 1;
  // Zero filling is done as precision, so that it lands between the prefix and the digits. 255
  // with "%#06x" leaves 6 - 2 = 4 digits, "00ff", and becomes "0x00ff". Signed conversions always
  // keep one place for a sign; when none is printed, Pad adds the missing zero: "%05d" of 42
  // builds "0042" and prints "00042".
  if (spec.justify == Justify::kZero) {
    precision = spec.width;
    if (isSigned) {
      precision -= 1;
    } else if (spec.alternate && (c == 'x' || c == 'X' || c == 'b')) {
      precision -= 2;
    }
  }
  // Zero with precision 0 has no digits at all, only its padding: "%5.0d" of 0 prints five blanks.
  if (magnitude == 0 && precision == 0 && !spec.alternate) {
    Pad(sink, spec, spec.justify == Justify::kZero ? Justify::kRight : spec.justify, std::string());
    return;
  }
  std::string digits;
  // Digits come out lowest first and the zeros of the precision are appended behind them; the
  // reversal below puts both in reading order.
  for (Magnitude m = magnitude; m != 0; m /= base)
    digits.push_back(digitsOf[static_cast<unsigned>(m % base)]);
  while (digits.size() < static_cast<size_t>(precision > 0 ? precision : 0)) digits.push_back('0');
  if (digits.empty()) digits.push_back('0');
  std::string text(digits.rbegin(), digits.rend());
  if (spec.alternate) {
    // Octal gets a leading 0 only when the precision has not supplied one: 8 gives "010", but with
    // "%#.4o" it stays "0010".
    if (c == 'o' && text[0] != '0') text.insert(text.begin(), '0');
    if (c == 'x') text.insert(0, "0x");
    if (c == 'X') text.insert(0, "0X");
    if (c == 'b') text.insert(0, "0b");
  }
  if (isSigned) {
    if (negative) {
      text.insert(text.begin(), '-');
    } else if (spec.sign != 0) {
      text.insert(text.begin(), spec.sign);
    }
  }
  Pad(sink, spec, spec.justify, text);
}

// Encodes one 16-bit unit by itself in one to three bytes: 0x20AC becomes E2 82 AC.
void AppendUtf8(std::string* out, uint32_t unit) {
  if (unit <= 0x7F) {
    out->push_back(static_cast<char>(unit));
  } else if (unit <= 0x7FF) {
    out->push_back(static_cast<char>(0xC0 | (unit >> 6)));
    out->push_back(static_cast<char>(0x80 | (unit & 0x3F)));
  } else {
    out->push_back(static_cast<char>(0xE0 | (unit >> 12)));
    out->push_back(static_cast<char>(0x80 | ((unit >> 6) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | (unit & 0x3F)));
  }
}

void FormatText(Sink* sink, Spec spec, va_list* args) {
  if (spec.justify == Justify::kZero) spec.justify = spec.beforeZero;
  const char c = spec.conversion;
  // An explicit 'l' or 'h' decides the width of the string's units; without one the capital
  // letters mean wide.
  const bool wide = spec.length == Length::kL   ? true
                    : spec.length == Length::kH ? false
                                                : (c == 'S' || c == 'C');
  std::string text;
  if (c == 'c' || c == 'C') {
    text.push_back(static_cast<char>(va_arg(*args, int) & 0xFF));
  } else if (!wide) {
    const char* s = va_arg(*args, const char*);
    if (s == nullptr) s = "(null)";
    const size_t limit = spec.precision >= 0 ? static_cast<size_t>(spec.precision) : SIZE_MAX;
    // strnlen stops at the precision, so an array without a terminator may be printed if the
    // precision does not exceed its size.
    text.assign(s, strnlen(s, limit));
  } else {
    const char16_t* s = va_arg(*args, const char16_t*);
    const size_t limit = spec.precision >= 0 ? static_cast<size_t>(spec.precision) : SIZE_MAX;
    // Here the precision counts 16-bit units, not the bytes they turn into. A null pointer gives
    // an empty text, unlike the "(null)" of narrow strings.
    for (size_t i = 0; s != nullptr && i < limit && s[i] != 0; ++i) {
      std::string piece;
      AppendUtf8(&piece, s[i]);
      // Checked before appending, so the limit never leaves half a character at the end.
      if (text.size() + piece.size() > kMaxWideBytes) break;
      text += piece;
    }
  }
  Pad(sink, spec, spec.justify, text);
}

void FormatFloat(Sink* sink, const Spec& spec, va_list* args) {
  const double value = va_arg(*args, double);
  const char c = spec.conversion;
  const bool upper = c == 'E' || c == 'F' || c == 'G' || c == 'A';
  std::string text;
  // signbit also sees the sign of negative zero, which a comparison with 0 would miss: -0.0 prints
  // as "-0.000000" with "%f". The digits are then made from the absolute value.
  if (std::signbit(value)) {
    text.push_back('-');
  } else if (spec.sign != 0) {
    text.push_back(spec.sign);
  }
  const double magnitude = std::fabs(value);
  // Has to come before any digits are made, since Expansion takes finite values only.
  if (std::isnan(value) || std::isinf(value)) {
    text += std::isnan(value) ? (upper ? "NAN" : "nan") : (upper ? "INF" : "inf");
    Pad(sink, spec, spec.justify, text);
    return;
  }
  int precision = spec.precision;
  auto fixed = [&](int decimals, std::string* out) {
    std::string integer, fraction;
    FixedDigits(magnitude, decimals, &integer, &fraction);
    *out += integer;
    if (!fraction.empty() || spec.alternate) *out += '.';
    *out += fraction;
  };
  auto scientific = [&](int decimals, char letter, std::string* out) {
    std::string digits;
    int exponent = 0;
    // One digit stands before the point, hence decimals + 1: 12345 with "%.2e" gives the digits
    // "123" and exponent 4, printed as "1.23e+04".
    SignificantDigits(magnitude, decimals + 1, &digits, &exponent);
    out->push_back(digits[0]);
    if (digits.size() > 1 || spec.alternate) out->push_back('.');
    out->append(digits, 1, std::string::npos);
    *out += ExponentText(exponent, letter);
  };
  if (c == 'f' || c == 'F') {
    fixed(precision < 0 ? 6 : precision, &text);
  } else if (c == 'e' || c == 'E') {
    scientific(precision < 0 ? 6 : precision, c, &text);
  } else {
    precision = precision < 0 ? 6 : (precision == 0 ? 1 : precision);
    std::string digits;
    int exponent = 0;
    SignificantDigits(magnitude, precision + 1, &digits, &exponent);
    std::string body;
    if (exponent > -5 && exponent < precision) {
      fixed(precision, &body);
    } else {
      scientific(precision, c == 'g' ? 'e' : 'E', &body);
    }
    if (!spec.alternate) {
      // Removes the zeros at the end of the fraction and sets the exponent part aside meanwhile,
      // so that its own zeros stay: "1.500000e+10" becomes "1.5e+10".
      const size_t point = body.find('.');
      if (point != std::string::npos) {
        size_t end = body.find_first_of("eE", point);
        const std::string tail = end == std::string::npos ? std::string() : body.substr(end);
        if (end == std::string::npos) end = body.size();
        size_t keep = end;
        while (keep > point + 1 && body[keep - 1] == '0') --keep;
        // With no fraction digit left the point goes too: "2.000000" becomes "2".
        if (keep == point + 1) keep = point;
        body = body.substr(0, keep) + tail;
      }
    }
    text += body;
  }
  Pad(sink, spec, spec.justify, text);
}

}  // namespace

// Answers the length of the full text without the terminator, whether or not it fitted, so with a
// non-zero capacity an answer of at least `capacity` means the text was cut. A null buffer only
// measures. `format` must not be null.
int32_t Vsnprintf(char* buffer, size_t capacity, const char* format, va_list args) {
  Sink sink(buffer, capacity);
  va_list ap;
  // The helpers need a pointer to a real va_list; where that type is an array, a parameter has
  // decayed and its address has another type. The copy also leaves the caller's list where it was.
  va_copy(ap, args);
  const char* p = format;
  while (*p != 0) {
    const char* percent = std::strchr(p, '%');
    if (percent == nullptr) {
      sink.Put(p, std::strlen(p));
      break;
    }
    sink.Put(p, static_cast<size_t>(percent - p));
    if (percent[1] == 0) {
      sink.Put(percent, 1);
      break;
    }
    Spec spec;
    const char* stop = nullptr;
    const char* next = Parse(percent + 1, &spec, &ap, &stop);
    if (next == nullptr) {
      // *stop is always past the '%', so the loop moves on; the text after it is scanned again as
      // ordinary format.
      sink.Put(percent, static_cast<size_t>(stop - percent));
      p = stop;
      continue;
    }
    switch (spec.conversion) {
      case '%':
        sink.Put("%", 1);
        break;
      case 'c':
      case 'C':
      case 's':
      case 'S':
        FormatText(&sink, spec, &ap);
        break;
      case 'a':
      case 'A':
      case 'e':
      case 'E':
      case 'f':
      case 'F':
      case 'g':
      case 'G':
        FormatFloat(&sink, spec, &ap);
        break;
      default:
        FormatInteger(&sink, spec, &ap);
        break;
    }
    p = next;
  }
  va_end(ap);
  sink.Terminate(capacity);
  const size_t count = sink.count();
  // A length beyond the int32_t range is reported as the largest value instead of wrapping to a
  // negative one.
  return count > static_cast<size_t>(INT32_MAX) ? INT32_MAX : static_cast<int32_t>(count);
}

int32_t Snprintf(char* buffer, size_t capacity, const char* format, ...) {
  va_list args;
  va_start(args, format);
  const int32_t n = Vsnprintf(buffer, capacity, format, args);
  va_end(args);
  return n;
}

// Has no size to check against: the caller's buffer must hold the whole text and its terminator.
int32_t Sprintf(char* buffer, const char* format, ...) {
  va_list args;
  va_start(args, format);
  const int32_t n = Vsnprintf(buffer, kUnlimited, format, args);
  va_end(args);
  return n;
}

}  // namespace qn::core
