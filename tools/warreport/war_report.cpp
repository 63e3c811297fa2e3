/*
 * Compares what the emulator recorded with what the bot logged and judges the result against a
 * scenario. For rallies, outcomes ties each logged decision to a rally by time and screen row, and
 * format_report prints the verdicts. For the rest of the session, session_checks judges the
 * emulator's record alone, and format_session adds the bot's own lines for display. Times of the
 * two logs are compared directly, so both must come from the same clock, and report_start gives
 * the zero point for the printed session times.
 */
#include "war_report.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <sstream>

namespace warreport {
using nlohmann::json;

namespace {

// The whole string has to be a number, hence the test of the end pointer: "12.5" gives 12.5, while
// "12.5s", " 12.5" and "" give nothing.
std::optional<double> to_double(const std::string& s) {
    double v = 0;
    auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    if (ec != std::errc() || p != s.data() + s.size()) return std::nullopt;
    return v;
}

// Follows the whole-string rule of to_double. A number too large for int, such as 3000000000,
// gives nothing instead of wrapping.
std::optional<int> to_int(const std::string& s) {
    int v = 0;
    auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    if (ec != std::errc() || p != s.data() + s.size()) return std::nullopt;
    return v;
}

std::vector<std::string> words(const std::string& s) {
    std::vector<std::string> out;
    std::istringstream in(s);
    for (std::string w; in >> w;) out.push_back(w);
    return out;
}

// The id of an event "<verb> ID ..." when its verb is `verb`.
std::optional<int> event_id(const std::string& text, const std::string& verb) {
    auto w = words(text);
    // The verb is compared as a whole word, so "joined 4" is no "join" event.
    if (w.size() < 2 || w[0] != verb) return std::nullopt;
    return to_int(w[1]);
}

std::string fixed1(double v) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.1f", v);
    return buf;
}

}  // namespace

std::vector<RallySpec> rallies_of(const json& scenario, const std::string& settings_name, std::string* error) {
    std::vector<RallySpec> out;
    // The contains tests must come first, because operator[] on a const json must not be given a
    // missing key.
    if (!scenario.is_object() || !scenario.contains("war_list") || !scenario["war_list"].contains("rallies") ||
        !scenario["war_list"]["rallies"].is_array()) {
        if (error) *error = "the scenario has no war_list with rallies";
        return out;
    }
    for (const json& r : scenario["war_list"]["rallies"]) {
        RallySpec s;
        // value() falls back to the default only for a missing key; a value of the wrong type
        // throws to the caller.
        s.id = r.value("id", 0);
        if (r.contains("lines") && r["lines"].is_array() && !r["lines"].empty() && r["lines"][0].is_string())
            s.title = r["lines"][0].get<std::string>();
        s.timer = r.value("timer", "");
        s.appears_ms = r.value("at_ms", 0);
        // An expectation is stored per settings name. Without one for this name, expect stays
        // empty and format_report counts the rally as fine.
        if (r.contains("expect") && r["expect"].is_object() && r["expect"].contains(settings_name) &&
            r["expect"][settings_name].is_string())
            s.expect = r["expect"][settings_name].get<std::string>();
        out.push_back(std::move(s));
    }
    return out;
}

std::vector<Recorded> recorded(const std::vector<std::string>& devsim_log) {
    std::vector<Recorded> out;
    for (const auto& line : devsim_log) {
        // Only the first two spaces divide the line, so "12.5 shell input tap 5 6" becomes 12.5,
        // "shell" and "input tap 5 6". Lines without a leading number are dropped.
        size_t a = line.find(' ');
        if (a == std::string::npos) continue;
        size_t b = line.find(' ', a + 1);
        if (b == std::string::npos) continue;
        auto t = to_double(line.substr(0, a));
        if (!t) continue;
        out.push_back({*t, line.substr(a + 1, b - a - 1), line.substr(b + 1)});
    }
    return out;
}

std::vector<Stamped> war_events(const std::vector<std::string>& devsim_log) {
    std::vector<Stamped> out;
    // recorded() returns a fresh vector that lives as long as the loop, so its commands can be
    // moved out.
    for (auto& r : recorded(devsim_log))
        if (r.service == "war") out.push_back({r.time, std::move(r.command)});
    return out;
}

