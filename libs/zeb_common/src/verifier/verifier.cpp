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

std::string library_reason(unsigned long code) {
  const char* reason = ERR_reason_error_string(code);
  return reason != nullptr ? reason : "unknown TLS library error";
}

// Adds every certificate of a PEM stream, each entry read on its own, so that one that does
// not parse costs that certificate alone; gives how many were added. An entry that does not
// parse is reported in `errors`, named by its place in `source`; entries of other kinds are
// passed over.
std::size_t add_pem_certificates(x509_store_st* store, BIO* bio, std::string_view source,
                                 std::vector<std::string>& errors) {
  std::size_t added = 0;
  std::size_t entry = 1;
  auto refuse = [&](unsigned long code) {
    errors.push_back(fmt::format("could not parse entry {} of {}: {}", entry, source, library_reason(code)));
  };
  for (;; ++entry) {
    ERR_clear_error();
    char* name = nullptr;
    char* header = nullptr;
    unsigned char* data = nullptr;
    long length = 0;
    // A read that fails on an entry has consumed at least its first line, so the next read
    // starts after it; the end of the stream is the failure to find one more first line. Out
    // of memory, nothing may have been consumed: reading stops there.
    const bool read = PEM_read_bio(bio, &name, &header, &data, &length) == 1;
    const unsigned long code = ERR_peek_last_error();
    if (!read) {
      if (ERR_GET_LIB(code) == ERR_LIB_PEM && ERR_GET_REASON(code) == PEM_R_NO_START_LINE) break;
      refuse(code);
      if (code == 0 || ERR_GET_REASON(code) == ERR_R_MALLOC_FAILURE) break;
      continue;
    }
    const std::string_view kind = name;
    const bool trusted = kind == PEM_STRING_X509_TRUSTED;
    if (trusted || kind == PEM_STRING_X509 || kind == PEM_STRING_X509_OLD) {
      const unsigned char* p = data;
      X509* cert = trusted ? d2i_X509_AUX(nullptr, &p, length) : d2i_X509(nullptr, &p, length);
      if (cert == nullptr) {
        refuse(ERR_peek_error());  // the innermost reason
      } else {
        if (X509_STORE_add_cert(store, cert) == 1) ++added;
        X509_free(cert);
      }
    }
    OPENSSL_free(name);
    OPENSSL_free(header);
    OPENSSL_free(data);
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
  load.added += add_pem_certificates(store, bio.get(), "PEM file " + path, load.errors);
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
  if (code != 0) what += ": " + library_reason(code);
  return fail(Error::io(ErrorKind::Other, std::move(what)));
}

}  // namespace

std::size_t builtin_root_count() { return detail::kBuiltinRootCount; }

std::size_t add_builtin_roots(x509_store_st* store) {
  std::size_t added = 0;
  for (std::size_t i = 0; i < detail::kBuiltinRootCount; ++i) {
    const std::string_view pem = detail::kBuiltinRootPems[i];
    BioPtr bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
    std::vector<std::string> never;  // the table is made of certificates that parsed
    if (bio) added += add_pem_certificates(store, bio.get(), "the built-in table", never);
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
