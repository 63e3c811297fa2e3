// Account and emulator commands of the sidebar and the Main page.
#include "app/app.h"

#include <chrono>

namespace talmyr {

void App::add_instance() {}
void App::rename_instance() {}
void App::delete_instance() {}
void App::open_settings_window() {}

void App::on_engine_change(const std::string& choice) {
    last_menu_interaction =
        std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
    save_settings();
}

void App::on_auto_detect_emulators() {}

}  // namespace talmyr
