// cmake/template_names.cmake on manifests of its own: a name whose constant
// would not compile stops the configure with a line that names it and the
// manifest, before any compile error could; every other name gives a header
// the compiler takes, with the constants the README promises.
#include "support/child_process.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

using namespace talmyr::testing;
namespace fs = std::filesystem;

namespace {

constexpr unsigned long long kMemory = 4ull << 30;
constexpr auto kTime = std::chrono::seconds(120);

struct Generated {
    std::optional<int> exit_code;
    std::string err;  // CMake's output, its line breaks and indents as single spaces
    fs::path header;  // where the header goes
};

std::string one_line(const std::string& text) {
    std::string out;
    for (char c : text) {
        const bool space = c == ' ' || c == '\n' || c == '\t';
        if (!space) out += c;
        else if (!out.empty() && out.back() != ' ') out += ' ';
    }
    return out;
}

// Runs the generator in script mode on a manifest holding `names`.
Generated generate(const TempDir& dir, const std::vector<std::string>& names) {
    std::string json = "{\"templates\": [";
    for (size_t i = 0; i < names.size(); ++i)
        json += (i ? ", " : "") + std::string("{\"name\": \"") + names[i] + "\", \"size\": [10, 10]}";
    json += "]}";
    const fs::path manifest = dir.write("manifest.json", json);
    const fs::path driver = dir.write(
        "driver.cmake", "cmake_minimum_required(VERSION 3.20)\ninclude(" TALMYR_SOURCE_DIR
                        "/cmake/template_names.cmake)\ntalmyr_template_names(${MANIFEST} ${OUT})\n");
    BoundedRun r = run_bounded({TALMYR_CMAKE_COMMAND, "-DMANIFEST=" + manifest.string(),
                                "-DOUT=" + (dir / "out").string(), "-P", driver.string()},
                               kMemory, kTime);
    return {r.exit_code, one_line(r.err + r.out), dir / "out" / "template_names.h"};
}

std::string joined(const std::vector<std::string>& names) {
    std::string s;
    for (const auto& n : names) s += n + " ";
    return s;
}

}  // namespace

TEST(TemplateNames, RefusesANameWhoseConstantWouldNotCompile) {
    struct Row {
        std::vector<std::string> names;
        std::string line;  // what the refusal says besides the manifest's path
    };
    const std::vector<Row> rows = {
        {{"back_btn", "new"}, "template name 'new' gives the constant tpl::new, a C++ keyword"},
        {{"Delete"}, "template name 'Delete' gives the constant tpl::delete, a C++ keyword"},
        {{"co_await"}, "template name 'co_await' gives the constant tpl::co_await, a C++ keyword"},
        {{"xor_eq"}, "template name 'xor_eq' gives the constant tpl::xor_eq, a C++ keyword"},
        {{"char8_t"}, "template name 'char8_t' gives the constant tpl::char8_t, a C++ keyword"},
        {{"errno"}, "template name 'errno' gives the constant tpl::errno, a macro of the system's headers"},
        {{"near"}, "template name 'near' gives the constant tpl::near, a macro of the system's headers"},
        {{"all"}, "template name 'all' gives the constant tpl::all, which the header itself uses"},
        {{"Family"}, "template name 'Family' gives the constant tpl::family, which the header itself uses"},
        {{"ok_btn", "a__b"}, "template name 'a__b' gives the constant tpl::a__b, reserved to the compiler"},
        // Two names, one constant: by case, and by the digit's prefix.
        {{"Castle_Relocate", "castle_relocate"},
         "template names 'Castle_Relocate' and 'castle_relocate' both give the constant tpl::castle_relocate"},
        {{"100_stamina", "n100_stamina"},
         "template names '100_stamina' and 'n100_stamina' both give the constant tpl::n100_stamina"},
        // The stem of numbered names is a constant too.
        {{"new_1", "new_2"}, "template name 'new_N' gives the constant tpl::family::new, a C++ keyword"},
        {{"Keep_1", "Keep_2", "keep_3", "keep_4"},
         "template names 'Keep_N' and 'keep_N' both give the constant tpl::family::keep"},
        {{"a-b"}, "template name 'a-b' is not a C++ identifier's letters"},
    };
    for (const Row& row : rows) {
        TempDir dir("talmyr_template_names");
        Generated g = generate(dir, row.names);
        ASSERT_TRUE(g.exit_code) << joined(row.names);
        EXPECT_NE(*g.exit_code, 0) << joined(row.names);
        EXPECT_NE(g.err.find((dir / "manifest.json").string() + ": " + row.line), std::string::npos)
            << joined(row.names) << "\n" << g.err;
        EXPECT_FALSE(fs::exists(g.header)) << joined(row.names);
    }
}

TEST(TemplateNames, EveryOtherNameGivesAHeaderThatCompiles) {
    TempDir dir("talmyr_template_names");
    // Names near the refused ones: a digit first, a keyword inside a name,
    // words special only in places (override, import), one underscore first,
    // and two families, one of them named like the family namespace.
    Generated g = generate(dir, {"2x_btn", "Castle_Relocate", "new_btn", "override", "import", "_x", "keep_1",
                                 "keep_2", "family_1", "family_2", "100_stamina"});
    ASSERT_TRUE(g.exit_code);
    ASSERT_EQ(*g.exit_code, 0) << g.err;
    const fs::path check = dir.write("check.cpp", R"(#include "template_names.h"
#include <string_view>
using sv = std::string_view;
static_assert(sv(tpl::n2x_btn) == "2x_btn");
static_assert(sv(tpl::castle_relocate) == "Castle_Relocate");
static_assert(sv(tpl::new_btn) == "new_btn");
static_assert(sv(tpl::override) == "override");
static_assert(sv(tpl::import) == "import");
static_assert(sv(tpl::_x) == "_x");
static_assert(sv(tpl::n100_stamina) == "100_stamina");
static_assert(sv(tpl::family::keep) == "keep");
static_assert(sv(tpl::family::family) == "family");
static_assert(tpl::all.size() == 11 && sv(tpl::all[0]) == "2x_btn" && sv(tpl::all[10]) == "100_stamina");
int main() {}
)");
    BoundedRun c = run_bounded({TALMYR_CXX_COMPILER, "-std=c++20", "-fsyntax-only", "-Wall", "-Werror",
                                "-I" + (dir / "out").string(), check.string()},
                               kMemory, kTime);
    ASSERT_TRUE(c.exit_code);
    EXPECT_EQ(*c.exit_code, 0) << c.err << "\n" << c.out;
}
