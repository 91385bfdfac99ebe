#include "ui/channel_access.h"

#include <cstdio>
#include <cstring>

#include "device/device_operations.h"

std::unique_ptr<CZEKchan> MakeWindowChannel(std::shared_ptr<CPortOpener> ports) {
  auto chan = std::make_unique<CZEKchan>(MakeDeviceOperations());
  chan->SetPortOpener(std::move(ports));
  return chan;
}

bool WorkerRuns(const CZEKchan& chan) { return chan.WorkerRunning(); }

TLinkView LinkView(const CZEKchan& chan) {
  if (!chan.WorkerRunning()) return VIEW_CLOSED;
  return chan.connected.load() ? VIEW_CONNECTED : VIEW_WAITING;
}

TDeviceHead HeadSnapshot(const CZEKchan& chan) { return chan.HeadSnapshot(); }
int TableState(const CZEKchan& chan) { return chan.TableState(); }
void ForgetHead(CZEKchan& chan) { chan.ForgetHead(); }
void SetNoteToWrite(CZEKchan& chan, const uint8_t note[128]) { chan.SetNoteToWrite(note); }

bool JobPending(const CZEKchan& chan) { return chan.jobPending.load() != 0; }
int JobCode(const CZEKchan& chan) { return chan.jobCode.load(); }
TJobResult JobResult(const CZEKchan& chan) { return chan.jobResult.load(); }
int JobPhase(const CZEKchan& chan) { return chan.phase.load(); }
void ClearJobCode(CZEKchan& chan) { chan.jobCode.store(JOB_NONE); }
void AbandonJob(CZEKchan& chan) { chan.jobPending.store(0); }

std::string OperationText(const CZEKchan& chan) { return chan.OperationText(); }
std::string ResultMessage(const CZEKchan& chan) { return chan.resultMessage; }
std::string ResultDetail(const CZEKchan& chan) { return chan.resultDetail; }
void SetResultMessage(CZEKchan& chan, const char* text) {
  std::snprintf(chan.resultMessage, sizeof chan.resultMessage, "%s", text);
}
