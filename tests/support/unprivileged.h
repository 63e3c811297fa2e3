// Running a piece of a test as an unprivileged user, for file-permission
// cases that root would walk through (root reads and writes any file).
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace talmyr::testing {

// Runs `body` in a forked child that is not root: as "nobody" (uid/gid 65534,
// no supplementary groups) when this process is root, as this process's own
// user otherwise. Returns the child's exit status (body's result, 0 to 255),
// or nullopt when no unprivileged user could be had (the caller skips). The
// body must not use gtest assertions: it reports through its result.
std::optional<int> run_unprivileged(const std::function<int()>& body);

// Gives `path` (not recursively) to the user that run_unprivileged runs as,
// so that user may write there. No-op when this process is not root.
void give_to_unprivileged(const std::filesystem::path& path);

// Whether this process is root (the unprivileged user is then "nobody").
bool running_as_root();

// The argument prefix that runs a program as that unprivileged user
// ({"setpriv", ...} when root, empty otherwise); nullopt when setpriv is missing.
std::optional<std::vector<std::string>> unprivileged_command_prefix();

}  // namespace talmyr::testing
