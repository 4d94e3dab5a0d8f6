#include "login/trust_store.h"

#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cstdlib>
#include <map>
#include <mutex>

namespace hvcb {

namespace {

// The same file or folder, not written to since: what was read from it still holds.
bool SameVersion(const struct stat& was, const struct stat& now) {
  return now.st_dev == was.st_dev && now.st_ino == was.st_ino && now.st_size == was.st_size &&
         now.st_mtim.tv_sec == was.st_mtim.tv_sec && now.st_mtim.tv_nsec == was.st_mtim.tv_nsec;
}

}  // namespace

struct CertificateFree {
  void operator()(X509* certificate) const { X509_free(certificate); }
};

// The certificates of one PEM file as it was when it was read.
struct CertificateFile {
  struct stat identity {};
  std::vector<std::unique_ptr<X509, CertificateFree>> certificates;

  bool Unchanged(const struct stat& st) const { return SameVersion(identity, st); }
};

namespace {

const char* EnvironmentOr(const char* variable, const char* fallback) {
  const char* value = std::getenv(variable);
  return value ? value : fallback;
}

bool IsDirectory(const std::string& path) {
  struct stat st {};
  return !path.empty() && ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// True when the test holds for one of the folders of a colon-separated list.
template <typename Test>
bool AnyFolder(const std::string& folders, Test test) {
  size_t start = 0;
  for (;;) {
    const size_t colon = folders.find(':', start);
    if (test(folders.substr(start, colon - start))) return true;
    if (colon == std::string::npos) return false;
    start = colon + 1;
  }
}

bool SameFile(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// True when the name is one OpenSSL's folder lookup finds a certificate by: its subject's hash,
// eight hex digits, then a dot and a sequence number ("5ad8a5d6.0").
bool IsHashName(const char* name) {
  int i = 0;
  for (; i < 8; ++i)
    if (!std::isxdigit(static_cast<unsigned char>(name[i]))) return false;
  if (name[i++] != '.' || !std::isdigit(static_cast<unsigned char>(name[i]))) return false;
  while (std::isdigit(static_cast<unsigned char>(name[i]))) ++i;
  return name[i] == '\0';
}

// True when the folder holds certificates under their hash names, so that a lookup by issuer
// finds them without reading anything in advance. The answer is kept while the folder stays
// as it was: a login would otherwise list the system's few hundred certificates every time.
bool HoldsHashNames(const std::string& folder) {
  struct stat st {};
  if (folder.empty() || ::stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return false;
  struct Listing {
    struct stat identity;
    bool hashed;
  };
  static std::mutex listingsMutex;
  static auto* listings = new std::map<std::string, Listing>;
  std::lock_guard lock(listingsMutex);
  const auto known = listings->find(folder);
  if (known != listings->end() && SameVersion(known->second.identity, st))
    return known->second.hashed;
  DIR* dir = ::opendir(folder.c_str());
  if (!dir) return false;
  bool hashed = false;
  while (const dirent* entry = ::readdir(dir))
    if ((hashed = IsHashName(entry->d_name))) break;
  ::closedir(dir);
  (*listings)[folder] = {st, hashed};
  return hashed;
}

bool ReadableFile(const std::string& path, struct stat* st) {
  return !path.empty() && ::stat(path.c_str(), st) == 0 && S_ISREG(st->st_mode) &&
         ::access(path.c_str(), R_OK) == 0;
}

// Every certificate of a PEM file; OpenSSL's reason stays queued when there is none.
std::shared_ptr<const CertificateFile> ReadCertificates(const std::string& path,
                                                        const struct stat& st) {
  auto file = std::make_shared<CertificateFile>();
  file->identity = st;
  BIO* in = BIO_new_file(path.c_str(), "r");
  if (!in) return nullptr;
  STACK_OF(X509_INFO)* entries = PEM_X509_INFO_read_bio(in, nullptr, nullptr, nullptr);
  BIO_free(in);
  if (!entries) return nullptr;
  for (int i = 0; i < sk_X509_INFO_num(entries); ++i) {
    X509_INFO* entry = sk_X509_INFO_value(entries, i);
    if (entry->x509 && X509_up_ref(entry->x509) == 1) file->certificates.emplace_back(entry->x509);
  }
  sk_X509_INFO_pop_free(entries, X509_INFO_free);
  if (file->certificates.empty()) {
    ERR_raise_data(ERR_LIB_X509, X509_R_NO_CERTIFICATE_OR_CRL_FOUND, "%s", path.c_str());
    return nullptr;
  }
  return file;
}

std::mutex cacheMutex;

// The files read so far, by path.
std::map<std::string, std::shared_ptr<const CertificateFile>>& Files() {
  static auto* files = new std::map<std::string, std::shared_ptr<const CertificateFile>>;
  return *files;
}

struct StoreEntry {
  bool system;
  std::string systemFolders;
  std::vector<std::shared_ptr<const CertificateFile>> files;
  X509_STORE* store;
};

// The stores made so far, the newest last. A changed file gives a new store; the few that a
// process ever makes are kept.
std::vector<StoreEntry>& Stores() {
  static auto* stores = new std::vector<StoreEntry>;
  return *stores;
}
constexpr size_t kMaxStores = 8;

std::shared_ptr<const CertificateFile> CachedFile(const std::string& path, const struct stat& st) {
  std::lock_guard lock(cacheMutex);
  auto& known = Files()[path];
  if (!known || !known->Unchanged(st)) known = ReadCertificates(path, st);
  return known;
}

X509_STORE* MakeStore(const std::string& systemFolders,
                      const std::vector<std::shared_ptr<const CertificateFile>>& files,
                      bool system) {
  X509_STORE* store = X509_STORE_new();
  if (!store) return nullptr;
  if (system) {
    if (X509_LOOKUP* byHash = X509_STORE_add_lookup(store, X509_LOOKUP_hash_dir()))
      X509_LOOKUP_add_dir(byHash, systemFolders.c_str(), X509_FILETYPE_PEM);
  }
  for (const auto& file : files)
    for (const auto& certificate : file->certificates)
      X509_STORE_add_cert(store, certificate.get());
  // A certificate in two files is no error worth keeping.
  ERR_clear_error();
  return store;
}

}  // namespace

TrustSources::TrustSources() = default;
TrustSources::~TrustSources() = default;

bool TrustSources::AddSystem() {
  system_ = true;
  systemFolders_ = EnvironmentOr(X509_get_default_cert_dir_env(), X509_get_default_cert_dir());
  const char* namedBundle = std::getenv(X509_get_default_cert_file_env());
  const std::string bundle = namedBundle ? namedBundle : X509_get_default_cert_file();
  struct stat st {};
  const bool bundleExists = ReadableFile(bundle, &st);
  // Where the system keeps its certificates under hash names as well (Debian's
  // update-ca-certificates writes the folder and the bundle from the same list), the folder
  // lookup finds an issuer when a handshake asks for it. Parsing the whole bundle instead costs
  // about 50 ms, more than the rest of a login on a fast network, on every start of the
  // program. Another bundle named in the environment is the user's choice and is always read,
  // and so is the system's bundle beside folders other than the system's own.
  struct stat systemBundle {
  }, systemFolder{};
  const bool otherBundle =
      namedBundle && !(::stat(X509_get_default_cert_file(), &systemBundle) == 0 && bundleExists &&
                       SameFile(st, systemBundle));
  const bool haveSystemFolder = ::stat(X509_get_default_cert_dir(), &systemFolder) == 0;
  const auto systemFolderByHash = [&](const std::string& folder) {
    struct stat at {};
    return haveSystemFolder && ::stat(folder.c_str(), &at) == 0 && SameFile(at, systemFolder) &&
           HoldsHashNames(folder);
  };
  const bool bundleNeeded = otherBundle || !AnyFolder(systemFolders_, systemFolderByHash);
  if (bundleExists && bundleNeeded) {
    // A bundle without certificates is no reason to refuse the folders.
    if (auto file = CachedFile(bundle, st)) files_.push_back(std::move(file));
    ERR_clear_error();
  }
  return bundleExists || AnyFolder(systemFolders_, IsDirectory);
}

bool TrustSources::AddFile(const std::string& path) {
  struct stat st {};
  if (!ReadableFile(path, &st)) return false;
  auto file = CachedFile(path, st);
  if (!file) return false;
  files_.push_back(std::move(file));
  return true;
}

X509_STORE* TrustSources::Store() const {
  std::lock_guard lock(cacheMutex);
  auto& stores = Stores();
  const std::string folders = system_ ? systemFolders_ : std::string();
  for (const StoreEntry& entry : stores)
    if (entry.system == system_ && entry.systemFolders == folders && entry.files == files_) {
      X509_STORE_up_ref(entry.store);
      return entry.store;
    }
  X509_STORE* store = MakeStore(folders, files_, system_);
  if (!store) return nullptr;
  if (stores.size() == kMaxStores) {
    X509_STORE_free(stores.front().store);
    stores.erase(stores.begin());
  }
  stores.push_back({system_, folders, files_, store});
  X509_STORE_up_ref(store);
  return store;
}

}  // namespace hvcb
