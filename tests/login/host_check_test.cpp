// The host-name check of server certificates: alternative names first, then common names,
// whole names in any letter case, asterisks taken literally, and addresses against the
// certificate's addresses only.
#include "login/host_check.h"
#include "login/peer_certificate.h"
#include "login_fixture.h"

namespace logintest {
namespace {

// One certificate and one host to try. name becomes the test's suffix through the instantiation
// below, so it must be usable as a test name.
struct HostCase {
  const char* name;
  std::string commonName;
  std::vector<std::string> dnsNames;
  std::vector<std::string> ipAddresses;
  std::string host;
  bool matches;
};

const HostCase kHostCases[] = {
    {"AlternativeNameInOtherCase",
     "other",
     {"a.example", "Login.Example"},
     {},
     "login.EXAMPLE",
     true},
    {"CommonNameWithoutAlternatives", "Login.Example", {}, {}, "login.example", true},
    {"CommonNameWhenAlternativesDoNotMatch",
     "login.example",
     {"a.example", "b.example"},
     {},
     "login.example",
     true},
    {"NeitherMatches", "x.example", {"a.example"}, {}, "login.example", false},
    {"PrefixIsNoMatch", "login.example.org", {"login.example.org"}, {}, "login.example", false},
    {"WildcardIsLiteral", "x", {"*.example"}, {}, "login.example", false},
    {"WildcardSpelledTheSame", "x", {"*.example"}, {}, "*.example", true},
    {"AddressAgainstAddressEntry",
     "x",
     {"a.example"},
     {"10.1.2.3", "127.0.0.1"},
     "127.0.0.1",
     true},
    {"AddressNotAmongAddressEntries", "x", {}, {"10.1.2.3"}, "127.0.0.1", false},
    {"AddressNeverAgainstNames", "127.0.0.1", {"127.0.0.1"}, {}, "127.0.0.1", false},
};

// LoginTest provides SelfSigned, trace control and Output; WithParamInterface feeds one HostCase
// to each instantiated test.
class HostNameTest : public LoginTest, public ::testing::WithParamInterface<HostCase> {};

TEST_P(HostNameTest, MatchesHost) {
  const HostCase& c = GetParam();
  CertificateSpec spec;
  spec.commonName = c.commonName;
  spec.dnsNames = c.dnsNames;
  spec.ipAddresses = c.ipAddresses;
  const PeerCertificate certificate(SelfSigned(spec).Reference());
  EXPECT_EQ(certificate.MatchesHost(c.host), c.matches);
}

INSTANTIATE_TEST_SUITE_P(Certificates, HostNameTest, ::testing::ValuesIn(kHostCases),
                         [](const auto& info) { return std::string(info.param.name); });

using HostCheckTest = LoginTest;

// At trace level 1 each comparison is logged. The expected lines show that the non-matching
// alternative name was tried first, and then the common name, which matched.
TEST_F(HostCheckTest, CheckTracesEachComparison) {
  SetTraceLevel(1);
  CertificateSpec spec;
  spec.commonName = "login.example";
  spec.dnsNames = {"a.example"};
  const PeerCertificate certificate(SelfSigned(spec).Reference());
  ASSERT_TRUE(certificate.MatchesHost("login.example"));
  const std::string out = Output();
  EXPECT_NE(out.find("Checking 'login.example' against alternative name: 'a.example'"),
            std::string::npos)
      << out;
  EXPECT_NE(out.find("Checking 'login.example' against CN: 'login.example'"), std::string::npos);
  EXPECT_NE(out.find("Common Name (CN) 'login.example' matched!"), std::string::npos);
}

// An address and an already canonical name come back unchanged. A name under .invalid, which never
// resolves, yields nullopt and a trace line.
TEST_F(HostCheckTest, CanonicalNameOfAnAddressIsTheAddress) {
  EXPECT_EQ(hvcb::CanonicalHostName("127.0.0.1"), "127.0.0.1");
  EXPECT_EQ(hvcb::CanonicalHostName("localhost"), "localhost");
  EXPECT_EQ(hvcb::CanonicalHostName("no-such-host.invalid"), std::nullopt);
  EXPECT_NE(Output().find("could not lookup host: 'no-such-host.invalid'"), std::string::npos);
}

// Three routes match here: the typed name as written, although it cannot be looked up; a name in
// another letter case; and an address listed among the address entries.
TEST_F(HostCheckTest, TypedNameMatchesAlsoWhenItsLookupFails) {
  CertificateSpec spec;
  spec.dnsNames = {"no-such-host.invalid", "LOCALHOST"};
  spec.ipAddresses = {"127.0.0.2"};
  const PeerCertificate certificate(SelfSigned(spec).Reference());
  EXPECT_TRUE(hvcb::CertificateMatchesHost(certificate, "no-such-host.invalid"));
  EXPECT_TRUE(hvcb::CertificateMatchesHost(certificate, "localhost"));
  EXPECT_TRUE(hvcb::CertificateMatchesHost(certificate, "127.0.0.2"));
  // The address of "localhost" is not in the certificate, and no reverse lookup of it counts.
  EXPECT_FALSE(hvcb::CertificateMatchesHost(certificate, "127.0.0.1"));
}

// Copy construction and assignment both keep the same certificate. Two certificates made from
// equal specs still differ, which the message puts down to their keys. NotBefore must be readable
// as a date.
TEST(PeerCertificateTest, CopiesAreTheSameCertificate) {
  const PeerCertificate original(SelfSigned(CertificateSpec()).Reference());
  PeerCertificate copy = original;
  EXPECT_TRUE(copy.SameCertificate(original));
  EXPECT_EQ(copy.Subject(), original.Subject());
  const PeerCertificate other(SelfSigned(CertificateSpec()).Reference());
  EXPECT_FALSE(other.SameCertificate(original)) << "same names, different key";
  copy = other;
  EXPECT_TRUE(copy.SameCertificate(other));
  EXPECT_NE(original.NotBefore(), "[invalid date]");
}

}  // namespace
}  // namespace logintest
