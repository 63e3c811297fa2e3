/*
 * Turns a templates path into the one folder to load from, and lists a folder tree in a repeatable
 * order. Resolution is a chain: the joined candidates are made absolute, freed of repeats and then
 * probed in turn, which is the first step to touch the file system. The tree walk is separate and
 * recursive, adding to one list passed down by reference. File system errors come back as codes,
 * so a folder that cannot be opened is skipped instead of ending the search.
 */
#include "vision/template_paths.h"

#include "core/text.h"
#include "core/utf8.h"

#include <algorithm>
#include <cctype>
#include <set>
#include <system_error>

namespace fs = std::filesystem;

namespace talmyr {

std::vector<fs::path> templates_dir_candidates(const fs::path& t, const std::optional<fs::path>& launch_folder,
                                               const fs::path& working_folder, const fs::path& component_folder) {
    fs::path n = t.filename();
    if (n.empty()) n = t.parent_path().filename();  // "templates/portrait/"
    fs::path templates_n = fs::path("templates") / n;
    std::vector<fs::path> out;
    if (launch_folder) {
        // An absolute `t` replaces whatever stands left of the `/`, so each join with `t` then
        // yields `t` itself; templates_dir_search_order drops the repeats.
        out.push_back(*launch_folder / t);
        out.push_back(*launch_folder / templates_n);
    }
    out.push_back(working_folder / t);
    out.push_back(working_folder / templates_n);
    out.push_back(component_folder / t);
    out.push_back(component_folder / ".." / t);
    out.push_back(component_folder / "engine_data" / t);
    out.push_back(component_folder / "engine" / t);
    out.push_back(component_folder / "_internal" / t);
    out.push_back(t);
    out.push_back(templates_n);
    out.push_back(fs::path("engine_data") / t);
    out.push_back(fs::path("engine") / t);
    out.push_back(fs::path("_internal") / t);
    return out;
}

fs::path absolute_normal(const fs::path& p, const fs::path& working_folder) {
    fs::path abs = p.is_absolute() ? p : working_folder / p;
    // Works on the text alone: the folder need not exist and links are not resolved.
    // "/opt/bot/../templates/" becomes "/opt/templates/", and the step below takes off the last
    // separator.
    fs::path normal = abs.lexically_normal();
    // "a/b/" -> "a/b", keeping a bare root as it is.
    if (!normal.has_filename() && normal != normal.root_path()) normal = normal.parent_path();
    return normal;
}

namespace {

size_t direct_png_count(const fs::path& folder) {
    size_t count = 0;
    std::error_code ec;
    fs::directory_iterator it(folder, ec), end;
    while (!ec && it != end) {
        if (lower_ascii(path_to_utf8(it->path().filename())).ends_with(".png")) ++count;
        it.increment(ec);
    }
    return ec ? 0 : count;  // a listing error counts as holding none
}

void walk_into(const fs::path& folder, std::vector<WalkedFolder>& out) {
    std::vector<std::string> files, subfolders;
    std::error_code ec;
    fs::directory_iterator it(folder, ec), end;
    if (ec) return;
    for (; it != end; it.increment(ec)) {
        if (ec) return;
        // A code of its own keeps one entry's failed type check from ending the listing; such an
        // entry is listed as a file.
        std::error_code type_ec;
        bool is_dir = it->is_directory(type_ec);
        std::string name = path_to_utf8(it->path().filename());
        if (is_dir) {
            // is_directory follows links, so a linked folder gets here too. Leaving it out of both
            // lists keeps a link to a parent from recursing without end.
            if (!it->is_symlink(type_ec)) subfolders.push_back(name);
        } else {
            files.push_back(name);
        }
    }
    std::sort(files.begin(), files.end());
    std::sort(subfolders.begin(), subfolders.end());
    out.push_back({folder, std::move(files)});
    for (const auto& sub : subfolders) walk_into(folder / utf8_to_path(sub), out);
}

}  // namespace

std::vector<fs::path> templates_dir_search_order(const fs::path& t, const std::optional<fs::path>& launch_folder,
                                                 const fs::path& working_folder, const fs::path& component_folder) {
    std::set<std::string> seen;
    std::vector<fs::path> out;
    for (const fs::path& candidate : templates_dir_candidates(t, launch_folder, working_folder, component_folder)) {
        fs::path folder = absolute_normal(candidate, working_folder);
        // Compared as UTF-8 text, the earliest place wins: for `t` = "templates/portrait",
        // launch/t and launch/templates/portrait give one entry.
        if (seen.insert(path_to_utf8(folder)).second) out.push_back(std::move(folder));
    }
    return out;
}

std::string searched_folders_line(const std::vector<std::string>& folders) {
    std::string line = "Folders searched for templates, in this order:";
    for (size_t i = 0; i < folders.size(); ++i) line += (i ? ", '" : " '") + folders[i] + "'";
    return line;
}

std::string resolve_templates_dir(const fs::path& t, const std::optional<fs::path>& launch_folder,
                                  const fs::path& working_folder, const fs::path& component_folder) {
    std::optional<fs::path> first_existing;
    for (const fs::path& folder : templates_dir_search_order(t, launch_folder, working_folder, component_folder)) {
        std::error_code ec;
        if (!fs::is_directory(folder, ec)) continue;
        // Only remembered for now: a later candidate with PNGs beats an earlier folder without.
        if (!first_existing) first_existing = folder;
        if (direct_png_count(folder) > 0) return path_to_utf8(folder);
    }
    if (first_existing) return path_to_utf8(*first_existing);
    // No candidate exists, so the caller gets a path it still has to test.
    return path_to_utf8(component_folder / t);
}

std::vector<WalkedFolder> walk_tree(const fs::path& root) {
    std::vector<WalkedFolder> out;
    walk_into(root, out);
    return out;
}

}  // namespace talmyr
