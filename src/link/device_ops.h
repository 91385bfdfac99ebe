#pragma once
// The job engine runs in the link layer, but most of its steps are device
// operations that live above it (the head read, the programming flows, the EE
// transfers). The device layer plugs them in at start-up with
// InstallDeviceOps(); a step whose operation is missing fails for good
// (result 2), so a front end that forgot to plug in cannot report success.
//
// Every operation runs on the worker thread and returns the codes the job
// engine expects: 0 done, 1 communication failure (the step is retried),
// 2 failure without retry; VerifyPages also -1 for a mismatch, ReadHead also 3
// for a bootloader that does not match its reference, ReadEe also 4.

class CZEKchan;

struct TDeviceOps {
  int (*ReadHead)(CZEKchan& chan) = nullptr;
  int (*LockBootSign)(CZEKchan& chan) = nullptr;
  int (*UploadPages)(CZEKchan& chan) = nullptr;
  int (*VerifyPages)(CZEKchan& chan) = nullptr;
  int (*LockProcessor)(CZEKchan& chan) = nullptr;
  int (*FinishBoot)(CZEKchan& chan) = nullptr;
  int (*DownloadPages)(CZEKchan& chan) = nullptr;
  int (*ReadEe)(CZEKchan& chan) = nullptr;
  int (*WriteEe)(CZEKchan& chan) = nullptr;
  int (*EvaluateMemory)(CZEKchan& chan) = nullptr;
};

// Installs the operations for every channel; called once at start-up, before
// any worker runs.
void InstallDeviceOps(const TDeviceOps& ops);
const TDeviceOps& DeviceOps();
