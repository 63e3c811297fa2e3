// The settings file read as the reader reads it (parse, then completion from
// the default record) and written back: what was written reads back as the
// same tree, and writing that again gives the same bytes.
#include "settings/account_record.h"
#include "settings/settings_file.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

using namespace talmyr;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const Json defaults = default_instance({"golem", "hydra"}, {"witch"});
    Json tree;
    try {
        tree = Json::parse(data, data + size);
        complete_settings(tree, defaults);
    } catch (const std::exception&) {
        return 0;  // the reader's "cannot be used" road
    }
    std::string bytes = settings_file_bytes(tree);
    Json back = Json::parse(bytes);
    if (back != tree) std::abort();
    if (settings_file_bytes(back) != bytes) std::abort();
    return 0;
}
