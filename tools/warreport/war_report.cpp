#include "war_report.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <sstream>

namespace warreport {
using nlohmann::json;

namespace {

std::optional<double> to_double(const std::string& s) {
    double v = 0;
    auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    if (ec != std::errc() || p != s.data() + s.size()) return std::nullopt;
    return v;
}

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
    if (!scenario.is_object() || !scenario.contains("war_list") || !scenario["war_list"].contains("rallies") ||
        !scenario["war_list"]["rallies"].is_array()) {
        if (error) *error = "the scenario has no war_list with rallies";
        return out;
    }
    for (const json& r : scenario["war_list"]["rallies"]) {
        RallySpec s;
        s.id = r.value("id", 0);
        if (r.contains("lines") && r["lines"].is_array() && !r["lines"].empty() && r["lines"][0].is_string())
            s.title = r["lines"][0].get<std::string>();
        s.timer = r.value("timer", "");
        s.appears_ms = r.value("at_ms", 0);
        if (r.contains("expect") && r["expect"].is_object() && r["expect"].contains(settings_name) &&
            r["expect"][settings_name].is_string())
            s.expect = r["expect"][settings_name].get<std::string>();
        out.push_back(std::move(s));
    }
    return out;
}

std::vector<Stamped> war_events(const std::vector<std::string>& devsim_log) {
    std::vector<Stamped> out;
    for (const auto& line : devsim_log) {
        size_t a = line.find(' ');
        if (a == std::string::npos) continue;
        size_t b = line.find(' ', a + 1);
        if (b == std::string::npos || line.compare(a + 1, b - a - 1, "war") != 0) continue;
        auto t = to_double(line.substr(0, a));
        if (!t) continue;
        out.push_back({*t, line.substr(b + 1)});
    }
    return out;
}

std::vector<Stamped> stamped_lines(const std::vector<std::string>& log) {
    std::vector<Stamped> out;
    for (const auto& line : log) {
        size_t tab = line.find('\t');
        if (tab == std::string::npos) continue;
        auto t = to_double(line.substr(0, tab));
        if (!t) continue;
        out.push_back({*t, line.substr(tab + 1)});
    }
    return out;
}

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

std::vector<Decision> decisions(const std::vector<Stamped>& bot_log) {
    static const std::string kStep5 = "[Step 5] Decision for monster at Y=";
    std::vector<Decision> out;
    std::string reason;
    for (const auto& line : bot_log) {
        const std::string& t = line.text;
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
        d.join = rest.compare(colon + 2, 4, "JOIN") == 0;
        d.reason = reason;
        d.kind = decision_kind(reason);
        if (d.kind.empty()) d.kind = d.join ? "join" : "skip";
        out.push_back(std::move(d));
        reason.clear();
    }
    return out;
}

std::optional<int> rally_at(const std::vector<Stamped>& events, double time, int y) {
    const Stamped* view = nullptr;
    for (const auto& e : events) {
        if (e.time > time) break;
        if (e.text.starts_with("view ")) view = &e;
    }
    if (!view) return std::nullopt;
    auto w = words(view->text);
    std::optional<int> best;
    int best_d = 11;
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
        if (auto id = event_id(e.text, "appear"); id && by_id.count(*id)) {
            by_id[*id].appeared = true;
            by_id[*id].appeared_at = e.time;
        } else if (auto id = event_id(e.text, "join"); id && by_id.count(*id)) {
            if (!by_id[*id].join_tap_at) by_id[*id].join_tap_at = e.time;
        } else if (auto id = event_id(e.text, "march"); id && by_id.count(*id)) {
            if (!by_id[*id].march_at) by_id[*id].march_at = e.time;
        } else if (e.text.starts_with("view ")) {
            auto w = words(e.text);
            for (size_t i = 2; i < w.size(); ++i)
                if (auto id = to_int(w[i].substr(0, w[i].find(':'))); id && by_id.count(*id)) by_id[*id].seen = true;
        }
    }
    for (const auto& d : decisions(bot_log))
        if (auto id = rally_at(war, d.time, d.y); id && by_id.count(*id)) by_id[*id].decisions.push_back(d);

