#pragma once

#include <httplib.h>

#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace tainik::testkit {

// The web site a browser test fills: a login form, a form that signs up (so the extension offers
// to save what was typed), and a one-time-code form, served on 127.0.0.1 under any host name the
// browser maps there. Remembers what the forms posted.
class LoginSite {
 public:
  LoginSite();
  LoginSite(const LoginSite&) = delete;
  LoginSite& operator=(const LoginSite&) = delete;
  ~LoginSite();

  int port() const { return port_; }
  // http://<host>:<port><path>
  std::string url(const std::string& host, const std::string& path) const;
  // The bodies of the forms posted so far.
  std::vector<std::string> posted();

 private:
  httplib::Server server_;
  std::thread thread_;
  int port_ = 0;
  std::mutex mutex_;
  std::vector<std::string> posted_;
};

}  // namespace tainik::testkit
