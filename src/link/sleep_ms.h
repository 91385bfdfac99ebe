#pragma once
// The fixed pauses of the protocol (retry pauses, settle times, the tunnel's
// waits) are whole milliseconds on the worker thread.

#include <chrono>
#include <thread>

inline void SleepMs(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }
