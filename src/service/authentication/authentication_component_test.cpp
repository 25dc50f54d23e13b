/*
 * Checks the authentication messages and proxies at three levels: name lookup on a bare component,
 * encode, copy and print of message objects in memory, and real calls to a scripted peer over a
 * loopback connection. The in-memory tests share Encode, Decode and Print, which turn an object
 * into wire bytes, back again, or into log lines. The peer test has to follow an order: script and
 * start the peer, start the network, connect, send, pump until the callbacks have run, then tear
 * down in reverse before reading what the peer recorded.
 */
#include "service/authentication/authentication_component.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "net/socket/net_socket.h"
#include "service/testing/authentication_script.h"
#include "service/testing/service_peer.h"
#include "service/wire/connection.h"
#include "service/zevu2/zevu2.h"

namespace Vexil {
namespace {

using namespace Authentication;

// Copies the bytes out by length, so zero bytes inside the encoding survive in the string. A
// failed encode is reported with EXPECT because ASSERT macros need a function returning void.
std::string Encode(Tdf& object) {
  RawBuffer buffer;
  buffer.allocate(256, true, kGroupDefault);
  Zevu2Encoder encoder;
  EXPECT_TRUE(encoder.encode(object, &buffer));
  return std::string(reinterpret_cast<const char*>(buffer.head()), buffer.datasize());
}

bool Decode(Tdf& object, const std::string& body) {
  Zevu2Decoder decoder(false);
  return decoder.decode(object, reinterpret_cast<const uint8_t*>(body.data()),
                        static_cast<uint32_t>(body.size()));
}

// The line callback captures nothing, so the vector reaches it through the user pointer. Each call
// of the callback adds one entry.
std::vector<std::string> Print(Tdf& object) {
  std::vector<std::string> lines;
  TdfPrinter printer(
      [](void* user, const char* line) { static_cast<std::vector<std::string>*>(user)->push_back(line); },
      &lines);
  printer.visit(object);
  return lines;
}

TEST(AuthenticationComponentTest, NamesCommandsAndErrorsByTheirTables) {
  // Name lookups need no manager, so null is enough here.
  AuthenticationComponent component(nullptr);
  EXPECT_STREQ(component.getComponentName(), "AuthenticationComponent");
  EXPECT_EQ(component.getComponentId(), 1);
  // Ids are wider than the lookup's parameter on purpose: 0x1000A is cut to 16 bits by the cast,
  // leaving 0x000A, which is command 10 again. Unknown ids must give an empty string and not null,
  // since EXPECT_STREQ tells the two apart.
  struct {
    uint32_t id;
    const char* name;
  } commands[] = {{10, "createAccount"},
                  {0x1000A, "createAccount"},
                  {300, "deviceLoginGuest"},
                  {143, "listDeviceAccounts"},
                  {44, ""},
                  {31, ""},
                  {0, ""}};
  for (const auto& c : commands)
    EXPECT_STREQ(component.getCommandName(static_cast<uint16_t>(c.id)), c.name) << c.id;
  // The low 16 bits of a code hold the component id and the high 16 bits the error number.
  // 0x012C0001 is therefore error 300 of component 1, while 0x00120009 has the known number 18 but
  // belongs to component 9 and gets no name.
  struct {
    uint32_t code;
    const char* name;
  } errors[] = {{0x00120001, "AUTH_ERR_PERSONA_NOT_FOUND"},
                {0x00020001, "AUTH_ERR_TOS_REQUIRED"},
                {0x012C0001, "AUTH_ERR_TOO_MANY_PERSONA_FOR_NAMESPACE"},
                {0x00120009, ""},   // another component's number 18
                {0x00030001, ""},   // not in the table
                {0x80070000, ""}};  // a client error is not the component's
  for (const auto& e : errors) EXPECT_STREQ(component.getErrorName(e.code), e.name) << std::hex << e.code;
  EXPECT_STREQ(component.getNotificationName(1), "");
}

TEST(AuthenticationClassesTest, StartValuesTravelAsTheServiceExpects) {
  LoginRequest login;
  LoginRequest login_back;
  // Moved off its start value first, so that kTokenAuth below can only have come from the decode.
  login_back.tokenType = 0;
  ASSERT_TRUE(Decode(login_back, Encode(login)));
  EXPECT_EQ(login_back.tokenType, kTokenAuth);

  UpdateAccountRequest update;
  UpdateAccountRequest update_back;
  // 5 is neither the start value nor zero, so a flag the decoder left untouched would show up as 5
  // instead of -1.
  update_back.optionFlag1 = 5;
  update_back.optionFlag2 = 5;
  ASSERT_TRUE(Decode(update_back, Encode(update)));
  EXPECT_EQ(update_back.optionFlag1, -1);
  EXPECT_EQ(update_back.optionFlag2, -1);

  AccountInfo account;
  EXPECT_EQ(account.accountFlag1, -1);
  EXPECT_EQ(account.accountFlag2, -1);
  EXPECT_STREQ(account.getFullClassName(), "Vexil::Authentication::AccountInfo");

  // Two requests that differ only in their class names.
  CreatePersonaRequest create;
  LoginPersonaRequest persona;
  create.personaName.set("Builder");
  persona.personaName.set("Builder");
  // Equal bytes show that the class name is not part of the encoding; only the fields are.
  EXPECT_EQ(Encode(create), Encode(persona));
  EXPECT_STRNE(create.getClassName(), persona.getClassName());
}

TEST(AuthenticationClassesTest, ALoginReplyCopiesItsPersonasDeeply) {
  LoginResponse reply;
  reply.userId = 77;
  reply.authToken.set("tok");
  for (const char* name : {"First", "Second"}) {
    PersonaDetails* p = reply.mPersonaDetailsList.pull_back();
    p->displayName.set(name);
    // The first letter serves as a distinct id per persona: 'F' for First, 'S' for Second.
    p->personaId = name[0];
  }
  LoginResponse* copy = reply.cloneOf();
  ASSERT_NE(copy, nullptr);
  // The source is changed and then emptied before the copy is looked at. A copy that shared its
  // elements would now read "Changed" or have lost them.
  reply.mPersonaDetailsList.at(0)->displayName.set("Changed");
  reply.mPersonaDetailsList.clearVector();
  ASSERT_EQ(copy->mPersonaDetailsList.size(), 2u);
  EXPECT_STREQ(copy->mPersonaDetailsList.at(0)->displayName.c_str(), "First");
  EXPECT_STREQ(copy->mPersonaDetailsList.at(1)->displayName.c_str(), "Second");
  EXPECT_EQ(copy->mPersonaDetailsList.at(1)->personaId, 'S');
  EXPECT_STREQ(copy->authToken.c_str(), "tok");
  EXPECT_EQ(copy->userId, 77);
  // The clone belongs to the caller and goes back to the group it is released from here,
  // kGroupDefault.
  GroupDelete(kGroupDefault, copy);

  // Round trip through the wire form, nested lists included.
  ListDeviceAccountsResponse devices;
  UserDetails* user = devices.mUserList.pull_back();
  user->email.set("a@b.c");
  user->mPersonaDetailsList.pull_back()->displayName.set("Only");
  ListDeviceAccountsResponse back;
  ASSERT_TRUE(Decode(back, Encode(devices)));
  ASSERT_EQ(back.mUserList.size(), 1u);
  ASSERT_EQ(back.mUserList.at(0)->mPersonaDetailsList.size(), 1u);
  EXPECT_STREQ(back.mUserList.at(0)->mPersonaDetailsList.at(0)->displayName.c_str(), "Only");
}

// Every class that carries a password, a token or a session key prints it
// masked, also in copies and nested members, while the wire keeps it.
TEST(AuthenticationClassesTest, SecretsArePrintedMaskedButSentWhole) {
  const char* kSecret = "Pa55-word-for-the-log";
  LoginRequest login;
  login.email.set("player@example.test");
  login.password.set(kSecret);
  login.loginToken.set(kSecret);
  ExpressLoginRequest express;
  express.password.set(kSecret);
  CreateAccountParameters create;
  create.password.set(kSecret);
  ConsoleCreateAccountRequest console;
  // Puts the password one level down, so masking is also tested on a copied, nested member.
  create.copyInto(console.createAccountParameters);
  UpdateAccountRequest update;
  update.password.set(kSecret);
  update.current_password.set(kSecret);
  SilentLoginRequest silent;
  silent.token.set(kSecret);
  FullLoginResponse full;
  full.authToken.set(kSecret);
  full.sessionInfo.session_key.set(kSecret);
  LoginResponse reply;
  reply.authToken.set(kSecret);
  UpdateAccountResponse updated;
  updated.authToken.set(kSecret);
  std::vector<Tdf*> objects = {&login,  &express, &create, &console, &update,
                               &silent, &full,    &reply,  &updated};
  for (Tdf* object : objects) {
    std::string text;
    for (const std::string& line : Print(*object)) text += line + "\n";
    // One search covers every secret in the object: UpdateAccountRequest holds two, and either one
    // printed in clear fails it.
    EXPECT_EQ(text.find(kSecret), std::string::npos) << text;
    // Without this, an object that printed nothing at all would pass the check above.
    EXPECT_NE(text.find("********"), std::string::npos) << object->getClassName();
  }
  EXPECT_NE(Encode(login).find(kSecret), std::string::npos);
  // Masking has to be per field: the e-mail address of the same request stays readable.
  std::string seen;
  for (const std::string& line : Print(login)) seen += line;
  EXPECT_NE(seen.find("player@example.test"), std::string::npos);
}

// The proxies against the peer's account book over a plain connection:
// replies and error replies reach the callbacks decoded, with the job ids
// the proxies answered.
TEST(AuthenticationProxiesTest, RepliesAndErrorRepliesReachTheirCallbacks) {
  service_testkit::ServicePeer peer(false);
  service_testkit::AuthenticationScript script;
  script.accounts.push_back({"ada@example.test", "right", {"Ada", "Lovelace"}, 42, 0});
  service_testkit::ScriptAuthentication(peer, script);
  std::string why;
  ASSERT_TRUE(peer.Start(0, &why)) << why;
  ASSERT_EQ(VormNetStartup(0), 0);
  {
    // Declared first so it is destroyed last; the connection and the manager are both built on it.
    // The enclosing block ends all three before the network is shut down.
    JobScheduler scheduler;
    Connection connection(scheduler, nullptr, 1, ConnectionSizes());
    ComponentManager manager(scheduler, &connection, 0);
    ASSERT_TRUE(AuthenticationComponent::createComponent(&manager));
    auto* auth = static_cast<AuthenticationComponent*>(manager.getComponent(1));
    ASSERT_NE(auth, nullptr);
    // Any nonzero value means not connected. Starting at 1 keeps the pump running until OnConnect
    // stores 0.
    uint32_t connected = 1;
    struct Sink {
      uint32_t* connected;
      std::vector<std::string> seen;
      std::vector<uint32_t> ids;
      void OnConnect(uint32_t e) { *connected = e; }
      void OnDrop(uint32_t) {}
      // Writes "error:count+token", or nothing after the colon when there is no reply, so a null
      // reply differs from an empty one.
      void OnLogin(LoginResponse* reply, CreateAccountResponse*, uint32_t error, uint32_t id) {
        ids.push_back(id);
        seen.push_back(
            std::to_string(error) + ":" +
            (reply ? std::to_string(reply->mPersonaDetailsList.size()) + reply->authToken.c_str() : ""));
      }
      void OnGuest(ConsoleLoginResponse* reply, ConsoleCreateAccountRequest* error_reply, uint32_t error,
                   uint32_t id) {
        ids.push_back(id);
        seen.push_back(std::to_string(error) + (reply ? ":reply" : "") + (error_reply ? ":error-reply" : ""));
      }
      // No reply object here; kept is the extra value handed to disablePersona, carried through to
      // the callback.
      void OnDisable(uint32_t error, uint32_t id, const int64_t& kept) {
        ids.push_back(id);
        seen.push_back(std::to_string(error) + ":kept " + std::to_string(kept));
      }
    } sink{&connected, {}, {}};
    connection.connect("127.0.0.1", peer.port(), false,
                       Connection::ResultCallback::Bind(&sink, &Sink::OnConnect),
                       Connection::ResultCallback::Bind(&sink, &Sink::OnDrop));
    // Callbacks only get their chance while this loop drives the scheduler and the connection. It
    // stops once connected is 0 and want results are in, or after 3000 rounds of at least a
    // millisecond each, so a lost reply fails the test rather than hanging it.
    auto pump = [&](size_t want) {
      for (int i = 0; i < 3000 && (connected != 0 || sink.seen.size() < want); ++i) {
        scheduler.execute(0);
        connection.idle(0, 0);
        usleep(1000);
      }
    };
    // With want at 0 only the connect result is awaited.
    pump(0);
    ASSERT_EQ(connected, 0u);
    std::vector<uint32_t> sent;
    {
      // The requests die with this block, before the next pump, so each proxy call must take what
      // it needs from its request before it returns.
      LoginRequest right;
      right.email.set("ada@example.test");
      right.password.set("right");
      sent.push_back(auth->login(
          right, AuthenticationComponent::LoginJob::Callback::Bind(&sink, &Sink::OnLogin), 10000));
      LoginRequest wrong;
      wrong.email.set("ada@example.test");
      wrong.password.set("wrong");
      sent.push_back(auth->login(
          wrong, AuthenticationComponent::LoginJob::Callback::Bind(&sink, &Sink::OnLogin), 10000));
      DeviceLoginGuestRequest guest;
      guest.deviceId = 99;
      sent.push_back(auth->deviceLoginGuest(
          guest, AuthenticationComponent::DeviceLoginGuestJob::Callback::Bind(&sink, &Sink::OnGuest), 10000));
      PersonaRequest disable;
      disable.personaId = 4201;
      sent.push_back(auth->disablePersona(
          disable, AuthenticationComponent::DisablePersonaJob::Callback::Bind(&sink, &Sink::OnDisable), 10000,
          4201));
    }
    pump(4);
    ASSERT_EQ(sink.seen.size(), 4u);
    // Error 0, two personas (Ada and Lovelace), then the token "token-42" for account 42.
    EXPECT_EQ(sink.seen[0], "0:2token-42");
    EXPECT_EQ(sink.seen[1], std::to_string(AUTH_ERR_INVALID_PASSWORD) + ":");
    // The guest call fails with a typed error reply and no normal reply.
    EXPECT_EQ(sink.seen[2], std::to_string(AUTH_ERR_PERSONA_NOT_FOUND) + ":error-reply");
    EXPECT_EQ(sink.seen[3], "0:kept 4201");
    // Compares order as well as values: callbacks must arrive in the order the calls were made.
    EXPECT_EQ(sink.ids, sent);
    connection.disconnect();
  }
  VormNetShutdown(0);
  peer.Stop();
  std::vector<service_testkit::PeerRequest> requests = peer.Requests();
  ASSERT_EQ(requests.size(), 4u);
  EXPECT_EQ(requests[0].command, 40);
  EXPECT_EQ(requests[2].command, 300);
  EXPECT_EQ(requests[3].command, 141);
}

}  // namespace
}  // namespace Vexil
