// Which job of the bot looks for which template, so that a set cut by hand
// can be told, at the start, which of its missing files stop a job that is
// switched on. Players cut their own sets, and a missing file otherwise only
// shows as a wait that never ends.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "controller/chore_tables.h"

namespace talmyr {

// One job and the templates it looks for.
struct TemplateNeeds {
    // The chore; nothing: the bot itself (screen recognition, popups, the
    // way back to City View, the recovery), which every run needs.
    std::optional<ChoreId> job;
    const char* what;  // for the reader of the table and of a failed test
    std::vector<std::string_view> names;
    // Families the job collects by prefix ("preset_icon", "monster_", ...).
    std::vector<std::string_view> prefixes;
};

// The jobs in the order their missing templates are named: the rallies
// first, the bot's central job.
const std::vector<TemplateNeeds>& template_needs();

// Whether the row's job looks for `name`.
bool needs(const TemplateNeeds& row, std::string_view name);

struct MissingTemplates {
    std::vector<std::string> names;  // those a switched-on job needs first
    size_t needed_now = 0;           // how many of them lead
};

// The names of `looked_for` without a file, in the order of the first row of
// template_needs() whose job is on and needs them (the bot itself is always
// on), then the names no switched-on job needs; each group in the order of
// `looked_for`.
MissingTemplates missing_templates(const std::vector<std::string>& looked_for,
                                   const std::function<bool(const std::string&)>& has_file,
                                   const std::function<bool(ChoreId)>& enabled);

// At most this many names in the line, then "… and N more".
inline constexpr size_t kMaxNamedMissing = 30;

// The start's line naming them, with the templates folder; empty when none
// is missing.
std::string missing_templates_line(const MissingTemplates& missing, const std::string& folder);

}  // namespace talmyr
