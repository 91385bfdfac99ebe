#include "device/device_operations.h"

#include "device/ee_memory.h"
#include "device/head_read.h"
#include "link/device_ops.h"
#include "link/zek_chan.h"

namespace {

int EvaluateChannelMemory(CZEKchan& chan) {
  return EvaluateMemory(chan.head, chan.connected.load() != 0, chan.memoryTable);
}

}  // namespace

void InstallDeviceOperations() {
  TDeviceOps ops;
  ops.ReadHead = &ReadHead;
  ops.EvaluateMemory = &EvaluateChannelMemory;
  InstallDeviceOps(ops);
}
