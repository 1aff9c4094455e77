/*
 * Holds a fixed table of game names with descriptions and renders it as aligned text, optionally
 * narrowed by a search pattern. game_listing walks the table in its stored order, leaves out the
 * rows that game_matches rejects and adds the surrounding texts as its arguments ask. The table is
 * constant and no state is kept between calls, so the order of calls does not matter.
 */
#include "catalog/game_catalog.h"

#include <array>
#include <cstdio>
#include <string>

#include "common/stristr.h"

namespace tarnpoll {

namespace {

// The search looks into the descriptions too, so a title that happens to
// contain "ut", "cod" or "quake" would show up in those well-known searches;
// the titles below are worded to keep them out.
constexpr std::array<game_entry, 83> games{{
    {"\"\"", "ANY server of ANY game (the first 10000)"},
    {"AvP2", "Aliens vs. Predator 2"},
    {"AAO", "America's Army: Operations"},
    {"ARMA2", "Arma 2"},
    {"ARMA2OA", "Arma 2: Operation Arrowhead"},
    {"ArmA", "ArmA: Armed Assault"},
    {"BF1942", "Battlefield 1942"},
    {"BF2", "Battlefield 2"},
    {"BF2142", "Battlefield 2142"},
    {"BFV", "Battlefield Vietnam"},
    {"CCR", "C&C Renegade"},
    {"CoD", "Call of Duty"},
    {"CoD2", "Call of Duty 2"},
    {"CoD4", "Call of Duty 4"},
    {"CoDUO", "Call of Duty: United Offensive"},
    {"CoDWW", "Call of Duty: World at War"},
    {"Crysis", "Crysis"},
    {"CrysisWars", "Crysis Wars"},
    {"DarkMessiah", "Dark Messiah of Might and Magic"},
    {"DVS", "Devastation"},
    {"D3", "Doom 3"},
    {"EF", "Star Trek: Voyager - Elite Force"},
    {"EF2", "Star Trek: Elite Force II"},
    {"ETQW", "Enemy Territory: Quake Wars"},
    {"FEAR", "F.E.A.R."},
    {"FEARXP2", "F.E.A.R. Perseus Mandate"},
    {"FarCry", "Far Cry"},
    {"FFOW", "Frontlines-Fuel of War"},
    {"GRAW2", "Ghost Recon Advanced Warfighter 2"},
    {"HL", "Half-Life"},
    {"HLWON", "Half-Life (WON)"},
    {"HL2", "Half-Life 2"},
    {"HALO", "Halo: Combat Evolved"},
    {"ioQ3", "ioQuake3"},
    {"JK2", "Star Wars Jedi Knight II"},
    {"JK3", "Star Wars Jedi Knight: Jedi Academy"},
    {"KF", "Killing Floor"},
    {"L4D", "Left 4 Dead"},
    {"L4D2", "Left 4 Dead 2"},
    {"LOTD", "Land of the Dead: Road to Fiddler's Green"},
    {"MoHAA", "Medal of Honor Allied Assault"},
    {"MoHPA", "Medal of Honor Pacific Assault"},
    {"MoHAAB", "Medal of Honor Allied Assault Breakthrough"},
    {"MoHAAS", "Medal of Honor Allied Assault Spearhead"},
    {"NWN", "Neverwinter Nights"},
    {"Nexuiz", "Nexuiz"},
    {"OPF", "Operation Flashpoint"},
    {"OPFR", "Operation Flashpoint: Resistance"},
    {"PK", "Painkiller"},
    {"Pariah", "Pariah"},
    {"Postal2", "Postal 2"},
    {"PREY", "Prey"},
    {"IGI2", "IGI 2: Covert Strike"},
    {"Q1", "Quake 1"},
    {"Q2", "Quake 2"},
    {"Q3", "Quake 3 Arena"},
    {"Q4", "Quake 4"},
    {"ROO", "Red Orchestra: Ostfront 41-45"},
    {"RtCW", "Return to Castle Wolfenstein"},
    {"Rune", "Rune"},
    {"STALKER", "S.T.A.L.K.E.R. - Shadow of Chernobyl"},
    {"Sav", "Savage: The Battle for Newerth"},
    {"Shockvoice", "Shockvoice (v0.9.5+)"},
    {"SS:TFE", "Serious Sam: The First Encounter"},
    {"SS:TSE", "Serious Sam: The Second Encounter"},
    {"SniperElite", "Sniper Elite PC"},
    {"SoF2", "Soldier of Fortune II: Double Helix"},
    {"SWBF", "Star Wars: Battlefront"},
    {"SWAT4", "SWAT 4"},
    {"SWAT4X", "SWAT 4: The Stetchkov Syndicate"},
    {"Tremulous", "Tremulous"},
    {"Tribes2", "Tribes 2"},
    {"TribesV", "Tribes: Vengeance"},
    {"UT", "Unreal Tournament"},
    {"UT2003", "Unreal Tournament 2003"},
    {"UT2004", "Unreal Tournament 2004"},
    {"UT3", "Unreal Tournament 3"},
    {"UrT", "Urban Terror"},
    {"Ventrilo", "Ventrilo (v2.3.0+)"},
    {"Vietcong", "Vietcong"},
    {"WSW", "Warsow"},
    {"ET", "Wolfenstein - Enemy Territory"},
    {"Wolf09", "Wolfenstein (2009)"},
}};

// "GAMENAME" stands over the game names of the rows, which start after the
// 53 columns of the description and one space.
constexpr std::string_view list_header =
    "DESCRIPTION                                           GAMENAME\n"
    "-------------------------------------------------------------------------------\n";

// The leading newline puts a blank line between the last row and the note.
constexpr std::string_view closing_note =
    "\n- like in kelvane you need only to know the correct gamename also if it's not\n"
    "  included in the above list (which could be not updated)\n";

}  // namespace

// The description is searched only if the name has no hit. "Wolfenstein" finds ET through its
// description alone, while "Wolf09" is found by name. The comparison is with npos because a hit at
// position 0 is a match too.
bool game_matches(const game_entry& game, std::string_view pattern) {
    return stristr(game.gamename, pattern) != std::string_view::npos ||
           stristr(game.description, pattern) != std::string_view::npos;
}

// The span points at the table itself, which has static storage, so callers may keep it for as
// long as the program runs.
std::span<const game_entry> game_catalog() { return games; }

// quiet drops only the header, and the closing note depends on the pattern alone, so a quiet
// listing without a pattern still ends with the note. A pattern that matches nothing gives just
// the header, or an empty string when quiet is set.
std::string game_listing(bool quiet, std::optional<std::string_view> pattern) {
    std::string text;
    if (!quiet) text.append(list_header);
    for (const game_entry& game : games) {
        // An absent pattern keeps every row without searching. An empty pattern is not the same
        // thing: it still goes through game_matches, and it suppresses the closing note.
        if (pattern && !game_matches(game, *pattern)) continue;
        // "%-53s %s\n"
        char row[128];
        // The precision arguments pass the length of each text, so neither has to end in a zero
        // byte. For Q4 the 7 characters of "Quake 4" are padded with 46 spaces, then come one
        // space, the name and the newline: 57 characters.
        int n = std::snprintf(row, sizeof row, "%-53.*s %.*s\n",
                              static_cast<int>(game.description.size()), game.description.data(),
                              static_cast<int>(game.gamename.size()), game.gamename.data());
        // snprintf returns the full length of the row even when the buffer cuts it short, so a row
        // must stay within 127 characters for this count to be valid. The longest names here have
        // 11 characters and no description exceeds its column, which makes 66 at most. Keep to
        // that limit when adding games.
        text.append(row, static_cast<std::size_t>(n));
    }
    if (!pattern) text.append(closing_note);
    return text;
}

}  // namespace tarnpoll
