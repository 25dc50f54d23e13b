// Test support for the sign-in tests: a listener that records every call as
// a short text and, like the game's login flow, answers each request for
// input from a script.
#ifndef ZANVIL_SERVICE_LOGIN_LOGIN_TESTUTIL_H_
#define ZANVIL_SERVICE_LOGIN_LOGIN_TESTUTIL_H_

#include <string>
#include <vector>

#include "service/login/login_manager.h"

namespace login_testkit {

class ScriptedPlayer : public Vexil::LoginManagerListener {
 public:
  enum class Credentials { kTyped, kGuest, kCreate, kNone };

  explicit ScriptedPlayer(Vexil::LoginManager* manager) : manager_(manager) {}
  // Every call so far ("credentials", "tos 120000/5", "failed 0x000C0001").
  std::vector<std::string> events;
  bool Saw(const std::string& event) const;
  std::string Joined() const;

  // The answers; with answer false the player only records.
  bool answer = true;
  Credentials credentials = Credentials::kTyped;
  std::string typed_name;  // an e-mail address (with '@') or a persona name
  std::string password;
  std::string new_email;  // for an account it creates
  std::string new_persona;
  std::string parental_email = "parent@example.test";
  bool accept_tos = true;

  void onAgeCheckRequired() override;
  void onTermsOfServiceRequired(const char* tos_text, const char* privacy_text) override;
  void onCreateAccountRequired(Vexil::Authentication::CreateAccountParameters* parameters) override;
  void onAccountRequestFailed(uint32_t error) override;
  void onCreateAccountFailed(uint32_t error, Vexil::Authentication::FieldValidateErrorList* errors) override;
  void onCredentialsRequired() override;
  void onParentalEmailRequired() override;
  void onLoginFailed(uint32_t error) override;
  void onSelectPersona(Vexil::TdfStructVector<Vexil::Authentication::PersonaDetails>* personas) override;
  void onCreatePersonaFailed(uint32_t error) override;
  void onLoginPersonaFailed(uint32_t error) override;
  void onDisablePersonaFailed(uint32_t error) override;
  void onLoginError(uint32_t error) override;

 private:
  void Record(const std::string& text) { events.push_back(text); }
  Vexil::LoginManager* manager_;
};

std::string ErrorText(uint32_t error);

}  // namespace login_testkit

#endif  // ZANVIL_SERVICE_LOGIN_LOGIN_TESTUTIL_H_
