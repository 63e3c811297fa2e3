/*
 * Tests the parsers that turn tasklist, netstat, BlueStacks configuration and Linux /proc text
 * into tables of ports, process ids and names. Each parser takes its text as a string, so the
 * formats of both systems are tested on any platform. Stored samples, read through sample(), check
 * whole files, while small tables of inputs pin single rules. Throughout, damaged entries are
 * skipped without an error and the rest is still read.
 */
#include "device/host_inventory_parsers.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

using namespace talmyr;

namespace {

// Opened in binary mode so that carriage returns and invalid bytes reach the parser as stored. A
// missing file is reported by name and gives an empty string, so the comparison in the calling
// test fails as well.
std::string sample(const std::string& name) {
    std::ifstream in(std::string(TALMYR_SOURCE_DIR) + "/tests/device/data/" + name, std::ios::binary);
    EXPECT_TRUE(in) << name;
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

using Records = std::vector<std::vector<std::string>>;

}  // namespace

// A bad sequence is removed without a replacement character, and reading resumes at the next byte
// that can start a character: in E2 82 41 the cut-off pair goes and the "A" stays.
TEST(DropInvalidUtf8, KeepsWellFormedTextAndDropsEveryBadByte) {
    // Some literals are split, as in "a\xff" "b\xfe", because a hex escape takes in every hex
    // digit after it and would swallow the b. The row with a NUL passes its length, 6, since the
    // string would otherwise end at the NUL.
    struct Case {
        std::string in, out;
    } cases[] = {
        {"plain ascii", "plain ascii"},
        {"\xc3\xa9t\xc3\xa9 \xe6\x97\xa5 \xf0\x9f\x98\x80", "\xc3\xa9t\xc3\xa9 \xe6\x97\xa5 \xf0\x9f\x98\x80"},
        {"a\xff" "b\xfe", "ab"},                       // bytes never used in UTF-8
        {"x\x80y", "xy"},                              // stray continuation byte
        {"\xc0\xaf|\xe0\x80\xaf|", "||"},              // overlong forms
        {"\xed\xa0\x80z", "z"},                        // UTF-16 surrogate
        {"\xf4\x90\x80\x80q", "q"},                    // above U+10FFFF
        {"\xe2\x82" "A", "A"},                         // cut-off sequence before ASCII
        {"end\xe2\x82", "end"},                        // cut off at the end
        {std::string("nul\0in", 6), std::string("nul\0in", 6)},
    };
    for (const auto& c : cases) EXPECT_EQ(drop_invalid_utf8(c.in), c.out) << c.in;
}

// CR LF counts as one line end, so "\n\r\n\r" holds three empty lines and not four. A line end
// that closes the text does not start another line.
TEST(SplitLines, EndsLinesAtCrLfAndCrLf) {
    struct Case {
        std::string in;
        std::vector<std::string> out;
    } cases[] = {
        {"", {}},
        {"a", {"a"}},
        {"a\n", {"a"}},
        {"a\r\nb\rc\nd", {"a", "b", "c", "d"}},
        {"\n\r\n\r", {"", "", ""}},
        {"a\n\nb", {"a", "", "b"}},
    };
    for (const auto& c : cases) {
        std::vector<std::string> got;
        for (auto v : split_lines(c.in)) got.emplace_back(v);
        EXPECT_EQ(got, c.out) << c.in;
    }
}

// Inside quotes a doubled quote stands for one, so in "say ""hi""" the first two of the last three
// quotes give a quote and the third closes the field. A CR LF within quotes is kept as a single
// LF. Empty input has no records, while a lone line end gives one record without fields.
TEST(ParseCsvRecords, FollowsQuotingRules) {
    struct Case {
        std::string in;
        Records out;
    } cases[] = {
        {"a,b,c", {{"a", "b", "c"}}},
        {"\"a,b\",\"c\"", {{"a,b", "c"}}},
        {"\"say \"\"hi\"\"\",x", {{"say \"hi\"", "x"}}},
        {"a,,\"\"", {{"a", "", ""}}},
        {"a,", {{"a", ""}}},
        {"", {}},
        {"\n", {{}}},                                   // an empty line: a record without fields
        {"a\r\n\r\nb", {{"a"}, {}, {"b"}}},
        {"\"two\r\nlines\",z", {{"two\nlines", "z"}}},  // a quoted line break
        {"ab\"c\",d", {{"ab\"c\"", "d"}}},              // a quote inside an unquoted field is text
        {"\"ab\"cd,e", {{"abcd", "e"}}},                // text after the closing quote joins
        {"\"open,at end", {{"open,at end"}}},           // an unclosed quote closes at the end
        {"one sentence without commas.", {{"one sentence without commas."}}},
    };
    for (const auto& c : cases) EXPECT_EQ(parse_csv_records(c.in), c.out) << c.in;
}

// Names come out in lower case, and the sample includes names with a comma, quotes and a line
// break, so tasklist output cannot be split line by line or at each comma.
TEST(ParseTasklistCsv, ReadsStoredOutput) {
    PidToName expected = {
        {0, "system idle process"},
        {4, "system"},
        {1044, "svchost.exe"},
        {5012, "explorer.exe"},
        {6000, "dnplayer.exe"},
        {6100, "two, parts \"quoted\".exe"},
        {6200, "multi\nline.exe"},
        {7312, "hd-player.exe"},
        {8120, "memuheadless.exe"},
        {9001, "nox.exe"},
    };
    EXPECT_EQ(parse_tasklist_csv(sample("tasklist.csv")), expected);
}

// The second field must be plain decimal digits once outer spaces are trimmed; a sign or a hex
// prefix drops the record. The limit is 32 bits: 4294967295 is kept and 4294967296 is not.
TEST(ParseTasklistCsv, SkipsRecordsWithoutANumericSecondField) {
    struct Case {
        std::string in;
        PidToName out;
    } cases[] = {
        {"INFO: No tasks are running which match the specified criteria.\r\n", {}},
        {"\"a.exe\"\r\n", {}},
        {"\"a.exe\",\"\"\r\n", {}},
        {"\"a.exe\",\"-5\"\r\n", {}},
        {"\"a.exe\",\"+5\"\r\n", {}},
        {"\"a.exe\",\"0x10\"\r\n", {}},
        {"\"a.exe\",\"4294967296\"\r\n", {}},               // beyond a Windows process id
        {"\"a.exe\",\"4294967295\"\r\n", {{4294967295u, "a.exe"}}},
        {"\"  A B.EXE \",\" 12 \"\r\n", {{12, "a b.exe"}}},  // trimmed and lower-cased
        {"x.exe,1\r\ny.exe,1\r\n", {{1, "y.exe"}}},          // a later record wins
    };
    for (const auto& c : cases) EXPECT_EQ(parse_tasklist_csv(c.in), c.out) << c.in;
}

TEST(ParseNetstatListening, ReadsStoredOutput) {
    PortToPid expected = {
        {135, 1044}, {5555, 7400}, {7555, 4400}, {16384, 3300}, {21503, 8120}, {50000, 2288}, {62001, 9001},
    };
    EXPECT_EQ(parse_netstat_listening(sample("netstat.txt")), expected);
}

// A line counts only if its state is exactly LISTENING, so output in another language yields
// nothing. The port is what follows the last colon of the local address, which is why
// "[fe80::1%3]:5556" gives 5556. Ports outside 1 to 65535 and process ids beyond 32 bits drop the
// line.
TEST(ParseNetstatListening, LineRules) {
    struct Case {
        std::string in;
        PortToPid out;
    } cases[] = {
        {"  TCP    0.0.0.0:5555   0.0.0.0:0   LISTENING   10", {{5555, 10}}},
        {"TCP\t[::]:5555\t[::]:0\tLISTENING\t11", {{5555, 11}}},       // IPv6, tabs
        {"  TCP    [fe80::1%3]:5556   [::]:0   LISTENING   12", {{5556, 12}}},
        {"  TCP    0.0.0.0:5555   0.0.0.0:0   ABHÖREN   10", {}},       // another language
        {"  TCP    0.0.0.0:5555   0.0.0.0:0   Listening   10", {}},
        {"  TCP    0.0.0.0:5555   LISTENING", {}},                       // three fields
        {"  TCP    0.0.0.0:99999  0.0.0.0:0   LISTENING   10", {}},      // not a port
        {"  TCP    0.0.0.0:0      0.0.0.0:0   LISTENING   10", {}},
        {"  TCP    0.0.0.0:-1     0.0.0.0:0   LISTENING   10", {}},
        {"  TCP    0.0.0.0:5555   0.0.0.0:0   LISTENING   99999999999", {}},
        {"  TCP    0.0.0.0:       0.0.0.0:0   LISTENING   10", {}},
        {"  TCP    0.0.0.0:5555   0.0.0.0:0   LISTENING   10\n"
         "  TCP    127.0.0.1:5555 0.0.0.0:0   LISTENING   20",
         {{5555, 20}}},                                                   // the later line wins
    };
    for (const auto& c : cases) EXPECT_EQ(parse_netstat_listening(c.in), c.out) << c.in;
}

// The result is keyed by port, so an instance without a usable port has no entry, and two
// instances on one port leave a single name.
TEST(ParseBlueStacksConf, ReadsStoredFile) {
    BlueStacksInstances expected = {
        {5555, "Main Instance"},
        {5566, "Farm 2"},              // the later port of a key; the bad byte dropped from its name
        {5585, "BlueStacks Rvc64"},    // no display name
        {5595, "BlueStacks Rvc64_2"},  // an empty display name does not count
        {5605, "Quest \xe2\x80\x93 \xe6\x97\xa5\xe6\x9c\xac"},
        {5635, "Shared"},              // two keys on one port: the key whose first port entry is later
    };
    EXPECT_EQ(parse_bluestacks_conf(sample("bluestacks.conf")), expected);
}

// Entries are found anywhere in the text, and a value runs to the next quote, across line breaks.
// In the overlap row, the name of A is therefore "x bst.instance.B.display_name=", which uses up
// the start of B's name entry; B is left without a name and becomes "BlueStacks B". The last port
// of a key decides even when damaged: 5555 followed by 70000 gives no instance, with no return to
// 5555.
TEST(ParseBlueStacksConf, EntryRules) {
    struct Case {
        std::string in;
        BlueStacksInstances out;
    } cases[] = {
        {"", {}},
        {"bst.instance.A.display_name=\"Lonely\"", {}},                      // a name without a port
        {"bst.instance.A.status.adb_port=\"\"", {}},
        {"bst.instance.A.status.adb_port=\"55a5\"", {}},
        {"bst.instance.A.status.adb_port=5555", {}},
        {"bst.instance.A.status.adb_port=\"0\"", {}},
        {"bst.instance.A.status.adb_port=\"65536\"", {}},
        {"bst.instance.A.status.adb_port=\"123456789012345678901234567890\"", {}},
        {"BST.INSTANCE.A.status.adb_port=\"5555\"", {}},                     // case-sensitive
        {"bst.instance.A.B.status.adb_port=\"5555\"", {}},                   // a key holds no dot
        {"bst.instance.A.status.adb_port=\"65535\"", {{65535, "BlueStacks A"}}},
        {"xbst.instance.A_1.status.adb_port=\"5555\"bst.instance.A_1.display_name=\"N\"",
         {{5555, "N"}}},                                                     // not line by line
        {"bst.instance.A.display_name=\"two\nlines\"\nbst.instance.A.status.adb_port=\"5555\"",
         {{5555, "two\nlines"}}},
        {"bst.instance.A.display_name=\"x bst.instance.B.display_name=\"y\"\n"
         "bst.instance.B.status.adb_port=\"5556\"",
         {{5556, "BlueStacks B"}}},                                          // matches do not overlap
        {"bst.instance.A.status.adb_port=\"5555\"\nbst.instance.A.status.adb_port=\"70000\"",
         {}},                                                                // its last port is damaged
        {"bst.instance.A.status.adb_port=\"5555\"\nbst.instance.A.display_name=\"One\"\n"
         "bst.instance.A.display_name=\"Two\"",
         {{5555, "Two"}}},
    };
    for (const auto& c : cases) EXPECT_EQ(parse_bluestacks_conf(c.in), c.out) << c.in;
}

// Ports in these tables are hexadecimal, so 5037 is written 13AD and 50000 is C350. The inode is
// what links a port to a process, through the socket links that socket_inode_of_link reads.
TEST(ParseProcNetTcp, ReadsListeningSocketsOfBothTables) {
    auto v4 = parse_proc_net_tcp(sample("proc_net_tcp.txt"));
    // Asserted before indexing, since a shorter result would be read past its end.
    ASSERT_EQ(v4.size(), 2u);
    EXPECT_EQ(v4[0].port, 5037);
    EXPECT_EQ(v4[0].inode, 40811u);
    EXPECT_EQ(v4[1].port, 22);
    EXPECT_EQ(v4[1].inode, 21340u);
    auto v6 = parse_proc_net_tcp(sample("proc_net_tcp6.txt"));
    ASSERT_EQ(v6.size(), 1u);
    EXPECT_EQ(v6[0].port, 50000);
    EXPECT_EQ(v6[0].inode, 51200u);
}

// Zero means that the link names no socket. The number must be all digits, closed by a bracket and
// within 64 bits; 18446744073709551616 is 2 to the power 64, one too many.
TEST(SocketInodeOfLink, OnlySocketTargets) {
    struct Case {
        std::string in;
        std::uint64_t out;
    } cases[] = {
        {"socket:[40811]", 40811}, {"socket:[]", 0}, {"socket:[12", 0}, {"pipe:[40811]", 0},
        {"/dev/null", 0},          {"socket:[1x]", 0}, {"socket:[18446744073709551616]", 0},
    };
    for (const auto& c : cases) EXPECT_EQ(socket_inode_of_link(c.in), c.out) << c.in;
}

// The name is cut after the last slash or backslash of argv[0], trimmed and put in lower case, so
// the Windows path of a player run on Linux gives "hd-player.exe", the form
// match_executable_to_brand expects. comm is used when that leaves nothing; it loses its line end
// but is not cut at a slash, as "kworker/0:1" shows.
TEST(LinuxProcessImageName, TakesArgv0BaseNameElseComm) {
    using namespace std::string_literals;
    // Arguments are separated by NUL bytes, and the s suffix keeps those in the string. "5" sits
    // in a literal of its own because \05 would be read as one octal escape.
    struct Case {
        std::string cmdline, comm, out;
    } cases[] = {
        {"/usr/bin/sleep\0"s "5\0"s, "sleep\n", "sleep"},
        {"C:\\Program Files\\BlueStacks_nxt\\HD-Player.exe\0"s, "HD-Player.exe\n", "hd-player.exe"},
        {"", "kworker/0:1\n", "kworker/0:1"},  // kernel thread: no command line
        {"/opt/x/\0"s, "x\n", "x"},            // nothing after the last slash
        {"  MEmu.EXE  \0"s, "", "memu.exe"},
    };
    for (const auto& c : cases) EXPECT_EQ(linux_process_image_name(c.cmdline, c.comm), c.out) << c.cmdline;
}