std::vector<Stamped> stamped_lines(const std::vector<std::string>& log) {
    std::vector<Stamped> out;
    for (const auto& line : log) {
        // Only the first tab divides, so later tabs stay in the text.
        size_t tab = line.find('\t');
        if (tab == std::string::npos) continue;
        auto t = to_double(line.substr(0, tab));
        if (!t) continue;
        out.push_back({*t, line.substr(tab + 1)});
    }
    return out;
}

// The first match wins, so the special reasons are tested before the general JOIN. A line without
// "Decision for" gives "" even if it holds one of the other phrases.
std::string decision_kind(const std::string& line) {
    if (line.find("Decision for") == std::string::npos) return "";
    if (line.find("currently disabled in your boss/monster filters") != std::string::npos) return "monster";
    if (line.find("Decision for Level Check: SKIP") != std::string::npos) return "level";
    if (line.find("late rally red timer") != std::string::npos) return "late";
    if (line.find("Ghost rally detected") != std::string::npos) return "ghost";
    if (line.find("partially cut off") != std::string::npos) return "cutoff";
    if (line.find("Decision for Rally: JOIN") != std::string::npos) return "join";
    return "";
}

// A reason is logged before its verdict, so the latest classified line is held until a Step 5 line
// takes it. "Decision for Level Check: SKIP" followed by "[Step 5] Decision for monster at Y=412:
// SKIP" gives y 412, join false and kind "level".
std::vector<Decision> decisions(const std::vector<Stamped>& bot_log) {
    static const std::string kStep5 = "[Step 5] Decision for monster at Y=";
    std::vector<Decision> out;
    std::string reason;
    for (const auto& line : bot_log) {
        const std::string& t = line.text;
        // Drops a reason no verdict has taken, so that it is not pinned on a later rally.
        if (t.find("[Step 3/4]") != std::string::npos) reason.clear();
        size_t at = t.find(kStep5);
        if (at == std::string::npos) {
            if (!decision_kind(t).empty()) reason = t;
            continue;
        }
        std::string rest = t.substr(at + kStep5.size());
        size_t colon = rest.find(": ");
        auto y = colon == std::string::npos ? std::nullopt : to_int(rest.substr(0, colon));
        if (!y) continue;
        Decision d;
        d.time = line.time;
        d.y = *y;
        // ": " was found, so colon + 2 is at most the length and compare cannot throw; a shorter
        // rest is just unequal.
        d.join = rest.compare(colon + 2, 4, "JOIN") == 0;
        d.reason = reason;
        d.kind = decision_kind(reason);
        // The kind is empty only when no reason was held, so the verdict itself names it.
        if (d.kind.empty()) d.kind = d.join ? "join" : "skip";
        out.push_back(std::move(d));
        // Each reason serves one verdict; the next one without its own must not inherit it.
        reason.clear();
    }
    return out;
}

// Finds the rally shown at row y by the last "view" event at or before the given time. The events
// must be in time order, since the search stops at the first later one.
std::optional<int> rally_at(const std::vector<Stamped>& events, double time, int y) {
    const Stamped* view = nullptr;
    for (const auto& e : events) {
        if (e.time > time) break;
        if (e.text.starts_with("view ")) view = &e;
    }
    if (!view) return std::nullopt;
    auto w = words(view->text);
    std::optional<int> best;
    // Starting at 11 with a strict comparison accepts rows at most 10 away, and the earlier entry
    // wins a tie. With entries 3:200 and 4:290, y 207 gives rally 3 and y 245 gives none.
    int best_d = 11;
    // Word 0 is the verb and word 1 is passed over; the "id:top" pairs start at word 2.
    for (size_t i = 2; i < w.size(); ++i) {
        size_t c = w[i].find(':');
        if (c == std::string::npos) continue;
        auto id = to_int(w[i].substr(0, c));
        auto top = to_int(w[i].substr(c + 1));
        if (!id || !top) continue;
        int d = std::abs(*top - y);
        if (d < best_d) {
            best_d = d;
            best = *id;
        }
    }
    return best;
}

