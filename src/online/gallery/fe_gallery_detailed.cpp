/*
 * Builds the details page of a gallery entry and carries the player's answer back to the flow that
 * opened it. OpenGalleryDetails creates the screen, copies the entry into it and pushes each part
 * to the movie with Invoke; a local entry stops halfway, before the online parts. From then on
 * control comes from outside: the movie fires the events bound in the constructor, and the content
 * store client calls OnPicture when a thumbnail arrives. The events share mFavourite, which is
 * sent along with whichever answer is given. The level table here also serves the search form.
 */
#include "online/gallery/fe_gallery_detailed.h"

#include <cctype>
#include <cstdio>
#include <iterator>
#include <new>

#include "framework/text/name_hash.h"
#include "framework/text/wide_text.h"
#include "frontend/strings/string_manager.h"
#include "net/platform/net_platform.h"

namespace {

MovieValue Num(double v) { return MovieValue::Number(v); }
MovieValue Str(const std::string& v) { return MovieValue::String(v); }
// Widens byte by byte, which is enough for keys and digits. The loop variable is unsigned so that
// a byte such as 0xE9 becomes 0x00E9 and is not sign-extended to 0xFFE9.
MovieValue Wide(const std::string& v) {
  std::u16string out;
  for (unsigned char c : v) out += static_cast<char16_t>(c);
  return MovieValue::Wide(out);
}

// The position is the level number and the spelling is what gets hashed, so moving an entry
// changes LevelName's answers and respelling one stops LevelKey from matching its id. The search
// form steps through 17 levels and relies on this table having as many.
const char* const kLevels[] = {"NONE",          "Home",           "Theme_Park", "Transport",
                               "Family_Home",   "Space",          "Landscape",  "Ancient_History",
                               "Future_World",  "Skate",          "Pirate",     "Gothic",
                               "Theme_Park_II", "Family_Home_II", "Space_II",   "Future_World_II",
                               "Free_Zanvil"};

// The player's language orders the date's parts and pads the time's.
std::u16string PublishedDateText(const GalleryEntry& e) {
  char16_t date[32];
  char16_t time[16];
  const char16_t* dateEnd = FormatDate(
      DateRecord{static_cast<uint16_t>(e.year), e.month, e.day}, WideOutput{date, date + std::size(date)});
  const char16_t* timeEnd =
      FormatTime(TimeRecord{static_cast<uint16_t>(e.hour), static_cast<uint16_t>(e.minute)},
                 WideOutput{time, time + std::size(time)});
  // The order fixes the marks: %1 is the date and %2 the time. At most 32 and 16 units with the
  // space between make 49, which fits the 64 of the joined text.
  const WideRange args[2] = {{date, dateEnd}, {time, timeEnd}};
  char16_t text[64];
  const char16_t* end =
      ExpandTextArguments(MakeWideRange(u"%1 %2"), args, 2, WideOutput{text, text + std::size(text)});
  // Both ends of the range must have one type for the string's iterator constructor, hence the
  // cast of the non-const buffer.
  return std::u16string(static_cast<const char16_t*>(text), end);
}

FeOnlineGalleryDetailed* Self(FeScreen* s) { return static_cast<FeOnlineGalleryDetailed*>(s); }

// The action is a template argument because the event table takes plain functions, which have
// nowhere else to carry it. The flag is read at the moment of the answer, so toggles made before
// it count, and the delegate call is the last use of the screen here.
template <int32_t kAction>
void Answer(FeScreen* s, MovieValue*, const MovieValue*, int32_t count) {
  if (count != 0) return;
  FeOnlineGalleryDetailed* self = Self(s);
  self->result(kAction, self->mFavourite);
}

}  // namespace

const char* FeOnlineGalleryDetailed::LevelName(int32_t number) {
  // The lower bound is tested first, and only a number from 0 to 16 reaches the table.
  return number >= 0 && number < static_cast<int32_t>(std::size(kLevels)) ? kLevels[number] : nullptr;
}

// "Theme_Park" becomes "$GUI_LEVEL_THEME_PARK"; underscores stay as they are. The cast to unsigned
// char is needed because toupper is undefined for negative values other than EOF.
std::string FeOnlineGalleryDetailed::DisplayKey(const char* level) {
  std::string key = "$GUI_LEVEL_";
  for (const char* p = level; *p != '\0'; ++p)
    key += static_cast<char>(std::toupper(static_cast<unsigned char>(*p)));
  return key;
}

// A hash can't be turned back into a name, so each name is hashed in turn and compared with the
// id. The id is stored signed, hence the cast of the hash before comparing.
std::string FeOnlineGalleryDetailed::LevelKey(int32_t levelId) {
  for (const char* level : kLevels) {
    if (static_cast<int32_t>(StringHashUntil(level, '\0')) == levelId) return DisplayKey(level);
  }
  return "<error>";
}

