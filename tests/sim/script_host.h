#pragma once
// A scripted host for byte-level conformance checks: it drives a unit engine
// with a made-up clock, builds request frames and takes the unit's answers
// apart with the rules of the wire format written out here once more.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "unit_codec.h"
#include "unit_engine.h"

struct TReply {
  bool isFrame = false;
  uint8_t ack = 0;  // the ACK/NACK byte when !isFrame
  uint8_t what = 0;
  int index = -1;
  bool crcOk = false;
  std::vector<uint8_t> data;  // descrambled
};

class TScriptHost {
 public:
  explicit TScriptHost(const std::string& preset, bool powerOn = true) : TScriptHost(ConfigOf(preset), powerOn) {}
  explicit TScriptHost(const TUnitConfig& config, bool powerOn = true)
      : unit(std::make_unique<CUnitEngine>(config)) {
    if (powerOn) {
      unit->PowerOn(now);
      announce = Drain();
    }
  }

  static TUnitConfig ConfigOf(const std::string& preset) {
    TUnitConfig c;
    c.preset = *FindUnitPreset(preset);
    return c;
  }

  // Bytes of a request frame as a host sends them.
  static std::vector<uint8_t> Frame(uint8_t what, std::vector<uint8_t> data) {
    if (data.empty()) data.push_back(0);
    if ((what & 0x0F) == 8)
      for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>((data[i] ^ 0xC6) + i + 1);
    std::vector<uint8_t> f;
    f.reserve(data.size() + 4);
    f.push_back(what);
    f.push_back(static_cast<uint8_t>(data.size() & 0xFF));
    for (uint8_t b : data) f.push_back(b);
    const uint16_t crc = UnitFrameCrc(f.data(), f.size());
    f.push_back(static_cast<uint8_t>(crc));
    f.push_back(static_cast<uint8_t>(crc >> 8));
    return f;
  }

  void Write(const std::vector<uint8_t>& bytes) {
    for (uint8_t b : bytes) unit->Receive(b, now);
  }

  // Everything the unit sends within the next `us` microseconds.
  std::vector<uint8_t> Drain(uint64_t us = 2000000, int* baud = nullptr) {
    std::vector<uint8_t> got;
    const uint64_t end = now + us;
    while (true) {
      unit->Advance(now);
      TLineByte lb;
      while (unit->PopOutput(now, lb)) {
        got.push_back(lb.value);
        if (baud) *baud = lb.baud;
      }
      const uint64_t next = unit->NextDueUs();
      if (next > end) break;
      now = next > now ? next : now + 1;
    }
    now = end;
    return got;
  }

  static TReply Parse(const std::vector<uint8_t>& bytes) {
    TReply r;
    if (bytes.empty()) return r;
    if (bytes[0] & 0x80) {
      r.ack = bytes[0];
      r.index = bytes[0] & 0x0F;
      return r;
    }
    r.isFrame = true;
    if (bytes.size() < 5) return r;
    r.what = bytes[0];
    r.index = bytes[1];
    const int n = bytes[2] == 0 ? 256 : bytes[2];
    if (bytes.size() != static_cast<size_t>(n + 5)) return r;
    const uint16_t crc = UnitFrameCrc(bytes.data(), n + 3);
    r.crcOk = (bytes[n + 3] | (bytes[n + 4] << 8)) == crc;
    for (int i = 0; i < n; ++i) r.data.push_back(static_cast<uint8_t>((bytes[3 + i] - (bytes[2] - i)) ^ 0xC6));
    return r;
  }

  TReply Send(uint8_t what, std::vector<uint8_t> data = {}) {
    Write(Frame(what, std::move(data)));
    return Parse(Drain());
  }

  // ACK with a valid parity for index.
  static bool IsAck(uint8_t b, int index) { return b == UnitAckByte(index, true); }
  static bool IsNack(uint8_t b, int index) { return b == UnitAckByte(index, false); }

  // SET_ADR in the unit's width; true when acknowledged.
  bool SetAddress(uint32_t a, uint8_t flags = 0) {
    std::vector<uint8_t> d;
    for (int i = 0; i < unit->AddressWidth(); ++i) d.push_back(static_cast<uint8_t>(a >> (8 * i)));
    const TReply r = Send(static_cast<uint8_t>(4 | flags), d);
    return !r.isFrame && (r.ack & 0x10);
  }

  // The host's block read: SET_ADR A, NOP rdpg, SET_ADR A, GET_DATA n.
  std::vector<uint8_t> BlockRead(uint32_t a, int n) {
    SetAddress(a);
    Send(0x10);
    SetAddress(a);
    return Send(9, {static_cast<uint8_t>(n & 0xFF)}).data;
  }

  // The host's read-modify-write of n bytes at a: load the page, place, erase and write.
  bool WriteAt(uint32_t a, const std::vector<uint8_t>& bytes) {
    if (!SetAddress(a)) return false;
    Send(0x10);
    if (!SetAddress(a)) return false;
    const TReply r = Send(0x68, bytes);
    return !r.isFrame && (r.ack & 0x10);
  }

  std::unique_ptr<CUnitEngine> unit;
  uint64_t now = 0;
  std::vector<uint8_t> announce;
};
