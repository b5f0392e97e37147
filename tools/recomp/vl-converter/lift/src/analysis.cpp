#include "vl/recomp/analysis.hpp"

#include <llvm/Support/Error.h>
#include <llvm/Support/MemoryBuffer.h>

#include <algorithm>
#include <fstream>

namespace vl::recomp {

namespace {

bool is_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

std::optional<uint32_t> address_of(const llvm::json::Value* value) {
  if (!value) return std::nullopt;
  return parse_address(value->getAsString());
}

}  // namespace

std::optional<uint32_t> parse_address(std::optional<std::string_view> text) {
  if (!text || text->size() < 3 || !text->starts_with("0x")) return std::nullopt;
  std::string_view digits = text->substr(2);
  uint64_t value = 0;
  size_t significant = 0;
  for (char c : digits) {
    if (!is_hex(c)) return std::nullopt;
    int d = c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10;
    if (value != 0 || d != 0) ++significant;
    if (significant > 8) return std::nullopt;
    value = value * 16 + static_cast<uint64_t>(d);
  }
  return static_cast<uint32_t>(value);
}

Status match_executable(const Analysis& analysis, const std::filesystem::path& directory,
                        std::string_view exe_sha256) {
  if (analysis.exe_sha256.empty() || exe_sha256.empty() || analysis.exe_sha256 == exe_sha256) return Done{};
  return fail("the analysis data in {} is for an exe with SHA-256 {}, not {}", directory.native(), analysis.exe_sha256,
              exe_sha256);
}

Result<llvm::json::Value> read_json(const std::filesystem::path& path) {
  auto buffer = llvm::MemoryBuffer::getFile(path.native(), /*IsText=*/false, /*RequiresNullTerminator=*/false);
  if (!buffer) return fail("cannot read {}: {}", path.native(), buffer.getError().message());
  auto value = llvm::json::parse((*buffer)->getBuffer());
  if (!value) return fail("cannot parse {}: {}", path.native(), llvm::toString(value.takeError()));
  return std::move(*value);
}

Result<Analysis> load_analysis(const std::filesystem::path& directory) {
  Analysis analysis;

  auto meta = read_json(directory / "meta.json");
  if (!meta) return Error{meta.error()};
  if (const auto* object = meta->getAsObject())
    if (auto digest = object->getString("exe_sha256")) analysis.exe_sha256 = digest->str();

  auto functions = read_json(directory / "functions.json");
  if (!functions) return Error{functions.error()};
  const llvm::json::Array* list = nullptr;
  if (const auto* object = functions->getAsObject()) list = object->getArray("functions");
  if (!list) return fail("functions.json has no functions array");
  for (const llvm::json::Value& element : *list) {
    const auto* object = element.getAsObject();
    std::optional<uint32_t> entry = object ? address_of(object->get("entry")) : std::nullopt;
    if (!entry) return fail("functions.json has an entry without a valid address");
    FunctionEntry function{*entry, 0, {}};
    if (auto section = object->getString("section")) function.section = section->str();
    if (const auto* ranges = object->getArray("ranges")) {
      for (const llvm::json::Value& range : *ranges) {
        const auto* pair = range.getAsArray();
        if (!pair || pair->size() != 2) continue;
        if (auto last = address_of(&(*pair)[1])) function.end = std::max(function.end, static_cast<uint32_t>(*last + 1));
      }
    }
    analysis.functions.push_back(std::move(function));
  }

  auto jumps = read_json(directory / "jumptables.json");
  if (!jumps) return Error{jumps.error()};
  const llvm::json::Array* computed = nullptr;
  if (const auto* object = jumps->getAsObject()) computed = object->getArray("computed_jumps");
  if (!computed) return fail("jumptables.json has no computed_jumps array");
  for (const llvm::json::Value& element : *computed) {
    const auto* object = element.getAsObject();
    if (!object) continue;
    auto site = address_of(object->get("site"));
    if (!site) continue;
    const auto* targets = object->getArray("targets");
    if (!targets || targets->empty()) {
      analysis.unresolved.push_back(*site);
      continue;
    }
    auto& list = analysis.jump_tables[*site];
    for (const llvm::json::Value& target : *targets)
      if (auto t = address_of(&target)) list.push_back(*t);
    std::sort(list.begin(), list.end());
  }

  std::ifstream roots(directory / "extra_roots.txt", std::ios::binary);
  if (roots) {
    std::string line;
    while (std::getline(roots, line)) {
      if (auto hash = line.find('#'); hash != std::string::npos) line.erase(hash);
      while (!line.empty() && (line.back() == ' ' || line.back() == '\t' || line.back() == '\r')) line.pop_back();
      if (line.empty()) continue;
      auto address = parse_address(line);
      if (!address) return fail("extra_roots.txt: \"{}\" is not an address", line);
      analysis.extra_roots.push_back(*address);
    }
  }
  return analysis;
}

}  // namespace vl::recomp
