// tainik-hub: the account and sync service, the two commands that let people in, and the
// move of a SQLite hub to PostgreSQL. DB is a SQLite file or a postgresql:// URI.
//
//   tainik-hub serve --db DB --listen HOST:PORT [--cert CERT.pem --key KEY.pem]
//                    [--ready-file FILE] [--allow-private-addresses]
//                    [--connections-per-address N] [--pool-size N] [--trusted-proxy CIDR]...
//   tainik-hub invite --db DB
//   tainik-hub code --db DB LOGIN
//   tainik-hub migrate --from FILE --to postgresql://...

#include <httplib.h>
#include <openssl/ssl.h>
#include <pthread.h>
#include <signal.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "base/hardening.hpp"
#include "hub/certificate.hpp"
#include "hub/connection_guard.hpp"
#include "hub/graceful_stop.hpp"
#include "hub/hub_error.hpp"
#include "hub/icon_service.hpp"
#include "hub/pg_store.hpp"
#include "hub/routes.hpp"
#include "hub/service.hpp"
#include "hub/sqlite_store.hpp"
#include "hub/store_copy.hpp"
#include "hub/system_clock.hpp"

namespace tainik {
namespace {

constexpr const char* kUsage =
    "usage (DB: a SQLite file or a postgresql:// URI):\n"
    "  tainik-hub serve --db DB --listen HOST:PORT [--cert CERT.pem --key KEY.pem]\n"
    "                   [--ready-file FILE] [--allow-private-addresses]\n"
    "                   [--connections-per-address N] [--pool-size N]\n"
    "                   [--trusted-proxy CIDR]...\n"
    "  tainik-hub invite --db DB\n"
    "  tainik-hub code --db DB LOGIN\n"
    "  tainik-hub migrate --from FILE --to postgresql://...\n";

// Connections to PostgreSQL per hub process, unless --pool-size says otherwise: enough for the
// requests that are in the database at once (most of a request's time is TLS and JSON), and
// few enough that several hubs stay inside the server's max_connections (100 by default).
constexpr std::size_t kDefaultPoolSize = 16;

struct Args {
  std::string command;
  std::map<std::string, std::vector<std::string>> options;  // repeatable, in order
  std::set<std::string> flags;
  std::vector<std::string> positional;
};

// Options that stand alone, without a value.
const std::set<std::string> kFlags = {"allow-private-addresses"};

std::optional<Args> parseArgs(int argc, char** argv) {
  if (argc < 2) return std::nullopt;
  Args args;
  args.command = argv[1];
  for (int i = 2; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg.rfind("--", 0) == 0 && kFlags.contains(arg.substr(2))) {
      args.flags.insert(arg.substr(2));
    } else if (arg.rfind("--", 0) == 0) {
      if (i + 1 >= argc) return std::nullopt;
      args.options[arg.substr(2)].push_back(argv[++i]);
    } else {
      args.positional.push_back(arg);
    }
  }
  return args;
}

// The last value given for an option, empty when none was.
std::string option(const Args& args, const std::string& name) {
  auto it = args.options.find(name);
  return it == args.options.end() ? std::string() : it->second.back();
}

std::unique_ptr<Store> openStore(const std::string& db, std::size_t poolSize) {
  if (isPostgresUri(db)) return std::make_unique<PgStore>(db, poolSize);
  return std::make_unique<SqliteStore>(db);
}

struct Listen {
  std::string host;
  int port = 0;
};

// HOST:PORT, with an IPv6 host in brackets. Port 0 lets the system choose.
std::optional<Listen> parseListen(const std::string& text) {
  const auto colon = text.rfind(':');
  if (colon == std::string::npos || colon == 0) return std::nullopt;
  Listen l;
  l.host = text.substr(0, colon);
  if (l.host.size() > 2 && l.host.front() == '[' && l.host.back() == ']') {
    l.host = l.host.substr(1, l.host.size() - 2);
  }
  try {
    std::size_t used = 0;
    l.port = std::stoi(text.substr(colon + 1), &used);
    if (used != text.size() - colon - 1 || l.port < 0 || l.port > 65535) return std::nullopt;
  } catch (const std::exception&) {
    return std::nullopt;
  }
  return l;
}

std::vector<std::string> certificateHosts(const std::string& listenHost) {
  std::vector<std::string> hosts;
  if (listenHost != "0.0.0.0" && listenHost != "::" && listenHost != "127.0.0.1" &&
      listenHost != "localhost") {
    hosts.push_back(listenHost);
  }
  hosts.insert(hosts.end(), {"127.0.0.1", "::1", "localhost"});
  return hosts;
}

constexpr const char* kTls12Ciphers =
    "ECDHE-ECDSA-AES128-GCM-SHA256:ECDHE-RSA-AES128-GCM-SHA256:"
    "ECDHE-ECDSA-AES256-GCM-SHA384:ECDHE-RSA-AES256-GCM-SHA384:"
    "ECDHE-ECDSA-CHACHA20-POLY1305:ECDHE-RSA-CHACHA20-POLY1305";

int serve(const Args& args) {
  const std::string db = option(args, "db");
  const auto listen = parseListen(option(args, "listen"));
  std::filesystem::path cert = option(args, "cert");
  std::filesystem::path key = option(args, "key");
  std::size_t poolSize = kDefaultPoolSize;
  if (const std::string n = option(args, "pool-size"); !n.empty()) {
    poolSize = static_cast<std::size_t>(std::max(std::atoi(n.c_str()), 0));
    if (poolSize == 0) {
      std::cerr << kUsage;
      return 2;
    }
  }
  std::vector<AddressRange> trusted;
  if (auto it = args.options.find("trusted-proxy"); it != args.options.end()) {
    for (const std::string& cidr : it->second) {
      const auto range = AddressRange::parse(cidr);
      if (!range) {
        std::cerr << "tainik-hub: not an address range: " << cidr << "\n";
        return 2;
      }
      trusted.push_back(*range);
    }
  }
  if (db.empty() || !listen || cert.empty() != key.empty()) {
    std::cerr << kUsage;
    return 2;
  }
  if (cert.empty() && isPostgresUri(db)) {
    // Instances that share a database stand for one hub and must show the app one pin: the
    // certificate is the operator's to give them all.
    std::cerr << "tainik-hub: with a PostgreSQL database give --cert and --key\n";
    return 2;
  }
  if (cert.empty()) {
    cert = db + ".cert.pem";
    key = db + ".key.pem";
    if (!std::filesystem::exists(cert)) {
      makeSelfSignedCertificate(cert, key, certificateHosts(listen->host));
    }
  }
  const std::string pin = certificatePin(cert);

  const auto store = openStore(db, poolSize);
  SystemClock clock;
  Service service(*store, clock);
  // Fetching icons from addresses inside the network is for tests on one machine only.
  IconService icons(*store, clock, siteFetcher(args.flags.contains("allow-private-addresses")));

  // The signals that stop the server are taken by one thread with sigwait, so that stopping
  // happens in ordinary code; every thread made from here on inherits the blocked mask.
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGINT);
  sigaddset(&stopSignals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
  // A client that hangs up mid-answer must not end the process.
  signal(SIGPIPE, SIG_IGN);

  // Declared before the server, which uses it until the server is gone.
  ConnectionLimits connections;
  if (const std::string cap = option(args, "connections-per-address"); !cap.empty()) {
    const int n = std::atoi(cap.c_str());
    if (n < 1) {
      std::cerr << kUsage;
      return 2;
    }
    connections.perAddress = static_cast<std::size_t>(n);
  }
  // A trusted proxy carries the connections of many clients; each of them is limited at the
  // proxy's own front door.
  connections.uncapped = [&trusted](const std::string& address) {
    return std::any_of(trusted.begin(), trusted.end(),
                       [&](const AddressRange& r) { return r.contains(address); });
  };
  ConnectionGuard guard(clock, connections);
  httplib::SSLServer server(cert.c_str(), key.c_str());
  if (!server.is_valid()) {
    std::cerr << "tainik-hub: cannot use certificate " << cert << " with key " << key << "\n";
    return 1;
  }
  SSL_CTX_set_min_proto_version(server.ssl_context(), TLS1_2_VERSION);
  // TLS 1.2 offers authenticated encryption only (GCM, ChaCha20-Poly1305) with forward secrecy,
  // none of the CBC suites with SHA-1 MACs; the TLS 1.3 suites are all of that kind already.
  if (SSL_CTX_set_cipher_list(server.ssl_context(), kTls12Ciphers) != 1) {
    std::cerr << "tainik-hub: cannot set the TLS cipher suites\n";
    return 1;
  }
  // Answers go out as headers and body in separate writes; without this, Nagle and delayed
  // acknowledgements hold every answer back by about 40 ms.
  server.set_tcp_nodelay(true);
  // httplib closes a connection after five requests by default, so a device syncing page after
  // page paid a TLS handshake for every five (on both sides, more than the requests themselves
  // cost). A connection still ends now and then, so that behind a balancer clients spread again
  // over instances that have joined since.
  server.set_keep_alive_max_count(1000);
  guard.protect(server);
  guard.start();
  GracefulStop stop;
  stop.watch(server);
  installRoutes(server, service, icons, RouteOptions{&guard, trusted});

  int port = listen->port;
  if (port == 0) {
    port = server.bind_to_any_port(listen->host);
  } else if (!server.bind_to_port(listen->host, port)) {
    port = -1;
  }
  if (port < 0) {
    std::cerr << "tainik-hub: cannot listen on " << option(args, "listen") << "\n";
    return 1;
  }

  const std::string host =
      listen->host.find(':') == std::string::npos ? listen->host : "[" + listen->host + "]";
  const std::string ready = "listening https://" + host + ":" + std::to_string(port) + "\n";
  std::cout << "fingerprint " << pin << "\n" << ready << std::flush;
  if (const std::string readyFile = option(args, "ready-file"); !readyFile.empty()) {
    const std::string temp = readyFile + ".tmp";
    std::ofstream(temp) << "fingerprint " << pin << "\n" << ready;
    std::filesystem::rename(temp, readyFile);
  }

  std::thread stopper([&] {
    int sig = 0;
    sigwait(&stopSignals, &sig);
    stop.begin();
  });
  server.listen_after_bind();
  // listen returns on its own only when it failed; wake the stopper so it can be joined.
  if (!stop.stopping()) pthread_kill(stopper.native_handle(), SIGTERM);
  stopper.join();
  return 0;
}

int invite(const Args& args) {
  const std::string db = option(args, "db");
  if (db.empty() || !args.positional.empty()) {
    std::cerr << kUsage;
    return 2;
  }
  const auto store = openStore(db, 1);
  SystemClock clock;
  Service service(*store, clock);
  std::cout << service.createInvite() << "\n";
  return 0;
}

int code(const Args& args) {
  const std::string db = option(args, "db");
  if (db.empty() || args.positional.size() != 1) {
    std::cerr << kUsage;
    return 2;
  }
  const auto store = openStore(db, 1);
  SystemClock clock;
  Service service(*store, clock);
  try {
    std::cout << service.createCode(args.positional[0]) << "\n";
  } catch (const HubError&) {
    std::cerr << "tainik-hub: no account " << args.positional[0] << "\n";
    return 1;
  }
  return 0;
}

int migrate(const Args& args) {
  const std::string from = option(args, "from");
  const std::string to = option(args, "to");
  if (from.empty() || !isPostgresUri(to) || !args.positional.empty()) {
    std::cerr << kUsage;
    return 2;
  }
  const CopyCounts counts = copySqliteToPostgres(from, to);
  std::cout << "copied " << counts.accounts << " accounts and " << counts.records << " records\n";
  return 0;
}

}  // namespace
}  // namespace tainik

int main(int argc, char** argv) {
  using namespace tainik;
  // The server holds its TLS key, and each command the codes or invitations it makes.
  hardenProcess();
  const auto args = parseArgs(argc, argv);
  try {
    if (args && args->command == "serve") return serve(*args);
    if (args && args->command == "invite") return invite(*args);
    if (args && args->command == "code") return code(*args);
    if (args && args->command == "migrate") return migrate(*args);
  } catch (const std::exception& e) {
    std::cerr << "tainik-hub: " << e.what() << "\n";
    return 1;
  }
  std::cerr << kUsage;
  return 2;
}
