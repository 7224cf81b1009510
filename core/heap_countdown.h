// A test hook on the runtime heap: the Nth request from now fails as if
// memory had run out, and in the second mode every request after it too,
// so that a test can reach each place that handles a failed allocation.
// A request is an allocation or a reallocation that grows a block (a
// shrinking one never fails). While no countdown is armed the heap pays one
// predictable branch per request.
#pragma once

#include <atomic>
#include <cstdint>

enum class CountdownMode : std::uint8_t {
  Once,         // only the Nth request fails
  FromThenOn,   // the Nth and every later request fail
};

namespace heap_countdown {

// Set while a countdown is armed. Read by the heap on every request.
extern std::atomic<bool> Armed;

// Requests 1 .. nth - 1 from now are served, request `nth` (1 = the next)
// fails, and with FromThenOn every later one, until Disarm.
void Arm(std::uint64_t nth, CountdownMode mode);
// Serves every request again. The counts stay until the next Arm.
void Disarm();
// Requests counted since the last Arm.
std::uint64_t RequestsSeen();
// Requests refused since the last Arm.
std::uint64_t RequestsRefused();

// Calls `observer` (null: none) whenever a request is refused, as it is:
// a test can say where the failure struck.
void ObserveRefusals(void (*observer)());

// Counts one request of an armed countdown; true when it is to fail. For
// allocators other than the heap whose callers handle a failure as well
// (a test program's nothrow operator new).
bool RefuseRequest();

// The check the heap makes per request.
inline bool Refuses() { return Armed.load(std::memory_order_relaxed) && RefuseRequest(); }

}  // namespace heap_countdown
