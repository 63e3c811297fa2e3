// The engine set-up run with a fake downloader and installer: every branch of
// reuse, download, digest check and installation result.
#include "core/sha256.h"
#include "support/temp_dir.h"
#include "vision/ocr_engine.h"
#include "vision/ocr_provision.h"
#include "vision/vision.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <fstream>
#include <future>
#include <mutex>
#include <optional>

using namespace talmyr;
namespace fs = std::filesystem;

namespace {

// Heads the progress lines only. Success, warning and failure lines carry other symbols, so the
// tests spell those out in full.
const std::string kPrefix = "⬇️ [Tesseract Autoinstall] ";

// A file of `size` zero bytes (sparse, so large sizes cost nothing).
void zero_file(const fs::path& p, uint64_t size) {
    // Opening and closing the stream creates the file, because resize_file works only on one that
    // exists. The bytes gained by growing it read as zero.
    std::ofstream(p, std::ios::binary).close();
    fs::resize_file(p, size);
}

// Hashes the content that zero_file writes without holding it in memory, feeding the same 1 MiB
// block again and again. For 40,000,000 bytes that is 38 full blocks and a last piece of 154,112
// bytes.
std::string digest_of_zeros(uint64_t size) {
    Sha256 s;
    std::string block(1 << 20, '\0');
    for (uint64_t left = size; left > 0;) {
        size_t n = static_cast<size_t>(std::min<uint64_t>(left, block.size()));
        s.update(block.data(), n);
        left -= n;
    }
    static const char* hex = "0123456789abcdef";
    std::string out;
    for (uint8_t b : s.finish()) {
        // High half of the byte first, then the low half, so 0x0f becomes "0f" and the text keeps
        // two digits for each byte.
        out += hex[b >> 4];
        out += hex[b & 15];
    }
    return out;
}

// Stands in for the network and the setup program: it counts what the run asks for and plays the
// outcome chosen by its flags. The hooks keep a pointer to this object and read the flags when
// they are called, so it must outlive them and stay in place, while a flag may still be changed
// after hooks() has returned.
struct Fake {
    int downloads = 0;
    std::vector<std::vector<std::string>> installer_runs;
    // Tests pass this same text to settings_for, so the configured digest matches what the fake
    // download writes. Changing one without the other turns a run into a digest failure.
    std::string download_content = "setup program";
    bool download_fails = false;
    // When false, the installer still records its run and returns its exit code but writes no
    // file, like a setup that ends without installing anything.
    bool installer_makes_engine = true;
    bool installer_adds_data = true;  // tessdata/eng.traineddata beside the program
    int installer_exit = 0;

    // Fills in the downloader and the installer and leaves install_places unset. bot_dir is copied
    // into the installer hook, so the caller's path need not live on.
    ProvisionHooks hooks(const fs::path& bot_dir) {
        ProvisionHooks h;
        h.download = [this](const std::string&, const fs::path& file, const std::atomic<bool>&) {
            // Counted before the possible throw, so a failed attempt counts as a download too.
            ++downloads;
            // The exception text is what the run reports after its failure prefix; the failure
            // table expects "connection refused" there.
            if (download_fails) throw std::runtime_error("connection refused");
            // The temporary stream is closed at the end of this statement, so the whole content is
            // on disk before the hook returns and the digest is taken.
            std::ofstream(file, std::ios::binary) << download_content;
        };
        h.run_installer = [this, bot_dir](const std::vector<std::string>& argv) {
            installer_runs.push_back(argv);
            if (installer_makes_engine) {
                // Makes the engine folder and its data folder in one call and accepts folders that
                // already exist, which a repeated installation needs when only the data file was
                // removed.
                fs::create_directories(bot_dir / "tesseract_engine" / "tessdata");
                std::ofstream(bot_dir / "tesseract_engine" / tesseract_program_name()) << "engine";
                if (installer_adds_data)
                    std::ofstream(bot_dir / "tesseract_engine" / "tessdata" / "eng.traineddata") << "data";
            }
            return installer_exit;
        };
        return h;
    }
};

// The line that follows every failure line.
std::string way_back(const fs::path& bot_dir) {
    // Spelled out in full, with the folder of the run in question, so tests can compare the whole
    // line and not just its start.
    return "💡 [Tesseract Autoinstall] To get OCR back, put the 'tesseract_engine' folder from the program's zip into '" +
           bot_dir.string() + "', or install Tesseract so that " + tesseract_program_name() +
           " is on the search path (PATH), then start the bot again.";
}

// Runs the set-up and returns the lines it logged, in order. The logger refers to the local
// vector, so it may be called only until the run returns.
std::vector<std::string> run(const fs::path& bot_dir, const ProvisionSettings& settings, const ProvisionHooks& hooks) {
    std::vector<std::string> lines;
    run_tesseract_provisioning(bot_dir, settings, hooks, [&](const std::string& l) { lines.push_back(l); });
    return lines;
}

// The published engine path is state shared by the whole process, so it is emptied around each
// test. GoogleTest builds a new fixture object per test, which gives each one its own folder as
// well.
class Provisioning : public ::testing::Test {
protected:
    // A path left over from another test could make the run find an engine and return without a
    // line, as the second run in DownloadsVerifiesInstallsAndPublishes does.
    void SetUp() override { set_tesseract_cmd(""); }
    void TearDown() override { set_tesseract_cmd(""); }

