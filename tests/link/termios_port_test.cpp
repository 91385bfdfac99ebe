// The termios port on real pseudo-terminals, the COM number mapping and the
// list of present ports.

#include "link/termios_port.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <time.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "host/com_ports.h"
#include "host/port_description.h"
#include "link/link_session.h"
#include "pty.h"
#include "tests/support/session_access.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// Each test gets a fresh directory under /tmp, exported as RIZAVAZI_HOME, with an empty ports
// subdirectory. COM-number lookups then read only the links the test itself makes.
class TempHome : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/rizavazi-ports-XXXXXX";
    // mkdtemp replaces the XXXXXX in place, so `pattern` becomes the created path. A null result
    // means no directory exists, and the test stops here.
    ASSERT_NE(mkdtemp(pattern), nullptr);
    home = pattern;
    // The last argument 1 overwrites any value already in the environment, so an existing setting
    // cannot reach the test.
    setenv("RIZAVAZI_HOME", home.c_str(), 1);
    fs::create_directories(home / "ports");
  }
  void TearDown() override {
    // The variable is unset before the tree is removed, so nothing later in the process resolves
    // ports against a deleted directory.
    unsetenv("RIZAVAZI_HOME");
    fs::remove_all(home);
  }
  // Port links are named "com" plus the decimal number, so Link(2, ...) creates ports/com2. The
  // target is stored as given, including relative targets.
  void Link(int n, const fs::path& target) {
    fs::create_symlink(target, home / "ports" / ("com" + std::to_string(n)));
  }
  fs::path home;
};

// A second open while the first port is held must fail, and after the port is released the same
// path opens again.
TEST(TermiosPort, OpensExclusivelyEvenForRoot) {
  TPty pty;
  ASSERT_TRUE(pty.Ok());
  auto port = CTermiosPort::Open(pty.slave.c_str(), 57600);
  ASSERT_TRUE(port);
  EXPECT_EQ(port->Baud(), 57600);
  EXPECT_FALSE(CTermiosPort::Open(pty.slave.c_str(), 57600));  // this test runs as root in CI too
  port.reset();
  EXPECT_TRUE(CTermiosPort::Open(pty.slave.c_str(), 57600));  // released on close
  // /dev/null can be opened but is not a terminal, so the port must reject it by what the device
  // is, not by a failed open.
  EXPECT_FALSE(CTermiosPort::Open("/dev/null", 57600));       // not a terminal
  EXPECT_FALSE(CTermiosPort::Open("/nonexistent/tty", 57600));
}

// 345500 and 691000 are not standard termios rates. The port must report the exact integer from
// Baud and keep it through a save and restore round trip.
TEST(TermiosPort, AcceptsAnyIntegerRateAndRestoresIt) {
  TPty pty;
  ASSERT_TRUE(pty.Ok());
  auto port = CTermiosPort::Open(pty.slave.c_str(), 345500);
  ASSERT_TRUE(port);
  EXPECT_EQ(port->Baud(), 345500);
  EXPECT_EQ(port->SaveSettings().baud, 345500);
  TPortSettings s = port->SaveSettings();
  s.baud = 691000;
  port->RestoreSettings(s);
  EXPECT_EQ(port->SaveSettings().baud, 691000);
}

