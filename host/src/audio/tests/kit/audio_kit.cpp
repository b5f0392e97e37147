/*
 * Lets tests drive the output period by period and inspect what it captured. FakeClock blocks the
 * clock thread inside sleep_until until periods are granted, and FakeDevice stores the callbacks
 * it is given so that a test can fire them by hand. The rest parses a captured WAV file and
 * measures its samples. Both fakes guard their state with a mutex, as the test and the output's
 * threads use them together.
 */
#include "vl/host/audio/test_kit.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <fstream>
#include <iterator>

namespace vl::host::audio::testing {
namespace {

// How long a fake waits for a test that never grants or never stops: long enough for
// any machine, short enough that a broken test fails instead of hanging.
constexpr auto kPatience = std::chrono::seconds(20);

// Little-endian, whatever the host's byte order. The caller makes sure that four bytes exist at
// `at`.
uint32_t u32_at(const std::vector<uint8_t>& b, size_t at) {
  return uint32_t(b[at]) | uint32_t(b[at + 1]) << 8 | uint32_t(b[at + 2]) << 16 |
         uint32_t(b[at + 3]) << 24;
}
uint16_t u16_at(const std::vector<uint8_t>& b, size_t at) {
  return uint16_t(b[at] | b[at + 1] << 8);
}

}  // namespace

uint64_t FakeClock::now_ns() {
  std::unique_lock lock(mutex_);
  // Waits for any grant so far, not for an unspent one. The hold is then cleared even after a
  // timeout, so it delays a single reading.
  if (held_) changed_.wait_for(lock, kPatience, [this] { return ever_granted_; });
  held_ = false;
  return now_;
}

// Called after each mixed period, so it spends one grant first and then blocks if none is left.
// After a grant of 2, the first sleep returns at once and the second one blocks.
void FakeClock::sleep_until(uint64_t deadline_ns, const std::atomic<bool>& running) {
  std::unique_lock lock(mutex_);
  sleeps_.push_back({deadline_ns, now_});
  now_ = std::max(now_, deadline_ns);
  // Added on top of the deadline, so the caller wakes late. A 250 ms stall leaves fallback_loop
  // 240 ms behind its next deadline, beyond its 200 ms limit.
  if (stall_ && stall_->first == sleeps_.size() - 1) now_ += stall_->second;
  if (granted_ > 0) --granted_;  // the period just mixed
  changed_.notify_all();
  // Polls every millisecond, because whoever clears `running` does not notify changed_.
  while (granted_ == 0 && running.load())
    changed_.wait_for(lock, std::chrono::milliseconds(1));
}

void FakeClock::allow_periods(uint32_t periods) {
  std::lock_guard lock(mutex_);
  granted_ += periods;
  ever_granted_ = true;
  changed_.notify_all();
}

bool FakeClock::wait_spent() {
  std::unique_lock lock(mutex_);
  // Also true at once when nothing has been granted yet.
  return changed_.wait_for(lock, kPatience, [this] { return granted_ == 0; });
}

bool FakeClock::wait_sleeps(size_t count) {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, kPatience, [&] { return sleeps_.size() >= count; });
}

void FakeClock::hold_start() {
  std::lock_guard lock(mutex_);
  // Without the hold, the thread mixes one period before sleep_until first looks at the grant, so
  // a grant of 2 would give three periods in all.
  held_ = true;
}

void FakeClock::stall_after(uint32_t index, uint64_t ns) {
  std::lock_guard lock(mutex_);
  stall_ = {index, ns};
}

std::vector<FakeClock::Sleep> FakeClock::sleeps() const {
  std::lock_guard lock(mutex_);
  return sleeps_;
}

std::optional<std::string> FakeDevice::default_output() {
  std::lock_guard lock(mutex_);
  ++calls_.default_output;
  return listed_;
}

std::optional<platform::AudioFailure> FakeDevice::open(uint32_t rate, platform::AudioPull pull,
                                                       void* context) {
  std::lock_guard lock(mutex_);
  ++calls_.open;
  // A failed open is counted but stores no callback, so a closed device stays closed.
  if (failure_) return failure_;
  pull_ = pull;
  context_ = context;
  rate_ = rate;
  return std::nullopt;
}

void FakeDevice::close() {
  std::lock_guard lock(mutex_);
  ++calls_.close;
  // A null pull_ is what marks the device as closed, for both is_open and pull.
  pull_ = nullptr;
  context_ = nullptr;
}

void FakeDevice::watch(platform::AudioNews news, void* context) {
  std::lock_guard lock(mutex_);
  ++calls_.watch;
  news_ = news;
  news_context_ = context;
}

void FakeDevice::list(std::optional<std::string> name) {
  std::lock_guard lock(mutex_);
  listed_ = std::move(name);
}

