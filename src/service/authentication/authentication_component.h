// The authentication component of the online service (id 1): the names of
// its commands and errors, its data classes, and one proxy per command the
// client sends (accounts, sign-in of users and personas, terms of service,
// age checks, personas and devices). It keeps no state: every proxy sends
// its request through the user's component manager as an RPC job whose
// callback receives the reply.
//
// Secrets: passwords, tokens, session keys and tickets are marked secret in
// their classes, so the printer masks them and their buffers are wiped when
// released.
// Threads: the service client's thread. Bad input: replies are decoded by
// the zevu2 decoder with its bounds; a reply that does not decode reaches
// the callback as an error, never as success. Unknown command and error ids
// name as "".
#ifndef ZANVIL_SERVICE_AUTHENTICATION_AUTHENTICATION_COMPONENT_H_
#define ZANVIL_SERVICE_AUTHENTICATION_AUTHENTICATION_COMPONENT_H_

#include <cstdint>

#include "service/component/component.h"
#include "service/rpc/rpc_jobs.h"
#include "service/tdf/tdf.h"

namespace Vexil {

// Pointers to the hub are all this header needs, so a forward declaration is enough; the source
// file includes the full class for its loop over the users.
class VexilHub;

namespace Authentication {

// A code has two halves: the low 16 bits are 1, the value of COMPONENT_ID, and the high 16 bits
// number the error. 0x00020001 is thus error 2 of component 1. A new code has to keep the low
// half.
constexpr uint32_t AUTH_ERR_TOS_REQUIRED = 0x00020001;
constexpr uint32_t AUTH_ERR_INVALID_COUNTRY = 0x000A0001;
constexpr uint32_t AUTH_ERR_INVALID_USER = 0x000B0001;
constexpr uint32_t AUTH_ERR_INVALID_PASSWORD = 0x000C0001;
constexpr uint32_t AUTH_ERR_INVALID_TOKEN = 0x000D0001;
constexpr uint32_t AUTH_ERR_EXPIRED_TOKEN = 0x000E0001;
constexpr uint32_t AUTH_ERR_EXISTS = 0x000F0001;
constexpr uint32_t AUTH_ERR_TOO_YOUNG = 0x00100001;
constexpr uint32_t AUTH_ERR_NO_ACCOUNT = 0x00110001;
constexpr uint32_t AUTH_ERR_PERSONA_NOT_FOUND = 0x00120001;
constexpr uint32_t AUTH_ERR_PERSONA_INACTIVE = 0x00130001;
constexpr uint32_t AUTH_ERR_INVALID_PMAIL = 0x00140001;
constexpr uint32_t AUTH_ERR_INVALID_FIELD = 0x00150001;
constexpr uint32_t AUTH_ERR_INVALID_EMAIL = 0x00160001;
constexpr uint32_t AUTH_ERR_INVALID_STATUS = 0x00170001;
// The numbers have gaps, here from 0x0017 to 0x001F, which is why getErrorName searches its table
// and does not use the number as an index.
constexpr uint32_t AUTH_ERR_INVALID_SESSION_KEY = 0x001F0001;
constexpr uint32_t AUTH_ERR_PERSONA_BANNED = 0x00200001;
constexpr uint32_t AUTH_ERR_INVALID_PERSONA = 0x00210001;
constexpr uint32_t AUTH_ERR_CURRENT_PASSWORD_REQUIRED = 0x00220001;
constexpr uint32_t AUTH_ERR_INV_MASTER = 0x00280001;
constexpr uint32_t AUTH_ERR_DEACTIVATED = 0x00290001;
constexpr uint32_t AUTH_ERR_PENDING = 0x002A0001;
constexpr uint32_t AUTH_ERR_BANNED = 0x002B0001;
constexpr uint32_t AUTH_ERR_DISABLED = 0x002C0001;
constexpr uint32_t AUTH_ERR_MISSING_PERSONAID = 0x00390001;
constexpr uint32_t AUTH_ERR_USER_DOES_NOT_MATCH_PERSONA = 0x003A0001;
constexpr uint32_t AUTH_ERR_WHITELIST = 0x003B0001;
constexpr uint32_t AUTH_ERR_LINK_PERSONA = 0x003C0001;
constexpr uint32_t AUTH_ERR_DEVICE_ID_ALREADY_USED = 0x00410001;
constexpr uint32_t AUTH_ERR_USER_INACTIVE = 0x00650001;
constexpr uint32_t AUTH_ERR_NAME_MISMATCH = 0x00670001;
constexpr uint32_t AUTH_ERR_INVALID_PS3_TICKET = 0x00680001;
constexpr uint32_t AUTH_ERR_INVALID_NAMESPACE = 0x00690001;
constexpr uint32_t AUTH_ERR_EXPIRED_PS3_TICKET = 0x006A0001;
// From here to AUTH_ERR_FIELD_TOO_YOUNG the high halves run without a gap from 0x00C9 to 0x00D3,
// that is from 201 to 211.
constexpr uint32_t AUTH_ERR_FIELD_INVALID_CHARS = 0x00C90001;
constexpr uint32_t AUTH_ERR_FIELD_TOO_SHORT = 0x00CA0001;
constexpr uint32_t AUTH_ERR_FIELD_TOO_LONG = 0x00CB0001;
constexpr uint32_t AUTH_ERR_FIELD_MUST_BEGIN_WITH_LETTER = 0x00CC0001;
constexpr uint32_t AUTH_ERR_FIELD_MISSING = 0x00CD0001;
constexpr uint32_t AUTH_ERR_FIELD_INVALID = 0x00CE0001;
constexpr uint32_t AUTH_ERR_FIELD_NOT_ALLOWED = 0x00CF0001;
constexpr uint32_t AUTH_ERR_FIELD_NEEDS_SPECIAL_CHARS = 0x00D00001;
constexpr uint32_t AUTH_ERR_FIELD_ALREADY_EXISTS = 0x00D10001;
constexpr uint32_t AUTH_ERR_FIELD_NEEDS_CONSENT = 0x00D20001;
constexpr uint32_t AUTH_ERR_FIELD_TOO_YOUNG = 0x00D30001;
// The high half is 0x012C, or 300, and no longer fits in one byte, so code that splits an error
// must take the full 16 bits.
constexpr uint32_t AUTH_ERR_TOO_MANY_PERSONA_FOR_NAMESPACE = 0x012C0001;

// TokenType values.
constexpr int32_t kTokenUnknown = 0;
// The initial tokenType of LoginRequest and SilentLoginRequest, and also the default that their
// visits pass. Both uses have to change together.
constexpr int32_t kTokenAuth = 1;
constexpr int32_t kTokenPcLogin = 2;
constexpr int32_t kTokenHandoff = 3;

// Declares the boilerplate every data class of this component shares.
#define ZV_AUTH_CLASS(Name)                                                                 \
  bool visit(TdfVisitor& v, Tdf& root, const Tdf& reference) override;                      \
  Tdf* clone(uint8_t group) const override { return CloneAs<Name>(group); }                 \
  const char* getClassName() const override { return #Name; }                               \
  const char* getFullClassName() const override { return "Vexil::Authentication::" #Name; } \
  Name* cloneOf(uint8_t group = kGroupDefault) const { return static_cast<Name*>(clone(group)); }

// The reply to getAccount. The three status members are plain int32_t values; the enum maps that
// belong to them are named in visit, not in the member types.
class AccountInfo : public Tdf {
 public:
  explicit AccountInfo(uint8_t group = kGroupDefault);
  // Expands to the visit declaration, clone, cloneOf and the two name getters. The argument must
  // be the enclosing class: clone builds an object of that type and the name strings are made from
  // the same token, so another name would copy and report the wrong class. cloneOf is clone with
  // the typed pointer, using the default group if none is given.
  ZV_AUTH_CLASS(AccountInfo)
  TdfString account_source;
  TdfString country_code;
  TdfString date_of_birth;
  TdfString date_created;
  // Signed and -1 at first, so a flag that was not filled in differs from both 0 and 1. Testing it
  // as a bool would take -1 for true.
  int8_t accountFlag1 = -1;
  TdfString last_auth;
  TdfString language;
  TdfString email;
  TdfString parental_email;
  int32_t statusReason = 0;
  int32_t status = 0;
  int32_t verificationStatus = 0;
  TdfString acceptedTos;
  int8_t accountFlag2 = -1;
  int64_t userId = 0;
};

// Occurs nested by value in CreateAccountParameters, so every such request has a profile, even one
// whose strings were left empty.
class UserProfileInfo : public Tdf {
 public:
  explicit UserProfileInfo(uint8_t group = kGroupDefault);
  ZV_AUTH_CLASS(UserProfileInfo)
  TdfString city;
  TdfString country;
  int32_t gender = 0;
  TdfString state;
  TdfString street;
  TdfString zip;
};

class PersonaDetails : public Tdf {
 public:
  explicit PersonaDetails(uint8_t group = kGroupDefault) : Tdf(group), displayName(group) {}
  ZV_AUTH_CLASS(PersonaDetails)
  TdfString displayName;
  // An unsigned 32-bit number, while last_login_time in SessionInfo is a signed 64-bit one.
  // Storing the latter in this type could cut it off.
  uint32_t last_authenticated = 0;
  int64_t personaId = 0;
  uint64_t externalId = 0;
  int32_t externalRefType = 0;
};

// The complete reply to loginPersona, and also a nested part of FullLoginResponse and
// ConsoleLoginResponse.
class SessionInfo : public Tdf {
 public:
  explicit SessionInfo(uint8_t group = kGroupDefault);
  ZV_AUTH_CLASS(SessionInfo)
  int64_t sessionUserId = 0;
  bool first_login = false;
  TdfString session_key;  // secret
  int64_t last_login_time = 0;
  TdfString email;
  // Held by value: it exists as soon as the session does, and there is no null case to test. A
  // personaId of 0 is its initial state.
  PersonaDetails persona;
  int64_t userId = 0;
};

class CreateAccountParameters : public Tdf {
 public:
  explicit CreateAccountParameters(uint8_t group = kGroupDefault);
  ZV_AUTH_CLASS(CreateAccountParameters)
  int32_t birthDay = 0;
  int32_t birthMonth = 0;
  int32_t birthYear = 0;
  TdfString country;
  uint64_t deviceId = 0;
  bool guest = false;
  TdfString language;
  TdfString email;
  // Unsigned with 0 as the start value, so unlike the flags of UpdateAccountRequest these cannot
  // show whether the caller set them.
  uint8_t optionFlag1 = 0;
  uint8_t optionFlag2 = 0;
  TdfString password;  // secret
  TdfString personaName;
  TdfString parentalEmail;
  UserProfileInfo profile;
  TdfString acceptedTos;
};

class CreateAccountResponse : public Tdf {
 public:
  explicit CreateAccountResponse(uint8_t group = kGroupDefault) : Tdf(group), personaName(group) {}
  ZV_AUTH_CLASS(CreateAccountResponse)
  TdfString personaName;
  int64_t userId = 0;
};

// The enum values are kept as int32_t and both start at 0. Neither member owns memory, so the
// constructor has nothing to pass the group to except the base.
class FieldValidationError : public Tdf {
 public:
  explicit FieldValidationError(uint8_t group = kGroupDefault) : Tdf(group) {}
  ZV_AUTH_CLASS(FieldValidationError)
  int32_t error = 0;
  int32_t field = 0;
};

// Wraps the list in a class of its own because a job's data class has to be a Tdf, which can be
// visited and cloned as a whole.
class FieldValidateErrorList : public Tdf {
 public:
  explicit FieldValidateErrorList(uint8_t group = kGroupDefault)
      : Tdf(group), mList(group, "FieldValidateErrorList::mList") {}
  ZV_AUTH_CLASS(FieldValidateErrorList)
  TdfStructVector<FieldValidationError> mList;
};

// Input of both updateAccount proxies and of updateParentalEmail. current_password and password
// are two different members with separate tags, so a caller has to take care which one it fills.
class UpdateAccountRequest : public Tdf {
 public:
  explicit UpdateAccountRequest(uint8_t group = kGroupDefault);
  ZV_AUTH_CLASS(UpdateAccountRequest)
  TdfString current_password;  // secret
  TdfString country;
  TdfString date_of_birth;
  TdfString language;
  TdfString email;
  int8_t optionFlag1 = -1;
  int8_t optionFlag2 = -1;
  TdfString password;  // secret
  TdfString parentalEmail;
  int64_t userId = 0;
};

class UpdateAccountResponse : public Tdf {
 public:
  explicit UpdateAccountResponse(uint8_t group = kGroupDefault) : Tdf(group), authToken(group) {
    // Done before a reply can be decoded into the object, so the token goes straight into a marked
    // string.
    authToken.markSecret();
  }
  ZV_AUTH_CLASS(UpdateAccountResponse)
  TdfString authToken;  // secret
};

// Has room for two ways to sign in, email with password or a token with its type. Nothing in the
// class forces a choice or checks that one of them is complete; that is up to the caller of login.
class LoginRequest : public Tdf {
 public:
  explicit LoginRequest(uint8_t group = kGroupDefault);
  ZV_AUTH_CLASS(LoginRequest)
  uint64_t deviceId = 0;
  TdfString email;
  TdfString password;    // secret
  TdfString loginToken;  // secret
  int32_t tokenType = kTokenAuth;
};

class AcceptTosRequest : public Tdf {
 public:
  explicit AcceptTosRequest(uint8_t group = kGroupDefault) : Tdf(group), tosUri(group) {}
  ZV_AUTH_CLASS(AcceptTosRequest)
  TdfString tosUri;
};

class GetTosInfoRequest : public Tdf {
 public:
  explicit GetTosInfoRequest(uint8_t group = kGroupDefault) : Tdf(group), country(group), platform(group) {}
  ZV_AUTH_CLASS(GetTosInfoRequest)
  TdfString country;
  TdfString platform;
};

class GetTosInfoResponse : public Tdf {
 public:
  explicit GetTosInfoResponse(uint8_t group = kGroupDefault)
      : Tdf(group), privacyPolicyUri(group), tosHost(group), tosUri(group) {}
  ZV_AUTH_CLASS(GetTosInfoResponse)
  uint32_t email_consent = 0;
  uint32_t privacy_consent = 0;
  TdfString privacyPolicyUri;
  TdfString tosHost;
  TdfString tosUri;
};

// Signs in with a token and a personaId, without email or password. tokenType starts as
// kTokenAuth, so a caller holding another kind of token has to set it.
class SilentLoginRequest : public Tdf {
 public:
  explicit SilentLoginRequest(uint8_t group = kGroupDefault) : Tdf(group), token(group) {
    token.markSecret();
  }
  ZV_AUTH_CLASS(SilentLoginRequest)
  TdfString token;  // secret
  int64_t personaId = 0;
  int32_t tokenType = kTokenAuth;
};

// Names the persona in the sign-in request itself, so one call covers what login and loginPersona
// take as two separate requests.
class ExpressLoginRequest : public Tdf {
 public:
  explicit ExpressLoginRequest(uint8_t group = kGroupDefault)
      : Tdf(group), email(group), password(group), personaName(group) {
    password.markSecret();
  }
  ZV_AUTH_CLASS(ExpressLoginRequest)
  TdfString email;
  TdfString password;  // secret
  TdfString personaName;
};

class FullLoginResponse : public Tdf {
 public:
  explicit FullLoginResponse(uint8_t group = kGroupDefault);
  ZV_AUTH_CLASS(FullLoginResponse)
  bool age_up = false;
  bool junior = false;
  TdfString authToken;  // secret
  TdfString privacyPolicyUri;
  // Nested by value and marks its own key, so the constructor of this class has only authToken
  // left to mark.
  SessionInfo sessionInfo;
  bool secondOptionAllowed = false;
  TdfString tosHost;
  TdfString tosUri;
};

// The reply to deviceLoginGuest. It is not related to FullLoginResponse by inheritance, although
// the members are nearly the same, so a pointer to one must not be cast to the other.
class ConsoleLoginResponse : public Tdf {
 public:
  explicit ConsoleLoginResponse(uint8_t group = kGroupDefault);
  ZV_AUTH_CLASS(ConsoleLoginResponse)
  bool age_up = false;
  bool junior = false;
  TdfString privacyPolicyUri;
  SessionInfo sessionInfo;
  bool secondOptionAllowed = false;
  TdfString tosHost;
  TdfString tosUri;
};

class CreatePersonaRequest : public Tdf {
 public:
  explicit CreatePersonaRequest(uint8_t group = kGroupDefault) : Tdf(group), personaName(group) {}
  ZV_AUTH_CLASS(CreatePersonaRequest)
  TdfString personaName;
};

class LoginPersonaRequest : public Tdf {
 public:
  explicit LoginPersonaRequest(uint8_t group = kGroupDefault) : Tdf(group), personaName(group) {}
  ZV_AUTH_CLASS(LoginPersonaRequest)
  TdfString personaName;
};

// The id is signed and starts at 0. disablePersona sends whatever is stored here and does not test
// for 0.
class PersonaRequest : public Tdf {
 public:
  explicit PersonaRequest(uint8_t group = kGroupDefault) : Tdf(group) {}
  ZV_AUTH_CLASS(PersonaRequest)
  int64_t personaId = 0;
};

class ConsoleCreateAccountRequest : public Tdf {
 public:
  explicit ConsoleCreateAccountRequest(uint8_t group = kGroupDefault)
      : Tdf(group), createAccountParameters(group), persona(group), ticket(group) {
    // The ticket is a blob and not a string but is marked in the same way. The password within
    // createAccountParameters was marked by that member's own constructor, which has finished
    // before this body starts.
    ticket.markSecret();
  }
  ZV_AUTH_CLASS(ConsoleCreateAccountRequest)
  CreateAccountParameters createAccountParameters;
  TdfString persona;
  TdfBlob ticket;  // secret
  int64_t userId = 0;
  uint64_t externalId = 0;
};

class DeviceLoginGuestRequest : public Tdf {
 public:
  explicit DeviceLoginGuestRequest(uint8_t group = kGroupDefault) : Tdf(group) {}
  ZV_AUTH_CLASS(DeviceLoginGuestRequest)
  uint64_t deviceId = 0;
};

class ListDeviceAccountsRequest : public Tdf {
 public:
  explicit ListDeviceAccountsRequest(uint8_t group = kGroupDefault) : Tdf(group) {}
  ZV_AUTH_CLASS(ListDeviceAccountsRequest)
  uint64_t deviceId = 0;
};

class PasswordForgotRequest : public Tdf {
 public:
  explicit PasswordForgotRequest(uint8_t group = kGroupDefault) : Tdf(group), email(group) {}
  ZV_AUTH_CLASS(PasswordForgotRequest)
  TdfString email;
};

class CheckAgeReqRequest : public Tdf {
 public:
  explicit CheckAgeReqRequest(uint8_t group = kGroupDefault) : Tdf(group), country(group) {}
  ZV_AUTH_CLASS(CheckAgeReqRequest)
  int32_t birthDay = 0;
  int32_t birthMonth = 0;
  int32_t birthYear = 0;
  TdfString country;
};

class CheckAgeReqResponse : public Tdf {
 public:
  explicit CheckAgeReqResponse(uint8_t group = kGroupDefault) : Tdf(group) {}
  ZV_AUTH_CLASS(CheckAgeReqResponse)
  bool junior = false;
  // A uint8_t like secondOptionAllowed, whereas junior is a bool. The types have to match the
  // visitor calls in visit, so changing one means changing the call as well.
  uint8_t pending = 0;
  uint8_t secondOptionAllowed = 0;
};

// One user with an email and any number of personas, used as the element type of
// ListDeviceAccountsResponse.
class UserDetails : public Tdf {
 public:
  explicit UserDetails(uint8_t group = kGroupDefault)
      : Tdf(group), email(group), mPersonaDetailsList(group, "UserDetails::mPersonaDetailsList") {}
  ZV_AUTH_CLASS(UserDetails)
  TdfString email;
  TdfStructVector<PersonaDetails> mPersonaDetailsList;
};

// The reply to login. It returns a list of personas and a session_key of its own, but no
// SessionInfo. Two strings are secret here and are marked one by one in the constructor.
class LoginResponse : public Tdf {
 public:
  explicit LoginResponse(uint8_t group = kGroupDefault);
  ZV_AUTH_CLASS(LoginResponse)
  bool junior = false;
  TdfString authToken;  // secret
  TdfStructVector<PersonaDetails> mPersonaDetailsList;
  TdfString privacyPolicyUri;
  TdfString session_key;  // secret
  bool secondOptionAllowed = false;
  TdfString tosHost;
  TdfString tosUri;
  int64_t userId = 0;
};

class ListPersonasResponse : public Tdf {
 public:
  explicit ListPersonasResponse(uint8_t group = kGroupDefault)
      : Tdf(group), mList(group, "ListPersonasResponse::mList") {}
  ZV_AUTH_CLASS(ListPersonasResponse)
  TdfStructVector<PersonaDetails> mList;
};

class ListDeviceAccountsResponse : public Tdf {
 public:
  explicit ListDeviceAccountsResponse(uint8_t group = kGroupDefault)
      : Tdf(group), mUserList(group, "ListDeviceAccountsResponse::mUserList") {}
  ZV_AUTH_CLASS(ListDeviceAccountsResponse)
  TdfStructVector<UserDetails> mUserList;
};

#undef ZV_AUTH_CLASS

}  // namespace Authentication

// ---- Jobs with kept values ---------------------------------------------------------------

// An RPC whose command has no reply class: (error, job id).
class ErrorOnlyRpcJob : public RpcJobBase {
 public:
  using Callback = Functor<uint32_t, uint32_t>;
  ErrorOnlyRpcJob(uint16_t component, uint16_t command, const Callback& callback)
      : RpcJobBase(component, command, nullptr), callback_(callback) {
    // Gives the base the object behind the callback, so the job is associated with its receiver.
    // The other two job classes do the same, and a new one should follow them.
    setAssociatedFromCallback(callback.object());
  }
  // Both data pointers are ignored and the callback runs for success and failure alike, so the
  // receiver has to look at error. The id is the number the proxy returned, which lets one handler
  // serve several calls.
  void dispatch(Tdf*, Tdf*, uint32_t error) override { callback_(error, getId()); }

 private:
  Callback callback_;
};

// An RPC that keeps a value for its caller: (error, job id, kept).
template <class Kept>
class KeptRpcJob : public RpcJobBase {
 public:
  using Callback = Functor<uint32_t, uint32_t, const Kept&>;
  // kept comes in by reference but is copied into the job. The caller's original may be a
  // temporary or a local that is gone long before the reply arrives.
  KeptRpcJob(uint16_t component, uint16_t command, const Callback& callback, const Kept& kept)
      : RpcJobBase(component, command, nullptr), callback_(callback), kept_(kept) {
    setAssociatedFromCallback(callback.object());
  }
  // The callback gets a reference to the job's own copy. It lives no longer than the job, so a
  // receiver that needs the value later has to copy it.
  void dispatch(Tdf*, Tdf*, uint32_t error) override { callback_(error, getId(), kept_); }

 private:
  Callback callback_;
  Kept kept_;
};

// An RPC with a reply that keeps a value: (reply, error, job id, kept).
template <class Reply, class Kept>
class KeptReplyRpcJob : public RpcJobBase {
 public:
  using Callback = Functor<Reply*, uint32_t, uint32_t, const Kept&>;
  KeptReplyRpcJob(uint16_t component, uint16_t command, const Callback& callback, const Kept& kept)
      : RpcJobBase(component, command, nullptr), callback_(callback), kept_(kept) {
    setAssociatedFromCallback(callback.object());
  }
  void dispatch(Tdf* reply, Tdf*, uint32_t error) override {
    // The cast is valid because createReply below makes the reply as a Reply; the two have to
    // agree. A null pointer stays null through the cast, so the callback should check error and
    // reply before it reads a member.
    callback_(static_cast<Reply*>(reply), error, getId(), kept_);
  }
  // Overridden here and not in the two jobs above, since this is the one of the three that expects
  // data back.
  Tdf* createReply(uint8_t* group) override { return detail::NewReply<Reply>(group); }

 private:
  Callback callback_;
  Kept kept_;
};

// ---- The component ---------------------------------------------------------------------------

class AuthenticationComponent : public Component {
 public:
  // Given to the base class, to every job and to sendRequest, and equal to the low half of the
  // AUTH_ERR_ codes. Changing it here alone would break that match.
  static constexpr uint16_t COMPONENT_ID = 1;
  // Sixteen bits wide because the ids go up to 300, beyond the 255 of a byte. The values identify
  // the commands to the other side, so they are fixed and cannot be renumbered to close the gaps.
  enum Command : uint16_t {
    CMD_CREATE_ACCOUNT = 10,
    CMD_UPDATE_ACCOUNT = 20,
    CMD_UPDATE_PARENTAL_EMAIL = 28,
    CMD_GET_ACCOUNT = 30,
    CMD_LOGIN = 40,
    CMD_ACCEPT_TOS = 41,
    CMD_GET_TOS_INFO = 42,
    CMD_PASSWORD_FORGOT = 45,
    CMD_SILENT_LOGIN = 50,
    CMD_CHECK_AGE_REQ = 51,
    CMD_EXPRESS_LOGIN = 60,
    CMD_LOGOUT = 70,
    CMD_CREATE_PERSONA = 80,
    CMD_LIST_PERSONAS = 100,
    CMD_LOGIN_PERSONA = 110,
    CMD_LOGOUT_PERSONA = 120,
    CMD_DISABLE_PERSONA = 141,
    CMD_LIST_DEVICE_ACCOUNTS = 143,
    CMD_DEVICE_LOGIN_GUEST = 300,
  };

  // What the callers hand in with a callback and get back unchanged.
  using DoneCallback = Functor<uint32_t>;  // the error
  // Travels through the job as a single kept value, because a kept job has room for just one. The
  // flags start as false, and the job copies the struct, callback included.
  struct AccountFlagsKept {
    bool flag1 = false;
    bool flag2 = false;
    DoneCallback callback;
  };
  using AccountCallback = Functor<uint32_t, uint32_t, bool, bool>;  // error, job id, flag1, flag2

  using CreateAccountJob =
      RpcJob<Authentication::CreateAccountResponse, Authentication::FieldValidateErrorList>;
  using UpdateAccountJob = KeptReplyRpcJob<Authentication::UpdateAccountResponse, DoneCallback>;
  using UpdateAccountFlagsJob = KeptReplyRpcJob<Authentication::UpdateAccountResponse, AccountFlagsKept>;
  using GetAccountJob = KeptReplyRpcJob<Authentication::AccountInfo, AccountCallback>;
  using LoginJob = RpcJob<Authentication::LoginResponse, Authentication::CreateAccountResponse>;
  using GetTosInfoJob = RpcJob<Authentication::GetTosInfoResponse>;
  using PasswordForgotJob = KeptRpcJob<DoneCallback>;
  using FullLoginJob = RpcJob<Authentication::FullLoginResponse>;
  using CheckAgeJob = RpcJob<Authentication::CheckAgeReqResponse, Authentication::FieldValidateErrorList>;
  using CreatePersonaJob = RpcJob<Authentication::PersonaDetails, Authentication::FieldValidateErrorList>;
  using ListPersonasJob = RpcJob<Authentication::ListPersonasResponse>;
  using LoginPersonaJob = RpcJob<Authentication::SessionInfo>;
  using DisablePersonaJob = KeptRpcJob<int64_t>;
  using ListDeviceAccountsJob = RpcJob<Authentication::ListDeviceAccountsResponse>;
  using DeviceLoginGuestJob =
      RpcJob<Authentication::ConsoleLoginResponse, Authentication::ConsoleCreateAccountRequest>;

  // The id is fixed here, so the factory has to pass nothing but the manager.
  explicit AuthenticationComponent(ComponentManager* manager) : Component(manager, COMPONENT_ID) {}
  // Registers the factory with the component manager of every user of the
  // hub; false when one of them could not take it.
  static bool createComponent(VexilHub* hub);
  // Adds the factory to a single manager; the hub version calls it once per user. Returns false
  // for a null manager.
  static bool createComponent(ComponentManager* manager);
  // Null when the allocation fails.
  static Component* newComponent(ComponentManager* manager);

  const char* getComponentName() const override { return "AuthenticationComponent"; }
  const char* getCommandName(uint16_t command_id) const override;
  const char* getErrorName(uint32_t code) const override;

  // Each proxy answers the job id, or 0 when no job could be made (the
  // callback is then never called). The request is encoded during the call.
  uint32_t createAccount(Authentication::CreateAccountParameters& request,
                         const CreateAccountJob::Callback& callback, uint32_t timeout_ms);
  // The two overloads differ in the types of callback and kept. Callers must pass a matching pair,
  // since a callback for one kind of kept value does not fit the other.
  uint32_t updateAccount(Authentication::UpdateAccountRequest& request,
                         const UpdateAccountJob::Callback& callback, uint32_t timeout_ms,
                         const DoneCallback& kept);
  uint32_t updateAccount(Authentication::UpdateAccountRequest& request,
                         const UpdateAccountFlagsJob::Callback& callback, uint32_t timeout_ms,
                         const AccountFlagsKept& kept);
  // Takes the full account request, but the callback has no place for an UpdateAccountResponse, so
  // no new authToken reaches the caller this way.
  uint32_t updateParentalEmail(Authentication::UpdateAccountRequest& request,
                               const ErrorOnlyRpcJob::Callback& callback, uint32_t timeout_ms);
  // kept comes after the timeout and is not the function that gets the reply: callback is called
  // first and receives kept as its last argument.
  uint32_t getAccount(const GetAccountJob::Callback& callback, uint32_t timeout_ms,
                      const AccountCallback& kept);
  uint32_t login(Authentication::LoginRequest& request, const LoginJob::Callback& callback,
                 uint32_t timeout_ms);
  uint32_t acceptTos(Authentication::AcceptTosRequest& request, const ErrorOnlyRpcJob::Callback& callback,
                     uint32_t timeout_ms);
  uint32_t getTosInfo(Authentication::GetTosInfoRequest& request, const GetTosInfoJob::Callback& callback,
                      uint32_t timeout_ms);
  // Has no reply data; the kept DoneCallback comes back beside the error, so the receiver can pass
  // that error on to it.
  uint32_t passwordForgot(Authentication::PasswordForgotRequest& request,
                          const PasswordForgotJob::Callback& callback, uint32_t timeout_ms,
                          const DoneCallback& kept);
  uint32_t silentLogin(Authentication::SilentLoginRequest& request, const FullLoginJob::Callback& callback,
                       uint32_t timeout_ms);
  uint32_t checkAgeReq(Authentication::CheckAgeReqRequest& request, const CheckAgeJob::Callback& callback,
                       uint32_t timeout_ms);
  uint32_t expressLogin(Authentication::ExpressLoginRequest& request, const FullLoginJob::Callback& callback,
                        uint32_t timeout_ms);
  // Takes no request object, so nothing but the component and command id tells the service what is
  // wanted.
  uint32_t logout(const ErrorOnlyRpcJob::Callback& callback, uint32_t timeout_ms);
  uint32_t createPersona(Authentication::CreatePersonaRequest& request,
                         const CreatePersonaJob::Callback& callback, uint32_t timeout_ms);
  uint32_t listPersonas(const ListPersonasJob::Callback& callback, uint32_t timeout_ms);
  uint32_t loginPersona(Authentication::LoginPersonaRequest& request,
                        const LoginPersonaJob::Callback& callback, uint32_t timeout_ms);
  uint32_t logoutPersona(const ErrorOnlyRpcJob::Callback& callback, uint32_t timeout_ms);
  // kept_persona_id is taken by value and handed back to callback. The error and job id alone
  // would not tell a receiver which persona the answer is about.
  uint32_t disablePersona(Authentication::PersonaRequest& request,
                          const DisablePersonaJob::Callback& callback, uint32_t timeout_ms,
                          int64_t kept_persona_id);
  uint32_t listDeviceAccounts(Authentication::ListDeviceAccountsRequest& request,
                              const ListDeviceAccountsJob::Callback& callback, uint32_t timeout_ms);
  uint32_t deviceLoginGuest(Authentication::DeviceLoginGuestRequest& request,
                            const DeviceLoginGuestJob::Callback& callback, uint32_t timeout_ms);

 private:
  // The shared last step of the proxies. It accepts null for both pointers, with different
  // results: a null request still sends the command, a null job sends nothing.
  uint32_t Send(uint16_t command, Tdf* request, RpcJobBase* job, uint32_t timeout_ms);
};

}  // namespace Vexil

#endif  // ZANVIL_SERVICE_AUTHENTICATION_AUTHENTICATION_COMPONENT_H_