    // Builds settings that accept exactly the given content. The .invalid domain is reserved and
    // never resolves, so no real server can answer for this address.
    ProvisionSettings settings_for(const std::string& content) {
        ProvisionSettings s;
        s.installer_url = "https://example.invalid/setup.exe";
        std::string hex = sha256_hex(content);
        // The digest goes in as upper case, so every run that gets past the check with it also
        // shows that the comparison does not depend on case. The cast to unsigned char is there
        // because toupper is undefined for negative values.
        for (char& c : hex) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));  // case is ignored
        s.installer_sha256 = hex;
        return s;
    }

    talmyr::testing::TempDir tmp;
    // The installer and engine names must match those the run itself uses inside the bot folder,
    // or the checks for files would look in the wrong place.
    fs::path installer() const { return tmp / "tesseract_installer.exe"; }
    fs::path folder() const { return tmp / "tesseract_engine"; }
};

}  // namespace

TEST_F(Provisioning, DownloadsVerifiesInstallsAndPublishes) {
    Fake fake;
    auto lines = run(tmp.path(), settings_for(fake.download_content), fake.hooks(tmp.path()));
    EXPECT_EQ(fake.downloads, 1);
    // Has to stop the test on failure, because the next check reads element 0.
    ASSERT_EQ(fake.installer_runs.size(), 1u);
    // Compares the whole argument list, so order and number count: the program, the silent switch,
    // then the target folder as a single argument.
    EXPECT_EQ(fake.installer_runs[0],
              (std::vector<std::string>{installer().string(), "/S", "/D=" + folder().string()}));
    EXPECT_EQ(lines, (std::vector<std::string>{
                         kPrefix + "Downloading local Tesseract engine...",
                         kPrefix + "Source: https://example.invalid/setup.exe",
                         kPrefix + "Download complete.",
                         kPrefix + "Starting silent installation into: " + folder().string(),
                         "✅ [Tesseract Autoinstall] OCR installation successful! Tesseract is now active and ready.",
                     }));
    // The published command is the full path of the program, not its folder.
    EXPECT_EQ(tesseract_cmd(), (folder() / tesseract_program_name()).string());
    // The installer is removed after a success; the tests below expect it to be kept when no
    // engine came out of it.
    EXPECT_FALSE(fs::exists(installer()));
    // Another run finds the engine published and does nothing.
    EXPECT_TRUE(run(tmp.path(), settings_for(fake.download_content), fake.hooks(tmp.path())).empty());
    EXPECT_EQ(fake.downloads, 1);
}

