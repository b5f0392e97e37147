// The lift driver: checks the inputs, prepares the semantics module, patches the image
// from the manifest, gathers the roots and lifts them in ascending order into shards,
// then writes the function table and tso.txt.
#include "vl/recomp/lift_driver.hpp"

#include <fmt/format.h>
#include <llvm/IR/Function.h>
#include <llvm/IR/LLVMContext.h>
#include <llvm/IR/Module.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <string>
#include <system_error>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "vl/lifter/arch.hpp"
#include "vl/lifter/lifter.hpp"
#include "vl/recomp/analysis.hpp"
#include "vl/recomp/functable.hpp"
#include "vl/recomp/guest_image.hpp"
#include "vl/recomp/manifest_patch.hpp"
#include "vl/recomp/memory_ordering.hpp"
#include "vl/recomp/trace_manager.hpp"
#include "vl/recomp/x87_repairs.hpp"

namespace vl::recomp {

namespace {

namespace fs = std::filesystem;

constexpr uint32_t kJumpTableWindow = 0x10000;
// Sections starting at or above this address are not scanned for roots.
constexpr uint64_t kScanLimit = 0x1000000;

// The runtime supplies __remill_sync_hyper_call: a body in the semantics becomes a
// declaration, so lifted code calls the runtime's.
void drop_sync_hyper_call_body(llvm::Module& semantics) {
  llvm::Function* defined = semantics.getFunction("__remill_sync_hyper_call");
  if (!defined || defined->isDeclaration()) return;
  auto* declaration = llvm::Function::Create(defined->getFunctionType(), llvm::GlobalValue::ExternalLinkage,
                                             "__remill_sync_hyper_call.decl", semantics);
  defined->replaceAllUsesWith(declaration);
  defined->eraseFromParent();
  declaration->setName("__remill_sync_hyper_call");
}

std::string semantics_error(const std::vector<fs::path>& dirs) {
  std::string text = "cannot load remill x86 semantics";
  if (!dirs.empty()) {
    text += " from";
    for (const fs::path& dir : dirs) text += " " + dir.string();
  }
  return text;
}

// A section's guest addresses, its virtual or raw size whichever is larger.
SectionExtent whole_section(const vl::pe::Image& image, const vl::pe::Section& section) {
  return section_extent(image, section, std::max(section.virtual_size, section.raw_size));
}

void append(std::vector<uint32_t>& to, const std::vector<uint32_t>& from) {
  to.insert(to.end(), from.begin(), from.end());
}

// The roots gathered from the analysis data and the scanners. Named roots (the entry
// point, the analysis data's functions and extra roots, the targets of computed
// transfers) are lifted whatever else holds them; found roots (jump-table targets, data
// pointers and immediates into code, which a jump table's own words are too) are lifted
// unless a switch takes them in as cases.
struct Roots {
  std::vector<uint32_t> named;
  std::vector<uint32_t> found;
};

// Every root the analysis data and the scanners give, in the order gathered. The jump
// tables recovered on the way join `jump_tables` (by the address of their jump).
Roots gather_roots(const GuestImage& image, const Analysis& analysis, bool scan, std::vector<uint32_t>& unresolved,
                   std::unordered_map<uint32_t, std::vector<uint32_t>>& jump_tables) {
  Roots gathered;
  std::vector<uint32_t>& found_roots = gathered.found;
  const uint32_t base = image.image.image_base;
  gathered.named.push_back(base + image.image.entry_rva);
  for (const FunctionEntry& function : analysis.functions)
    if (image.is_exec(function.entry)) gathered.named.push_back(function.entry);
  for (uint32_t root : analysis.extra_roots)
    if (image.is_exec(root)) gathered.named.push_back(root);
  for (const auto& [site, targets] : analysis.jump_tables)
    for (uint32_t target : targets)
      if (image.is_exec(target)) found_roots.push_back(target);

  std::set<uint32_t> known_sites(analysis.unresolved.begin(), analysis.unresolved.end());
  for (const auto& entry : analysis.jump_tables) known_sites.insert(entry.first);
  size_t found = 0, found_targets = 0;
  for (uint32_t site : analysis.unresolved) {
    const std::vector<uint32_t> targets = image.scan_jump_table(site, kJumpTableWindow);
    if (targets.empty()) {
      unresolved.push_back(site);
      continue;
    }
    append(found_roots, targets);
    jump_tables[site] = targets;
    found += 1;
    found_targets += targets.size();
  }
  std::fprintf(stderr, "vl-converter: recovered %zu of %zu unresolved jump tables (%zu targets)\n", found,
               analysis.unresolved.size(), found_targets);

  size_t stubs = 0;
  for (const vl::pe::Section& section : image.image.sections) {
    if (!(section.characteristics & kSectionExecutable)) continue;
    const SectionExtent extent = whole_section(image.image, section);
    for (uint64_t a = extent.start; a < extent.end; ++a) {
      const std::vector<uint32_t> targets = image.computed_transfer_targets(static_cast<uint32_t>(a));
      if (targets.empty()) continue;
      append(gathered.named, targets);
      stubs += 1;
    }
  }
  std::fprintf(stderr, "vl-converter: %zu computed-transfer stubs\n", stubs);

  if (!scan) return gathered;
  for (const vl::pe::Section& section : image.image.sections) {
    if (section.name != ".text" && section.name != "_rwcseg") continue;
    const auto [lo, hi] = whole_section(image.image, section);
    if (lo >= kScanLimit) continue;
    append(found_roots, image.data_pointers_into(uint32_t(lo), hi));
    append(found_roots, image.code_immediates_into(uint32_t(lo), hi));
    size_t tables = 0, targets_found = 0;
    for (uint64_t a = lo; a + 7 <= hi; ++a) {
      if (known_sites.count(uint32_t(a))) continue;
      const std::vector<uint32_t> targets = image.scan_jump_table(uint32_t(a), kJumpTableWindow);
      if (targets.size() < 2) continue;
      append(found_roots, targets);
      jump_tables[uint32_t(a)] = targets;
      tables += 1;
      targets_found += targets.size();
    }
    std::fprintf(stderr, "vl-converter: %s: %zu jump tables outside the analysis (%zu targets)\n",
                 section.name.c_str(), tables, targets_found);
  }
  return gathered;
}

// Keeps of each jump table the targets its switch may continue at in the lifted code:
// those inside the function that holds its jump (a switch never leaves its function, but
// a table recovered from the bytes can run on into the next one), except ordered-memory
// traces, which stay reached through the dispatcher so that their code never runs
// without its fences. Tables whose jump lies in no function of known extent keep none.
void keep_switch_targets(const Analysis& analysis, const std::vector<uint32_t>& ordered,
                         std::unordered_map<uint32_t, std::vector<uint32_t>>& jump_tables) {
  const std::set<uint32_t> ordered_set(ordered.begin(), ordered.end());
  std::map<uint32_t, uint32_t> extents;  // entry -> one past the end
  for (const FunctionEntry& function : analysis.functions)
    if (function.end > function.entry) extents[function.entry] = std::max(extents[function.entry], function.end);
  for (auto& [site, targets] : jump_tables) {
    auto holder = extents.upper_bound(site);
    if (holder == extents.begin() || site >= std::prev(holder)->second) {
      targets.clear();
      continue;
    }
    const auto [entry, end] = *std::prev(holder);
    std::erase_if(targets, [&](uint32_t target) {
      return target < entry || target >= end || ordered_set.count(target) != 0;
    });
  }
}

// Removes from the found roots every target a switch keeps: that case is a block of the
// function holding the switch. A jump that reaches it through the dispatcher all the same
// finds no lifted function there and runs in the interpreter until it reaches lifted code.
void drop_switch_cases(std::vector<uint32_t>& found,
                       const std::unordered_map<uint32_t, std::vector<uint32_t>>& jump_tables) {
  std::unordered_set<uint32_t> cases;
  for (const auto& entry : jump_tables) cases.insert(entry.second.begin(), entry.second.end());
  std::erase_if(found, [&](uint32_t root) { return cases.count(root) != 0; });
}

Status write_tso(const fs::path& path, const LiftResult& result, const std::set<uint32_t>& lifted, bool only) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  if (!out) return fail("cannot write {}: {}", path.string(), std::error_code(errno, std::generic_category()).message());
  for (uint32_t address : result.tso) {
    if (lifted.count(address)) {
      out << fmt::format("0x{:08x}\n", address);
    } else if (!only) {
      return fail("tso marker 0x{:08x} names no lifted trace", address);
    }
  }
  out.close();
  if (!out) return fail("cannot write {}: {}", path.string(), "write failed");
  return Done{};
}

}  // namespace

