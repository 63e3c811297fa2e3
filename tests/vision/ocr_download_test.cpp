// The OCR engine's set-up run with the real downloader against an HTTP server
// on loopback and a small program standing in for the setup program.
#include "core/sha256.h"
#include "core/subprocess.h"
#include "core/text.h"
#include "core/utf8.h"
#include "support/http_test_server.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"
#include "vision/ocr_engine.h"
#include "vision/ocr_provision.h"
#include "vision/vision.h"

#include <gtest/gtest.h>

#include <cctype>
#include <chrono>
#include <mutex>
#include <fstream>

using namespace talmyr;
using namespace talmyr::testing;
namespace fs = std::filesystem;

namespace {

// Opens the set-up's progress lines. The success and hint lines carry other emoji, so the tests
// write those out in full.
const std::string kPrefix = "⬇️ [Tesseract Autoinstall] ";
// Opens the failure lines. The table test below also uses it to tell a failure, which has a second
// line after it, from a run that ends in another way.
const std::string kFail = "❌ [Tesseract Autoinstall] Failed to auto-install Tesseract: ";

// The stand-in setup program (setup_standin.cpp), as served: it records its
// arguments in "<folder>.args" and, when `installs`, leaves an engine in the
// folder given by /D=.
std::string installer_program(bool installs) {
    // The mode word goes after the program's own bytes, so it travels inside the served file and
    // needs no extra argument. It also gives each variant its own digest.
    return read_file(SETUP_STANDIN) + (installs ? "install" : "idle");
}

// The stand-in that installs for the user alone, into
// %LOCALAPPDATA%\Programs\Tesseract-OCR, whatever /D= says.
std::string per_user_installer_program() {
    return read_file(SETUP_STANDIN) + "peruser";
}

// The cast to unsigned char matters: std::toupper is undefined for negative values, which a plain
// char beyond ASCII can hold.
std::string upper_ascii(std::string s) {
    for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

// Gives each test a loopback server and a temporary program folder of its own. What the tests
// share is the process-wide engine path, which is why it is cleared around each one.
class Download : public ::testing::Test {
protected:
    // The engine path outlives a test. Left set, it would make a later check for "" fail, or point
    // into a temporary folder that is already deleted.
    void SetUp() override { set_tesseract_cmd(""); }
    void TearDown() override { set_tesseract_cmd(""); }

    HttpAnswer ok(const std::string& body) {
        HttpAnswer a;
        a.body = body;
        return a;
    }
    // Written as the shipped digest is: upper-case hexadecimal.
    ProvisionSettings settings(const std::string& path, const std::string& digest_of) {
        // `digest_of` is the content the run is told to expect, not necessarily what the server
        // sends. Passing the served bytes gives a match, passing any other text gives the mismatch
        // case.
        return ProvisionSettings{server.url(path), upper_ascii(sha256_hex(digest_of))};
    }
    // One run with the real hooks in `program_dir`; its lines.
    std::vector<std::string> provision(const ProvisionSettings& s, const fs::path& program_dir) {
        std::vector<std::string> lines;
        // The callback appends to a local by reference, so this helper relies on the run being
        // over when the call returns. A Vision runs the set-up on a thread of its own and needs
        // LockedLines instead.
        run_tesseract_provisioning(program_dir, s, platform_provision_hooks(),
                                   [&](const std::string& l) { lines.push_back(l); });
        return lines;
    }
    std::vector<std::string> provision(const ProvisionSettings& s) { return provision(s, dir.path()); }
    // The line that follows every failure line.
    std::string way_back() const {
        // Names the fixture's own folder, so it fits runs made in dir.path() and not those given a
        // subfolder.
        return "💡 [Tesseract Autoinstall] To get OCR back, put the 'tesseract_engine' folder from the program's zip "
               "into '" + path_to_utf8(dir.path()) + "', or install Tesseract so that " + tesseract_program_name() +
               " is on the search path (PATH), then start the bot again.";
    }
    // The arguments the stand-in received, one a line.
    static std::string recorded_arguments(const fs::path& engine_folder) {
        // Appends to the native string because operator/ would look inside the folder: for
        // ".../tesseract_engine" the record is its neighbour ".../tesseract_engine.args". Staying
        // with native strings also avoids a narrow conversion of non-ASCII names on Windows.
        return read_file(fs::path(engine_folder.native() + fs::path(".args").native()));
    }
    // A Vision's surroundings in the test's folder, whose lookup sees
    // `engine_folder` alone.
    VisionEnvironment vision_environment(const fs::path& engine_folder, const ProvisionSettings& s) const {
        VisionEnvironment env;
        env.working_folder = env.component_folder = env.bot_dir = dir.path();
        // The other lookup places stay empty, so a Tesseract installed on the machine running the
        // tests cannot be found in place of the one a test prepares.
        OcrLookupPaths only;
        only.engine_folder = engine_folder;
        env.ocr_paths = only;
        env.provision_settings = s;
        return env;
    }
    // A Vision's lines, written from its set-up thread too.
    struct LockedLines {
        std::mutex m;
        std::vector<std::string> lines;
        // The callback keeps a pointer to this object, so a LockedLines must be declared before
        // the Vision that writes to it and so be destroyed after it. Tests take `m` themselves
        // before they read `lines`.
        LogCallback callback() {
            return [this](const std::string& l) {
                std::lock_guard lock(m);
                lines.push_back(l);
            };
        }
    };
    fs::path installer() const { return dir / "tesseract_installer.exe"; }
    fs::path folder() const { return dir / "tesseract_engine"; }
    fs::path arguments_file() const { return dir / "tesseract_engine.args"; }

    HttpTestServer server;
    TempDir dir{"talmyr_download"};
};

}  // namespace

TEST_F(Download, ARunDownloadsVerifiesAndInstalls) {
    const std::string setup = installer_program(true);
    server.answer("/setup.exe", ok(setup));
    auto lines = provision(settings("/setup.exe", setup));
    // Comparing the whole list also catches an extra, missing or reordered line, which checks of
    // single lines would let pass.
    EXPECT_EQ(lines, (std::vector<std::string>{
                         kPrefix + "Downloading local Tesseract engine...",
                         kPrefix + "Source: " + server.url("/setup.exe"),
                         kPrefix + "Download complete.",
                         kPrefix + "Starting silent installation into: " + folder().string(),
                         "✅ [Tesseract Autoinstall] OCR installation successful! Tesseract is now active and ready.",
                     }));
    EXPECT_EQ(recorded_arguments(folder()), "/S\n/D=" + path_to_utf8(folder()) + "\n");
    EXPECT_FALSE(fs::exists(installer()));
    EXPECT_EQ(tesseract_cmd(), path_to_utf8(folder() / tesseract_program_name()));
}

TEST_F(Download, TheSetupProgramGetsTheFolderLastAndWhole) {
    // NSIS reads everything after /D= as the folder, so spaces and letters
    // beyond ASCII reach it as they are, without quotes.
    for (const char* name : {"plain", "Program Files (x86)", "Bot Ñandú Ærø 机器人"}) {
        // Clears the path the previous name's round set, so the check at the end of the loop can
        // pass only through this round's own install.
        set_tesseract_cmd("");
        const fs::path program_dir = dir.path() / utf8_to_path(name);
        fs::create_directories(program_dir);
        const std::string setup = installer_program(true);
        server.answer("/setup.exe", ok(setup));
        auto lines = provision(settings("/setup.exe", setup), program_dir);
        ASSERT_FALSE(lines.empty()) << name;
        EXPECT_EQ(lines.back(), "✅ [Tesseract Autoinstall] OCR installation successful! Tesseract is now active and ready.")
            << name;
        const fs::path engine = program_dir / "tesseract_engine";
        EXPECT_EQ(recorded_arguments(engine), "/S\n/D=" + path_to_utf8(engine) + "\n") << name;
        EXPECT_EQ(tesseract_cmd(), path_to_utf8(engine / tesseract_program_name())) << name;
    }
}

TEST_F(Download, TheShippedDigestTurnsAnyOtherFileAway) {
    // With the shipped settings (only the address moved to loopback), a
    // served file that is not the published installer is deleted, never run.
    ProvisionSettings shipped = default_provision_settings();
    // A SHA-256 digest is 32 bytes, so 64 hexadecimal digits. With an empty digest the run would
    // end on the "no installer digest" line and the mismatch would go untested.
    ASSERT_EQ(shipped.installer_sha256.size(), 64u);
    shipped.installer_url = server.url("/setup.exe");
    server.answer("/setup.exe", ok(installer_program(true)));
    auto lines = provision(shipped);
    ASSERT_GE(lines.size(), 2u);
    // The failure line comes second to last, before the way back. Both digests are expected in
    // lower case although the configured one may be written in upper case.
    EXPECT_EQ(lines[lines.size() - 2], kFail + "the installer's SHA-256 digest " + sha256_hex(installer_program(true)) +
                                           " does not match the expected " + lower_ascii(shipped.installer_sha256));
    EXPECT_EQ(lines.back(), way_back());
    EXPECT_FALSE(fs::exists(installer()));
    EXPECT_FALSE(fs::exists(arguments_file()));
    EXPECT_EQ(tesseract_cmd(), "");
}

TEST_F(Download, ARunEndsOnEveryFailureWithItsLines) {
    const std::string setup = installer_program(true);
    const std::string idle = installer_program(false);
    server.answer("/setup.exe", ok(setup));
    server.answer("/idle.exe", ok(idle));
    // The same body and expected digest as the good answer, but the transfer breaks off early, so
    // the run must end on "download failed" and not on a digest mismatch.
    HttpAnswer cut = ok(setup);
    cut.cut_after = 10;
    server.answer("/cut.exe", cut);
    HttpAnswer gone;
    gone.status = 404;
    server.answer("/gone.exe", gone);

    struct Case {
        const char* why;
        ProvisionSettings settings;
        std::string last_line_start;
        bool installer_kept;
        bool installer_ran;
    } cases[] = {
        {"an error status", settings("/gone.exe", setup), kFail + "the server answered HTTP status 404", false, false},
        {"a transfer cut in the middle", settings("/cut.exe", setup), kFail + "download failed", true, false},
        {"a digest that does not match", settings("/setup.exe", "another program"),
         kFail + "the installer's SHA-256 digest", false, false},
        {"no digest set", ProvisionSettings{server.url("/setup.exe"), ""},
         kFail + "no installer digest is configured", false, false},
        {"an installer that installs nothing", settings("/idle.exe", idle),
         "⚠️ [Tesseract Autoinstall] Make sure your antivirus is not blocking the installer", true, true},
    };
    // The cases share one folder, so the leavings of the one before go first: the installer kept
    // by the cut transfer would otherwise spoil the next case's check that none is left. Removing
    // what does not exist is no error here.
    for (const auto& c : cases) {
        set_tesseract_cmd("");
        fs::remove_all(folder());
        fs::remove(installer());
        fs::remove(arguments_file());
        auto lines = provision(c.settings);
        ASSERT_GE(lines.size(), 2u) << c.why;
        // A failure line is followed by the way to get OCR back.
        const bool failure = c.last_line_start.rfind(kFail, 0) == 0;
        // For the 404 case the line checked is the second to last, with the way back after it. The
        // idle installer's run ends on the antivirus hint itself, so there the very last line is
        // checked.
        const std::string& last = failure ? lines[lines.size() - 2] : lines.back();
        EXPECT_EQ(last.rfind(c.last_line_start, 0), 0u) << c.why << ": " << last;
        if (failure) {
            EXPECT_EQ(lines.back(), way_back()) << c.why;
        }
        EXPECT_EQ(fs::exists(installer()), c.installer_kept) << c.why;
        EXPECT_EQ(fs::exists(arguments_file()), c.installer_ran) << c.why;
        EXPECT_EQ(tesseract_cmd(), "") << c.why;
    }
    // Nothing was fetched without a digest.
    auto requests = server.requests();
    // Two cases point at "/setup.exe": the mismatching digest, which has to download the file to
    // compare it, and the missing digest. A count of 1 therefore leaves no request for the second.
    EXPECT_EQ(std::count_if(requests.begin(), requests.end(),
                            [](const HttpRequest& r) { return r.path == "/setup.exe"; }),
              1);
}

TEST_F(Download, AKeptInstallerOfTheMinimumSizeIsRunWithoutADownload) {
    // A working setup program padded to the minimum size.
    std::string setup = read_file(SETUP_STANDIN);
    setup.resize(MIN_INSTALLER_SIZE - 7, '\0');
    setup += "install";
    // The unnamed stream closes at the end of this statement, so the whole file is on disk before
    // the run looks at it.
    std::ofstream(installer(), std::ios::binary) << setup;
    auto lines = provision(settings("/setup.exe", setup));
    // A run with a download writes five lines. Here the one skip line takes the place of the three
    // about the download.
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0], kPrefix + "Installer already downloaded (40MB). Skipping download.");
    EXPECT_TRUE(server.requests().empty());
    EXPECT_EQ(tesseract_cmd(), path_to_utf8(folder() / tesseract_program_name()));
}

