// The Emulator facade: the device state (device_state.h) behind the adb
// transport (transport.h).
#include "devsim.h"

#include "device_state.h"
#include "scenario.h"
#include "transport.h"

#include <algorithm>
#include <fstream>

namespace devsim {

// The facade holds two shared objects: the device, which keeps what the simulated phone shows and
// records, and the transport, which is built on that device and carries the connections. Calls
// about state go to the device and calls about links go to the transport. Device fields are read
// and written here with the device's mu held, and methods ending in _locked are called under that
// same lock. Setters such as set_custom_image, load and set_camera are called without it, so keep
// a new call on the side its name puts it.
struct EmulatorImpl {
    explicit EmulatorImpl(EmulatorOptions o)
        : device(std::make_shared<DeviceState>(std::move(o))), transport(std::make_shared<Transport>(device)) {}
    // Declared before transport because members are initialised in declaration order: the
    // transport's constructor is handed this pointer, which would still be empty if the two were
    // swapped.
    std::shared_ptr<DeviceState> device;
    std::shared_ptr<Transport> transport;
};

Emulator::Emulator(EmulatorOptions opts) : impl_(std::make_shared<EmulatorImpl>(std::move(opts))) {}

Emulator::~Emulator() { stop(); }

// A fixed port in the options wins. With port 0 the transport's own last port is asked for, so if
// the first start got 40001, a start after stop() requests 40001 again and the serial stays the
// same.
bool Emulator::start(std::string* error) {
    // A restart comes back on the port it had, as an emulator does.
    int want = impl_->device->opts.port != 0 ? impl_->device->opts.port : impl_->transport->port();
    return impl_->transport->start(want, error);
}

void Emulator::stop() { impl_->transport->stop(); }

int Emulator::port() const { return impl_->transport->port(); }
std::string Emulator::serial() const { return "127.0.0.1:" + std::to_string(port()); }

cv::Size Emulator::device_size() const {
    std::lock_guard lock(impl_->device->mu);
    return impl_->device->size_locked();
}

void Emulator::set_screen_image(const cv::Mat& bgr) { impl_->device->set_custom_image(bgr); }

bool Emulator::load_scenario(const nlohmann::json& j, std::string* error, const std::string& base_dir) {
    Scenario sc;
    // Parsing fills a local Scenario, and the device sees it only after success, so a bad scenario
    // leaves the running one untouched.
    if (!parse_scenario(j, base_dir.empty() ? std::filesystem::current_path() : std::filesystem::path(base_dir), &sc,
                        error))
        return false;
    impl_->device->load(std::move(sc));
    return true;
}

// Goes through text because the two JSON types differ; the plain json type sorts object keys, so
// the order kept by ordered_json is lost here.
bool Emulator::load_scenario(const nlohmann::ordered_json& j, std::string* error, const std::string& base_dir) {
    return load_scenario(nlohmann::json::parse(j.dump()), error, base_dir);
}

bool Emulator::load_scenario_file(const std::string& path, std::string* error) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        if (error) *error = "cannot open " + path;
        return false;
    }
    // With exceptions switched off, malformed text comes back as a discarded value, tested below,
    // instead of throwing.
    nlohmann::json j = nlohmann::json::parse(in, nullptr, false);
    if (j.is_discarded()) {
        if (error) *error = path + " is not valid JSON";
        return false;
    }
    // Made absolute before the file name is cut off: "demo.json" opened from /work gives "/work",
    // where the bare name would give an empty folder.
    std::filesystem::path base = std::filesystem::absolute(std::filesystem::path(path)).parent_path();
    return load_scenario(j, error, base.string());
}

std::string Emulator::current_screen() const {
    std::lock_guard lock(impl_->device->mu);
    // Due timers are applied first, under the same lock as the read, so the name returned is not
    // one the device should already have left.
    impl_->device->advance_locked();
    return impl_->device->scenario ? impl_->device->screen : std::string();
}

void Emulator::set_var(const std::string& name, const std::string& value) {
    std::lock_guard lock(impl_->device->mu);
    // An empty value removes the entry, so var() gives "" both for a cleared variable and for one
    // that was never set.
    if (value.empty())
        impl_->device->vars.erase(name);
    else
        impl_->device->vars[name] = value;
    ++impl_->device->version;
}

std::string Emulator::var(const std::string& name) const {
    std::lock_guard lock(impl_->device->mu);
    // Looked up with find, since operator[] would add an empty entry that vars() would then list.
    auto it = impl_->device->vars.find(name);
    return it == impl_->device->vars.end() ? std::string() : it->second;
}

Vars Emulator::vars() const {
    std::lock_guard lock(impl_->device->mu);
    return impl_->device->vars;
}

int Emulator::list_offset(const std::string& screen) const {
    std::lock_guard lock(impl_->device->mu);
    return impl_->device->list_offset_locked(screen);
}

void Emulator::set_list_offset(const std::string& screen, int offset) { impl_->device->set_list_offset(screen, offset); }

void Emulator::go_to_screen(const std::string& name) {
    std::lock_guard lock(impl_->device->mu);
    // The name is checked before entering, so the device is not sent to a screen that the scenario
    // lacks.
    if (impl_->device->scenario && impl_->device->scenario->screens.count(name)) impl_->device->enter_locked(name);
}

cv::Mat Emulator::render_current() const {
    std::lock_guard lock(impl_->device->mu);
    // Copies of a cv::Mat share their pixels, so the clone, made while the lock is held, gives the
    // caller a picture that later rendering cannot change.
    return impl_->device->render_locked().clone();
}

