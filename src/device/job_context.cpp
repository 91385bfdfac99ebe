/*
 * TakeArguments replaces the job's arguments wholesale, ForgetFiles drops only the file, firmware
 * and text, and StartStep resets the repeat count and the resume point.
 */
#include "device/job_context.h"

#include <utility>

CJobContext::CJobContext(CUnitLink& link, CJobExchange& exchange, const TLinkTiming& timing)
    : link_(link), exchange_(exchange), timing_(timing) {
  memoryTable_.eeAccess = 0;
}

void CJobContext::TakeArguments(TJobRequest request) { request_ = std::move(request); }

void CJobContext::ForgetFiles() {
  request_.fileName.clear();
  request_.firmware = {};
  request_.text.reset();
}

void CJobContext::StartStep() {
  retries_ = 0;
  // Address -1 again, so the next page loop begins at the first page.
  resume_ = {};
}
