// Interface-movie kit stand-in. The real movies do not exist, so each movie
// file is described by a small contract file of our own that lists the
// methods it answers and the variables it holds. The kit loads movies into
// ten slots, invokes methods by path with formatted arguments or a value
// array, keeps variables, slot alpha and flags, an input-focus list, takes
// key and mouse events, and carries external calls from a movie into the
// game through one installed handler.
//
// Contract file ("<movie file>.contract" in the contract folder, set with
// SetContractFolder or ZANVIL_MOVIE_CONTRACTS, or the bytes the game's file
// opener gives for the movie's name), one entry per line:
//   method <path> [<default reply value>]
//   variable <path> [<initial value>]
//   answer <method path> <call>            the movie calls the game back
//                                          when the method is invoked
//   shape <x0> <y0> <x1> <y1> [<colour>] [hidden] [@<group>] [show=<method>] [hide=<method>]
//                                          a filled rectangle of the
//                                          800 x 450 stage (colour
//                                          0xAARRGGBB, default opaque white);
//                                          invoking the show or hide method
//                                          shows or hides it
//   pointer <x0> <y0> <x1> <y1> [<colour>] [hidden] [show=<method>] [hide=<method>]
//                                          a shape placed relative to the
//                                          latest pointer position the movie
//                                          was told of (shown once it was
//                                          told of one; never hit or pressed)
//   origin <method path> <scale> <x> <y>  the movie's shapes, buttons and
//                                          texts (not the pointer's) are
//                                          drawn and pressed moved so that
//                                          the stage point (x, y) lies at
//                                          the method's latest invoke (two
//                                          numbers, or one text "a b")
//                                          times <scale>; where the contract
//                                          puts them before any invoke
//   load <method path> <level> <movie file>
//                                          invoking the method loads the
//                                          movie as this movie's level
//                                          (1-99, replacing the one there):
//                                          invokes of "_level<n>." paths
//                                          that this contract lacks go to
//                                          it (its contract lists them by
//                                          the same paths); it draws over
//                                          this movie, its buttons first
//   forget <method path> <method>          invoking the method forgets the
//                                          other's latest invokes (the texts
//                                          and buttons on them go)
//   show <method path> <group>             invoking the method shows (hides)
//   hide <method path> <group>             the shapes, buttons and texts
//                                          marked @<group>; a group starts
//                                          hidden, and a hidden button
//                                          takes no press
//   switch <method path> <group>           the method's first argument, a
//                                          flag (true or a number not 0),
//                                          shows or hides (false, 0) the
//                                          group
//   image <url>                            a JPEG the movie shows, opened
//                                          through the file opener
//   picture <method path>[i]... <x0> <y0> <x1> <y1> [@<group>] [reload=<method>]
//                                          a JPEG the game names at run
//                                          time: the value of the method's
//                                          latest invoke is its url, opened
//                                          as an image's and drawn in the
//                                          rectangle while that invoke holds;
//                                          one that could not be opened yet
//                                          is tried again on each invoke of
//                                          the reload method
//   bitmap <name> <width> <height>         a picture the movie names by
//                                          file, made by the image creator
//   font <name>                            a font the movie carries
//   button <x0> <y0> <x1> <y1> <call> [<colour>] [@<group>] [if=<method path>[i]...|if=$<key>]
//                                          a shape that works as a button:
//                                          a primary-button press and
//                                          release inside it (HandleEvent)
//                                          makes the movie call <call>, as
//                                          an "answer" does (where buttons
//                                          overlap, the one drawn last, on
//                                          top, takes it); with if=, it
//                                          shows and takes presses only
//                                          while that value of the method's
//                                          latest invoke is there (and not 0,
//                                          false or ""), or while the key has
//                                          a text (a text line takes if= too)
//                                          on=back: the Back key presses it
//                                          too (the movie's Back button)
//                                          sound=<name>: a press also makes
//                                          the call PlaySoundEffect:<name>
//                                          first (the button's click)
//   text <method path> <x> <y> <height> [<colour>] ["<text>"]
//                                          a text field at (x, y) of the
//                                          stage, its letters <height>
//                                          units tall; it shows the first
//                                          text argument of the method's
//                                          latest invoke (at first <text>;
//                                          the method "-" for a fixed label;
//                                          a value reference
//                                          "<method path>[i][j]..." shows
//                                          argument i (from 0), element j
//                                          ... of the latest invoke whatever
//                                          its kind, numbers in decimal, and
//                                          nothing while there is none);
//                                          may carry @<group> after height,
//                                          and unless= (shown while that
//                                          value is there and 0, false or "")
//                                          or without= (the same, or while
//                                          it is not there) as it may carry if=;
//                                          drop=<text> leaves that leading
//                                          part of the text out; key=<prefix>
//                                          shows the translation of
//                                          "$<prefix><text>" instead, when
//                                          there is one; width=<units>
//                                          shrinks its letters (a letter
//                                          advances 6/7 of its height) until
//                                          the text fits that width; wrap=<units>
//                                          breaks it at spaces into lines that
//                                          fit, each 1.25 letter heights lower;
//                                          at=<i>,<j> moves it by arguments i
//                                          and j (numbers) of the method's
//                                          latest invoke (no field without
//                                          them); for=<seconds> shows it only
//                                          that long after that invoke
//   lines <set method> <count> <x> <top> <bottom> [<colour>] [place=<method>]
//         [alpha=<method>] [shuffle=<method>] [scroll=<method>] [reset=<method>]
//         [step=<units>]
//                                          a column of <count> text lines the
//                                          movie keeps by number (the first
//                                          argument of each of these methods):
//                                          set (line, height, text, height,
//                                          text ...) gives a line its texts,
//                                          place (line, y, y ...) their places
//                                          below the column's top, alpha
//                                          (line, 0-100) its opacity; shuffle
//                                          moves every line's texts up one
//                                          line (the top's go to the bottom),
//                                          scroll moves the column up by the
//                                          step (default 0.5) and reset puts
//                                          it back; a text shows while any of
//                                          it lies between top and bottom
//   frame <call>                           the movie makes the call on each
//                                          advance of its view that moves time
// '#' starts a comment. Values: true, false, a number, or "text".
// A <call>, in a contract and in a script alike, is "<name>" or
// "<name>:<arg>,<arg>...", each argument a value, a bare word of text (no
// spaces, commas, colons or quotes; PlaySoundEffect:GUI_Select) or "$" and
// a value reference "<method path>[i][j]...", the value there in the
// method's latest invoke (undefined while there is none).
// Wherever a method path is read from, "<method path>{<text>}" names the
// latest invoke whose first argument is that text (or number), e.g. one
// frame's of several the movie is given one by one.
// A movie file may be compressed: "CMK", version byte 1, the 32-bit
// little-endian size of the text, then the text as one zlib stream (at most
// kMaxMovieBytes once inflated).
//
// Movies advance with the game's frames. A scripted player can stand in for
// a person pressing the movies' buttons: a script (SetScript, or the
// variable ZANVIL_MOVIE_SCRIPT read at the first advance) lists
// "<seconds> <movie file> <call>" entries separated by ';', and each entry
// fires once, from that movie, when the movie has been loaded for its
// seconds of advanced time (a person presses a button only once it is on
// screen). A malformed script (a bad call too) is refused whole and noted
// in the transcript.
//
// The game binds functions as members of a movie's objects ("_root" always
// exists; other object paths must be a contract "variable"); a name that an
// "answer" line or a script entry calls runs the bound member of that name
// when the movie has one (the movie's own script calls it), and otherwise
// goes to the game as an external call. Each movie view also carries one
// user-data pointer for the game. Both are dropped with the movie.
//
// Every invoke, key and mouse event is written to a transcript that tests
// read; tests also script replies and fire external calls. The transcript
// keeps at least the most recent kTranscriptKeep lines and never more than
// twice that, so a long run keeps constant memory; older lines are counted.
//
// Threading: main thread only. Bad input: a missing or unreadable contract
// loads no movie; an invoke of a method the contract does not list, a bad
// format or a bad slot is refused (false) and noted in the transcript.
#ifndef ZANVIL_PLATFORM_MOVIEKIT_MOVIEKIT_H_
#define ZANVIL_PLATFORM_MOVIEKIT_MOVIEKIT_H_

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace platform {
namespace moviekit {

struct Value {
  enum class Kind : uint8_t { Undefined, Bool, Number, String, WideString, Array };
  Kind kind = Kind::Undefined;
  bool b = false;
  double number = 0;
  std::string text;
  std::u16string wide;
  std::vector<Value> elements;  // Array

  static Value Bool(bool v);
  static Value Number(double v);
  static Value String(std::string v);
  static Value Wide(std::u16string v);
  static Value Array(std::vector<Value> v);
  bool IsNumber() const { return kind == Kind::Number; }
  bool IsBool() const { return kind == Kind::Bool; }
  bool IsString() const { return kind == Kind::String; }
  // Transcript form: undefined, true, 1.5, "text", L"text", [a, b].
  std::string ToText() const;
};

constexpr int32_t kSlotCount = 10;
constexpr int32_t kMaxFocusEntries = 20;
constexpr int32_t kNoSlot = -1;

void SetContractFolder(const std::string& folder);

// Slot index, or kNoSlot for an empty name, a missing contract or when all
// slots are in use.
int32_t LoadMovie(const std::string& file, int32_t drawLevel, uint32_t flags);
// Why the last LoadMovie that answered kNoSlot refused ("" before any).
std::string LastLoadError();
void ReleaseMovie(int32_t slot);
bool IsLoaded(int32_t slot);
// A number given to each load, never reused (also across ResetForTesting);
// 0 for an empty slot. Tells a slot's movie from a later one in it.
uint64_t LoadSerial(int32_t slot);
std::string MovieFile(int32_t slot);
int32_t DrawLevel(int32_t slot);

void SetSlotAlpha(int32_t slot, float alpha);
float SlotAlpha(int32_t slot);
void SetSlotFlags(int32_t slot, uint32_t flags);
uint32_t SlotFlags(int32_t slot);

// Invoke with a printf-like format of %d %f %s %ls %b, one value per
// conversion. `result` (optional) receives the method's reply.
bool Invoke(int32_t slot, const std::string& path, const char* format, const std::vector<Value>& values,
            Value* result = nullptr);
bool InvokeArgs(int32_t slot, const std::string& path, const std::vector<Value>& args,
                Value* result = nullptr);

bool SetVariable(int32_t slot, const std::string& path, const Value& value);
bool GetVariable(int32_t slot, const std::string& path, Value* value);

// Input focus: one entry per owner (updated in place), at most 20.
bool RequestInputFocus(int32_t level, const void* owner);
void ReleaseInputFocus(const void* owner);
// Highest focus level held, or -1 without entries.
int32_t TopFocusLevel();

// Key codes and pointer events; the answer is what the movies did with
// them (false / 0 unless a test scripted otherwise).
bool OnKeyDown(uint32_t keyCode);
bool OnKeyUp(uint32_t keyCode);
int32_t OnMouseDown(float x, float y, uint32_t padMask);
int32_t OnMouseUp(float x, float y, uint32_t padMask);

// The game's entry for movie calls: (slot, method name, args, reply) ->
// handled.
using ExternalCallHandler =
    std::function<bool(int32_t slot, const std::string& name, const std::vector<Value>& args, Value* reply)>;
void SetExternalCallHandler(ExternalCallHandler handler);
// The loader's command handler: a movie's script commands (fscommand) with
// their argument text. None: the commands go nowhere.
using CommandHandler = std::function<void(int32_t slot, const std::string& command, const std::string& args)>;
void SetCommandHandler(CommandHandler handler);
// The loader's translator: each text a movie shows is handed to it when
// drawn; an answer of true shows the result instead. None: texts show as
// they stand.
using Translator = std::function<bool(const std::u16string& text, std::u16string* result)>;
void SetTranslator(Translator translator);
// What one display of a movie put in words, for a reader of the picture:
// each text as drawn (after translation) with what the movie asked to show
// (a "$" key, or words of its own), its place, letter height and the width
// its letters take (a letter advances 6/7 of its height); each shown button
// with the texts that start on it, joined by a space ("": the button shows
// no words); the panels (shapes that are not buttons) a text may sit on,
// with their opacity; and the movie's own opacity (its slot's alpha, 0-1).
struct DrawnText {
  std::string text;
  float x = 0, y = 0, height = 0, width = 0;
  std::string source;
};
struct DrawnPanel {
  float x0 = 0, y0 = 0, x1 = 0, y1 = 0;
  float opacity = 1.0f;
};
struct DrawnButton {
  std::string call;
  std::string args;  // the call's arguments as shown, joined by ',' ("": none)
  std::string label;
  float x0 = 0, y0 = 0, x1 = 0, y1 = 0;
};
struct DrawnWords {
  std::string movie;
  std::vector<DrawnText> texts;
  std::vector<DrawnButton> buttons;
  std::vector<DrawnPanel> panels;
  float opacity = 1.0f;
};
using DrawObserver = std::function<void(const DrawnWords& words)>;
// Called after each movie's contents are drawn (a loaded level reports
// under its own file). None: nothing is reported.
void SetDrawObserver(DrawObserver observer);

// --- Members bound by the game and per-view user data ------------------------
using MemberFunction = std::function<void(const std::vector<Value>& args, Value* result)>;
// Binds `object`.`name` to the function; false without a movie or when the
// object does not exist. Binding a name again replaces the function.
bool BindFunction(int32_t slot, const std::string& object, const std::string& name, MemberFunction function);
bool HasFunction(int32_t slot, const std::string& name);
void SetUserData(int32_t slot, void* data);
void* UserData(int32_t slot);
// A movie's own call of a bound member (test control and the script's path):
// false when the movie has no member of that name.
bool CallFunction(int32_t slot, const std::string& name, const std::vector<Value>& args,
                  Value* result = nullptr);

// Advances the loaded movies by `seconds` and fires the script's entries
// that are due. Answers how many fired.
int32_t Advance(float seconds);
// Seconds advanced since the kit was reset.
double AdvancedTime();
// Replaces the script; false (and no script) when it is malformed.
bool SetScript(const std::string& script);
// Entries of the script not fired yet.
int32_t PendingScriptEntries();

// --- Movie views -----------------------------------------------------------
// What the game's movie manager drives: one playing view per loaded movie,
// addressed by the slot that LoadMovie answered.

constexpr float kStageWidth = 800.0f;
constexpr float kStageHeight = 450.0f;
constexpr std::size_t kMaxMovieBytes = 1u << 20;
constexpr int32_t kMaxImageSide = 1024;

// The kit's input event records.
struct Event {
  enum Type : uint8_t { kMouseMove = 1, kMouseDown = 2, kMouseUp = 3, kKeyDown = 5, kKeyUp = 6, kChar = 13 };
  uint8_t type = 0;
  uint32_t modifiers = 0;
  float x = 0, y = 0;
  float scrollDelta = 0;
  int32_t button = 0;
  int32_t mouseIndex = 0;
  uint32_t keyCode = 0;
  uint32_t asciiCode = 0;
  uint32_t wideChar = 0;
};
// Noted in the transcript as "<file>: <event>"; the movie's answer is not
// used by the game. A release over the button that the press went down on
// works the button (pointer positions are pixels of the view's viewport).
void HandleEvent(int32_t slot, const Event& event);
// The player's Back (Escape, Backspace, the pad's B, a right click): works
// the first shown on=back button of the movie (its levels first), as a press
// and release on it would; false when it shows none.
bool PressBackButton(int32_t slot);
// Hit-test kind 3 asks for the visible shapes only; (x, y) are pixels of the
// view's viewport.
constexpr int32_t kHitTestShapes = 3;
bool HitTest(int32_t slot, float x, float y, int32_t kind);
// Advances one view; its advanced time drives nothing else. An advance that
// moves time makes the movie's "frame" calls.
void AdvanceMovie(int32_t slot, float seconds, int32_t catchUpFrames);
double MovieTime(int32_t slot);
int32_t AdvanceCount(int32_t slot);

struct Viewport {
  int32_t bufferWidth = 0, bufferHeight = 0;
  int32_t left = 0, top = 0, width = 0, height = 0;
  int32_t scissorLeft = 0, scissorTop = 0, scissorWidth = 0, scissorHeight = 0;
  float scale = 1.0f, aspectRatio = 1.0f;
  uint32_t flags = 0;  // 4: use the scissor rectangle
};
void SetViewport(int32_t slot, const Viewport& viewport);
Viewport GetViewport(int32_t slot);
void SetScaleMode(int32_t slot, int32_t mode);
void SetBackgroundAlpha(int32_t slot, float alpha);
void SetViewAlignment(int32_t slot, int32_t alignment);
void SetMouseCursorCount(int32_t slot, int32_t count);
// Fonts the movie carries (its "font" lines).
std::vector<std::string> MovieFonts(int32_t slot);

// A file the game opens for the kit: reads a block of memory it does not
// own. Counts and positions are signed 32-bit, as the game's files keep them.
class File {
 public:
  virtual ~File() = default;
  virtual bool IsValid() = 0;
  virtual int32_t Tell() = 0;
  virtual int32_t Length() = 0;
  virtual int32_t Read(uint8_t* buffer, int32_t count) = 0;
  virtual int32_t Skip(int32_t count) = 0;
  virtual int32_t BytesAvailable() = 0;
  virtual int32_t Seek(int32_t offset, int32_t origin) = 0;
  virtual bool Close() = 0;
};
// The loader's file opener; null url answers null. Without one (or when it
// answers no valid file) movies come from the contract folder.
using FileOpener = std::function<std::unique_ptr<File>(const std::string& url)>;
void SetFileOpener(FileOpener opener);
// Reads a whole file through its interface; false for an invalid file, a
// negative or over-large length or a short read.
bool ReadWholeFile(File* file, std::size_t limit, std::vector<uint8_t>* bytes);

// Turns movie file bytes into text: plain text as it is, the compressed
// form inflated with zlib. False (with a reason) for a damaged stream, a
// size that does not match or one above kMaxMovieBytes.
bool MovieText(const uint8_t* data, std::size_t size, std::string* text, std::string* error);

// Decoded images. Formats are the kit's: 1 32-bit colour (RGBA bytes), 2
// 24-bit colour (RGB bytes), 9 alpha map (one byte a pixel).
struct Image {
  int32_t format = 0;
  int32_t width = 0;
  int32_t height = 0;
  std::vector<uint8_t> pixels;  // rows without padding
};
constexpr int32_t kImageRgba = 1;
constexpr int32_t kImageRgb = 2;
constexpr int32_t kImageAlpha = 9;
// JPEG from memory with libjpeg; false (with a reason) for damaged data or
// sides of 0 or above kMaxImageSide.
bool DecodeJpeg(const uint8_t* data, std::size_t size, Image* image, std::string* error);

// --- The game's renderer, as the kit calls it --------------------------------
struct Matrix2D {
  float m[2][3] = {{1, 0, 0}, {0, 1, 0}};
};
struct ColourTransform {
  float mul[4] = {1, 1, 1, 1};
  float add[4] = {0, 0, 0, 0};
};
struct Rect {
  float left = 0, top = 0, right = 0, bottom = 0;
};
struct BitmapDesc {
  Rect coords;
  Rect textureCoords;
  uint32_t colour = 0xFFFFFFFFu;
};
struct UpdateRect {
  int32_t left = 0, top = 0, right = 0, bottom = 0;  // source rectangle
  int32_t destX = 0, destY = 0;
};
// Vertex formats: 1 int16 x, y; 2 float x, y (unsupported here); 3 int16
// x, y and a colour; 4 int16 x, y, two colours and a factor. Index formats:
// 1 16-bit, 2 32-bit.
struct VertexXY16i {
  int16_t x, y;
};
struct VertexXY16iC32 {
  int16_t x, y;
  uint32_t colour;
};
struct VertexXY16iCF32 {
  int16_t x, y;
  uint32_t colour, factors;
};
constexpr int32_t kVertexXY16i = 1;
constexpr int32_t kVertexXY32f = 2;
constexpr int32_t kVertexXY16iC32 = 3;
constexpr int32_t kVertexXY16iCF32 = 4;
constexpr int32_t kIndex16 = 1;
constexpr int32_t kIndex32 = 2;

class Texture {
 public:
  virtual ~Texture() = default;
  virtual bool InitFromImage(const Image& image) = 0;
  virtual bool InitDynamic(int32_t width, int32_t height, int32_t format) = 0;
  virtual void Update(int32_t level, int32_t rectCount, const UpdateRect* rects, const Image& image) = 0;
};

// A text field as the movie shows it: position and letter height in the
// stage's units, colour 0xAARRGGBB, the text (UTF-8).
struct TextField {
  float x = 0, y = 0, height = 0;
  uint32_t colour = 0xFFFFFFFFu;
  std::string text;
};

class Renderer {
 public:
  virtual ~Renderer() = default;
  virtual Texture* CreateTexture() = 0;  // owned by the caller; null on failure
  virtual void BeginDisplay(uint32_t background, const Viewport& viewport, float x0, float x1, float y0,
                            float y1) = 0;
  virtual void EndDisplay() = 0;
  virtual void SetMatrix(const Matrix2D& matrix) = 0;
  virtual void SetUserMatrix(const Matrix2D& matrix) = 0;
  virtual void SetColourTransform(const ColourTransform& transform) = 0;
  virtual void PushBlendMode(int32_t mode) = 0;
  virtual void PopBlendMode() = 0;
  virtual void SetVertexData(const void* vertices, int32_t count, int32_t format) = 0;
  virtual void SetIndexData(const void* indices, int32_t count, int32_t format) = 0;
  virtual void DrawIndexedTriList(int32_t baseVertex, int32_t minVertex, int32_t vertexCount,
                                  int32_t startIndex, int32_t triangleCount) = 0;
  virtual void DrawBitmaps(const BitmapDesc* list, int32_t listSize, int32_t start, int32_t count,
                           Texture* texture, const Matrix2D& matrix) = 0;
  virtual void LineStyleDisable() = 0;
  virtual void LineStyleColour(uint32_t colour) = 0;
  virtual void FillStyleDisable() = 0;
  virtual void FillStyleColour(uint32_t colour) = 0;
  virtual void FillStyleBitmap(Texture* texture, const Matrix2D& matrix) = 0;
  virtual void FillStyleGouraud(int32_t type, Texture* t0, Texture* t1, Texture* t2) = 0;
  virtual void BeginSubmitMask() = 0;
  virtual void EndSubmitMask() = 0;
  // The movies carry no glyphs of their own, so text reaches the renderer
  // as strings for it to set in a font of its own.
  virtual void DrawText(const TextField& field) = 0;
};
// The loader's render configuration; images of movies loaded while one is
// set become its textures.
void SetRenderer(Renderer* renderer);
// The loader's image creator for pictures named by file ("bitmap" lines);
// the texture it answers belongs to the movie. None, or a null answer,
// leaves the picture out.
using ImageCreator = std::function<Texture*(const std::string& name, int32_t width, int32_t height)>;
void SetImageCreator(ImageCreator creator);
// Draws the view: its shapes as indexed triangle lists, its text fields
// with text as strings (over the shapes) and its images as
// bitmaps, through the renderer. False without a renderer or a movie.
bool Display(int32_t slot);

// --- Test controls ------------------------------------------------------------
void ResetForTesting();
constexpr std::size_t kTranscriptKeep = 4096;
const std::vector<std::string>& Transcript();
// Lines dropped from the front of the transcript since it was last cleared.
std::uint64_t DroppedTranscriptLines();
void ClearTranscript();
// Scripted reply of a method (per movie file) instead of the contract's.
void SetReply(const std::string& file, const std::string& path, const Value& reply);
// Scripted answers of the input events for one key code / pad mask.
void SetKeyAnswer(uint32_t keyCode, bool taken);
void SetMouseAnswer(uint32_t padMask, int32_t result);
// A movie's script command (noted in the transcript); nothing without a
// movie in the slot or a handler.
void FireCommand(int32_t slot, const std::string& command, const std::string& args);
// A movie calling into the game; false when no handler took it.
bool FireExternalCall(int32_t slot, const std::string& name, const std::vector<Value>& args,
                      Value* reply = nullptr);

}  // namespace moviekit
}  // namespace platform

#endif  // ZANVIL_PLATFORM_MOVIEKIT_MOVIEKIT_H_
