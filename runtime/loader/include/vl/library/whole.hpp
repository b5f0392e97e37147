// Whether a game library file is whole: a shared object for the machine that is to load
// it, whose headers and every file range its segments load lie inside the file. A
// library cut short (a conversion or a copy that stopped early) would otherwise fault
// inside the dynamic loader when it maps the missing pages.
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>

namespace vl::library {

// A 64-bit little-endian ELF shared object for this machine's processor: its program
// headers and every PT_LOAD file range inside the bytes.
bool is_whole_elf(std::span<const uint8_t> bytes);

// A 64-bit arm64 Mach-O dylib: its load commands and every segment's file range inside
// the bytes.
bool is_whole_macho(std::span<const uint8_t> bytes);

// True when the file at `path` can be read and is not a whole shared object in the
// format of this machine. A file that cannot be opened is not judged here: the dynamic
// loader reports it.
bool is_incomplete(const std::filesystem::path& path);

}  // namespace vl::library
