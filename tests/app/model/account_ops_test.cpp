// Accounts and their emulator connection without a display: the account
// operations on config.json with scripted dialogs, the engine change, the adb
// executable's reset and auto-detection over simulated emulators.
#include "app/model/account_ops.h"

#include "account_store.h"

#include "support/accepting_listener.h"
#include "support/temp_dir.h"
#include "support/write_counter.h"

#include <gtest/gtest.h>

#include <deque>
#include <map>
#include <memory>
#include <string>
#include <vector>

using namespace talmyr;
using talmyr::testing::AcceptingListener;
using talmyr::testing::AccountStore;
using talmyr::testing::TempDir;
using talmyr::testing::WriteCounter;

namespace {

// Dialogs that answer from a script and note every box.
class ScriptedUi : public AccountUi {
public:
    // The question is noted before the script is consulted, so a test can tell that it was asked
    // even when the answer is a cancel. A used-up script answers like a cancel too: an unexpected
    // extra prompt shows only in `asked`.
    std::optional<std::string> ask_name(const std::string& title, const std::string& prompt) override {
        asked.push_back(title + " | " + prompt);
        if (names.empty()) return std::nullopt;
        // A scripted entry may itself be nullopt, which cancels at that place in the script. That
        // differs from an empty string, which stands for a confirmed but blank field.
        std::optional<std::string> n = names.front();
        names.pop_front();
        return n;
    }
    void warning(const std::string& title, const std::string& text) override { boxes.push_back("W " + title + ": " + text); }
    void error(const std::string& title, const std::string& text) override { boxes.push_back("E " + title + ": " + text); }
    void information(const std::string& title, const std::string& text) override {
        boxes.push_back("I " + title + ": " + text);
    }
    // The question is noted whatever the answer. `yes` is not used up like the names: it answers
    // each question until a test changes it.
    bool confirm(const std::string& title, const std::string& text) override {
        boxes.push_back("Q " + title + ": " + text);
        return yes;
    }
    void redraw_accounts() override { ++redraws; }
    void show_header(const std::string& text) override { header = text; }
    // Only records what it was given and returns without choosing a device, so after a detection
    // that ends here the settings must still be as they were.
    void open_picker(const std::vector<DiscoveredEmulator>& devices, const std::set<std::string>& in_use) override {
        picker_devices = devices;
        picker_in_use = in_use;
        ++pickers;
    }

    // Answers are taken from the front, one per prompt, and what is not asked for stays queued for
    // the next operation. The refusal test relies on this.
    std::deque<std::optional<std::string>> names;
    bool yes = true;
    std::vector<std::string> asked, boxes;
    int redraws = 0, pickers = 0;
    std::string header;
    std::vector<DiscoveredEmulator> picker_devices;
    std::set<std::string> picker_in_use;
};

// A store, its dialogs and its operations over a settings file.
struct Accounts {
    // Members are built in the order of their declaration, so `store` and `ui` have to stay
    // declared before `ops`, which is constructed from them. The clock is fixed to a value that a
    // double holds exactly (the half is a power of two), so tests may compare time stamps with
    // plain equality.
    Accounts(const TempDir& dir, const std::string& config) : store(dir, config), ops(store, ui) {
        ops.now = [] { return 1700000000.5; };
    }
    // Gives the names in the order of the document, not sorted: tests that expect an added or
    // renamed account last depend on that order being kept. Sorted by bytes, "Élodie 2" would come
    // after "Main". The document is held in a local so that both iterators belong to the same
    // object.
    std::vector<std::string> names() const {
        std::vector<std::string> out;
        const Json f = store.file();
        for (auto it = f["instances"].begin(); it != f["instances"].end(); ++it) out.push_back(it.key());
        return out;
    }
    AccountStore store;
    ScriptedUi ui;
    AccountOps ops;
};

// Three accounts, `shown` the shown one.
std::string three(const std::string& shown = "Farm 1") {
    // `shown` is pasted into the JSON text as it is, so it must not need escaping. "Main" has a
    // blank at the end of its address on purpose: the test of the addresses in use expects it
    // trimmed. "Farm 1" alone names an engine and a filter.
    return R"({"current_instance": ")" + shown + R"(", "instances": {
        "Farm 1": {"adb_port": "127.0.0.1:5565", "adb_engine": "LDPlayer", "monster_filters": {"pan": false}},
        "Élodie 2": {"adb_port": "127.0.0.1:5575"},
        "Main": {"adb_port": "127.0.0.1:5585 "}}})";
}

