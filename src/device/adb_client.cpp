#include "device/adb_client.h"

#include "core/utf8.h"
#include "core/work_meter.h"
#include "device/capture_buffers.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <iostream>
#include <stdexcept>
#include <thread>
#include <utility>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "core/text.h"
#include "device/reference_screen.h"

namespace talmyr {
namespace {

namespace fs = std::filesystem;
using adb::AdbError;

// Shell output we keep: far more than any command of ours prints.
constexpr size_t kMaxShellOutput = 16u << 20;
// Enough for a 3840 x 2400 screen.
constexpr size_t kMaxRawReserve = 3840u * 2400u * 4u + 16u;

bool path_exists(const std::string& utf8) {
    if (utf8.empty()) return false;
    std::error_code ec;
    return fs::exists(utf8_to_path(utf8), ec);
}

bool is_offline_error(const AdbError& e) { return std::string_view(e.what()).find("offline") != std::string_view::npos; }

Millis plus_seconds(Millis base, double seconds) {
    return base + Millis(static_cast<long long>(std::max(0.0, seconds) * 1000.0));
}

}  // namespace

const std::vector<std::string>& default_adb_paths() {
    static const std::vector<std::string> paths = {
        R"(C:\Program Files\BlueStacks_nxt\HD-Adb.exe)",
        R"(C:\Program Files\Microvirt\MEmu\adb.exe)",
        R"(C:\Program Files (x86)\Microvirt\MEmu\adb.exe)",
        R"(C:\LDPlayer\LDPlayer9\adb.exe)",
        R"(C:\LDPlayer\LDPlayer4\adb.exe)",
        R"(C:\Program Files\Nox\bin\adb.exe)",
        R"(C:\Program Files (x86)\Nox\bin\adb.exe)",
        R"(C:\Program Files (x86)\MuMu\emulator\nemu\vbox\bin\adb.exe)",
        R"(C:\Program Files (x86)\Nemu\vmonitor\bin\adb_server.exe)",
        R"(C:\Program Files\Tencent\MobileGamePC\vms\bin\adb.exe)",
    };
    return paths;
}

AdbClient::AdbClient(std::string serial_, LogCallback log_callback_, std::string adb_path_)
    : serial(std::move(serial_)),
      log_callback(std::move(log_callback_)),
      adb_path(std::move(adb_path_)) {}

void AdbClient::log(const std::string& message) {
    if (log_callback)
        log_callback(message);
    else
        std::cout << message << std::endl;
}

int AdbClient::resolved_server_port() const {
    return server_port > 0 ? server_port : adb::server_port_from_environment();
}

adb::HostClient AdbClient::host() const {
    return adb::HostClient(device ? device->server_port : resolved_server_port(), timeouts);
}

void AdbClient::choose_adb_executable() {
    std::string candidate = adb_path;
    if (!path_exists(candidate)) {
        for (const auto& p : adb_path_candidates) {
            if (path_exists(p)) {
                candidate = p;
                log("Auto-detected emulator engine: " + p);
                break;
            }
        }
    }
    if (path_exists(candidate)) {
        adb::set_adb_executable(candidate);
        if (candidate == adb_path) log("Using custom ADB engine: " + candidate);
    }
    // Nothing found: the executable an earlier connect chose stays in use.
}

bool AdbClient::connect() {
    connect_error.clear();
    try {
        choose_adb_executable();
        const int port = resolved_server_port();
        log("Attempting to connect to ADB server at 127.0.0.1:" + std::to_string(port) + "...");
        // A bad serial never reaches the server, let alone a device shell.
        if (std::string problem = adb::serial_problem(serial); !problem.empty())
            throw AdbError(problem + ": '" + adb::printable(serial) + "'");
        adb::HostClient h(port, timeouts);
        h.ensure_server();
        if (adb::is_tcp_serial(serial)) {
            log("Connecting to " + serial + "...");
            try {
                // The server's reason (nothing listens there, ...) is the
                // one the state query below cannot give.
                if (std::string reply = h.connect_device(serial); adb::connect_reply_failed(reply))
                    log("Connect command sent (Note: " + adb::printable(reply, 300) + ")");
            } catch (const AdbError& e) {
                log(std::string("Connect command sent (Note: ") + e.what() + ")");
            }
        }
        device = AdbDevice{serial, port};
        std::string state = adb::printable(connected_state(h));
        log("Connected to " + serial + " (" + state + ")");
        if (state != "device") throw AdbError("device " + serial + " is " + state + ", not ready for commands");
        pick_screenshot_format();
        return true;
    } catch (const AdbError& e) {
        connect_error = e.what();
        log(std::string("Connection failed: ") + e.kind() + ": " + e.what());
    } catch (const std::exception& e) {
        connect_error = e.what();
        log(std::string("Connection failed: Error: ") + e.what());
    }
    // A port typed alone ("21503") is taken as a device serial the server does not know.
    if (serial.find(':') == std::string::npos) log(kAddressFormTip);
    log("TIP: Ensure your emulator's ADB is enabled in its settings.");
    if (!adb_path.empty()) log("TIP: Double check your ADB path in Bot Settings.");
    return false;
}

std::string AdbClient::read_state(adb::HostClient& h) {
    // Right after a connect an emulator can show "offline" for a moment,
    // until its handshake with the server is through; one that asks the
    // player about USB debugging is "authorizing" until it has asked, then
    // "unauthorized".
    auto deadline = std::chrono::steady_clock::now() + timeouts.online;
    for (;;) {
        bool last_try = !adb::is_tcp_serial(serial) || std::chrono::steady_clock::now() >= deadline;
        try {
            std::string state = h.get_state(serial);
            const bool settling = state == "offline" || state == "authorizing";
            if (!settling || last_try) return state;
        } catch (const AdbError& e) {
            std::string_view text = e.what();
            bool settling = text.find("offline") != text.npos || text.find("connecting") != text.npos ||
                            text.find("still authorizing") != text.npos;
            if (!settling || last_try) throw;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
}

std::string AdbClient::connected_state(adb::HostClient& h) {
    auto state_or_offline = [&]() -> std::string {
        try {
            return read_state(h);
        } catch (const AdbError& e) {
            // Debian's server answers FAIL "device offline" for the state.
            if (adb::is_tcp_serial(serial) && is_offline_error(e)) return "offline";
            throw;
        }
    };
    std::string state = state_or_offline();
    if (state != "offline" || !adb::is_tcp_serial(serial)) return state;
    // An emulator started again on its port finds the server still holding
    // the old, dead connection, which it retries only at its own slow pace:
    // the server forgets it and connects afresh, once.
    log("Reconnecting to " + serial + "...");
    forget_and_connect(h);
    return read_state(h);
}

void AdbClient::forget_and_connect(adb::HostClient& h) {
    try {
        h.disconnect_device(serial);
    } catch (const AdbError&) {
        // Nothing to forget: the connect below is what counts.
    }
    h.connect_device(serial);
}

void AdbClient::pick_screenshot_format() {
    auto timed = [&](ScreenshotFormat f) -> std::optional<double> {
        double t0 = clock->monotonic();
        try {
            capture_once(f);
        } catch (const std::exception&) {
            return std::nullopt;
        }
        return clock->monotonic() - t0;
    };
    borrow_capture_buffer();
    auto raw = timed(ScreenshotFormat::Raw);
    put_back_capture_buffer();
    auto png = timed(ScreenshotFormat::Png);
    // Raw unless it fails or PNG is clearly faster (one sample each is noisy).
    screenshot_format = (png && (!raw || *png < 0.8 * *raw)) ? ScreenshotFormat::Png : ScreenshotFormat::Raw;
}

void AdbClient::maybe_reconnect() {
    if (!adb::is_tcp_serial(serial)) return;
    double now = clock->monotonic();
    if (now - last_reconnect_ < 5.0) return;
    last_reconnect_ = now;
    log("Reconnecting to " + serial + "...");
    try {
        adb::HostClient h = host();
        h.ensure_server();
        // A server that still holds the old connection of an emulator that
        // went away answers "already connected" and retries only at its own
        // slow pace: it forgets the device first.
        std::string state;
        try {
            state = h.get_state(serial);
        } catch (const AdbError& e) {
            // Debian's server answers FAIL "device offline" here.
            if (is_offline_error(e)) state = "offline";
        }
        if (state == "offline") {
            forget_and_connect(h);
        } else {
            h.connect_device(serial);
        }
    } catch (const std::exception&) {
        // The request that failed reports the error; the next one tries again.
    }
}

void AdbClient::note_request_error() {
    try {
        throw;
    } catch (const AdbError&) {
        request_error_ = std::current_exception();
    } catch (const std::exception& e) {
        request_error_ = std::make_exception_ptr(AdbError(e.what()));
    }
}

void AdbClient::rethrow_request_error() {
    if (auto error = std::exchange(request_error_, nullptr)) std::rethrow_exception(error);
}

void AdbClient::note_failure(const AdbError& e) {
    note_request_error();
    if (!e.device_gone()) {
        link_error_.reset();
        return;
    }
    link_error_ = e.what();
    maybe_reconnect();
}

std::optional<std::string> AdbClient::take_link_error() { return std::exchange(link_error_, std::nullopt); }

std::string AdbClient::device_request(const std::string& service, size_t max_bytes, Millis deadline) {
    request_error_ = nullptr;
    try {
        std::string out = host().run_service(device->serial, service, max_bytes, deadline);
        link_error_.reset();
        return out;
    } catch (const AdbError& e) {
        note_failure(e);
        throw;
    }
}

cv::Mat AdbClient::capture(ScreenshotFormat format) {
    request_error_ = nullptr;
    try {
        cv::Mat image = capture_once(format);
        link_error_.reset();
        return image;
    } catch (const AdbError& e) {
        note_failure(e);
        throw;
    }
}

void AdbClient::release_capture_buffer() { std::string().swap(capture_buffer_); }

void AdbClient::borrow_capture_buffer() {
    if (share_capture_buffers && !CaptureBuffers::holds_memory(capture_buffer_)) capture_buffer_ = CaptureBuffers::shared().take();
}

void AdbClient::put_back_capture_buffer() {
    if (share_capture_buffers) {
        CaptureBuffers::shared().give(std::move(capture_buffer_));
        release_capture_buffer();
    } else if (!keep_capture_buffer) {
        release_capture_buffer();
    }
}

cv::Mat AdbClient::capture_once(ScreenshotFormat format) {
    adb::HostClient h = host();
    const bool in_buffer = decode_in_place && format == ScreenshotFormat::Raw;
    std::string fresh;
    // A kept buffer keeps its capacity: a capture of the same screen
    // allocates nothing.
    std::string& data = in_buffer ? capture_buffer_ : fresh;
    if (format == ScreenshotFormat::Raw) {
        auto stream = h.open_service(device->serial, "exec:screencap", timeouts.command);
        data.resize(12);
        stream.read_exact(data.data(), data.size());
        // The size is checked before the pixels are read.
        auto parsed = adb::parse_raw_header(data);
        if (!parsed.header) throw AdbError(parsed.error);
        // Reserve what an honest device sends, but no more than a large
        // screen needs up front: a lying header gets memory only as bytes arrive.
        data.reserve(std::min<size_t>(parsed.header->pixel_bytes + 16, kMaxRawReserve));
        stream.read_to_end(data, parsed.header->pixel_bytes + 16);
    } else {
        auto stream = h.open_service(device->serial, "exec:screencap -p", timeouts.command);
        data.resize(24);
        stream.read_exact(data.data(), data.size());
        auto dims = adb::png_dimensions(data);
        if (!dims) throw AdbError("screencap -p did not give a PNG: '" + adb::printable(data, 24) + "'");
        if (std::string problem = adb::screen_size_problem(dims->first, dims->second); !problem.empty())
            throw AdbError(problem);
        stream.read_to_end(data, adb::kMaxPngBytes);
    }
    return in_buffer ? decode_raw_in_place(data) : decode_screenshot(format, data);
}

cv::Mat AdbClient::get_screenshot() {
    WorkTimer timer(Work::Screenshot);
    if (!device) return {};
    try {
        borrow_capture_buffer();
        cv::Mat raw = capture(screenshot_format);
        last_w_raw = raw.cols;
        last_h_raw = raw.rows;
        ScreenSize ref = reference_size(orientation);
        cv::Mat out;
        cv::resize(raw, out, cv::Size(ref.width, ref.height), 0, 0, cv::INTER_LINEAR);
        raw.release();  // may be a view of the buffer
        put_back_capture_buffer();
        return out;
    } catch (const std::exception& e) {
        put_back_capture_buffer();
        log(std::string("Error taking screenshot: ") + e.what());
        // A capture that came but could not be made an image failed as well.
        if (!request_error_) note_request_error();
        return {};
    }
}

int AdbClient::to_device_x(int x) const { return scale_to_device(x, last_w_raw, reference_size(orientation).width); }

int AdbClient::to_device_y(int y) const {
    return scale_to_device(y, last_h_raw, reference_size(orientation).height);
}

void AdbClient::tap(int x, int y, double delay_after, int randomize) {
    if (!device) return;
    if (randomize < 0) throw std::invalid_argument("tap jitter must not be negative");
    // The sum with a (saturated) device coordinate must stay inside int.
    if (randomize > kMaxDeviceCoordinate) throw std::invalid_argument("tap jitter is out of range");
    int dx = to_device_x(x) + static_cast<int>(uniform_int(rng, -randomize, randomize));
    int dy = to_device_y(y) + static_cast<int>(uniform_int(rng, -randomize, randomize));
    device_request("shell:input tap " + std::to_string(dx) + " " + std::to_string(dy), kMaxShellOutput,
                   timeouts.command);
    double variance = std::abs(delay_after * 0.15);
    double actual = delay_after + uniform_real(rng, -variance, variance);
    clock->sleep(std::max(0.0, actual));
}

void AdbClient::swipe(int start_x, int start_y, int end_x, int end_y, double duration) {
    if (!device) return;
    int sx = to_device_x(start_x), sy = to_device_y(start_y);
    int ex = to_device_x(end_x), ey = to_device_y(end_y);
    log("Swiping from (" + std::to_string(sx) + ", " + std::to_string(sy) + ") to (" + std::to_string(ex) + ", " +
        std::to_string(ey) + ")");
    // Not negative, and no longer than an hour (the cast stays defined; NaN is 0).
    int ms = static_cast<int>(std::clamp(std::isnan(duration) ? 0.0 : duration, 0.0, 3600.0) * 1000.0);
    device_request("shell:input swipe " + std::to_string(sx) + " " + std::to_string(sy) + " " + std::to_string(ex) +
                       " " + std::to_string(ey) + " " + std::to_string(ms),
                   kMaxShellOutput, plus_seconds(timeouts.command, duration));
}

void AdbClient::swipe_left(double duration) {
    ScreenSize r = reference_size(orientation);
    swipe(static_cast<int>(0.9 * r.width), r.height / 2, static_cast<int>(0.1 * r.width), r.height / 2, duration);
}

void AdbClient::swipe_right(double duration) {
    ScreenSize r = reference_size(orientation);
    swipe(static_cast<int>(0.1 * r.width), r.height / 2, static_cast<int>(0.9 * r.width), r.height / 2, duration);
}

void AdbClient::swipe_up(double duration) {
    ScreenSize r = reference_size(orientation);
    swipe(r.width / 2, static_cast<int>(0.9 * r.height), r.width / 2, static_cast<int>(0.1 * r.height), duration);
}

void AdbClient::swipe_down(double duration) {
    ScreenSize r = reference_size(orientation);
    swipe(r.width / 2, static_cast<int>(0.1 * r.height), r.width / 2, static_cast<int>(0.9 * r.height), duration);
}

std::string AdbClient::run_cmd(const std::string& command) {
    if (!device) return {};
    std::string cmd = command.rfind("shell ", 0) == 0 ? command.substr(6) : command;
    try {
        // An empty shell: request would open an interactive shell and wait forever.
        if (cmd.empty()) throw AdbError("empty command");
        return adb::strip_trailing_newline(device_request("shell:" + cmd, kMaxShellOutput, timeouts.command));
    } catch (const std::exception& e) {
        log("Error running command '" + cmd + "': " + e.what());
        return {};
    }
}

std::optional<std::string> AdbClient::current_package() {
    if (!device) return std::nullopt;
    try {
        std::string out = device_request("shell:dumpsys window", kMaxShellOutput, timeouts.command);
        auto pkg = adb::parse_foreground_package(out);
        if (!pkg) throw AdbError("the focused app could not be found in 'dumpsys window'");
        return pkg;
    } catch (const std::exception& e) {
        log(std::string("Error checking current app: ") + e.what());
        return std::nullopt;
    }
}

bool AdbClient::is_game_running() {
    if (!device) return false;
    auto pkg = current_package();
    return pkg && lower_ascii(*pkg).find("talmyr") != std::string::npos;
}

GameLaunch AdbClient::start_game() {
    if (!device) return GameLaunch::Started;
    log("Launching Talmyr...");
    try {
        std::string out = device_request(
            std::string("shell:monkey -p ") + kGamePackage + " -c android.intent.category.LAUNCHER 1", kMaxShellOutput,
            timeouts.command);
        switch (adb::parse_monkey_launch(out)) {
            case adb::MonkeyLaunch::Started: break;
            case adb::MonkeyLaunch::NothingToLaunch: return GameLaunch::NotInstalled;
            case adb::MonkeyLaunch::Aborted: throw AdbError(adb::strip_trailing_newline(out));
        }
    } catch (const std::exception& e) {
        log(std::string("Failed to launch game: ") + e.what());
        if (!request_error_) note_request_error();
        return GameLaunch::Failed;
    }
    return GameLaunch::Started;
}

}  // namespace talmyr
