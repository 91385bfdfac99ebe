#pragma once
// What a post of the request API answers the front end. The blocking posts
// (LD, ST, speed, direct write, tunnel test) also say how their job ended.

enum class TPostResult : int {
  kDone = 0,         // posted; a blocking post: its job succeeded
  kBusy = 1,         // a job is still pending; nothing was posted
  kNoWorker = 2,     // no worker runs on the channel; nothing was posted
  kJobFailed = 3,    // a blocking post whose job ended with a result other than 0
  kLinkDropped = 4,  // a blocking post saw the link drop while it waited; its job stays posted
};

constexpr int ResultNumber(TPostResult r) { return static_cast<int>(r); }
