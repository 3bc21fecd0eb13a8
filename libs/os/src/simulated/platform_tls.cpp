// The platform TLS stand-in: an OpenSSL client context of its own, configured only from
// PlatformTlsSettings.
#include "os/platform_tls.h"

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509_vfy.h>

#include <boost/asio/ip/address.hpp>
#include <boost/asio/ssl/context.hpp>

#include <algorithm>
#include <string>

namespace os::platform_tls {

namespace ssl = boost::asio::ssl;

namespace {

std::string library_text(unsigned long code) {
  if (code == 0) return "unknown TLS library error";
  const char* reason = ERR_reason_error_string(code);
  if (reason != nullptr) return reason;
  char buf[256];
  ERR_error_string_n(code, buf, sizeof buf);
  return buf;
}

zeb_common::Unexpected<PlatformTlsError> bad_configuration(std::string what) {
  const unsigned long code = ERR_get_error();
  ERR_clear_error();
  if (code != 0) what += ": " + library_text(code);
  return zeb_common::Unexpected<PlatformTlsError>(PlatformTlsError{kStatusBadConfiguration, std::move(what)});
}

bool is_label_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
}

bool is_dns_name(std::string_view name) {
  if (name.ends_with('.')) name.remove_suffix(1);
  if (name.empty() || name.size() > 253) return false;
  std::string_view last;
  for (std::size_t start = 0;;) {
    const std::size_t dot = name.find('.', start);
    const std::string_view label = name.substr(start, dot == std::string_view::npos ? dot : dot - start);
    if (label.empty() || label.size() > 63 || label.front() == '-' || label.back() == '-') return false;
    if (!std::all_of(label.begin(), label.end(), is_label_char)) return false;
    last = label;
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  return !std::all_of(last.begin(), last.end(), [](char c) { return c >= '0' && c <= '9'; });
}

}  // namespace

std::string_view platform_tls_status_name(Status status) {
  switch (status) {
    case kStatusOk: return "kStatusOk";
    case kStatusBadConfiguration: return "kStatusBadConfiguration";
    case kStatusProtocol: return "kStatusProtocol";
    case kStatusClosedAbort: return "kStatusClosedAbort";
    case kStatusUnknownRoot: return "kStatusUnknownRoot";
    case kStatusCertExpired: return "kStatusCertExpired";
    case kStatusHostNameMismatch: return "kStatusHostNameMismatch";
    case kStatusBadCert: return "kStatusBadCert";
    case kStatusIo: return "kStatusIo";
  }
  return "unknown status";
}

PeerNameKind peer_name_kind(std::string_view name) {
  if (is_dns_name(name)) return PeerNameKind::Dns;
  boost::system::error_code ec;
  (void)boost::asio::ip::make_address(std::string(name), ec);
  return ec ? PeerNameKind::Invalid : PeerNameKind::Ip;
}

bool apply_tls_peer_name(ssl_st* ssl, std::string_view name, bool check) {
  const std::string owned(name);
  switch (peer_name_kind(name)) {
    case PeerNameKind::Dns:
      if (SSL_set_tlsext_host_name(ssl, owned.c_str()) != 1) return false;
      return !check || SSL_set1_host(ssl, owned.c_str()) == 1;
    case PeerNameKind::Ip:
      return !check || X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl), owned.c_str()) == 1;
    case PeerNameKind::Invalid: return false;
  }
  return false;
}

zeb_common::Expected<PlatformTlsContext, PlatformTlsError> make_platform_tls_context(const PlatformTlsSettings& settings) {
  ERR_clear_error();
  PlatformTlsContext ctx;
  try {
    ctx = std::make_shared<ssl::context>(ssl::context::tls_client);
  } catch (const std::exception& e) {
    return zeb_common::Unexpected<PlatformTlsError>(PlatformTlsError{kStatusBadConfiguration, e.what()});
  }
  SSL_CTX* native = ctx->native_handle();
  if (SSL_CTX_set_min_proto_version(native, static_cast<int>(settings.min_version)) != 1 ||
      SSL_CTX_set_max_proto_version(native, 0) != 1)
    return bad_configuration("cannot set the protocol versions");
  SSL_CTX_set_options(native, SSL_OP_NO_RENEGOTIATION);
  if (settings.accept_invalid) {
    SSL_CTX_set_verify(native, SSL_VERIFY_NONE, nullptr);
  } else {
    if (SSL_CTX_set_default_verify_paths(native) != 1) return bad_configuration("cannot use the system trust store");
    SSL_CTX_set_verify(native, SSL_VERIFY_PEER, nullptr);
  }
  return ctx;
}

zeb_common::Expected<void, PlatformTlsError> prepare_platform_tls_session(ssl_st* ssl,
                                                                           const PlatformTlsSettings& settings) {
  ERR_clear_error();
  if (!apply_tls_peer_name(ssl, settings.peer_name, !settings.accept_invalid))
    return bad_configuration("invalid peer domain name");
  return {};
}

PlatformTlsError platform_tls_handshake_failure(ssl_st* ssl, unsigned long lib_error, bool transport_failed,
                                                std::string text) {
  if (transport_failed) return {text.empty() ? kStatusClosedAbort : kStatusIo, text.empty() ? "connection closed" : text};
  const long verify = SSL_get_verify_result(ssl);
  if (ERR_GET_REASON(lib_error) == SSL_R_CERTIFICATE_VERIFY_FAILED && verify != X509_V_OK) {
    std::string why = X509_verify_cert_error_string(verify);
    switch (verify) {
      case X509_V_ERR_CERT_HAS_EXPIRED:
      case X509_V_ERR_CERT_NOT_YET_VALID: return {kStatusCertExpired, std::move(why)};
      case X509_V_ERR_HOSTNAME_MISMATCH:
      case X509_V_ERR_IP_ADDRESS_MISMATCH: return {kStatusHostNameMismatch, std::move(why)};
      case X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT:
      case X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN:
      case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT:
      case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY:
      case X509_V_ERR_UNABLE_TO_VERIFY_LEAF_SIGNATURE: return {kStatusUnknownRoot, std::move(why)};
      default: return {kStatusBadCert, std::move(why)};
    }
  }
  if (ERR_GET_REASON(lib_error) == SSL_R_UNEXPECTED_EOF_WHILE_READING) return {kStatusClosedAbort, library_text(lib_error)};
  return {kStatusProtocol, text.empty() ? library_text(lib_error) : std::move(text)};
}

}  // namespace os::platform_tls