// The brand is what detection derives the engine from, so it has to be spelled as the brand tables
// spell it, for example "MEmu Play" and not "MEmu".
DiscoveredEmulator device(const std::string& id, const std::string& brand, int port) {
    return {id, brand, "127.0.0.1:" + std::to_string(port), "online"};
}

}  // namespace

TEST(AccountNames, WhiteSpaceGoesFromBothEndsOnly) {
    // Blanks that could not be told apart in the source are written as bytes. A hex escape
    // swallows every hex digit after it, so a name starting with a to f right behind one would
    // change the byte; the "l" and "x" used here end the escape.
    const std::pair<const char*, const char*> cases[] = {
        {"  Farm 2 \t", "Farm 2"},
        {"\xE3\x80\x80\xC3\x89lodie\xC2\xA0", "\xC3\x89lodie"},  // ideographic and no-break spaces
        {" \n\r ", ""},
        {"a  b", "a  b"},
        {"农场", "农场"},
        {"\xE2\x80\x83x\xE2\x80\xA8", "x"},  // em space, line separator
        {"x\xC3", "x\xC3"},                  // a broken byte at the end stays
    };
    for (const auto& [raw, name] : cases) EXPECT_EQ(strip_name(raw), name) << raw;
}

TEST(AccountAdd, ACopyOfTheShownAccountUnderTheTrimmedNameAtTheEnd) {
    TempDir dir;
    Accounts a(dir, three());
    a.ui.names = {std::string("  Nouveau Élan 3  ")};
    a.ops.add_instance();
    EXPECT_EQ(a.names(), (std::vector<std::string>{"Farm 1", "Élodie 2", "Main", "Nouveau Élan 3"}));
    EXPECT_EQ(a.store.current_instance, "Nouveau Élan 3");
    EXPECT_EQ(a.store.file()["current_instance"], "Nouveau Élan 3");
    EXPECT_EQ(a.store.stored("Nouveau Élan 3"), a.store.stored("Farm 1"));  // every setting, address included
    EXPECT_EQ(a.store.adb_var.get(), "127.0.0.1:5565");
    EXPECT_EQ(a.ui.asked, (std::vector<std::string>{"Add Account / Instance | Enter account / instance name:"}));
    // Only a lower bound: how often the list is redrawn during one addition is left open.
    EXPECT_GE(a.ui.redraws, 1);
    // The copy is the new account's own: a change there leaves the original.
    a.store.join("cerberus").set(false);
    // The new account is the shown one by now, so the changed control is saved into its record.
    // The configuration of "Farm 1" names just the "pan" filter, so the true expected for
    // "cerberus" there is a filled-in default.
    a.store.save_settings();
    EXPECT_FALSE(a.store.stored("Nouveau Élan 3")["monster_filters"]["cerberus"]);
    EXPECT_TRUE(a.store.stored("Farm 1")["monster_filters"]["cerberus"]);
    // Letter case makes another name.
    a.ui.names = {std::string("main")};
    a.ops.add_instance();
    EXPECT_EQ(a.names().back(), "main");
    EXPECT_TRUE(a.ui.boxes.empty());
}

