// TLS peers for tests: a test certificate authority made with the openssl tool in a temporary
// directory, and `openssl s_server` on loopback (its protocol trace in a file), stopped by its
// pid. Tests trust the authority through SSL_CERT_FILE, never through the system's roots.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <fstream>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "proxy_peers.h"

namespace tls_peers {

inline constexpr const char* kOpenssl = "/usr/bin/openssl";

inline std::string read_file(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Sets (or with nullopt unsets) an environment variable while alive, then restores it.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, std::optional<std::string> value) : name_(name) {
    if (const char* old = ::getenv(name)) old_ = old;
    if (value)
      ::setenv(name, value->c_str(), 1);
    else
      ::unsetenv(name);
  }
  ~ScopedEnv() {
    if (old_)
      ::setenv(name_, old_->c_str(), 1);
    else
      ::unsetenv(name_);
  }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  const char* name_;
  std::optional<std::string> old_;
};

struct CertFiles {
  std::string cert;
  std::string key;
};

// A certificate authority "Vantrel Test CA" with its own database, issuing server
// certificates with any names and validity.
class TestAuthority {
 public:
  explicit TestAuthority(const proxy_peers::TempDir& dir) : dir_(dir) {
    dir_.write("index.txt", "");
    dir_.write("serial", "1000\n");
    dir_.write("ca.cnf",
               "[ca]\ndefault_ca = test\n[test]\ndatabase = " + dir_.file("index.txt") +
                   "\nserial = " + dir_.file("serial") + "\nnew_certs_dir = " + dir_.path().string() +
                   "\ncertificate = " + dir_.file("ca.crt") + "\nprivate_key = " + dir_.file("ca.key") +
                   "\ndefault_md = sha256\npolicy = any\ncopy_extensions = none\nunique_subject = no\n"
                   "[any]\ncommonName = supplied\n");
    ok_ = run("req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout " + dir_.file("ca.key") +
              " -out " + dir_.file("ca.crt") + " -days 30 -subj /CN=Vantrel-Test-CA");
  }

  bool ok() const { return ok_; }
  std::string ca_file() const { return dir_.file("ca.crt"); }

  // A certificate for `cn` with the subjectAltName `san` ("DNS:localhost,IP:127.0.0.1"),
  // valid from `start` to `end` ("YYYYMMDDHHMMSSZ"; empty: from now for 30 days).
  CertFiles issue(const std::string& stem, const std::string& cn, const std::string& san, const std::string& start = "",
                  const std::string& end = "") {
    const CertFiles out{dir_.file(stem + ".crt"), dir_.file(stem + ".key")};
    dir_.write(stem + ".ext", "[ext]\nsubjectAltName = " + san + "\n");
    std::string dates = start.empty() ? " -days 30" : " -startdate " + start + " -enddate " + end;
    ok_ = ok_ &&
          run("req -new -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout " + out.key + " -out " +
              dir_.file(stem + ".csr") + " -subj /CN=" + cn) &&
          run("ca -batch -notext -config " + dir_.file("ca.cnf") + " -extfile " + dir_.file(stem + ".ext") +
              " -extensions ext -in " + dir_.file(stem + ".csr") + " -out " + out.cert + dates);
    return out;
  }

  // A self-signed certificate for `cn` with the subjectAltName `san`.
  CertFiles self_signed(const std::string& stem, const std::string& cn, const std::string& san) {
    const CertFiles out{dir_.file(stem + ".crt"), dir_.file(stem + ".key")};
    ok_ = ok_ && run("req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout " + out.key + " -out " +
                     out.cert + " -days 30 -subj /CN=" + cn + " -addext subjectAltName=" + san);
    return out;
  }

 private:
  bool run(const std::string& args) const {
    const std::string cmd = std::string(kOpenssl) + " " + args + " >>" + dir_.file("openssl.log") + " 2>&1";
    return std::system(cmd.c_str()) == 0;
  }

  const proxy_peers::TempDir& dir_;
  bool ok_ = false;
};

// `openssl s_server` on 127.0.0.1 with a certificate, answering each line with the line
// reversed (-rev); its protocol trace goes to a file.
class SServer {
 public:
  SServer(const proxy_peers::TempDir& dir, const CertFiles& cert, const std::string& name = "s_server")
      : log_(dir.file(name + ".log")), trace_(dir.file(name + ".trace")), port_(proxy_peers::free_port()) {
    daemon_.emplace(std::vector<std::string>{kOpenssl, "s_server", "-accept", "127.0.0.1:" + std::to_string(port_),
                                             "-cert", cert.cert, "-key", cert.key, "-rev", "-ign_eof", "-trace",
                                             "-msgfile", trace_},
                    log_);
    for (int i = 0; i < 1000; ++i) {
      if (read_file(log_).find("ACCEPT") != std::string::npos) {
        ready_ = true;
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }

  bool ready() const { return ready_; }
  std::uint16_t port() const { return port_; }
  std::string trace() const { return read_file(trace_); }
  const std::string& log_file() const { return log_; }

  // The server name of the ClientHellos traced so far ("" for one without the extension).
  std::vector<std::string> server_names() const {
    std::vector<std::string> out;
    std::istringstream in(trace());
    std::string line;
    bool in_hello = false;
    while (std::getline(in, line)) {
      if (line.find("ClientHello") != std::string::npos) {
        if (in_hello) out.push_back("");
        in_hello = true;
      } else if (in_hello && line.find("extension_type=server_name(0)") != std::string::npos) {
        std::string hex;
        std::getline(in, hex);
        // "0000 - 00 0c 00 00 09 6c 6f ..  .....localhost": the text column after the bytes.
        const std::size_t text = hex.find("  ", hex.find(" - ") + 3);
        std::string shown = text == std::string::npos ? "" : hex.substr(hex.find_first_not_of(' ', text));
        out.push_back(shown.size() > 5 ? shown.substr(5) : "");
        in_hello = false;
      }
    }
    if (in_hello) out.push_back("");
    return out;
  }

  // The code points of the first ClientHello's signature_algorithms extension, in order.
  std::vector<unsigned> signature_schemes() const {
    std::vector<unsigned> out;
    std::istringstream in(trace());
    std::string line;
    bool in_list = false;
    const std::regex code(R"(\(0x([0-9a-f]{4})\))");
    while (std::getline(in, line)) {
      if (line.find("extension_type=signature_algorithms(13)") != std::string::npos) {
        in_list = true;
        continue;
      }
      if (!in_list) continue;
      std::smatch m;
      if (line.find("extension_type=") != std::string::npos || !std::regex_search(line, m, code)) break;
      out.push_back(static_cast<unsigned>(std::stoul(m[1].str(), nullptr, 16)));
    }
    return out;
  }

 private:
  std::string log_;
  std::string trace_;
  std::uint16_t port_;
  std::optional<proxy_peers::Daemon> daemon_;
  bool ready_ = false;
};

}  // namespace tls_peers