TEST_F(Download, AVisionDestroyedWhileItsDownloadStallsReturnsAtOnce) {
    HttpAnswer held = ok("never sent");
    // The server takes the request but holds back the answer, so the download stays in progress
    // until the client gives up.
    held.hold = true;
    server.answer("/held.exe", held);
    LockedLines log;
    // The "elsewhere" folder is never created, so the lookup finds no engine and the Vision starts
    // its background set-up.
    VisionEnvironment env = vision_environment(dir / "elsewhere", settings("/held.exe", "never sent"));
    auto vision = std::make_unique<Vision>("templates/portrait", log.callback(), env);
    // Without this wait the Vision could be destroyed before the transfer began, and the test
    // would not show that a stalled one is broken off.
    ASSERT_TRUE(server.wait_for_request("/held.exe"));
    EXPECT_TRUE(vision->tess_downloading());

    auto start = std::chrono::steady_clock::now();
    vision.reset();
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
    // The abandoned run writes no more lines.
    std::lock_guard lock(log.m);
    // "Source:" is the last line before the transfer, so finding it at the end shows that the
    // abandoned run added no failure line either.
    EXPECT_EQ(log.lines.back(), kPrefix + "Source: " + server.url("/held.exe"));
}

TEST_F(Download, WithoutAConnectionTheFailureLineSaysHowToGetOcrBack) {
    // A port that nothing listens on any more stands for a machine offline.
    std::string url;
    {
        // The server picks a free port and gives it up at the end of this block, which leaves a
        // well-formed loopback address that refuses connections.
        HttpTestServer gone;
        url = gone.url("/setup.exe");
    }
    const std::string setup = installer_program(true);
    auto lines = provision(ProvisionSettings{url, upper_ascii(sha256_hex(setup))});
    // The four lines are the download notice, the source, the failure and the way back. The
    // failure is matched by its start only, as the rest depends on the network error.
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[2].rfind(kFail + "download failed", 0), 0u) << lines[2];
    EXPECT_EQ(lines[3], way_back());
    EXPECT_EQ(tesseract_cmd(), "");
}