FeOnlineGalleryDetailed::FeOnlineGalleryDetailed(MovieSlot* slot) : FeScreen(slot, nullptr, nullptr) {
  // One table serves all pages: its handlers capture nothing and find their page through the
  // screen pointer they are given.
  static const FeScreenEvent kEvents[] = {
      {"Event_View", &Answer<kView>},
      {"Event_Back", &Answer<kBack>},
      {"Event_Manage", &Answer<kManage>},
      {"Event_Gamercard", &Answer<kGamercard>},
      {"Event_Favourite",
       [](FeScreen* s, MovieValue*, const MovieValue*, int32_t count) {
         if (count != 0) return;
         FeOnlineGalleryDetailed* self = Self(s);
         // A toggle sends no answer of its own; the new flag travels with the next one. Starting
         // from false, favourite and then view answers (1, true), and a second favourite and then
         // back answers (0, false).
         self->mFavourite = !self->mFavourite;
         self->Invoke("_root.SetFaveIconOn", "%d", {Num(self->mFavourite ? 1 : 0)});
       }},
      {"Event_Constructor",
       [](FeScreen* s, MovieValue*, const MovieValue*, int32_t count) {
         if (count == 0) Self(s)->Invoke("_root.TurnOffButtons");
       }},
  };
  BindEvents("_root", std::begin(kEvents), std::end(kEvents));
}

FeOnlineGalleryDetailed::~FeOnlineGalleryDetailed() {
  ZanvilLocker* locker = ZanvilLocker::sInstance;
  // The listener is a single shared slot. If another page has taken it since, its context is no
  // longer this one, and both the listener and the pictures are left to that page.
  if (locker != nullptr && locker->thumbnailListener.context == this) {
    // Cleared before the pictures are released, so nothing that happens during the release can
    // reach this half-destroyed page through the listener.
    locker->thumbnailListener = ThumbnailListener();
    locker->ReleaseAllThumbnails();
  }
}

// Static, so that it fits the listener's function pointer; the page comes back through the
// context. A status other than 1 leaves the picture, the stored id and the counter as they were.
void FeOnlineGalleryDetailed::OnPicture(void* context, int32_t, int32_t, const ThumbnailEntry& entry,
                                        int32_t status) {
  auto* self = static_cast<FeOnlineGalleryDetailed*>(context);
  if (status != 1) return;
  self->Invoke("_root.SetThumbnail", "%s", {Str(entry.idText)});
  // Keeps the page's own copy of the entry in step with the picture on show. snprintf cuts an id
  // that is too long and still terminates it.
  std::snprintf(self->mEntry.imageId, sizeof(self->mEntry.imageId), "%s", entry.idText);
  ++self->pictures;
}

