// closed_port() with Windows sockets (model_fixtures.h).
#include <winsock2.h>

#include <vector>

#include "testing/model_fixtures.h"

namespace orvalis::test {

int closed_port() {
  // Bound and never listened on: connections are refused. The socket stays open
  // until the test program ends, so no other server on this machine can take the
  // port meanwhile. Exclusive use: on Windows another socket could otherwise bind
  // the same port with SO_REUSEADDR.
  static const bool started = [] {
    WSADATA data;
    return WSAStartup(MAKEWORD(2, 2), &data) == 0;
  }();
  static std::vector<SOCKET> held;
  if (!started) return 0;
  const SOCKET s = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  BOOL exclusive = TRUE;
  ::setsockopt(s, SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&exclusive), sizeof exclusive);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  int len = sizeof addr;
  ::getsockname(s, reinterpret_cast<sockaddr*>(&addr), &len);
  held.push_back(s);
  return ntohs(addr.sin_port);
}

}  // namespace orvalis::test
