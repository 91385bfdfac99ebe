/*
 * Wraps each read and write of CZEKchan that the window makes in a free function. Most are single
 * forwarding calls.
 */
#include "ui/channel_access.h"

#include <cstdio>
#include <cstring>

#include "job/job_runner.h"

std::unique_ptr<CZEKchan> MakeWindowChannel(std::shared_ptr<CPortOpener> ports) {
  auto chan = std::make_unique<CZEKchan>(MakeJobRunner());
  // The opener is set before the channel is returned, so every channel made here opens its ports
  // through `ports`.
  chan->SetPortOpener(std::move(ports));
  return chan;
}

bool WorkerRuns(const CZEKchan& chan) { return chan.WorkerRunning(); }

TLinkView LinkView(const CZEKchan& chan) {
  // A worker that is not running means closed, whatever Connected says. A running worker is either
  // connected or still waiting for the unit.
  if (!chan.WorkerRunning()) return VIEW_CLOSED;
  return chan.Connected() ? VIEW_CONNECTED : VIEW_WAITING;
}

TDeviceHead HeadSnapshot(const CZEKchan& chan) { return chan.HeadSnapshot(); }
int TableState(const CZEKchan& chan) { return chan.TableState(); }
void ForgetHead(CZEKchan& chan) { chan.ForgetHead(); }
void SetNoteToWrite(CZEKchan& chan, const uint8_t note[128]) { chan.SetNoteToWrite(note); }

bool JobPending(const CZEKchan& chan) { return chan.JobPending(); }
int JobCode(const CZEKchan& chan) { return chan.JobCode(); }
TJobResult JobResult(const CZEKchan& chan) { return chan.JobResult(); }
int JobPhase(const CZEKchan& chan) { return chan.JobPhase(); }

std::string OperationText(const CZEKchan& chan) { return chan.OperationText(); }
std::string ResultMessage(const CZEKchan& chan) { return chan.ResultMessage(); }
std::string ResultDetail(const CZEKchan& chan) { return chan.ResultDetail(); }