void FakeDevice::fail_open(std::optional<platform::AudioFailure> failure) {
  std::lock_guard lock(mutex_);
  failure_ = std::move(failure);
}

bool FakeDevice::announce() {
  std::lock_guard lock(mutex_);
  if (news_ == nullptr) return false;
  // Runs with mutex_ held, so the watcher must not call back into the device from here; Output
  // only posts to its queue.
  news_(news_context_);
  return true;
}

bool FakeDevice::pull(float* out, uint32_t frames) {
  std::lock_guard lock(mutex_);
  if (pull_ == nullptr) return false;
  // mutex_ stays held during the callback, so close cannot return while a pull is still running.
  pull_(context_, out, frames);
  return true;
}

FakeDevice::Calls FakeDevice::calls() const {
  std::lock_guard lock(mutex_);
  return calls_;
}

bool FakeDevice::is_open() const {
  std::lock_guard lock(mutex_);
  return pull_ != nullptr;
}

uint32_t FakeDevice::opened_rate() const {
  std::lock_guard lock(mutex_);
  return rate_;
}

std::optional<Wav> read_wav(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return std::nullopt;
  const std::vector<uint8_t> b{std::istreambuf_iterator<char>(in), {}};
  if (b.size() < 12 || std::memcmp(b.data(), "RIFF", 4) != 0 ||
      std::memcmp(b.data() + 8, "WAVE", 4) != 0)
    return std::nullopt;
  Wav wav;
  wav.riff_size = u32_at(b, 4);
  bool have_fmt = false, have_data = false;
  // Walks the chunks for as long as a whole tag and size fit. Unknown chunks are skipped, and a
  // fmt chunk counts only when it stands before the data chunk, where the walk ends.
  for (size_t at = 12; at + 8 <= b.size();) {
    const uint32_t size = u32_at(b, at + 4);
    const size_t body = at + 8;
    if (std::memcmp(&b[at], "fmt ", 4) == 0 && size >= 16 && body + 16 <= b.size()) {
      wav.format = u16_at(b, body);
      wav.channels = u16_at(b, body + 2);
      wav.rate = u32_at(b, body + 4);
      wav.byte_rate = u32_at(b, body + 8);
      wav.block_align = u16_at(b, body + 12);
      wav.bits = u16_at(b, body + 14);
      have_fmt = true;
    } else if (std::memcmp(&b[at], "data", 4) == 0) {
      wav.data_size = size;
      // Limited to what the file really holds, while data_size keeps the declared size: a chunk
      // declaring 1000 bytes with 10 present gives 5 samples.
      const size_t held = std::min<size_t>(size, b.size() - body) / 2;
      wav.samples.resize(held);
      std::memcpy(wav.samples.data(), &b[body], held * 2);
      have_data = true;
      break;
    }
    // Chunks are padded to an even length, so a size of 17 takes up 18 bytes.
    at = body + size + (size & 1);
  }
  if (!have_fmt || !have_data) return std::nullopt;
  return wav;
}

std::vector<int16_t> channel(const Wav& wav, int index) {
  std::vector<int16_t> out;
  // A step of zero channels would keep the loop from ending.
  if (wav.channels == 0) return out;
  for (size_t i = size_t(index); i < wav.samples.size(); i += wav.channels) out.push_back(wav.samples[i]);
  return out;
}

uint32_t zero_crossings(const std::vector<int16_t>& samples) {
  uint32_t crossings = 0;
  for (size_t i = 1; i < samples.size(); ++i)
    if ((samples[i - 1] < 0) != (samples[i] < 0)) ++crossings;
  return crossings;
}

int16_t peak(const std::vector<int16_t>& samples) {
  int16_t best = 0;
  for (const int16_t s : samples) best = std::max<int16_t>(best, int16_t(std::abs(s)));
  return best;
}

double tone_amplitude(std::span<const int16_t> samples, uint32_t rate, double hz) {
  if (samples.empty() || rate == 0) return 0;
  const double coefficient = 2 * std::cos(2 * M_PI * hz / rate);
  double previous = 0, before = 0;
  for (const int16_t sample : samples) {
    const double current = sample + coefficient * previous - before;
    before = previous;
    previous = current;
  }
  // The squared magnitude of the bin, taken from the last two states. A sine of amplitude A over N
  // samples has magnitude A * N / 2, hence the scaling by 2 / N: 240000 over 480 samples gives
  // 1000. Rounding can push a near-zero power below zero, so it is limited before the root.
  const double power = previous * previous + before * before - coefficient * previous * before;
  return 2 * std::sqrt(std::max(power, 0.0)) / double(samples.size());
}

}  // namespace vl::host::audio::testing