// A cancel and a name that is blank after trimming end silently; a taken name brings the error
// box. " Élodie 2 " shows that the comparison with the existing names uses the trimmed text.
TEST(AccountAdd, CancelledBlankOrTakenNamesChangeNothing) {
    const struct {
        const char* why;
        std::optional<std::string> typed;
        std::vector<std::string> boxes;
    } cases[] = {
        {"cancelled", std::nullopt, {}},
        {"empty", std::string(""), {}},
        {"blanks only", std::string(" \t "), {}},
        {"taken", std::string("Main"), {"E Error: An account with this name already exists!"}},
        {"taken after trimming", std::string(" Élodie 2 "), {"E Error: An account with this name already exists!"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        TempDir dir;
        Accounts a(dir, three());
        // Created after the store has been opened: the counter starts at zero here, so writes made
        // while opening do not spoil the check for none.
        WriteCounter writes(dir / "config.json");
        a.ui.names = {c.typed};
        a.ops.add_instance();
        EXPECT_EQ(writes.count(), 0);
        EXPECT_EQ(a.ui.boxes, c.boxes);
        EXPECT_EQ(a.store.current_instance, "Farm 1");
        EXPECT_EQ(a.names().size(), 3u);
    }
}

TEST(AccountRename, MovesToTheEndKeepsItsSettingsAndStaysShown) {
    TempDir dir;
    Accounts a(dir, three());
    a.store.save_settings();  // the record as the controls hold it
    const Json before = a.store.stored("Farm 1");
    // Touching the entry also creates it. Without that, the later check that no entry is left
    // under the old name would hold even if renaming never removed one.
    a.store.runs["Farm 1"].running = false;  // what a finished run leaves behind
    a.store.runs["Farm 1"].auto_on_timer = 123.0;
    a.ui.names = {std::string(" Ферма № 1 ")};
    a.ops.rename_instance();
    // The renamed account was the first of three and is now the last, while the other two keep
    // their order. Renaming therefore changes the position as well as the key.
    EXPECT_EQ(a.names(), (std::vector<std::string>{"Élodie 2", "Main", "Ферма № 1"}));
    EXPECT_EQ(a.store.current_instance, "Ферма № 1");
    EXPECT_EQ(a.store.file()["current_instance"], "Ферма № 1");
    EXPECT_EQ(a.store.stored("Ферма № 1"), before);
    EXPECT_EQ(a.ui.header, "⚙️ Account Settings Setup for: Ферма № 1");
    EXPECT_EQ(a.store.runs.count("Farm 1"), 0u);  // nothing stays under the old name
    EXPECT_EQ(a.ui.asked, (std::vector<std::string>{"Rename Account / Instance | Enter new account name:"}));

    // Its own name, with or without blanks, a taken name, a cancel: nothing.
    for (std::optional<std::string> typed : {std::optional<std::string>("Ферма № 1"), std::optional<std::string>("  Ферма № 1 "),
                                             std::optional<std::string>("Main"), std::optional<std::string>()}) {
        WriteCounter writes(dir / "config.json");
        a.ui.names = {typed};
        a.ops.rename_instance();
        EXPECT_EQ(writes.count(), 0);
        EXPECT_EQ(a.names().back(), "Ферма № 1");
    }
    // The boxes add up over the four passes, so a single entry means that only "Main" was
    // reported. The account's own name, typed with or without blanks, does not count as taken.
    EXPECT_EQ(a.ui.boxes, (std::vector<std::string>{"E Error: An account with this name already exists!"}));
}

TEST(AccountDelete, TheFirstRemainingAccountIsShownAndTheLastOneStays) {
    {
        TempDir dir;
        Accounts a(dir, three());  // the first of three is shown
        // Assigning false creates the run entry, so that its absence after the deletion proves a
        // removal.
        a.store.runs["Farm 1"].stopping = false;
        a.ops.delete_instance();
        EXPECT_EQ(a.ui.boxes, (std::vector<std::string>{"Q Confirm: Are you sure you want to delete account: Farm 1?"}));
        EXPECT_EQ(a.names(), (std::vector<std::string>{"Élodie 2", "Main"}));
        EXPECT_EQ(a.store.current_instance, "Élodie 2");
        EXPECT_EQ(a.store.adb_var.get(), "127.0.0.1:5575");
        EXPECT_EQ(a.store.runs.count("Farm 1"), 0u);  // a new "Farm 1" starts clean
    }
    {
        TempDir dir;
        Accounts a(dir, three("Main"));
        // Stops the test if the store did not open on "Main", because the deletion below would
        // then hit another account and check a different case.
        ASSERT_EQ(a.store.current_instance, "Main");  // the last of three
        a.ops.delete_instance();
        // The first account is shown, not the neighbour of the deleted one: next to "Main" stood
        // "Élodie 2".
        EXPECT_EQ(a.store.current_instance, "Farm 1");
        EXPECT_EQ(a.names(), (std::vector<std::string>{"Farm 1", "Élodie 2"}));
    }
    {
        TempDir dir;
        Accounts a(dir, three());
        a.ui.yes = false;
        WriteCounter writes(dir / "config.json");
        a.ops.delete_instance();
        EXPECT_EQ(writes.count(), 0);
        EXPECT_EQ(a.names().size(), 3u);
    }
    {
        TempDir dir;
        Accounts a(dir, AccountStore::one_account("{}"));
        WriteCounter writes(dir / "config.json");
        a.ops.delete_instance();
        // The warning is the sole box, so the refusal comes before any question is put to the
        // user.
        EXPECT_EQ(a.ui.boxes, (std::vector<std::string>{"W Warning: Cannot delete the only existing account."}));
        EXPECT_EQ(writes.count(), 0);
    }
}

TEST(AccountRefusals, WhileTheShownAccountsBotHoldsItsName) {
    const std::string warning = "W Warning: Please stop the bot before modifying or switching accounts.";
    // Each row puts the shown account into one state that blocks renaming and deleting. Adding is
    // blocked in the "running" row alone, since the other states are about a name that has to
    // stay, and adding does not touch it.
    const struct {
        const char* why;
        std::function<void(Accounts&)> state;
        bool add_refused;
    } cases[] = {
        {"running", [](Accounts& a) { a.store.runs["Farm 1"].running = true; }, true},
        {"stopping", [](Accounts& a) { a.store.runs["Farm 1"].stopping = true; }, false},
        {"its thread still alive", [](Accounts& a) { a.ops.thread_alive = [](const std::string& n) { return n == "Farm 1"; }; },
         false},
        {"its automatic start pending", [](Accounts& a) { a.store.runs["Farm 1"].auto_on_active = true; }, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        TempDir dir;
        Accounts a(dir, three());
        c.state(a);
        WriteCounter writes(dir / "config.json");
        // Two names are queued although the rename must be refused before it asks. The addition
        // then finds "Renamed" still at the front; had the refused rename taken an answer, the new
        // account would be called "Added".
        a.ui.names = {std::string("Renamed"), std::string("Added")};
        a.ops.rename_instance();
        a.ops.delete_instance();
        EXPECT_EQ(writes.count(), 0);
        EXPECT_EQ(a.ui.boxes, (std::vector<std::string>{warning, warning}));
        EXPECT_TRUE(a.ui.asked.empty());
        a.ops.add_instance();  // adding copies the account and leaves its bot alone
        // In the "running" row the addition is refused as well and "Main" stays last. In the other
        // rows the copy is appended under the first queued name.
        EXPECT_EQ(a.names().back(), c.add_refused ? "Main" : "Renamed");
    }
    // Another account's bot does not hold this one.
    TempDir dir;
    Accounts a(dir, three());
    a.store.runs["Main"].running = true;
    a.ui.names = {std::string("Farm One")};
    a.ops.rename_instance();
    EXPECT_EQ(a.names().back(), "Farm One");
    // The rename left "Farm One" as the shown account, so this deletes it. "Main" is still running
    // and neither blocks the deletion nor is affected by it.
    a.ops.delete_instance();
    EXPECT_EQ(a.names(), (std::vector<std::string>{"Élodie 2", "Main"}));
}

TEST(EngineChange, TheEnginesAddressAndRememberedPathAreShownAndSaved) {
    TempDir dir;
    Accounts a(dir, AccountStore::one_account(R"({"adb_engine": "BlueStacks", "adb_port": "127.0.0.1:5555",
                                                   "adb_path_memu": "D:/MEmu/adb.exe", "adb_path_bluestacks": "D:/BS/adb.exe"})"));
    // Text that was typed but never saved must be lost on the change. If it were carried along, it
    // would end up as the path of the old or the new engine, which the checks below rule out for
    // both.
    a.store.adb_path_var.set("D:/typed/adb.exe");  // typed into the path window, not saved
    a.store.engine_var.set("MEmu");                // as the menu writes it before its command
    a.ops.on_engine_change("MEmu");
    EXPECT_EQ(a.store.last_menu_interaction, 1700000000.5);
    EXPECT_EQ(a.store.adb_var.get(), "127.0.0.1:21503");
    EXPECT_EQ(a.store.adb_path_var.get(), "D:/MEmu/adb.exe");  // remembered before the change, not the typed text
    Json r = a.store.stored();
    EXPECT_EQ(r["adb_engine"], "MEmu");
    EXPECT_EQ(r["adb_port"], "127.0.0.1:21503");
    EXPECT_EQ(r["adb_path_memu"], "D:/MEmu/adb.exe");
    EXPECT_EQ(r["adb_path_bluestacks"], "D:/BS/adb.exe");  // the typed path is stored for neither engine

    const std::pair<const char*, const char*> addresses[] = {
        {"BlueStacks", "127.0.0.1:5555"}, {"MEmu", "127.0.0.1:21503"}, {"LDPlayer", "127.0.0.1:5555"},
        {"Nox", "127.0.0.1:62001"},       {"MuMu Player", "127.0.0.1:7555"}, {"GameLoop", "127.0.0.1:5555"},
        {"Other", "127.0.0.1:5555"}};
    for (const auto& [engine, address] : addresses) {
        // Several engines share port 5555, and "GameLoop" and "Other" even follow each other.
        // Starting each pass from a different address makes sure that the change itself wrote the
        // expected one, instead of the previous pass having left it there.
        a.store.adb_var.set("10.0.0.9:1234");  // typed: replaced even by the same engine again
        a.store.engine_var.set(engine);
        a.ops.on_engine_change(engine);
        EXPECT_EQ(a.store.adb_var.get(), address) << engine;
        EXPECT_EQ(a.store.stored()["adb_port"], address) << engine;
    }
    // A name outside the table: only the time and a save.
    a.store.adb_var.set("10.0.0.9:1234");
    // The clock moves on from the value set in the fixture, so the stamp checked below can only
    // come from this call.
    a.ops.now = [] { return 1700000100.0; };
    WriteCounter writes(dir / "config.json");
    // The lookup distinguishes letter case: "memu" does not match "MEmu", so the typed address
    // stays. The call still stamps the time and writes the file once.
    a.ops.on_engine_change("memu");
    EXPECT_EQ(a.store.adb_var.get(), "10.0.0.9:1234");
    EXPECT_EQ(a.store.last_menu_interaction, 1700000100.0);
    EXPECT_EQ(writes.count(), 1);
}

TEST(EngineChange, ResetToDefault) {
    const std::pair<const char*, const char*> resets[] = {
        {"MEmu", R"(C:\Program Files\Microvirt\MEmu\adb.exe)"},  // not the record default "E:/..."
        {"Other", R"(C:\Program Files\BlueStacks_nxt\HD-Adb.exe)"},
        {"GameLoop", R"(C:\Program Files\TxGameAssistant\ui\AndroidEmulator.exe)"},
        {"Nox", R"(C:\Program Files\Nox\bin\adb.exe)"},
    };
    for (const auto& [engine, path] : resets) {
        TempDir dir;
        // The stored paths "x" and "y" make sure that the reset replaces a path the user already
        // had, and does not merely fill an empty one.
        Accounts a(dir, AccountStore::one_account(std::string(R"({"adb_engine": ")") + engine + R"(", "adb_path_memu": "x", "adb_path_other": "y"})"));
        a.ops.set_default_adb_path();
        EXPECT_EQ(a.store.adb_path_var.get(), path) << engine;
        // The path is looked up under the key of the row's engine. find_engine is dereferenced
        // directly, so each engine in `resets` has to be a name from the table.
        EXPECT_EQ(a.store.stored()[find_engine(engine)->path_key], path) << engine;
    }
    TempDir dir;
    // "Bluestacks" differs from the table's "BlueStacks" by one letter's case and so counts as
    // unknown. The reset then shows the BlueStacks path in the control, but must leave the stored
    // path of every engine in the table as it was.
    Accounts a(dir, AccountStore::one_account(R"({"adb_engine": "Bluestacks"})"));
    a.store.save_settings();
    const Json before = a.store.stored();
    a.ops.set_default_adb_path();
    EXPECT_EQ(a.store.adb_path_var.get(), R"(C:\Program Files\BlueStacks_nxt\HD-Adb.exe)");
    for (const auto& e : engine_table()) EXPECT_EQ(a.store.stored()[e.path_key], before[e.path_key]) << e.name;
}

TEST(AutoDetection, DecisionsOverScanResults) {
    const auto memu = device("MEmuPlay_Instance_1", "MEmu Play", 21503);
    const auto memu2 = device("MEmuPlay_Instance_2", "MEmu Play", 21513);
    const auto nox = device("NoxPlayer_Instance_1", "NoxPlayer", 62001);
    const auto wsa = device("WindowsSubsystemforAndroid_Instance_1", "Windows Subsystem for Android", 58526);
    // `index` is a position in the full device list, not among the free ones: with MEmu in use and
    // Nox free the result is 1, although Nox is the only free device. A free device wins over the
    // rule for a single one, so a lone free device gives take_free. Two devices that are both in
    // use still lead to the picker.
    const struct {
        const char* why;
        std::vector<DiscoveredEmulator> devices;
        std::set<std::string> in_use;
        DetectionChoice choice;
        size_t index;
    } cases[] = {
        {"nothing found", {}, {}, DetectionChoice::none_found, 0},
        {"one free of two", {memu, nox}, {"127.0.0.1:21503"}, DetectionChoice::take_free, 1},
        {"the only one, used elsewhere", {nox}, {"127.0.0.1:62001"}, DetectionChoice::take_only, 0},
        {"the only one, free", {wsa}, {}, DetectionChoice::take_free, 0},
        {"two free", {memu, nox}, {}, DetectionChoice::picker, 0},
        {"three, one in use: two free", {memu, memu2, nox}, {"127.0.0.1:21513"}, DetectionChoice::picker, 0},
        {"two, both in use", {memu, nox}, {"127.0.0.1:21503", "127.0.0.1:62001"}, DetectionChoice::picker, 0},
    };
    for (const auto& c : cases) {
        Detection d = choose_device(c.devices, c.in_use);
        EXPECT_EQ(d.choice, c.choice) << c.why;
        // The index has a meaning only when a device is taken. For none_found and picker the 0 in
        // the table is a filler and is not compared.
        if (c.choice == DetectionChoice::take_free || c.choice == DetectionChoice::take_only) {
            EXPECT_EQ(d.index, c.index) << c.why;
        }
    }
    EXPECT_EQ(engine_for_brand("MEmu Play"), "MEmu");
    EXPECT_EQ(engine_for_brand("NoxPlayer"), "Nox");
    EXPECT_EQ(engine_for_brand("Windows Subsystem for Android"), "Other");
    EXPECT_EQ(engine_for_brand("BlueStacks"), "BlueStacks");
    // The log line and the picker's label are separate formats: " - " and "[In Use]" here, " @ "
    // and "[Already In Use]" there. A change to one must not be copied to the other without
    // thought.
    EXPECT_EQ(detection_option_text(memu, {"127.0.0.1:21503"}), "MEmuPlay_Instance_1 (MEmu Play) - 127.0.0.1:21503 [In Use]");
    EXPECT_EQ(picker_label(nox, {}), "NoxPlayer_Instance_1 (NoxPlayer) @ 127.0.0.1:62001");
    EXPECT_EQ(picker_label(nox, {"127.0.0.1:62001"}), "NoxPlayer_Instance_1 (NoxPlayer) @ 127.0.0.1:62001 [Already In Use]");
}

TEST(AutoDetection, AddressesInUseByOtherRunningAccounts) {
    TempDir dir;
    Accounts a(dir, three());
    // Five accounts cover the rules. "Farm 1" runs but is the shown account, so its 5565 is left
    // out; "Gone" runs but has no record and adds nothing; "Idle" does not run.
    for (const auto& [name, running] : std::map<std::string, bool>{
             {"Farm 1", true}, {"Élodie 2", true}, {"Main", true}, {"Gone", true}, {"Idle", false}})
        a.store.runs[name].running = running;
    // Élodie 2's bot holds a device link; Main has none yet: its saved address, trimmed.
    a.ops.running_serial = [](const std::string& n) -> std::optional<std::string> {
        // The link's address goes before the saved one, so 21503 is expected and not the stored
        // 5575. The blanks around it show that this source is trimmed too.
        if (n == "Élodie 2") return std::string(" 127.0.0.1:21503 ");
        return std::nullopt;
    };
    EXPECT_EQ(a.ops.ports_in_use(), (std::set<std::string>{"127.0.0.1:21503", "127.0.0.1:5585"}));
}

TEST(AutoDetection, SimulatedEmulatorsOnCandidatePorts) {
    // Two emulators answer on their ADB ports; a scan finds them where the
    // brand tables say to look.
    AcceptingListener memu(0), nox(0);
    // Both listeners were given port 0, so the system picks free ports that differ from run to
    // run. Addresses and expected texts below are therefore built from port(). They live until the
    // end of the test because every block scans against them.
    ASSERT_TRUE(memu.valid() && nox.valid()) << memu.error() << nox.error();
    const std::string memu_address = "127.0.0.1:" + std::to_string(memu.port());
    ScanSources sources;
    // An empty inventory replaces what the host would report, so emulators installed on the
    // machine running the tests do not add to the result.
    sources.inventory = [] { return HostInventory{}; };
    sources.fixed_ports = {{memu.port(), "MEmu Play"}, {nox.port(), "NoxPlayer"}};
    // Captures `sources` by copy, so it has to be filled in completely before this line; later
    // changes would not reach the scan.
    auto scan = [sources] { return scan_emulators(sources); };

    {  // the other running account holds the MEmu device: Nox is taken at once
        TempDir dir;
        Accounts a(dir, R"({"current_instance": "A", "instances": {"A": {"adb_path_nox": "D:/Nox/adb.exe"},
                             "B": {"adb_port": ")" + memu_address + R"("}}})");
        a.ops.scan = scan;
        // Only a running account occupies its address. No device link is scripted for "B", so its
        // saved address counts, which marks MEmu as used and leaves Nox as the single free device.
        a.store.runs["B"].running = true;
        a.ops.on_auto_detect_emulators();
        const std::string nox_address = "127.0.0.1:" + std::to_string(nox.port());
        const Json r = a.store.stored("A");
        EXPECT_EQ(r["adb_engine"], "Nox");
        EXPECT_EQ(r["adb_port"], nox_address);  // the device's port, not the engine's default
        EXPECT_EQ(r["adb_path_nox"], "D:/Nox/adb.exe");
        EXPECT_EQ(a.store.adb_path_var.get(), "D:/Nox/adb.exe");
        // Guards the iterator arithmetic below: stepping back four entries from the end needs at
        // least four.
        ASSERT_GE(a.store.logs.size(), 4u);
        // The devices are listed by ascending port, and which listener got the lower one is up to
        // the system. The expected lines are put in order accordingly.
        const bool memu_first = memu.port() < nox.port();
        const std::vector<std::string> tail(a.store.logs.end() - 4, a.store.logs.end());
        const std::string memu_line = "  - MEmuPlay_Instance_1 (MEmu Play) - " + memu_address + " [In Use]";
        const std::string nox_line = "  - NoxPlayer_Instance_1 (NoxPlayer) - " + nox_address;
        EXPECT_EQ(tail, (std::vector<std::string>{"Found 2 running emulator(s):", memu_first ? memu_line : nox_line,
                                                  memu_first ? nox_line : memu_line,
                                                  "✅ Auto-selected the active idle emulator: NoxPlayer_Instance_1 (" +
                                                      nox_address + ")"}));
        EXPECT_EQ(a.ui.boxes, (std::vector<std::string>{"I Emulator Connected: " +
                                                        connected_text(device("NoxPlayer_Instance_1", "NoxPlayer", nox.port()), false)}));
        EXPECT_EQ(a.store.logs.front(), "🔍 Scanning for running Android emulators/instances...");
        EXPECT_EQ(a.ui.pickers, 0);
    }
    {  // both free: the picker opens with both, nothing is changed yet
        TempDir dir;
        Accounts a(dir, AccountStore::one_account("{}"));
        a.ops.scan = scan;
        WriteCounter writes(dir / "config.json");
        a.ops.on_auto_detect_emulators();
        EXPECT_EQ(a.ui.pickers, 1);
        EXPECT_EQ(a.ui.picker_devices.size(), 2u);
        EXPECT_TRUE(a.ui.picker_in_use.empty());
        // Settings are written only once a device is decided on. The scripted picker never chooses
        // one, so the file stays untouched.
        EXPECT_EQ(writes.count(), 0);
        EXPECT_TRUE(a.ui.boxes.empty());
    }
    {  // nothing answers
        TempDir dir;
        Accounts a(dir, AccountStore::one_account("{}"));
        // Works on a copy, with the fixed ports removed. As the inventory is empty too, the scan
        // has nothing to find, although both listeners are still open.
        ScanSources none = sources;
        none.fixed_ports = {};
        a.ops.scan = [none] { return scan_emulators(none); };
        a.ops.on_auto_detect_emulators();
        EXPECT_EQ(a.store.logs.back(), "❌ No running emulators detected. Please make sure your emulator is open.");
        EXPECT_EQ(a.ui.boxes, (std::vector<std::string>{
                                  "I Emulator Scan: No running Android emulators detected via ADB ports. Please verify "
                                  "your emulator is running and its ADB setting is enabled."}));
    }
    {  // a failing scan: one line, no box, nothing changed
        TempDir dir;
        Accounts a(dir, AccountStore::one_account("{}"));
        // The return type is spelled out because a lambda that only throws would be deduced to
        // return void and would not fit a scan that yields devices.
        a.ops.scan = []() -> std::vector<DiscoveredEmulator> { throw std::runtime_error("no threads"); };
        WriteCounter writes(dir / "config.json");
        a.ops.on_auto_detect_emulators();
        EXPECT_EQ(a.store.logs.back(), "Error scanning emulators: no threads");
        EXPECT_TRUE(a.ui.boxes.empty());
        EXPECT_EQ(writes.count(), 0);
    }
}

TEST(AutoDetection, TheOnlyDeviceIsTakenEvenWhenAnotherAccountUsesIt) {
    TempDir dir;
    Accounts a(dir, R"({"current_instance": "A", "instances": {"A": {}, "B": {"adb_port": "127.0.0.1:21513"}}})");
    a.store.runs["B"].running = true;
    const auto memu = device("MEmuPlay_Instance_2", "MEmu Play", 21513);
    // The result is scripted without opening sockets, so the device can have the fixed port 21513,
    // the same address that "B" has saved.
    a.ops.scan = [memu] { return std::vector<DiscoveredEmulator>{memu}; };
    a.ops.on_auto_detect_emulators();
    EXPECT_EQ(a.store.stored("A")["adb_engine"], "MEmu");
    EXPECT_EQ(a.store.stored("A")["adb_port"], "127.0.0.1:21513");
    // The device is logged as in use and taken all the same: choose_device answers take_only for a
    // single occupied device. The closing line then says "the only active emulator" instead of
    // "the active idle emulator".
    EXPECT_EQ(a.store.logs[a.store.logs.size() - 2], "  - MEmuPlay_Instance_2 (MEmu Play) - 127.0.0.1:21513 [In Use]");
    EXPECT_EQ(a.store.logs.back(), "✅ Auto-selected the only active emulator: MEmuPlay_Instance_2 (127.0.0.1:21513)");
    EXPECT_EQ(a.ui.boxes.back(), "I Emulator Connected: Successfully auto-detected and selected:\n\nDevice: "
                                 "MEmuPlay_Instance_2\nBrand: MEmu Play\nADB Port: 127.0.0.1:21513\n\nSettings have been "
                                 "updated automatically!");
}
