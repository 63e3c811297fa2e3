// Pure parsers for the host facts that emulator discovery uses: the process
// list (tasklist CSV), the listening TCP ports (netstat -ano, /proc/net/tcp)
// and the BlueStacks instance file. No I/O here, so stored samples can feed them.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace talmyr {

using ProcessId = std::uint32_t;
// Process id -> image name (lower case, trimmed), e.g. "hd-player.exe".
using PidToName = std::map<ProcessId, std::string>;
// Listening TCP port (1..65535) -> id of the process that holds it.
using PortToPid = std::map<int, ProcessId>;
// BlueStacks ADB port (1..65535) -> display name of the instance on it.
using BlueStacksInstances = std::map<int, std::string>;

// True for a usable TCP port number.
inline bool is_valid_port(long long port) { return port >= 1 && port <= 65535; }

// Copies `bytes`, dropping every byte that is not part of a well-formed UTF-8
// sequence (overlong forms, surrogates and values above U+10FFFF included).
std::string drop_invalid_utf8(std::string_view bytes);

// Splits text into lines ended by CR, LF or CR LF; a last line without an end
// counts, an empty text has no lines.
std::vector<std::string_view> split_lines(std::string_view text);

// Reads comma-separated records (RFC 4180 style, as Python's csv reader does it
// by default): a field starting with '"' runs to its closing quote and may hold
// commas and line breaks (kept as "\n"), "" inside it is one quote. An empty
// line is a record without fields. Never fails: an open quote at the end of the
// text closes the field.
std::vector<std::vector<std::string>> parse_csv_records(std::string_view text);

// Output of `tasklist /FO CSV /NH` -> pid_to_name. Records with fewer than two
// fields or whose second field is not a decimal number are skipped; the image
// name is lower-cased (ASCII letters) and trimmed. A later record for the same
// id wins.
PidToName parse_tasklist_csv(std::string_view text);

// Output of `netstat -ano -p tcp` -> port_to_pid, from the lines that contain
// "LISTENING": local address = second field, process id = last field, port =
// text after the last ':' of the address ("[::]:5555" gives 5555). Lines with
// fewer than four fields, no colon, a non-numeric port or id, or a port outside
// 1..65535 are skipped. A later line for the same port wins.
PortToPid parse_netstat_listening(std::string_view text);

// Contents of bluestacks.conf (raw bytes) -> bs_instances. Reads every
//   bst.instance.<key>.status.adb_port="<digits>"
//   bst.instance.<key>.display_name="<name>"
// entry (keys are [A-Za-z0-9_]+, a name is any text up to the next '"').
// Each key's last port is stored under that port with the key's last name, or
// "BlueStacks <key>" when it has none; where two keys share a port the one
// whose port entry came later wins. Ports outside 1..65535 are skipped.
// Bytes that are not UTF-8 are dropped first.
BlueStacksInstances parse_bluestacks_conf(std::string_view bytes);

// One listening socket of /proc/net/tcp or /proc/net/tcp6.
struct ProcListeningSocket {
    int port = 0;
    std::uint64_t inode = 0;
};

// Contents of /proc/net/tcp or /proc/net/tcp6 -> the sockets in the LISTEN
// state (st 0A) with an inode, in file order. The heading, malformed lines and
// ports outside 1..65535 are skipped.
std::vector<ProcListeningSocket> parse_proc_net_tcp(std::string_view text);

// The inode of a "/proc/<pid>/fd/N" link target "socket:[12345]", or 0 when
// the target is not a socket.
std::uint64_t socket_inode_of_link(std::string_view link_target);

// Image name of a Linux process: the last path part of argv[0] (split at '/'
// and '\', as a Wine program shows "C:\...\HD-Player.exe"), or `comm` when the
// command line is empty (kernel threads); lower-cased and trimmed like a
// tasklist name. `cmdline` is the raw NUL-separated /proc/<pid>/cmdline.
std::string linux_process_image_name(std::string_view cmdline, std::string_view comm);

}  // namespace talmyr
