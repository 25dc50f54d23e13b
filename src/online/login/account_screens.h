// The small screens of the online registration: the date-of-birth picker
// (`FeOnlineDob`), the message screen (`FeOnlineMessage`) that shows the
// terms of service, the privacy policy and the community rules on the
// scrolling movie, and the account form (`FeOnlineCreateAccount`) where the
// player types a nickname, an e-mail and a password on the virtual keyboard
// and answers two yes/no questions. The login flow drives them.
//
// The account form narrows its texts to 8 bits for the service: a text with
// a character above U+00FF is refused (the answer says so and carries no
// texts), never cut to its low byte. Its keyboard entries refuse texts of
// fewer than two characters and blank ones. The typed password is wiped
// when the form goes.
//
// The date picker allows any day 1-31 and year 1900-2100, wrapping; the
// service judges the date. Main thread only.
#ifndef ZANVIL_ONLINE_LOGIN_ACCOUNT_SCREENS_H_
#define ZANVIL_ONLINE_LOGIN_ACCOUNT_SCREENS_H_

#include <cstdint>

#include "frontend/screens/fe_screen.h"

class FeOnlineDob : public FeScreen {
 public:
  // next gets the packed date: year in bits 0-15, month 16-23, day 24-31.
  static FeOnlineDob* Create(FeResultDelegate next, FeDelegate back);
  static uint32_t Pack(int32_t year, int32_t month, int32_t day);

  void Step(const char* field, int32_t delta);
  void Continue() const { next_(static_cast<int32_t>(Pack(year_, month_, day_))); }
  void Back() const { back_(); }
  int32_t Year() const { return year_; }
  int32_t Month() const { return month_; }
  int32_t Day() const { return day_; }

 private:
  explicit FeOnlineDob(MovieSlot* slot);
  FeResultDelegate next_;
  FeDelegate back_;
  int32_t year_ = 2010;
  int32_t month_ = 1;
  int32_t day_ = 1;
};

class FeOnlineMessage : public FeScreen {
 public:
  // takeFocus: the screen holds input focus level 1 until Accept or Back.
  static FeOnlineMessage* Create(const char* movie, FeDelegate accept, FeDelegate back, bool takeFocus);
  ~FeOnlineMessage() override;
  void Accept();
  void Back();

 private:
  explicit FeOnlineMessage(MovieSlot* slot);
  void ReleaseFocus();
  FeDelegate accept_;
  FeDelegate back_;
  bool focusHeld_ = false;
};

// The three scrolled texts ("FeOnlineScrolled.gfx", focus level 1).
FeOnlineMessage* ShowTermsOfServiceScreen(const char* text, FeDelegate accept, FeDelegate back);
FeOnlineMessage* ShowPrivacyScreen(const char* text, FeDelegate accept, FeDelegate back);
FeOnlineMessage* ShowRulesScreen(FeDelegate accept);
// The service's notice handed out at the connect (its own text, not a key);
// accepting it lets the sign-in go on.
FeOnlineMessage* ShowOnlineServiceMessage(const char* message, FeDelegate accept);

struct FeOnlineAccountAnswer {
  const char* nickname = nullptr;  // null with refusedCharacters
  const char* userName = nullptr;
  const char* password = nullptr;
  bool contact = false;
  bool share = false;
  bool refusedCharacters = false;
};

struct FeOnlineAccountDelegate {
  void (*function)(void* context, const FeOnlineAccountAnswer& answer) = nullptr;
  void* context = nullptr;
};

class FeOnlineCreateAccount : public FeScreen {
 public:
  static constexpr int32_t kNicknameUnits = 17;
  static constexpr int32_t kUserNameUnits = 257;
  static constexpr int32_t kPasswordUnits = 65;

  static FeOnlineCreateAccount* Create(const char* nickname, const char* userName, const char* password,
                                       FeOnlineAccountDelegate next, FeDelegate back);
  ~FeOnlineCreateAccount() override;

  // "Nickname", "Username", "Password": the keyboard on that field.
  void Edit(int32_t field);
  void ToggleContact();
  void ToggleShare();
  void Continue();
  void Back() { back_(); }
  // The flow must close the form while its keyboard is open: the form
  // leaves through its back delegate once the keyboard ends.
  void SetClosePending() { closePending_ = true; }
  bool KeyboardOpen() const { return keyboardOpen_; }

 private:
  explicit FeOnlineCreateAccount(MovieSlot* slot);
  static void OnTyped(void* self);
  static void OnKeyboardCancelled(void* self);

  FeOnlineAccountDelegate next_;
  FeDelegate back_;
  char16_t nickname_[kNicknameUnits] = {};
  char16_t userName_[kUserNameUnits] = {};
  char16_t password_[kPasswordUnits] = {};
  bool contact_ = false;
  bool share_ = false;
  bool closePending_ = false;
  bool keyboardOpen_ = false;
  int32_t editing_ = 0;
};

#endif  // ZANVIL_ONLINE_LOGIN_ACCOUNT_SCREENS_H_
