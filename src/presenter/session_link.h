#pragma once
// The channel to a unit as the session flow drives it: what the flow reads
// to know where the session stands, and the few posts it makes itself. The
// window and rizavazi-cli hand it their channel (CChannelSessionLink); the
// flow's tests hand it a fake.

#include <optional>

#include "core/device_head.h"
#include "image/firmware_source.h"
#include "link/head_identity.h"
#include "link/job_result.h"
#include "link/post_result.h"

class CZEKchan;

class ISessionLink {
 public:
  virtual ~ISessionLink() = default;
  // A worker was started and not yet stopped (it may have ended by itself).
  virtual bool WorkerRuns() const = 0;
  // The unit's bootloader answers: the link is made.
  virtual bool Connected() const = 0;
  // The port hung up or vanished; the worker has failed the running job.
  virtual bool PortLost() const = 0;
  // How many times the unit was seen to start afresh since the channel was made.
  virtual int UnitRestarts() const = 0;
  // TABLE_NOT_READ until a head read has read the unit's head, then its state.
  virtual int TableState() const = 0;
  // A posted job has not ended yet.
  virtual bool JobPending() const = 0;
  // The last posted job's code (JOB_NONE once its end was reported).
  virtual int JobCode() const = 0;
  // How far the pending job has come (below 2: its own head read is not through).
  virtual int JobPhase() const = 0;
  // A copy of the unit's head as last read.
  virtual TDeviceHead Head() const = 0;
  // Posts a head read; kDone when the worker took it.
  virtual TPostResult PostReadHead() = 0;
  // Posts an upload of `firmware` that writes only to `unit`; kDone when the worker took it.
  virtual TPostResult PostUpload(const TFirmwareSource& firmware, const TCheckedUnit& unit) = 0;
  // Marks the ended job reported, so that it is reported once.
  virtual void ClearJobCode() = 0;
  // Gives up the pending job; it ends as broken off.
  virtual void AbandonJob() = 0;
};

// The real channel behind the flow; `chan` must outlive it.
class CChannelSessionLink final : public ISessionLink {
 public:
  explicit CChannelSessionLink(CZEKchan& chan) : chan_(chan) {}
  bool WorkerRuns() const override;
  bool Connected() const override;
  bool PortLost() const override;
  int UnitRestarts() const override;
  int TableState() const override;
  bool JobPending() const override;
  int JobCode() const override;
  int JobPhase() const override;
  TDeviceHead Head() const override;
  TPostResult PostReadHead() override;
  TPostResult PostUpload(const TFirmwareSource& firmware, const TCheckedUnit& unit) override;
  void ClearJobCode() override;
  void AbandonJob() override;

 private:
  CZEKchan& chan_;
};
