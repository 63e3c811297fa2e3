// Names of the template families that the screen tests look for.
#pragma once

#include <string>

#include "core/text.h"

namespace talmyr {

// A close button as the network wait and the screen context see one: the
// name holds "close" in any letter case or ends with "_x".
bool is_close_button_name(const std::string& name);

}  // namespace talmyr
