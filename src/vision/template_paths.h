// Which folder holds the templates, and in what order a folder tree is walked.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace talmyr {

// The candidate folders for templates path `t`, in probing order, joined but
// not yet made absolute: launch/t, launch/templates/N (only with a launch
// folder), working/t, working/templates/N, component/t, component/../t,
// component/engine_data/t, component/engine/t, component/_internal/t, t,
// templates/N, engine_data/t, engine/t, _internal/t; N is t's last component.
std::vector<std::filesystem::path> templates_dir_candidates(const std::filesystem::path& t,
                                                            const std::optional<std::filesystem::path>& launch_folder,
                                                            const std::filesystem::path& working_folder,
                                                            const std::filesystem::path& component_folder);

// `p` made absolute against `working_folder` and normalised ("." and ".."
// removed, no trailing separator).
std::filesystem::path absolute_normal(const std::filesystem::path& p, const std::filesystem::path& working_folder);

// The distinct candidate folders, absolute and normalised, in probing order:
// the folders the resolution looks in.
std::vector<std::filesystem::path> templates_dir_search_order(const std::filesystem::path& t,
                                                              const std::optional<std::filesystem::path>& launch_folder,
                                                              const std::filesystem::path& working_folder,
                                                              const std::filesystem::path& component_folder);

// The log line that names those folders for a user looking where to put the
// images: "Folders searched for templates, in this order: '<a>', '<b>'".
std::string searched_folders_line(const std::vector<std::string>& folders);

// The first candidate (absolute, normalised, each distinct folder probed
// once) that directly holds a file whose lower-cased name ends in ".png";
// else the first existing candidate folder; else component/t as joined.
std::string resolve_templates_dir(const std::filesystem::path& t, const std::optional<std::filesystem::path>& launch_folder,
                                  const std::filesystem::path& working_folder,
                                  const std::filesystem::path& component_folder);

struct WalkedFolder {
    std::filesystem::path folder;
    std::vector<std::string> files;  // names of the non-folder entries, sorted
};

// The folder tree top-down: a folder's own files first, then each subfolder
// in turn, depth first; entries in sorted name order on every platform.
// Folders that cannot be listed are passed over; symbolic links to folders
// are not followed.
std::vector<WalkedFolder> walk_tree(const std::filesystem::path& root);

}  // namespace talmyr