// The limit is 40,000,000 bytes, inclusive: a file one byte smaller is downloaded afresh. The
// reported size is in whole decimal megabytes with the fraction dropped, so 48,999,999 bytes give
// "48".
TEST_F(Provisioning, ReusesOnlyAnInstallerOfTheMinimumSize) {
    struct Case { uint64_t size; bool reused; const char* megabytes; };
    for (Case c : {Case{39'999'999, false, ""}, Case{40'000'000, true, "40"}, Case{48'999'999, true, "48"}}) {
        set_tesseract_cmd("");
        // Each case gets its own folder, so an installer or engine from the previous size cannot
        // influence the next one.
        talmyr::testing::TempDir dir;
        zero_file(dir / "tesseract_installer.exe", c.size);
        Fake fake;
        // Five bytes are far below the minimum and still get installed, because the size limit
        // decides only about reuse, not about a file just downloaded.
        fake.download_content = "fresh";
        ProvisionSettings settings = settings_for(fake.download_content);
        // A reused file goes through the digest check as well, so the settings must hold the
        // digest of the zeros on disk and not that of the fake download.
        if (c.reused) settings.installer_sha256 = digest_of_zeros(c.size);
        auto lines = run(dir.path(), settings, fake.hooks(dir.path()));
        EXPECT_EQ(fake.downloads, c.reused ? 0 : 1) << c.size;
        ASSERT_FALSE(lines.empty());
        if (c.reused)
            EXPECT_EQ(lines[0], kPrefix + "Installer already downloaded (" + c.megabytes + "MB). Skipping download.");
        else
            EXPECT_EQ(lines[0], kPrefix + "Downloading local Tesseract engine...");
        EXPECT_EQ(fake.installer_runs.size(), 1u) << c.size;
    }
}

TEST_F(Provisioning, FailuresEndTheRunWithOneLine) {
    const std::string fail = "❌ [Tesseract Autoinstall] Failed to auto-install Tesseract: ";
    // One row per way to fail before the installer starts. digest_matches has no effect in a row
    // where digest_set is false, since the digest is then cleared.
    struct Case {
        const char* what;
        bool digest_set;
        bool digest_matches;
        bool download_fails;
        bool kept_installer;  // a reused installer on disk before the run
        std::string reason_start;
        // False in each row: a file that fails the digest check is deleted, even one that was
        // there before the run, so a later run does not pick it up again.
        bool installer_left;
    };
    const Case cases[] = {
        {"no digest configured", false, false, false, false, "no installer digest is configured", false},
        {"download fails", true, true, true, false, "connection refused", false},
        {"downloaded file does not match", true, false, false, false, "the installer's SHA-256 digest", false},
        {"reused file does not match", true, false, false, true, "the installer's SHA-256 digest", false},
    };
    for (const Case& c : cases) {
        set_tesseract_cmd("");
        talmyr::testing::TempDir dir;
        // Exactly the minimum size, so the file qualifies for reuse and only the digest can reject
        // it.
        if (c.kept_installer) zero_file(dir / "tesseract_installer.exe", MIN_INSTALLER_SIZE);
        Fake fake;
        fake.download_fails = c.download_fails;
        // Starts from settings that match the download; the next two lines then clear or replace
        // the digest as the row asks.
        ProvisionSettings settings = settings_for(fake.download_content);
        if (!c.digest_set) settings.installer_sha256.clear();
        if (c.digest_set && !c.digest_matches) settings.installer_sha256 = sha256_hex("something else");
        auto lines = run(dir.path(), settings, fake.hooks(dir.path()));
        // Guards the index below: with fewer than two lines, size() - 2 would wrap around to a
        // huge number.
        ASSERT_GE(lines.size(), 2u) << c.what;
        // rfind with position 0 tests only for a prefix. That leaves room for details after the
        // start of the reason, such as those that follow the digest message.
        EXPECT_EQ(lines[lines.size() - 2].rfind(fail + c.reason_start, 0), 0u) << c.what << ": " << lines.back();
        EXPECT_EQ(lines.back(), way_back(dir.path())) << c.what;
        EXPECT_TRUE(fake.installer_runs.empty()) << c.what;
        EXPECT_EQ(fs::exists(dir / "tesseract_installer.exe"), c.installer_left) << c.what;
        EXPECT_EQ(tesseract_cmd(), "") << c.what;
    }
    // Without a downloader nothing is tried.
    auto lines = run(tmp.path(), settings_for("x"), ProvisionHooks{});
    EXPECT_EQ(lines, (std::vector<std::string>{fail + "automatic installation is not supported here",
                                               way_back(tmp.path())}));
}