std::vector<RallyOutcome> outcomes(const std::vector<RallySpec>& rallies, const std::vector<Stamped>& war,
                                   const std::vector<Stamped>& bot_log) {
    std::map<int, RallyOutcome> by_id;
    for (const auto& r : rallies) by_id[r.id].spec = r;
    for (const auto& e : war) {
        // The count() test keeps operator[] from adding a rally the scenario does not have.
        if (auto id = event_id(e.text, "appear"); id && by_id.count(*id)) {
            by_id[*id].appeared = true;
            // A repeated "appear" overwrites the time, whereas the join tap and the march below
            // keep their first.
            by_id[*id].appeared_at = e.time;
        } else if (auto id = event_id(e.text, "join"); id && by_id.count(*id)) {
            if (!by_id[*id].join_tap_at) by_id[*id].join_tap_at = e.time;
        } else if (auto id = event_id(e.text, "march"); id && by_id.count(*id)) {
            if (!by_id[*id].march_at) by_id[*id].march_at = e.time;
        } else if (e.text.starts_with("view ")) {
            auto w = words(e.text);
            // Without a colon find gives npos and the whole word is read as the id, so "7" marks
            // rally 7 as seen though rally_at would skip it.
            for (size_t i = 2; i < w.size(); ++i)
                if (auto id = to_int(w[i].substr(0, w[i].find(':'))); id && by_id.count(*id)) by_id[*id].seen = true;
        }
    }
    // Decisions carry no rally id, only a time and a row. One that matches no listed rally is
    // dropped.
    for (const auto& d : decisions(bot_log))
        if (auto id = rally_at(war, d.time, d.y); id && by_id.count(*id)) by_id[*id].decisions.push_back(d);

    std::vector<RallyOutcome> out;
    for (const auto& r : rallies) {
        RallyOutcome o = by_id[r.id];
        // This pointer and last_skip point into o.decisions, so the vector must not change while
        // they are in use, and o may be moved only after that.
        const Decision* last_join = nullptr;
        // The last skip that judged the rally (not a cut-off), preferring one with the filter's reason.
        const Decision* last_skip = nullptr;
        bool judged_join = false;
        // A skip with a reason replaces any earlier skip; one without replaces only another
        // without. "level" then a bare skip keeps "level", while "level" then "late" keeps "late".
        for (const auto& d : o.decisions) {
            if (d.join) {
                last_join = &d;
                judged_join = true;
            } else if (d.kind != "cutoff" && (!last_skip || !d.reason.empty() || last_skip->reason.empty())) {
                last_skip = &d;
            }
        }
        // The strongest evidence comes first: the emulator's march outranks what the bot said, so
        // a rally skipped at first and joined later counts as joined.
        if (o.march_at) {
            o.handled = "joined";
            if (last_join) o.reason = last_join->reason;
        } else if (o.join_tap_at) {
            o.handled = "join tapped, no march";
            if (last_join) o.reason = last_join->reason;
        } else if (judged_join) {
            o.handled = "judged JOIN, not tapped";
            // judged_join is set together with last_join, so the pointer is not null here.
            o.reason = last_join->reason;
        } else if (last_skip) {
            o.handled = "skipped";
            o.reason = last_skip->reason;
        } else if (!o.decisions.empty()) {
            // Only cut-off decisions are left at this point, since a join or another skip was
            // caught above.
            o.handled = "not judged";
            o.reason = o.decisions.back().reason;
        } else {
            o.handled = !o.appeared ? "not yet listed" : o.seen ? "not judged" : "not seen";
        }
        const std::string& want = r.expect;
        if (want == "join") {
            o.resolved = o.handled == "joined";
        } else if (want.starts_with("skip")) {
            // "skip level" asks for the kind "level", while plain "skip" gives an empty kind and
            // accepts a skip for whatever reason.
            std::string kind = want.size() > 5 ? want.substr(5) : "";
            o.resolved = o.handled == "skipped" && (kind.empty() || (last_skip && last_skip->kind == kind));
        }
        out.push_back(std::move(o));
    }
    return out;
}

// Earliest recorded appearance. 0 also means "none yet", so it comes back when nothing appeared,
// and the session functions test t0 > 0 before subtracting.
double report_start(const std::vector<RallyOutcome>& outcomes) {
    double t0 = 0;
    for (const auto& o : outcomes)
        if (o.appeared_at && (t0 == 0 || *o.appeared_at < t0)) t0 = *o.appeared_at;
    return t0;
}

