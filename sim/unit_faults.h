#pragma once
// Faults a simulated unit can be given, each off by default. Every random
// decision comes from one generator seeded with `seed`, so a failing run
// replays exactly when it is started with the same seed and traffic.

#include <cstdint>
#include <functional>

struct TUnitImage;

// One fault on one chosen byte, so that a test can say where the line fails:
// byte `byte` of the `nth` request frame the unit hears, or of the `nth`
// answer it sends, among those of command code `command`. Frames are counted
// from the moment the fault is set; the unit keeps `seen` and `fired`.
struct TByteFault {
  enum TSide : uint8_t { kOff, kRequest, kAnswer };
  enum TKind : uint8_t { kDrop, kCorrupt, kDuplicate };
  TSide side = kOff;
  TKind kind = kDrop;
  int command = -1;  // 0..15; an answer counts for the command it answers; -1: any
  int nth = 1;       // 1: the first such frame
  int times = 1;     // and so many such frames from there on, each at the same byte
  int byte = 0;      // from the start of the frame; negative from its end (-1: the last byte)
  // Only frames that reach the unit while its current address is this one
  // count (a page write that follows the one before it); -1: any.
  int64_t address = -1;
  uint8_t flip = 0x5A;  // what a corrupted byte is XORed with
  int seen = 0;
  int hits = 0;
  bool fired = false;  // hit at least once
};

// The unit restarts (its supply dips) when it hears the `nth` complete
// request frame of command `command` (-1: any), counted from the moment the
// fault is set, instead of acting on it: it forgets its address, index and
// rate and announces again, as after a power-on.
struct TRestartFault {
  int command = -1;
  int nth = 0;  // 0: never
  int seen = 0;
  bool fired = false;
  uint64_t firedUs = 0;  // the unit's time of the restart
};

// What a 16-bit frame checksum lets through about once in 65536 garbled
// frames, made to happen on purpose: byte `byte` of the data of the `nth`
// request frame of command `command` that the unit takes (or of the `nth`
// answer frame it sends), XORed with `flip`, while the checksum holds.
struct TUnseenChange {
  enum TSide : uint8_t { kOff, kRequest, kAnswer };
  TSide side = kOff;
  int command = -1;
  int nth = 1;
  int byte = 0;  // in the frame's data
  uint8_t flip = 0x04;
  int seen = 0;
  bool fired = false;
};

// The unit refuses the `nth` request frame of command `command` (it does not
// act on it and NACKs with its last index) and the line changes that NACK
// into the ACK the host expects next: the two parity bits of an ACK byte
// let about one garbled NACK in 255 through as an ACK.
struct TNackAsAck {
  int command = -1;
  int nth = 0;  // 0: never
  int seen = 0;
  bool fired = false;
};

// Another unit answers from the `nth` request frame of command `command` on,
// without a restart the host could see (units swapped between two frames
// whose announce was lost): `become` changes the unit's memories and
// identity before it acts on that frame. With `atPowerCycle` the other unit
// is there from the next power cycle on instead (a unit swapped while the
// supply was off).
struct TSwapFault {
  bool atPowerCycle = false;
  int command = -1;
  int nth = 0;  // 0: never
  int seen = 0;
  bool fired = false;
  std::function<void(TUnitImage&)> become;
};

struct TFaultPlan {
  uint64_t seed = 1;
  // Per-byte probabilities, applied to the bytes the unit receives and sends.
  double dropRate = 0;
  double corruptRate = 0;
  double duplicateRate = 0;
  // Every Nth complete request frame is not heard at all (0: never).
  int missEvery = 0;
  // From this many milliseconds after the first power-on the unit is silent:
  // it neither hears nor answers (a pulled cable). Negative: never.
  int64_t silentAfterMs = -1;
  // Once this many flash pages have been written the unit is silent: a cable
  // pulled in the middle of an upload, whatever the speed of the machine.
  // Negative: never.
  int64_t silentAfterPages = -1;
  // A flash cell that stays erased the first `weakCellFailures` times a page
  // write covers it (negative address: none); the write after that succeeds.
  int64_t weakCellAddress = -1;
  int weakCellFailures = 1;
  TByteFault single;
  TRestartFault restart;
  TUnseenChange unseen;
  TNackAsAck nackAsAck;
  TSwapFault swap;
};

// Small deterministic generator (splitmix64); the same on every platform.
class CFaultRng {
 public:
  explicit CFaultRng(uint64_t seed = 1) : state_(seed) {}
  uint64_t Next();
  // true with probability p.
  bool Chance(double p);
  uint8_t Byte() { return static_cast<uint8_t>(Next() >> 56); }

 private:
  uint64_t state_;
};