TEST(TermiosPort, BytesBothWaysAndReadWaits) {
  TPty pty;
  ASSERT_TRUE(pty.Ok());
  auto port = CTermiosPort::Open(pty.slave.c_str(), 115200);
  ASSERT_TRUE(port);
  // A wait of 0 makes ReadByte return 0 at once on an empty line. The 200 ms bound only catches a
  // read that blocks.
  port->SetReadWait(0);
  uint8_t b = 0;
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(port->ReadByte(b), 0);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 200ms);  // no wait at all, generously bounded

  // Receiving CR, LF, XON, XOFF, Ctrl-C and 0xFF unchanged shows that no line processing or flow
  // control touches the bytes.
  const uint8_t raw[] = {0x0D, 0x0A, 0x11, 0x13, 0x03, 0xFF};  // bytes a cooked line would eat
  ASSERT_EQ(write(pty.master, raw, sizeof raw), static_cast<ssize_t>(sizeof raw));
  port->SetReadWait(500);
  for (uint8_t expected : raw) {
    ASSERT_EQ(port->ReadByte(b), 1);
    EXPECT_EQ(b, expected);
  }
  // The master end may receive the bytes written one at a time in several chunks. The loop
  // therefore polls up to a second per chunk and accumulates until all six arrive.
  for (uint8_t v : raw) port->WriteByte(v);
  uint8_t got[sizeof raw] = {};
  size_t n = 0;
  while (n < sizeof raw) {
    pollfd p{pty.master, POLLIN, 0};
    ASSERT_GT(poll(&p, 1, 1000), 0);
    const ssize_t r = read(pty.master, got + n, sizeof raw - n);
    ASSERT_GT(r, 0);
    n += static_cast<size_t>(r);
  }
  EXPECT_EQ(0, memcmp(got, raw, sizeof raw));

  // With nothing pending, a 150 ms wait must really be waited out. The lower bound shows that
  // ReadByte does not return early.
  port->SetReadWait(150);
  const auto waitStart = std::chrono::steady_clock::now();
  EXPECT_EQ(port->ReadByte(b), 0);
  EXPECT_GE(std::chrono::steady_clock::now() - waitStart, 150ms);
}

// A pulled adapter or a closed pseudo-terminal is final: the port says so at
// the first read instead of passing for a silent unit, whose every read waits
// out its wait (800 ms a byte) while the job retries on a line that is gone.
TEST(TermiosPort, AHungUpLineIsReportedLostAndNeverWaitedOn) {
  TPty pty;
  ASSERT_TRUE(pty.Ok());
  auto port = CTermiosPort::Open(pty.slave.c_str(), 57600);
  ASSERT_TRUE(port);
  uint8_t b = 0;
  port->SetReadWait(0);
  EXPECT_EQ(port->ReadByte(b), 0);
  EXPECT_FALSE(port->Lost()) << "a quiet line is not a lost one";
  // Closing the master hangs up the slave the port holds. The 60 s wait makes any read that did
  // wait obvious, because the test would stall instead of returning 0 with Lost set.
  pty.CloseMaster();
  port->SetReadWait(60000);
  EXPECT_EQ(port->ReadByte(b), 0);
  EXPECT_TRUE(port->Lost());
  // Lost stays set: a second read also returns 0 without waiting.
  EXPECT_EQ(port->ReadByte(b), 0);
  port->WriteByte(0x55);  // sends nothing and does not block
  EXPECT_TRUE(port->Lost());
}

// The default mapping works in blocks of 32: COM1-32 are ttyS0-31, COM33-64 are ttyUSB0-31, and
// COM65-96 are ttyACM0-31. For example, COM33 is ttyUSB0 because 33-33=0. Unlinked numbers outside
// 1..96, such as 0, 97 and 256, return 1 and leave an empty path.
TEST_F(TempHome, ComNumbersMapToDevicesAndLinksTakePrecedence) {
  struct {
    int n;
    int result;
    const char* path;
  } cases[] = {{1, 0, "/dev/ttyS0"},    {32, 0, "/dev/ttyS31"},   {33, 0, "/dev/ttyUSB0"}, {64, 0, "/dev/ttyUSB31"},
               {65, 0, "/dev/ttyACM0"}, {96, 0, "/dev/ttyACM31"}, {97, 1, ""},             {0, 1, ""},
               {256, 1, ""}};
  for (const auto& c : cases) {
    char path[256];
    EXPECT_EQ(ComPortPath(c.n, path, sizeof path), c.result) << c.n;
    EXPECT_STREQ(path, c.path) << c.n;
  }
  // A link overrides the default: without it, COM2 would be /dev/ttyS1.
  Link(2, "/dev/ttyUSB7");
  Link(150, "../elsewhere/tty");
  char path[256];
  EXPECT_EQ(ComPortPath(2, path, sizeof path), 0);
  EXPECT_STREQ(path, "/dev/ttyUSB7");
  EXPECT_EQ(ComPortPath(150, path, sizeof path), 0);
  // A relative target is resolved from the ports directory, so ports/../elsewhere/tty means
  // home/elsewhere/tty. The comparison normalises both paths first.
  EXPECT_EQ(fs::path(path), (home / "elsewhere" / "tty").lexically_normal());
}