Result<LiftResult> lift_program(const LiftOptions& options) {
  LiftResult result;

  // 1-3: the inputs, their match, the output folder.
  auto loaded = GuestImage::load(options.exe);
  if (!loaded) return Error{loaded.error()};
  GuestImage& image = *loaded;
  auto analysis = load_analysis(options.analysis);
  if (!analysis) return Error{analysis.error()};
  if (auto match = match_executable(*analysis, options.analysis, image.sha256); !match) return Error{match.error()};
  std::error_code ec;
  fs::create_directories(options.out, ec);
  if (ec) return fail("cannot create {}: {}", options.out.string(), ec.message());

  // 4-6: the architecture and the repaired semantics module.
  llvm::LLVMContext context;
  auto arch = vl::lifter::Arch::Get(context, vl::lifter::OSName::kWindows, vl::lifter::ArchName::kX86);
  if (!arch) return fail("remill has no x86 architecture");
  std::unique_ptr<llvm::Module> semantics = vl::lifter::LoadArchSemantics(*arch, options.semantics_dirs);
  if (!semantics) return Error{semantics_error(options.semantics_dirs)};
  drop_sync_hyper_call_body(*semantics);
  relax_intrinsic_memory_attributes(*semantics);
  std::vector<std::string> repair_errors;
  const size_t preserved = repair_x87_semantics(*semantics, repair_errors);
  std::fprintf(stderr, "vl-converter: %zu x87 condition-code writes now preserve the previous value\n", preserved);
  if (!repair_errors.empty()) return fail("semantics: {}", repair_errors.front());

  // 7: lift-time manifest entries patch the in-memory image.
  if (!options.manifest.empty()) {
    auto applied = apply_manifest(options.manifest, image, *analysis, result.tso, result.mid_hooks, result.resumes);
    if (!applied) return fail("manifest:\n{}", applied.error());
    result.manifest_entries = *applied;
  }

  // 8-10: the manager and the trace lifter (which builds its intrinsic table over the
  // semantics module itself).
  std::vector<uint32_t> manifest_addresses = result.mid_hooks;
  append(manifest_addresses, result.resumes);
  Manager manager(*arch, *semantics, image);
  for (const FunctionEntry& function : analysis->functions)
    if (image.is_exec(function.entry)) manager.known_entries.insert(function.entry);
  manager.known_entries.insert(manifest_addresses.begin(), manifest_addresses.end());
  for (const auto& [site, targets] : analysis->jump_tables) manager.jump_tables[site] = targets;
  vl::lifter::TraceLifter lifter(*arch, manager);

  // 11: the roots.
  Roots gathered = options.only.empty()
                       ? gather_roots(image, *analysis, options.scan, result.unresolved, manager.jump_tables)
                       : Roots{options.only, {}};
  keep_switch_targets(*analysis, result.tso, manager.jump_tables);
  drop_switch_cases(gathered.found, manager.jump_tables);
  std::vector<uint32_t> roots = std::move(gathered.named);
  append(roots, gathered.found);
  append(roots, manifest_addresses);
  std::sort(roots.begin(), roots.end());
  roots.erase(std::unique(roots.begin(), roots.end()), roots.end());
  if (options.limit != 0 && options.limit < roots.size()) roots.resize(options.limit);
  result.roots = roots.size();

  // 12-13: lift in ascending order, cutting a shard whenever enough is pending.
  ShardWriter shards(manager, *semantics, *arch, options, result);
  shards.start_clock();
  for (size_t i = 0; i < roots.size(); ++i) {
    if (options.progress) options.progress(i, roots.size());
    if (manager.lifted.count(roots[i])) continue;
    lifter.Lift(roots[i]);
    if (manager.pending.size() >= options.shard_size)
      if (auto flushed = shards.flush(); !flushed) return Error{flushed.error()};
  }
  if (auto flushed = shards.flush(); !flushed) return Error{flushed.error()};
  std::fputc('\n', stderr);

  // 14-16: stubs for what shards reference but nothing defined, the table, tso.txt.
  std::set<uint32_t> stubs;
  std::set_difference(shards.referenced().begin(), shards.referenced().end(), shards.lifted().begin(),
                      shards.lifted().end(), std::inserter(stubs, stubs.end()));
  result.traces = shards.lifted().size();
  result.stubs = stubs.size();
  result.functable = options.out / "functable.bc";
  if (auto written = write_functable(result.functable, image.sha256, shards.lifted(), stubs); !written)
    return Error{written.error()};
  if (auto written = write_tso(options.out / "tso.txt", result, shards.lifted(), !options.only.empty()); !written)
    return Error{written.error()};
  return result;
}

}  // namespace vl::recomp
