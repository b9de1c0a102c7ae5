#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string>

namespace tainik {

// A real tainik-hub on 127.0.0.1 with a port of its own choosing and a self-signed certificate
// next to its database, stopped when dropped.
class HubProcess {
 public:
  // `connectionsPerAddress`, when given, lifts the hub's cap for load tests, whose many
  // connections all come from 127.0.0.1.
  explicit HubProcess(const std::filesystem::path& dir, int connectionsPerAddress = 0);
  HubProcess(const HubProcess&) = delete;
  HubProcess& operator=(const HubProcess&) = delete;
  ~HubProcess();

  void stop();
  // Starts it again on the same database and port.
  void restart();
  // Starts it again on the same port with an empty database: every token it gave is gone.
  void restartEmpty();
  // A new invitation key (tainik-hub invite).
  std::string invite() const;
  // A new one-time sign-in code for an account (tainik-hub code).
  std::string code(const std::string& login) const;

  // Its SQLite database, to change behind its back while it is stopped.
  const std::filesystem::path& database() const { return db_; }

  std::string url;
  std::string fingerprint;
  std::filesystem::path certificate;  // the self-signed certificate, to trust it as an authority

 private:
  void start(const std::string& listen);
  std::string firstLine(const std::string& arguments) const;
  std::filesystem::path dir_;
  std::filesystem::path db_;
  int connectionsPerAddress_ = 0;
  pid_t pid_ = -1;
};

}  // namespace tainik
