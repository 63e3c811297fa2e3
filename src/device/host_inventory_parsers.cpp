/*
 * Turns the text gathered from the host into maps and lists, without touching the system itself.
 * Input is cut into lines and then fields, and numbers must fill their whole field, so a malformed
 * row is skipped while the others still count. The splitting and matching helpers return views
 * into the caller's text, which must outlive them; the maps handed out own their strings. There is
 * no shared state.
 */
#include "device/host_inventory_parsers.h"

#include "core/text.h"

#include <charconv>
#include <unordered_map>

namespace talmyr {
namespace {

// Whole text as an unsigned number in `base`: digits only, no sign, no blanks;
// false when empty, malformed or too big for T.
template <typename T>
bool parse_unsigned(std::string_view s, T* out, int base = 10) {
    if (s.empty()) return false;
    T value{};
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value, base);
    // Comparing `end` refuses trailing text such as "5555x", and a value too large for T is
    // reported in `ec`. `*out` is written only after both checks, so a failure leaves the caller's
    // value alone.
    if (ec != std::errc() || end != s.data() + s.size()) return false;
    *out = value;
    return true;
}

bool parse_port(std::string_view s, int* port, int base = 10) {
    // The number is read in a wide type and checked before it is narrowed, so an oversized value
    // cannot wrap into a valid port. In base 16, "15B3" gives 5555.
    unsigned long long value = 0;
    if (!parse_unsigned(s, &value, base) || !is_valid_port(static_cast<long long>(value))) return false;
    *port = static_cast<int>(value);
    return true;
}

std::vector<std::string_view> split_blanks(std::string_view s) {
    std::vector<std::string_view> fields;
    size_t i = 0;
    while (i < s.size()) {
        // A run of blanks counts as one separator, and blanks at either end produce no empty
        // field.
        i = s.find_first_not_of(kAsciiBlanks, i);
        if (i == std::string_view::npos) break;
        size_t j = s.find_first_of(kAsciiBlanks, i);
        if (j == std::string_view::npos) j = s.size();
        fields.push_back(s.substr(i, j - i));
        i = j;
    }
    return fields;
}

bool is_word_char(char c) {
    // ASCII only and independent of the locale, so a byte of a multi-byte UTF-8 character ends a
    // key.
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

// One match of  bst\.instance\.(\w+)\.<suffix>"(<value>)"  at text[pos], where
// the value is a run of digits (digits_only) or of anything but '"'.
struct ConfMatch {
    std::string_view key;
    std::string_view value;
    // Index just past the closing quote, where the search for the next match resumes.
    size_t end = 0;
};

// For suffix .status.adb_port=" the text bst.instance.Pie64.status.adb_port="5555" yields key
// Pie64 and value 5555. `pos` must not lie beyond the end of the text, since compare throws there.
// `*m` is filled only on success.
bool match_conf_entry(std::string_view text, size_t pos, std::string_view suffix, bool digits_only,
                      ConfMatch* m) {
    constexpr std::string_view kPrefix = "bst.instance.";
    if (text.compare(pos, kPrefix.size(), kPrefix) != 0) return false;
    size_t k = pos + kPrefix.size();
    size_t key_end = k;
    while (key_end < text.size() && is_word_char(text[key_end])) ++key_end;
    if (key_end == k) return false;
    // \w+ is greedy and cannot swallow the '.', so the key is the whole word run.
    if (text.compare(key_end, suffix.size(), suffix) != 0) return false;
    size_t v = key_end + suffix.size();
    size_t v_end = v;
    if (digits_only) {
        while (v_end < text.size() && text[v_end] >= '0' && text[v_end] <= '9') ++v_end;
    } else {
        v_end = text.find('"', v);
        if (v_end == std::string_view::npos) return false;
    }
    // An empty value is no match, so an instance with an empty display name is treated as having
    // none. In digits mode this also refuses a run that stops at anything but the quote.
    if (v_end == v || v_end >= text.size() || text[v_end] != '"') return false;
    m->key = text.substr(k, key_end - k);
    m->value = text.substr(v, v_end - v);
    m->end = v_end + 1;
    return true;
}

// Every non-overlapping match, first to last.
std::vector<ConfMatch> find_conf_entries(std::string_view text, std::string_view suffix, bool digits_only) {
    std::vector<ConfMatch> found;
    size_t pos = 0;
    while ((pos = text.find("bst.instance.", pos)) != std::string_view::npos) {
        ConfMatch m;
        if (match_conf_entry(text, pos, suffix, digits_only, &m)) {
            found.push_back(m);
            pos = m.end;
        } else {
            // Moves on by one character only, because a real entry may begin inside the failed
            // one: in "bst.instance.bst.instance.A" the second prefix still gets its own try.
            ++pos;
        }
    }
    return found;
}

}  // namespace

std::string drop_invalid_utf8(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    // False past the end of the input, so a sequence cut off there is dropped instead of being
    // read out of bounds.
    auto cont = [&](size_t i) { return i < bytes.size() && (static_cast<unsigned char>(bytes[i]) & 0xC0) == 0x80; };
    size_t i = 0;
    while (i < bytes.size()) {
        unsigned char c = static_cast<unsigned char>(bytes[i]);
        // Stays 0 unless a complete, valid sequence starts at i.
        size_t len = 0;
        if (c < 0x80) {
            len = 1;
        } else if (c >= 0xC2 && c <= 0xDF) {
            len = cont(i + 1) ? 2 : 0;
        } else if (c >= 0xE0 && c <= 0xEF) {
            if (cont(i + 1) && cont(i + 2)) {
                unsigned char c1 = static_cast<unsigned char>(bytes[i + 1]);
                // After E0, a second byte below A0 would encode a character that fits in two
                // bytes; after ED, one from A0 up would encode a UTF-16 surrogate. Neither is
                // valid UTF-8.
                bool overlong = c == 0xE0 && c1 < 0xA0;
                bool surrogate = c == 0xED && c1 >= 0xA0;
                len = (overlong || surrogate) ? 0 : 3;
            }
        } else if (c >= 0xF0 && c <= 0xF4) {
            if (cont(i + 1) && cont(i + 2) && cont(i + 3)) {
                unsigned char c1 = static_cast<unsigned char>(bytes[i + 1]);
                // The same for four bytes: F0 needs at least 90 next, and F4 followed by 90 or
                // more would pass U+10FFFF.
                bool overlong = c == 0xF0 && c1 < 0x90;
                bool too_big = c == 0xF4 && c1 >= 0x90;
                len = (overlong || too_big) ? 0 : 4;
            }
        }
        if (len == 0) {
            // For the bytes E2 82 41, E2 lacks its third byte and goes, 82 cannot start a
            // character and goes, and 41 ("A") stays.
            ++i;  // drop this byte and try again at the next
        } else {
            out.append(bytes.substr(i, len));
            i += len;
        }
    }
    return out;
}

std::vector<std::string_view> split_lines(std::string_view text) {
    std::vector<std::string_view> lines;
    size_t start = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\r' || text[i] == '\n') {
            lines.push_back(text.substr(start, i - start));
            // CR LF is one line break, while a lone CR or LF also ends a line. "a\r\n\nb" gives
            // "a", "" and "b".
            if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
            start = i + 1;
        }
    }
    // Only an unfinished last line is added here, so text ending in a line break gets no extra
    // empty line.
    if (start < text.size()) lines.push_back(text.substr(start));
    return lines;
}

