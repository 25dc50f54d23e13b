/*
 * Turns a Tdf object tree into indented text, building one line at a time in line_ and handing
 * each finished line to hook_. visit() prints the root's header and lets the object call back a
 * visit method per member; plain members go through Value(), containers through Open(), their own
 * members and Close(). Prefix() and Close() look at the innermost entry of stack_ to choose the
 * form, so the depth must be back at the parent's level before Close() runs. A failure sets
 * failed_, and Prefix() then refuses further values.
 */
#include <cinttypes>
#include <cstdarg>
#include <cstdio>

#include "service/zevu2/zevu2.h"

namespace Vexil {

namespace {
const char kMasked[] = "\"********\"";
}

// Returns false so that callers can fail in one statement. Results of nested visit calls are not
// checked, so it is failed_ staying set that makes Prefix() turn away the rest of the traversal.
bool TdfPrinter::Stop() {
  failed_ = true;
  ++error_count_;
  return false;
}

void TdfPrinter::Indent() {
  length_ = 0;
  int spaces = 2 * (1 + depth_ + extra_indent_);
  // One byte stays free for the terminator. At this width Append() has no room for even one
  // character, so extreme nesting ends in Stop() instead of a write past line_.
  if (spaces > static_cast<int>(kLineSize) - 1) spaces = kLineSize - 1;
  for (int i = 0; i < spaces; ++i) line_[length_++] = ' ';
  line_[length_] = '\0';
}

bool TdfPrinter::Append(const char* format, ...) {
  va_list args;
  va_start(args, format);
  int n = std::vsnprintf(line_ + length_, kLineSize - length_, format, args);
  va_end(args);
  // vsnprintf returns the length it wanted, so a result equal to the remaining room already means
  // a cut text. Restoring the terminator drops the partial text and leaves the line as it was.
  if (n < 0 || static_cast<uint32_t>(n) >= kLineSize - length_) {
    line_[length_] = '\0';
    return false;
  }
  length_ += static_cast<uint32_t>(n);
  return true;
}

bool TdfPrinter::EndLine() {
  if (hook_) hook_(user_, line_);
  ++lines_;
  length_ = 0;
  line_[0] = '\0';
  return true;
}

bool TdfPrinter::Push(Kind kind, const TdfMemberInfo* names) {
  if (depth_ >= kMaxContexts) return Stop();
  stack_[depth_++] = Context{kind, false, 0, names};
  return true;
}

// Starts the text of one value: "NAME = " in a data object, "[i] = " in a
// list, "(" before a map key; a map value continues the key's line.
bool TdfPrinter::Prefix(uint32_t tag) {
  if (failed_) return false;
  Context* c = depth_ > 0 ? &stack_[depth_ - 1] : nullptr;
  if (c && c->kind == kMap && c->map_value) return true;
  Indent();
  bool ok;
  if (!c || c->kind == kStruct || c->kind == kUnion) {
    // The table ends at an entry with a null name. Without a table, as in unions, or without a
    // match, the tag's own text is printed.
    const char* name = nullptr;
    if (c && c->names) {
      for (const TdfMemberInfo* m = c->names; m->name; ++m) {
        if (m->tag == tag) name = m->name;
      }
    }
    char text[5];
    if (!name) {
      TdfTagText(tag, text);
      name = text;
    }
    ok = Append("%s = ", name);
  } else if (c->kind == kList) {
    ok = Append("[%u] = ", c->index++);
  } else {
    ok = Append("(");
  }
  return ok ? true : Stop();
}

// Ends the text of one value.
bool TdfPrinter::Close(const char* closer) {
  Context* c = depth_ > 0 ? &stack_[depth_ - 1] : nullptr;
  if (c && c->kind == kMap) {
    // A map entry takes two Close() calls: the first ends the key and keeps the line open, the
    // second ends the value and the line. Key "k0" with the int32 value 7 gives ("k0", 7
    // (0x00000007)).
    if (!c->map_value) {
      c->map_value = true;
      return Append(", ") ? true : Stop();
    }
    c->map_value = false;
    ++c->index;
    if (!Append("%s)", closer)) return Stop();
    return EndLine();
  }
  if (!Append("%s", closer)) return Stop();
  return EndLine();
}

// An oversized value does not stop the printer, unlike an oversized prefix or closer: the line
// keeps its prefix, and the next member prints normally.
bool TdfPrinter::Value(uint32_t tag, const char* format, ...) {
  if (!Prefix(tag)) return false;
  uint32_t mark = length_;
  va_list args;
  va_start(args, format);
  int n = std::vsnprintf(line_ + length_, kLineSize - length_, format, args);
  va_end(args);
  if (n < 0 || static_cast<uint32_t>(n) >= kLineSize - length_) {
    length_ = mark;  // a value that does not fit prints empty
    line_[length_] = '\0';
  } else {
    length_ += static_cast<uint32_t>(n);
  }
  return Close("");
}

// Callers push their own context only after this returns, because Prefix() has to see the parent's
// context to name and indent the opening line.
bool TdfPrinter::Open(uint32_t tag, const char* opener) {
  if (!Prefix(tag)) return false;
  if (!Append("%s", opener)) return Stop();
  Context* c = depth_ > 0 ? &stack_[depth_ - 1] : nullptr;
  if (c && c->kind == kMap && !c->map_value) return Stop();  // keys are plain values
  return EndLine();
}

bool TdfPrinter::visit(Tdf& root) {
  const char* name = root.getClassName();
  // An object without a class name prints nothing and counts as success.
  if (!name || !*name) return true;
  depth_ = 0;
  Indent();
  if (!Append("%s = {", name)) return Stop();
  EndLine();
  if (!Push(kStruct, root.getMemberNames())) return false;
  // The result can be ignored because failures are kept in failed_, which decides the return value
  // below.
  root.visit(*this, root, root);
  Pop();
  Indent();
  Append("}");
  EndLine();
  return !failed_;
}

bool TdfPrinter::visitStruct(Tdf& root, Tdf&, uint32_t tag, Tdf& v, const Tdf&) {
  if (!Open(tag, "{") || !Push(kStruct, v.getMemberNames())) return false;
  v.visit(*this, root, v);
  // With the context gone, the brace lines up with the opening line and Close() sees the parent:
  // for a map value the last line becomes "})".
  Pop();
  if (failed_) return false;
  Indent();
  return Close("}");
}

bool TdfPrinter::visitUnion(Tdf& root, Tdf&, uint32_t tag, TdfUnion& v, const TdfUnion&) {
  char opener[32];
  std::snprintf(opener, sizeof(opener), "(union : %d) = {", v.getActiveMemberIndex());
  // With tag text UNI and member 0 active, "UNI = " is cut back to "UNI " and becomes "UNI (union
  // : 0) = {". A map value's line ends in ", " at this point, so nothing is cut there.
  if (!Prefix(tag)) return false;
  // "NAME = " is already written; the union form replaces the " = ".
  if (length_ >= 3 && line_[length_ - 2] == '=') length_ -= 2;
  line_[length_] = '\0';
  if (!Append("%s", opener)) return Stop();
  EndLine();
  if (!Push(kUnion, nullptr)) return false;
  v.visit(*this, root, v);
  Pop();
  if (failed_) return false;
  Indent();
  return Close("}");
}

bool TdfPrinter::visitList(Tdf& root, Tdf& parent, uint32_t tag, TdfVectorBase& v, const TdfVectorBase&) {
  if (!Open(tag, "[") || !Push(kList, nullptr)) return false;
  v.visitMembers(*this, root, parent, tag, v);
  Pop();
  if (failed_) return false;
  Indent();
  return Close("]");
}

bool TdfPrinter::visitMap(Tdf& root, Tdf& parent, uint32_t tag, TdfMapBase& v, const TdfMapBase&) {
  if (!Open(tag, "[") || !Push(kMap, nullptr)) return false;
  // Relies on each key being visited directly before its value, since the map context flips
  // between the two on every Close().
  v.visitMembers(*this, root, parent, tag, v);
  Pop();
  if (failed_) return false;
  Indent();
  return Close("]");
}

bool TdfPrinter::visitVariable(Tdf& root, Tdf& parent, uint32_t tag, TdfVariable& v, const TdfVariable&) {
  if (!v.get()) return Value(tag, "%s", "(none)");
  return visitStruct(root, parent, tag, *v.get(), *v.get());
}

bool TdfPrinter::visitBlob(Tdf&, Tdf&, uint32_t tag, TdfBlob& v, const TdfBlob&) {
  // Tested before the bytes are touched, so a secret blob shows neither its content nor its size.
  if (v.isSecret()) return Value(tag, "%s", kMasked);
  if (!Open(tag, "{")) return false;
  // Raises the indentation only; no context is pushed, so the entry at this depth does not
  // describe the blob. The depth has to drop again before Close() looks up the parent.
  ++depth_;
  // Eighteen bytes give two lines; the second holds 2 hex pairs and 14 blank triples, which keeps
  // the character column aligned. An empty blob prints just its braces.
  for (uint32_t at = 0; at < v.size(); at += 16) {
    Indent();
    char hex[49], chars[17];
    uint32_t n = v.size() - at < 16 ? v.size() - at : 16;
    for (uint32_t i = 0; i < 16; ++i) {
      if (i < n) {
        std::snprintf(hex + 3 * i, 4, "%02x ", v.data()[at + i]);
        uint8_t b = v.data()[at + i];
        chars[i] = (b >= 0x20 && b < 0x7F) ? static_cast<char>(b) : '.';
      } else {
        std::snprintf(hex + 3 * i, 4, "   ");
      }
    }
    chars[n] = '\0';
    if (!Append("%s%s", hex, chars)) {
      --depth_;
      return Stop();
    }
    EndLine();
  }
  --depth_;
  Indent();
  return Close("}");
}

bool TdfPrinter::visitString(Tdf&, Tdf&, uint32_t tag, TdfString& v, const TdfString&, const char*,
                             uint32_t) {
  if (v.isSecret()) return Value(tag, "%s", kMasked);
  return Value(tag, "\"%s\"", v.c_str());
}

bool TdfPrinter::visitBool(Tdf&, Tdf&, uint32_t tag, bool& v, bool, bool) {
  return Value(tag, "%s", v ? "true" : "false");
}
bool TdfPrinter::visitInt8(Tdf&, Tdf&, uint32_t tag, int8_t& v, int8_t, int8_t) {
  // The cast keeps the hex at the member's width: -1 prints as -1 (0xFF), where the sign-extended
  // int would give 0xFFFFFFFF.
  return Value(tag, "%d (0x%02X)", v, static_cast<uint8_t>(v));
}
bool TdfPrinter::visitUInt8(Tdf&, Tdf&, uint32_t tag, uint8_t& v, uint8_t, uint8_t) {
  return Value(tag, "%u (0x%02X)", v, v);
}
bool TdfPrinter::visitInt16(Tdf&, Tdf&, uint32_t tag, int16_t& v, int16_t, int16_t) {
  return Value(tag, "%d (0x%04X)", v, static_cast<uint16_t>(v));
}
bool TdfPrinter::visitUInt16(Tdf&, Tdf&, uint32_t tag, uint16_t& v, uint16_t, uint16_t) {
  return Value(tag, "%u (0x%04X)", v, v);
}
bool TdfPrinter::visitInt32(Tdf&, Tdf&, uint32_t tag, int32_t& v, int32_t, int32_t) {
  return Value(tag, "%d (0x%08X)", v, static_cast<uint32_t>(v));
}
bool TdfPrinter::visitUInt32(Tdf&, Tdf&, uint32_t tag, uint32_t& v, uint32_t, uint32_t) {
  return Value(tag, "%u (0x%08X)", v, v);
}
bool TdfPrinter::visitBitfield(Tdf&, Tdf&, uint32_t tag, TdfBitfield& v, const TdfBitfield&) {
  return Value(tag, "%u (0x%08X)", v.bits, v.bits);
}
bool TdfPrinter::visitInt64(Tdf&, Tdf&, uint32_t tag, int64_t& v, int64_t, int64_t) {
  return Value(tag, "%" PRId64 " (0x%016" PRIX64 ")", v, static_cast<uint64_t>(v));
}
bool TdfPrinter::visitTimeValue(Tdf&, Tdf&, uint32_t tag, TimeValue& v, const TimeValue&, const TimeValue&) {
  return Value(tag, "%" PRId64 " (0x%016" PRIX64 ")", v.microseconds(),
               static_cast<uint64_t>(v.microseconds()));
}
bool TdfPrinter::visitUInt64(Tdf&, Tdf&, uint32_t tag, uint64_t& v, uint64_t, uint64_t) {
  return Value(tag, "%" PRIu64 " (0x%016" PRIX64 ")", v, v);
}
bool TdfPrinter::visitFloat(Tdf&, Tdf&, uint32_t tag, float& v, float, float) {
  // Fixed notation with eight decimals: 0.5 prints as 0.50000000, and magnitudes below 0.000000005
  // show only zeros.
  return Value(tag, "%.8f", static_cast<double>(v));
}
bool TdfPrinter::visitEnum(Tdf&, Tdf&, uint32_t tag, int32_t& v, int32_t, const TdfEnumMap& map, int32_t) {
  return Value(tag, "%s (%d) (0x%08X)", map.findName(v), v, static_cast<uint32_t>(v));
}
bool TdfPrinter::visitObjectType(Tdf&, Tdf&, uint32_t tag, VexilObjectType& v, const VexilObjectType&) {
  char text[32];
  FormatObjectType(v, '/', text, sizeof(text));
  return Value(tag, "%s", text);
}
bool TdfPrinter::visitObjectId(Tdf&, Tdf&, uint32_t tag, VexilObjectId& v, const VexilObjectId&) {
  char text[48];
  FormatObjectId(v, '/', text, sizeof(text));
  return Value(tag, "%s", text);
}

}  // namespace Vexil
