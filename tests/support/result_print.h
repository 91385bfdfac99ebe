#pragma once
// Failed expectations on typed results print the number the log and the
// operator would see, not the enum's raw bytes.

#include <ostream>

#include "link/frame_result.h"

inline void PrintTo(TFrameResult r, std::ostream* os) { *os << "TFrameResult " << ResultNumber(r); }
inline void PrintTo(TByteResult r, std::ostream* os) { *os << "TByteResult " << ResultNumber(r); }
