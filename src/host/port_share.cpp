/*
 * Carries port-sharing messages between programs over Unix datagram sockets kept in one directory.
 * A sender lists a window class's sockets by their name prefix and sends each one a 12-byte
 * datagram without waiting. A CPortShareSocket binds its own name, drains its queue through
 * Receive and deletes its file when destroyed. A send that meets a refused connection deletes that
 * socket file, so the next send prunes listeners that have died.
 */
#include "host/port_share.h"

#include <errno.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <system_error>

#include "host/config_dir.h"

namespace fs = std::filesystem;

const char* const kPortUserClasses[2] = {"TFormHlav", "TMainForm"};

namespace {

// Three 32-bit words: the marker, the port and the code. Receive drops datagrams of any other
// length.
constexpr size_t kMessageBytes = 12;

bool SocketAddress(const fs::path& path, sockaddr_un& address) {
  std::memset(&address, 0, sizeof address);
  address.sun_family = AF_UNIX;
  const std::string text = path.string();
  // sun_path must also hold the terminating NUL, so a path that fills it exactly is refused rather
  // than cut to another name.
  if (text.size() >= sizeof address.sun_path) return false;
  std::memcpy(address.sun_path, text.c_str(), text.size() + 1);
  return true;
}

void PutWord(uint8_t* bytes, uint32_t value) {
  // Little-endian whatever the host order: 0x8309 is written as 09 83 00 00.
  for (int i = 0; i < 4; ++i) bytes[i] = static_cast<uint8_t>(value >> (8 * i));
}

uint32_t GetWord(const uint8_t* bytes) {
  // Only bytes[3] is widened before its shift, because a 24-bit shift of an int could reach the
  // sign bit.
  return bytes[0] | bytes[1] << 8 | bytes[2] << 16 | static_cast<uint32_t>(bytes[3]) << 24;
}

}  // namespace

fs::path PortShareDirectory() {
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  // An empty XDG_RUNTIME_DIR counts as unset.
  if (runtime && *runtime) return fs::path(runtime) / "rizavazi-portshare";
  return ConfigDirectory() / "portshare";
}

std::vector<fs::path> PortShareSockets(const std::string& windowClass) {
  std::vector<fs::path> sockets;
  std::error_code ec;
  const std::string prefix = windowClass + ".";
  // With the error_code overload, a missing directory gives an empty range instead of an
  // exception.
  for (const auto& entry : fs::directory_iterator(PortShareDirectory(), ec)) {
    const std::string name = entry.path().filename().string();
    // rfind at 0 is a prefix test. "TMainForm.4711" matches the prefix "TMainForm.", while a bare
    // "TMainForm." does not.
    if (name.rfind(prefix, 0) == 0 && name.size() > prefix.size()) sockets.push_back(entry.path());
  }
  std::sort(sockets.begin(), sockets.end());
  return sockets;
}

int SendPortShare(const fs::path& socketPath, const TPortShareMessage& message) {
  sockaddr_un address;
  if (!SocketAddress(socketPath, address)) return 1;
  const int fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return 1;
  uint8_t bytes[kMessageBytes];
  PutWord(bytes, kPortShareMessage);
  PutWord(bytes + 4, message.port);
  PutWord(bytes + 8, message.code);
  const ssize_t sent = sendto(fd, bytes, sizeof bytes, MSG_DONTWAIT | MSG_NOSIGNAL,
                              reinterpret_cast<const sockaddr*>(&address), sizeof address);
  // errno is saved before close, which may change it.
  const int error = errno;
  close(fd);
  if (sent == static_cast<ssize_t>(sizeof bytes)) return 0;
  // A refused connection means the file exists but no one has it bound, so it is stale. Any other
  // failure, such as a full queue, only drops this message.
  if (error == ECONNREFUSED) {
    std::error_code ec;
    fs::remove(socketPath, ec);
    return 2;
  }
  return 1;
}

void SendPortShareToClasses(const std::vector<std::string>& windowClasses, const TPortShareMessage& message) {
  for (const std::string& windowClass : windowClasses)
    for (const fs::path& socketPath : PortShareSockets(windowClass)) SendPortShare(socketPath, message);
}

CPortShareSocket::~CPortShareSocket() {
  // A socket that never opened owns no file, so nothing is removed.
  if (fd_ < 0) return;
  close(fd_);
  std::error_code ec;
  fs::remove(path_, ec);
}

bool CPortShareSocket::Open(const std::string& windowClass) {
  std::error_code ec;
  const fs::path dir = PortShareDirectory();
  fs::create_directories(dir, ec);
  path_ = dir / (windowClass + "." + std::to_string(getpid()));
  sockaddr_un address;
  if (!SocketAddress(path_, address)) return false;
  fs::remove(path_, ec);  // left behind by an earlier process with the same id
  fd_ = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd_ < 0) return false;
  // bind fails on an existing path, so the removal above must come first. On failure fd_ is reset,
  // so the destructor neither closes nor removes anything.
  if (bind(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    close(fd_);
    fd_ = -1;
    return false;
  }
  return true;
}

std::optional<TPortShareMessage> CPortShareSocket::Receive() {
  if (fd_ < 0) return std::nullopt;
  for (;;) {
    uint8_t bytes[64];
    // The buffer is larger than a message, so a longer datagram shows its true length and is
    // skipped instead of being cut to 12 bytes and accepted.
    const ssize_t n = recv(fd_, bytes, sizeof bytes, MSG_DONTWAIT);
    // Any error, including an empty queue, ends the loop with no message.
    if (n < 0) return std::nullopt;
    // A skipped datagram has already been consumed, so the loop goes on to the next one.
    if (n != static_cast<ssize_t>(kMessageBytes) || GetWord(bytes) != kPortShareMessage) continue;
    return TPortShareMessage{GetWord(bytes + 4), GetWord(bytes + 8)};
  }
}
