/*
 * Splits a log into lines and groups them into entries: a stamped line opens an entry, and a line
 * without a stamp continues the one before it. The lookup parses the whole file again on each call
 * and compares complete entries.
 */
#include "support/startup_log_reader.h"

#include "support/temp_dir.h"

#include <algorithm>
#include <regex>

namespace talmyr::testing {

std::vector<std::string> startup_log_entries(const std::filesystem::path& file) {
    std::string text = read_file(file);
    std::vector<std::string> entries;
    static const std::regex stamp(R"(^\[\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\] )");
    size_t pos = 0;
    while (pos < text.size()) {
        size_t end = text.find('\n', pos);
        std::string line = text.substr(pos, end == std::string::npos ? std::string::npos : end - pos);
        std::smatch m;
        // The match covers the stamp and its blank, 22 characters, so the text starts right after
        // it. Unstamped lines ahead of the first stamp are dropped.
        if (std::regex_search(line, m, stamp)) entries.push_back(line.substr(static_cast<size_t>(m.length())));
        else if (!entries.empty()) entries.back() += "\n" + line;
        if (end == std::string::npos) break;
        pos = end + 1;
    }
    return entries;
}

bool has_startup_log_entry(const std::filesystem::path& file, const std::string& entry) {
    auto entries = startup_log_entries(file);
    return std::find(entries.begin(), entries.end(), entry) != entries.end();
}

}  // namespace talmyr::testing
