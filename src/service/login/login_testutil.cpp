/*
 * Plays a scripted user against the login manager. Each callback first appends a short text to the
 * shared events list, then, if it asks for input and answer is set, calls back into the manager
 * before returning. Recording first keeps the list in order even when the manager reports its next
 * step from inside that call. The failure callbacks only record, so nothing here retries.
 */
#include "service/login/login_testutil.h"

#include <cstdio>
#include <cstring>

namespace login_testkit {

using namespace Vexil;

// Pads to eight digits, so 0xC0001 reads "0x000C0001"; ten characters and the terminator fit the
// buffer.
std::string ErrorText(uint32_t error) {
  char text[32];
  std::snprintf(text, sizeof(text), "0x%08X", error);
  return text;
}

// Compares whole texts: "tos" does not find "tos 120000/5".
bool ScriptedPlayer::Saw(const std::string& event) const {
  for (const std::string& e : events)
    if (e == event) return true;
  return false;
}

std::string ScriptedPlayer::Joined() const {
  std::string all;
  for (const std::string& e : events) all += (all.empty() ? "" : ", ") + e;
  return all;
}

void ScriptedPlayer::onAgeCheckRequired() {
  Record("age");
  if (answer) manager_->checkAge("US", 14, 7, 1990);
}

void ScriptedPlayer::onTermsOfServiceRequired(const char* tos_text, const char* privacy_text) {
  // Records lengths rather than the long texts; null gives "none", while an empty text gives 0.
  Record("tos " + (tos_text ? std::to_string(std::strlen(tos_text)) : std::string("none")) + "/" +
         (privacy_text ? std::to_string(std::strlen(privacy_text)) : std::string("none")));
  if (!answer) return;
  if (accept_tos) {
    manager_->acceptTermsOfService();
  } else {
    manager_->declineTermsOfService();
  }
}

void ScriptedPlayer::onCreateAccountRequired(Authentication::CreateAccountParameters* parameters) {
  Record("create");
  // A null structure is recorded but cannot be answered.
  if (!answer || !parameters) return;
  parameters->email.set(new_email.c_str());
  parameters->password.set(password.c_str());
  parameters->personaName.set(new_persona.c_str());
  manager_->createAccount(*parameters);
}

void ScriptedPlayer::onAccountRequestFailed(uint32_t error) { Record("account failed " + ErrorText(error)); }

void ScriptedPlayer::onCreateAccountFailed(uint32_t error, Authentication::FieldValidateErrorList*) {
  Record("create failed " + ErrorText(error));
}

void ScriptedPlayer::onCredentialsRequired() {
  Record("credentials");
  if (!answer) return;
  switch (credentials) {
    case Credentials::kTyped:
      if (typed_name.find('@') != std::string::npos) {
        manager_->login(typed_name.c_str(), password.c_str(), nullptr, Authentication::kTokenAuth);
      } else {
        manager_->loginByPersonaName(typed_name.c_str(), password.c_str());
      }
      break;
    case Credentials::kGuest:
      manager_->loginAsGuest(0, 0, 0, 0);
      break;
    case Credentials::kCreate:
      manager_->startCreateAccount();
      break;
    // Leaves the request open although answer is true.
    case Credentials::kNone:
      break;
  }
}

void ScriptedPlayer::onParentalEmailRequired() {
  Record("parental");
  if (answer) manager_->updateParentalEmail(parental_email.c_str());
}

void ScriptedPlayer::onLoginFailed(uint32_t error) { Record("failed " + ErrorText(error)); }

void ScriptedPlayer::onSelectPersona(TdfStructVector<Authentication::PersonaDetails>* personas) {
  std::string names;
  // The null test sits in the loop condition, so a null or empty list records "personas " with
  // nothing after it.
  for (uint32_t i = 0; personas && i < personas->size(); ++i)
    names += (i ? "," : "") + std::string(personas->at(i)->displayName.c_str());
  Record("personas " + names);
  if (!answer) return;
  // Takes the first persona offered, or new_persona when there is none.
  const char* pick =
      personas && personas->size() ? personas->at(0)->displayName.c_str() : new_persona.c_str();
  manager_->loginPersona(pick);
}

void ScriptedPlayer::onCreatePersonaFailed(uint32_t error) {
  Record("create persona failed " + ErrorText(error));
}
void ScriptedPlayer::onLoginPersonaFailed(uint32_t error) { Record("persona failed " + ErrorText(error)); }
void ScriptedPlayer::onDisablePersonaFailed(uint32_t error) { Record("disable failed " + ErrorText(error)); }
void ScriptedPlayer::onLoginError(uint32_t error) { Record("error " + ErrorText(error)); }

}  // namespace login_testkit