// A state machine that runs over each line and carries an open quoted field into the next. The
// line "a ""b""",12 becomes the two fields a "b" and 12, because a doubled quote inside quotes
// stands for one.
std::vector<std::vector<std::string>> parse_csv_records(std::string_view text) {
    enum class State { StartField, InField, InQuoted, QuoteInQuoted };
    std::vector<std::vector<std::string>> records;
    std::vector<std::string> record;
    std::string field;
    bool in_record = false;  // a quoted field continues on the next line
    State state = State::StartField;

    for (std::string_view line : split_lines(text)) {
        if (in_record) {
            // The original line break was removed by split_lines, so it is restored as '\n'
            // whatever it was.
            field.push_back('\n');
        } else {
            record.clear();
            field.clear();
            state = State::StartField;
            if (line.empty()) {
                // An empty line counts as a record without fields; callers must check the size
                // before indexing.
                records.emplace_back();
                continue;
            }
        }
        for (char c : line) {
            switch (state) {
                case State::StartField:
                    if (c == '"') {
                        state = State::InQuoted;
                    } else if (c == ',') {
                        record.push_back(std::move(field));
                        // A moved-from string has unspecified content, so it is cleared before the
                        // next field is collected.
                        field.clear();
                    } else {
                        field.push_back(c);
                        state = State::InField;
                    }
                    break;
                case State::InField:
                    if (c == ',') {
                        record.push_back(std::move(field));
                        field.clear();
                        state = State::StartField;
                    } else {
                        field.push_back(c);
                    }
                    break;
                case State::InQuoted:
                    if (c == '"')
                        state = State::QuoteInQuoted;
                    else
                        field.push_back(c);
                    break;
                case State::QuoteInQuoted:
                    if (c == '"') {
                        field.push_back('"');
                        state = State::InQuoted;
                    } else if (c == ',') {
                        record.push_back(std::move(field));
                        field.clear();
                        state = State::StartField;
                    } else {
                        // Text after a closing quote joins the field, as lenient readers do.
                        field.push_back(c);
                        state = State::InField;
                    }
                    break;
            }
        }
        // A closing quote at the end of a line leaves QuoteInQuoted, which finishes the record;
        // only a quote still open continues it.
        in_record = state == State::InQuoted;
        if (!in_record) {
            record.push_back(std::move(field));
            field.clear();
            records.push_back(std::move(record));
            record.clear();
        }
    }
    // The text ended inside quotes: what was collected so far is kept as a last record.
    if (in_record) {
        record.push_back(std::move(field));
        records.push_back(std::move(record));
    }
    return records;
}