// The exit code takes no part in the decision. Code 0 without an engine is a failure, and code 3
// with a usable engine is a success.
TEST_F(Provisioning, TheEngineTheLookupAcceptsAloneDecidesTheOutcome) {
    struct Case { bool makes_engine; int exit_code; bool success; };
    for (Case c : {Case{false, 0, false}, Case{true, 3, true}}) {
        set_tesseract_cmd("");
        talmyr::testing::TempDir dir;
        Fake fake;
        fake.installer_makes_engine = c.makes_engine;
        fake.installer_exit = c.exit_code;
        auto lines = run(dir.path(), settings_for(fake.download_content), fake.hooks(dir.path()));
        fs::path kept = dir / "tesseract_installer.exe", engine = dir / "tesseract_engine";
        // The file stays only after a failure, where the log tells the user to run it by hand.
        EXPECT_EQ(fs::exists(kept), !c.success);
        EXPECT_EQ(tesseract_cmd().empty(), !c.success);
        if (c.success) continue;
        // Four progress lines, from the download to the start of the installation, come first, so
        // the three warnings sit at indexes 4 to 6. This outcome logs neither the failure line nor
        // the way back.
        ASSERT_EQ(lines.size(), 7u);
        EXPECT_EQ(lines[4], std::string("⚠️ [Tesseract Autoinstall] Installer ran (exit code: 0) but ") +
                                tesseract_program_name() + " was not found at: " +
                                (engine / tesseract_program_name()).string());
        EXPECT_EQ(lines[5], "⚠️ [Tesseract Autoinstall] The installer file is kept at '" + kept.string() +
                                "' — you can run it manually to diagnose the issue.");
        EXPECT_EQ(lines[6], "⚠️ [Tesseract Autoinstall] Make sure your antivirus is not blocking the installer, and "
                            "that the folder '" + engine.string() + "' is writable.");
    }
}

// The program file alone does not count as an engine. The fifth line then names the missing data
// file instead of the program, and the installer is kept as in any installation without a usable
// result.
TEST_F(Provisioning, AProgramWithoutItsEnglishDataIsNoEngine) {
    Fake fake;
    fake.installer_adds_data = false;
    auto lines = run(tmp.path(), settings_for(fake.download_content), fake.hooks(tmp.path()));
    EXPECT_EQ(tesseract_cmd(), "");
    EXPECT_TRUE(fs::exists(installer()));
    ASSERT_EQ(lines.size(), 7u);
    EXPECT_EQ(lines[4], "⚠️ [Tesseract Autoinstall] Installer ran (exit code: 0) but eng.traineddata was not found at: " +
                            (folder() / "tessdata" / "eng.traineddata").string());
}

