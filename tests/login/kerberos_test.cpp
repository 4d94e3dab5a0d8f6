// Kerberos against a real MIT KDC of a temporary realm: tickets from a password, single sign-on
// from the default credential cache, the KDC's account errors, an unreachable or stopped KDC,
// and whole GSSAPI logins through Cyrus SASL to the test login server with its own service
// keytab.
#include <dlfcn.h>
#include <krb5.h>
#include <sasl/sasl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <thread>

#include "e2e/process.h"
#include "login/hv_login_client.h"
#include "login/kerberos_tickets.h"
#include "login/login_errors.h"
#include "platform/tcp.h"
#include "login_fixture.h"
#include "server_process.h"
#include "test_kdc.h"

namespace logintest {
namespace {

using hvcb::HVLoginClient;
using login_test::TestKdc;

// One password per account the suite creates. The tests also search traces and logs for each of
// them to show that none is ever written out.
constexpr char kAlicePassword[] = "Alice-Kerb3ros-Pass";
constexpr char kBobPassword[] = "Bob-Kerb3ros-Pass";
constexpr char kCarolPassword[] = "Carol-Old-Pass";
constexpr char kDavePassword[] = "Dave-Revoked-Pass";
constexpr char kWrongPassword[] = "Not-The-Right-One";
constexpr char kPlainPassword[] = "Plain-Fallback-Pass";
constexpr auto npos = std::string::npos;

// What a credential cache holds, read with the library as any Kerberos program would.
struct CacheContents {
  // False when the cache cannot be resolved or has no principal, as when its file does not exist.
  bool exists = false;
  std::string principal;
  // Server principal of each stored credential, in stored order.
  std::vector<std::string> servers;
};

// Opens a fresh krb5 context for each call and walks every credential with a cursor. Any failure
// just leaves the defaults, so a missing cache reads as exists == false rather than as an error.
CacheContents ReadCache(const std::string& name) {
  CacheContents contents;
  krb5_context context;
  if (krb5_init_context(&context)) return contents;
  krb5_ccache cache;
  if (krb5_cc_resolve(context, name.c_str(), &cache) == 0) {
    krb5_principal principal;
    if (krb5_cc_get_principal(context, cache, &principal) == 0) {
      contents.exists = true;
      char* text = nullptr;
      if (krb5_unparse_name(context, principal, &text) == 0) contents.principal = text;
      krb5_free_unparsed_name(context, text);
      krb5_free_principal(context, principal);
      krb5_cc_cursor cursor;
      krb5_creds creds;
      if (krb5_cc_start_seq_get(context, cache, &cursor) == 0) {
        while (krb5_cc_next_cred(context, cache, &cursor, &creds) == 0) {
          // Config principals hold cache metadata, not tickets, so they are skipped; the tests
          // compare servers against exact lists such as the TGT alone.
          if (krb5_unparse_name(context, creds.server, &text) == 0 &&
              !krb5_is_config_principal(context, creds.server))
            contents.servers.push_back(text);
          krb5_free_unparsed_name(context, text);
          krb5_free_cred_contents(context, &creds);
        }
        krb5_cc_end_seq_get(context, cache, &cursor);
      }
    }
    krb5_cc_close(context, cache);
  }
  krb5_free_context(context);
  return contents;
}

class KerberosTest : public LoginTest {
 protected:
  // Creates one KDC for the whole suite with four accounts: carol's password has already expired,
  // and dave is barred from tickets. An exception is kept in setupError for SetUp to report
  // instead of ending the run.
  static void SetUpTestSuite() {
    if (!TestKdc::MissingPrograms().empty()) return;
    try {
      kdc = std::make_unique<TestKdc>();
      kdc->AddUser("alice", kAlicePassword);
      kdc->AddUser("bob", kBobPassword);
      kdc->AddUser("carol", kCarolPassword, "-pwexpire yesterday");
      kdc->AddUser("dave", kDavePassword, "-allow_tix");
    } catch (const std::exception& e) {
      kdc.reset();
      setupError = e.what();
    }
  }
  static void TearDownTestSuite() { kdc.reset(); }