std::string format_report(const std::vector<RallyOutcome>& outcomes, bool* all_ok) {
    std::string s;
    int ok = 0;
    for (const auto& o : outcomes) {
        std::string title = o.spec.title.empty() ? "(no title)" : o.spec.title;
        // This time is the scenario's plan, so 12500 ms prints as +12.5 s. The march delay below
        // counts from the recorded appearance instead.
        s += "Rally " + std::to_string(o.spec.id) + ": " + title + ", timer " + o.spec.timer + ", listed at +" +
             fixed1(o.spec.appears_ms / 1000.0) + " s\n";
        s += "    seen: " + std::string(o.seen ? "yes" : "no") + "; " + o.handled;
        if (o.march_at && o.appeared_at) s += " (march " + fixed1(*o.march_at - *o.appeared_at) + " s after it appeared)";
        if (o.decisions.size() > 1) s += "; judged " + std::to_string(o.decisions.size()) + " times";
        s += "\n";
        if (!o.reason.empty()) s += "    bot: " + o.reason + "\n";
        if (o.spec.expect.empty()) {
            s += "    expected: (nothing stated)\n";
        } else {
            s += "    expected: " + o.spec.expect + " -> " + (o.resolved ? "OK" : "NOT AS EXPECTED") + "\n";
        }
        // A rally with no stated expectation counts as handled, so it cannot spoil the total.
        if (o.resolved || o.spec.expect.empty()) ++ok;
    }
    // An empty list is good as well, as 0 equals 0.
    bool good = ok == static_cast<int>(outcomes.size());
    s += std::to_string(ok) + " of " + std::to_string(outcomes.size()) + " rallies handled as expected" +
         (good ? "." : "; the others were not.") + "\n";
    if (all_ok) *all_ok = good;
    return s;
}

std::vector<SessionEvent> session_events(const std::vector<Stamped>& bot_log) {
    static const std::pair<const char*, const char*> kMarks[] = {
        {"Network loading detected", "network"},
        {"Ad/Popup detected", "popup"},
        {"is not running or has crashed", "crash"},
        {"Game successfully relaunched", "relaunch"},
    };
    std::vector<SessionEvent> out;
    // Keeps the first line of each kind, in log order. One line holding two of the marks gives two
    // events.
    for (const auto& l : bot_log)
        for (const auto& [mark, kind] : kMarks)
            if (l.text.find(mark) != std::string::npos &&
                std::none_of(out.begin(), out.end(), [&](const SessionEvent& e) { return e.kind == kind; }))
                out.push_back({l.time, kind, l.text});
    return out;
}

std::vector<std::string> expected_session(const json& scenario) {
    std::vector<std::string> out;
    // A missing list gives an empty result, with which format_session reports success. Entries
    // that are not strings are passed over.
    if (scenario.is_object() && scenario.contains("expect_session") && scenario["expect_session"].is_array())
        for (const json& k : scenario["expect_session"])
            if (k.is_string()) out.push_back(k.get<std::string>());
    return out;
}

namespace {

// "overlay NAME shown" or "overlay NAME hidden HOW" of the emulator's record:
// the name and "shown" or "hidden HOW".
std::optional<std::pair<std::string, std::string>> overlay_note(const Recorded& r) {
    if (r.service != "event" || !r.command.starts_with("overlay ")) return std::nullopt;
    // Skips the 8 characters of "overlay ". "overlay Daily offer hidden by tap" gives "Daily
    // offer" and "hidden by tap".
    std::string rest = r.command.substr(8);
    if (rest.ends_with(" shown")) return std::pair{rest.substr(0, rest.size() - 6), std::string("shown")};
    // Searching from the end lets a name contain the word "hidden" itself. A match at 0 would
    // leave the name empty and is refused.
    size_t h = rest.rfind(" hidden ");
    if (h == std::string::npos || h == 0) return std::nullopt;
    return std::pair{rest.substr(0, h), rest.substr(h + 1)};
}

bool is_input(const Recorded& r) {
    return r.service == "shell" && (r.command.starts_with("input tap ") || r.command.starts_with("input swipe ") ||
                                    r.command.starts_with("input keyevent "));
}

// The march of a selected rally ("march 0" is a march button tapped without one).
bool is_march(const Recorded& r) {
    if (r.service != "war" || !r.command.starts_with("march ")) return false;
    // The whole rest must be a number, so "march 4 x" does not count here, although event_id would
    // read 4 from it.
    auto id = to_int(r.command.substr(6));
    return id && *id != 0;
}

}  // namespace