TEST_F(Download, AnInstallIntoTheSetupProgramsOwnFolderIsFoundAndUsed) {
    // Installing for the user alone, the setup program ignores /D=.
    const fs::path app_data = dir / "AppData Local";
    // The setup program inherits it.
    ScopedEnv local_app_data("LOCALAPPDATA", path_to_utf8(app_data));
    const std::string setup = per_user_installer_program();
    server.answer("/setup.exe", ok(setup));
    auto lines = provision(settings("/setup.exe", setup));
    const fs::path own = app_data / "Programs" / "Tesseract-OCR";
    EXPECT_EQ(lines, (std::vector<std::string>{
                         kPrefix + "Downloading local Tesseract engine...",
                         kPrefix + "Source: " + server.url("/setup.exe"),
                         kPrefix + "Download complete.",
                         kPrefix + "Starting silent installation into: " + path_to_utf8(folder()),
                         kPrefix + "The installer chose its own folder: " + path_to_utf8(own),
                         "✅ [Tesseract Autoinstall] OCR installation successful! Tesseract is now active and ready.",
                     }));
    EXPECT_EQ(recorded_arguments(folder()), "/S\n/D=" + path_to_utf8(folder()) + "\n");
    // The program was asked for this folder, as the recorded arguments show, but put the engine
    // elsewhere, so no empty folder may stay behind.
    EXPECT_FALSE(fs::exists(folder()));
    EXPECT_FALSE(fs::exists(installer()));
    EXPECT_EQ(tesseract_cmd(), path_to_utf8(own / tesseract_program_name()));

    // The next start finds it there without a download.
    set_tesseract_cmd("");
    lines = provision(settings("/setup.exe", setup));
    EXPECT_EQ(lines, std::vector<std::string>{"✅ [Tesseract Autoinstall] Using the Tesseract an earlier setup "
                                              "installed in: " + path_to_utf8(own)});
    EXPECT_EQ(tesseract_cmd(), path_to_utf8(own / tesseract_program_name()));
    // Still the one request of the first run. The server would have answered another, so only this
    // count shows that the second run did not download.
    EXPECT_EQ(server.requests().size(), 1u);

    // A start's own lookup (this machine's places) finds it too: no warning first.
    set_tesseract_cmd("");
    VisionEnvironment env = vision_environment(folder(), settings("/setup.exe", setup));
    // With no paths given, the Vision looks in the places the environment names, LOCALAPPDATA
    // among them. The engine folder passed to the helper above no longer plays a part.
    env.ocr_paths.reset();
    LockedLines log;
    Vision vision("templates/portrait", log.callback(), env);
    vision.wait_for_provisioning();
    // Declared after the Vision so that it is released first: were the mutex still held while the
    // Vision is destroyed, a line logged from its thread would block.
    std::lock_guard lock(log.m);
    ASSERT_FALSE(log.lines.empty());
    EXPECT_EQ(log.lines.back(), "Using System Tesseract Engine from " + path_to_utf8(own) + ".");
    EXPECT_EQ(std::find(log.lines.begin(), log.lines.end(),
                        "⚠️ WARNING: Tesseract OCR engine was not found. Initiating automatic setup in background..."),
              log.lines.end());
    EXPECT_EQ(server.requests().size(), 1u);
}

