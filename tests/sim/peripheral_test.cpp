// Data space, the two-wire EEPROM of AVR units, the direct EE block forms and
// the fuse commands, driven with the register and block sequences of the host.

#include <gtest/gtest.h>

#include "script_host.h"

namespace {

// Extends the scripted host with the register-level sequences the host uses for the two-wire
// EEPROM. Each register access is a SET_ADR frame followed by a store or load frame, so every bus
// step costs two exchanges.
struct TTwiHost : TScriptHost {
  using TScriptHost::TScriptHost;
  // Members initialise after the base, so unit already exists here and the register addresses come
  // from its preset.
  TUnitTwiRegisters r = unit->Config().preset.twiRegs;

  // && skips the store frame when SetAddress is refused; the result is true only when the store's
  // answer byte has the 0x10 bit the host reads as acceptance.
  bool Store(uint16_t a, uint8_t v) { return SetAddress(a) && (Send(0x0C, {v}).ack & 0x10); }
  uint8_t Load(uint16_t a) {
    SetAddress(a);
    const TReply reply = Send(0x0D);
    // A refused load answers with a single byte and no data, so it reads as 0, the same as a
    // stored zero.
    return reply.data.empty() ? 0 : reply.data[0];
  }
  // The port value decides whether the bus works: with 0x03 the EEPROM answers, while with 0x30
  // nothing is written and reads give 0xFF.
  void Prepare(uint8_t port) {
    Store(r.port, port);
    Store(r.twbr, 0x0C);
  }
  // Opens a transaction with device byte 0xA0 and then sends the two address bytes, high byte
  // first, with the same control store after each; Read reuses this to set the pointer.
  void Address(uint16_t a) {
    Store(r.twcr, 0xE4);
    Store(r.twdr, 0xA0);
    Store(r.twcr, 0x84);
    Store(r.twdr, static_cast<uint8_t>(a >> 8));
    Store(r.twcr, 0x84);
    Store(r.twdr, static_cast<uint8_t>(a));
    Store(r.twcr, 0x84);
  }
  // The EE write of the host: one bus transaction per 64-byte page.
  int Write(uint16_t start, const std::vector<uint8_t>& bytes) {
    int transactions = 0;
    size_t i = 0;
    // page starts at the 64-byte boundary at or below start; for start 0x3F0 the pages are 0x3C0,
    // 0x400 and 0x440, taking 16 + 64 + 20 bytes of 100, so three transactions.
    for (uint32_t page = start - start % 64; i < bytes.size(); page += 64) {
      // Only the first page can begin mid-page, because every later page is at or above start.
      uint32_t a = std::max<uint32_t>(page, start);
      Address(static_cast<uint16_t>(a));
      ++transactions;
      do {
        Store(r.twdr, bytes[i]);
        Store(r.twcr, 0x84);
        ++i;
        ++a;
      } while (i < bytes.size() && a < page + 64);
      Store(r.twcr, 0x94);
      // Lets 20 ms of unit time pass before the next page is addressed, discarding any output.
      Drain(20000);
    }
    return transactions;
  }
  std::vector<uint8_t> Read(uint16_t start, int n) {
    Address(start);
    Store(r.twcr, 0xE4);
    Store(r.twdr, 0xA1);
    Store(r.twcr, 0x84);
    std::vector<uint8_t> out;
    for (int i = 0; i < n; ++i) {
      // The last byte is clocked with a different control value from the ones before it.
      Store(r.twcr, i < n - 1 ? 0xC4 : 0x84);
      out.push_back(Load(r.twdr));
    }
    // A final control store ends the read transaction.
    Store(r.twcr, 0xD4);
    return out;
  }
};

std::vector<uint8_t> Pattern(int n) {
  std::vector<uint8_t> v(n);
  // i * 5 + 1 gives distinct bytes for n up to 256 (1, 6, 11, ...), so a byte that is misplaced or
  // repeated shows.
  for (int i = 0; i < n; ++i) v[i] = static_cast<uint8_t>(i * 5 + 1);
  return v;
}

TEST(SimPeripheral, TwiEepromWritesInPagesAndReadsBack) {
  for (const char* preset : {"m328", "m128", "m32-basic"}) {
    TTwiHost host(preset);
    host.Prepare(0x03);
    const std::vector<uint8_t> data = Pattern(100);
    EXPECT_EQ(host.Write(0x3F0, data), 3) << preset;
    EXPECT_TRUE(std::equal(data.begin(), data.end(), host.unit->Image().serialEe.begin() + 0x3F0)) << preset;
    // The byte just below start must stay 0xFF, proving the first page began at start and not at
    // its boundary.
    EXPECT_EQ(host.unit->Image().serialEe[0x3EF], 0xFF) << preset;
    EXPECT_EQ(host.Read(0x3F0, 100), data) << preset;
  }
}

// 60 bytes from 0x410 in one transaction: the first 48 fill 0x410..0x43F, and then the counter
// wraps within page 0x400..0x43F.
TEST(SimPeripheral, TwiPageCounterWrapsInsideThePage) {
  TTwiHost host("m328");
  host.Prepare(0x03);
  host.Address(0x410);
  for (int i = 0; i < 60; ++i) {
    host.Store(host.r.twdr, static_cast<uint8_t>(i));
    host.Store(host.r.twcr, 0x84);
  }
  host.Store(host.r.twcr, 0x94);
  const auto& ee = host.unit->Image().serialEe;
  EXPECT_EQ(ee[0x410], 0);
  EXPECT_EQ(ee[0x43F], 47);
  EXPECT_EQ(ee[0x400], 48) << "byte 49 wrapped to the start of the page";
  EXPECT_EQ(ee[0x440], 0xFF);
}

TEST(SimPeripheral, TwiBusIsDeadWithoutItsPullups) {
  TTwiHost host("m328");
  host.Prepare(0x30);  // the port value of other boards
  host.Write(0x000, Pattern(8));
  EXPECT_EQ(host.unit->Image().serialEe[0], 0xFF);
  EXPECT_EQ(host.Read(0x000, 4), std::vector<uint8_t>(4, 0xFF));
}

// On this preset Store and Load reach data space directly, without any two-wire sequence.
TEST(SimPeripheral, PlainLoadAndStoreReachDataSpace) {
  TTwiHost host("dspic4011");
  EXPECT_TRUE(host.Store(0x0800, 0x5A));
  EXPECT_EQ(host.unit->Image().dataSpace[0x0800], 0x5A);
  EXPECT_EQ(host.Load(0x0800), 0x5A);
}

TEST(SimPeripheral, DirectEeBlockForms) {
  for (const char* preset : {"samc21", "sh7047"}) {
    TScriptHost host(preset);
    // The store block form is address low, address high, count, then the bytes, so this puts 64
    // bytes at 0x1230.
    std::vector<uint8_t> st = {0x30, 0x12, 64};
    const std::vector<uint8_t> data = Pattern(64);
    st.insert(st.end(), data.begin(), data.end());
    EXPECT_TRUE(host.Send(0x0C, st).ack & 0x10) << preset;
    EXPECT_TRUE(std::equal(data.begin(), data.end(), host.unit->Image().directEe.begin() + 0x1230)) << preset;

    // Loading 32 bytes at 0x1240 answers the 3 header bytes echoed, then the data, 35 bytes in
    // all; 0x1240 is offset 16 into the block stored above.
    const TReply ld = host.Send(0x0D, {0x40, 0x12, 32});
    ASSERT_EQ(ld.data.size(), 35u) << preset;
    EXPECT_EQ(std::vector<uint8_t>(ld.data.begin(), ld.data.begin() + 3), (std::vector<uint8_t>{0x40, 0x12, 32}));
    EXPECT_TRUE(std::equal(ld.data.begin() + 3, ld.data.end(), data.begin() + 16)) << preset;

    std::vector<uint8_t> bad = {0x00, 0x00, 10, 1, 2};  // count says 10, carries 2
    EXPECT_FALSE(host.Send(0x0C, bad).ack & 0x10) << preset;
    // 0x7FF0 + 32 = 0x8010.
    EXPECT_FALSE(host.Send(0x0D, {0xF0, 0x7F, 32}).isFrame) << "past the 32 KiB end";
  }
  TScriptHost avr("m328");
  EXPECT_FALSE(avr.Send(0x0D, {0, 0, 4}).isFrame) << "no block forms without direct EE";
}

TEST(SimPeripheral, FusesPerFamilyAndLockProgramming) {
  struct TCase {
    const char* preset;
    size_t count;
  };
  for (const TCase& c : {TCase{"m328", 4}, TCase{"dspic4011", 16}, TCase{"sh7047", 1}, TCase{"samc21", 9}}) {
    TScriptHost host(c.preset);
    EXPECT_EQ(host.Send(0x05).data.size(), c.count) << c.preset;
  }
  TScriptHost host("m328");
  // The second byte must be the complement of the first: ~0xCF is 0x30, so 0x31 is refused.
  EXPECT_FALSE(host.Send(0x06, {0xCF, 0x31}).ack & 0x10) << "complement does not match";
  EXPECT_TRUE(host.Send(0x06, {0xCF, 0x30}).ack & 0x10);
  EXPECT_EQ(host.Send(0x05).data[1], 0xCF);
  // This pair is well formed, but the stored value stays 0xCF.
  host.Send(0x06, {0xFF, 0x00});
  EXPECT_EQ(host.Send(0x05).data[1], 0xCF) << "lock bits cannot be unprogrammed";
  // The level-zero preset refuses the lock command even with a matching pair.
  EXPECT_FALSE(TScriptHost("m32-basic").Send(0x06, {0xCF, 0x30}).ack & 0x10);
}

TEST(SimPeripheral, Sh2DebugAnswerIsEightWords) {
  TScriptHost host("sh7047");
  // 32 bytes are eight 4-byte words.
  EXPECT_EQ(host.Send(0x07).data.size(), 32u);
}

}  // namespace
