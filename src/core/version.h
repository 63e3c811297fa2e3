#pragma once
namespace talmyr {
// Version text of the program, shown in logs and the README.
const char* program_version();
}
