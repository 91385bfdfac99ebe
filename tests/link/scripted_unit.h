#pragma once
// A scripted bootloader for link tests: fed the host's bytes one by one, it
// parses check bytes and request frames, records them, and answers like a ZEK
// bootloader (counting exchange index, ACK for even commands, reply frames for
// odd ones, a small data memory for SET_ADR/ST/LD/GET_DATA). A test can
// replace any answer. Attached to a virtual line it answers synchronously in
// the writer's thread, so tests do not depend on scheduling.

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

class CVirtualLine;

struct TRequest {
  bool check = false;  // the raw check byte 0xBF
  uint8_t what = 0;
  int dlen = 0;                // DLEN byte as sent
  std::vector<uint8_t> wire;   // data as sent (scrambled for SND_DATA)
  std::vector<uint8_t> plain;  // data unscrambled
  bool crcOk = false;
};

class CScriptedUnit {
 public:
  using TAnswer = std::function<std::optional<std::vector<uint8_t>>(const TRequest&)>;

  // Answers go to `output`; a SET_SPEED switches the rate through `setBaud`.
  std::function<void(const uint8_t*, size_t)> output;
  std::function<void(int)> setBaud;

  void Feed(uint8_t b);
  // Sends the announce byte of a bootloader that has just started.
  void Announce();
  void Send(const std::vector<uint8_t>& bytes);

  // A custom answer for a request; nullopt = the default answer, an empty
  // vector = silence.
  void SetAnswer(TAnswer answer);
  void SetSilent(bool silent);
  int Index();
  void SetIndex(int index);
  std::vector<TRequest> Requests();
  void ClearRequests();
  uint8_t memory[65536 + 256] = {};

  static uint8_t AckByte(int index, bool ack = true);
  static std::vector<uint8_t> ReplyFrame(int index, const std::vector<uint8_t>& plain, uint8_t what = 0x01);

  // Attach to the peer end of a virtual line.
  void AttachTo(CVirtualLine& line);

 private:
  std::vector<uint8_t> DefaultAnswer(const TRequest& r);
  void Complete(TRequest r);

  std::mutex mutex_;
  std::vector<uint8_t> pending_;
  std::vector<TRequest> requests_;
  TAnswer answer_;
  bool silent_ = false;
  int index_ = 0;
  uint32_t address_ = 0;
};
