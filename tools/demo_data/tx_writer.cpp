/*
 * Builds string tables and SKU texts as byte images in memory. Table entries pass through a map
 * that sorts them and keeps one text per key, then a recursive writer lays them out as a balanced
 * search tree, each node ahead of its children. Named entries are hashed first, so the stored tree
 * holds only 32-bit keys. The UTF-8 converter stands apart from both.
 */
#include "tools/demo_data/tx_writer.h"

#include <algorithm>
#include <map>

#include "framework/text/name_hash.h"

namespace demo_data {

namespace {

void PutU32(std::vector<uint8_t>* out, size_t at, uint32_t value) {
  for (int i = 0; i < 4; ++i) (*out)[at + i] = static_cast<uint8_t>(value >> (8 * i));
}

// Writes the subtree of sorted[lo, hi) and answers its root's offset.
uint32_t WriteSubtree(const std::vector<TextEntry>& sorted, size_t lo, size_t hi, std::vector<uint8_t>* out) {
  // An empty range writes nothing and answers the mark for a missing child.
  if (lo >= hi) return 0xFFFFFFFFu;
  size_t mid = lo + (hi - lo) / 2;
  const TextEntry& entry = sorted[mid];
  uint32_t textBytes = static_cast<uint32_t>((entry.text.size() + 1) * 2);
  // The link is the size of the text with its terminator, rounded up to four bytes; it leads from
  // the text to the child offsets. "ab" takes 6 bytes, so its link is 8 and its node 24 bytes.
  uint32_t link = (textBytes + 3) & ~3u;
  size_t at = out->size();
  out->resize(at + 16 + link, 0);
  PutU32(out, at, entry.key);
  PutU32(out, at + 4, link);
  for (size_t i = 0; i < entry.text.size(); ++i) {
    (*out)[at + 8 + 2 * i] = static_cast<uint8_t>(entry.text[i]);
    (*out)[at + 8 + 2 * i + 1] = static_cast<uint8_t>(entry.text[i] >> 8);
  }
  // The children land behind this node, so their offsets are known only after the recursion and
  // are filled in then.
  uint32_t left = WriteSubtree(sorted, lo, mid, out);
  uint32_t right = WriteSubtree(sorted, mid + 1, hi, out);
  PutU32(out, at + link + 8, left);
  PutU32(out, at + link + 12, right);
  return static_cast<uint32_t>(at);
}

}  // namespace

std::vector<uint8_t> BuildStringTable(std::vector<TextEntry> entries) {
  std::map<uint32_t, std::u16string> byKey;
  // The map's ascending unsigned key order is what the split at the middle relies on.
  for (TextEntry& entry : entries) byKey[entry.key] = std::move(entry.text);
  std::vector<TextEntry> sorted;
  for (auto& [key, text] : byKey) sorted.push_back({key, text});
  std::vector<uint8_t> out(8, 0);
  out[0] = 'T';
  out[1] = 'X';
  out[2] = ' ';
  out[3] = ' ';
  PutU32(&out, 4, 1);
  // The root must sit right after the header.
  if (sorted.empty()) sorted.push_back({0, u""});
  WriteSubtree(sorted, 0, sorted.size(), &out);
  return out;
}

std::vector<uint8_t> BuildStringTable(const std::vector<std::pair<std::string, std::u16string>>& entries) {
  std::vector<TextEntry> keyed;
  for (const auto& [name, text] : entries) keyed.push_back({HashNameNoCase(name.c_str()), text});
  return BuildStringTable(std::move(keyed));
}

std::vector<uint8_t> BuildSkuText(const std::string& skuKey, const std::string& skuCode,
                                  const std::vector<std::string>& languages) {
  std::vector<uint8_t> out;
  auto line = [&out](const std::string& text) {
    out.insert(out.end(), text.begin(), text.end());
    out.push_back(0);
  };
  line("SKUKEY " + skuKey);
  line("SKUCODE " + skuCode);
  for (const std::string& language : languages) line("LANGUAGE:" + language);
  line("EOF");
  return out;
}

bool Utf8ToUtf16(const std::string& in, std::u16string* out) {
  out->clear();
  for (size_t i = 0; i < in.size();) {
    uint8_t b = static_cast<uint8_t>(in[i]);
    uint32_t cp = 0;
    size_t extra = 0;
    if (b < 0x80) {
      cp = b;
    } else if ((b & 0xE0) == 0xC0) {
      cp = b & 0x1F;
      extra = 1;
    } else if ((b & 0xF0) == 0xE0) {
      cp = b & 0x0F;
      extra = 2;
    } else if ((b & 0xF8) == 0xF0) {
      cp = b & 0x07;
      extra = 3;
    } else {
      return false;
    }
    // The last continuation byte must lie inside the string, or the loop below would read past its
    // end.
    if (i + extra >= in.size() && extra != 0) return false;
    for (size_t k = 1; k <= extra; ++k) {
      uint8_t c = static_cast<uint8_t>(in[i + k]);
      if ((c & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (c & 0x3F);
    }
    i += extra + 1;
    if (cp >= 0x10000) {
      // Beyond 16 bits a surrogate pair is needed: U+1F600 leaves 0xF600, which gives 0xD83D and
      // 0xDE00.
      cp -= 0x10000;
      out->push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
      out->push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
    } else {
      out->push_back(static_cast<char16_t>(cp));
    }
  }
  return true;
}

}  // namespace demo_data
