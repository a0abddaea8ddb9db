// closed_port() with POSIX sockets (model_fixtures.h).
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <vector>

#include "testing/model_fixtures.h"

namespace orvalis::test {

int closed_port() {
  // Bound and never listened on: connections are refused. The socket stays open
  // until the test program ends, so no other server on this machine (another test
  // running beside this one) can take the port meanwhile, and no client's own
  // outgoing port can be this one (a socket connected to itself).
  static std::vector<int> held;
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  held.push_back(fd);
  return ntohs(addr.sin_port);
}

}  // namespace orvalis::test
