// tainik-hub on 127.0.0.1, on SQLite and on PostgreSQL. First times a new device's first sync
// of 10000 records through SQLite and through PostgreSQL, the two taking turns. Then puts them
// under load: 64 keep-alive connections, each its own account, mixing pushes and pulls for a
// fixed time (60 s unless given in seconds as the first argument), against one SQLite hub, one
// PostgreSQL hub and two PostgreSQL hubs on one database (connections alternating between
// them). Reports requests per second and latencies of each, and checks that no request failed
// and no pushed record was lost.
//
// The PostgreSQL server is the tests' own (initdb in a temp folder, see
// hub/testing/postgres_server.hpp), so the figures are for a server with fsync off: they
// measure the hub, not the disk.
#include <httplib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <iomanip>
#include <iostream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "base/json.hpp"
#include "base/temp_dir.hpp"
#include "hub/certificate.hpp"
#include "hub/testing/hub_process.hpp"
#include "hub/testing/postgres_server.hpp"

namespace tainik {
namespace {

using Clock = std::chrono::steady_clock;
using testkit::HubProcess;
using testkit::runHub;
constexpr int kConnections = 64;
constexpr int kFirstSyncRecords = 10000;

struct Worker {
  std::vector<double> latencies;  // milliseconds
  long failures = 0;
  long pushed = 0;
  long found = 0;
};

struct Figures {
  std::string name;
  double perSecond = 0;
  double median = 0;
  double p99 = 0;
  long failures = 0;
  bool lost = false;
};

std::unique_ptr<httplib::SSLClient> clientOf(int port) {
  auto client = std::make_unique<httplib::SSLClient>("127.0.0.1", port);
  client->enable_server_certificate_verification(false);  // loopback, our own hub
  client->set_keep_alive(true);
  // As the app's libcurl does: otherwise a push's body waits on Nagle's algorithm for the
  // acknowledgement of its headers, which the hub delays, and the figure measures the wait.
  client->set_tcp_nodelay(true);
  client->set_read_timeout(30, 0);
  return client;
}

std::string registered(httplib::SSLClient& client, const std::string& login,
                       const std::string& invite) {
  json::object reg{{"login", login}, {"password", std::string(64, 'a')}, {"invite", invite}};
  auto res = client.Post("/v1/auth/register", json::serialize(reg), "application/json");
  if (!res || res->status != 200) return {};
  return std::string(json::parse(res->body).at("token").as_string());
}

Figures load(const std::string& name, const std::string& db, const std::vector<int>& ports,
             double seconds) {
  // Accounts are made one after another before the clock starts: 64 registrations at once from
  // one address would pass the failed-sign-in limit per address, which counts each attempt
  // until it succeeds.
  std::vector<std::string> tokens;
  for (int i = 0; i < kConnections; ++i) {
    auto client = clientOf(ports[static_cast<std::size_t>(i) % ports.size()]);
    tokens.push_back(
        registered(*client, "load" + std::to_string(i), runHub({"invite", "--db", db})));
  }
  std::vector<Worker> workers(kConnections);
  std::atomic<bool> stop{false};
  std::vector<std::thread> threads;
  for (int w = 0; w < kConnections; ++w) {
    threads.emplace_back([&, w] {
      Worker& me = workers[w];
      auto client = clientOf(ports[static_cast<std::size_t>(w) % ports.size()]);
      const std::string& token = tokens[static_cast<std::size_t>(w)];
      if (token.empty()) {
        ++me.failures;
        return;
      }
      const httplib::Headers auth{{"Authorization", "Bearer " + token}};
      std::int64_t cursor = 0;
      for (long i = 0; !stop; ++i) {
        const auto start = Clock::now();
        httplib::Result res{nullptr, httplib::Error::Unknown};
        if (i % 2 == 0) {
          json::object record{{"id", "r" + std::to_string(i)},
                              {"blob", "v1." + std::string(400, 'x')},
                              {"updated", i},
                              {"deleted", false}};
          json::object body{{"items", json::array{record}}};
          res = client->Post("/v1/sync/vault", auth, json::serialize(body), "application/json");
          if (res && res->status == 200) ++me.pushed;
        } else {
          res = client->Get("/v1/sync/vault?since=" + std::to_string(cursor) + "&limit=500", auth);
          if (res && res->status == 200) {
            cursor = json::parse(res->body).at("cursor").to_number<std::int64_t>();
          }
        }
        if (!res || res->status != 200) ++me.failures;
        me.latencies.push_back(
            std::chrono::duration<double, std::milli>(Clock::now() - start).count());
      }
      // Every record pushed must be there.
      std::int64_t since = 0;
      for (;;) {
        auto res =
            client->Get("/v1/sync/vault?since=" + std::to_string(since) + "&limit=500", auth);
        if (!res || res->status != 200) {
          ++me.failures;
          break;
        }
        const json::value page = json::parse(res->body);
        me.found += static_cast<long>(page.at("items").as_array().size());
        if (!page.at("more").as_bool()) break;
        since = page.at("cursor").to_number<std::int64_t>();
      }
    });
  }
  const auto begin = Clock::now();
  std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
  stop = true;
  const double elapsed = std::chrono::duration<double>(Clock::now() - begin).count();
  for (auto& t : threads) t.join();

  std::vector<double> all;
  Figures f;
  f.name = name;
  long pushed = 0, found = 0;
  for (const Worker& w : workers) {
    all.insert(all.end(), w.latencies.begin(), w.latencies.end());
    f.failures += w.failures;
    pushed += w.pushed;
    found += w.found;
  }
  std::sort(all.begin(), all.end());
  const auto at = [&](double p) {
    return all.empty() ? 0 : all[static_cast<std::size_t>(p * static_cast<double>(all.size() - 1))];
  };
  f.perSecond = static_cast<double>(all.size()) / elapsed;
  f.median = at(0.5);
  f.p99 = at(0.99);
  f.lost = pushed != found;
  return f;
}

// An account holding `kFirstSyncRecords` records that another device pushed; its token.
std::string seeded(const std::string& db, int port) {
  auto client = clientOf(port);
  const std::string token = registered(*client, "first", runHub({"invite", "--db", db}));
  const httplib::Headers auth{{"Authorization", "Bearer " + token}};
  for (int n = 0; n < kFirstSyncRecords; n += 100) {
    json::array items;
    for (int i = n; i < n + 100; ++i) {
      items.push_back(json::object{{"id", "e" + std::to_string(i)},
                                   {"blob", "v1." + std::string(300, 'y')},
                                   {"updated", 1}});
    }
    client->Post("/v1/sync/vault", auth, json::serialize(json::object{{"items", items}}),
                 "application/json");
  }
  return token;
}

// Seconds a new device takes to pull all of them, a page of 500 at a time as the app does, on a
// fresh connection as a new device opens one; -1 when it failed.
double firstSync(int port, const std::string& token) {
  const httplib::Headers auth{{"Authorization", "Bearer " + token}};
  auto device = clientOf(port);
  const auto begin = Clock::now();
  std::int64_t since = 0;
  std::size_t got = 0;
  for (;;) {
    auto res = device->Get("/v1/sync/vault?since=" + std::to_string(since) + "&limit=500", auth);
    if (!res || res->status != 200) return -1;
    const json::value page = json::parse(res->body);
    got += page.at("items").as_array().size();
    if (!page.at("more").as_bool()) break;
    since = page.at("cursor").to_number<std::int64_t>();
  }
  const double took = std::chrono::duration<double>(Clock::now() - begin).count();
  return got < kFirstSyncRecords ? -1 : took;
}

int run(double seconds) {
  TempDir tmp;
  std::string whyNot;
  auto* postgres = testkit::PostgresServer::shared(&whyNot);
  if (postgres == nullptr) {
    std::cerr << whyNot << "\n";
    return 1;
  }
  const auto cert = tmp / "cert.pem";
  const auto key = tmp / "key.pem";
  makeSelfSignedCertificate(cert, key, {"127.0.0.1"});
  // All connections come from 127.0.0.1, past the hub's cap per address; twice as many, as a
  // connection that the hub has just closed may still count when its client opens the next.
  const std::vector<std::string> common = {"--cert",
                                           cert.string(),
                                           "--key",
                                           key.string(),
                                           "--connections-per-address",
                                           std::to_string(2 * kConnections)};

  // The first sync is timed before the load runs: after them the server is busy for a minute
  // or more with their databases (vacuum, checkpoints), which would slow only the PostgreSQL
  // side of a comparison that is meant for a quiet hub.
  const std::string syncSqlite = (tmp / "sync.db").string();
  const std::string syncPostgres = postgres->newDatabase();
  bool ok = true;
  double onSqlite = -1, onPostgres = -1;
  {
    HubProcess sqliteHub(syncSqlite, common);
    HubProcess postgresHub(syncPostgres, common);
    const std::string sqliteToken = seeded(syncSqlite, sqliteHub.port());
    const std::string postgresToken = seeded(syncPostgres, postgresHub.port());
    // The best of ten each, the engines taking turns: on a shared machine single runs of a
    // tenth of a second vary more than the engines do, and the load changes from one minute to
    // the next, so each engine is timed under the same conditions as the other.
    const auto keepBest = [&ok](double& best, double took) {
      if (took < 0) ok = false;
      if (took >= 0 && (best < 0 || took < best)) best = took;
    };
    for (int round = 0; round < 10; ++round) {
      keepBest(onSqlite, firstSync(sqliteHub.port(), sqliteToken));
      keepBest(onPostgres, firstSync(postgresHub.port(), postgresToken));
    }
  }

  std::vector<Figures> figures;
  const std::string sqliteDb = (tmp / "hub.db").string();
  {
    HubProcess hub(sqliteDb, common);
    figures.push_back(load("1 SQLite hub", sqliteDb, {hub.port()}, seconds));
  }
  {
    const std::string db = postgres->newDatabase();
    HubProcess hub(db, common);
    figures.push_back(load("1 PostgreSQL hub", db, {hub.port()}, seconds));
  }
  {
    const std::string db = postgres->newDatabase();
    // The same number of database connections in all as the single hub has.
    std::vector<std::string> half = common;
    half.insert(half.end(), {"--pool-size", "8"});
    HubProcess a(db, half);
    HubProcess b(db, half);
    figures.push_back(load("2 PostgreSQL hubs", db, {a.port(), b.port()}, seconds));
  }
  std::cout << kConnections << " keep-alive connections, " << seconds
            << " s each, half pushes of one record, half pulls\n";
  for (const Figures& f : figures) {
    std::cout << std::left << std::setw(20) << f.name << std::right << std::fixed
              << std::setprecision(0) << std::setw(8) << f.perSecond << " req/s  median "
              << std::setprecision(1) << f.median << " ms  p99 " << f.p99 << " ms  failed "
              << f.failures << (f.lost ? "  LOST RECORDS" : "  none lost") << "\n";
    ok = ok && f.failures == 0 && !f.lost;
  }
  std::cout << "2 PostgreSQL hubs / 1 SQLite hub: " << std::setprecision(2)
            << figures[2].perSecond / figures[0].perSecond << "x\n";
  std::cout << "first sync of " << kFirstSyncRecords << " records: SQLite " << std::setprecision(3)
            << onSqlite << " s, PostgreSQL " << onPostgres << " s (" << std::setprecision(2)
            << onPostgres / onSqlite << "x)\n";

  return ok && onSqlite > 0 && onPostgres > 0 ? 0 : 1;
}

}  // namespace
}  // namespace tainik

int main(int argc, char** argv) { return tainik::run(argc > 1 ? std::stod(argv[1]) : 60.0); }
