// templategen --out DIR [--orientation portrait|landscape] [--manifest FILE]
// Writes the synthetic template set into DIR/portrait and DIR/landscape (or
// only the named orientation).
#include "templategen.h"

#include <cstdio>
#include <string>
#include <vector>

#include "../tool_main.h"

namespace {

// A failed value ends the process with status 2 at once, while an unknown option, a missing --out,
// a bad manifest and a failed write return 2. An empty orientation stands for both sets.
int run(int argc, char** argv) {
    std::string out, orientation, manifest = templategen::default_manifest_path().string();
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        // Moves the shared index past the option, so the loop does not read the value as an option
        // again. Whatever word follows is taken: "--out --manifest" sets out to "--manifest".
        auto value = [&]() -> std::string {
            if (i + 1 >= argc) {
                std::fprintf(stderr, "%s needs a value\n", a.c_str());
                std::exit(2);
            }
            return argv[++i];
        };
        if (a == "--out") out = value();
        else if (a == "--orientation") orientation = value();
        else if (a == "--manifest") manifest = value();
        else {
            std::fprintf(stderr, "usage: templategen --out DIR [--orientation portrait|landscape] [--manifest FILE]\n");
            return 2;
        }
    }
    if (out.empty() || (!orientation.empty() && orientation != "portrait" && orientation != "landscape")) {
        std::fprintf(stderr, "usage: templategen --out DIR [--orientation portrait|landscape] [--manifest FILE]\n");
        return 2;
    }
    try {
        // The manifest is parsed in full before the first folder is made, so a malformed one
        // leaves DIR untouched.
        auto specs = templategen::load_manifest(manifest);
        std::vector<std::string> sets = orientation.empty() ? std::vector<std::string>{"portrait", "landscape"}
                                                            : std::vector<std::string>{orientation};
        for (const auto& set : sets) {
            // The set's name serves both as the filter on the specs and as the subfolder.
            size_t n = templategen::write_template_set(specs, set, std::filesystem::path(out) / set);
            std::printf("%zu templates written to %s\n", n, (std::filesystem::path(out) / set).string().c_str());
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "templategen: %s\n", tool_quote(e.what()).c_str());
        return 2;
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    return run_tool("templategen", [&] { return run(argc, argv); });
}
