#include "zeb_common/verifier.h"

#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <memory>

#include "base/log.h"

namespace zeb_common::verifier {

namespace detail {
extern const std::size_t kBuiltinRootCount;
extern const std::string_view kBuiltinRootPems[];
}  // namespace detail

namespace {

struct BioFree {
  void operator()(BIO* b) const { BIO_free(b); }
};
using BioPtr = std::unique_ptr<BIO, BioFree>;

// Adds every certificate of a PEM stream; gives how many were added. What does not parse ends
// the stream's certificates without an error.
std::size_t add_pem_certificates(x509_store_st* store, BIO* bio) {
  std::size_t added = 0;
  while (X509* cert = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr)) {
    if (X509_STORE_add_cert(store, cert) == 1) ++added;
    X509_free(cert);
  }
  ERR_clear_error();
  return added;
}

void add_pem_file(x509_store_st* store, const std::string& path, PlatformRootLoad& load) {
  ERR_clear_error();
  errno = 0;
  BioPtr bio(BIO_new_file(path.c_str(), "r"));
  if (!bio) {
    const int os_error = errno;
    ERR_clear_error();
    load.errors.push_back("could not load PEM file " + path + ": " +
                          (os_error != 0 ? Error::from_errno(os_error).message() : std::string("cannot open")));
    return;
  }
  load.added += add_pem_certificates(store, bio.get());
}

void add_pem_dir(x509_store_st* store, const std::string& path, PlatformRootLoad& load) {
  std::error_code ec;
  std::filesystem::directory_iterator it(path, ec);
  if (ec) {
    load.errors.push_back("could not read certificate directory " + path + ": " + Error::from_errno(ec.value()).message());
    return;
  }
  for (; it != std::filesystem::directory_iterator(); it.increment(ec)) {
    std::error_code kind_ec;
    if (it->is_regular_file(kind_ec)) add_pem_file(store, it->path().string(), load);
  }
  if (ec)
    load.errors.push_back("could not read certificate directory " + path + ": " + Error::from_errno(ec.value()).message());
}

Unexpected<Error> library_failure(std::string what) {
  const unsigned long code = ERR_get_error();
  ERR_clear_error();
  if (code != 0) {
    const char* reason = ERR_reason_error_string(code);
    what += ": ";
    what += reason != nullptr ? reason : "unknown TLS library error";
  }
  return fail(Error::io(ErrorKind::Other, std::move(what)));
}

}  // namespace

std::size_t builtin_root_count() { return detail::kBuiltinRootCount; }

std::size_t add_builtin_roots(x509_store_st* store) {
  std::size_t added = 0;
  for (std::size_t i = 0; i < detail::kBuiltinRootCount; ++i) {
    const std::string_view pem = detail::kBuiltinRootPems[i];
    BioPtr bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
    if (bio) added += add_pem_certificates(store, bio.get());
  }
  return added;
}

PlatformRootLoad add_platform_roots(x509_store_st* store) {
  PlatformRootLoad load;
  const char* file = std::getenv("SSL_CERT_FILE");
  const char* dir = std::getenv("SSL_CERT_DIR");
  if (file != nullptr || dir != nullptr) {
    if (file != nullptr) add_pem_file(store, file, load);
    if (dir != nullptr) add_pem_dir(store, dir, load);
    return load;
  }
  const std::string default_file = X509_get_default_cert_file();
  std::error_code ec;
  if (std::filesystem::exists(default_file, ec))
    add_pem_file(store, default_file, load);
  else
    add_pem_dir(store, X509_get_default_cert_dir(), load);
  return load;
}

std::string root_errors_debug(const std::vector<std::string>& errors) {
  std::string out = "[";
  for (std::size_t i = 0; i < errors.size(); ++i) {
    if (i != 0) out += ", ";
    out += fmt::format("{:?}", errors[i]);
  }
  return out + "]";
}

Result<> install_web_pki_verifier(ssl_ctx_st* ctx) {
  ERR_clear_error();
  X509_STORE* store = X509_STORE_new();
  if (store == nullptr) return library_failure("cannot make a root store");
  add_builtin_roots(store);
  const PlatformRootLoad load = add_platform_roots(store);
  if (!load.errors.empty())
    LOG_WARN(kLogTarget, "native root CA certificate loading errors: {}", root_errors_debug(load.errors));
  SSL_CTX_set_cert_store(ctx, store);  // the context owns the store from here
  SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER, nullptr);
  return {};
}

Result<> install_no_verifier(ssl_ctx_st* ctx) {
  ERR_clear_error();
  SSL_CTX_set_verify(ctx, SSL_VERIFY_NONE, nullptr);
  SSL_CTX_set_security_level(ctx, 0);
  std::string list;
  for (const SignatureScheme& s : kNoVerifierSchemes) {
    if (!list.empty()) list += ':';
    list += s.list_name;
  }
  if (SSL_CTX_set1_sigalgs_list(ctx, list.c_str()) != 1) return library_failure("cannot set the signature schemes");
  return {};
}

}  // namespace zeb_common::verifier
