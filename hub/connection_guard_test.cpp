#include "hub/connection_guard.hpp"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <openssl/ssl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "base/temp_dir.hpp"
#include "hub/certificate.hpp"
#include "hub/testing/hub_test_support.hpp"
#include "hub/testing/raw_client.hpp"

namespace tainik {
namespace {

using testkit::ManualClock;
using testkit::RawClient;

const std::string kPing = "GET /ping HTTP/1.1\r\nHost: hub\r\n\r\n";

class ConnectionGuardTest : public ::testing::Test {
 protected:
  ConnectionGuardTest() {
    makeSelfSignedCertificate(dir_ / "cert.pem", dir_ / "key.pem", {"127.0.0.1"});
    server_ = std::make_unique<httplib::SSLServer>((dir_ / "cert.pem").c_str(),
                                                   (dir_ / "key.pem").c_str());
    guard_.protect(*server_);
    server_->Get("/ping", [this](const httplib::Request& req, httplib::Response& res) {
      guard_.handling(req);
      res.set_content("pong", "text/plain");
    });
    server_->Get("/hold", [this](const httplib::Request& req, httplib::Response& res) {
      guard_.handling(req);
      entered_.set_value();
      release_.get_future().wait();
      res.set_content("done", "text/plain");
    });
    port_ = server_->bind_to_any_port("127.0.0.1");
    listener_ = std::thread([this] { server_->listen_after_bind(); });
    while (!server_->is_running()) std::this_thread::yield();
  }
  ~ConnectionGuardTest() override {
    server_->stop();
    listener_.join();
  }

  // An ordinary client from 127.0.0.1, as the app makes its requests.
  int ping() {
    httplib::SSLClient client("127.0.0.1", port_);
    client.enable_server_certificate_verification(false);
    client.set_connection_timeout(2);
    client.set_read_timeout(2);
    auto res = client.Get("/ping");
    return res ? res->status : -1;
  }

  TempDir dir_;
  ManualClock clock_;
  ConnectionGuard guard_{clock_, ConnectionLimits{}};
  std::unique_ptr<httplib::SSLServer> server_;
  int port_ = 0;
  std::thread listener_;
  std::promise<void> entered_;
  std::promise<void> release_;
};

TEST_F(ConnectionGuardTest, SilentAndSlowClientsLeaveThreadsForOthers) {
  const int cap = static_cast<int>(ConnectionLimits{}.perAddress);
  // Silent TCP connections from one address, and TLS connections from another that stop in
  // the middle of their headers: with httplib's eight threads, far fewer stopped everyone.
  std::vector<std::unique_ptr<RawClient>> attackers;
  for (int i = 0; i < 2 * cap; ++i) {
    attackers.push_back(std::make_unique<RawClient>("127.0.0.2", port_));
  }
  // All at once, as an attacker would: one after the other, each would wait for the last.
  std::vector<std::future<bool>> handshakes;
  for (int i = 0; i < 2 * cap; ++i) {
    attackers.push_back(std::make_unique<RawClient>("127.0.0.3", port_));
    handshakes.push_back(std::async(std::launch::async, [slow = attackers.back().get()] {
      return slow->handshake() && slow->send("GET /ping HTTP/1.1\r\nHo");
    }));
  }
  int held = 0;
  for (auto& handshake : handshakes) held += handshake.get() ? 1 : 0;
  EXPECT_EQ(held, cap) << "connections past the cap are closed at once";
  EXPECT_LE(guard_.openFrom("127.0.0.2"), static_cast<std::size_t>(cap));

  // A functional bound, not a benchmark: starved, the request would not be answered at all.
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(ping(), 200);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
}

TEST_F(ConnectionGuardTest, ARequestMustArriveInTimeButAnsweringAndKeepAliveAreNotCut) {
  RawClient slow("127.0.0.2", port_);
  ASSERT_TRUE(slow.handshake());
  ASSERT_TRUE(slow.send("GET /ping HTTP/1.1\r\nHo"));
  RawClient kept("127.0.0.3", port_);
  ASSERT_TRUE(kept.handshake());
  ASSERT_TRUE(kept.send(kPing));
  ASSERT_TRUE(kept.receive("pong"));
  auto held = std::async(std::launch::async, [&] {
    httplib::SSLClient client("127.0.0.1", port_);
    client.enable_server_certificate_verification(false);
    auto res = client.Get("/hold");
    return res ? res->status : -1;
  });
  entered_.get_future().wait();

  // Each answer gives a kept-alive connection the full time again for its next request.
  clock_.advance(6);
  guard_.sweep();
  ASSERT_TRUE(kept.send(kPing));
  EXPECT_TRUE(kept.receive("pong"));
  clock_.advance(6);
  guard_.sweep();
  EXPECT_TRUE(slow.closedByServer()) << "headers not in within 10 s";
  ASSERT_TRUE(kept.send(kPing));
  EXPECT_TRUE(kept.receive("pong"));

  // A request being answered is never cut, however long the answer takes.
  clock_.advance(600);
  guard_.sweep();
  release_.set_value();
  EXPECT_EQ(held.get(), 200);
  EXPECT_TRUE(kept.closedByServer()) << "idle past the deadline";
}

}  // namespace
}  // namespace tainik
