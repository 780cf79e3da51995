#include "resolve.hpp"

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#endif

namespace qvx::cli {

Resolved resolve_ipv4(const std::string &host) {
#ifdef _WIN32
  static const bool started = [] {
    WSADATA d;
    return WSAStartup(MAKEWORD(2, 2), &d) == 0;
  }();
  if (!started) return {{}, "cannot start Windows Sockets"};
#endif
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo *list = nullptr;
  const int rc = ::getaddrinfo(host.c_str(), nullptr, &hints, &list);
  if (rc != 0 || list == nullptr) return {{}, "cannot resolve '" + host + "' to an IPv4 address"};
  char text[INET_ADDRSTRLEN] = {};
  const auto *in = reinterpret_cast<const sockaddr_in *>(list->ai_addr);
  const bool ok = ::inet_ntop(AF_INET, &in->sin_addr, text, sizeof text) != nullptr;
  ::freeaddrinfo(list);
  if (!ok) return {{}, "cannot resolve '" + host + "' to an IPv4 address"};
  return {text, {}};
}

}  // namespace qvx::cli
