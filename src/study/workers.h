// The workers that run a study's runs side by side, and any other set of
// runs taken one at a time from a shared list: the calling thread and
// jobs - 1 threads of their own, each calling the same work function,
// which takes runs until there are none left or it is told to stop.
#pragma once

#include <atomic>
#include <functional>
#include <string>

// Runs `work` on `jobs` workers at once (at least one: the calling thread)
// and returns once every one has returned. A thread that cannot start sets
// `stop`, so that the workers that did start end at the end of their
// generation, and is reported: "cannot start worker 3 of 4: ..." (the
// caller adds what to do), or "" when every worker started. When `work`
// throws, `stop` is set and the first exception is rethrown once every
// worker has returned.
std::string RunWorkers(int jobs, const std::function<void()>& work, std::atomic<bool>& stop);
