#pragma once
// What the operator is told and asked around one session with a unit, decided
// once for the window and for rizavazi-cli: the status after a head read, the
// walk through the checks before an upload, what AUTO mode's choice says, and
// the texts of a job's end. The front ends only draw, print and ask; where the
// two show a thing differently, both forms are here as data and each front end
// takes its own.

#include <filesystem>
#include <optional>
#include <string>

#include "archive/auto_choice.h"
#include "device/auto_database.h"
#include "device/firmware_directory.h"
#include "device/upload_check.h"
#include "image/firmware_source.h"
#include "core/device_head.h"
#include "link/job_result.h"
#include "presenter/connect_status.h"

// The jobs whose end the operator is told of.
enum class TOperatorJob : int {
  kHeadRead,  // the head read after a connection, and after every job
  kTest,      // the fuse tester's test: a head read that keeps no success text
  kUpload,
  kDownload,
  kEeRead,
  kEeWrite,
};

// A line for the operator: its text and colour, and how the window's status
// line keeps it (ticks before it clears, 0: until replaced; a line of lower
// priority does not replace it).
struct TStatusLine {
  std::string text;
  int colour = STATUS_PLAIN;
  int holdTicks = 0;
  int priority = 10;
};

// The front end's side of the checks before an upload.
class IOperatorQuestions {
 public:
  virtual ~IOperatorQuestions() = default;
  // A question of the checks (Yes/No, warning); true when answered Yes.
  virtual bool Ask(const TCheckMessage& question) = 0;
  // A check refuses the upload (OK, error); nothing is asked after it.
  virtual void Refuse(const TCheckMessage& refusal) = 0;
};

enum class TUploadDecision : int {
  kGo,
  kRefused,           // a check refused
  kAnsweredNo,        // a question was answered No
  kNotInFuseTester,   // the fuse tester uploads nothing; the window drops the request without a word
};

struct TUploadVerdict {
  TUploadDecision decision = TUploadDecision::kGo;
  std::string message;   // the refusal as a line: the check's text, "Upload cancelled", or why the fuse tester does not
  std::string question;  // the question answered No
  // The refusal in one text, for a record without a detail: the check's text,
  // or the question with " - answered No"; empty for the fuse tester.
  std::string oneText;
  // A refusal of the unit itself (not locked, fuse error): what it means and
  // what to do, for a line after the refusal; empty otherwise.
  std::string advice;

  bool Go() const { return decision == TUploadDecision::kGo; }
};

// Where AUTO mode looks, as the front end has it configured.
struct TAutoSettings {
  TAutoDirectorySetting configured;
  std::filesystem::path defaultRoot;
  bool shareUnreachable = false;  // a directory was missing earlier in this run
  TDirectoryReader reader;
  bool autoUpload = false;  // the operator allows AUTO mode to upload by itself
};

struct TAutoOutcome {
  TAutoChoice choice;
  bool found = false;       // a file to upload
  std::string fieldText;    // what the window's file field shows; empty: it keeps its text
  std::string warning;      // a box (caption "Warning", OK) before anything else; empty: none
  bool shareUnreachable = false;  // to be remembered for the rest of the run
  std::string kept;         // the file the window keeps for when AUTO mode is left
  std::string told;         // one line: "AUTO: FILE: why", or "AUTO: no firmware for this unit: why"
};

// What a job's end is told as; the job's result and texts come from the
// channel, the head is the one the job left.
struct TJobEnd {
  TOperatorJob job = TOperatorJob::kHeadRead;
  TJobResult result = TJobResult::kDone;
  std::string message;  // the channel's result message
  std::string detail;   // the channel's result detail
  TDeviceHead head;
};

struct TJobEndReport {
  bool ok = false;
  TStatusLine line;    // the success, the connect status, or the failure in red
  std::string detail;  // of a failure
  // The window shows the detail of a failure in an error box only when the
  // firmware could not be loaded; rizavazi-cli prints every detail.
  bool detailInBox = false;
  std::optional<TStatusLine> then;  // said after the line: the upload left the unit unlocked
};

class CSessionPresenter {
 public:
  // startMode: START_NORMAL, START_UPDATER or START_FUSE_TESTER.
  explicit CSessionPresenter(int startMode) : startMode_(startMode) {}

  // The status after a head read that succeeded.
  TConnectStatus Status(const TDeviceHead& head) const;
  // After a head read that ended with `result` and `message`. `headWhole`
  // tells whether the head was read whole all the same: a bootloader that
  // differs from every reference fails the read, yet its head is sound.
  struct THeadReadStatus {
    TConnectStatus status;
    bool headWhole = false;
  };
  THeadReadStatus AfterHeadRead(TJobResult result, const std::string& message, const TDeviceHead& head) const;

  // The checks before an upload of `firmware` to the unit of `head`, asked
  // in order through `questions`; a refusal or a No ends the walk.
  TUploadVerdict CheckUpload(TDeviceHead head, const TFirmwareSource& firmware, IOperatorQuestions& questions) const;

  // AUTO mode's choice for the unit of `head`, and what the operator is told of it.
  TAutoOutcome ChooseAuto(const TDeviceHead& head, const TAutoSettings& settings) const;

  TJobEndReport JobEnd(const TJobEnd& end) const;

  // What the operator is told, and the record keeps, when `job` is done: the
  // connect status is shown after a head read, but its record says only that
  // the unit is connected; the test keeps none.
  static const char* SuccessText(TOperatorJob job);

 private:
  int startMode_;
};
