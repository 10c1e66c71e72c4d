// fake_tor.cpp: a stand-in for the tor executable in launcher tests. It reads the SocksPort of
// the torrc given with -f, records how it was started in "fake-tor.txt" in its working folder,
// then accepts connections on that port until it is stopped.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace {

int socksPort(const std::string& torrc) {
  std::ifstream in(torrc);
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("SocksPort 127.0.0.1:", 0) == 0) return std::atoi(line.c_str() + 20);
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3 || std::string(argv[1]) != "-f") return 2;
  const int port = socksPort(argv[2]);
  if (port <= 0) return 3;
  {
    std::ofstream record("fake-tor.txt");
    const char* libraries = std::getenv("LD_LIBRARY_PATH");
    record << "pid " << getpid() << "\n"
           << "args " << argv[1] << " " << argv[2] << "\n"
           << "cwd " << std::filesystem::current_path().string() << "\n"
           << "libraries " << (libraries ? libraries : "") << "\n"
           << "stdin " << (isatty(0) ? "tty" : "not a tty") << "\n";
  }
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  const int on = 1;
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || listen(fd, 8) != 0) {
    return 4;
  }
  while (true) {
    const int client = accept(fd, nullptr, nullptr);
    if (client >= 0) close(client);
  }
}