PidToName parse_tasklist_csv(std::string_view text) {
    PidToName pid_to_name;
    for (const auto& record : parse_csv_records(text)) {
        if (record.size() < 2) continue;
        ProcessId pid = 0;
        if (!parse_unsigned(trim(record[1]), &pid)) continue;
        // Lower case is needed because the brand table is matched case-sensitively. If an id
        // appears twice, the later row wins.
        pid_to_name[pid] = std::string(trim(lower_ascii(record[0])));
    }
    return pid_to_name;
}

PortToPid parse_netstat_listening(std::string_view text) {
    PortToPid port_to_pid;
    for (std::string_view raw : split_lines(text)) {
        std::string_view line = trim(raw);
        if (line.find("LISTENING") == std::string_view::npos) continue;
        auto fields = split_blanks(line);
        if (fields.size() < 4) continue;
        std::string_view local = fields[1];
        // The last colon is the one before the port, as in [::]:5555, where the address has colons
        // of its own.
        size_t colon = local.rfind(':');
        if (colon == std::string_view::npos) continue;
        int port = 0;
        ProcessId pid = 0;
        if (!parse_port(local.substr(colon + 1), &port) || !parse_unsigned(fields.back(), &pid)) continue;
        port_to_pid[port] = pid;
    }
    return port_to_pid;
}

