// The program's start-up, from the first line of main to the end of the
// window's event loop.
#pragma once

#include <functional>
#include <memory>

namespace talmyr {

class App;

// Builds the window application object; the default constructs App.
using AppFactory = std::function<std::unique_ptr<App>()>;

// Runs the program: diagnostic files, crash hook, single-instance lock on
// 127.0.0.1 (instance_port()), the window and its event loop. Ends the process
// itself: 0 after the window is closed or the already-running message, 1 after
// an uncaught error. `make_app` replaces the construction of App (tests).
[[noreturn]] void program_main(int argc, char** argv, const AppFactory& make_app = {});

}  // namespace talmyr