// Fake /dev and /sys trees are built under the home directory and passed as roots. The device
// nodes are plain files, because listing only needs them to exist alongside their sysfs entries.
TEST_F(TempHome, PresentPortsFollowLinksUartsAndNodes) {
  const fs::path dev = home / "dev", sys = home / "sys";
  fs::create_directories(dev);
  for (const char* name : {"ttyS0", "ttyS1", "ttyS2", "ttyS3", "ttyUSB0", "ttyACM1", "other"})
    std::ofstream(dev / name).put('x');
  auto uart = [&](const char* name) { return sys / "class" / "tty" / name; };
  fs::create_directories(uart("ttyS0"));
  // ttyS0 has a nonzero type and ttyS1 has type 0. Only ttyS0 is expected in the list, so type 0
  // drops a port.
  std::ofstream(uart("ttyS0") / "type") << "4\n";  // a 16550A
  fs::create_directories(uart("ttyS1"));
  std::ofstream(uart("ttyS1") / "type") << "0\n";  // an empty slot
  // ttyS2 and ttyS3 have no type file, only a driver link. The expected list keeps ttyS2 (pnp
  // serial) and drops ttyS3 (platform serial8250).
  fs::create_directories(uart("ttyS2") / "device");
  fs::create_symlink("../../../bus/pnp/drivers/serial", uart("ttyS2") / "device" / "driver");
  fs::create_directories(uart("ttyS3") / "device");
  fs::create_symlink("../../../bus/platform/drivers/serial8250", uart("ttyS3") / "device" / "driver");
  Link(34, dev / "other");            // takes the place of ttyUSB1
  Link(200, dev / "ttyS1");           // a link needs only its target to exist
  Link(201, dev / "missing");         // dangling: absent
  Link(33, dev / "missing-too");      // a dangling link hides the default device
  const TPortRoots roots{dev.string(), sys.string()};
  std::vector<std::pair<int, std::string>> got;
  for (const auto& p : ListPresentPorts(roots)) got.emplace_back(p.number, p.path);
  // The list is ordered by COM number. ttyUSB0 is missing because link 33 dangles, ttyACM1 appears
  // as COM66 (65 + 1), and "other" appears only through link 34.
  const std::vector<std::pair<int, std::string>> expected = {
      {1, (dev / "ttyS0").string()},  {3, (dev / "ttyS2").string()},     {34, (dev / "other").string()},
      {66, (dev / "ttyACM1").string()}, {200, (dev / "ttyS1").string()}};
  EXPECT_EQ(got, expected);
}