TEST_F(Provisioning, OcrWaitsWhileTheRunIsBusyAndWorksAfterIt) {
    // A Vision that finds no engine starts the run; the download hangs until
    // the test lets it go, and the installer then puts a real engine in place.
    std::mutex m;
    std::vector<std::string> lines;
    // Called from the test's thread and from the one running the set-up, so access to lines goes
    // through the mutex.
    auto log = [&](const std::string& l) {
        std::lock_guard lock(m);
        lines.push_back(l);
    };
    // Takes the mutex itself. It must not be called while the caller holds it, because std::mutex
    // cannot be locked twice by one thread.
    auto count = [&](const std::string& l) {
        std::lock_guard lock(m);
        return std::count(lines.begin(), lines.end(), l);
    };
    // Two signals steer the download: it sets downloading when it begins and then blocks until the
    // test sets release. A second download would throw at set_value, as a promise can be set only
    // once.
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::promise<void> downloading;
    const std::string content = "setup";
    ProvisionHooks hooks;
    hooks.download = [&](const std::string&, const fs::path& file, const std::atomic<bool>&) {
        downloading.set_value();
        released.wait();
        std::ofstream(file, std::ios::binary) << content;
    };
    hooks.run_installer = [&](const std::vector<std::string>&) {
        // The program is a mere text file, but the language data is copied from the system,
        // because text is read with it after the set-up. copy_file throws if the data is not at
        // that path.
        fs::path engine = tmp / "tesseract_engine";
        fs::create_directories(engine / "tessdata");
        std::ofstream(engine / tesseract_program_name()) << "engine";
        // A copy: Windows makes symbolic links only with a privilege.
        fs::copy_file("/usr/share/tesseract-ocr/5/tessdata/eng.traineddata", engine / "tessdata/eng.traineddata");
        return 0;
    };
    VisionEnvironment env;
    env.working_folder = env.component_folder = env.bot_dir = tmp.path();
    // The lookup is pointed at a folder that is never created, so Vision finds no engine on the
    // machine and has to start the set-up.
    OcrLookupPaths nothing;
    nothing.engine_folder = tmp / "elsewhere";
    env.ocr_paths = nothing;
    env.provision_settings = settings_for(content);
    env.provision_hooks = hooks;
    // The constructor starts the set-up and returns while the download is still blocked. Being
    // declared after the lines, the mutex and the promises, v is destroyed before them.
    Vision v("templates/portrait", log, env);
    // Ensures the run is inside the download, so the checks that follow see the busy state and do
    // not depend on thread timing.
    downloading.get_future().wait();
    EXPECT_TRUE(v.tess_downloading());

    cv::Mat img(40, 120, CV_8UC3, cv::Scalar(255, 255, 255));
    // While the set-up runs, reading and searching return an empty result at once instead of
    // blocking, and each logs its own waiting line.
    EXPECT_EQ(v.read_text(img), "");
    EXPECT_FALSE(v.find_text_on_screen(img, {"ok"}));
    EXPECT_EQ(count("⏳ OCR is waiting for Tesseract automatic setup to complete..."), 1);
    EXPECT_EQ(count("⏳ OCR search is waiting for Tesseract automatic setup to complete..."), 1);
    size_t before;
    {
        std::lock_guard lock(m);
        // The set-up thread is blocked in the download, so a line added after this point could
        // come only from the call below.
        before = lines.size();
    }
    v.auto_download_tesseract();  // busy: returns at once, without a line
    {
        std::lock_guard lock(m);
        EXPECT_EQ(lines.size(), before);
    }

    // Must come before the wait: the run cannot end while its download is blocked, and the test
    // would hang.
    release.set_value();
    v.wait_for_provisioning();
    EXPECT_FALSE(v.tess_downloading());
    EXPECT_EQ(count("✅ [Tesseract Autoinstall] OCR installation successful! Tesseract is now active and ready."), 1);
    EXPECT_EQ(tesseract_cmd(), (tmp / "tesseract_engine" / tesseract_program_name()).string());
    cv::Mat blank(60, 200, CV_8UC3, cv::Scalar(235, 235, 235));
    EXPECT_EQ(v.read_text(blank), "");  // the engine answers now, with nothing to read
    // Held to the end of the test, hence the direct count_if instead of count. As the last local
    // it is released before v is destroyed.
    std::lock_guard lock(m);
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(), [](const std::string& l) { return l.rfind("OCR Error", 0) == 0; }), 0);
}

// The published path is left set throughout, which shows that it is not enough on its own: the run
// also checks that the program and its data are still there.
TEST_F(Provisioning, AnEnginePublishedEarlierButGoneIsInstalledAgain) {
    Fake fake;
    run(tmp.path(), settings_for(fake.download_content), fake.hooks(tmp.path()));
    ASSERT_EQ(fake.installer_runs.size(), 1u);
    // Still there: nothing to do. Gone, or only its data gone: a new set-up.
    EXPECT_TRUE(run(tmp.path(), settings_for(fake.download_content), fake.hooks(tmp.path())).empty());
    // The first pass deletes the whole engine folder. The run inside the loop restores it, so the
    // second pass starts from a complete engine and deletes just the data file.
    for (const fs::path& removed : {folder(), folder() / "tessdata" / "eng.traineddata"}) {
        fs::remove_all(removed);
        auto lines = run(tmp.path(), settings_for(fake.download_content), fake.hooks(tmp.path()));
        ASSERT_FALSE(lines.empty()) << removed;
        EXPECT_EQ(lines.back(), "✅ [Tesseract Autoinstall] OCR installation successful! Tesseract is now active and ready.");
    }
    // One initial installation plus one per removal. Each needs a new download, since a successful
    // run deletes its installer.
    EXPECT_EQ(fake.installer_runs.size(), 3u);
    EXPECT_EQ(fake.downloads, 3);
    EXPECT_EQ(tesseract_cmd(), (folder() / tesseract_program_name()).string());
}

