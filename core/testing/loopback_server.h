// Test-only: a TCP server on 127.0.0.1 or ::1 (an unused port picked by the
// system) that runs on its own thread until destroyed. What it does with a
// connection is the mode:
//   silent   listens but never accepts: a client's handshake gets no answer
//   reset    accepts and resets the connection at once
//   hold     accepts and keeps connections open until the client closes them
//            or release() resets them; later connections are reset at once
//   handler  accepts and hands each connection to a function (one at a time)
// A server may listen on several ports at once (all served by one thread).
// ClosedPort reserves a port that refuses every connection.
#pragma once

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace brimvale::testing {

#ifdef _WIN32
using socket_t = SOCKET;
inline constexpr socket_t kNoSocket = INVALID_SOCKET;
inline void close_socket(socket_t s) { closesocket(s); }
inline int poll_sockets(pollfd* p, std::size_t n, int ms) { return WSAPoll(p, static_cast<ULONG>(n), ms); }
inline void start_sockets() {
  static std::once_flag once;
  std::call_once(once, [] {
    WSADATA d;
    WSAStartup(MAKEWORD(2, 2), &d);
  });
}
#else
using socket_t = int;
inline constexpr socket_t kNoSocket = -1;
inline void close_socket(socket_t s) { ::close(s); }
inline int poll_sockets(pollfd* p, std::size_t n, int ms) { return ::poll(p, n, ms); }
inline void start_sockets() {}
#endif

enum class Loopback { v4, v6 };

// A socket bound to the loopback address on a port the system picks; kNoSocket
// when the address family is not available here.
inline socket_t bind_loopback(Loopback family, std::uint16_t& port) {
  start_sockets();
  port = 0;
  socket_t s = ::socket(family == Loopback::v4 ? AF_INET : AF_INET6, SOCK_STREAM, 0);
  if (s == kNoSocket) return kNoSocket;
  sockaddr_storage ss{};
  socklen_t len;
  if (family == Loopback::v4) {
    auto* a = reinterpret_cast<sockaddr_in*>(&ss);
    a->sin_family = AF_INET;
    a->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    len = sizeof(sockaddr_in);
  } else {
    auto* a = reinterpret_cast<sockaddr_in6*>(&ss);
    a->sin6_family = AF_INET6;
    a->sin6_addr = in6addr_loopback;
    len = sizeof(sockaddr_in6);
  }
  if (::bind(s, reinterpret_cast<sockaddr*>(&ss), len) != 0 ||
      ::getsockname(s, reinterpret_cast<sockaddr*>(&ss), &len) != 0) {
    close_socket(s);
    return kNoSocket;
  }
  port = ntohs(family == Loopback::v4 ? reinterpret_cast<sockaddr_in*>(&ss)->sin_port
                                      : reinterpret_cast<sockaddr_in6*>(&ss)->sin6_port);
  return s;
}

// A bound port with no listener: connections to it are refused. Holding the
// socket keeps any other program from taking the port meanwhile.
class ClosedPort {
 public:
  explicit ClosedPort(Loopback family = Loopback::v4) : s_(bind_loopback(family, port_)) {}
  ~ClosedPort() {
    if (s_ != kNoSocket) close_socket(s_);
  }
  ClosedPort(const ClosedPort&) = delete;
  ClosedPort& operator=(const ClosedPort&) = delete;
  bool ok() const { return s_ != kNoSocket; }
  std::uint16_t port() const { return port_; }

 private:
  std::uint16_t port_ = 0;
  socket_t s_;
};

class LoopbackServer {
 public:
  enum class Mode { silent, reset, hold, handler };

  LoopbackServer(Loopback family, Mode mode, std::function<void(socket_t)> handler = {}, std::size_t ports = 1)
      : mode_(mode), handler_(std::move(handler)) {
    for (std::size_t i = 0; i < ports; ++i) {
      std::uint16_t port = 0;
      socket_t s = bind_loopback(family, port);
      if (s == kNoSocket) return;
      listeners_.push_back(s);
      ports_.push_back(port);
      if (::listen(s, 64) != 0) return;
    }
    ok_ = true;
    thread_ = std::thread([this] { loop(); });
  }
  ~LoopbackServer() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    for (socket_t s : held_) close_socket(s);
    for (socket_t s : listeners_) close_socket(s);
  }
  LoopbackServer(const LoopbackServer&) = delete;
  LoopbackServer& operator=(const LoopbackServer&) = delete;

  bool ok() const { return ok_; }
  std::uint16_t port(std::size_t i = 0) const { return ports_.at(i); }
  std::size_t accepted() const { return accepted_.load(); }
  // Hold mode: resets every held connection and every later one.
  void release() { release_ = true; }

 private:
  static void reset_connection(socket_t c) {
    linger l{};
    l.l_onoff = 1;
    l.l_linger = 0;
    ::setsockopt(c, SOL_SOCKET, SO_LINGER, reinterpret_cast<const char*>(&l), sizeof l);
    close_socket(c);
  }

  void loop() {
#ifndef _WIN32
    // A client that went away makes a write fail with EPIPE here rather than
    // stop the test program; the code under test gets no such protection.
    sigset_t pipe;
    sigemptyset(&pipe);
    sigaddset(&pipe, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe, nullptr);
#endif
    while (!stop_) {
      if (release_) {
        for (socket_t s : held_) reset_connection(s);
        held_.clear();
      }
      std::vector<pollfd> fds;
      const std::size_t listening = mode_ != Mode::silent ? listeners_.size() : 0;
      for (std::size_t i = 0; i < listening; ++i) fds.push_back(pollfd{listeners_[i], POLLIN, 0});
      for (socket_t s : held_) fds.push_back(pollfd{s, POLLIN, 0});
      if (fds.empty()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        continue;
      }
      if (poll_sockets(fds.data(), fds.size(), 20) <= 0) continue;
      for (std::size_t i = listening; i < fds.size(); ++i) {
        if (fds[i].revents == 0) continue;
        char buf[4096];
        const auto n = ::recv(fds[i].fd, buf, sizeof buf, 0);
        if (n <= 0) {
          close_socket(fds[i].fd);
          held_.erase(std::find(held_.begin(), held_.end(), fds[i].fd));
        }
      }
      for (std::size_t i = 0; i < listening; ++i) {
        if ((fds[i].revents & POLLIN) != 0) accept_one(listeners_[i]);
      }
    }
  }

  void accept_one(socket_t listener) {
    socket_t c = ::accept(listener, nullptr, nullptr);
    if (c == kNoSocket) return;
    ++accepted_;
    if (mode_ == Mode::reset || (mode_ == Mode::hold && release_)) {
      reset_connection(c);
    } else if (mode_ == Mode::hold) {
      held_.push_back(c);
    } else {
      if (handler_) handler_(c);
      close_socket(c);
    }
  }

  Mode mode_;
  std::function<void(socket_t)> handler_;
  std::vector<socket_t> listeners_;
  std::vector<std::uint16_t> ports_;
  bool ok_ = false;
  std::vector<socket_t> held_;
  std::atomic<std::size_t> accepted_{0};
  std::atomic<bool> release_{false};
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

}  // namespace brimvale::testing