std::vector<WarRow> Emulator::war_rows() const {
    std::lock_guard lock(impl_->device->mu);
    // Timers run before the offset and rows are read, so both describe the same moment. Without a
    // war list the result is empty.
    impl_->device->advance_locked();
    WarList* w = impl_->device->war();
    return w ? w->visible_rows(impl_->device->list_offset_locked(w->screen)) : std::vector<WarRow>{};
}

std::vector<RecordedCommand> Emulator::commands() const { return impl_->device->commands(); }

void Emulator::clear_commands() {
    std::lock_guard lock(impl_->device->mu);
    impl_->device->recorded.clear();
}

bool Emulator::wait_for_command(const std::string& substring, std::chrono::milliseconds timeout) const {
    std::unique_lock lock(impl_->device->mu);
    // The condition is tested before waiting, so a command already recorded returns at once; call
    // clear_commands() before the action to wait for a new one. Only the command text is searched:
    // "screencap" finds "screencap -p", but "exec:" does not match through the service name. An
    // empty substring matches as soon as anything is recorded.
    return impl_->device->recorded_cv.wait_for(lock, timeout, [&] {
        for (const auto& c : impl_->device->recorded)
            if (c.command.find(substring) != std::string::npos) return true;
        return false;
    });
}

void Emulator::set_command_listener(std::function<void(const RecordedCommand&)> listener) {
    std::lock_guard lock(impl_->device->mu);
    impl_->device->listener = std::move(listener);
}

void Emulator::set_foreground(const std::string& package) {
    std::lock_guard lock(impl_->device->mu);
    // Changes just the package in front; whether the game runs is a separate flag that stays as it
    // was.
    impl_->device->foreground = package;
    ++impl_->device->version;
}

std::string Emulator::foreground() const {
    std::lock_guard lock(impl_->device->mu);
    return impl_->device->foreground;
}

void Emulator::set_game_running(bool running) {
    std::lock_guard lock(impl_->device->mu);
    if (running)
        impl_->device->start_game_locked("device");
    else
        impl_->device->stop_game_locked("device");
}

bool Emulator::game_running() const {
    std::lock_guard lock(impl_->device->mu);
    return impl_->device->game_running;
}

void Emulator::set_focus_unknown(bool unknown) {
    std::lock_guard lock(impl_->device->mu);
    impl_->device->focus_unknown = unknown;
}

void Emulator::set_overlay(const std::string& name, bool shown) { impl_->device->set_overlay(name, shown); }

bool Emulator::overlay_shown(const std::string& name) const {
    std::lock_guard lock(impl_->device->mu);
    // The list holds indexes into the scenario's overlays, so it is used under the lock that keeps
    // the scenario from being replaced meanwhile.
    for (size_t i : impl_->device->visible_overlays_locked())
        if (impl_->device->scenario->overlays[i].name == name) return true;
    return false;
}

cv::Point Emulator::camera() const {
    std::lock_guard lock(impl_->device->mu);
    impl_->device->advance_locked();
    return impl_->device->camera_locked();
}

void Emulator::set_camera(cv::Point top_left) { impl_->device->set_camera(top_left); }

int Emulator::connection_count() const { return impl_->transport->connection_count(); }

bool Emulator::wait_for_connection(std::chrono::milliseconds timeout) const {
    return impl_->transport->wait_for_connection(timeout);
}

bool Emulator::wait_for_dropped(std::chrono::milliseconds timeout) const {
    return impl_->transport->wait_for_dropped(timeout);
}

bool Emulator::powered_off() const {
    std::lock_guard lock(impl_->device->mu);
    return impl_->device->powered_off;
}

void Emulator::power_on() {
    std::lock_guard lock(impl_->device->mu);
    // Clears the flag only; the listener is not started here.
    impl_->device->powered_off = false;
}

void Emulator::drop_connections() { impl_->transport->drop_all(); }

void Emulator::set_refuse_connections(bool refuse) {
    std::lock_guard lock(impl_->device->mu);
    impl_->device->refuse = refuse;
}

void Emulator::set_silent_connections(bool silent) {
    std::lock_guard lock(impl_->device->mu);
    impl_->device->silent = silent;
}

void Emulator::set_unauthorized(bool unauthorized) {
    std::lock_guard lock(impl_->device->mu);
    impl_->device->unauthorized = unauthorized;
}

void Emulator::set_garbage(bool garbage) {
    std::lock_guard lock(impl_->device->mu);
    impl_->device->garbage = garbage;
}

void Emulator::set_broken_screencap(bool broken) {
    std::lock_guard lock(impl_->device->mu);
    impl_->device->broken_screencap = broken;
}

void Emulator::stall_service(const std::string& prefix, int ms) {
    std::lock_guard lock(impl_->device->mu);
    // Stalls are keyed by the exact prefix: a second call replaces the delay, and 0 for
    // "screencap" leaves one set for "exec:screencap" in place.
    if (ms <= 0)
        impl_->device->stalls.erase(prefix);
    else
        impl_->device->stalls[prefix] = ms;
}

void Emulator::drop_during_next(const std::string& prefix) {
    std::lock_guard lock(impl_->device->mu);
    // Appended, so two calls with the same prefix leave two entries.
    impl_->device->drop_next.push_back(prefix);
}

void Emulator::fail_next(const std::string& prefix, int count) {
    std::lock_guard lock(impl_->device->mu);
    // Sets the count and does not add to it: 3 followed by 1 leaves 1. Negative counts become 0.
    impl_->device->fail_next[prefix] = std::max(count, 0);
}

void Emulator::set_failed_output(const std::string& text) {
    std::lock_guard lock(impl_->device->mu);
    impl_->device->failed_output = text;
}

}  // namespace devsim
