/*
 * Turns typed calls about accounts, personas and sign-in into commands on a user's component
 * manager. A proxy wraps the caller's callback in the job type that fits its command, and Send
 * passes request and job on together; the answer comes back later through that job's dispatch. The
 * data classes describe themselves in visit, naming member after member with a tag, so one member
 * list serves whichever TdfVisitor is passed in. Beforehand, createComponent gives a manager the
 * newComponent factory. The name lookups stand apart and search constant tables.
 */
#include "service/authentication/authentication_component.h"

#include "service/hub/vexil_hub.h"

namespace Vexil {
namespace Authentication {
namespace {

// Member tags as 24-bit numbers; visits carry them shifted up by 8.
constexpr uint32_t W(uint32_t tag) { return tag << 8; }

}  // namespace

// Hands one group to the base and to each string member, so that the strings of an AccountInfo use
// the same group as the object. The numeric members are absent from this list because the header
// initialises them. A new TdfString has to be added here too, in declaration order, since members
// are constructed in that order whatever this list says.
AccountInfo::AccountInfo(uint8_t group)
    : Tdf(group),
      account_source(group),
      country_code(group),
      date_of_birth(group),
      date_created(group),
      last_auth(group),
      language(group),
      email(group),
      parental_email(group),
      acceptedTos(group) {}

// Describes the object to a visitor one member at a time, in ascending tag order, a pattern the
// other visits keep as well. For each member the visitor gets this object's value and the same
// member of reference. The results of the single calls are not looked at and the return is always
// true, so a failure inside the visitor does not cut the walk short here.
bool AccountInfo::visit(TdfVisitor& v, Tdf& root, const Tdf& reference) {
  // The cast is unchecked: reference has to be an AccountInfo, or the member reads below are
  // undefined behaviour. The other visits rest on the same precondition for their own class.
  const auto& r = static_cast<const AccountInfo&>(reference);
  // W moves the tag into the upper three bytes: 0x873CA3 becomes 0x873CA300, with the low byte
  // zero. A tag wider than 24 bits would lose its top bits in the 32-bit result.
  v.visitString(root, *this, W(0x873CA3), account_source, r.account_source, "", 65);
  v.visitString(root, *this, W(0x8EF000), country_code, r.country_code, "", 4);
  v.visitString(root, *this, W(0x92F880), date_of_birth, r.date_of_birth, "", 33);
  v.visitString(root, *this, W(0x9348F2), date_created, r.date_created, "", 33);
  // The final -1 repeats the initial value from the header, just as the final 0 of the enums and
  // of userId does. Change both places together, or a freshly built object no longer holds the
  // value that the visitor is told.
  v.visitInt8(root, *this, W(0x9EFC34), accountFlag1, r.accountFlag1, -1);
  v.visitString(root, *this, W(0xB21D28), last_auth, r.last_auth, "", 33);
  v.visitString(root, *this, W(0xB2E000), language, r.language, "", 4);
  v.visitString(root, *this, W(0xB61A6C), email, r.email, "", 257);
  v.visitString(root, *this, W(0xC2DB00), parental_email, r.parental_email, "", 257);
  v.visitEnum(root, *this, W(0xCA3000), statusReason, r.statusReason, kAuthStatusReasonMap, 0);
  v.visitEnum(root, *this, W(0xCF4873), status, r.status, kAuthAccountStatusMap, 0);
  // Tags are unique within a class but not across classes: 0xCF4874 is an enum here and the state
  // string in UserProfileInfo. It differs from the tag of status in the last byte only, 0x74
  // against 0x73.
  v.visitEnum(root, *this, W(0xCF4874), verificationStatus, r.verificationStatus, kAuthEmailStatusMap, 0);
  // The final argument is 9 here but 129 for acceptedTos in CreateAccountParameters, although the
  // tag is the same, so this line cannot simply be copied between the two classes.
  v.visitString(root, *this, W(0xD2FCF6), acceptedTos, r.acceptedTos, "", 9);
  v.visitInt8(root, *this, W(0xD30BF4), accountFlag2, r.accountFlag2, -1);
  v.visitInt64(root, *this, W(0xD69900), userId, r.userId, 0);
  return true;
}

UserProfileInfo::UserProfileInfo(uint8_t group)
    : Tdf(group), city(group), country(group), state(group), street(group), zip(group) {}

// root is passed on as it was received, while *this is the direct owner of the members that
// follow. Both are needed because a profile also occurs nested inside CreateAccountParameters.
bool UserProfileInfo::visit(TdfVisitor& v, Tdf& root, const Tdf& reference) {
  const auto& r = static_cast<const UserProfileInfo&>(reference);
  v.visitString(root, *this, W(0x8E9D39), city, r.city, "", 33);
  v.visitString(root, *this, W(0x8F4CB9), country, r.country, "", 33);
  v.visitEnum(root, *this, W(0x9EE932), gender, r.gender, kAuthGenderMap, 0);
  v.visitString(root, *this, W(0xCF4874), state, r.state, "", 33);
  v.visitString(root, *this, W(0xCF4CB4), street, r.street, "", 65);
  v.visitString(root, *this, W(0xEA9C00), zip, r.zip, "", 17);
  return true;
}

// Describes a persona wherever one occurs: as the reply to createPersona, nested in SessionInfo,
// and as the element of the lists in LoginResponse, UserDetails and ListPersonasResponse. A member
// added or retagged here changes all of these at once.
bool PersonaDetails::visit(TdfVisitor& v, Tdf& root, const Tdf& reference) {
  const auto& r = static_cast<const PersonaDetails&>(reference);
  v.visitString(root, *this, W(0x933BAD), displayName, r.displayName, "", 257);
  v.visitUInt32(root, *this, W(0xB21CF4), last_authenticated, r.last_authenticated, 0);
  v.visitInt64(root, *this, W(0xC29900), personaId, r.personaId, 0);
  // The visitor method follows the member's type: personaId is signed and goes through visitInt64,
  // externalId is unsigned and goes through visitUInt64.
  v.visitUInt64(root, *this, W(0xE32966), externalId, r.externalId, 0);
  v.visitEnum(root, *this, W(0xE34E70), externalRefType, r.externalRefType, kAuthExternalRefTypeMap, 0);
  return true;
}

SessionInfo::SessionInfo(uint8_t group) : Tdf(group), session_key(group), email(group), persona(group) {
  // Marking in the constructor comes before anything can be stored in the key, so a value written
  // later lands in a string that is already marked. Classes that nest a SessionInfo get this
  // without doing anything for it themselves.
  session_key.markSecret();
}

bool SessionInfo::visit(TdfVisitor& v, Tdf& root, const Tdf& reference) {
  const auto& r = static_cast<const SessionInfo&>(reference);
  // sessionUserId and userId are two members with tags of their own, 0x8B5A64 and 0xD69900. They
  // have the same type, so mixing them up would compile without a complaint.
  v.visitInt64(root, *this, W(0x8B5A64), sessionUserId, r.sessionUserId, 0);
  v.visitBool(root, *this, W(0x9B2CF4), first_login, r.first_login, false);
  v.visitString(root, *this, W(0xAE5E40), session_key, r.session_key, "", 65);
  v.visitInt64(root, *this, W(0xB2CBE7), last_login_time, r.last_login_time, 0);
  v.visitString(root, *this, W(0xB61A6C), email, r.email, "", 257);
  // A struct visit takes no default, just the matching persona of reference. The tags of the
  // persona's own members are listed in PersonaDetails::visit and may overlap with the ones used
  // here.
  v.visitStruct(root, *this, W(0xC24D2C), persona, r.persona);
  v.visitInt64(root, *this, W(0xD69900), userId, r.userId, 0);
  return true;
}

// The nested profile takes the group as well and passes it on to its own strings, so the whole
// tree of one request shares a single group.
CreateAccountParameters::CreateAccountParameters(uint8_t group)
    : Tdf(group),
      country(group),
      language(group),
      email(group),
      password(group),
      personaName(group),
      parentalEmail(group),
      profile(group),
      acceptedTos(group) {
  password.markSecret();
}

bool CreateAccountParameters::visit(TdfVisitor& v, Tdf& root, const Tdf& reference) {
  const auto& r = static_cast<const CreateAccountParameters&>(reference);
  v.visitInt32(root, *this, W(0x8A4879), birthDay, r.birthDay, 0);
  v.visitInt32(root, *this, W(0x8ADBEE), birthMonth, r.birthMonth, 0);
  v.visitInt32(root, *this, W(0x8B9C80), birthYear, r.birthYear, 0);
  // country and language use the tags 0x8F4CB9 and 0xB21BA7 with a final 5. AccountInfo describes
  // its country_code and language with 0x8EF000 and 0xB2E000 and a final 4, so the similar members
  // of the two classes are not interchangeable.
  v.visitString(root, *this, W(0x8F4CB9), country, r.country, "", 5);
  v.visitUInt64(root, *this, W(0x936A64), deviceId, r.deviceId, 0);
  v.visitBool(root, *this, W(0x9E5CF4), guest, r.guest, false);
  v.visitString(root, *this, W(0xB21BA7), language, r.language, "", 5);
  v.visitString(root, *this, W(0xB61A6C), email, r.email, "", 257);
  // Both option flags are unsigned here and default to 0. UpdateAccountRequest has the same two
  // tags, 0xBF0D11 and 0xBF0D13, but with signed members that default to -1.
  v.visitUInt8(root, *this, W(0xBF0D11), optionFlag1, r.optionFlag1, 0);
  v.visitUInt8(root, *this, W(0xBF0D13), optionFlag2, r.optionFlag2, 0);
  v.visitString(root, *this, W(0xC21CF3), password, r.password, "", 65);
  v.visitString(root, *this, W(0xC2E86D), personaName, r.personaName, "", 257);
  v.visitString(root, *this, W(0xC32BB4), parentalEmail, r.parentalEmail, "", 257);
  v.visitStruct(root, *this, W(0xC32BE6), profile, r.profile);
  v.visitString(root, *this, W(0xD2FCF6), acceptedTos, r.acceptedTos, "", 129);
  return true;
}

// The class has two uses among the jobs: it is the reply of CreateAccountJob and the second data
// class of LoginJob. Changing a tag here therefore affects login as well as createAccount.
bool CreateAccountResponse::visit(TdfVisitor& v, Tdf& root, const Tdf& reference) {
  const auto& r = static_cast<const CreateAccountResponse&>(reference);
  v.visitString(root, *this, W(0xC2E86D), personaName, r.personaName, "", 257);
  v.visitInt64(root, *this, W(0xD69900), userId, r.userId, 0);
  return true;
}

// Pairs an error value with a field value, each with an enum map of its own. Objects of this class
// occur as the elements of FieldValidateErrorList.
bool FieldValidationError::visit(TdfVisitor& v, Tdf& root, const Tdf& reference) {
  const auto& r = static_cast<const FieldValidationError&>(reference);
  v.visitEnum(root, *this, W(0x972C80), error, r.error, kAuthFieldValidationErrorMap, 0);
  v.visitEnum(root, *this, W(0x9AC900), field, r.field, kAuthFieldMap, 0);
  return true;
}

// The whole payload is one list, and a list visit takes no default either. The jobs for
// createAccount, checkAgeReq and createPersona name this class as their second data class, beside
// the normal reply.
bool FieldValidateErrorList::visit(TdfVisitor& v, Tdf& root, const Tdf& reference) {
  v.visitList(root, *this, W(0xB29CF4), mList, static_cast<const FieldValidateErrorList&>(reference).mList);
  return true;
}

UpdateAccountRequest::UpdateAccountRequest(uint8_t group)
    : Tdf(group),
      current_password(group),
      country(group),
      date_of_birth(group),
      language(group),
      email(group),
      password(group),
      parentalEmail(group) {
  // The two passwords are separate strings, so each needs its own mark; marking one does nothing
  // for the other.
  current_password.markSecret();
  password.markSecret();
}

// Describes the request for two commands, since updateAccount and updateParentalEmail both take
// this class. The walk is the same for both, so members that the caller left at their initial
// values are presented to the visitor as well.
bool UpdateAccountRequest::visit(TdfVisitor& v, Tdf& root, const Tdf& reference) {
  const auto& r = static_cast<const UpdateAccountRequest&>(reference);
  v.visitString(root, *this, W(0x8F0DE4), current_password, r.current_password, "", 65);
  v.visitString(root, *this, W(0x8F4CB9), country, r.country, "", 5);
  v.visitString(root, *this, W(0x92F880), date_of_birth, r.date_of_birth, "", 33);
  v.visitString(root, *this, W(0xB21BA7), language, r.language, "", 5);
  v.visitString(root, *this, W(0xB61A6C), email, r.email, "", 257);
  // The default -1 lies outside 0 and 1, so an untouched flag can be told from one that was set to
  // either value. That needs the signed visitInt8 and an int8_t member.
  v.visitInt8(root, *this, W(0xBF0D11), optionFlag1, r.optionFlag1, -1);
  v.visitInt8(root, *this, W(0xBF0D13), optionFlag2, r.optionFlag2, -1);
  v.visitString(root, *this, W(0xC21CF3), password, r.password, "", 65);
  v.visitString(root, *this, W(0xC32BB4), parentalEmail, r.parentalEmail, "", 257);
  v.visitInt64(root, *this, W(0xD69900), userId, r.userId, 0);
  return true;
}

// authToken is described in the same way, with tag 0xC23D2B and a final 1025, in FullLoginResponse
// and LoginResponse. Keep the three in step.
bool UpdateAccountResponse::visit(TdfVisitor& v, Tdf& root, const Tdf& reference) {
  v.visitString(root, *this, W(0xC23D2B), authToken,
                static_cast<const UpdateAccountResponse&>(reference).authToken, "", 1025);
  return true;
}

LoginRequest::LoginRequest(uint8_t group) : Tdf(group), email(group), password(group), loginToken(group) {
  password.markSecret();
  loginToken.markSecret();
}

bool LoginRequest::visit(TdfVisitor& v, Tdf& root, const Tdf& reference) {
  const auto& r = static_cast<const LoginRequest&>(reference);
  v.visitUInt64(root, *this, W(0x936A64), deviceId, r.deviceId, 0);
  v.visitString(root, *this, W(0xB61A6C), email, r.email, "", 257);
  v.visitString(root, *this, W(0xC21CF3), password, r.password, "", 65);
  v.visitString(root, *this, W(0xD2FAEE), loginToken, r.loginToken, "", 1025);
  // The default is kTokenAuth, which is 1, and not the 0 used for enums such as gender or status.
  // It matches the initial tokenType; a 0 here would stand for kTokenUnknown instead.
  v.visitEnum(root, *this, W(0xD39C25), tokenType, r.tokenType, kAuthTokenTypeMap, kTokenAuth);
  return true;
}

// tosUri has the same tag and final argument as in GetTosInfoResponse, so the value has one form
// in the reply to getTosInfo and in this request.
bool AcceptTosRequest::visit(TdfVisitor& v, Tdf& root, const Tdf& reference) {
  v.visitString(root, *this, W(0xD35CA9), tosUri, static_cast<const AcceptTosRequest&>(reference).tosUri, "",
                129);
  return true;
}

bool GetTosInfoRequest::visit(TdfVisitor& v, Tdf& root, const Tdf& reference) {
  const auto& r = static_cast<const GetTosInfoRequest&>(reference);
  v.visitString(root, *this, W(0x8F4CB9), country, r.country, "", 5);
  v.visitString(root, *this, W(0xC349AD), platform, r.platform, "", 21);
  return true;
}

bool GetTosInfoResponse::visit(TdfVisitor& v, Tdf& root, const Tdf& reference) {
  const auto& r = static_cast<const GetTosInfoResponse&>(reference);
  // Both consents are 32-bit unsigned numbers and not bools, so they can hold values other than 0
  // and 1. Code that tests them should not assume just two states.
  v.visitUInt32(root, *this, W(0x961B63), email_consent, r.email_consent, 0);
  v.visitUInt32(root, *this, W(0xC2D8C0), privacy_consent, r.privacy_consent, 0);
  v.visitString(root, *this, W(0xC32A76), privacyPolicyUri, r.privacyPolicyUri, "", 129);
  v.visitString(root, *this, W(0xD28CF4), tosHost, r.tosHost, "", 129);
  v.visitString(root, *this, W(0xD35CA9), tosUri, r.tosUri, "", 129);
  return true;
}

bool SilentLoginRequest::visit(TdfVisitor& v, Tdf& root, const Tdf& reference) {
  const auto& r = static_cast<const SilentLoginRequest&>(reference);
  // The token has its own tag here, 0x875D28, while LoginRequest uses 0xD2FAEE for loginToken. The
  // final 1025 and the handling of tokenType are the same in both classes.
  v.visitString(root, *this, W(0x875D28), token, r.token, "", 1025);
  v.visitInt64(root, *this, W(0xC29900), personaId, r.personaId, 0);
  v.visitEnum(root, *this, W(0xD39C25), tokenType, r.tokenType, kAuthTokenTypeMap, kTokenAuth);
  return true;
}

bool ExpressLoginRequest::visit(TdfVisitor& v, Tdf& root, const Tdf& reference) {
  const auto& r = static_cast<const ExpressLoginRequest&>(reference);
  v.visitString(root, *this, W(0xB61A6C), email, r.email, "", 257);
  v.visitString(root, *this, W(0xC21CF3), password, r.password, "", 65);
  v.visitString(root, *this, W(0xC2E86D), personaName, r.personaName, "", 257);
  return true;
}

FullLoginResponse::FullLoginResponse(uint8_t group)
    : Tdf(group),
      authToken(group),
      privacyPolicyUri(group),
      sessionInfo(group),
      tosHost(group),
      tosUri(group) {
  authToken.markSecret();
}

// Differs from ConsoleLoginResponse in authToken alone: the other members have the same tags,
// defaults and order in both. A change to one of those shared members has to be made in both
// visits.
bool FullLoginResponse::visit(TdfVisitor& v, Tdf& root, const Tdf& reference) {
  const auto& r = static_cast<const FullLoginResponse&>(reference);
  v.visitBool(root, *this, W(0x867D70), age_up, r.age_up, false);
  v.visitBool(root, *this, W(0x86EBEE), junior, r.junior, false);
  v.visitString(root, *this, W(0xC23D2B), authToken, r.authToken, "", 1025);
  v.visitString(root, *this, W(0xC32A76), privacyPolicyUri, r.privacyPolicyUri, "", 129);
  v.visitStruct(root, *this, W(0xCE5CF3), sessionInfo, r.sessionInfo);
  v.visitBool(root, *this, W(0xCF086D), secondOptionAllowed, r.secondOptionAllowed, false);
  v.visitString(root, *this, W(0xD28CF4), tosHost, r.tosHost, "", 129);
  v.visitString(root, *this, W(0xD35CA9), tosUri, r.tosUri, "", 129);
  return true;
}

// No markSecret call is needed here. The one secret inside is the session key, and the SessionInfo
// constructor has marked it by the time this body runs.
ConsoleLoginResponse::ConsoleLoginResponse(uint8_t group)
    : Tdf(group), privacyPolicyUri(group), sessionInfo(group), tosHost(group), tosUri(group) {}

bool ConsoleLoginResponse::visit(TdfVisitor& v, Tdf& root, const Tdf& reference) {
  const auto& r = static_cast<const ConsoleLoginResponse&>(reference);
  v.visitBool(root, *this, W(0x867D70), age_up, r.age_up, false);
  v.visitBool(root, *this, W(0x86EBEE), junior, r.junior, false);
  v.visitString(root, *this, W(0xC32A76), privacyPolicyUri, r.privacyPolicyUri, "", 129);
  v.visitStruct(root, *this, W(0xCE5CF3), sessionInfo, r.sessionInfo);
  v.visitBool(root, *this, W(0xCF086D), secondOptionAllowed, r.secondOptionAllowed, false);
  v.visitString(root, *this, W(0xD28CF4), tosHost, r.tosHost, "", 129);
  v.visitString(root, *this, W(0xD35CA9), tosUri, r.tosUri, "", 129);
  return true;
}

bool CreatePersonaRequest::visit(TdfVisitor& v, Tdf& root, const Tdf& reference) {
  v.visitString(root, *this, W(0xC2E86D), personaName,
                static_cast<const CreatePersonaRequest&>(reference).personaName, "", 257);
  return true;
}

// Picks the persona by name, with the same tag as CreatePersonaRequest. disablePersona works on
// the numeric id instead and takes a PersonaRequest.
bool LoginPersonaRequest::visit(TdfVisitor& v, Tdf& root, const Tdf& reference) {
  v.visitString(root, *this, W(0xC2E86D), personaName,
                static_cast<const LoginPersonaRequest&>(reference).personaName, "", 257);
  return true;
}

bool PersonaRequest::visit(TdfVisitor& v, Tdf& root, const Tdf& reference) {
  v.visitInt64(root, *this, W(0xC29900), personaId, static_cast<const PersonaRequest&>(reference).personaId,
               0);
  return true;
}

// Despite its name this class is not sent by a proxy of this component; DeviceLoginGuestJob names
// it as its second data class. It nests a complete CreateAccountParameters, so changes to that
// class reach deviceLoginGuest too.
bool ConsoleCreateAccountRequest::visit(TdfVisitor& v, Tdf& root, const Tdf& reference) {
  const auto& r = static_cast<const ConsoleCreateAccountRequest&>(reference);
  v.visitStruct(root, *this, W(0x8F2971), createAccountParameters, r.createAccountParameters);
  v.visitString(root, *this, W(0xC25CB3), persona, r.persona, "", 257);
  // A blob visit has neither a default nor a final number, unlike a string visit; the ticket is
  // passed with just its counterpart from reference.
  v.visitBlob(root, *this, W(0xD298EB), ticket, r.ticket);
  v.visitInt64(root, *this, W(0xD69900), userId, r.userId, 0);
  v.visitUInt64(root, *this, W(0xE32966), externalId, r.externalId, 0);
  return true;
}

bool DeviceLoginGuestRequest::visit(TdfVisitor& v, Tdf& root, const Tdf& reference) {
  v.visitUInt64(root, *this, W(0x936A64), deviceId,
                static_cast<const DeviceLoginGuestRequest&>(reference).deviceId, 0);
  return true;
}

bool ListDeviceAccountsRequest::visit(TdfVisitor& v, Tdf& root, const Tdf& reference) {
  v.visitUInt64(root, *this, W(0x936A64), deviceId,
                static_cast<const ListDeviceAccountsRequest&>(reference).deviceId, 0);
  return true;
}

bool PasswordForgotRequest::visit(TdfVisitor& v, Tdf& root, const Tdf& reference) {
  v.visitString(root, *this, W(0xB61A6C), email, static_cast<const PasswordForgotRequest&>(reference).email,
                "", 257);
  return true;
}

bool CheckAgeReqRequest::visit(TdfVisitor& v, Tdf& root, const Tdf& reference) {
  const auto& r = static_cast<const CheckAgeReqRequest&>(reference);
  // The three birth members and country repeat the tags, types and defaults of
  // CreateAccountParameters. The same values can thus be put into both requests without
  // conversion.
  v.visitInt32(root, *this, W(0x8A4879), birthDay, r.birthDay, 0);
  v.visitInt32(root, *this, W(0x8ADBEE), birthMonth, r.birthMonth, 0);
  v.visitInt32(root, *this, W(0x8B9C80), birthYear, r.birthYear, 0);
  v.visitString(root, *this, W(0x8F4CB9), country, r.country, "", 5);
  return true;
}

bool CheckAgeReqResponse::visit(TdfVisitor& v, Tdf& root, const Tdf& reference) {
  const auto& r = static_cast<const CheckAgeReqResponse&>(reference);
  v.visitBool(root, *this, W(0x86EBEE), junior, r.junior, false);
  v.visitUInt8(root, *this, W(0xC25BA4), pending, r.pending, 0);
  // secondOptionAllowed is a uint8_t in this class and goes through visitUInt8. The login replies
  // have a bool under the same tag 0xCF086D and use visitBool, so the member type decides the call
  // and not the tag.
  v.visitUInt8(root, *this, W(0xCF086D), secondOptionAllowed, r.secondOptionAllowed, 0);
  return true;
}

bool UserDetails::visit(TdfVisitor& v, Tdf& root, const Tdf& reference) {
  const auto& r = static_cast<const UserDetails&>(reference);
  v.visitString(root, *this, W(0xB61A6C), email, r.email, "", 257);
  v.visitList(root, *this, W(0xC2CCF4), mPersonaDetailsList, r.mPersonaDetailsList);
  return true;
}

// The list takes a label besides the group. UserDetails has a list member of the same name, and
// the class prefix in the label keeps the two apart.
LoginResponse::LoginResponse(uint8_t group)
    : Tdf(group),
      authToken(group),
      mPersonaDetailsList(group, "LoginResponse::mPersonaDetailsList"),
      privacyPolicyUri(group),
      session_key(group),
      tosHost(group),
      tosUri(group) {
  authToken.markSecret();
  session_key.markSecret();
}

// Holds session_key directly instead of nesting a SessionInfo, and under another tag: 0xCEB979
// here, 0xAE5E40 there. It also brings a list of personas where the other login replies have the
// single persona of their session.
bool LoginResponse::visit(TdfVisitor& v, Tdf& root, const Tdf& reference) {
  const auto& r = static_cast<const LoginResponse&>(reference);
  v.visitBool(root, *this, W(0x86EBEE), junior, r.junior, false);
  v.visitString(root, *this, W(0xC23D2B), authToken, r.authToken, "", 1025);
  v.visitList(root, *this, W(0xC2CCF4), mPersonaDetailsList, r.mPersonaDetailsList);
  v.visitString(root, *this, W(0xC32A76), privacyPolicyUri, r.privacyPolicyUri, "", 129);
  v.visitString(root, *this, W(0xCEB979), session_key, r.session_key, "", 65);
  v.visitBool(root, *this, W(0xCF086D), secondOptionAllowed, r.secondOptionAllowed, false);
  v.visitString(root, *this, W(0xD28CF4), tosHost, r.tosHost, "", 129);
  v.visitString(root, *this, W(0xD35CA9), tosUri, r.tosUri, "", 129);
  v.visitInt64(root, *this, W(0xD69900), userId, r.userId, 0);
  return true;
}

bool ListPersonasResponse::visit(TdfVisitor& v, Tdf& root, const Tdf& reference) {
  v.visitList(root, *this, W(0xC29BA6), mList, static_cast<const ListPersonasResponse&>(reference).mList);
  return true;
}

// Lists nest two deep here: each UserDetails element has a list of PersonaDetails of its own. A
// device with two users of three personas each gives two elements and six personas in total.
bool ListDeviceAccountsResponse::visit(TdfVisitor& v, Tdf& root, const Tdf& reference) {
  v.visitList(root, *this, W(0xD73CAC), mUserList,
              static_cast<const ListDeviceAccountsResponse&>(reference).mUserList);
  return true;
}

}  // namespace Authentication

// ---- Component ----------------------------------------------------------------------------

bool AuthenticationComponent::createComponent(ComponentManager* manager) {
  // The null test comes first and short-circuits, so a missing manager yields false without a
  // call. What is handed over is the address of the factory function, not a finished component.
  return manager && manager->addComponent(COMPONENT_ID, &AuthenticationComponent::newComponent);
}

// Registers with one manager after another and gathers the results in a single flag. A hub without
// users leaves the flag at true, as nothing failed.
bool AuthenticationComponent::createComponent(VexilHub* hub) {
  if (!hub) return false;
  bool ok = true;
  // The call stands to the left of && so that it runs even when ok is already false. With three
  // users and a failure for the second, ok goes true, false, false, yet the third is still
  // registered. With the operands swapped, the loop would skip every user after the first failure.
  for (uint32_t i = 0; i < hub->getUserCount(); ++i) ok = createComponent(hub->getComponentManager(i)) && ok;
  return ok;
}

// The component itself goes into the long-lived group, and the manager is passed on to its
// constructor. The signature has to stay as it is, because createComponent hands out this
// function's address.
Component* AuthenticationComponent::newComponent(ComponentManager* manager) {
  return GroupNew<AuthenticationComponent>(kGroupLongLived, manager);
}

// Looks the id up in a table that covers more commands than the Command enum: 36, 90 and 210, for
// example, have a name here but no constant and no proxy. The result points to a string literal,
// so it stays valid and must not be freed.
const char* AuthenticationComponent::getCommandName(uint16_t command_id) const {
  struct Name {
    uint16_t id;
    const char* name;
  };
  // The ids are written as plain numbers and do not follow the Command enum by themselves. A
  // constant that is added or changed there needs its row adapted here.
  static const Name kNames[] = {
      {10, "createAccount"},
      {20, "updateAccount"},
      {28, "updateParentalEmail"},
      {30, "getAccount"},
      {36, "getAuthToken"},
      {37, "getHandoffToken"},
      {40, "login"},
      {41, "acceptTos"},
      {42, "getTosInfo"},
      {45, "passwordForgot"},
      {50, "silentLogin"},
      {51, "checkAgeReq"},
      {60, "expressLogin"},
      {70, "logout"},
      {80, "createPersona"},
      {90, "getPersona"},
      {100, "listPersonas"},
      {110, "loginPersona"},
      {120, "logoutPersona"},
      {140, "deletePersona"},
      {141, "disablePersona"},
      {143, "listDeviceAccounts"},
      {150, "xboxCreateAccount"},
      {160, "xboxAssociateAccount"},
      {170, "xboxLogin"},
      {180, "ps3CreateAccount"},
      {190, "ps3AssociateAccount"},
      {200, "ps3Login"},
      {210, "validateSessionKey"},
      {230, "createWalUserSession"},
      {300, "deviceLoginGuest"},
  };
  // A linear search, since the ids have gaps and cannot serve as an index. If an id occurred
  // twice, the earlier row would win.
  for (const Name& n : kNames) {
    if (n.id == command_id) return n.name;
  }
  // An empty string rather than null lets callers print the result without testing it.
  return "";
}

// Finds the constant's name for a full 32-bit code. A bare error number is not enough: 0x000C0001
// gives "AUTH_ERR_INVALID_PASSWORD", while 12 alone gives "".
const char* AuthenticationComponent::getErrorName(uint32_t code) const {
  struct Name {
    uint32_t code;
    const char* name;
  };
  using namespace Authentication;
// Builds a row from one token, so value and text cannot drift apart: ZV_ERR(AUTH_ERR_EXISTS)
// becomes { AUTH_ERR_EXISTS, "AUTH_ERR_EXISTS" }. The using directive above matters for this,
// because a qualified argument would put the qualifier into the text.
#define ZV_ERR(x) \
  { x, #x }
  // Each AUTH_ERR_ constant of the header has a row. A new constant without one still compiles,
  // but its code is then reported as "".
  static const Name kNames[] = {
      ZV_ERR(AUTH_ERR_TOS_REQUIRED),
      ZV_ERR(AUTH_ERR_INVALID_COUNTRY),
      ZV_ERR(AUTH_ERR_INVALID_USER),
      ZV_ERR(AUTH_ERR_INVALID_PASSWORD),
      ZV_ERR(AUTH_ERR_INVALID_TOKEN),
      ZV_ERR(AUTH_ERR_EXPIRED_TOKEN),
      ZV_ERR(AUTH_ERR_EXISTS),
      ZV_ERR(AUTH_ERR_TOO_YOUNG),
      ZV_ERR(AUTH_ERR_NO_ACCOUNT),
      ZV_ERR(AUTH_ERR_PERSONA_NOT_FOUND),
      ZV_ERR(AUTH_ERR_PERSONA_INACTIVE),
      ZV_ERR(AUTH_ERR_INVALID_PMAIL),
      ZV_ERR(AUTH_ERR_INVALID_FIELD),
      ZV_ERR(AUTH_ERR_INVALID_EMAIL),
      ZV_ERR(AUTH_ERR_INVALID_STATUS),
      ZV_ERR(AUTH_ERR_INVALID_SESSION_KEY),
      ZV_ERR(AUTH_ERR_PERSONA_BANNED),
      ZV_ERR(AUTH_ERR_INVALID_PERSONA),
      ZV_ERR(AUTH_ERR_CURRENT_PASSWORD_REQUIRED),
      ZV_ERR(AUTH_ERR_INV_MASTER),
      ZV_ERR(AUTH_ERR_DEACTIVATED),
      ZV_ERR(AUTH_ERR_PENDING),
      ZV_ERR(AUTH_ERR_BANNED),
      ZV_ERR(AUTH_ERR_DISABLED),
      ZV_ERR(AUTH_ERR_MISSING_PERSONAID),
      ZV_ERR(AUTH_ERR_USER_DOES_NOT_MATCH_PERSONA),
      ZV_ERR(AUTH_ERR_WHITELIST),
      ZV_ERR(AUTH_ERR_LINK_PERSONA),
      ZV_ERR(AUTH_ERR_DEVICE_ID_ALREADY_USED),
      ZV_ERR(AUTH_ERR_USER_INACTIVE),
      ZV_ERR(AUTH_ERR_NAME_MISMATCH),
      ZV_ERR(AUTH_ERR_INVALID_PS3_TICKET),
      ZV_ERR(AUTH_ERR_INVALID_NAMESPACE),
      ZV_ERR(AUTH_ERR_EXPIRED_PS3_TICKET),
      ZV_ERR(AUTH_ERR_FIELD_INVALID_CHARS),
      ZV_ERR(AUTH_ERR_FIELD_TOO_SHORT),
      ZV_ERR(AUTH_ERR_FIELD_TOO_LONG),
      ZV_ERR(AUTH_ERR_FIELD_MUST_BEGIN_WITH_LETTER),
      ZV_ERR(AUTH_ERR_FIELD_MISSING),
      ZV_ERR(AUTH_ERR_FIELD_INVALID),
      ZV_ERR(AUTH_ERR_FIELD_NOT_ALLOWED),
      ZV_ERR(AUTH_ERR_FIELD_NEEDS_SPECIAL_CHARS),
      ZV_ERR(AUTH_ERR_FIELD_ALREADY_EXISTS),
      ZV_ERR(AUTH_ERR_FIELD_NEEDS_CONSENT),
      ZV_ERR(AUTH_ERR_FIELD_TOO_YOUNG),
      ZV_ERR(AUTH_ERR_TOO_MANY_PERSONA_FOR_NAMESPACE),
  };
#undef ZV_ERR
  for (const Name& n : kNames) {
    if (n.code == code) return n.name;
  }
  return "";
}

// ---- Proxies ------------------------------------------------------------------------------

uint32_t AuthenticationComponent::Send(uint16_t command, Tdf* request, RpcJobBase* job, uint32_t timeout_ms) {
  // Without a job nothing could carry the reply back, so nothing is sent.
  if (!job) return 0;
  // request may be null: getAccount, logout, listPersonas and logoutPersona have no input and pass
  // nullptr. The manager is the one this component belongs to, which ties the command to that
  // user. Its return value becomes the answer of the proxy.
  return getComponentManager()->sendRequest(nullptr, COMPONENT_ID, command, request, job, 0, timeout_ms);
}

// The command id is given twice, to Send and to the job. Both must name the same command, and
// nothing here compares them. The job is built before Send runs, so a job that could not be made
// arrives there as null and the proxy answers 0. The timeout is passed through untouched, as in
// the other proxies.
uint32_t AuthenticationComponent::createAccount(Authentication::CreateAccountParameters& request,
                                                const CreateAccountJob::Callback& callback,
                                                uint32_t timeout_ms) {
  return Send(CMD_CREATE_ACCOUNT, &request,
              NewJob<CreateAccountJob>(COMPONENT_ID, CMD_CREATE_ACCOUNT, callback), timeout_ms);
}

// kept is itself a callback, stored in the job until the reply arrives. This component does not
// invoke it: the job passes it to callback, which decides when to call it and with which error.
uint32_t AuthenticationComponent::updateAccount(Authentication::UpdateAccountRequest& request,
                                                const UpdateAccountJob::Callback& callback,
                                                uint32_t timeout_ms, const DoneCallback& kept) {
  return Send(CMD_UPDATE_ACCOUNT, &request,
              NewJob<UpdateAccountJob>(COMPONENT_ID, CMD_UPDATE_ACCOUNT, callback, kept), timeout_ms);
}

// Sends the same command and request class as the overload above; just the kept value differs, two
// flags and a callback instead of a callback alone. The types of callback and kept select the
// overload.
uint32_t AuthenticationComponent::updateAccount(Authentication::UpdateAccountRequest& request,
                                                const UpdateAccountFlagsJob::Callback& callback,
                                                uint32_t timeout_ms, const AccountFlagsKept& kept) {
  return Send(CMD_UPDATE_ACCOUNT, &request,
              NewJob<UpdateAccountFlagsJob>(COMPONENT_ID, CMD_UPDATE_ACCOUNT, callback, kept), timeout_ms);
}

// Reuses UpdateAccountRequest under a command id of its own, 28 instead of 20. The job has no
// reply class, so the caller learns the error and the job id and nothing more.
uint32_t AuthenticationComponent::updateParentalEmail(Authentication::UpdateAccountRequest& request,
                                                      const ErrorOnlyRpcJob::Callback& callback,
                                                      uint32_t timeout_ms) {
  return Send(CMD_UPDATE_PARENTAL_EMAIL, &request,
              NewJob<ErrorOnlyRpcJob>(COMPONENT_ID, CMD_UPDATE_PARENTAL_EMAIL, callback), timeout_ms);
}

// Sends no request object. The account arrives at callback as an AccountInfo together with the
// kept AccountCallback, whose two bools have to be filled in by callback itself.
uint32_t AuthenticationComponent::getAccount(const GetAccountJob::Callback& callback, uint32_t timeout_ms,
                                             const AccountCallback& kept) {
  return Send(CMD_GET_ACCOUNT, nullptr, NewJob<GetAccountJob>(COMPONENT_ID, CMD_GET_ACCOUNT, callback, kept),
              timeout_ms);
}

uint32_t AuthenticationComponent::login(Authentication::LoginRequest& request,
                                        const LoginJob::Callback& callback, uint32_t timeout_ms) {
  return Send(CMD_LOGIN, &request, NewJob<LoginJob>(COMPONENT_ID, CMD_LOGIN, callback), timeout_ms);
}

uint32_t AuthenticationComponent::acceptTos(Authentication::AcceptTosRequest& request,
                                            const ErrorOnlyRpcJob::Callback& callback, uint32_t timeout_ms) {
  return Send(CMD_ACCEPT_TOS, &request, NewJob<ErrorOnlyRpcJob>(COMPONENT_ID, CMD_ACCEPT_TOS, callback),
              timeout_ms);
}

uint32_t AuthenticationComponent::getTosInfo(Authentication::GetTosInfoRequest& request,
                                             const GetTosInfoJob::Callback& callback, uint32_t timeout_ms) {
  return Send(CMD_GET_TOS_INFO, &request, NewJob<GetTosInfoJob>(COMPONENT_ID, CMD_GET_TOS_INFO, callback),
              timeout_ms);
}

uint32_t AuthenticationComponent::passwordForgot(Authentication::PasswordForgotRequest& request,
                                                 const PasswordForgotJob::Callback& callback,
                                                 uint32_t timeout_ms, const DoneCallback& kept) {
  return Send(CMD_PASSWORD_FORGOT, &request,
              NewJob<PasswordForgotJob>(COMPONENT_ID, CMD_PASSWORD_FORGOT, callback, kept), timeout_ms);
}

// Shares FullLoginJob with expressLogin, so both can use one handler. The command id given to the
// job is what differs between them.
uint32_t AuthenticationComponent::silentLogin(Authentication::SilentLoginRequest& request,
                                              const FullLoginJob::Callback& callback, uint32_t timeout_ms) {
  return Send(CMD_SILENT_LOGIN, &request, NewJob<FullLoginJob>(COMPONENT_ID, CMD_SILENT_LOGIN, callback),
              timeout_ms);
}

uint32_t AuthenticationComponent::checkAgeReq(Authentication::CheckAgeReqRequest& request,
                                              const CheckAgeJob::Callback& callback, uint32_t timeout_ms) {
  return Send(CMD_CHECK_AGE_REQ, &request, NewJob<CheckAgeJob>(COMPONENT_ID, CMD_CHECK_AGE_REQ, callback),
              timeout_ms);
}

uint32_t AuthenticationComponent::expressLogin(Authentication::ExpressLoginRequest& request,
                                               const FullLoginJob::Callback& callback, uint32_t timeout_ms) {
  return Send(CMD_EXPRESS_LOGIN, &request, NewJob<FullLoginJob>(COMPONENT_ID, CMD_EXPRESS_LOGIN, callback),
              timeout_ms);
}

// The callback gets an error and a job id without a data object, which suits a command that has
// nothing to return. logoutPersona is built in the same way with its own id.
uint32_t AuthenticationComponent::logout(const ErrorOnlyRpcJob::Callback& callback, uint32_t timeout_ms) {
  return Send(CMD_LOGOUT, nullptr, NewJob<ErrorOnlyRpcJob>(COMPONENT_ID, CMD_LOGOUT, callback), timeout_ms);
}

uint32_t AuthenticationComponent::createPersona(Authentication::CreatePersonaRequest& request,
                                                const CreatePersonaJob::Callback& callback,
                                                uint32_t timeout_ms) {
  return Send(CMD_CREATE_PERSONA, &request,
              NewJob<CreatePersonaJob>(COMPONENT_ID, CMD_CREATE_PERSONA, callback), timeout_ms);
}

uint32_t AuthenticationComponent::listPersonas(const ListPersonasJob::Callback& callback,
                                               uint32_t timeout_ms) {
  return Send(CMD_LIST_PERSONAS, nullptr, NewJob<ListPersonasJob>(COMPONENT_ID, CMD_LIST_PERSONAS, callback),
              timeout_ms);
}

// The reply is a SessionInfo itself, whereas silentLogin and expressLogin return one nested in a
// FullLoginResponse.
uint32_t AuthenticationComponent::loginPersona(Authentication::LoginPersonaRequest& request,
                                               const LoginPersonaJob::Callback& callback,
                                               uint32_t timeout_ms) {
  return Send(CMD_LOGIN_PERSONA, &request, NewJob<LoginPersonaJob>(COMPONENT_ID, CMD_LOGIN_PERSONA, callback),
              timeout_ms);
}

uint32_t AuthenticationComponent::logoutPersona(const ErrorOnlyRpcJob::Callback& callback,
                                                uint32_t timeout_ms) {
  return Send(CMD_LOGOUT_PERSONA, nullptr,
              NewJob<ErrorOnlyRpcJob>(COMPONENT_ID, CMD_LOGOUT_PERSONA, callback), timeout_ms);
}

// The kept id is a separate argument and is not read from request.personaId. The caller has to
// pass the same number in both places if its callback is to see the persona that was disabled.
uint32_t AuthenticationComponent::disablePersona(Authentication::PersonaRequest& request,
                                                 const DisablePersonaJob::Callback& callback,
                                                 uint32_t timeout_ms, int64_t kept_persona_id) {
  return Send(CMD_DISABLE_PERSONA, &request,
              NewJob<DisablePersonaJob>(COMPONENT_ID, CMD_DISABLE_PERSONA, callback, kept_persona_id),
              timeout_ms);
}

uint32_t AuthenticationComponent::listDeviceAccounts(Authentication::ListDeviceAccountsRequest& request,
                                                     const ListDeviceAccountsJob::Callback& callback,
                                                     uint32_t timeout_ms) {
  return Send(CMD_LIST_DEVICE_ACCOUNTS, &request,
              NewJob<ListDeviceAccountsJob>(COMPONENT_ID, CMD_LIST_DEVICE_ACCOUNTS, callback), timeout_ms);
}

// Replies with a ConsoleLoginResponse, so a handler written for FullLoginResponse does not fit,
// and no authToken comes back.
uint32_t AuthenticationComponent::deviceLoginGuest(Authentication::DeviceLoginGuestRequest& request,
                                                   const DeviceLoginGuestJob::Callback& callback,
                                                   uint32_t timeout_ms) {
  return Send(CMD_DEVICE_LOGIN_GUEST, &request,
              NewJob<DeviceLoginGuestJob>(COMPONENT_ID, CMD_DEVICE_LOGIN_GUEST, callback), timeout_ms);
}

}  // namespace Vexil