TEST_F(Provisioning, TheFirstInstallPlaceWithAnEngineIsUsed) {
    // The hook's places in order: an engine in a later one is used when the
    // earlier ones hold none (or one without its English data).
    struct Case { std::vector<int> engines; std::vector<int> without_data; int used; };
    // In the third row, places 1 and 2 both get a program but place 1 lacks its data, so place 2
    // is used.
    const Case cases[] = {{{1, 2}, {}, 1}, {{0, 2}, {}, 0}, {{1, 2}, {1}, 2}, {{}, {}, -1}};
    for (const Case& c : cases) {
        set_tesseract_cmd("");
        talmyr::testing::TempDir dir;
        const std::vector<fs::path> places{dir / "tesseract_engine", dir / "Registry Folder", dir / "Programs"};
        Fake fake;
        // Only the fake's downloader matters here; its installer is replaced below by one that
        // writes into the chosen places.
        fake.installer_makes_engine = false;
        ProvisionHooks hooks = fake.hooks(dir.path());
        std::vector<fs::path> asked;
        // Records the folder it is asked about. The number of calls is left open; only the first
        // argument is checked, and it must be the folder inside the bot's own directory.
        hooks.install_places = [&](const fs::path& requested) {
            asked.push_back(requested);
            return places;
        };
        hooks.run_installer = [&](const std::vector<std::string>&) {
            for (int i : c.engines) {
                fs::create_directories(places[i] / "tessdata");
                std::ofstream(places[i] / tesseract_program_name()) << "engine";
                if (std::count(c.without_data.begin(), c.without_data.end(), i) == 0)
                    std::ofstream(places[i] / "tessdata" / "eng.traineddata") << "data";
            }
            return 0;
        };
        auto lines = run(dir.path(), settings_for(fake.download_content), hooks);
        ASSERT_FALSE(asked.empty());
        EXPECT_EQ(asked.front(), dir / "tesseract_engine");
        if (c.used < 0) {
            EXPECT_EQ(tesseract_cmd(), "");
            continue;
        }
        EXPECT_EQ(tesseract_cmd(), (places[c.used] / tesseract_program_name()).string()) << c.used;
        ASSERT_GE(lines.size(), 2u);
        EXPECT_EQ(lines.back(), "✅ [Tesseract Autoinstall] OCR installation successful! Tesseract is now active and ready.");
        const bool elsewhere = c.used != 0;
        // Compares the outcome of the match with elsewhere, so one check covers both sides: the
        // notice must appear for places 1 and 2 and must be absent for place 0.
        EXPECT_EQ(lines[lines.size() - 2] == kPrefix + "The installer chose its own folder: " + places[c.used].string(),
                  elsewhere)
            << lines[lines.size() - 2];
    }
}

