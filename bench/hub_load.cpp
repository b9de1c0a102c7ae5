// tainik-hub under load on 127.0.0.1: 32 connections, each its own account, mixing pushes and
// pulls for a fixed time (60 s unless given in seconds as the first argument). Reports requests
// per second and latencies, and checks that no request failed and no pushed record was lost.
#include <httplib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <iostream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/json.hpp"
#include "base/temp_dir.hpp"
#include "tests/hub_process.hpp"

namespace tainik {
namespace {

using Clock = std::chrono::steady_clock;
constexpr int kConnections = 32;

struct Worker {
  std::vector<double> latencies;  // milliseconds
  long failures = 0;
  long pushed = 0;
  long found = 0;
};

int run(double seconds) {
  TempDir tmp;
  // All its connections come from 127.0.0.1, past the hub's cap per address. Twice as many, as
  // a connection that the hub has just closed may still count when its client opens the next.
  HubProcess hub(tmp / "hub", 2 * kConnections);
  const std::string host = "127.0.0.1";
  const int port = std::stoi(hub.url.substr(hub.url.rfind(':') + 1));
  std::vector<std::string> invites;
  for (int i = 0; i < kConnections; ++i) invites.push_back(hub.invite());

  std::vector<Worker> workers(kConnections);
  std::atomic<bool> stop{false};
  std::vector<std::thread> threads;
  for (int w = 0; w < kConnections; ++w) {
    threads.emplace_back([&, w] {
      Worker& me = workers[w];
      httplib::SSLClient client(host, port);
      client.enable_server_certificate_verification(false);  // loopback, our own hub
      client.set_keep_alive(true);
      const std::string key(64, static_cast<char>('a' + w % 6));
      json::object reg{{"login", "load" + std::to_string(w)}, {"password", key},
                       {"invite", invites[w]}, {"device", "load"}};
      auto res = client.Post("/v1/auth/register", json::serialize(reg), "application/json");
      if (!res || res->status != 200) {
        ++me.failures;
        return;
      }
      const std::string token(json::parse(res->body).at("token").as_string());
      const httplib::Headers auth{{"Authorization", "Bearer " + token}};
      std::int64_t cursor = 0;
      for (long i = 0; !stop; ++i) {
        const auto start = Clock::now();
        if (i % 2 == 0) {
          json::object record{{"id", "r" + std::to_string(i)},
                              {"blob", "v1." + std::string(400, 'x')},
                              {"updated", i},
                              {"deleted", false}};
          json::object body{{"items", json::array{record}}};
          res = client.Post("/v1/sync/vault", auth, json::serialize(body), "application/json");
          if (res && res->status == 200) ++me.pushed;
        } else {
          res = client.Get("/v1/sync/vault?since=" + std::to_string(cursor) + "&limit=500", auth);
          if (res && res->status == 200) {
            cursor = json::parse(res->body).at("cursor").to_number<std::int64_t>();
          }
        }
        if (!res || res->status != 200) ++me.failures;
        me.latencies.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
      }
      // Every record pushed must be there.
      std::int64_t since = 0;
      for (;;) {
        res = client.Get("/v1/sync/vault?since=" + std::to_string(since) + "&limit=500", auth);
        if (!res || res->status != 200) {
          ++me.failures;
          break;
        }
        const json::value page = json::parse(res->body);
        for (const json::value& item : page.at("items").as_array()) {
          if (item.at("id").as_string() != "_meta") ++me.found;
        }
        if (!page.at("more").as_bool()) break;
        since = page.at("cursor").to_number<std::int64_t>();
      }
    });
  }
  const auto begin = Clock::now();
  std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
  stop = true;
  for (auto& t : threads) t.join();
  const double elapsed = std::chrono::duration<double>(Clock::now() - begin).count();

  std::vector<double> all;
  long failures = 0, pushed = 0, found = 0;
  for (const Worker& w : workers) {
    all.insert(all.end(), w.latencies.begin(), w.latencies.end());
    failures += w.failures;
    pushed += w.pushed;
    found += w.found;
  }
  std::sort(all.begin(), all.end());
  const auto at = [&](double p) { return all.empty() ? 0 : all[std::size_t(p * (all.size() - 1))]; };
  std::cout << kConnections << " connections, " << elapsed << " s: " << all.size() << " requests, "
            << all.size() / elapsed << " per second; latency median " << at(0.5) << " ms, p99 "
            << at(0.99) << " ms, max " << at(1.0) << " ms\n"
            << "failed requests: " << failures << "; records pushed " << pushed << ", found "
            << found << (pushed == found ? " (none lost)" : " (LOST RECORDS)") << "\n";
  return failures == 0 && pushed == found ? 0 : 1;
}

}  // namespace
}  // namespace tainik

int main(int argc, char** argv) { return tainik::run(argc > 1 ? std::stod(argv[1]) : 60.0); }