std::vector<SessionCheck> session_checks(const std::vector<Recorded>& record, double t0) {
    // Without a zero point every time prints as "+0.0 s".
    auto at = [&](double t) { return "+" + fixed1(t0 > 0 ? t - t0 : 0) + " s"; };
    // Every overlay a screenshot showed, when first, and how it went ("" while up).
    struct Shown {
        std::string name;
        double time = 0;
        std::string end;
    };
    std::vector<Shown> shown;
    for (const auto& r : record)
        if (auto note = overlay_note(r)) {
            // Overlays are told apart by name alone. One shown again keeps its first time and its
            // first ending.
            auto it = std::find_if(shown.begin(), shown.end(), [&](const Shown& s) { return s.name == note->first; });
            if (note->second == "shown" && it == shown.end()) shown.push_back({note->first, r.time, ""});
            else if (note->second != "shown" && it != shown.end() && it->end.empty()) it->end = note->second;
        }
    // Builds the text for a check that failed: the given words, then in brackets each overlay
    // shown and how it ended, so the reader sees what the bot had before it.
    auto not_handled = [&](const std::string& none) {
        std::string s;
        for (const auto& o : shown)
            s += (s.empty() ? " (" : "; ") + ("\"" + o.name + "\" shown at " + at(o.time) + ", ") +
                 (o.end.empty() ? "still up at the end" : "then " + o.end);
        return none + (s.empty() ? "" : s + ")");
    };
    // First match in record order, not by smallest time. The result points into record and is null
    // when nothing matches.
    auto first_after = [&](double t, auto pred) -> const Recorded* {
        for (const auto& r : record)
            if (r.time >= t && pred(r)) return &r;
        return nullptr;
    };
    auto shown_at = [&](const std::string& name) {
        for (const auto& o : shown)
            if (o.name == name) return o.time;
        return 0.0;
    };

    SessionCheck popup;
    popup.kind = "popup";
    for (const auto& r : record) {
        auto note = overlay_note(r);
        // Only a close by the bot's own tap or Back counts. An overlay that went away by itself is
        // left to the network check.
        if (!note || (note->second != "hidden by tap" && note->second != "hidden by back")) continue;
        popup.handled = true;
        popup.time = r.time;
        popup.seen = "\"" + note->first + "\" (shown at " + at(shown_at(note->first)) + ") closed by the bot's " +
                     (note->second == "hidden by tap" ? "tap on it" : "Back key");
        break;
    }
    if (!popup.handled) popup.seen = not_handled("nothing shown was closed by the bot's tap or Back");

    SessionCheck network;
    network.kind = "network";
    for (const auto& r : record) {
        auto note = overlay_note(r);
        if (!note || !note->second.starts_with("hidden after ")) continue;
        network.time = r.time;
        // Drops the 13 characters of "hidden after ", so "hidden after 4.0 s" leaves "4.0 s".
        network.seen = "\"" + note->first + "\" shown at " + at(shown_at(note->first)) + ", gone after " +
                       note->second.substr(13) + " with the bot holding still";
        // The wait counts only if the bot acts again afterwards; an input with the same time stamp
        // is enough.
        if (const Recorded* next = first_after(r.time, is_input)) {
            network.handled = true;
            network.seen += "; the bot went on at " + at(next->time);
        } else {
            network.seen += ", and the bot did nothing after it";
        }
        // The first notice decides, even when it was not handled.
        break;
    }
    // Tests the time and not handled, because a notice with no input after it already has its own
    // text.
    if (!network.time) network.seen = not_handled("no notice was waited out");

    auto game_stopped = [](const Recorded& r) { return r.service == "event" && r.command.starts_with("game stopped"); };
    SessionCheck crash;
    crash.kind = "crash";
    SessionCheck relaunch;
    relaunch.kind = "relaunch";
    // "Handled" for a crash means that the game did stop; bringing it back is the relaunch check's
    // part.
    if (const Recorded* stop = first_after(0, game_stopped)) {
        crash.handled = true;
        crash.time = stop->time;
        crash.seen = "the " + stop->command;
        // Stays in place when no start follows. The failed relaunch then has the crash's time, and
        // the stable sort in format_session lists it right after the crash.
        relaunch.time = stop->time;
        const Recorded* start = first_after(stop->time, [](const Recorded& r) {
            return r.service == "event" && r.command == "game started by launch";
        });
        if (!start) {
            relaunch.seen = "the game stopped at " + at(stop->time) + " and the bot did not start it again";
        } else {
            // The bot's command that started it: the last launch command before.
            std::string how = "launch command";
            // No break here: a later match overwrites an earlier one, leaving the last launch
            // command up to the start.
            for (const auto& r : record)
                if (r.time <= start->time && r.service == "shell" &&
                    (r.command.starts_with("monkey ") || r.command.starts_with("am start ")))
                    how = r.command.starts_with("monkey ") ? "monkey" : "am start";
            relaunch.time = start->time;
            // Counts marches strictly after the start. With a start at 80 and marches at 70, 95
            // and 120 the count is 2; with none the relaunch is not handled, as a running game
            // alone does not show the bot working.
            for (const auto& r : record) relaunch.marches_after += r.time > start->time && is_march(r) ? 1 : 0;
            relaunch.handled = relaunch.marches_after > 0;
            relaunch.seen = "the game stopped at " + at(stop->time) + ", started again by the bot's " + how +
                            (relaunch.handled ? " (then " + std::to_string(relaunch.marches_after) + " marches)"
                                              : ", and no march after it");
        }
    } else {
        crash.seen = relaunch.seen = "the game never stopped";
    }
    return {popup, network, crash, relaunch};
}

