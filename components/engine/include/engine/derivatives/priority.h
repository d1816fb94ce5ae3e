// The lowered priority of derivative decoding: a thread lowers itself to nice 10 (never raises
// itself) and puts the level back afterwards, last in, first out, on a stack of its own. An
// unprivileged thread may be refused the way back, so derivative decodes run on a thread of
// their own (`run_lowered`) and their pipelines' streaming threads come from a private pool
// (stream_threads.h): a lowered thread never serves capture or export.
#pragma once

#include <functional>

namespace ovist_engine::derivatives::priority {

// The nice value derivative threads run at.
inline constexpr int kLoweredNice = 10;

// Whether derivative threads lower themselves (on unless turned off). Tests that judge what a
// decode makes, rather than how it shares the machine, turn it off: a lowered decode on a
// machine busy with other work can take longer than its time limit.
void set_lowering(bool on);

// Lowers the calling thread; true when a level was saved and one restore is due (never while
// lowering is off).
bool lower();
// Puts back the level the matching `lower` saved (a refusal is ignored); nothing for false.
void restore(bool marker);
// Takes the last saved level off this thread's stack and puts it back, if there is one.
void restore_last();

// Runs `body` on a new thread lowered for its whole life, and waits for it.
void run_lowered(const std::function<void()>& body);

}  // namespace ovist_engine::derivatives::priority
