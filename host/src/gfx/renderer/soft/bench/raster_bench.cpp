// The software GPU against Mesa's llvmpipe (through OSMesa) on the scenes of
// bench_scenes.hpp. For each scene, size and thread count it runs each side in a process
// of its own, the two at once on the same processors and their frames in turn (software,
// llvmpipe, software, ...: while one draws the other waits), so that a spell in which the
// processors run slower falls on both alike; each round starts both processes anew. It
// prints the median and best frame time of each over all their frames, the ratio of the
// medians, and the mean absolute difference of the two pictures. llvmpipe reads
// LP_NUM_THREADS, set for its process before it starts.
// Figures only: build/bin/vl-raster-bench [--frames N] [--rounds N] [--threads 1,4,8]
//   [--sizes 640x480,1280x720] [--scenes raster,game,present]
#include "bench_scenes.hpp"
#include "vl/child_process.hpp"
#include "vl/decimal.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <sched.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace vl::gfx::bench {

int64_t now_ns() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

double milliseconds_between(int64_t start_ns, int64_t end_ns) { return double(end_ns - start_ns) / 1e6; }

namespace {

// A side that takes turns says on its standard output that it is ready for its next frame
// (or has ended its last), and waits on its standard input for the word to go.
constexpr char kReady = 'r', kGo = 'g';
bool taking_turns = false;

}  // namespace

void await_turn() {
  if (!taking_turns) return;
  std::fputc(kReady, stdout);
  std::fflush(stdout);
  // Where the input ends (the bench is gone), the frames left run on their own.
  if (std::fgetc(stdin) != kGo) taking_turns = false;
}

