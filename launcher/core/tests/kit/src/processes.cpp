/*
 * Polls /proc and an id file to follow processes that the test did not start directly and so
 * cannot wait for. Both waits look first and sleep afterwards, so a condition that already holds
 * costs no delay.
 */
#include "vl/launcher/testkit/processes.hpp"

#include <algorithm>
#include <chrono>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>

namespace vl::launcher::testkit {
namespace {

constexpr auto kStep = std::chrono::milliseconds(10);
// 1000 steps of 10 ms make the 10 seconds, plus the time the checks take.
constexpr int kSteps = 1000;

}  // namespace

bool alive(pid_t process, pid_t group) {
  // After the parenthesised name in /proc/<id>/stat: the state ("Z" for an ended
  // process), the parent's id and the process group's.
  std::ifstream stat("/proc/" + std::to_string(process) + "/stat");
  const std::string text{std::istreambuf_iterator<char>(stat), std::istreambuf_iterator<char>()};
  // The name may itself hold spaces or parentheses, so the last one ends it: "42 (a) b) S 1 40"
  // gives state S, parent 1, group 40.
  const size_t close = text.rfind(')');
  // A process that no longer exists has no stat file, which leaves the text empty.
  if (close == std::string::npos) return false;
  std::istringstream fields(text.substr(close + 1));
  std::string state;
  pid_t parent = 0, processGroup = 0;
  fields >> state >> parent >> processGroup;
  return fields && state != "Z" && processGroup == group;
}

bool allEnd(const std::vector<pid_t>& processes, pid_t group) {
  for (int step = 0; step < kSteps; ++step) {
    if (std::none_of(processes.begin(), processes.end(), [&](pid_t id) { return alive(id, group); })) return true;
    std::this_thread::sleep_for(kStep);
  }
  return false;
}

std::vector<pid_t> waitForIds(const std::filesystem::path& file, size_t count) {
  std::vector<pid_t> ids;
  for (int step = 0; step < kSteps; ++step) {
    ids.clear();
    std::ifstream in(file);
    for (pid_t id; in >> id;) ids.push_back(id);
    if (ids.size() >= count) break;
    std::this_thread::sleep_for(kStep);
  }
  return ids;
}

}  // namespace vl::launcher::testkit
