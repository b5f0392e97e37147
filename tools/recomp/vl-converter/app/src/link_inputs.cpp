/*
 * Compares the lifted functions that the function table's object refers to with those the objects
 * in the folder define. Each object is read through LLVM into two name sets, defined and
 * undefined; the defined sets are merged, and each name the table needs but the merged set lacks
 * is counted.
 */
#include "link_inputs.hpp"

#include <fmt/format.h>
#include <llvm/Object/ObjectFile.h>
#include <llvm/Support/Error.h>

#include <optional>
#include <set>

namespace vl::converter {

namespace fs = std::filesystem;

namespace {

struct Symbols {
  // Ordered sets make the first missing name in the failure message the lowest in byte order, the
  // same on each run.
  std::set<std::string> defined, undefined;  // lifted functions only
};

// The lifted functions an object defines and the ones it refers to; nothing when the file
// is no object. Mach-O names carry a leading underscore, which is dropped.
std::optional<Symbols> lifted_symbols(const std::string& path) {
  auto binary = llvm::object::ObjectFile::createObjectFile(path);
  if (!binary) {
    llvm::consumeError(binary.takeError());
    return std::nullopt;
  }
  const llvm::object::ObjectFile& object = *binary->getBinary();
  Symbols symbols;
  for (const llvm::object::SymbolRef& symbol : object.symbols()) {
    auto name = symbol.getName();
    auto flags = symbol.getFlags();
    if (!name || !flags) {
      // LLVM requires each Expected to be checked and its error consumed; either of the two may
      // hold it, and consuming a success does nothing.
      llvm::consumeError(name.takeError());
      llvm::consumeError(flags.takeError());
      continue;
    }
    llvm::StringRef text = *name;
    // Dropped before the prefix test, so that _sub_401000 in Mach-O and sub_401000 in ELF both
    // count as sub_401000.
    if (object.isMachO()) text.consume_front("_");
    if (!text.starts_with("sub_")) continue;
    (*flags & llvm::object::SymbolRef::SF_Undefined ? symbols.undefined : symbols.defined).insert(text.str());
  }
  return symbols;
}

}  // namespace

Status check_link_inputs(const fs::path& shards, const std::vector<std::string>& objects) {
  const std::string table = (shards / kFunctableObject).string();
  bool has_table = false;
  // Compares path text, so the objects must be spelled as the same shards path joined with the
  // file name.
  for (const std::string& object : objects) has_table |= object == table;
  if (!has_table) return fail("no function table to link: {} is missing", table);

  const std::optional<Symbols> needed = lifted_symbols(table);
  if (!needed) return Done{};
  std::set<std::string> defined = needed->defined;
  for (const std::string& object : objects)
    if (object != table)
      if (auto symbols = lifted_symbols(object)) defined.insert(symbols->defined.begin(), symbols->defined.end());
  size_t missing = 0;
  const std::string* first = nullptr;
  for (const std::string& name : needed->undefined)
    if (!defined.count(name)) {
      // Points into needed->undefined, which outlives the message built from it.
      if (!first) first = &name;
      ++missing;
    }
  if (missing == 0) return Done{};
  return fail("the function table lists {} lifted function(s) that no object in {} defines, {} the first; "
              "compile their modules again",
              missing, shards.string(), *first);
}

}  // namespace vl::converter
