/*
 * Hashes a file's bytes and looks up size and digest together in the table of known builds. A
 * match settles the support level at once; only unmatched bytes go through the PE parser, which
 * then serves to choose the explanation the player reads. Every unmatched file keeps the default
 * support level, unknown, whatever its explanation.
 */
#include "vl/exe/identify.hpp"

#include "vl/pe/image.hpp"
#include "vl/sha256.hpp"

#if VL_TEST_HOOKS
#include "known_builds_hook.hpp"
#endif

#include <algorithm>
#include <optional>

namespace vl::exe {
namespace {

// Must equal the size in the 1.0 US row of kKnownBuilds, or modified copies are reported as
// unrecognized.
constexpr uint64_t kUsSize = 14'383'616;
// The platform's update call takes a 32-bit length; 1 MiB pieces stay well inside it.
constexpr size_t kDigestPiece = 1 << 20;

constexpr std::string_view kRequirement =
    "Velmora requires the GTA: San Andreas 1.0 US executable (gta_sa.exe, 14,383,616 bytes).";
constexpr std::string_view kDowngrade =
    "Downgrade your installation to 1.0 US, then select the resulting gta_sa.exe.";

struct Match {
  std::string name;
  Support support;
};

std::optional<Match> find_known(uint64_t size, std::string_view sha256) {
  for (const KnownBuild& row : kKnownBuilds)
    if (row.size == size && row.sha256 == sha256) return Match{std::string(row.name), row.support};
#if VL_TEST_HOOKS
  for (const detail::ExtraBuild& row : detail::extra_known_builds())
    if (row.size == size && row.sha256 == sha256) return Match{row.name, row.support};
#endif
  return std::nullopt;
}

}  // namespace

#if !VL_TEST_HOOKS
Status load_extra_known_builds() { return Done{}; }
#endif

std::string sha256_hex(std::span<const uint8_t> bytes) {
  Sha256 digest;
  // A file of 2.5 MiB goes in as pieces of 1, 1 and 0.5 MiB. Empty input skips the loop and gives
  // the digest of no bytes.
  for (size_t at = 0; at < bytes.size(); at += kDigestPiece) {
    size_t piece = std::min(kDigestPiece, bytes.size() - at);
    digest.update(bytes.data() + at, static_cast<uint32_t>(piece));
  }
  return digest.final_hex();
}

Identity identify(std::span<const uint8_t> bytes) {
  Identity id;
  id.size = bytes.size();
  id.sha256 = sha256_hex(bytes);

  if (auto known = find_known(id.size, id.sha256)) {
    id.support = known->support;
    // Set before the message, whose text for an unsupported build reads id.build.
    id.build = std::move(known->name);
    id.message = id.support == Support::supported
                     ? std::string("Supported executable.")
                     : fmt::format("This is the {} of GTA: San Andreas, which Velmora does not support. {}",
                                   id.build, kDowngrade);
    return id;
  }

  if (auto image = pe::parse(bytes); !image) {
    id.build = "not a PE executable";
    id.message = fmt::format("{} This file is not a Windows executable ({}).", kRequirement, image.error());
  } else if (id.size == kUsSize) {
    // An unmodified copy has already returned through the table, so this size with a readable PE
    // structure means different contents.
    id.build = "modified 1.0 US";
    id.message = fmt::format(
        "{} This file has the 1.0 US size but different contents; it has been modified. "
        "Restore an unmodified gta_sa.exe.",
        kRequirement);
  } else {
    id.build = "unrecognized";
    id.message = fmt::format(
        "{} This executable is not recognized (size {} bytes). If it is another release of the game: {}",
        kRequirement, id.size, kDowngrade);
  }
  return id;
}

std::string_view support_name(Support support) {
  switch (support) {
    case Support::supported:
      return "supported";
    case Support::unsupported:
      return "unsupported";
    // Covers Support::unknown and also any value outside the enumeration.
    default:
      return "unknown";
  }
}

}  // namespace vl::exe