TEST_F(Download, AnEngineGoneMissingIsSetUpAgainAtTheNextStart) {
    // The first start finds the bundled engine; it is deleted while the
    // process lives on, and the next start installs it again.
    fs::create_directories(folder() / "tessdata");
    // These two files, the program and its English data, are what the lookup takes for an
    // installation. Their content does not matter here, as the test reads no text with this
    // engine.
    std::ofstream(folder() / tesseract_program_name()) << "engine";
    std::ofstream(folder() / "tessdata" / "eng.traineddata") << "data";
    const std::string setup = installer_program(true);
    server.answer("/setup.exe", ok(setup));
    LockedLines log;
    VisionEnvironment env = vision_environment(folder(), settings("/setup.exe", setup));
    {
        Vision first("templates/portrait", log.callback(), env);
        EXPECT_FALSE(first.tess_downloading());
    }
    // The path stays set after the first Vision is gone and is deliberately not cleared here: the
    // second start must notice that it now names a deleted program.
    EXPECT_EQ(tesseract_cmd(), path_to_utf8(folder() / tesseract_program_name()));
    fs::remove_all(folder());

    Vision again("templates/portrait", log.callback(), env);
    again.wait_for_provisioning();
    std::lock_guard lock(log.m);
    const std::vector<std::string>& lines = log.lines;
    // Both Visions write to the same log, so the comparison begins just after the warning and
    // leaves out what the first one wrote.
    const auto from = std::find(lines.begin(), lines.end(),
                                "⚠️ WARNING: Tesseract OCR engine was not found. Initiating automatic setup in background...");
    ASSERT_NE(from, lines.end());
    EXPECT_EQ(std::vector<std::string>(from + 1, lines.end()),
              (std::vector<std::string>{
                  kPrefix + "Downloading local Tesseract engine...",
                  kPrefix + "Source: " + server.url("/setup.exe"),
                  kPrefix + "Download complete.",
                  kPrefix + "Starting silent installation into: " + path_to_utf8(folder()),
                  "✅ [Tesseract Autoinstall] OCR installation successful! Tesseract is now active and ready.",
              }));
    EXPECT_TRUE(fs::exists(folder() / tesseract_program_name()));
    EXPECT_EQ(tesseract_cmd(), path_to_utf8(folder() / tesseract_program_name()));
}

#ifdef _WIN32
TEST_F(Download, AnElevatedStartRunsTheSetupProgramWithItsFolderLast) {
    // The start Windows asks the user to allow (wine allows it at once): the
    // same command line as a plain start, the folder last and unquoted.
    const fs::path setup = dir / "tesseract_installer.exe";
    std::ofstream(setup, std::ios::binary) << installer_program(true);
    const fs::path engine = dir / "Program Files" / "tesseract_engine";
    // Creates "Program Files" only. The engine folder itself is left for the setup program to
    // make, as in a real first install.
    fs::create_directories(engine.parent_path());
    ProcessOptions options;
    options.timeout = std::chrono::minutes(1);
    // The folder holds a space, so the usual quoting would put the last argument in quotes, and
    // the setup program would take them as part of the folder's name.
    options.last_arg_verbatim = true;
    ProcessResult r = run_process_elevated(installer_arguments(setup, engine), options);
    ASSERT_TRUE(r.started) << r.error;
    EXPECT_FALSE(r.timed_out);
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(recorded_arguments(engine), "/S\n/D=" + path_to_utf8(engine) + "\n");
    EXPECT_TRUE(engine_installation_in(engine).has_value());
}
#endif
