// A real MIT KDC (krb5kdc) for a temporary realm on a free loopback port. Everything it needs
// lives in a scratch directory: the realm's database, krb5.conf and kdc.conf, the keytabs and
// the "user's" default credential cache. While the object lives, this process's Kerberos
// environment (KRB5_CONFIG, KRB5_KDC_PROFILE, KRB5CCNAME, KRB5_KTNAME, KRB5_CLIENT_KTNAME,
// KRB5RCACHEDIR) points into that directory, and so does every child started meanwhile; the
// machine's own Kerberos configuration and the user's caches are never touched.
#pragma once

#include <sys/types.h>

#include <string>
#include <utility>
#include <vector>

#include "server_process.h"

namespace login_test {

class TestKdc {
 public:
  static constexpr const char* kRealm = "HALVORA.TEST";
  // A realm whose KDC address refuses every connection.
  static constexpr const char* kUnreachableRealm = "UNREACHABLE.TEST";
  // The login server's name; the realm's domain_realm maps it (and this computer's name) to
  // kRealm.
  static constexpr const char* kServerName = "login.halvora.test";

  // The KDC's programs that cannot be found (empty when all are there).
  static std::string MissingPrograms();

  // Creates the realm and starts the KDC; throws std::runtime_error, with the programs' output,
  // when that fails.
  TestKdc();
  // Stops the KDC and puts the environment back.
  ~TestKdc();
  TestKdc(const TestKdc&) = delete;
  TestKdc& operator=(const TestKdc&) = delete;

  const std::string& Dir() const { return dir_.Path(); }
  // The default credential cache of this process ("FILE:" and a path in Dir()).
  std::string DefaultCache() const { return "FILE:" + DefaultCacheFile(); }
  std::string DefaultCacheFile() const { return Dir() + "/default.ccache"; }
  // The keytab of the login server's HOST/kServerName principal.
  std::string ServiceKeytab() const { return Dir() + "/host.keytab"; }

  // Runs a kadmin.local query on the realm; throws on failure.
  void Admin(const std::string& query) const;
  // A user with a password and a keytab of its own (for filling caches without a password
  // prompt); extra are further addprinc options.
  void AddUser(const std::string& name, const std::string& password,
               const std::string& extra = {}) const;
  std::string UserKeytab(const std::string& name) const { return Dir() + "/" + name + ".keytab"; }
  // Runs kinit (or another client program of the realm) with these arguments; its status.
  int RunClient(const std::string& program, const std::vector<std::string>& args) const;

  // Stops the KDC (the realm is then unreachable) and starts it again, on the same port unless
  // another program took that one meanwhile; then on a free one, written into the
  // configuration.
  void Stop();
  void Start();
  int Port() const { return port_; }

 private:
  // Environment variables set for the realm, put back as they were when it goes (also when
  // making the realm fails half-way).
  class EnvironmentOverride {
   public:
    EnvironmentOverride() = default;
    ~EnvironmentOverride();
    EnvironmentOverride(const EnvironmentOverride&) = delete;
    EnvironmentOverride& operator=(const EnvironmentOverride&) = delete;
    void Set(const char* name, const std::string& value);

   private:
    struct Saved {
      std::string name;
      bool present;
      std::string value;
    };
    std::vector<Saved> saved_;
  };

  void Run(const std::vector<std::string>& argv, const std::string& what) const;
  void WriteConfiguration() const;
  // Starts krb5kdc on port_ and waits until it serves; false, with its output added to
  // *failures, when the port was taken.
  bool Launch(std::string* failures);

  TempDir dir_;
  EnvironmentOverride environment_;
  int port_ = 0;
  int deadPort_ = 0;
  pid_t pid_ = -1;
};

}  // namespace login_test
