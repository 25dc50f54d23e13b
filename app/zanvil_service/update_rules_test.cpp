/*
 * Checks the Locker's update rules and the two text helpers with tables of cases, each row
 * carrying a label that is printed when it fails. For the update rules a row describes a request
 * as plain strings, Ruling turns it into a real request against a sample item, and the error
 * number that comes back is compared. The text tables call the helpers directly. Nothing is kept
 * between cases, since the item and the request are built afresh each time.
 */
#include "update_rules.h"

#include <gtest/gtest.h>

#include <string>

#include "service/locker/locker_component.h"

namespace zanvil_service {
namespace {

namespace L = Vexil::Locker;

// The item the cases start from: live (status 0), public and owned by user 1001. Its values match
// the defaults of Update, so a row shows its one difference from an unchanged request; change both
// together.
StoredItem Ramp() {
  StoredItem item;
  item.id = 5;
  item.lockerType = "Snapshot";
  item.name = "Ramp";
  item.description = "a long drop";
  item.ownerId = 1001;
  item.permission = L::PUBLIC;
  item.status = 0;
  return item;
}

// Rows fill this by position, and fields left off at the end keep their defaults. That is why type
// stands last: a row names it just to ask for another locker type.
struct Update {
  std::string name = "Ramp";
  std::string description = "a long drop";
  int32_t permission = L::PUBLIC;
  std::string attribute;  // "name=value", or none
  std::string type = "Snapshot";
};

uint16_t Ruling(const Update& u, UpdateAsker asker, const StoredItem& item = Ramp()) {
  L::UpdateContentInfoRequest request;
  request.mLockerType.set(u.type.c_str());
  request.mContentId = item.id;
  request.mName.set(u.name.c_str());
  request.mDescription.set(u.description.c_str());
  request.mPermission = u.permission;
  if (!u.attribute.empty()) {
    L::Attribute* a = request.mAttributes.pull_back();
    // The text must hold an '='. Without one, find gives npos, eq + 1 wraps to 0, and the whole
    // text would become both name and value.
    const size_t eq = u.attribute.find('=');
    a->mName.set(u.attribute.substr(0, eq).c_str());
    a->mValue.set(u.attribute.substr(eq + 1).c_str());
  }
  // The offered challenge is 1, so challenge_id=1 and challenge_id=0 pass for the owner and
  // challenge_id=7 is refused.
  return RefuseUpdate(item, asker, request, 1);
}

// RefuseUpdate answers with the first rule broken, so a row meant for one rule must pass those
// before it. The short form breaks two, permission and name, and the rows after it break one each.
// The literal 0 for permission has to equal L::PUBLIC, or the moderator rows would count as
// changing another's item.
TEST(UpdateRulesTest, RefusesWhatARealStoreWould) {
  const UpdateAsker owner{1001, false}, stranger{2002, false}, moderator{3003, true}, nobody{0, false};
  struct Case {
    const char* what;
    Update update;
    UpdateAsker asker;
    uint16_t error;
  } cases[] = {
      {"the item sent back as it was, entered in the challenge",
       {"Ramp", "a long drop", 0, "challenge_id=1"},
       owner,
       0},
      {"made private", {"Ramp", "a long drop", L::PRIVATE, ""}, owner, 0},
      {"made friends only", {"Ramp", "a long drop", L::FRIENDS_ONLY, ""}, owner, 0},
      {"renamed", {"Slide", "a long drop", 0, ""}, owner, 0},
      {"the short form: no name, no description, permission 3",
       {"", "", Vexil::Locker::kKeepPermission, "challenge_id=1"},
       owner,
       kUpdateActionNotAllowed},
      {"the name dropped", {"", "a long drop", 0, "challenge_id=1"}, owner, kUpdateActionNotAllowed},
      {"permission 3 with the name kept",
       {"Ramp", "a long drop", 3, "challenge_id=1"},
       owner,
       kUpdateActionNotAllowed},
      {"a negative permission", {"Ramp", "a long drop", -1, ""}, owner, kUpdateActionNotAllowed},
      {"a challenge the service does not offer",
       {"Ramp", "a long drop", 0, "challenge_id=7"},
       owner,
       kUpdateActionNotAllowed},
      {"an attribute the store does not take",
       {"Ramp", "a long drop", 0, "hash=00"},
       owner,
       kUpdateActionNotAllowed},
      {"a name over 32 characters", {std::string(33, 'x'), "a long drop", 0, ""}, owner, kUpdateMaxSize},
      {"another locker type", {"Ramp", "a long drop", 0, "", "QvPick"}, owner, kUpdateContentNotFound},
      {"nobody signed in", {"Ramp", "a long drop", 0, ""}, nobody, kUpdateNotAuthorized},
      {"another player's item", {"Ramp", "a long drop", 0, "challenge_id=1"}, stranger, kUpdateNotAuthorized},
      {"a moderator marks it a pick", {"Ramp", "a long drop", 0, "moderation_state=2"}, moderator, 0},
      {"a moderator renames another's item",
       {"Slide", "a long drop", 0, ""},
       moderator,
       kUpdateNotAuthorized},
      {"a moderator enters another's item in a challenge",
       {"Ramp", "a long drop", 0, "challenge_id=1"},
       moderator,
       kUpdateNotAuthorized},
      {"a moderator bans it", {"Ramp", "a long drop", 0, "moderation_state=3"}, moderator, 0},
      {"a moderation state outside the list",
       {"Ramp", "a long drop", 0, "moderation_state=7"},
       moderator,
       kUpdateActionNotAllowed},
      {"the owner marks the own item a pick",
       {"Ramp", "a long drop", 0, "moderation_state=2"},
       owner,
       kUpdateNotAuthorized},
      {"a moderator features it", {"Ramp", "a long drop", 0, "featured_content=1"}, moderator, 0},
      {"a feature other than 0 or 1",
       {"Ramp", "a long drop", 0, "featured_content=2"},
       moderator,
       kUpdateActionNotAllowed},
      {"the owner leaves the challenge", {"Ramp", "a long drop", 0, "challenge_id=0"}, owner, 0},
      {"a name cut inside a character", {"Rampe \xc3", "a long drop", 0, ""}, owner, kUpdateActionNotAllowed},
      {"a description in Latin-1",
       {"Ramp",
        "une chute \xe9"
        "lev\xe9"
        "e",
        0, ""},
       owner,
       kUpdateActionNotAllowed},
      {"a name in UTF-8", {"Rampe \xc3\xa9lev\xc3\xa9\x65", "a long drop", 0, ""}, owner, 0},
  };
  // EXPECT_EQ carries on after a failure, so one run lists every wrong row. Several rules share an
  // error number; the label tells which was meant.
  for (const Case& c : cases) EXPECT_EQ(c.error, Ruling(c.update, c.asker)) << c.what;
}

// The refused rows reach different checks of the decoder. "\xc0\xaf" decodes to 0x2F, below the
// 0x80 a two-byte form must reach; "\xed\xa0\x80" gives 0xD800, the first surrogate;
// "\xf4\x90\x80\x80" gives 0x110000, one past the accepted "\xf4\x8f\xbf\xbf".
TEST(UpdateRulesTest, OnlyWellFormedUtf8IsText) {
  struct Case {
    const char* what;
    std::string text;
    bool ok;
  } cases[] = {
      {"empty", "", true},
      {"ASCII", "Ramp 2", true},
      {"two, three and four bytes", "\xc3\xa9 \xe2\x82\xac \xf0\x9f\x8e\xb2", true},
      {"the last code point", "\xf4\x8f\xbf\xbf", true},
      {"a lone continuation byte", "a\x80", false},
      {"a lead byte at the end", "a\xe2\x82", false},
      {"a lead byte followed by ASCII", "\xc3(", false},
      {"an overlong slash", "\xc0\xaf", false},
      {"an overlong three-byte NUL", "\xe0\x80\x80", false},
      {"a surrogate", "\xed\xa0\x80", false},
      {"past U+10FFFF", "\xf4\x90\x80\x80", false},
      {"a five-byte form", "\xf8\x88\x80\x80\x80", false},
      {"a byte never in UTF-8", "\xff", false},
  };
  for (const Case& c : cases) EXPECT_EQ(c.ok, WellFormedUtf8(c.text)) << c.what;
}

// What a log line shows of a player's or a file's text: readable UTF-8 as it
// is, every control character and every byte outside well-formed UTF-8 as
// \xNN, so the line stays one line of valid UTF-8; the cut never splits a
// character.
TEST(UpdateRulesTest, TheLogShowsControlsAndBrokenUtf8Escaped) {
  // Literals are split where a hex digit follows an \x escape, since the escape would otherwise
  // take it in, as with "\x9b" and "2J". The forged line passes its length, 22, because a plain
  // literal would end at the NUL inside it.
  struct Case {
    const char* what;
    std::string text;
    // Counted in bytes of the input, not of the escaped output: "ab\xff" fits a limit of 3 though
    // it shows as six characters. With "ab\xc3\xa9" and 3, the last character would end at byte 4,
    // so it is left out.
    size_t limit;
    std::string shown;
  } cases[] = {
      {"plain", "Ramp 2", 80, "Ramp 2"},
      {"accents, euro and a four-byte character", "Rampe \xc3\xa9 \xe2\x82\xac \xf0\x9f\x8e\xb2", 80,
       "Rampe \xc3\xa9 \xe2\x82\xac \xf0\x9f\x8e\xb2"},
      {"a forged line", std::string("a\nzanvil-service: b\r\0c", 22), 80, "a\\x0Azanvil-service: b\\x0D\\x00c"},
      {"a terminal's escape and DEL", "\x1b[2J\x7f", 80, "\\x1B[2J\\x7F"},
      {"a C1 control (CSI)", "a\xc2\x9b" "2J", 80, "a\\xC2\\x9B2J"},
      {"the line separator", "a\xe2\x80\xa8" "b", 80, "a\\xE2\\x80\\xA8b"},
      {"Latin-1", "lev\xe9" "e", 80, "lev\\xE9e"},
      {"a lone continuation byte", "a\x80", 80, "a\\x80"},
      {"a lead byte cut by the text's end", "a\xe2\x82", 80, "a\\xE2\\x82"},
      {"an overlong slash", "\xc0\xaf", 80, "\\xC0\\xAF"},
      {"a surrogate", "\xed\xa0\x80", 80, "\\xED\\xA0\\x80"},
      {"bytes never in UTF-8", "\xff\xfe", 80, "\\xFF\\xFE"},
      {"cut to the limit", "abcdef", 4, "abcd"},
      {"a character across the limit is dropped whole", "ab\xc3\xa9", 3, "ab"},
      {"a broken byte at the limit is shown", "ab\xff" "cd", 3, "ab\\xFF"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.shown, EscapedForLog(c.text, c.limit)) << c.what;
}

// An empty name is refused only when the item has one to lose.
TEST(UpdateRulesTest, AnItemWithoutANameMayStayWithout) {
  StoredItem unnamed = Ramp();
  unnamed.name.clear();
  EXPECT_EQ(0, Ruling({"", "a long drop", 0, ""}, {1001, false}, unnamed));
  StoredItem pending = Ramp();
  pending.status = 1;
  // The empty braces give an unchanged request from the owner, so status 1 alone causes the
  // refusal.
  EXPECT_EQ(kUpdateContentNotFound, Ruling({}, {1001, false}, pending));
}

}  // namespace
}  // namespace zanvil_service