namespace {

const Scene* const kScenes[] = {&kRasterScene, &kGameFrame, &kPresent};

struct Options {
  int frames = 12, rounds = 2;
  std::vector<uint32_t> threads = {1, 4, 8};
  std::vector<SceneSize> sizes = {{640, 480}, {1280, 720}};
  std::vector<const Scene*> scenes = {std::begin(kScenes), std::end(kScenes)};
};

// What one side's process was asked for.
struct ChildTask {
  std::string side;  // "software" or "llvmpipe"
  const Scene* scene = nullptr;
  SceneSize size;
  uint32_t threads = 1;
  int frames = 1;
  std::filesystem::path picture;
};

std::vector<std::string> split(const std::string& text, char by) {
  std::vector<std::string> parts;
  std::stringstream in(text);
  for (std::string part; std::getline(in, part, by);) parts.push_back(part);
  return parts;
}

std::optional<SceneSize> parse_size(const std::string& text) {
  const std::vector<std::string> wh = split(text, 'x');
  if (wh.size() != 2) return std::nullopt;
  const auto w = parse_decimal(wh[0]), h = parse_decimal(wh[1]);
  if (!w || !h || *w == 0 || *h == 0 || *w > 8192 || *h > 8192) return std::nullopt;
  return SceneSize{uint32_t(*w), uint32_t(*h)};
}

const Scene* find_scene(const std::string& name) {
  for (const Scene* s : kScenes)
    if (name == s->name) return s;
  return nullptr;
}

// The picture is written whole to a temporary and renamed, so a reader never sees part.
bool write_picture(const std::filesystem::path& path, const std::vector<uint8_t>& picture) {
  const std::filesystem::path partial = path.string() + ".partial";
  {
    std::ofstream out(partial, std::ios::binary);
    out.write(reinterpret_cast<const char*>(picture.data()), std::streamsize(picture.size()));
    if (!out) return false;
  }
  std::error_code error;
  std::filesystem::rename(partial, path, error);
  return !error;
}

std::vector<uint8_t> read_picture(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The child's side: prints "ms" and its frame times, then "renderer" and the renderer's
// name, and writes the picture.
int run_child_side(const ChildTask& task) {
  const SceneSide side = task.side == "software" ? task.scene->software : task.scene->llvmpipe;
  auto run = side(task.size, task.threads, task.frames);
  // The last frame has ended; what is printed and written waits until the other side's has.
  await_turn();
  if (!run) {
    fmt::print(stderr, "vl-raster-bench: {} {}: {}\n", task.scene->name, task.side, run.error());
    return 1;
  }
  std::string line = "ms";
  for (double ms : run->frame_ms) line += fmt::format(" {:.4f}", ms);
  fmt::print("{}\nrenderer {}\n", line, run->renderer);
  if (!write_picture(task.picture, run->picture)) {
    fmt::print(stderr, "vl-raster-bench: the picture could not be written\n");
    return 1;
  }
  return 0;
}

// A folder of the bench's own (only its user may enter it) for the sides' pictures and
// errors, removed with what is in it.
class PrivateFolder {
 public:
  static Result<PrivateFolder> make() {
    std::string name = (std::filesystem::temp_directory_path() / "vl-raster-bench-XXXXXX").string();
    if (::mkdtemp(name.data()) == nullptr) return fail("cannot make a folder in {}: {}", name, std::strerror(errno));
    return PrivateFolder(name);
  }
  PrivateFolder(PrivateFolder&& other) noexcept : path_(std::exchange(other.path_, {})) {}
  PrivateFolder& operator=(PrivateFolder&&) = delete;
  ~PrivateFolder() {
    std::error_code ignored;
    if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
  }
  const std::filesystem::path& path() const { return path_; }

 private:
  explicit PrivateFolder(std::filesystem::path path) : path_(std::move(path)) {}
  std::filesystem::path path_;
};

// A side's process while the two take turns: the pipes to its standard input and from its
// standard output, and the file (already unlinked) that takes its standard error.
struct TurnTaker {
  std::string side;
  pid_t pid = -1;
  Fd to, from, errors;
};

// Starts a side's process, which warms up and then says it is ready.
Result<TurnTaker> start_side(const std::string& self, const ChildTask& task) {
  auto in = make_pipe();
  if (!in) return Error{in.error()};
  auto out = make_pipe();
  if (!out) return Error{out.error()};
  const std::string errors_path = task.picture.string() + ".errors";
  Fd errors(::open(errors_path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
  if (errors.get() < 0) return fail("cannot make {}: {}", errors_path, std::strerror(errno));
  std::error_code ignored;
  std::filesystem::remove(errors_path, ignored);
  ChildOptions options;
  options.stdin_fd = in->read.get();
  options.stdout_fd = out->write.get();
  options.stderr_fd = errors.get();
  setenv("LP_NUM_THREADS", std::to_string(task.threads).c_str(), 1);
  auto pid = spawn_child({self, "--child", task.side, "--scene", task.scene->name, "--size",
                          fmt::format("{}x{}", task.size.width, task.size.height), "--threads",
                          std::to_string(task.threads), "--frames", std::to_string(task.frames), "--picture",
                          task.picture.string(), "--turns", "yes"},
                         options);
  if (!pid) return Error{pid.error()};
  return TurnTaker{task.side, *pid, std::move(in->write), std::move(out->read), std::move(errors)};
}

// Waits until the side is ready for its next frame, or has ended its last.
bool ready(const TurnTaker& t) {
  char c = 0;
  ssize_t n;
  while ((n = ::read(t.from.get(), &c, 1)) < 0 && errno == EINTR) {
  }
  return n == 1 && c == kReady;
}

// Lets the side draw its next frame.
bool go(const TurnTaker& t) {
  ssize_t n;
  while ((n = ::write(t.to.get(), &kGo, 1)) < 0 && errno == EINTR) {
  }
  return n == 1;
}

// Lets the side end (its input ends) and gives its frame times and picture.
Result<Run> finish(TurnTaker& t, const std::filesystem::path& picture) {
  t.to.reset();
  std::string out;
  char buffer[4096];
  for (ssize_t n; (n = ::read(t.from.get(), buffer, sizeof buffer)) != 0;) {
    if (n > 0) out.append(buffer, size_t(n));
    else if (errno != EINTR) break;
  }
  const auto status = wait_child(t.pid);
  if (!status) return Error{status.error()};
  if (*status != 0) {
    std::string errors(4096, '\0');
    const ssize_t n = ::pread(t.errors.get(), errors.data(), errors.size(), 0);
    errors.resize(n > 0 ? size_t(n) : 0);
    while (!errors.empty() && errors.back() == '\n') errors.pop_back();
    return fail("the {} side ended with status {}{}{}", t.side, *status, errors.empty() ? "" : ": ", errors);
  }
  Run run;
  for (const std::string& line : split(out, '\n')) {
    if (line.starts_with("ms ")) {
      for (const std::string& v : split(line.substr(3), ' ')) run.frame_ms.push_back(std::stod(v));
    } else if (line.starts_with("renderer ")) {
      run.renderer = line.substr(9);
    }
  }
  run.picture = read_picture(picture);
  std::error_code ignored;
  std::filesystem::remove(picture, ignored);
  return run;
}

// One round: both sides' processes at once, their frames in turn; each side's frame times
// are added to its run.
Status run_round(const std::string& self, const ChildTask (&tasks)[2], Run (&runs)[2]) {
  auto first = start_side(self, tasks[0]);
  if (!first) return Error{first.error()};
  auto second = start_side(self, tasks[1]);
  if (!second) {
    // The first is let end, so that it is not left waiting; the second's failure is the one to tell.
    (void)finish(*first, tasks[0].picture);
    return Error{second.error()};
  }
  TurnTaker* const sides[2] = {&*first, &*second};
  bool turns = ready(*sides[0]) && ready(*sides[1]);
  for (int f = 0; turns && f < tasks[0].frames; ++f)
    for (const TurnTaker* side : sides) turns = turns && go(*side) && ready(*side);
  // Both are let end whatever happened, so that neither is left waiting.
  Result<Run> ended[2] = {finish(*sides[0], tasks[0].picture), finish(*sides[1], tasks[1].picture)};
  for (int s = 0; s < 2; ++s) {
    if (!ended[s]) return Error{ended[s].error()};
    runs[s].frame_ms.insert(runs[s].frame_ms.end(), ended[s]->frame_ms.begin(), ended[s]->frame_ms.end());
    runs[s].picture = std::move(ended[s]->picture);
    runs[s].renderer = ended[s]->renderer;
  }
  if (!turns) return fail("the sides stopped taking turns");
  return Done{};
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

double best(const std::vector<double>& v) { return v.empty() ? 0 : *std::min_element(v.begin(), v.end()); }

double mean_difference(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
  if (a.size() != b.size() || a.empty()) return NAN;
  double sum = 0;
  for (size_t i = 0; i < a.size(); ++i) sum += std::abs(int(a[i]) - int(b[i]));
  return sum / double(a.size());
}

std::string first_line_of(const char* path, const char* prefix) {
  std::ifstream in(path);
  for (std::string line; std::getline(in, line);)
    if (prefix == nullptr || line.starts_with(prefix)) return line;
  return {};
}

// The first `count` of the processors in `allowed` (all of them when there are fewer).
cpu_set_t first_processors(const cpu_set_t& allowed, uint32_t count) {
  cpu_set_t chosen;
  CPU_ZERO(&chosen);
  for (int cpu = 0; cpu < CPU_SETSIZE && uint32_t(CPU_COUNT(&chosen)) < count; ++cpu)
    if (CPU_ISSET(cpu, &allowed)) CPU_SET(cpu, &chosen);
  return chosen;
}

// One row of the table: both sides, taking turns, `rounds` times, on the same processors (the
// children keep the affinity they start with), so that neither gets the faster ones.
int compare(const std::string& self, const Options& o, const Scene& scene, SceneSize size, uint32_t threads,
            const cpu_set_t& allowed, const std::filesystem::path& folder) {
  const cpu_set_t pinned = first_processors(allowed, threads);
  sched_setaffinity(0, sizeof pinned, &pinned);
  struct Unpin {
    const cpu_set_t& allowed;
    ~Unpin() { sched_setaffinity(0, sizeof allowed, &allowed); }
  } unpin{allowed};
  Run sides[2];
  const char* names[2] = {"software", "llvmpipe"};
  ChildTask tasks[2];
  for (int s = 0; s < 2; ++s)
    tasks[s] = {names[s], &scene, size, threads, o.frames, folder / fmt::format("{}.bgra", names[s])};
  for (int round = 0; round < o.rounds; ++round) {
    const Status done = run_round(self, tasks, sides);
    if (!done) {
      fmt::print(stderr, "vl-raster-bench: {} {}x{} on {}: {}\n", scene.name, size.width, size.height, threads,
                 done.error());
      return 1;
    }
  }
  const SceneSize drawn = scene.picture_size(size);
  const double ours = median(sides[0].frame_ms), theirs = median(sides[1].frame_ms);
  fmt::print("{:<8} {:>4}x{:<4} {:>3}  {:9.3f} {:9.3f}  {:9.3f} {:9.3f}  {:6.3f} {:6.3f}  {:6.3f}{}\n", scene.name,
             drawn.width, drawn.height, threads, ours, best(sides[0].frame_ms), theirs, best(sides[1].frame_ms),
             ours / theirs, best(sides[0].frame_ms) / best(sides[1].frame_ms),
             mean_difference(sides[0].picture, sides[1].picture),
             sides[1].renderer.find("llvmpipe") == std::string::npos ? "  (OSMesa is not on llvmpipe here)" : "");
  std::fflush(stdout);
  return 0;
}

int usage() {
  fmt::print(stderr,
             "usage: vl-raster-bench [--frames N] [--rounds N] [--threads 1,4,8] [--sizes 640x480,1280x720] "
             "[--scenes raster,game,present]\n");
  return 2;
}

}  // namespace
}  // namespace vl::gfx::bench

int main(int argc, char** argv) {
  using namespace vl::gfx::bench;
  Options o;
  ChildTask child;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string option = argv[i], value = argv[i + 1];
    const std::optional<uint64_t> number = vl::parse_decimal(value);
    const bool count = number && *number > 0 && *number <= 1024;
    if (option == "--frames" && count) {
      o.frames = child.frames = int(*number);
    } else if (option == "--rounds" && count) {
      o.rounds = int(*number);
    } else if (option == "--threads") {
      o.threads.clear();
      for (const std::string& t : split(value, ',')) {
        const auto n = vl::parse_decimal(t);
        if (!n || *n == 0 || *n > 1024) return usage();
        o.threads.push_back(uint32_t(*n));
      }
      child.threads = o.threads.front();
    } else if (option == "--sizes" || option == "--size") {
      o.sizes.clear();
      for (const std::string& s : split(value, ',')) {
        const auto size = parse_size(s);
        if (!size) return usage();
        o.sizes.push_back(*size);
      }
      child.size = o.sizes.front();
    } else if (option == "--scenes" || option == "--scene") {
      o.scenes.clear();
      for (const std::string& s : split(value, ',')) {
        const Scene* scene = find_scene(s);
        if (scene == nullptr) return usage();
        o.scenes.push_back(scene);
      }
      child.scene = o.scenes.front();
    } else if (option == "--child" && (value == "software" || value == "llvmpipe")) {
      child.side = value;
    } else if (option == "--picture") {
      child.picture = value;
    } else if (option == "--turns" && value == "yes") {
      taking_turns = true;
    } else {
      return usage();
    }
  }
  if (argc % 2 == 0) return usage();
  if (!child.side.empty()) return child.scene != nullptr && !child.picture.empty() ? run_child_side(child) : usage();

  // A side that has ended is told to go no more: a write to its pipe fails, not the bench.
  signal(SIGPIPE, SIG_IGN);
  const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
  auto folder = PrivateFolder::make();
  if (!folder) {
    fmt::print(stderr, "vl-raster-bench: {}\n", folder.error());
    return 1;
  }
  cpu_set_t cpus;
  if (sched_getaffinity(0, sizeof cpus, &cpus) != 0) CPU_ZERO(&cpus);
  fmt::print("{}; {} processors allowed; load {}\n", first_line_of("/proc/cpuinfo", "model name"), CPU_COUNT(&cpus),
             first_line_of("/proc/loadavg", nullptr));
  fmt::print("{} rounds of {} frames a side, the sides' frames in turn, both on the first thr of the allowed processors; "
             "times in ms; ratio software / llvmpipe (below 1 is faster)\n",
             o.rounds, o.frames);
  fmt::print("{:<8} {:>9} {:>3}  {:>9} {:>9}  {:>9} {:>9}  {:>6} {:>6}  {:>6}\n", "scene", "size", "thr", "soft med",
             "soft best", "llvm med", "llvm best", "ratio", "best", "diff");
  int status = 0;
  for (const Scene* scene : o.scenes)
    for (size_t s = 0; s < (scene->fixed_size ? 1 : o.sizes.size()); ++s)
      for (uint32_t threads : o.threads)
        if (compare(self, o, *scene, o.sizes[s], threads, cpus, folder->path()) != 0) status = 1;
  return status;
}
