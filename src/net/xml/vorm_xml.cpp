/*
 * Scans XML text by moving a pointer from one "<" to the next, keeping no state between calls. The
 * Skip functions find where a tag or a whole subtree ends; LevelElement and FirstChild build
 * sibling and child steps on them, and FindFrom walks those steps along a dotted path. The element
 * pointer found that way is then handed to the content functions. VormXmlContent does the
 * decoding, and the integer and address readers parse its output. A null from any skipping step
 * means the text ended early and is passed up as "not found".
 */
#include "net/xml/vorm_xml.h"

#include <cstring>

namespace {

// NUL counts as a name end, which stops the name loops at the end of the text. The unsigned cast
// keeps bytes from 0x80 up, as in UTF-8 names, inside the name.
bool NameEnd(char c) { return static_cast<unsigned char>(c) < '!' || c == '/' || c == '>'; }
bool Blank(char c) { return c != '\0' && static_cast<unsigned char>(c) <= ' '; }

// Position just behind the first occurrence of `terminator`, or null.
const char* SkipPast(const char* p, const char* terminator) {
  const char* found = std::strstr(p, terminator);
  return found ? found + std::strlen(terminator) : nullptr;
}

// Behind the ">" of the tag opened at p, quoted attribute values skipped; null
// when the text ends first. Sets *empty for a "/>" ending.
const char* SkipTag(const char* p, bool* empty) {
  char quote = 0;
  for (++p; *p; ++p) {
    if (quote) {
      if (*p == quote) quote = 0;
    } else if (*p == '"' || *p == '\'') {
      quote = *p;
    } else if (*p == '>') {
      // The character before ">" is at worst the opening "<", so looking back one stays inside the
      // tag.
      if (empty) *empty = p[-1] == '/';
      return p + 1;
    }
  }
  return nullptr;
}

// Behind a "<!" construct: CDATA to "]]>", comments to "-->", anything else
// when its angle brackets balance.
const char* SkipBang(const char* p) {
  if (std::strncmp(p, "<![CDATA[", 9) == 0) return SkipPast(p + 9, "]]>");
  if (std::strncmp(p, "<!--", 4) == 0) return SkipPast(p + 4, "-->");
  // Counting brackets carries the scan over nested declarations: "<!DOCTYPE a [<!ELEMENT b ANY>]>"
  // goes 1, 2, 1, 0 and ends at the last ">".
  int depth = 0;
  for (; *p; ++p) {
    if (*p == '<') {
      ++depth;
    } else if (*p == '>' && --depth == 0) {
      return p + 1;
    }
  }
  return nullptr;
}

// Behind the whole construct that starts at "<", or null when the text ends.
const char* SkipConstruct(const char* p) {
  if (p[1] == '?') return SkipPast(p + 2, "?>");
  if (p[1] == '!') return SkipBang(p);
  // Depth counts open elements without comparing their names. For "<a><b/><c></c></a>" it goes 1
  // at a, stays 1 at b, 2 at c, 1 at "</c>" and 0 at "</a>", where the scan returns. A lone "<a/>"
  // leaves it at 0 and returns at once.
  int depth = 0;
  while (*p) {
    if (*p != '<') {
      ++p;
      continue;
    }
    if (p[1] == '?') {
      p = SkipPast(p + 2, "?>");
    } else if (p[1] == '!') {
      p = SkipBang(p);
    } else if (p[1] == '/') {
      p = SkipTag(p, nullptr);
      if (p && --depth <= 0) return p;
    } else {
      bool empty = false;
      p = SkipTag(p, &empty);
      if (p && !empty) ++depth;
      if (p && depth == 0) return p;
    }
    if (!p) return nullptr;
  }
  return nullptr;
}

// The next "<" at or after p, or null.
const char* NextTag(const char* p) {
  if (!p) return nullptr;
  return std::strchr(p, '<');
}

// First element at or after p on this level: processing instructions,
// declarations and comments are skipped; an end tag ends the level.
const char* LevelElement(const char* p) {
  // Skipping whole constructs keeps the walk on one level, so an end tag met here must belong to
  // the parent. A null from SkipConstruct passes through NextTag and ends the loop.
  for (p = NextTag(p); p; p = NextTag(SkipConstruct(p))) {
    if (p[1] == '/') return nullptr;
    if (p[1] != '?' && p[1] != '!') return p;
  }
  return nullptr;
}

// First child element of the element at p.
const char* FirstChild(const char* element) {
  bool empty = false;
  const char* p = SkipTag(element, &empty);
  // After an empty-element tag the following text belongs to the parent, so going on would return
  // a sibling as a child.
  if (!p || empty) return nullptr;
  return LevelElement(p);
}

// Does the name at `name` match the path component [comp, comp_end)?
bool NameMatches(const char* name, const char* comp, const char* comp_end) {
  while (comp < comp_end) {
    // The run ends at the first name character equal to the one behind "%*", or at the name's end.
    // For "%*:Envelope" and "s:Envelope" it passes "s", then ":Envelope" is compared literally. A
    // trailing "%*" accepts the rest, even an empty one.
    if (comp[0] == '%' && comp + 1 < comp_end && comp[1] == '*') {
      comp += 2;
      if (comp == comp_end) {
        while (!NameEnd(*name)) ++name;
        return true;
      }
      while (!NameEnd(*name) && *name != *comp) ++name;
      continue;
    }
    if (NameEnd(*name) || *name != *comp) return false;
    ++name;
    ++comp;
  }
  // Both must end together, so "root" does not match "rootDevice".
  return NameEnd(*name);
}

// Tries each sibling from element on against the first path component and recurses into the
// children for the rest. A match whose subtree lacks the rest does not end the search: "a.b" on
// "<a><c/></a><a><b/></a>" fails in the first a and finds b in the second. Recursion goes as deep
// as the path has components, however deep the text is nested.
const char* FindFrom(const char* element, const char* path) {
  const char* comp_end = std::strchr(path, '.');
  if (!comp_end) comp_end = path + std::strlen(path);
  for (; element; element = VormXmlNext(element)) {
    if (!NameMatches(element + 1, path, comp_end)) continue;
    if (*comp_end == '\0') return element;
    const char* child = FirstChild(element);
    const char* found = child ? FindFrom(child, comp_end + 1) : nullptr;
    if (found) return found;
  }
  return nullptr;
}

// Keeps the last byte of the output free for the terminating NUL.
bool AppendByte(char* output, int32_t size, int32_t* length, char c) {
  if (*length >= size - 1) return false;
  output[(*length)++] = c;
  return true;
}

// Writes a code point as UTF-8. Room for the whole sequence is checked first, so no partial
// character is written. 0x20ac becomes e2 82 ac; 0, which would end the string early, and values
// above 0x10ffff become "~".
void AppendCode(char* output, int32_t size, int32_t* length, uint32_t code) {
  if (code == 0 || code > 0x10ffff) {
    AppendByte(output, size, length, '~');
  } else if (code < 0x80) {
    AppendByte(output, size, length, static_cast<char>(code));
  } else if (code < 0x800) {
    if (*length + 2 > size - 1) return;
    AppendByte(output, size, length, static_cast<char>(0xc0 | (code >> 6)));
    AppendByte(output, size, length, static_cast<char>(0x80 | (code & 0x3f)));
  } else if (code < 0x10000) {
    if (*length + 3 > size - 1) return;
    AppendByte(output, size, length, static_cast<char>(0xe0 | (code >> 12)));
    AppendByte(output, size, length, static_cast<char>(0x80 | ((code >> 6) & 0x3f)));
    AppendByte(output, size, length, static_cast<char>(0x80 | (code & 0x3f)));
  } else {
    if (*length + 4 > size - 1) return;
    AppendByte(output, size, length, static_cast<char>(0xf0 | (code >> 18)));
    AppendByte(output, size, length, static_cast<char>(0x80 | ((code >> 12) & 0x3f)));
    AppendByte(output, size, length, static_cast<char>(0x80 | ((code >> 6) & 0x3f)));
    AppendByte(output, size, length, static_cast<char>(0x80 | (code & 0x3f)));
  }
}

// Decodes the entity at p ("&..."); returns the position behind it, or p + 1
// with "~" written for one it does not know.
const char* DecodeEntity(const char* p, char* output, int32_t size, int32_t* length) {
  static const struct {
    const char* name;
    char value;
  } kNamed[] = {{"&amp;", '&'}, {"&apos;", '\''}, {"&quot;", '"'}, {"&lt;", '<'}, {"&gt;", '>'}};
  for (const auto& entity : kNamed) {
    size_t n = std::strlen(entity.name);
    if (std::strncmp(p, entity.name, n) == 0) {
      AppendByte(output, size, length, entity.value);
      return p + n;
    }
  }
  if (p[1] == '#') {
    bool hex = p[2] == 'x' || p[2] == 'X';
    const char* q = p + (hex ? 3 : 2);
    uint32_t code = 0;
    int digits = 0;
    for (;; ++q, ++digits) {
      int d;
      if (*q >= '0' && *q <= '9') {
        d = *q - '0';
      } else if (hex && *q >= 'a' && *q <= 'f') {
        d = *q - 'a' + 10;
      } else if (hex && *q >= 'A' && *q <= 'F') {
        d = *q - 'A' + 10;
      } else {
        break;
      }
      // Accumulation stops once the value passes 0x10ffff, so long digit runs cannot wrap around
      // to a valid code; AppendCode then writes "~" for it.
      if (code <= 0x10ffff) code = code * (hex ? 16 : 10) + static_cast<uint32_t>(d);
    }
    if (digits > 0 && *q == ';') {
      AppendCode(output, size, length, code);
      return q + 1;
    }
  }
  // Only the "&" is consumed, so the rest follows as plain text: "&foo;" comes out as "~foo;".
  AppendByte(output, size, length, '~');
  return p + 1;
}

}  // namespace