    std::vector<RallyOutcome> out;
    for (const auto& r : rallies) {
        RallyOutcome o = by_id[r.id];
        const Decision* last_join = nullptr;
        // The last skip that judged the rally (not a cut-off), preferring one with the filter's reason.
        const Decision* last_skip = nullptr;
        bool judged_join = false;
        for (const auto& d : o.decisions) {
            if (d.join) {
                last_join = &d;
                judged_join = true;
            } else if (d.kind != "cutoff" && (!last_skip || !d.reason.empty() || last_skip->reason.empty())) {
                last_skip = &d;
            }
        }
        if (o.march_at) {
            o.handled = "joined";
            if (last_join) o.reason = last_join->reason;
        } else if (o.join_tap_at) {
            o.handled = "join tapped, no march";
            if (last_join) o.reason = last_join->reason;
        } else if (judged_join) {
            o.handled = "judged JOIN, not tapped";
            o.reason = last_join->reason;
        } else if (last_skip) {
            o.handled = "skipped";
            o.reason = last_skip->reason;
        } else if (!o.decisions.empty()) {
            o.handled = "not judged";
            o.reason = o.decisions.back().reason;
        } else {
            o.handled = !o.appeared ? "not yet listed" : o.seen ? "not judged" : "not seen";
        }
        const std::string& want = r.expect;
        if (want == "join") {
            o.resolved = o.handled == "joined";
        } else if (want.starts_with("skip")) {
            std::string kind = want.size() > 5 ? want.substr(5) : "";
            o.resolved = o.handled == "skipped" && (kind.empty() || (last_skip && last_skip->kind == kind));
        }
        out.push_back(std::move(o));
    }
    return out;
}

std::string format_report(const std::vector<RallyOutcome>& outcomes, bool* all_ok) {
    std::string s;
    int ok = 0;
    double t0 = 0;
    for (const auto& o : outcomes)
        if (o.appeared_at && (t0 == 0 || *o.appeared_at < t0)) t0 = *o.appeared_at;
    for (const auto& o : outcomes) {
        std::string title = o.spec.title.empty() ? "(no title)" : o.spec.title;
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
        if (o.resolved || o.spec.expect.empty()) ++ok;
    }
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
    for (const auto& l : bot_log)
        for (const auto& [mark, kind] : kMarks)
            if (l.text.find(mark) != std::string::npos &&
                std::none_of(out.begin(), out.end(), [&](const SessionEvent& e) { return e.kind == kind; }))
                out.push_back({l.time, kind, l.text});
    return out;
}

std::vector<std::string> expected_session(const json& scenario) {
    std::vector<std::string> out;
    if (scenario.is_object() && scenario.contains("expect_session") && scenario["expect_session"].is_array())
        for (const json& k : scenario["expect_session"])
            if (k.is_string()) out.push_back(k.get<std::string>());
    return out;
}

std::string format_session(const std::vector<SessionEvent>& events, const std::vector<RallyOutcome>& outcomes,
                           const std::vector<std::string>& expected, bool* ok) {
    static const std::map<std::string, std::string> kNames = {
        {"network", "network wait"}, {"popup", "popup closed"}, {"crash", "game gone"}, {"relaunch", "game relaunched"}};
    double t0 = 0;
    for (const auto& o : outcomes)
        if (o.appeared_at && (t0 == 0 || *o.appeared_at < t0)) t0 = *o.appeared_at;
    std::string s = "Session:\n";
    std::optional<double> relaunched;
    for (const auto& e : events) {
        int after = 0;
        if (e.kind == "relaunch") {
            relaunched = e.time;
            for (const auto& o : outcomes) after += o.march_at && *o.march_at > e.time ? 1 : 0;
        }
        s += "    +" + fixed1(t0 > 0 ? e.time - t0 : 0) + " s  " + kNames.at(e.kind) + ": " + e.line;
        if (e.kind == "relaunch") s += " (then " + std::to_string(after) + " marches)";
        s += "\n";
    }
    if (events.empty()) s += "    nothing but rallies\n";
    bool good = true;
    std::string missing;
    for (const auto& k : expected) {
        bool seen = std::any_of(events.begin(), events.end(), [&](const SessionEvent& e) { return e.kind == k; });
        if (seen && k == "relaunch")
            seen = std::any_of(outcomes.begin(), outcomes.end(),
                               [&](const RallyOutcome& o) { return o.march_at && *o.march_at > *relaunched; });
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
        if (!o.appeared_at || !o.march_at) continue;
        if (o.join_tap_at) l.to_join_tap.push_back(*o.join_tap_at - *o.appeared_at);
        l.to_march.push_back(*o.march_at - *o.appeared_at);
    }
    return l;
}

double median(std::vector<double> v) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

double worst(const std::vector<double>& v) { return v.empty() ? 0 : *std::max_element(v.begin(), v.end()); }

}  // namespace warreport