// Works on path values alone; none of these folders is created. The order of the result matters,
// because the run uses the first place that holds an engine.
TEST(InstallPlaces, TheRequestedFolderFirstThenWhatTheSetupRecordedThenItsDefaults) {
    const fs::path root = fs::temp_directory_path() / "places";
    const fs::path requested = root / "bot" / "tesseract_engine";
    const fs::path registry = root / "Reg Dir";
    const fs::path uninstaller = root / "Uninst" / "tesseract-uninstall.exe";
    const fs::path program_files = root / "Program Files";
    const fs::path app_data = root / "AppData" / "Local";
    auto quoted = [](const fs::path& p) { return fs::path("\"" + p.string() + "\""); };
    struct Case {
        const char* what;
        InstallPlaceHints hints;
        std::vector<fs::path> places;
    };
    // An uninstaller stands for the folder it lies in, so "Uninst/tesseract-uninstall.exe" yields
    // "Uninst". In the row about duplicates, "u.exe" lies in the registry folder, which is already
    // listed, so it adds nothing.
    const Case cases[] = {
        {"all of them", {requested, {registry}, {uninstaller}, program_files, app_data},
         {requested, registry, root / "Uninst", program_files / "Tesseract-OCR", app_data / "Programs" / "Tesseract-OCR"}},
        {"nothing recorded, no environment", {requested, {}, {}, {}, {}}, {requested}},
        {"quotes and a trailing separator", {requested, {fs::path(registry.string() + "/")}, {quoted(uninstaller)},
                                             quoted(program_files), {}},
         {requested, registry, root / "Uninst", program_files / "Tesseract-OCR"}},
        {"each folder once", {requested, {requested, program_files / "Tesseract-OCR", registry}, {registry / "u.exe"},
                              program_files, {}},
         {requested, program_files / "Tesseract-OCR", registry}},
        {"empty values", {requested, {fs::path()}, {fs::path()}, {}, app_data},
         {requested, app_data / "Programs" / "Tesseract-OCR"}},
    };
    // Path equality is by elements, and a trailing separator counts as one more, so the separator
    // and the quotes must really be gone for the lists to match.
    for (const Case& c : cases) EXPECT_EQ(engine_install_places(c.hints), c.places) << c.what;
}

// installer_step only decides and starts nothing. With the plain attempt alone it may answer
// run_elevated; called again with the elevated attempt, it answers finished or failed, so the
// question is not repeated.
TEST(InstallerStart, APlainStartRefusedForWantOfAnAdministratorIsAskedForOnce) {
    auto started = [](int code, bool timed_out = false) {
        ProcessResult r;
        r.started = true;
        r.exit_code = code;
        r.timed_out = timed_out;
        return r;
    };
    // A process that never started: started keeps its default, and start_error holds the system's
    // code on which the decision rests.
    auto refused = [](unsigned long error, const std::string& text) {
        ProcessResult r;
        r.error = text;
        r.start_error = error;
        return r;
    };
    const ProcessResult elevation = refused(kErrorElevationRequired, "cannot start 'setup' (error 740)");
    struct Case {
        const char* what;
        ProcessResult plain;
        // Empty means that no elevated start has been tried yet.
        std::optional<ProcessResult> elevated;
        InstallerStep::Kind kind;
        int exit_code;
        std::string error;
    };
    // A non-zero exit code such as 3 still counts as finished, while a timeout is a failure
    // although the process started. In the rows that do not finish, the exit code is -1.
    const Case cases[] = {
        {"ran", started(3), {}, InstallerStep::finished, 3, ""},
        {"ran too long", started(-1, true), {}, InstallerStep::failed, -1, "the installer did not finish within 10 minutes"},
        {"not found", refused(2, "cannot start 'setup' (error 2)"), {}, InstallerStep::failed, -1,
         "cannot start the installer: cannot start 'setup' (error 2)"},
        {"needs an administrator", elevation, {}, InstallerStep::run_elevated, -1, ""},
        {"allowed and ran", elevation, started(0), InstallerStep::finished, 0, ""},
        {"allowed, ran too long", elevation, started(-1, true), InstallerStep::failed, -1,
         "the installer did not finish within 10 minutes"},
        {"declined", elevation, refused(kErrorCancelled, "cannot start 'setup' as administrator (error 1223)"),
         InstallerStep::failed, -1, "the installer needs an administrator's permission, which was not given"},
        {"elevated start failed", elevation, refused(5, "cannot start 'setup' as administrator (error 5)"),
         InstallerStep::failed, -1, "cannot start the installer as administrator: cannot start 'setup' as administrator (error 5)"},
        // Asked once: a second refusal for want of an administrator is a failure.
        {"still refused", elevation, elevation, InstallerStep::failed, -1,
         "cannot start the installer as administrator: cannot start 'setup' (error 740)"},
    };
    for (const Case& c : cases) {
        // Passes a pointer to the value inside the optional, or null when there was no elevated
        // attempt.
        InstallerStep step = installer_step(c.plain, c.elevated ? &*c.elevated : nullptr);
        EXPECT_EQ(step.kind, c.kind) << c.what;
        EXPECT_EQ(step.exit_code, c.exit_code) << c.what;
        EXPECT_EQ(step.error, c.error) << c.what;
    }
}
