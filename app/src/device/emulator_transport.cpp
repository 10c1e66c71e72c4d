// emulator_transport.cpp: feature reports to the board emulator, one 66-byte frame each way
// (framing in firmware/verifier/host/emulator_protocol.h).
#include "device/emulator_transport.h"

#include <sys/socket.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>

#include "core/crypto/secret.h"
#include "emulator_protocol.h"

namespace halyx {
namespace {

// A frame is one operation byte followed by the whole 65-byte report, so each memcpy of a report
// into or out of a frame fits.
static_assert(HV_EMU_REPORT_SIZE == kDeviceReportSize);

using Frame = std::array<std::uint8_t, HV_EMU_FRAME_SIZE>;

bool sendAll(int fd, const Frame& frame) {
  std::size_t done = 0;
  while (done < frame.size()) {
    // MSG_NOSIGNAL makes a closed emulator return an error instead of raising SIGPIPE. A send
    // timeout also returns an error and so gives false.
    const ssize_t wrote = ::send(fd, frame.data() + done, frame.size() - done, MSG_NOSIGNAL);
    if (wrote < 0 && errno == EINTR) continue;
    if (wrote <= 0) return false;
    done += static_cast<std::size_t>(wrote);
  }
  return true;
}

bool receiveAll(int fd, Frame& frame) {
  std::size_t done = 0;
  while (done < frame.size()) {
    const ssize_t got = ::read(fd, frame.data() + done, frame.size() - done);
    if (got < 0 && errno == EINTR) continue;
    // A read of 0 means the emulator closed the connection. A timed-out read returns an error.
    // Both give false.
    if (got <= 0) return false;
    done += static_cast<std::size_t>(got);
  }
  return true;
}

class EmulatorTransport : public DeviceTransport {
 public:
  explicit EmulatorTransport(int fd) : fd_(fd) {}
  ~EmulatorTransport() override { ::close(fd_); }
  EmulatorTransport(const EmulatorTransport&) = delete;
  EmulatorTransport& operator=(const EmulatorTransport&) = delete;

  bool sendFeatureReport(const DeviceReport& report) override {
    Frame reply{};
    return exchange(HV_EMU_OP_SET_FEATURE, report, reply);
  }

  bool getFeatureReport(DeviceReport& report) override {
    Frame reply{};
    // Reply byte 0 is the emulator's status, and byte 1 must repeat the requested report id. The
    // report itself is reply bytes 1 to 65.
    const bool done = exchange(HV_EMU_OP_GET_FEATURE, report, reply) && reply[1] == report[0];
    // The report is cleared first, so a failed read leaves zeros rather than the request.
    report.fill(0);
    if (done) std::memcpy(report.data(), reply.data() + 1, report.size());
    secureWipe(reply.data(), reply.size());
    return done;
  }

 private:
  // One frame out, one back; true when the emulator did what was asked.
  bool exchange(std::uint8_t operation, const DeviceReport& report, Frame& reply) {
    Frame request{};
    request[0] = operation;
    std::memcpy(request.data() + 1, report.data(), report.size());
    const bool sent = sendAll(fd_, request);
    secureWipe(request.data(), request.size());
    // Each exchange reads exactly one full reply frame, which keeps requests and replies in step
    // on the stream.
    return sent && receiveAll(fd_, reply) && reply[0] == HV_EMU_DONE;
  }

  int fd_;
};

}  // namespace

std::unique_ptr<DeviceTransport> openEmulatorDevice(const std::string& socketPath) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // sun_path must keep room for its terminating zero, which the zero-initialised address supplies.
  if (socketPath.size() >= sizeof address.sun_path) return nullptr;
  std::memcpy(address.sun_path, socketPath.data(), socketPath.size());
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return nullptr;
  // An emulator that stops answering counts as a board pulled out, not as a hung program.
  const timeval limit{5, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd);
    return nullptr;
  }
  // The transport now owns the descriptor and closes it when destroyed.
  return std::make_unique<EmulatorTransport>(fd);
}

}  // namespace halyx
