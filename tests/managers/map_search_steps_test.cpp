// The pure steps of the map search: ring geometry, distance texts, targets
// and the level rules.
#include "managers/map_search_steps.h"

#include <gtest/gtest.h>

#include <map>

using namespace talmyr;

namespace {

// Where the camera stands after `moves`, counted in moves (x right, y down).
struct Spot {
    // The origin is the camera's position before the first move, and y grows downward, so one UP
    // leaves it at (0, -1).
    int x = 0, y = 0;
    bool operator==(const Spot&) const = default;
};
// Replays only the first `count` moves, so a test can stop anywhere along the path. `count` must
// not exceed the size of the list, since it is used as an index without a check. A direction other
// than the four known words moves nothing, and the position checks would then fail.
Spot walk(const std::vector<CameraMove>& moves, size_t count) {
    Spot at;
    for (size_t i = 0; i < count; ++i) {
        const std::string& d = moves[i].direction;
        at.x += d == "RIGHT" ? 1 : d == "LEFT" ? -1 : 0;
        at.y += d == "DOWN" ? 1 : d == "UP" ? -1 : 0;
    }
    return at;
}

// Shortens a move list to one entry per leg, so that a whole ring can be compared with a single
// string. For radius 1 the nine moves become six entries: both DOWN moves have `of` 2, and only
// the one with step 1 is written, as DOWNx2.
std::string legs(const std::vector<CameraMove>& moves) {
    std::string out;
    for (size_t i = 0; i < moves.size(); ++i) {
        // A leg is recognised by its step 1. The first move is written whatever its step is, so a
        // list that starts in mid-leg still shows up in the text.
        if (i > 0 && moves[i].step != 1) continue;
        out += (out.empty() ? "" : " ") + moves[i].direction + "x" + std::to_string(moves[i].of) +
               (moves[i].outward ? "(out)" : "");
    }
    return out;
}

}  // namespace

