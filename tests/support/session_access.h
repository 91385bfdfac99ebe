#pragma once
// Tests look at what a channel's worker holds (the head it read, the image it
// loaded, the frame state) once its job has ended, or while the test itself
// runs the worker's passes. The front ends have no such way in.

#include "link/link_session.h"
#include "link/zek_chan.h"

class CSessionAccess {
 public:
  static CLinkSession& Session(CZEKchan& chan) { return *chan.session_; }
};

inline CLinkSession& SessionOf(CZEKchan& chan) { return CSessionAccess::Session(chan); }
// A session the test drives itself is its own inside; a device step's link is
// the session that runs it.
inline CLinkSession& SessionOf(CLinkSession& session) { return session; }
inline CLinkSession& SessionOf(CUnitLink& link) { return dynamic_cast<CLinkSession&>(link); }
