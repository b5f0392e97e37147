// The LOD-light data: the built-in text of distant lights per building model, its reader
// into the Panorama record's rows, the level-load hook that runs it, and the family's
// traffic-light colours and kept-draw-distance model ranges.
#pragma once

#include "vl/x86_state.hpp"

#include <cstdint>
#include <string_view>

namespace vl::host::native::panorama {

// The built-in distant-light text (NUL-terminated).
extern const char kLodLightsDat[];

// The model of the rows before the first section, and that of the free-standing coronas.
inline constexpr uint16_t kNoModel = 0xFFFF;
inline constexpr uint16_t kAdditionalCoronas = 0xFFFE;

// Empties the lamps and their entity maps, reads `text` into the rows (the game names
// the models), sets the rows-loaded flag and prints the summary line.
void load_lod_lights(X86State& state, std::string_view text);

// Mid hook of the level load: reads the built-in text, with every register kept.
uint32_t p2_load_level_dat(X86State& state, uint32_t address);

// Traffic-light corona colours (red, green, blue) by the game's colour: green, amber, red.
inline constexpr float kColours[3][3] = {{0, 255, 0}, {255, 128, 0}, {255, 0, 0}};

// Inclusive model ranges whose draw distance is kept.
struct ModelRange {
  int32_t first, last;
};
inline constexpr ModelRange kRanges[] = {
    {910, 955},     {1700, 1776},   {2360, 2872},   {2880, 2882},   {13590, 13667}, {14383, 14495},
    {14497, 14528}, {14530, 14540}, {14542, 14554}, {14556, 14556}, {14558, 14614}, {14616, 14630},
    {14632, 14633}, {14635, 14641}, {14643, 14643}, {14650, 14657}, {14660, 14695}, {14699, 14728},
    {14735, 14762}, {14764, 14765}, {14770, 14856}, {14858, 14883}, {14885, 14898}, {14900, 14903},
    {15025, 15043}, {15046, 15064}, {18000, 18036}, {18038, 18075}, {18077, 18086}, {18088, 18092},
    {18094, 18095}, {18098, 18101}, {18104, 18105}, {18109, 18109}, {18112, 18112}, {1327, 1572},
};

}  // namespace vl::host::native::panorama
