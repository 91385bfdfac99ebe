#include "device/device_operations.h"

#include "device/ee_transfer.h"
#include "device/head_read.h"
#include "device/programming.h"
#include "link/device_ops.h"
#include "link/zek_chan.h"

namespace {

int EvaluateChannelMemory(CZEKchan& chan) { return EvaluateMemory(chan); }

}  // namespace

void InstallDeviceOperations() {
  TDeviceOps ops;
  ops.ReadHead = &ReadHead;
  ops.LockBootSign = &LockBootSign;
  ops.UploadPages = &UploadPages;
  ops.VerifyPages = &VerifyPages;
  ops.LockProcessor = &LockProcessor;
  ops.FinishBoot = &FinishBoot;
  ops.DownloadPages = &DownloadPages;
  ops.ReadEe = &ReadEe;
  ops.WriteEe = &WriteEe;
  ops.EvaluateMemory = &EvaluateChannelMemory;
  InstallDeviceOps(ops);
}