// A ring of radius r takes r moves out and 8r moves around, 9r in all: 3 gives 3 + 24 = 27. The
// path around is split as r, 2r, 2r, 2r, r because it starts in the middle of the top side, not at
// a corner.
TEST(MapSearchSteps, RingMovesGoUpThenClockwiseBackToTheTopMiddle) {
    struct Case {
        int radius;
        const char* why;
        size_t moves;
        const char* legs;
    } cases[] = {
        {0, "radius 0: no move (the ring only scans where it is)", 0, ""},
        {-2, "a negative radius is no ring", 0, ""},
        {1, "radius 1: 9 moves", 9, "UPx1(out) RIGHTx1 DOWNx2 LEFTx2 UPx2 RIGHTx1"},
        {2, "radius 2: 18 moves", 18, "UPx2(out) RIGHTx2 DOWNx4 LEFTx4 UPx4 RIGHTx2"},
        {3, "radius 3: 27 moves, legs of 3 and 6", 27, "UPx3(out) RIGHTx3 DOWNx6 LEFTx6 UPx6 RIGHTx3"},
        {15, "the default 15 rings' last: 135 moves", 135, "UPx15(out) RIGHTx15 DOWNx30 LEFTx30 UPx30 RIGHTx15"},
    };
    for (const auto& c : cases) {
        auto moves = ring_moves(c.radius);
        // The size is asserted, not just expected, because the checks below index into the list up
        // to 9r moves and would read past the end of a shorter one.
        ASSERT_EQ(moves.size(), c.moves) << c.why;
        EXPECT_EQ(legs(moves), c.legs) << c.why;
        // Radius 0 and negative radii end here: an empty list has no first or last move to look
        // at.
        if (moves.empty()) continue;
        const int r = c.radius;
        // Out to the middle of the top side; the walk starts and ends there.
        EXPECT_EQ(walk(moves, r), (Spot{0, -r})) << c.why;
        // Coming back to where the loop began closes the ring. With r = 1, the last RIGHT goes
        // from (-1, -1) to (0, -1).
        EXPECT_EQ(walk(moves, moves.size()), (Spot{0, -r})) << c.why;
        // Clockwise: top-right corner, bottom-right, bottom-left, top-left.
        EXPECT_EQ(walk(moves, 2 * r), (Spot{r, -r})) << c.why;
        // Each corner comes 2r moves after the one before. For r = 3, move 6 ends at (3, -3), move
        // 12 at (3, 3), move 18 at (-3, 3) and move 24 at (-3, -3).
        EXPECT_EQ(walk(moves, 4 * r), (Spot{r, r})) << c.why;
        EXPECT_EQ(walk(moves, 6 * r), (Spot{-r, r})) << c.why;
        EXPECT_EQ(walk(moves, 8 * r), (Spot{-r, -r})) << c.why;
        // Every walk position lies on the ring, one step apart; steps count 1.. per leg.
        for (size_t i = r; i < moves.size(); ++i) {
            // `walk` takes a number of moves, not an index, so i + 1 includes move i itself. The
            // loop starts at i = r, the first move after the way out.
            Spot s = walk(moves, i + 1);
            // A square ring is the set of points whose larger absolute coordinate equals r. For r
            // = 2 both (2, -1) and (-2, 2) belong to it, while (1, -1) lies inside.
            EXPECT_EQ(std::max(std::abs(s.x), std::abs(s.y)), r) << c.why << " move " << i;
            EXPECT_FALSE(moves[i].outward) << c.why;
        }
        // A new direction must restart the count at 1, and the same direction must go on by one.
        // For radius 1 the expected steps are 1, 1, 1, 2, 1, 2, 1, 2, 1.
        for (size_t i = 0; i < moves.size(); ++i)
            EXPECT_EQ(moves[i].step, i == 0 || moves[i].direction != moves[i - 1].direction ? 1
                                                                                          : moves[i - 1].step + 1)
                << c.why << " move " << i;
        EXPECT_EQ(moves[0], (CameraMove{"UP", 1, r, true})) << c.why;
        EXPECT_EQ(moves.back(), (CameraMove{"RIGHT", r, r, false})) << c.why;
    }
}

// The finger moves against the camera, along 0.7 of the side it travels: on a 1280 high screen
// from 256 to 1152, which is 896, and on a 720 wide one between 108 and 612, which is 504. The
// margins differ: vertical drags run between 0.2 and 0.9 of the height, horizontal ones between
// 0.15 and 0.85 of the width.
TEST(MapSearchSteps, CameraSwipesDragSevenTenthsTheOtherWay) {
    struct Case {
        const char* direction;
        int w, h;
        std::optional<Swipe> swipe;
        const char* why;
    } cases[] = {
        {"UP", 720, 1280, Swipe{360, 256, 360, 1152, 0.5}, "portrait: the finger drags down, the view moves up"},
        {"DOWN", 720, 1280, Swipe{360, 1152, 360, 256, 0.5}, "portrait down"},
        {"LEFT", 720, 1280, Swipe{108, 640, 612, 640, 0.5}, "portrait: the finger drags right, the view moves left"},
        {"RIGHT", 720, 1280, Swipe{612, 640, 108, 640, 0.5}, "portrait right"},
        {"UP", 1280, 720, Swipe{640, 144, 640, 648, 0.5}, "landscape up"},
        {"LEFT", 1280, 720, Swipe{192, 360, 1088, 360, 0.5}, "landscape left"},
        {"RIGHT", 1280, 720, Swipe{1088, 360, 192, 360, 0.5}, "landscape right"},
        {"DOWN", 1280, 720, Swipe{640, 648, 640, 144, 0.5}, "landscape down"},
        {"UP", 721, 1281, Swipe{360, 256, 360, 1152, 0.5}, "products cut toward zero"},
        {"up", 720, 1280, std::nullopt, "lower case is no direction"},
        {"", 720, 1280, std::nullopt, "nor is nothing"},
    };
    for (const auto& c : cases) {
        // The centre is passed in by the caller and fixes the axis that does not move. Integer
        // halving gives 360 for a width of 721, and 0.9 of 1281 is 1152.9, cut to 1152.
        EXPECT_EQ(camera_swipe(c.direction, c.w, c.h, c.w / 2, c.h / 2), c.swipe) << c.why;
    }
}

