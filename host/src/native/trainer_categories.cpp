// The trainer's menu: seven categories of the game's cheats, 88 items in all.
#include "vl/host/native/trainer.hpp"

namespace vl::host::native::trainer {
namespace {

// Items of this kind show ON or OFF in the menu's right column, read from the game's cheat states;
// the others report "done" once applied.
constexpr bool on_off = true;  // a cheat that stays on or off
constexpr bool once = false;   // a cheat that acts when applied

// The number is what the trainer passes to the game's cheat routine and also the index of the
// cheat's state byte, so it must stay with its label when rows move. The order of rows is the
// order in the menu.
constexpr Item kPlayer[] = {
    {3, "Health, armour and 250,000", once},
    {61, "Infinite health", on_off},
    {62, "Infinite lung capacity", on_off},
    {68, "Never hungry", on_off},
    {60, "Mega jump", on_off},
    {49, "Huge bunny hop", on_off},
    {67, "Mega punch", on_off},
    {71, "Adrenaline mode", on_off},
    {79, "Max respect", on_off},
    {80, "Max sex appeal", on_off},
    {83, "Max driving skills", once},
    {36, "Fat CJ", once},
    {37, "Muscular CJ", once},
    {38, "Skinny CJ", once},
    {29, "Suicide", once},
};

constexpr Item kWanted[] = {
    {65, "Never wanted", on_off},
    {4, "Wanted level up two stars", once},
    {5, "Clear wanted level", once},
    {66, "Six star wanted level", once},
};

// Cheat 0 is a real one here, so a zero number can't stand for an empty row.
constexpr Item kWeapons[] = {
    {0, "Weapon set 1 (thug's tools)", once},
    {1, "Weapon set 2 (professional tools)", once},
    {2, "Weapon set 3 (nutter tools)", once},
    {72, "Infinite ammo, no reload", on_off},
    {73, "Full weapon aiming while driving", on_off},
    {82, "Hitman level for all weapons", once},
};

// With 19 rows this is longer than the 16 the menu shows, so it scrolls by up to 3. None is marked
// as lasting, so the right column stays empty.
constexpr Item kVehicles[] = {
    {17, "Rhino", once},
    {84, "Hunter", once},
    {50, "Hydra", once},
    {51, "Vortex hovercraft", once},
    {88, "Stunt plane", once},
    {89, "Monster truck", once},
    {85, "Quad", once},
    {18, "Bloodring Banger", once},
    {19, "Rancher", once},
    {20, "Hotring Racer", once},
    {21, "Hotring Racer 2", once},
    {22, "Romero (hearse)", once},
    {23, "Stretch", once},
    {24, "Trashmaster", once},
    {25, "Caddy", once},
    {86, "Tanker", once},
    {87, "Dozer", once},
    {64, "Jetpack", once},
    {63, "Parachute", once},
};

// One row more than fits: choosing the last, item 16, scrolls the list by one.
constexpr Item kDriving[] = {
    {28, "Perfect handling", on_off},
    {53, "All cars have nitro", on_off},
    {81, "Taxis have nitro and hop", on_off},
    {48, "Cars fly", on_off},
    {35, "Boats fly", on_off},
    {27, "Only wheels visible", on_off},
    {54, "Cars float away when hit", on_off},
    {52, "Cars explode on contact", on_off},
    {30, "All green lights", on_off},
    {31, "Aggressive drivers", on_off},
    {74, "Reduced traffic", on_off},
    {32, "Pink traffic", on_off},
    {33, "Black traffic", on_off},
    {46, "Cheap cars traffic", on_off},
    {47, "Fast cars traffic", on_off},
    {75, "Country traffic", on_off},
    {26, "Blow up all cars", once},
};

// Fifteen rows fit without scrolling, and each of them shows its state.
constexpr Item kPedestrians[] = {
    {69, "Riot mode", on_off},
    {16, "Everyone is armed", on_off},
    {14, "Pedestrians attack each other", on_off},
    {15, "Pedestrians attack CJ", on_off},
    {40, "Pedestrians attack CJ with weapons", on_off},
    {42, "Gang members everywhere", on_off},
    {43, "Gangs control the streets", on_off},
    {76, "Recruit anyone (9mm)", on_off},
    {78, "Recruit anyone (rockets)", on_off},
    {39, "Themed pedestrians everywhere", on_off},
    {41, "Beach party theme", on_off},
    {44, "Ninja theme", on_off},
    {70, "Funhouse theme", on_off},
    {77, "Rural theme", on_off},
    {45, "Women follow CJ", on_off},
};

// The midnight, orange sky and faster clock rows are the ones with a state to show; weather and
// gameplay speed act each time they are applied.
constexpr Item kWorld[] = {
    {6, "Sunny weather", once},
    {7, "Very sunny weather", once},
    {8, "Overcast weather", once},
    {9, "Rainy weather", once},
    {10, "Foggy weather", once},
    {57, "Thunderstorm", once},
    {58, "Sandstorm", once},
    {55, "Always midnight", on_off},
    {56, "Orange sky, 21:00", on_off},
    {11, "Faster clock", on_off},
    {12, "Faster gameplay", once},
    {13, "Slower gameplay", once},
};

}  // namespace

// Left and Right step through this order and wrap, so World is one step left of Player. A table
// needs at least one item: the menu takes a remainder by its count and looks up count - 1.
constexpr Category kCategories[kCategoryCount] = {
    {"Player", kPlayer},           {"Wanted level", kWanted}, {"Weapons", kWeapons}, {"Vehicles", kVehicles},
    {"Driving", kDriving},         {"Pedestrians", kPedestrians}, {"World", kWorld},
};

}  // namespace vl::host::native::trainer
