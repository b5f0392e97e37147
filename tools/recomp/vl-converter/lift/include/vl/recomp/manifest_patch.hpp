// Lift-time manifest patching: writes the manifest's code patches into the guest image
// before anything is lifted, and the redirect addressing that converter and runtime share.
#pragma once

#include "vl/manifest/manifest.hpp"
#include "vl/recomp/analysis.hpp"
#include "vl/recomp/guest_image.hpp"
#include "vl/result.hpp"

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <vector>

namespace vl::recomp {

// The alias of a redirected site S is S + kRedirectAliasBias: code that reaches it is
// served by the runtime on behalf of S.
inline constexpr uint32_t kRedirectAliasBias = 0xE0000000;
// The slot of an operand-slot site S is the guest word at kOperandSlotBase + 4 * S.
inline constexpr uint32_t kOperandSlotBase = 0xE8000000;
// Sites must lie below this, or their aliases would collide with the operand slots and
// the slots with the import thunks at 0xF0000000.
inline constexpr uint32_t kRedirectSiteLimit = 0x02000000;

// call rel32 to the alias of the site it stands at (S + 5 - 0x20000005 = S + 0xE0000000).
inline constexpr uint8_t kRedirectedCall[5] = {0xE8, 0xFB, 0xFF, 0xFF, 0xDF};

// Function entry -> one past its end (0 when unknown), from the analysis functions; a
// repeated entry keeps the later end.
using FunctionMap = std::map<uint32_t, uint32_t>;
FunctionMap function_map(const Analysis& analysis);

// The length of the x86 (32-bit) instruction at the address of the executable view, or
// nothing when the bytes there do not decode.
std::optional<uint32_t> instruction_length(const GuestImage& image, uint32_t address);

// False only for an address that the linear decode of its known function steps over.
bool is_instruction_start(const GuestImage& image, const FunctionMap& functions, uint32_t address);

// The predicates the converter can answer for the manifest check (no settings keys).
vl::manifest::CheckContext check_context(const GuestImage& image, const FunctionMap& functions);

// Loads and checks the manifest directory and applies its lift-time entries to the
// image; appends tso addresses, accepted mid hooks and their resume addresses. Gives the
// number of entries applied, or every problem as "file:line: message" lines.
Result<uint64_t> apply_manifest(const std::filesystem::path& directory, GuestImage& image, const Analysis& analysis,
                                std::vector<uint32_t>& tso, std::vector<uint32_t>& mid_hooks,
                                std::vector<uint32_t>& resumes);

}  // namespace vl::recomp
