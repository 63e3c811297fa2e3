// The parsers of the host tools' output (tasklist, netstat, bluestacks.conf,
// /proc) on any bytes.
#include "device/host_inventory_parsers.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

using namespace talmyr;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view in(reinterpret_cast<const char*>(data), size);
    // Dropping bytes can only shorten the text, so a longer result means something was added.
    if (drop_invalid_utf8(in).size() > size) std::abort();
    split_lines(in);
    parse_csv_records(in);
    parse_tasklist_csv(in);
    for (const auto& [port, pid] : parse_netstat_listening(in))
        if (!is_valid_port(port)) std::abort();
    parse_bluestacks_conf(in);
    parse_proc_net_tcp(in);
    socket_inode_of_link(in);
    // One input feeds both arguments: 5 bytes split into 2 and 3, and an empty input gives two
    // empty views.
    size_t half = size / 2;
    linux_process_image_name(in.substr(0, half), in.substr(half));
    return 0;
}