std::string format_session(const std::vector<SessionCheck>& checks, const std::vector<SessionEvent>& bot_events,
                           double t0, const std::vector<std::string>& expected, bool* ok) {
    static const std::map<std::string, std::pair<std::string, std::string>> kNames = {
        {"popup", {"popup closed", "popup not closed"}},
        {"network", {"network wait", "network not waited out"}},
        {"crash", {"game gone", "game not gone"}},
        {"relaunch", {"game relaunched", "game not relaunched"}}};
    auto wanted = [&](const std::string& k) { return std::find(expected.begin(), expected.end(), k) != expected.end(); };
    std::string s = "Session:\n";
    bool any = false;
    // In the order they happened; those without a time last.
    std::vector<SessionCheck> in_order = checks;
    // The comparison is false for equal times and for two checks without a time, so those keep the
    // order in which they came.
    std::stable_sort(in_order.begin(), in_order.end(), [](const SessionCheck& a, const SessionCheck& b) {
        return a.time.has_value() && (!b.time || *a.time < *b.time);
    });
    for (const auto& c : in_order) {
        auto bot = std::find_if(bot_events.begin(), bot_events.end(), [&](const SessionEvent& e) { return e.kind == c.kind; });
        // A check that failed is still printed when the bot claimed the event or the scenario
        // wanted it; otherwise it is left out.
        if (!c.handled && bot == bot_events.end() && !wanted(c.kind)) continue;
        any = true;
        // A kind not in the table gets a name made from itself instead of making at() throw.
        auto name = kNames.count(c.kind) ? kNames.at(c.kind) : std::pair{c.kind, c.kind + " missing"};
        s += "    ";
        if (c.time) s += "+" + fixed1(t0 > 0 ? *c.time - t0 : 0) + " s  ";
        s += (c.handled ? name.first : name.second) + ": " + c.seen + "\n";
        if (bot != bot_events.end()) s += "        bot: " + bot->line + "\n";
    }
    if (!any) s += "    nothing but rallies\n";
    bool good = true;
    std::string missing;
    for (const auto& k : expected) {
        // Only handled checks meet an expectation. The bot's log line alone does not, and an event
        // nobody expected does no harm.
        bool seen = std::any_of(checks.begin(), checks.end(), [&](const SessionCheck& c) { return c.kind == k && c.handled; });
        if (!seen) {
            good = false;
            missing += (missing.empty() ? "" : ", ") + k;
        }
    }
    if (!expected.empty()) {
        std::string list;
        for (const auto& k : expected) list += (list.empty() ? "" : ", ") + k;
        s += "    expected: " + list + " -> " + (good ? "OK" : "NOT AS EXPECTED (missing: " + missing + ")") + "\n";
    }
    if (ok) *ok = good;
    return s;
}

Latency latencies(const std::vector<RallyOutcome>& outcomes) {
    Latency l;
    for (const auto& o : outcomes) {
        // Both ends are needed for a delay. A march without a recorded join tap adds to to_march
        // only, so the two lists can differ in length.
        if (!o.appeared_at || !o.march_at) continue;
        if (o.join_tap_at) l.to_join_tap.push_back(*o.join_tap_at - *o.appeared_at);
        l.to_march.push_back(*o.march_at - *o.appeared_at);
    }
    return l;
}

// Takes a copy because sorting reorders it. {4, 1, 3} gives 3 and {4, 1, 3, 10} gives 3.5. The
// empty case must leave first, or n / 2 - 1 would wrap around.
double median(std::vector<double> v) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// max_element returns the end iterator for an empty list, which must not be read.
double worst(const std::vector<double>& v) { return v.empty() ? 0 : *std::max_element(v.begin(), v.end()); }

}  // namespace warreport