const char* VormXmlNext(const char* element) {
  if (!element || *element != '<') return nullptr;
  return LevelElement(SkipConstruct(element));
}

const char* VormXmlFind(const char* position, const char* path) {
  if (!position || !path) return nullptr;
  if (*path == '.') {
    if (*position != '<') return nullptr;
    const char* child = FirstChild(position);
    return child ? FindFrom(child, path + 1) : nullptr;
  }
  // The first element at or after position is itself a candidate, as are its later siblings; the
  // leading dot above starts with the children instead.
  return FindFrom(LevelElement(position), path);
}

const char* VormXmlNextSame(const char* element) {
  if (!element || *element != '<') return nullptr;
  const char* name = element + 1;
  const char* name_end = name;
  while (!NameEnd(*name_end)) ++name_end;
  for (const char* p = VormXmlNext(element); p; p = VormXmlNext(p)) {
    if (NameMatches(p + 1, name, name_end)) return p;
  }
  return nullptr;
}

int32_t VormXmlContent(const char* element, char* output, int32_t size, const char* default_text) {
  if (!output || size < 1) return -1;
  // Starts true so that a null element takes the default branch. "<a></a>" is not empty in this
  // sense and gives a text of length 0, not the default.
  bool empty = true;
  const char* p = (element && *element == '<') ? SkipTag(element, &empty) : nullptr;
  if (!p || empty) {
    if (!default_text) return -1;
    int32_t length = 0;
    while (default_text[length] && length < size - 1) {
      output[length] = default_text[length];
      ++length;
    }
    output[length] = '\0';
    return length;
  }
  while (Blank(*p)) ++p;
  int32_t length = 0;
  if (std::strncmp(p, "<![CDATA[", 9) == 0) {
    // CDATA is copied as it stands, so "&amp;" remains five characters here.
    for (p += 9; *p && std::strncmp(p, "]]>", 3) != 0; ++p) {
      if (!AppendByte(output, size, &length, *p)) break;
    }
  } else {
    // Text stops at the first tag: "<a>one<b/>two</a>" gives "one".
    while (*p && *p != '<' && length < size - 1) {
      if (*p == '&') {
        p = DecodeEntity(p, output, size, &length);
      } else {
        output[length++] = *p++;
      }
    }
  }
  while (length > 0 && static_cast<unsigned char>(output[length - 1]) <= ' ') --length;
  output[length] = '\0';
  return length;
}

