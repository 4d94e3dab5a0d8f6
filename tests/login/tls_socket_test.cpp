// The TLS layer against a TLS server of the test, with certificates the test makes: what each
// kind of certificate gives as identity status and text, which protocol versions are offered,
// where trust comes from, and how reads and writes behave.
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>

#include "core/strings.h"
#include "login/login_settings.h"
#include "login/tls_socket.h"
#include "login_fixture.h"
#include "platform/registry.h"
#include "support/scoped_environment.h"
#include "tls_peer.h"

namespace logintest {
namespace {

// Each test gets at most one live test server and one client descriptor. `Serve` replaces both, so
// a test that calls it again must close the old client first, as the loops below do. `TearDown`
// closes whatever is left.
class TlsSocketTest : public LoginTest {
 protected:
  // A client socket with a handshake-ready TLS server of the given certificates behind it.
  int Serve(const ServerTlsOptions& options, TlsTestServer::Body body = {}) {
    // `emplace` destroys any earlier server before the new one is built from a server context made
    // from `options`.
    server.emplace(MakeServerContext(options));
    // `body` is given the server's `SSL` after the handshake; the bodies below check it for null
    // before using it.
    client = server->ConnectClient(std::move(body));
    return client;
  }
  void TearDown() override {
    // The client is closed before the server is reset. A server body that blocks reading until the
    // client goes away, as in the time-out test, then sees the connection end.
    if (client >= 0) ::close(client);
    server.reset();
    LoginTest::TearDown();
  }

