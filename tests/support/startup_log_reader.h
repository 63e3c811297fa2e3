// Reads a start-up log back as its entries.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace talmyr::testing {

// The entries of a start-up log without their "[YYYY-mm-dd HH:MM:SS] " stamps;
// an entry of several lines stays one element (joined with "\n").
std::vector<std::string> startup_log_entries(const std::filesystem::path& file);

// Whether one entry of the log equals `entry`.
bool has_startup_log_entry(const std::filesystem::path& file, const std::string& entry);

}  // namespace talmyr::testing
