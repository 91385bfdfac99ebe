#pragma once
// Everything the window reads from or writes to the link channel, in one
// place: the window thread never touches the channel's fields elsewhere.

#include <memory>
#include <string>

#include "core/device_head.h"
#include "link/zek_chan.h"

// The channel of one window, with the device operations plugged in, opening
// its COM numbers through `ports`.
std::unique_ptr<CZEKchan> MakeWindowChannel(std::shared_ptr<CPortOpener> ports);

enum TLinkView : int { VIEW_CLOSED = 0, VIEW_WAITING = 1, VIEW_CONNECTED = 2 };

TLinkView LinkView(const CZEKchan& chan);
bool WorkerRuns(const CZEKchan& chan);

// A copy of the unit's head record for display and the checks.
TDeviceHead HeadSnapshot(const CZEKchan& chan);
int TableState(const CZEKchan& chan);
// At disconnect: the next connection reads the head again.
void ForgetHead(CZEKchan& chan);
// The note the next upload writes into the unit.
void SetNoteToWrite(CZEKchan& chan, const uint8_t note[128]);

bool JobPending(const CZEKchan& chan);
int JobCode(const CZEKchan& chan);
TJobResult JobResult(const CZEKchan& chan);
int JobPhase(const CZEKchan& chan);

std::string OperationText(const CZEKchan& chan);
std::string ResultMessage(const CZEKchan& chan);
std::string ResultDetail(const CZEKchan& chan);
