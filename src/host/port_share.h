#pragma once
// Programs on one PC that use the same serial ports tell each other when a
// port is wanted or freed, and a test station may ask a program to write a
// calibration value into the next unit. Each program window listens on a Unix
// datagram socket named <WindowClass>.<pid> in the port-sharing directory;
// a message is three little-endian 32-bit words: 0x8309, port, code. Senders
// never wait: a full queue drops the message, a socket without a listener is
// stale and is removed.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

constexpr uint32_t kPortShareMessage = 0x8309;

// Codes of the message.
enum : uint32_t {
  PORT_WANTED = 0x7FFFFFA2,     // the sender failed to open the port and tries again in 800 ms
  PORT_FREED = 0x7FFFFFA4,      // the sender has closed the port
  UNIT_CALIBRATE = 0x7FFFFFB0,  // connect (toggle) and write the calibration value given as the port
};

// The window classes that receive PORT_WANTED and PORT_FREED, in this order.
extern const char* const kPortUserClasses[2];  // "TFormHlav", "TMainForm"

struct TPortShareMessage {
  uint32_t port = 0;
  uint32_t code = 0;
};

// $XDG_RUNTIME_DIR/rizavazi-portshare, or <config>/portshare without it.
std::filesystem::path PortShareDirectory();

// The listening sockets of one window class ("TFormHlav.*"), in name order.
std::vector<std::filesystem::path> PortShareSockets(const std::string& windowClass);

// Sends one message to one socket without waiting; 0 sent, 1 dropped (queue
// full or no such socket), 2 stale socket removed.
int SendPortShare(const std::filesystem::path& socket, const TPortShareMessage& message);

// Sends to every socket of each class, class by class, in the order given.
void SendPortShareToClasses(const std::vector<std::string>& windowClasses, const TPortShareMessage& message);

// One window's listening socket; removed when the object goes.
class CPortShareSocket {
 public:
  CPortShareSocket() = default;
  ~CPortShareSocket();
  CPortShareSocket(const CPortShareSocket&) = delete;
  CPortShareSocket& operator=(const CPortShareSocket&) = delete;

  // Binds <dir>/<windowClass>.<pid>; false when that is not possible.
  bool Open(const std::string& windowClass);
  int Fd() const { return fd_; }
  const std::filesystem::path& Path() const { return path_; }
  // The next waiting message, without blocking; datagrams of another shape are skipped.
  std::optional<TPortShareMessage> Receive();

 private:
  int fd_ = -1;
  std::filesystem::path path_;
};