TEST(MapSearchSteps, DistanceTextsAreNumbersOnlyWhereTheyAreNumbers) {
    // What one OCR result gives: the token parse over the cleaned text,
    // then the first number in it; and, separately, the full-screen read that
    // needs a unit after the number.
    auto reading = [](const std::string& ocr) -> std::optional<double> {
        // Cleaning comes first because the split below knows only the space as a separator; a line
        // break must have become a space by then.
        std::string cleaned = clean_distance_text(ocr);
        size_t at = 0;
        while (at < cleaned.size()) {
            size_t end = cleaned.find(' ', at);
            if (end == std::string::npos) end = cleaned.size();
            // Two spaces in a row give an empty token, which is skipped. A token that is refused
            // does not end the search: in "0.5 km 12 km" both 0.5 and km are passed over before 12
            // is returned.
            if (end > at)
                if (auto v = parse_distance_token(std::string_view(cleaned).substr(at, end - at))) return v;
            at = end + 1;
        }
        // Reached only when no token was accepted, so an empty region result below means that both
        // ways of reading refused the text.
        return first_distance_in_text(cleaned, false);
    };
    // Each text is read both ways, since the two can disagree. In "Road 7 castles 88 km" the
    // region read stops at 7, while the screen read passes over 7 for lack of a unit and finds 88.
    // A number that has its unit but is out of range ends the screen read: "0.5 km 12 km" gives
    // nothing.
    struct Case {
        const char* ocr;
        std::optional<double> region;       // read from a region
        std::optional<double> full_screen;  // read from the whole screen
        const char* why;
    } cases[] = {
        {"15 km", 15.0, 15.0, "the plain case"},
        {"12.25km", 12.25, 12.25, "the value itself, not its one-decimal notation"},
        {"l5 km", 15.0, std::nullopt, "a misread digit beside a real one is repaired"},
        {"DOS", std::nullopt, std::nullopt, "a word without digits is no number"},
        {"lO km", std::nullopt, std::nullopt, "nor are letters that only look like digits"},
        {".5", std::nullopt, std::nullopt, "a leading point is a decimal point: 0.5 is too near"},
        {".5 km", std::nullopt, std::nullopt, "also for the first number of the text"},
        {"1.", 1.0, std::nullopt, "a trailing point is punctuation"},
        {"1,234km", 1234.0, 1234.0, "a thousands separator"},
        {"1,250 km", 1250.0, 1250.0, "a thousands separator on the whole screen too"},
        {"2,000.0 km", 2000.0, 2000.0, "the farthest distance believed, with a separator and decimals"},
        {"12,5 km", std::nullopt, std::nullopt, "a comma that separates no thousands makes no number"},
        {"1234,567 km", std::nullopt, std::nullopt, "nor a comma after four digits"},
        {"1.2.3", std::nullopt, std::nullopt, "two points make no number, and no 1.2 either"},
        {"12km.", 12.0, 12.0, "a full stop after the unit"},
        {"Distance: 35 km", 35.0, 35.0, "words around the number"},
        {"35", 35.0, std::nullopt, "the whole screen needs a unit"},
        {"2000", 2000.0, std::nullopt, "2000 is accepted"},
        {"2000.1 km", std::nullopt, std::nullopt, "beyond 2000"},
        {"0.9 km", std::nullopt, std::nullopt, "below 1"},
        {"0 km", std::nullopt, std::nullopt, "at the keep"},
        {"0.5 km 12 km", 12.0, std::nullopt, "tokens go on; the whole screen takes only its first number"},
        {"Lv.3 42 krn", 42.0, 42.0, "a misread unit; the level's number is too near to count"},
        {"Road 7 castles 88 km", 7.0, 88.0, "a region takes the first number, the screen the first with a unit"},
        {"99999999999999999999999 km", std::nullopt, std::nullopt, "a huge number is out of range, not a crash"},
        {"", std::nullopt, std::nullopt, "nothing read"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(reading(c.ocr), c.region) << c.why << " [" << c.ocr << "]";
        // The screen read gets the raw text, not the cleaned one, so it has to cope with "1,250
        // km" itself.
        EXPECT_EQ(first_distance_in_text(c.ocr, true), c.full_screen) << c.why << " [" << c.ocr << "] full screen";
    }
    // A comma goes only where it separates thousands; the one after km and the one in 12,5 stay.
    // The line break turns into a space and the outer spaces are trimmed.
    EXPECT_EQ(clean_distance_text(" 1,234\nkm, 12,5 "), "1234 km, 12,5");
    EXPECT_EQ(parse_distance_token("[12.5]"), 12.5);
    EXPECT_EQ(parse_distance_token("12KM"), 12.0);
    EXPECT_EQ(parse_distance_token("1.2.3"), std::nullopt);
    // Forty-one digits are far beyond the limit of 2000 and must come back as no value.
    EXPECT_EQ(parse_distance_token(std::string(41, '1')), std::nullopt);
    // Only the first few hundred characters of a text are looked at.
    EXPECT_EQ(first_distance_in_text(std::string(kMaxDistanceText, 'x') + " 12 km", true), std::nullopt);
}

TEST(MapSearchSteps, OnlyEnabledTargetsWithTheirStemsAndLevels) {
    FlagMap flags;
    flags["cerberus_lvl1"] = false;
    flags["ymir_lvl3"] = true;
    flags["knight_bayard_lvl2"] = true;
    flags["boss_1"] = true;
    flags["boss_12"] = false;
    // The targets come out in the order the flags were written, not by name: sorted keys would put
    // boss_1 first.
    auto targets = enabled_targets(flags);
    ASSERT_EQ(targets.size(), 3u);
    EXPECT_EQ(targets[0], (MapTarget{"ymir_lvl3", "ymir", "3", false}));
    // The stem ends at the level suffix, not at the first underscore, so knight_bayard stays
    // whole.
    EXPECT_EQ(targets[1], (MapTarget{"knight_bayard_lvl2", "knight_bayard", "2", false}));
    EXPECT_EQ(targets[2], (MapTarget{"boss_1", "_b1", "1", true}));
    // Nothing switched on is nothing to search: no Ymir stands in.
    FlagMap off;
    off["ymir_lvl3"] = false;
    EXPECT_TRUE(enabled_targets(off).empty());
    EXPECT_TRUE(enabled_targets({}).empty());
    // Without a suffix the whole key is the stem and the level is empty. In the next case the
    // first suffix decides, giving pan and 2, and the rest is dropped.
    EXPECT_EQ(map_target("golem"), (MapTarget{"golem", "golem", "", false}));
    EXPECT_EQ(map_target("pan_lvl2_lvl5"), (MapTarget{"pan_lvl2_lvl5", "pan", "2", false}));

    // The results keep the order of this list. The stem _b1 occurs in map_b12 as well, so a plain
    // substring search would mix up the two bosses; a further digit after the stem rules the name
    // out, while map_b1_3 passes.
    const std::vector<std::string> store = {"map_b1",      "map_b12",  "map_ymir", "monster_ymir",
                                            "world_map_ymir", "ymir_shrine", "map_b1_3", "map_b7",
                                            "book_mark",   "map_knight_bayard"};
    struct Case {
        const char* key;
        std::vector<std::string> candidates;
        const char* why;
    } cases[] = {
        {"ymir_lvl3", {"map_ymir", "monster_ymir"}, "figures holding the id, not the world-map buildings"},
        {"boss_1", {"map_b1", "map_b1_3"}, "boss 1 is not boss 12"},
        {"boss_7", {"map_b7"}, "one boss"},
        {"golem_lvl2", {}, "no figure loaded: nothing searched, no Ymir in its place"},
        {"knight_bayard_lvl6", {"map_knight_bayard"}, "an id with an underscore"},
    };
    for (const auto& c : cases) EXPECT_EQ(candidate_templates(map_target(c.key), store), c.candidates) << c.why;
    // An empty string is found in every name, so this case needs a guard of its own, or the whole
    // store would be returned.
    EXPECT_TRUE(candidate_templates(map_target("_lvl3"), store).empty()) << "an empty stem holds nothing";
}

// The expected value is the rule that confirmed the level, not just yes or no, so a case fails if
// the right answer comes from the wrong rule.
TEST(MapSearchSteps, LevelsAreConfirmedAsWholeNumbers) {
    using R = LevelRule;
    struct Case {
        const char* key;
        const char* name;
        // No value and an empty text both leave the decision to the figure's name and the
        // confidence, as does a label without digits.
        std::optional<std::string> label;
        double confidence;
        LevelRule rule;
        const char* why;
    } cases[] = {
        {"ymir_lvl3", "map_ymir", "lv.3", 0.60, R::Label, "the label shows the level"},
        {"ymir_lvl1", "map_ymir", "lv.12", 0.60, R::None, "level 1 is not in a label 12"},
        {"ymir_lvl2", "map_ymir", "lv.12", 0.99, R::None, "a label with another number refutes even a sure match"},
        {"ymir_lvl12", "map_ymir", "lv.12", 0.60, R::Label, "level 12 in a label 12"},
        {"ymir_lvl3", "map_ymir", "3lv", 0.60, R::Label, "at the start of the label"},
        {"ymir_lvl3", "map_ymir", "lv.33", 0.60, R::None, "33 is not 3"},
        {"ymir_lvl3", "map_ymir_3", std::nullopt, 0.60, R::TemplateName, "the name ends with the level"},
        {"ymir_lvl3", "map_ymir_3_night", "", 0.60, R::TemplateName, "the level between underscores"},
        {"ymir_lvl3", "map_ymir_33", "", 0.60, R::None, "_33 is not _3"},
        {"boss_1", "map_b1", "", 0.60, R::BossTemplate, "the boss's own figure"},
        {"boss_1", "map_b12", "", 0.60, R::None, "boss 1 does not confirm boss 12"},
        {"boss_12", "map_b12", "boss", 0.60, R::BossTemplate, "boss 12 by its figure"},
        {"cerberus_lvl2", "map_cerberus", "", 0.71, R::CerberusConfidence, "a sure Cerberus"},
        {"cerberus_lvl2", "map_cerberus", "", 0.70, R::None, "exactly 0.7 is not above it"},
        {"golem_lvl2", "map_golem", std::nullopt, 0.86, R::HighConfidence, "an unread label: the match decides"},
        {"golem_lvl2", "map_golem", "", 0.85, R::None, "exactly 0.85 is not above it"},
        {"golem_lvl2", "map_golem", "golem", 0.90, R::HighConfidence, "a label without a number"},
        {"golem_lvl2", "map_golem", "lv.5", 0.90, R::None, "a label with another level"},
        {"golem", "map_golem_", "", 0.60, R::None, "a key without a level confirms by no level"},
    };
    // The last case guards the empty level: an underscore followed by nothing would otherwise
    // match the end of map_golem_. The confidence limits are strict, and Cerberus has a lower one,
    // 0.7 instead of 0.85.
    for (const auto& c : cases)
        EXPECT_EQ(confirm_level(map_target(c.key), c.name, c.label, c.confidence), c.rule) << c.why;
    EXPECT_TRUE(holds_whole_number("lv.3 (3)", "3"));
    // Each 3 here touches another digit, on its left in 13 and on its right in 31, so neither
    // counts as a number of its own.
    EXPECT_FALSE(holds_whole_number("13 31", "3"));
    EXPECT_FALSE(holds_whole_number("anything", ""));
}