  // Skips when the MIT programs are missing, fails with the setup error when the KDC could not be
  // made, and otherwise removes the default cache file so no test inherits another's tickets.
  void SetUp() override {
    LoginTest::SetUp();
    if (const std::string missing = TestKdc::MissingPrograms(); !missing.empty())
      GTEST_SKIP() << "MIT KDC programs missing (" << missing
                   << "); scripts/setup.sh installs them";
    ASSERT_TRUE(kdc) << setupError;
    std::remove(kdc->DefaultCacheFile().c_str());
  }

  // kinit for the user from its keytab into the default cache, options first.
  static void Kinit(const std::string& user, std::vector<std::string> options = {}) {
    // kinit's options must precede the principal, so the keytab arguments and user go after the
    // caller's options. Example: Kinit("alice", {"-l", "2s"}) runs kinit -l 2s -k -t <alice's
    // keytab> alice.
    options.insert(options.end(), {"-k", "-t", kdc->UserKeytab(user), user});
    ASSERT_EQ(kdc->RunClient("kinit", options), 0) << e2e::Slurp(kdc->Dir() + "/client.out");
  }

  // The default cache with a ticket for the service that the ticket-granting service issued (so
  // not an initial one), and without the ticket-granting ticket it came from.
  static void StoreOnlyServiceTicket(const std::string& user, const std::string& service) {
    krb5_context context;
    ASSERT_EQ(krb5_init_context(&context), 0);
    krb5_principal client = nullptr, server = nullptr;
    krb5_keytab keytab = nullptr;
    krb5_ccache memory = nullptr, cache = nullptr;
    krb5_creds tgt{}, request{};
    krb5_creds* ticket = nullptr;
    // Gets a TGT from the keytab into a MEMORY cache, asks the ticket-granting service for the
    // service ticket with it, then stores only that ticket in a freshly initialised default cache.
    // Each step runs only while code is 0, so the first error is the one reported; cleanup frees
    // whatever was made.
    krb5_error_code code = krb5_parse_name(context, user.c_str(), &client);
    if (!code) code = krb5_parse_name(context, service.c_str(), &server);
    if (!code) code = krb5_kt_resolve(context, kdc->UserKeytab(user).c_str(), &keytab);
    if (!code)
      code = krb5_get_init_creds_keytab(context, &tgt, client, keytab, 0, nullptr, nullptr);
    if (!code) code = krb5_cc_new_unique(context, "MEMORY", nullptr, &memory);
    if (!code) code = krb5_cc_initialize(context, memory, client);
    if (!code) code = krb5_cc_store_cred(context, memory, &tgt);
    // request only borrows the parsed principals; they are freed once, at the end, through client
    // and server.
    request.client = client;
    request.server = server;
    if (!code) code = krb5_get_credentials(context, 0, memory, &request, &ticket);
    if (!code) code = krb5_cc_default(context, &cache);
    if (!code) code = krb5_cc_initialize(context, cache, client);
    if (!code) code = krb5_cc_store_cred(context, cache, ticket);
    EXPECT_EQ(code, 0) << krb5_get_error_message(context, code);
    // A ticket from the ticket-granting service has no initial flag, which is what keeps this
    // cache from counting as logon tickets.
    EXPECT_FALSE(ticket && (ticket->ticket_flags & TKT_FLG_INITIAL));
    if (cache) krb5_cc_close(context, cache);
    // The memory cache is destroyed, not just closed, so the TGT does not stay in the process.
    if (memory) krb5_cc_destroy(context, memory);
    krb5_free_creds(context, ticket);
    krb5_free_cred_contents(context, &tgt);
    if (keytab) krb5_kt_close(context, keytab);
    krb5_free_principal(context, server);
    krb5_free_principal(context, client);
    krb5_free_context(context);
  }

  static std::string DefaultCacheBytes() { return e2e::Slurp(kdc->DefaultCacheFile()); }

  // The realm's KDC stopped while the object lives (when asked), running again at its end.
  class KdcDown {
   public:
    // With down false the object does nothing, so every case can write KdcDown down(c.kdcDown).
    explicit KdcDown(bool down) : down_(down) {
      if (down_) kdc->Stop();
    }
    // Restarts the KDC so a failing case cannot leave it stopped for later ones. A start failure
    // is recorded as a test failure, since a destructor must not throw.
    ~KdcDown() {
      if (!down_) return;
      try {
        kdc->Start();
      } catch (const std::exception& e) {
        ADD_FAILURE() << e.what();
      }
    }
    KdcDown(const KdcDown&) = delete;
    KdcDown& operator=(const KdcDown&) = delete;

