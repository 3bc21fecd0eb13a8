// The WebSocket server of the tests (ws_peer.py under Debian's python3-websockets) on
// 127.0.0.1, plain or over TLS, and a test authority made with openssl: a certificate it
// signed for localhost and 127.0.0.1, and a self-signed one for the same names.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>

#include "proxy_peers.h"

namespace ws_peer {

inline constexpr const char* kPython = "/usr/bin/python3";

inline bool websockets_installed() {
  return std::system("/usr/bin/python3 -c 'import websockets' >/dev/null 2>&1") == 0;
}

// Key and certificate files of one server identity.
struct Identity {
  std::string cert;
  std::string key;
};

// The test authority and the server identities, written into `dir`.
struct Authority {
  std::string ca_cert;
  Identity signed_by_ca;
  Identity self_signed;
};

inline bool run_openssl(const std::string& args) {
  return std::system(("openssl " + args + " >/dev/null 2>&1").c_str()) == 0;
}

inline std::optional<Authority> make_authority(const proxy_peers::TempDir& dir) {
  const std::string names = "subjectAltName=DNS:localhost,IP:127.0.0.1";
  const std::string ext = dir.write("ext.cnf", names + "\n");
  const std::string ec = "-newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes ";
  Authority a{
      dir.file("ca.pem"), {dir.file("srv.pem"), dir.file("srv.key")}, {dir.file("self.pem"), dir.file("self.key")}};
  const bool ok =
      run_openssl("req -x509 " + ec + "-keyout " + dir.file("ca.key") + " -out " + a.ca_cert +
                  " -days 2 -subj /CN=Vantrel-Test-CA") &&
      run_openssl("req " + ec + "-keyout " + a.signed_by_ca.key + " -out " + dir.file("srv.csr") +
                  " -subj /CN=localhost") &&
      run_openssl("x509 -req -in " + dir.file("srv.csr") + " -CA " + a.ca_cert + " -CAkey " + dir.file("ca.key") +
                  " -CAcreateserial -days 2 -extfile " + ext + " -out " + a.signed_by_ca.cert) &&
      run_openssl("req -x509 " + ec + "-keyout " + a.self_signed.key + " -out " + a.self_signed.cert +
                  " -days 2 -subj /CN=localhost -addext " + names);
  if (!ok) return std::nullopt;
  return a;
}

// One ws_peer.py process, stopped by its pid when destroyed.
class Server {
 public:
  // Plain when `identity` is null. Fails the current test when the server does not listen.
  Server(const proxy_peers::TempDir& dir, const Identity* identity = nullptr) : port_(proxy_peers::free_port()) {
    std::vector<std::string> argv = {kPython, std::string(VANTREL_SOURCE_DIR) + "/libs/zeb_common/tests/ws_peer.py",
                                     std::to_string(port_)};
    if (identity != nullptr) {
      argv.push_back(identity->cert);
      argv.push_back(identity->key);
    }
    daemon_ = std::make_unique<proxy_peers::Daemon>(std::move(argv), dir.file("ws-peer.log"));
    listening_ = daemon_->wait_listening("127.0.0.1", port_);
    EXPECT_TRUE(listening_) << "ws_peer.py did not start; see " << dir.file("ws-peer.log");
  }

  bool listening() const { return listening_; }
  std::uint16_t port() const { return port_; }

 private:
  std::uint16_t port_;
  std::unique_ptr<proxy_peers::Daemon> daemon_;
  bool listening_ = false;
};

}  // namespace ws_peer
