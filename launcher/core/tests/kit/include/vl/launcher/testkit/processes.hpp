// Watching the processes that a test's fake tools start.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <vector>

namespace vl::launcher::testkit {

// Whether the process exists in the process group and has not ended. One that has ended
// but is not yet reaped by whoever adopted it counts as gone, and so does another process
// that has been given its id since (ids are reused quickly on a busy machine).
bool alive(pid_t process, pid_t group);

// Waits (up to 10 seconds) until no process of the list is alive in the group; whether
// that happened.
bool allEnd(const std::vector<pid_t>& processes, pid_t group);

// The process ids written to the file, one a line, once there are at least `count` of
// them (waiting up to 10 seconds); fewer when that time runs out.
std::vector<pid_t> waitForIds(const std::filesystem::path& file, size_t count);

}  // namespace vl::launcher::testkit