  std::optional<TlsTestServer> server;
  int client = -1;
  // The test's own CA; tests issue server certificates from it and write its root into trust
  // files.
  TestCa ca;
};

// One row of the parameterized identity test. `name` becomes the test's suffix, the certificate
// list is leaf first, then chain, and `trustCa` says whether the CA root is loaded from a file
// before the handshake.
struct IdentityCase {
  const char* name;
  // Makes the server's certificate and the chain it sends from the trusted CA.
  std::function<std::vector<Certificate>(const TestCa&)> certificates;
  // False only for SelfSigned; UnknownIssuer still trusts the test CA, but its leaf comes from
  // another CA, so that trust does not help.
  bool trustCa;
  PeerIdentity identity;
  const char* text;
};

// Builds a spec whose validity is given in days as two offsets, e.g. (-20, -1) for the Expired
// case and (2, 30) for NotYetValid.
CertificateSpec Valid(long from, long to) {
  CertificateSpec spec;
  spec.validFromDays = from;
  spec.validToDays = to;
  return spec;
}

// `text` is compared with `PeerIdentityText` of the expected status, so these strings must match
// it character for character.
const IdentityCase kIdentityCases[] = {
    {"TrustedThroughOperatorFile",
     [](const TestCa& ca) { return std::vector{ca.Issue(CertificateSpec())}; }, true,
     kIdentityTrusted, "The server certificate is trusted"},
    {"SelfSigned", [](const TestCa&) { return std::vector{SelfSigned(CertificateSpec())}; }, false,
     kIdentitySelfSigned, "The server certificate is selfsigned"},
    {"Expired", [](const TestCa& ca) { return std::vector{ca.Issue(Valid(-20, -1))}; }, true,
     kIdentityExpired, "The server certificate is expired"},
    {"NotYetValid", [](const TestCa& ca) { return std::vector{ca.Issue(Valid(2, 30))}; }, true,
     kIdentityNotYetValid, "The certificate is not valid yet"},
    {"UnknownIssuer",
     [](const TestCa&) { return std::vector{TestCa("Stranger CA").Issue(CertificateSpec())}; },
     true, kIdentityUnknownCa,
     "The servers certificate is issued by an unknown certificate authority (CA)"},
    {"IssuedByNonCa",
     [](const TestCa& ca) {
       // A certificate issued by the trusted CA from a spec given only a name, then used to issue
       // the leaf, which yields `kIdentityInvalidCa`.
       CertificateSpec middle;
       middle.commonName = "not a CA";
       const Certificate notCa = ca.Issue(middle);
       // The leaf comes first and `notCa` second, so `Serve` sends `notCa` as the chain and the
       // verifier can reach the trusted root through it.
       return std::vector{TestCa::IssueBy(notCa, CertificateSpec()), notCa};
     },
     true, kIdentityInvalidCa,
     "The servers certificate is issued by an invalid certificate authority (CA)"},
};

class IdentityStatusTest : public TlsSocketTest,
                           public ::testing::WithParamInterface<IdentityCase> {};

TEST_P(IdentityStatusTest, HandshakeSucceedsAndStatusNamesTheProblem) {
  const IdentityCase& c = GetParam();
  const std::vector<Certificate> certificates = c.certificates(ca);
  ServerTlsOptions options;
  options.certificate = &certificates[0];
  // Everything after the leaf is sent as the chain, in list order.
  for (size_t i = 1; i < certificates.size(); ++i) options.chain.push_back(&certificates[i]);
  Serve(options);

  TlsSocket tls(client);
  ASSERT_TRUE(tls.IsUsable());
  if (c.trustCa) {
    const std::string file = folder.Path() + "/ca.pem";
    WriteFile(file, ca.Root().Pem());
    // Loaded before `Connect`, so the handshake's verification can use the root.
    ASSERT_TRUE(tls.LoadCertificateFile(file));
  }
  // `Connect` reports only handshake failure; the certificate's standing is read afterwards
  // through `VerifyPeer`.
  ASSERT_TRUE(tls.Connect()) << "certificate problems never fail the handshake: " << TlsErrorText();
  EXPECT_EQ(tls.VerifyPeer(), c.identity);
  EXPECT_EQ(PeerIdentityText(tls.VerifyPeer()), c.text);
  const PeerCertificate* peer = tls.GetPeerCertificate();
  ASSERT_NE(peer, nullptr);
  EXPECT_NE(peer->Subject().find("/CN=login.test"), std::string::npos) << peer->Subject();
  // The peer certificate must be the leaf itself, not a member of the chain.
  EXPECT_TRUE(peer->SameCertificate(PeerCertificate(certificates[0].Reference())));
}

// The name lambda yields test names such as
// `Certificates/IdentityStatusTest.HandshakeSucceedsAndStatusNamesTheProblem/Expired`.
INSTANTIATE_TEST_SUITE_P(Certificates, IdentityStatusTest, ::testing::ValuesIn(kIdentityCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Checks the mapping from OpenSSL verify results to statuses and string ids. The last two rows
// show that results without a status of their own both fall to `kIdentityUnknownError` with id
// 21406.
TEST(PeerIdentityTableTest, EveryStatusHasItsTextAndVerificationResult) {
  struct Row {
    long result;
    PeerIdentity identity;
    int stringId;
  };
  const Row rows[] = {
      {X509_V_OK, kIdentityTrusted, 21401},
      {X509_V_ERR_CERT_REVOKED, kIdentityRevoked, 21402},
      {X509_V_ERR_CERT_NOT_YET_VALID, kIdentityNotYetValid, 21411},
      {X509_V_ERR_CERT_HAS_EXPIRED, kIdentityExpired, 21403},
      {X509_V_ERR_INVALID_CA, kIdentityInvalidCa, 21404},
      {X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY, kIdentityUnknownCa, 21412},
      {X509_V_ERR_CERT_UNTRUSTED, kIdentityUntrusted, 21405},
      {X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT, kIdentitySelfSigned, 21410},
      {X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN, kIdentityUnknownError, 21406},
      {X509_V_ERR_CERT_SIGNATURE_FAILURE, kIdentityUnknownError, 21406},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(IdentityFromVerifyResult(row.result), row.identity) << row.result;
    EXPECT_EQ(PeerIdentityStringId(row.identity), row.stringId) << row.result;
    EXPECT_FALSE(PeerIdentityText(row.identity).empty());
  }
  // `kIdentityNoCertificate` comes from no verify result, so it is checked apart from the table.
  EXPECT_EQ(PeerIdentityStringId(kIdentityNoCertificate), 21400);
  EXPECT_EQ(PeerIdentityText(kIdentityRevoked), "The servers certificate is revoked");
  EXPECT_EQ(PeerIdentityText(kIdentityUntrusted),
            "The servers certificate is not trusted for this purpose");
}

TEST(PeerIdentityTableTest, QuestionsFillTheirPlaceholdersInOrder) {
  EXPECT_EQ(IdentityQuestion(kIdentitySelfSigned),
            "The server certificate is selfsigned. Do you want to continue anyway?");
  EXPECT_EQ(CertificateQuestionCaption(), "Certificate Verification Failed");
  const PeerCertificate certificate(SelfSigned(CertificateSpec()).Reference());
  // The question is built from the host name, then the certificate's subject, issuer and validity
  // bounds, in that order.
  const std::string question = HostMismatchQuestion("cluster.example", certificate);
  EXPECT_EQ(question,
            "Host certificate does not match hostname 'cluster.example'. Certificate "
            "details:\n\nSubject: " +
                certificate.Subject() + "\nIssuer: " + certificate.Issuer() +
                "\nValidity: " + certificate.NotBefore() + " - " + certificate.NotAfter() +
                "\n\nDo you want to continue anyway?");
  EXPECT_NE(certificate.NotAfter().find("GMT"), std::string::npos) << certificate.NotAfter();
}

// Two cases. A descriptor without a handshake gives no certificate and `kIdentityNoCertificate`. A
// descriptor of -1 is unusable, cannot connect, reports `kIdentityUnknownError`, and `Read`
// returns -1 without touching its null buffer.
TEST_F(TlsSocketTest, WithoutHandshakeThereIsNoCertificateAndWithoutSessionNoStatus) {
  int fds[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
  {
    // Scoped so the socket object is destroyed before both descriptors are closed.
    TlsSocket unconnected(fds[0]);
    EXPECT_EQ(unconnected.GetPeerCertificate(), nullptr);
    EXPECT_EQ(unconnected.VerifyPeer(), kIdentityNoCertificate);
    EXPECT_EQ(PeerIdentityText(unconnected.VerifyPeer()),
              "The server failed to identify itself with a certificate");
  }
  ::close(fds[0]);
  ::close(fds[1]);

  TlsSocket unbound(-1);
  EXPECT_FALSE(unbound.IsUsable());
  EXPECT_FALSE(unbound.Connect());
  EXPECT_EQ(unbound.VerifyPeer(), kIdentityUnknownError);
  EXPECT_EQ(unbound.Read(nullptr, 1), -1);
}

// With the server at security level 0 accepting old versions, the versions it records are limited
// only by what the client offers. At least TLS 1.2 must be among them.
TEST_F(TlsSocketTest, OffersNothingOlderThanTls12) {
  const Certificate certificate = ca.Issue(CertificateSpec());
  ServerTlsOptions options;
  options.certificate = &certificate;
  options.securityLevel = 0;  // the server would take anything
  Serve(options);
  TlsSocket tls(client);
  ASSERT_TRUE(tls.Connect()) << TlsErrorText();
  const std::vector<int> offered = server->OfferedVersions();
  ASSERT_FALSE(offered.empty());
  for (const int version : offered) {
    EXPECT_NE(version, SSL2_VERSION);
    EXPECT_NE(version, SSL3_VERSION);
    EXPECT_NE(version, TLS1_VERSION);
    EXPECT_NE(version, TLS1_1_VERSION);
  }
  EXPECT_NE(std::find(offered.begin(), offered.end(), TLS1_2_VERSION), offered.end());
}

// The server speaks only TLS 1.1; the client must fail the handshake with an error text that
// mentions the version.
TEST_F(TlsSocketTest, RefusesServerThatSpeaksOnlyTls11) {
  const Certificate certificate = ca.Issue(CertificateSpec());
  ServerTlsOptions options;
  options.certificate = &certificate;
  options.securityLevel = 0;
  options.minVersion = TLS1_1_VERSION;
  options.maxVersion = TLS1_1_VERSION;
  Serve(options);
  TlsSocket tls(client);
  EXPECT_FALSE(tls.Connect());
  EXPECT_FALSE(tls.IsConnected());
  const std::string reason = TlsErrorText();
  EXPECT_NE(reason.find("version"), std::string::npos) << reason;
  // Waits for the server side to finish before asking whether its handshake succeeded.
  server->Join();
  EXPECT_FALSE(server->HandshakeSucceeded());
}

// `SSL_CERT_FILE` and `SSL_CERT_DIR` are OpenSSL's overrides for its default trust locations. With
// both pointing to a missing path, loading defaults fails even on an unbound socket. With the file
// pointing to a bundle holding the CA root, the server is trusted.
TEST_F(TlsSocketTest, SystemTrustStoreIsUsedAndItsAbsenceIsReported) {
  const std::string bundle = folder.Path() + "/system-bundle.pem";
  WriteFile(bundle, ca.Root().Pem());
  const std::string missing = folder.Path() + "/missing";
  const Certificate certificate = ca.Issue(CertificateSpec());
  ServerTlsOptions options;
  options.certificate = &certificate;
  {
    ScopedEnvironment file("SSL_CERT_FILE", missing.c_str());
    ScopedEnvironment dir("SSL_CERT_DIR", missing.c_str());
    TlsSocket tls(-1);
    EXPECT_FALSE(tls.LoadDefaultCertificates());
  }
  ScopedEnvironment file("SSL_CERT_FILE", bundle.c_str());
  ScopedEnvironment dir("SSL_CERT_DIR", missing.c_str());
  Serve(options);
  TlsSocket tls(client);
  ASSERT_TRUE(tls.LoadDefaultCertificates());
  ASSERT_TRUE(tls.Connect()) << TlsErrorText();
  EXPECT_EQ(tls.VerifyPeer(), kIdentityTrusted);
}

// The system's certificate folder is searched by hash name when a handshake needs an issuer, so
// a folder with the root under its hash name is trust enough; a folder whose files have other
// names (a bundle kept beside them) is not, and the bundle is read instead.
TEST_F(TlsSocketTest, SystemCertificateFolderIsSearchedByHashName) {
  const std::string hashed = folder.Path() + "/hashed", unhashed = folder.Path() + "/unhashed";
  // Eight hex digits, `.0` and the terminator need 11 of the 16 bytes; this is the name OpenSSL
  // looks up in a certificate folder.
  char hashName[16];
  std::snprintf(hashName, sizeof hashName, "%08lx.0",
                X509_subject_name_hash(ca.Root().certificate.get()));
  for (const std::string& name : {hashed + "/" + hashName, unhashed + "/root.pem"}) {
    std::filesystem::create_directories(std::filesystem::path(name).parent_path());
    WriteFile(name, ca.Root().Pem());
  }
  const Certificate certificate = ca.Issue(CertificateSpec());
  ServerTlsOptions options;
  options.certificate = &certificate;
  // The file default points nowhere, so only the folders can supply trust in each round.
  ScopedEnvironment file("SSL_CERT_FILE", folder.Path() + "/missing");
  // `SSL_CERT_DIR` takes a colon-separated list, so the third round searches the unhashed folder
  // first and still finds the root in the hashed one.
  for (const auto& [folders, expected] : {std::pair{hashed, kIdentityTrusted},
                                          {unhashed, kIdentityUnknownCa},
                                          {unhashed + ":" + hashed, kIdentityTrusted}}) {
    ScopedEnvironment dir("SSL_CERT_DIR", folders);
    // `Serve` overwrites `client`, so the previous round's descriptor is closed here.
    if (client >= 0) ::close(client);
    Serve(options);
    TlsSocket tls(client);
    ASSERT_TRUE(tls.LoadDefaultCertificates()) << folders;
    ASSERT_TRUE(tls.Connect()) << TlsErrorText();
    EXPECT_EQ(tls.VerifyPeer(), expected) << folders;
    // The server thread is joined before the next round's `Serve` replaces it.
    server->Join();
  }
}

// Trust stores are shared between connections; one made before the operator replaced the file
// must not outlive the change.
TEST_F(TlsSocketTest, AReplacedCertificateFileIsReadAgain) {
  const Certificate certificate = ca.Issue(CertificateSpec());
  ServerTlsOptions options;
  options.certificate = &certificate;
  const std::string file = folder.Path() + "/extracerts.pem";
  // The file starts with a foreign CA's root, so the server's certificate has an unknown issuer.
  WriteFile(file, TestCa("Stranger CA").Root().Pem());
  const auto identityThroughFile = [&] {
    if (client >= 0) ::close(client);
    Serve(options);
    TlsSocket tls(client);
    EXPECT_TRUE(tls.LoadCertificateFile(file));
    EXPECT_TRUE(tls.Connect()) << TlsErrorText();
    return tls.VerifyPeer();
  };
  EXPECT_EQ(identityThroughFile(), kIdentityUnknownCa);
  EXPECT_EQ(identityThroughFile(), kIdentityUnknownCa) << "the shared store";
  // Replaced the way packages and editors do it: a new file renamed over the old one.
  WriteFile(file + ".new", ca.Root().Pem());
  // `rename` swaps in a new file under the same path; the next connection must see the new root
  // and report the server as trusted.
  ASSERT_EQ(::rename((file + ".new").c_str(), file.c_str()), 0);
  EXPECT_EQ(identityThroughFile(), kIdentityTrusted);
}

// A missing file fails without queueing an OpenSSL error, while a malformed PEM fails and queues
// one. `TlsErrorText` drains the queue, so a second call gives empty text.
TEST_F(TlsSocketTest, CertificateFileProblemsAreToldApart) {
  TlsSocket tls(-1);
  EXPECT_FALSE(tls.LoadCertificateFile(folder.Path() + "/absent.pem"));
  EXPECT_EQ(ERR_peek_error(), 0u) << "a missing file queues no error";
  const std::string garbage = folder.Path() + "/garbage.pem";
  WriteFile(garbage, "-----BEGIN CERTIFICATE-----\nnot base64 at all\n-----END CERTIFICATE-----\n");
  EXPECT_FALSE(tls.LoadCertificateFile(garbage));
  EXPECT_NE(ERR_peek_error(), 0u);
  EXPECT_FALSE(TlsErrorText().empty());
  EXPECT_EQ(TlsErrorText(), "") << "the queue was emptied";
}

TEST_F(TlsSocketTest, OperatorFileComesFromTheRegistryOrTheProgramFolder) {
  // With no registry setting, the path is `extracerts.pem` in the test program's folder.
  const std::string beside = OperatorCertificateFile();
  EXPECT_EQ(beside.substr(beside.rfind('/')), "/extracerts.pem");
  EXPECT_NE(beside.find("/tests"), std::string::npos) << "the test program's folder: " << beside;
  TrustOperatorCa(ca);
  // Once `TrustOperatorCa` has run, the path must be the test folder's `operator-certs.pem`.
  EXPECT_EQ(OperatorCertificateFile(), folder.Path() + "/operator-certs.pem");
}

TEST_F(TlsSocketTest, ReadPeekWriteAndClose) {
  const Certificate certificate = ca.Issue(CertificateSpec());
  ServerTlsOptions options;
  options.certificate = &certificate;
  // The server reads once, sends the same bytes back with `!` appended, then returns, which ends
  // the connection.
  Serve(options, [](SSL* ssl) {
    ASSERT_NE(ssl, nullptr);
    char buffer[16];
    const int n = SSL_read(ssl, buffer, sizeof buffer);
    ASSERT_GT(n, 0);
    std::string answer(buffer, static_cast<size_t>(n));
    answer += "!";
    SslWriteAll(ssl, answer.data(), answer.size());
  });
  TlsSocket tls(client);
  ASSERT_TRUE(tls.Connect()) << TlsErrorText();
  EXPECT_EQ(tls.Write("ping", 4), 4);
  char byte = 0;
  // `Peek` returns the first byte of the echo without consuming it, so the loop below still reads
  // `ping!` from its start.
  EXPECT_EQ(tls.Peek(&byte, 1), 1);
  EXPECT_EQ(byte, 'p');
  char buffer[16] = {};
  int got = 0;
  // Reads until all five bytes arrive, since the echo may come back over more than one read.
  while (got < 5) {
    const int n = tls.Read(buffer + got, static_cast<int>(sizeof buffer) - got);
    ASSERT_GT(n, 0);
    got += n;
  }
  EXPECT_EQ(std::string(buffer, 5), "ping!");
  // After the server body returns, `Read` gives 0 for the closed connection.
  EXPECT_EQ(tls.Read(buffer, sizeof buffer), 0) << "the server closed";
}

TEST_F(TlsSocketTest, WaitsForTheSocketNoLongerThanTheTimeOut) {
  const Certificate certificate = ca.Issue(CertificateSpec());
  ServerTlsOptions options;
  options.certificate = &certificate;
  // The server says nothing after the handshake; it waits until the client goes away.
  Serve(options, [](SSL* ssl) {
    char byte;
    if (ssl) SSL_read(ssl, &byte, 1);
  });
  TlsSocket tls(client);
  // Set before `Connect`, so the 50 ms limit covers the handshake and later reads.
  tls.SetTimeout(std::chrono::milliseconds(50));
  ASSERT_TRUE(tls.Connect()) << TlsErrorText();
  char byte;
  // With nothing sent, both `Read` and `Peek` give -1 and leave `EAGAIN` in `errno` once the
  // time-out passes.
  EXPECT_EQ(tls.Read(&byte, 1), -1);
  EXPECT_EQ(errno, EAGAIN);
  EXPECT_EQ(tls.Peek(&byte, 1), -1);
  EXPECT_EQ(errno, EAGAIN);

  // A peer that never answers the handshake.
  int fds[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
  TlsSocket silent(fds[0]);
  silent.SetTimeout(std::chrono::milliseconds(50));
  // The other end of the pair never answers, so the handshake must give up within the time-out.
  EXPECT_FALSE(silent.Connect());
  ::close(fds[0]);
  ::close(fds[1]);
}

TEST(TlsErrorTextTest, EmptyQueueGivesEmptyText) {
  // Empties OpenSSL's error queue so errors left by earlier tests cannot make the text non-empty.
  ERR_clear_error();
  EXPECT_EQ(TlsErrorText(), "");
}

}  // namespace
}  // namespace logintest