BlueStacksInstances parse_bluestacks_conf(std::string_view bytes) {
    // Every view in the maps below points into this string, so it must stay alive and unchanged
    // until the names are copied out.
    const std::string text = drop_invalid_utf8(bytes);

    // Keys in the order of their first port entry; each keeps its last port text.
    std::vector<std::string_view> key_order;
    std::unordered_map<std::string_view, std::string_view> port_of_key;
    for (const auto& m : find_conf_entries(text, ".status.adb_port=\"", true)) {
        if (port_of_key.emplace(m.key, m.value).second)
            key_order.push_back(m.key);
        else
            port_of_key[m.key] = m.value;
    }
    std::unordered_map<std::string_view, std::string_view> name_of_key;
    // Repeated names overwrite each other, so the last entry in the file counts, as with ports.
    for (const auto& m : find_conf_entries(text, ".display_name=\"", false)) name_of_key[m.key] = m.value;

    BlueStacksInstances instances;
    for (std::string_view key : key_order) {
        int port = 0;
        if (!parse_port(port_of_key[key], &port)) continue;  // a damaged file: drop that instance only
        auto name = name_of_key.find(key);
        // Without a name entry, key Pie64 is shown as "BlueStacks Pie64". When two instances state
        // the same port, the one later in `key_order` replaces the earlier.
        instances[port] = name != name_of_key.end() ? std::string(name->second) : "BlueStacks " + std::string(key);
    }
    return instances;
}

std::vector<ProcListeningSocket> parse_proc_net_tcp(std::string_view text) {
    std::vector<ProcListeningSocket> sockets;
    // The heading row needs no special case: its fourth field is "st", not the listening state 0A.
    for (std::string_view line : split_lines(text)) {
        auto fields = split_blanks(line);
        // sl local_address rem_address st tx:rx tr:when retrnsmt uid timeout inode ...
        if (fields.size() < 10 || fields[3] != "0A") continue;
        std::string_view local = fields[1];
        size_t colon = local.rfind(':');
        if (colon == std::string_view::npos) continue;
        ProcListeningSocket s;
        // The port is hexadecimal but the inode is decimal. Inode 0 is refused because
        // socket_inode_of_link returns 0 for "not a socket", and the two would be matched with
        // each other.
        if (!parse_port(local.substr(colon + 1), &s.port, 16) || !parse_unsigned(fields[9], &s.inode) ||
            s.inode == 0)
            continue;
        sockets.push_back(s);
    }
    return sockets;
}

std::uint64_t socket_inode_of_link(std::string_view link_target) {
    constexpr std::string_view kPrefix = "socket:[";
    // The two extra characters are at least one digit and the closing bracket, so "socket:[" alone
    // is refused before the length below is computed.
    if (link_target.size() < kPrefix.size() + 2 || link_target.substr(0, kPrefix.size()) != kPrefix ||
        link_target.back() != ']')
        return 0;
    std::uint64_t inode = 0;
    // Takes what lies between the brackets: "socket:[12345]" has 14 characters, less 8 for the
    // prefix and 1 for the bracket, which leaves 5 digits.
    if (!parse_unsigned(link_target.substr(kPrefix.size(), link_target.size() - kPrefix.size() - 1), &inode))
        return 0;
    return inode;
}

std::string linux_process_image_name(std::string_view cmdline, std::string_view comm) {
    // Arguments in `cmdline` are separated by zero bytes; with no zero byte the whole text is
    // taken as the first argument.
    std::string_view argv0 = cmdline.substr(0, cmdline.find('\0'));
    // `comm` is only the fallback, as the kernel cuts it to 15 characters. It serves processes
    // with an empty command line, such as kernel threads.
    std::string_view name = comm;
    if (!argv0.empty()) {
        // Both separators count, since a program run under Wine can show a Windows path:
        // C:\Games\Foo.exe becomes foo.exe.
        size_t sep = argv0.find_last_of("/\\");
        std::string_view last = sep == std::string_view::npos ? argv0 : argv0.substr(sep + 1);
        // A first argument that ends in a separator leaves nothing usable, so `comm` stays.
        if (!trim(last).empty()) name = last;
    }
    return std::string(trim(lower_ascii(name)));
}

}  // namespace talmyr
