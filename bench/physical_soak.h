#pragma once
// The physical part of the fault soak: a unit whose supply dips in the middle
// of a job (it restarts), and a cable pulled while a job runs (the port hangs
// up). Every job kind: head read, upload, download, EE read and EE write.
//
// Power cycles run on the unit on a virtual clock, the worker's passes on the
// calling thread, so a seed replays a case exactly: a clean run of the job
// gives the number of request frames it takes, then a fresh unit restarts at
// a random one of them. Half of the units announce again every 200 ms until
// they hear the check byte, as some bootloaders do; every job must end
// within 6 s of the restart (the unit's clock) whatever the bootloader does.
// Idle restarts: the unit restarts while the link is idle, and the new head
// must be read within 2 s.
//
// Hang-ups run on real pseudo-terminals: the unit served on its own thread,
// the channel with its own worker, and the terminal's master closed at a
// random point of the clean job's duration.
//
// Each job is judged: succeeded (and what it was meant to do holds),
// failed with a message, silent corruption (success reported while the
// unit's flash or EEPROM, or the written file, is not what the job sets or
// read), or hang (the job did not end within its bound).

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

struct TPhysicalOptions {
  int powerCycles = 240;
  // Restarts while the link is idle: the time until a front end that posts a
  // head read whenever the head is not valid shows the new unit's head.
  int idleRestarts = 60;
  int hangups = 120;
  uint64_t seed = 1;
  std::vector<std::string> presets;
  // Hang-ups skip downloads whose clean run on the terminal takes longer.
  double longestPtyJobS = 8.0;
  bool verbose = false;
  // Writes the channel's log of the power-cycle cases (log.log, current
  // directory); meant with --one-case.
  bool commLog = false;
  int oneCase = -1;  // only this power cycle (by its number), none of the hang-ups
};

// Runs both parts and prints their tables; returns the number of silent
// corruptions and hangs seen.
int RunPhysicalSoak(const TPhysicalOptions& options, const std::filesystem::path& dir);