   private:
    bool down_;
  };

  // Shared by every test of the suite; null when programs are missing or setup failed.
  static inline std::unique_ptr<TestKdc> kdc;
  static inline std::string setupError;
};

// ---- single sign-on: the default cache as the desktop logon left it ----

struct LogonCase {
  const char* name;
  // Fills the default cache for the case after the loop has removed it.
  std::function<void()> fill;
  // Whether ImportLogonTickets must accept the cache.
  bool found;
};

// Only an initial TGT counts as logon tickets. A cache holding just a service ticket (initial or
// from the TGS), or an expired TGT, is rejected. When accepted, the copy is a MEMORY cache with
// that TGT alone, and it disappears once the copy is reset.
TEST_F(KerberosTest, LogonTicketsAreAnInitialTgtOfTheDefaultCache) {
  const std::string service = std::string("HOST/") + TestKdc::kServerName;
  const std::string tgs = std::string("krbtgt/") + TestKdc::kRealm + "@" + TestKdc::kRealm;
  const LogonCase cases[] = {
      {"initial TGT", [] { Kinit("alice"); }, true},
      {"initial TGT beside a service ticket",
       [&] {
         Kinit("alice");
         // kvno gets a service ticket with the TGT and adds it to the default cache, so the copy
         // must leave it out.
         ASSERT_EQ(kdc->RunClient("kvno", {service}), 0) << e2e::Slurp(kdc->Dir() + "/client.out");
       },
       true},
      {"no cache at all", [] {}, false},
      {"only an initial service ticket",
       [&] {
         // kinit -S asks the KDC directly for the service's ticket: an initial ticket, but not a
         // TGT.
         Kinit("alice", {"-S", service});
       },
       false},
      {"only a service ticket got with the TGT", [&] { StoreOnlyServiceTicket("alice", service); },
       false},
      {"an expired TGT",
       [] {
         // A 2-second lifetime; the loop then waits up to 10 s (100 × 100 ms) until klist -s finds
         // nothing valid.
         Kinit("alice", {"-l", "2s"});
         // klist -s fails once no ticket of the cache is valid any more.
         for (int i = 0; i < 100 && kdc->RunClient("klist", {"-s"}) == 0; ++i)
           std::this_thread::sleep_for(std::chrono::milliseconds(100));
       },
       false},
  };
  SetTraceLevel(7);
  for (const LogonCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::remove(kdc->DefaultCacheFile().c_str());
    c.fill();
    const std::string before = DefaultCacheBytes();
    // Output grows across cases; remembering its length lets trace hold only this case's lines.
    const size_t mark = Output().size();
    std::string user = "unset", realm = "unset";
    std::unique_ptr<hvcb::PrivateTicketCache> copy;
    // user and realm start as "unset", so the checks below show that a rejected cache leaves them
    // untouched.
    EXPECT_EQ(hvcb::DefaultTicketSource().ImportLogonTickets(&user, &realm, &copy), c.found);
    EXPECT_EQ(DefaultCacheBytes(), before) << "the default cache is only read";
    EXPECT_EQ(copy != nullptr, c.found);
    if (copy) {
      const std::string name = copy->Name();
      EXPECT_EQ(name.rfind("MEMORY:", 0), 0u) << name;
      const CacheContents contents = ReadCache(name);
      EXPECT_EQ(contents.principal, std::string("alice@") + TestKdc::kRealm);
      EXPECT_EQ(contents.servers, std::vector<std::string>{tgs}) << "the initial TGT alone";
      // After the reset, reading the same name again must find nothing: the MEMORY cache is gone.
      copy.reset();
      EXPECT_FALSE(ReadCache(name).exists) << "the copy goes with the login";
    }
    const std::string trace = Output().substr(mark);
    EXPECT_NE(trace.find("logon cache: " + kdc->DefaultCache()), npos) << trace;
    // The message must appear exactly when no initial TGT was found.
    EXPECT_EQ(trace.find("Initial TGT are not available from the MS LSA\n") == npos, c.found)
        << trace;
    EXPECT_EQ(user, c.found ? "alice" : "unset");
    EXPECT_EQ(realm, c.found ? TestKdc::kRealm : "unset");
  }
}

// ---- tickets from a password ----

struct PasswordCase {
  const char* name;
  std::string user;
  std::string password;
  // The code GetTicketsWithPassword must return, one of hvcb's login error codes.
  int result;
  // Expected in tickets.realm afterwards; it stays empty when the request is refused before any
  // realm is chosen.
  std::string realm;
  // A fragment of the login trace that must appear.
  std::string trace;
  // The realm's KDC is stopped.
  bool kdcDown = false;
};

// Each case checks the result code, the realm, a trace fragment, and that the password never
// appears in the trace and the default cache is never created. A successful request must yield a
// MEMORY cache with the TGT alone, gone once it is reset.
TEST_F(KerberosTest, PasswordRequests) {
  const std::string tgs = std::string("krbtgt/") + TestKdc::kRealm + "@" + TestKdc::kRealm;
  const PasswordCase cases[] = {
      {"realm in lower case is turned to upper case", "alice@halvora.test", kAlicePassword,
       hvcb::kNoError, TestKdc::kRealm, "tgtprinc: " + tgs},
      {"no realm: the one the configuration maps this computer to", "alice", kAlicePassword,
       hvcb::kNoError, TestKdc::kRealm, std::string("hostrealms: ") + TestKdc::kRealm},
      {"wrong password", "alice", kWrongPassword, hvcb::kPasswordIncorrect, TestKdc::kRealm,
       "get_init_creds_password: "},
      {"unknown user", "nobody", kWrongPassword, hvcb::kUnknownUser, TestKdc::kRealm,
       "get_init_creds_password: "},
      {"expired password", "carol", kCarolPassword, hvcb::kPasswordExpired, TestKdc::kRealm,
       "get_init_creds_password: "},
      {"disabled account", "dave", kDavePassword, hvcb::kAccountRevoked, TestKdc::kRealm,
       "get_init_creds_password: "},
      {"KDC unreachable", std::string("alice@") + TestKdc::kUnreachableRealm, kAlicePassword,
       hvcb::kKerberosError, TestKdc::kUnreachableRealm, "get_init_creds_password: "},
      {"KDC of the realm down", "alice", kAlicePassword, hvcb::kKerberosError, TestKdc::kRealm,
       "get_init_creds_password: ", true},
      {"empty password: the KDC is not asked", "alice", "", hvcb::kPasswordIncorrect, "", ""},
  };
  SetTraceLevel(10);
  for (const PasswordCase& c : cases) {
    SCOPED_TRACE(c.name);
    const size_t mark = Output().size();
    hvcb::PasswordTickets tickets;
    {
      // Scoped so the KDC is running again before the checks below.
      KdcDown down(c.kdcDown);
      EXPECT_EQ(hvcb::DefaultTicketSource().GetTicketsWithPassword(c.user, c.password, &tickets),
                c.result);
    }
    EXPECT_EQ(tickets.realm, c.realm);
    const std::string trace = Output().substr(mark);
    EXPECT_NE(trace.find(c.trace), npos) << trace;
    // With an empty password the library must not be invoked at all. Otherwise the password must
    // be absent from the trace; searching for an empty string would always find it.
    if (c.password.empty()) {
      EXPECT_EQ(trace.find("invoking get_init_creds"), npos) << trace;
    } else {
      EXPECT_EQ(trace.find(c.password), npos) << trace;
    }
    // SetUp removed the default cache, so its existence now would mean the request wrote it.
    EXPECT_FALSE(ReadCache(kdc->DefaultCache()).exists) << "the default cache is never written";
    if (c.result != hvcb::kNoError) {
      EXPECT_EQ(tickets.cache, nullptr);
      continue;
    }
    ASSERT_NE(tickets.cache, nullptr);
    const std::string name = tickets.cache->Name();
    EXPECT_EQ(name.rfind("MEMORY:", 0), 0u) << name;
    const CacheContents contents = ReadCache(name);
    EXPECT_EQ(contents.principal, std::string("alice@") + TestKdc::kRealm);
    EXPECT_EQ(contents.servers, std::vector<std::string>{tgs});
    tickets.cache.reset();
    EXPECT_FALSE(ReadCache(name).exists) << "the tickets go with the login";
  }
}

// ---- whole GSSAPI logins ----

struct LoginCase {
  const char* name;
  std::string user = "alice";
  std::string password = kAlicePassword;
  // The desktop logon's tickets for alice are in the default cache.
  bool logonTickets = false;
  // The login server offers STARTTLS.
  bool tls = false;
  // The realm's KDC is stopped.
  bool kdcDown = false;
  // Extra arguments for the test login server, appended after the standard ones.
  std::vector<std::string> serverArgs = {};
  // kNoError means the login must succeed and the server must exit with 0.
  int error = hvcb::kNoError;
  // A fragment of the server's log (successful logins).
  std::string serverLog = {};
};

// Designated initialisers leave every other field at its default, so a case names only what
// differs from alice logging in with her password and no TLS. The PLAIN fallbacks succeed only
// with TLS; without it the password must not be sent.
std::vector<LoginCase> LoginCases() {
  const std::string kerberosLayer = "authenticated alice with GSSAPI, security layer of strength";
  return {
      {.name = "password, with the security layer", .serverLog = kerberosLayer},
      {.name = "single sign-on, with the security layer",
       .password = "",
       .logonTickets = true,
       .serverLog = kerberosLayer},
      {.name = "password, without a security layer",
       .serverArgs = {"--max-ssf", "0"},
       .serverLog = "authenticated alice with GSSAPI, security layer none"},
      {.name = "logon tickets of another user: a password is needed",
       .user = "bob",
       .password = "",
       .logonTickets = true,
       .error = hvcb::kPasswordIncorrect},
      {.name = "unknown user", .user = "nobody", .error = hvcb::kUnknownUser},
      {.name = "wrong password", .password = kWrongPassword, .error = hvcb::kPasswordIncorrect},
      {.name = "expired password",
       .user = "carol",
       .password = kCarolPassword,
       .error = hvcb::kPasswordExpired},
      {.name = "revoked account",
       .user = "dave",
       .password = kDavePassword,
       .error = hvcb::kAccountRevoked},
      {.name = "KDC unreachable: PLAIN over TLS",
       .user = std::string("alice@") + TestKdc::kUnreachableRealm,
       .password = kPlainPassword,
       .tls = true,
       .serverLog = "with PLAIN"},
      {.name = "KDC of the realm down: PLAIN over TLS",
       .password = kPlainPassword,
       .tls = true,
       .kdcDown = true,
       .serverLog = "with PLAIN"},
      {.name = "KDC unreachable without TLS: no password in clear text",
       .user = std::string("alice@") + TestKdc::kUnreachableRealm,
       .password = kPlainPassword,
       .error = hvcb::kClearTextRefused},
  };
}

// For each case: a fresh default cache, holding alice's tickets when logonTickets is set, and a
// one-shot server offering GSSAPI and PLAIN with the service keytab and, for tls, a certificate. A
// full client login follows. The checks cover the error code and text, unchanged default cache
// bytes, the server log on success, and the absence of every password from the trace.
TEST_F(KerberosTest, GssapiLogins) {
  SetTraceLevel(10);
  for (const LoginCase& c : LoginCases()) {
    SCOPED_TRACE(c.name);
    std::remove(kdc->DefaultCacheFile().c_str());
    if (c.logonTickets) Kinit("alice");
    std::vector<std::string> args = {
        "--once",  "--timeout",    "10",       "--server-name",      TestKdc::kServerName,
        "--mechs", "GSSAPI PLAIN", "--keytab", kdc->ServiceKeytab(), "--user",
        c.user};
    if (c.tls)
      args.insert(args.end(), {"--cert", login_test::TestCertificate().certFile, "--key",
                               login_test::TestCertificate().keyFile});
    args.insert(args.end(), c.serverArgs.begin(), c.serverArgs.end());
    // The server gets kPlainPassword, which differs from alice's Kerberos password, so a PLAIN
    // success shows that the fallback was taken.
    login_test::ServerProcess server(args, {{"HALVORA_LOGIN_PASSWORD", kPlainPassword}});
    ASSERT_GT(server.Port(), 0) << server.Log();
    const size_t mark = Output().size();
    const std::string cacheBefore = DefaultCacheBytes();
    {
      // The client lives only in this scope, so it is gone and the KDC is running again before the
      // checks after it.
      KdcDown down(c.kdcDown);
      HVLoginClient client("127.0.0.1", server.Port(), false, false, false);
      client.SetTimeout(std::chrono::seconds(10));
      ASSERT_TRUE(client.Connect()) << client.ErrorText();
      client.SetTerminalHost("term0");
      client.SetTerminalDisplay("disp0");
      client.AddScreen("desk", 32, 1280, 1000);
      const bool ok =
          client.Authenticate(c.user, c.user, c.password) && client.SendTerminalParameters();
      EXPECT_EQ(ok, c.error == hvcb::kNoError);
      EXPECT_EQ(client.Error(), c.error) << client.ErrorText();
      EXPECT_STREQ(client.ErrorText(), hvcb::LoginErrorText(c.error));
      if (ok) {
        EXPECT_EQ(client.RenderNode(), "127.0.0.1:5900");
      }
    }
    // Compared whole, shown by the tickets it holds.
    EXPECT_TRUE(DefaultCacheBytes() == cacheBefore)
        << "the default cache is only read; it holds "
        << ::testing::PrintToString(ReadCache(kdc->DefaultCache()).servers);
    if (c.error == hvcb::kNoError) {
      // With --once the server exits after one login, so WaitForExit returns its exit status.
      EXPECT_EQ(server.WaitForExit(), 0);
      EXPECT_NE(server.Log().find(c.serverLog), npos) << server.Log();
      EXPECT_NE(server.Log().find("login complete"), npos) << server.Log();
    }
    const std::string trace = Output().substr(mark);
    for (const std::string& secret :
         {std::string(kAlicePassword), std::string(kPlainPassword), std::string(kWrongPassword),
          std::string(kCarolPassword), std::string(kDavePassword)})
      EXPECT_EQ(trace.find(secret), npos) << secret;
  }
  // After all the cases, the trace file must show a GSSAPI choice and none of the passwords.
  const std::string traceFile = e2e::Slurp(folder.Path() + "/hvloginclient.txt");
  EXPECT_NE(traceFile.find("mechanism chosen: GSSAPI"), npos) << "the trace file was written";
  for (const char* secret :
       {kAlicePassword, kPlainPassword, kWrongPassword, kCarolPassword, kDavePassword})
    EXPECT_EQ(traceFile.find(secret), npos) << secret;
}

// bob's tickets sit in the default cache while alice logs in with her password. The login must
// rely on tickets of its own and leave bob's cache byte for byte as it was.
TEST_F(KerberosTest, PasswordLoginLeavesTheDefaultCacheAsItWas) {
  Kinit("bob");
  const std::string before = DefaultCacheBytes();
  ASSERT_FALSE(before.empty());
  login_test::ServerProcess server({"--once", "--timeout", "10", "--server-name",
                                    TestKdc::kServerName, "--mechs", "GSSAPI", "--keytab",
                                    kdc->ServiceKeytab()});
  ASSERT_GT(server.Port(), 0) << server.Log();
  {
    HVLoginClient client("127.0.0.1", server.Port(), false, false, false);
    client.SetTimeout(std::chrono::seconds(10));
    ASSERT_TRUE(client.Connect()) << client.ErrorText();
    ASSERT_TRUE(client.Authenticate("alice", "alice", kAlicePassword)) << client.ErrorText();
    ASSERT_TRUE(client.SendTerminalParameters()) << client.ErrorText();
  }
  EXPECT_EQ(server.WaitForExit(), 0);
  EXPECT_NE(server.Log().find("authenticated alice with GSSAPI"), npos) << server.Log();
  EXPECT_EQ(DefaultCacheBytes(), before);
}

// With GSSAPI offered and tickets in hand, the login insists on mutual authentication: a SASL
// library without a GSSAPI plug-in may not trade it for PLAIN and send the password instead.
// Runs in a child whose SASL library loads its plug-ins from the folder given, before any
// login of the process started it (the plug-ins are loaded once per process).
TEST_F(KerberosTest, DISABLED_GssapiIsNotTradedForPlain) {
  // Set only by GssapiIsNotTradedForPlainWithoutItsPlugIn when it starts this binary as a child;
  // run directly, the test skips.
  const char* folder = std::getenv("HALVORA_SASL_PLUG_INS");
  if (!folder) GTEST_SKIP() << "runs inside GssapiIsNotTradedForPlainWithoutItsPlugIn";
  std::string plugIns = folder;
  // sasl_set_path takes a non-const char*, hence the std::string copy. It runs before any login in
  // this process, since the plug-ins are loaded once per process.
  ASSERT_EQ(sasl_set_path(SASL_PATH_TYPE_PLUGIN, plugIns.data()), SASL_OK);
  login_test::ServerProcess server(
      {"--once", "--timeout", "10", "--server-name", TestKdc::kServerName, "--mechs",
       "GSSAPI PLAIN", "--keytab", kdc->ServiceKeytab(), "--user", "alice", "--cert",
       login_test::TestCertificate().certFile, "--key", login_test::TestCertificate().keyFile},
      {{"HALVORA_LOGIN_PASSWORD", kAlicePassword}});
  ASSERT_GT(server.Port(), 0) << server.Log();
  {
    HVLoginClient client("127.0.0.1", server.Port(), false, false, false);
    client.SetTimeout(std::chrono::seconds(10));
    ASSERT_TRUE(client.Connect()) << client.ErrorText();
    EXPECT_FALSE(client.Authenticate("alice", "alice", kAlicePassword));
    EXPECT_EQ(client.Error(), hvcb::kLocalAuthError) << client.ErrorText();
  }
  server.WaitForExit();
  // The server log must show no AUTH line, so the client never sent credentials by PLAIN.
  EXPECT_EQ(server.Log().find("<- AUTH"), npos) << server.Log();
}

// Finds the SASL library's file through dladdr on sasl_client_init, then the sasl2 plug-in folder
// beside it. A temporary folder holding only a link to the PLAIN plug-in becomes the plug-in path
// of a child that runs this binary with the disabled test alone; the child must pass within 120 s.
TEST_F(KerberosTest, GssapiIsNotTradedForPlainWithoutItsPlugIn) {
  Dl_info library{};
  ASSERT_NE(::dladdr(reinterpret_cast<void*>(&sasl_client_init), &library), 0);
  std::string plugIns = library.dli_fname;
  plugIns = plugIns.substr(0, plugIns.rfind('/')) + "/sasl2";
  if (::access((plugIns + "/libplain.so").c_str(), R_OK) != 0)
    GTEST_SKIP() << "no PLAIN plug-in in " << plugIns;
  login_test::TempDir onlyPlain;
  ASSERT_EQ(
      ::symlink((plugIns + "/libplain.so").c_str(), (onlyPlain.Path() + "/libplain.so").c_str()),
      0);
  char self[4096] = {};
  // readlink adds no terminating null; the zeroed array and sizeof self - 1 keep the path
  // terminated.
  ASSERT_GT(::readlink("/proc/self/exe", self, sizeof self - 1), 0);
  const std::string output = onlyPlain.Path() + "/child.out";
  const pid_t child = e2e::Spawn({self, "--gtest_also_run_disabled_tests",
                                  "--gtest_filter=KerberosTest.DISABLED_GssapiIsNotTradedForPlain"},
                                 output, {{"HALVORA_SASL_PLUG_INS", onlyPlain.Path()}});
  const int status = e2e::Wait(child, std::chrono::steady_clock::now() + std::chrono::seconds(120));
  const std::string text = e2e::Slurp(output);
  EXPECT_EQ(status, 0) << text;
  EXPECT_NE(text.find("[  PASSED  ] 1 test."), npos) << text;
}

// A program listening on the KDC's port is not taken for the KDC: the realm moves to a free
// port and is served there.
TEST_F(KerberosTest, TheKdcMovesOffAPortThatAnotherProgramHolds) {
  // Stops the KDC and holds its port with a listening socket. Start must then succeed without
  // throwing and choose another port, and kinit must get tickets from the KDC at that new port.
  kdc->Stop();
  const int taken = kdc->Port();
  // Another program holding the port.
  const int listener = platform::ListenTcp(taken, true, nullptr);
  EXPECT_GE(listener, 0) << "port " << taken;
  EXPECT_NO_THROW(kdc->Start());
  // The port is released right after Start, so the check that follows concerns the port the KDC
  // recorded.
  if (listener >= 0) ::close(listener);
  EXPECT_NE(kdc->Port(), taken);
  Kinit("alice");
  EXPECT_EQ(ReadCache(kdc->DefaultCache()).principal, std::string("alice@") + TestKdc::kRealm);
}

}  // namespace
}  // namespace logintest
