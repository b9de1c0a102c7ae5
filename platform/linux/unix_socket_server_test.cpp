/*
 * Runs the socket server against real Unix sockets in a temp folder, with the test playing both
 * the server's loop and its peers on one thread. Accepting, reading and delayed writing happen
 * only while the test iterates GLib's main context, so each step that depends on them iterates
 * first. Peers records what the handlers report, and the tests compare that with what the raw
 * client descriptors see and with the files left on disk.
 */
#include "platform/linux/unix_socket_server.hpp"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <map>
#include <set>
#include <string>

#include "base/temp_dir.hpp"
#include "base/vault_error.hpp"
#include "platform/linux/testing/main_context.hpp"

namespace tainik {
namespace {

using testkit::iterateUntil;

int connectTo(const std::filesystem::path& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // The zeroed struct and the spare last byte keep the path terminated; a longer path would be cut
  // short silently.
  std::strncpy(address.sun_path, path.c_str(), sizeof(address.sun_path) - 1);
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

mode_t modeOf(const std::filesystem::path& path) {
  struct stat st {};
  ::lstat(path.c_str(), &st);
  return st.st_mode & 0777;
}

// The handlers capture this object, yet the tests destroy it before the server: that works because
// stop() drops connections without calling closed.
struct Peers {
  std::set<LocalServer::ConnectionId> open;
  std::map<LocalServer::ConnectionId, std::string> got;
  int closed = 0;
  LocalServer::Handlers handlers() {
    return {[this](auto id) { open.insert(id); },
            [this](auto id, std::string_view bytes) { got[id].append(bytes); },
            [this](auto id) {
              open.erase(id);
              ++closed;
            }};
  }
};

TEST(UnixSocketServer, ServesSeveralPeersOfThisUserPrivately) {
  TempDir tmp;
  const auto path = tmp.path() / "runtime" / "tainik" / "browser.sock";
  // Creates only "runtime", since listen() makes just the last folder, with a plain mkdir.
  std::filesystem::create_directories(path.parent_path().parent_path());
  UnixSocketServer server;
  Peers peers;
  server.listen(path, peers.handlers());
  EXPECT_EQ(modeOf(path.parent_path()), 0700u);
  EXPECT_EQ(modeOf(path), 0600u);

  // Succeeds before the server accepts, because the kernel queues the connection on the listening
  // socket.
  const int a = connectTo(path);
  const int b = connectTo(path);
  ASSERT_GE(a, 0);
  ASSERT_GE(b, 0);
  ASSERT_TRUE(iterateUntil([&] { return peers.open.size() == 2; }));
  ASSERT_EQ(::write(a, "from a", 6), 6);
  ASSERT_EQ(::write(b, "from b", 6), 6);
  ASSERT_TRUE(iterateUntil([&] { return peers.got.size() == 2; }));
  // Ids count up from 1 in the order of accepting, so the smallest in the set belongs to `a`,
  // which connected first.
  const auto first = *peers.open.begin();
  EXPECT_EQ(peers.got[first], "from a");

  // Larger than a socket buffer: it waits in memory and goes out as the peer reads.
  const std::string big(4 << 20, 'x');
  server.send(first, big);
  std::string read;
  char buffer[65536];
  while (read.size() < big.size()) {
    testkit::iteratePending();
    // Must not block: the server's remaining bytes go out on this same thread, in
    // iteratePending().
    const ssize_t n = ::recv(a, buffer, sizeof(buffer), MSG_DONTWAIT);
    if (n > 0) read.append(buffer, static_cast<std::size_t>(n));
  }
  EXPECT_EQ(read, big);

  ::close(b);
  ASSERT_TRUE(iterateUntil([&] { return peers.closed == 1; }));
  // Nothing is queued by now, so the descriptor closes within this call and the blocking recv
  // below returns.
  server.close(first);
  EXPECT_EQ(::recv(a, buffer, sizeof(buffer), 0), 0);  // closed by the server
  ::close(a);
  server.stop();
  EXPECT_FALSE(std::filesystem::exists(path));
}

TEST(UnixSocketServer, RefusesAPeerOfAnotherUser) {
  TempDir tmp;
  const auto path = tmp.path() / "tainik" / "browser.sock";
  // The kernel reports our own uid, which here stands for a stranger's.
  UnixSocketServer server(::geteuid() + 1);
  Peers peers;
  server.listen(path, peers.handlers());
  const int fd = connectTo(path);
  ASSERT_GE(fd, 0);
  char byte;
  // Closed at once: the end of the stream, where a peer let in would have nothing to read yet.
  EXPECT_TRUE(iterateUntil([&] { return ::recv(fd, &byte, 1, MSG_DONTWAIT) == 0; }));
  EXPECT_TRUE(peers.open.empty());
  ::close(fd);
}

TEST(UnixSocketServer, TakesOverALeftSocketButNotALiveOne) {
  TempDir tmp;
  const auto path = tmp.path() / "tainik" / "browser.sock";
  {
    // A socket file nobody listens at any more, as a crash leaves it.
    std::filesystem::create_directories(path.parent_path());
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof(address.sun_path) - 1);
    // Bound but not listened on, so a connect is refused and listen() replaces the file.
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
    ::close(fd);
  }
  ::chmod(path.parent_path().c_str(), 0755);
  UnixSocketServer server;
  Peers peers;
  server.listen(path, peers.handlers());
  EXPECT_EQ(modeOf(path.parent_path()), 0700u);  // closed to others again
  UnixSocketServer second;
  // The first server's backlog answers the probe without any iteration, and listen() throws before
  // it reaches unlink, so the live socket file stays.
  EXPECT_THROW(second.listen(path, peers.handlers()), VaultError);
  EXPECT_TRUE(std::filesystem::exists(path));

  // A folder that is a link to somewhere else is not used.
  const auto elsewhere = tmp.path() / "elsewhere";
  std::filesystem::create_directories(elsewhere);
  std::filesystem::create_directory_symlink(elsewhere, tmp.path() / "linked");
  UnixSocketServer third;
  // mkdir reports the link as existing; lstat, which does not follow it, then finds no folder.
  EXPECT_THROW(third.listen(tmp.path() / "linked" / "browser.sock", peers.handlers()), VaultError);
}

}  // namespace
}  // namespace tainik