// The device behind a COM number: its node, through a port link or a by-id
// name, and a USB adapter's maker and product from the levels above its tty.
TEST_F(TempHome, PortDescriptionsNameTheNodeAndTheAdapter) {
  const fs::path dev = home / "dev", sys = home / "sys";
  fs::create_directories(dev / "serial" / "by-id");
  for (const char* name : {"ttyUSB0", "ttyACM0", "ttyS0"}) std::ofstream(dev / name).put('x');
  fs::create_symlink("../../ttyUSB0", dev / "serial" / "by-id" / "usb-FTDI_FT232R_A10K-if00-port0");
  // ttyUSB0's sysfs device sits two levels below the USB device 1-1, while ttyACM0's device is the
  // interface one level below 1-2. Both must still reach the manufacturer and product files.
  const fs::path usb = sys / "devices" / "pci0" / "usb1" / "1-1";
  fs::create_directories(usb / "1-1:1.0" / "ttyUSB0");
  std::ofstream(usb / "manufacturer") << "FTDI\n";
  std::ofstream(usb / "product") << "FT232R USB UART\n";
  const fs::path acm = sys / "devices" / "pci0" / "usb1" / "1-2";
  fs::create_directories(acm / "1-2:1.0" / "tty" / "ttyACM0");
  std::ofstream(acm / "manufacturer") << "Acme\n";
  std::ofstream(acm / "product") << "Acme CDC Bridge\n";  // names its maker already
  // device: the usb-serial port below the interface below the USB device.
  fs::create_directories(sys / "class" / "tty" / "ttyUSB0");
  fs::create_symlink(usb / "1-1:1.0" / "ttyUSB0", sys / "class" / "tty" / "ttyUSB0" / "device");
  fs::create_directories(sys / "class" / "tty" / "ttyACM0");
  fs::create_symlink(acm / "1-2:1.0", sys / "class" / "tty" / "ttyACM0" / "device");
  // COM200 goes through the by-id name, which is itself a link. It must be described by the final
  // node, ttyUSB0, with the same adapter as COM33.
  Link(200, dev / "serial" / "by-id" / "usb-FTDI_FT232R_A10K-if00-port0");
  const TPortRoots roots{dev.string(), sys.string()};
  // The ACM maker is not repeated because the product already starts with it. ttyS0 has no sysfs
  // entry, so it gets a bare path. COM150 has neither a link nor a default device, so it gets an
  // empty string.
  struct {
    int com;
    std::string described;
  } cases[] = {
      {33, (dev / "ttyUSB0").string() + " (FTDI FT232R USB UART)"},
      {200, (dev / "ttyUSB0").string() + " (FTDI FT232R USB UART)"},
      {65, (dev / "ttyACM0").string() + " (Acme CDC Bridge)"},
      {1, (dev / "ttyS0").string()},
      {150, ""},
  };
  for (const auto& c : cases) EXPECT_EQ(PortDescription(c.com, roots), c.described) << c.com;
}

TEST_F(TempHome, ChannelOpensComNumbersAndNamesTheDeviceWhenItCannot) {
  TPty pty;
  ASSERT_TRUE(pty.Ok());
  Link(150, pty.slave);
  CLinkSession ch;
  EXPECT_EQ(ch.OpenPort(150, 57600), 0);
  EXPECT_EQ(CSessionAccess::PortNumber(ch), 150);
  EXPECT_EQ(ch.OpenPortPath(pty.slave.c_str(), 57600), 0);  // reopening the same device is fine
  ch.CloseLink();
  // COM151 has no link and no default device, so the message names the COM number. COM152 resolves
  // to a missing path, so its message names that path instead.
  EXPECT_EQ(ch.OpenPort(151, 57600), 1);
  EXPECT_EQ(ch.Exchange().Message(), "COM Open - port COM151 cann't be opened");
  EXPECT_FALSE(CSessionAccess::Port(ch));
  ch.CloseLink();
  Link(152, home / "gone");
  EXPECT_EQ(ch.OpenPort(152, 57600), 1);
  EXPECT_EQ(std::string(ch.Exchange().Message()), "COM Open - port " + (home / "gone").string() + " cann't be opened");
}

// A bare number or a COM/com prefix gives the COM number. Out-of-range or non-numeric names such
// as 0, 256 and COMX give -1. Anything else gives 0 and is copied into path as a device path.
TEST(ParsePortName, NumbersComNamesAndPaths) {
  char path[64] = {};
  EXPECT_EQ(ParsePortName("7", path, sizeof path), 7);
  EXPECT_EQ(ParsePortName("COM12", path, sizeof path), 12);
  EXPECT_EQ(ParsePortName("com3", path, sizeof path), 3);
  EXPECT_EQ(ParsePortName("COM0", path, sizeof path), -1);
  EXPECT_EQ(ParsePortName("256", path, sizeof path), -1);
  EXPECT_EQ(ParsePortName("COMX", path, sizeof path), -1);
  EXPECT_EQ(ParsePortName("/dev/ttyUSB0", path, sizeof path), 0);
  EXPECT_STREQ(path, "/dev/ttyUSB0");
}

}  // namespace
