/*
 * Returns a string literal, so callers never free the pointer.
 */
#include "core/version.h"
namespace talmyr {
const char* program_version() { return "0.1.0"; }
}
