// The simulated emulator as a program of its own (tools/devsim), driven over
// its controller connection (tools/devsim/README.md) with the same calls as
// the in-process devsim::Emulator: for tests whose process cannot hold the
// emulator, as the Windows tests under wine, where devsim runs natively.
#pragma once

#include "devsim.h"

#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/background_process.h"
#include "core/socket.h"

namespace talmyr::testing {

class RemoteEmulator {
public:
    // Of the options the port, the size, the model, whether the game runs
    // and the clock reach the program (devsim reads the clock from here on
    // every call); start() refuses the others when they are not the defaults.
    explicit RemoteEmulator(devsim::EmulatorOptions opts = {});
    ~RemoteEmulator();  // hangs up: the program ends
    RemoteEmulator(const RemoteEmulator&) = delete;
    RemoteEmulator& operator=(const RemoteEmulator&) = delete;

    // The first call starts the program and waits (20 s at most) until it
    // listens; after stop() it listens again on the port it had.
    bool start(std::string* error = nullptr);
    void stop();
    int port() const { return port_; }
    std::string serial() const { return "127.0.0.1:" + std::to_string(port_); }

    // Paths in the scenario as wine shows them ("Z:/...") go to devsim as
    // the Linux paths they are; relative ones are taken from devsim's folder.
    bool load_scenario(const nlohmann::json& j, std::string* error = nullptr, const std::string& base_dir = {});
    bool load_scenario(const nlohmann::ordered_json& j, std::string* error = nullptr, const std::string& base_dir = {});
    void go_to_screen(const std::string& name);
    void set_var(const std::string& name, const std::string& value);
    std::string var(const std::string& name);
    std::map<std::string, std::string> vars();
    bool wait_for_command(const std::string& substring, std::chrono::milliseconds timeout);
    void set_broken_screencap(bool broken);
    cv::Point camera();
    void set_camera(cv::Point top_left);
    cv::Mat render_current();
    std::string current_screen();
    std::vector<devsim::RecordedCommand> commands();
    void clear_commands();
    void set_foreground(const std::string& package);
    std::string foreground();
    void set_game_running(bool running);
    bool game_running();
    void set_focus_unknown(bool unknown);
    int connection_count();
    bool wait_for_connection(std::chrono::milliseconds timeout);
    bool wait_for_dropped(std::chrono::milliseconds timeout);
    void drop_connections();
    void set_refuse_connections(bool refuse);
    void stall_service(const std::string& prefix, int ms);
    void drop_during_next(const std::string& prefix);
    void fail_next(const std::string& prefix, int count = 1);
    void set_failed_output(const std::string& text);
    void set_silent_connections(bool silent);
    void set_unauthorized(bool unauthorized);

private:
    // One command and its answer line; the text after "control: value: ",
    // or "" for "control: done: ...". A failed command fails the test and
    // gives "".
    std::string control(const std::string& line);
    nlohmann::json state();
    bool load_scenario_line(const std::string& json, std::string* error, const std::string& base_dir);
    // Answers devsim's clock readings from opts_.clock until it hangs up.
    void serve_clock();

    devsim::EmulatorOptions opts_;
    std::unique_ptr<BackgroundProcess> process_;
    TcpSocket socket_;
    std::string pending_;  // read past the last answer line
    std::mutex mutex_;
    int port_ = 0;
    TcpSocket clock_socket_;
    std::thread clock_thread_;
};

}  // namespace talmyr::testing
