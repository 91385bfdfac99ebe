#pragma once
// Failed expectations on typed results print the number the log and the
// operator would see, not the enum's raw bytes.

#include <ostream>

#include "link/frame_result.h"
#include "link/job_result.h"
#include "link/post_result.h"

inline void PrintTo(TFrameResult r, std::ostream* os) { *os << "TFrameResult " << ResultNumber(r); }
inline void PrintTo(TByteResult r, std::ostream* os) { *os << "TByteResult " << ResultNumber(r); }
inline void PrintTo(TJobResult r, std::ostream* os) { *os << "TJobResult " << ResultNumber(r); }
inline void PrintTo(TPostResult r, std::ostream* os) { *os << "TPostResult " << ResultNumber(r); }
