// Sets an environment variable for one scope (unset with nullopt), its value
// UTF-8 text. On Windows it goes through the wide environment, so a value
// outside the ANSI code page arrives whole, as the system hands a user's.
#pragma once

#include "core/utf8.h"

#include <cstdlib>
#include <optional>
#include <string>

namespace talmyr::testing {

class ScopedEnv {
public:
    ScopedEnv(const char* name, std::optional<std::string> value) : name_(name) {
        if (is_set(name)) old_ = environment_text(name);
        put(name, value);
    }
    ~ScopedEnv() { put(name_, old_); }
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    static bool is_set(const char* name) {
#ifdef _WIN32
        return _wgetenv(utf8_to_wide(name).c_str()) != nullptr;
#else
        return std::getenv(name) != nullptr;
#endif
    }
    static void put(const char* name, const std::optional<std::string>& value) {
#ifdef _WIN32
        // An empty value removes the variable: the C runtime's copy and the system's.
        _wputenv_s(utf8_to_wide(name).c_str(), value ? utf8_to_wide(*value).c_str() : L"");
#else
        if (value) ::setenv(name, value->c_str(), 1);
        else ::unsetenv(name);
#endif
    }

    const char* name_;
    std::optional<std::string> old_;
};

}  // namespace talmyr::testing
