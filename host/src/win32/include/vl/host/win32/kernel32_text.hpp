// Text and locale functions on guest memory: one fixed locale, English (United States)
// 1033, and one character model: a byte string is ISO 8859-1, one byte a character,
// whatever code page the caller names. Addresses and sizes are guest u32 values;
// source lengths are signed, a negative one meaning "up to and including the 0".
#pragma once

#include "vl/host/win32/windows.hpp"

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace vl::host::win32 {

inline constexpr uint32_t kLocaleId = 1033;

inline constexpr uint32_t kCtType1 = 1;
inline constexpr uint32_t kLcmapLowercase = 0x100;
inline constexpr uint32_t kLcmapUppercase = 0x200;
inline constexpr uint32_t kNormIgnoreCase = 1;
inline constexpr uint32_t kCstrLessThan = 1;
inline constexpr uint32_t kCstrEqual = 2;
inline constexpr uint32_t kCstrGreaterThan = 3;
inline constexpr uint32_t kLocaleReturnNumber = 0x20000000;

// The string's units: bytes or 16-bit values. A negative length reads through the
// first 0 unit (kept at the end); any other length reads exactly that many units.
std::vector<uint32_t> read_units(uint32_t address, uint32_t length, bool wide);

uint32_t multibyte_to_wide(uint32_t source, uint32_t length, uint32_t destination,
                           uint32_t size);
// Also writes, when used_default is not 0, whether some unit had no byte (above 255).
uint32_t wide_to_multibyte(uint32_t source, uint32_t length, uint32_t destination,
                           uint32_t size, uint32_t used_default);

// One 16-bit class value per unit at output; CT_CTYPE1 classes, zeros for other types.
uint32_t string_type_a(uint32_t type, uint32_t source, uint32_t length, uint32_t output);
uint32_t string_type_w(uint32_t type, uint32_t source, uint32_t length, uint32_t output);
// The CT_CTYPE1 class of one unit.
uint16_t ctype1(uint32_t unit);

// Case mapping by LCMAP_LOWERCASE (first) or LCMAP_UPPERCASE; other flags ignored.
uint32_t lcmap_a(uint32_t flags, uint32_t source, uint32_t length, uint32_t destination,
                 uint32_t size);
uint32_t lcmap_w(uint32_t flags, uint32_t source, uint32_t length, uint32_t destination,
                 uint32_t size);

// CSTR_LESS_THAN, CSTR_EQUAL or CSTR_GREATER_THAN; NORM_IGNORECASE is the one flag.
uint32_t compare_a(uint32_t flags, uint32_t first, uint32_t first_length, uint32_t second,
                   uint32_t second_length);
uint32_t compare_w(uint32_t flags, uint32_t first, uint32_t first_length, uint32_t second,
                   uint32_t second_length);

// The locale's value of an information type (the four top bits ignored), if known.
std::optional<std::string_view> locale_value(uint32_t type);
// Number of entries of the locale table.
size_t locale_entries();
// Characters written or needed, the size of a number for LOCALE_RETURN_NUMBER, or 0
// for an unknown type (with a line on standard error) or a short buffer (error 122).
// A type asked as a number whose value has no leading digit gives 0 as well.
uint32_t locale_info(uint32_t type, uint32_t output, uint32_t size, bool wide);
// Whether locale_info can answer the type at all (the caller sets 1004 otherwise).
bool locale_type_valid(uint32_t type);

}  // namespace vl::host::win32