FeOnlineGalleryDetailed* OpenGalleryDetails(const GalleryEntry& e, bool managed, bool replacing,
                                            const std::string& author,
                                            const Delegate<int32_t, bool>& result) {
  auto* screen = new (std::nothrow)
      FeOnlineGalleryDetailed(LoadScreenMovie(ScreenMovieFile("FeOnlineGalleryDetailed").c_str()));
  // The nothrow new reports a failed allocation as null, which is passed on, so callers must check
  // for it.
  if (screen == nullptr) return nullptr;
  screen->mEntry = e;
  screen->Invoke("_root.SetTitleText", "%ls", {Wide(e.name)});
  static const char* const kModes[] = {"_root.SetModeCreation", "_root.SetModeSolution",
                                       "_root.SetModeChallenge"};
  // Kinds 0, 1 and 2 index the table directly; with another value no mode call is made.
  if (e.contentType >= 0 && e.contentType <= 2) screen->Invoke(kModes[e.contentType]);
  const std::string level = FeOnlineGalleryDetailed::LevelKey(e.levelId);
  // Number 0 means the entry has no puzzle, and the level's key alone is the line. Otherwise the
  // level's text has to be looked up here, since it becomes argument 1 of a larger pattern with
  // the number as argument 2.
  if (e.puzzleNumber != 0) {
    const char16_t* levelText = StringManager::Lookup(level.c_str());
    const std::string number = std::to_string(e.puzzleNumber);
    screen->Invoke("_root.SetLevelName", "%ls",
                   {MovieValue::Wide(FeOnlineGalleryDetailed::FormatKey(
                       "$GUI_ONLINE_SNAPSHOT_PUZZLE", {levelText != nullptr ? levelText : u"",
                                                       std::u16string(number.begin(), number.end())}))});
  } else {
    // Sends the key, not its text: the Theme_Park level goes out as "$GUI_LEVEL_THEME_PARK".
    screen->Invoke("_root.SetLevelName", "%ls", {Wide(level)});
  }
  // Kind 1 is the one shown in solution mode and the only one with results. A score of 0 is left
  // out, while the sparks are sent regardless: 3 of 5 reads "3/5".
  if (e.contentType == 1) {
    if (e.score != 0) screen->Invoke("_root.SetScore", "%ls", {Wide(std::to_string(e.score))});
    screen->Invoke("_root.SetSparks", "%ls",
                   {Wide(std::to_string(e.scoreExtra) + "/" + std::to_string(e.sparksAvailable))});
  }
  screen->result = result;
  screen->Invoke("_root.SetManaged", "%d", {Num(managed ? 1 : 0)});
  screen->Invoke("_root.SetReplacing", "%d", {Num(replacing ? 1 : 0)});
  screen->Invoke("_root.SetXboxLive", "%d", {Num(0)});
  screen->Invoke("_root.SetPrompt1", "%s %ls",
                 {Str("GuiButtonAccept"),
                  Wide(replacing ? "$GUI_ONLINE_REPLACE" : "$GUI_ONLINE_GALLERY_DETAILS_PROMPT_DOWNLOAD")});
  screen->Invoke("_root.SetPrompt2", "%s %ls",
                 {Str("GuiButtonAux1"), Wide(managed ? "$GUI_ONLINE_GALLERY_DETAILS_PROMPT_MANAGE"
                                                     : "$GUI_ONLINE_GALLERY_DETAILS_PROMPT_FAVOURITE")});
  screen->Invoke("_root.SetPrompt3", "%s %ls",
                 {Str("GuiButtonBack"), Wide("$GUI_ONLINE_GALLERY_DETAILS_PROMPT_BACK")});
  screen->Invoke("_root.SetPrompt4", "%s %ls",
                 {Str("GuiButtonAux2"), Wide("$GUI_ONLINE_GALLERY_DETAILS_PROMPT_GAMERCARD")});
  // A local entry already has its picture id, so nothing is requested and the listener is not
  // taken. Returning here also skips the date, creator, stars, favourite and permission calls, and
  // leaves mFavourite false.
  if (e.local) {
    screen->Invoke("_root.SetThumbnail", "%s", {Str(e.imageId)});
    return screen;
  }
  ZanvilLocker* locker = ZanvilLocker::sInstance;
  if (locker != nullptr) {
    // Registered before the request, so that a picture delivered during the call is heard as well.
    // An entry without a thumbnail address still makes the page the listener but requests nothing.
    locker->thumbnailListener.context = screen;
    locker->thumbnailListener.fn = &FeOnlineGalleryDetailed::OnPicture;
    if (e.thumbnailUrl[0] != '\0') locker->RequestThumbnail(e.thumbnailUrl, e.handle);
  }
  screen->Invoke("_root.SetDownloadedAmount", "%d", {Num(e.useCount)});
  screen->Invoke("_root.SetPublishedDate", "%ls", {MovieValue::Wide(PublishedDateText(e))});
  if (!e.isPick) {
    // A known author who differs from the owner marks a remix: with author "kim" and owner "lee",
    // lee is the remixer and kim the creator. With no author, or the same name, the owner is the
    // creator.
    if (!author.empty() && VormNameCompare(author.c_str(), e.ownerName) != 0) {
      screen->Invoke("_root.SetRemixedName", "%s", {Str(e.ownerName)});
      screen->Invoke("_root.SetCreator", "%s", {Str(author)});
    } else {
      screen->Invoke("_root.SetCreator", "%s", {Str(e.ownerName)});
    }
    screen->Invoke("_root.SetStarsOn", "%d", {Num(e.rating)});
  } else {
    // A pick never falls back to the owner's name: without an author no creator is sent. It gets
    // its mark in place of the stars.
    if (!author.empty()) screen->Invoke("_root.SetCreator", "%s", {Str(author)});
    screen->Invoke("_root.SetQvPick");
    if (e.isFeaturedPick) screen->Invoke("_root.SetFeatured");
  }
  // The flag and the icon start from the same value, and the toggle event then changes both
  // together.
  screen->mFavourite = e.isFavourite != 0;
  screen->Invoke("_root.SetFaveIconOn", "%d", {Num(screen->mFavourite ? 1 : 0)});
  static const char* const kPermissions[] = {"_root.SetAvailableToAllIconOn", "_root.SetPrivateIconOn",
                                             "_root.SetFriendIconOn"};
  if (e.permission >= 0 && e.permission <= 2) screen->Invoke(kPermissions[e.permission]);
  return screen;
}

std::u16string FeOnlineGalleryDetailed::FormatKey(const char* key, const std::vector<std::u16string>& args) {
  // A null pattern counts as empty text, so the result is then empty whatever the arguments are.
  const char16_t* pattern = StringManager::Lookup(key);
  std::u16string text = pattern != nullptr ? pattern : u"";
  // Runs from the last mark to the first, because "%1" is also the start of "%10": with ten
  // arguments, replacing "%1" first would break up "%10" and leave a stray 0.
  for (size_t i = args.size(); i-- > 0;) {
    const std::string mark = "%" + std::to_string(i + 1);
    const std::u16string wideMark(mark.begin(), mark.end());
    // The search goes on behind the text just put in, so an argument that contains its own mark,
    // such as "%1" for the first, can't loop forever.
    for (size_t at = text.find(wideMark); at != std::u16string::npos; at = text.find(wideMark, at + args[i].size()))
      text.replace(at, wideMark.size(), args[i]);
  }
  return text;
}