int32_t VormXmlContentInt(const char* element, int32_t default_value) {
  char text[32];
  if (VormXmlContent(element, text, sizeof(text), "") <= 0) return default_value;
  const char* p = text;
  bool negative = *p == '-';
  if (*p == '+' || *p == '-') ++p;
  if (*p < '0' || *p > '9') return default_value;
  int64_t value = 0;
  for (; *p >= '0' && *p <= '9'; ++p) {
    value = value * 10 + (*p - '0');
    // Capping at 2147483648 in every round prevents overflow yet still allows the lowest negative
    // value. "-4000000000" gives -2147483648, while "4000000000" is brought down to 2147483647
    // below.
    if (value > 0x80000000LL) value = 0x80000000LL;
  }
  if (negative) value = -value;
  if (value > 0x7fffffffLL) value = 0x7fffffffLL;
  return static_cast<int32_t>(value);
}

uint32_t VormXmlContentAddr(const char* element, uint32_t default_value) {
  char text[32];
  if (VormXmlContent(element, text, sizeof(text), "") <= 0) return default_value;
  const char* p = text;
  uint32_t address = 0;
  for (int part = 0; part < 4; ++part) {
    if (*p < '0' || *p > '9') return default_value;
    uint32_t value = 0;
    for (int digits = 0; *p >= '0' && *p <= '9'; ++p) {
      if (++digits > 3) return default_value;
      value = value * 10 + static_cast<uint32_t>(*p - '0');
    }
    if (value > 255) return default_value;
    address = (address << 8) | value;
    if (part < 3 && *p++ != '.') return default_value;
  }
  // Anything left behind the fourth part rejects the whole address, so "1.2.3.4.5" gives the
  // default.
  return *p == '\0' ? address : default_value;
}
