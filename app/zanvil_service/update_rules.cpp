#include "update_rules.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "service/locker/locker_component.h"

namespace zanvil_service {

namespace {

// The length of the well-formed UTF-8 sequence at `p` (1 for ASCII), or 0
// when none starts there; `*code` is its code point.
size_t Utf8SequenceAt(const unsigned char* p, const unsigned char* end, uint32_t* code) {
  const unsigned char lead = *p;
  if (lead < 0x80) {
    *code = lead;
    return 1;
  }
  size_t more = 0;
  uint32_t value = 0, least = 0;
  if ((lead & 0xE0) == 0xC0) {
    more = 1, value = lead & 0x1F, least = 0x80;
  } else if ((lead & 0xF0) == 0xE0) {
    more = 2, value = lead & 0x0F, least = 0x800;
  } else if ((lead & 0xF8) == 0xF0) {
    more = 3, value = lead & 0x07, least = 0x10000;
  } else {
    return 0;
  }
  if (static_cast<size_t>(end - p) <= more) return 0;
  for (size_t i = 1; i <= more; ++i) {
    if ((p[i] & 0xC0) != 0x80) return 0;
    value = (value << 6) | (p[i] & 0x3F);
  }
  if (value < least || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return 0;
  *code = value;
  return more + 1;
}

}  // namespace

bool WellFormedUtf8(const std::string& text) {
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const auto* end = p + text.size();
  while (p < end) {
    uint32_t code = 0;
    const size_t length = Utf8SequenceAt(p, end, &code);
    if (length == 0) return false;
    p += length;
  }
  return true;
}

std::string EscapedForLog(const std::string& text, size_t limit) {
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const auto* end = p + std::min(text.size(), limit);
  // A character cut by the limit is dropped whole rather than shown as
  // broken bytes.
  const auto* whole = reinterpret_cast<const unsigned char*>(text.data()) + text.size();
  std::string shown;
  shown.reserve(static_cast<size_t>(end - p));
  auto escape = [&](const unsigned char* from, size_t count) {
    for (size_t i = 0; i < count; ++i) {
      char hex[5];
      std::snprintf(hex, sizeof(hex), "\\x%02X", from[i]);
      shown += hex;
    }
  };
  while (p < end) {
    uint32_t code = 0;
    const size_t length = Utf8SequenceAt(p, whole, &code);
    if (length == 0) {
      escape(p, 1);
      ++p;
      continue;
    }
    if (p + length > end) break;
    // C0 and C1 controls and DEL move a terminal's cursor or start its
    // escapes; the line and paragraph separators break a line for some
    // readers of a log.
    const bool control = code < 0x20 || (code >= 0x7F && code <= 0x9F) || code == 0x2028 || code == 0x2029;
    if (control)
      escape(p, length);
    else
      shown.append(reinterpret_cast<const char*>(p), length);
    p += length;
  }
  return shown;
}

uint16_t RefuseUpdate(const StoredItem& item, const UpdateAsker& asker,
                      const Vexil::Locker::UpdateContentInfoRequest& request, int32_t offeredChallenge) {
  namespace L = Vexil::Locker;
  if (asker.userId == 0) return kUpdateNotAuthorized;
  if (item.status != 0 || item.lockerType != request.mLockerType.c_str()) return kUpdateContentNotFound;
  const bool owner = item.ownerId == asker.userId;
  if (!owner && !asker.moderator) return kUpdateNotAuthorized;
  if (request.mPermission != L::PUBLIC && request.mPermission != L::PRIVATE &&
      request.mPermission != L::FRIENDS_ONLY)
    return kUpdateActionNotAllowed;
  const std::string name = request.mName.c_str(), description = request.mDescription.c_str();
  if (name.empty() && !item.name.empty()) return kUpdateActionNotAllowed;
  if (name.size() > 32 || description.size() > 100) return kUpdateMaxSize;
  if (!WellFormedUtf8(name) || !WellFormedUtf8(description)) return kUpdateActionNotAllowed;
  // A moderator changes the moderation state of others' items and nothing
  // else of them.
  const bool othersItem = !owner;
  if (othersItem &&
      (name != item.name || description != item.description || request.mPermission != item.permission))
    return kUpdateNotAuthorized;
  for (uint32_t i = 0; i < request.mAttributes.size(); ++i) {
    const L::Attribute& a = *request.mAttributes.at(i);
    const std::string key = a.mName.c_str(), value = a.mValue.c_str();
    if (key.size() > 32 || value.size() > 256) return kUpdateMaxSize;
    if (!WellFormedUtf8(key) || !WellFormedUtf8(value)) return kUpdateActionNotAllowed;
    if (key == "challenge_id") {
      // The offered challenge, or 0 to leave it.
      if (othersItem) return kUpdateNotAuthorized;
      if (value != std::to_string(offeredChallenge) && value != "0") return kUpdateActionNotAllowed;
    } else if (key == "moderation_state" || key == "featured_content") {
      // Moderators' alone: not moderated, moderated, pick, banned, deleted
      // pick; a pick featured or not.
      if (!asker.moderator) return kUpdateNotAuthorized;
      const bool state = key == "moderation_state";
      if (value.size() != 1 || value[0] < '0' || value[0] > (state ? '4' : '1'))
        return kUpdateActionNotAllowed;
    } else {
      return kUpdateActionNotAllowed;
    }
  }
  return 0;
}

}  // namespace zanvil_service
