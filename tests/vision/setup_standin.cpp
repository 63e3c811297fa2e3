// Stands in for the OCR engine's setup program (an NSIS installer) in tests.
// It writes the arguments it was given, one a line (UTF-8), to
// "<folder>.args", the folder being what follows "/D=". When its own file
// ends with the word "install" (a test appends it to the served copy), it
// also leaves an engine in that folder: the program and
// tessdata/eng.traineddata, both empty, which is all the lookup checks. When
// it ends with "peruser", it leaves the engine where the real one installs
// for the user alone, whatever /D= says: %LOCALAPPDATA%\Programs\Tesseract-OCR.
//
// Plain standard C++ so that it builds for Windows too; there it splits the
// raw command line as NSIS does, so an unquoted "/D=C:\a b" stays one
// argument.
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#endif

namespace fs = std::filesystem;

namespace {

fs::path from_utf8(const std::string& s) {
    return fs::path(std::u8string(s.begin(), s.end()));
}

#ifdef _WIN32
std::string narrow(const std::wstring& w) {
    if (w.empty()) return {};
    int n = WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), nullptr, 0, nullptr, nullptr);
    std::string s(static_cast<size_t>(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), s.data(), n, nullptr, nullptr);
    return s;
}

// The program's own path, then its options as NSIS reads them: split at
// spaces, except that "/D=" takes the rest of the line.
std::vector<std::string> command_line() {
    std::wstring line = GetCommandLineW();
    size_t i = 0;
    if (i < line.size() && line[i] == L'"') {
        i = line.find(L'"', 1);
        i = i == std::wstring::npos ? line.size() : i + 1;
    } else {
        while (i < line.size() && line[i] != L' ') ++i;
    }
    wchar_t self[32768];
    DWORD n = GetModuleFileNameW(nullptr, self, 32768);
    std::vector<std::string> args{narrow(std::wstring(self, n))};
    while (i < line.size()) {
        while (i < line.size() && line[i] == L' ') ++i;
        if (i >= line.size()) break;
        if (line.compare(i, 3, L"/D=") == 0) {
            args.push_back(narrow(line.substr(i)));
            break;
        }
        size_t end = line.find(L' ', i);
        if (end == std::wstring::npos) end = line.size();
        args.push_back(narrow(line.substr(i, end - i)));
        i = end;
    }
    return args;
}
#endif

// The last seven bytes of the program's own file ("install", "peruser").
std::string last_word(const fs::path& self) {
    std::ifstream in(self, std::ios::binary | std::ios::ate);
    const std::streamoff length = 7;
    auto size = static_cast<std::streamoff>(in.tellg());
    if (!in || size < length) return {};
    in.seekg(size - length);
    std::string tail(static_cast<size_t>(length), '\0');
    in.read(tail.data(), static_cast<std::streamsize>(tail.size()));
    return tail;
}

fs::path per_user_folder() {
#ifdef _WIN32
    const wchar_t* root = _wgetenv(L"LOCALAPPDATA");
#else
    const char* root = std::getenv("LOCALAPPDATA");
#endif
    if (root == nullptr || root[0] == 0) return {};
    return fs::path(root) / "Programs" / "Tesseract-OCR";
}

}  // namespace

int main(int argc, char** argv) {
#ifdef _WIN32
    (void)argc;
    (void)argv;
    std::vector<std::string> args = command_line();
#else
    std::vector<std::string> args(argv, argv + argc);
#endif
    fs::path folder;
    for (size_t i = 1; i < args.size(); ++i)
        if (args[i].rfind("/D=", 0) == 0) folder = from_utf8(args[i].substr(3));
    if (folder.empty()) return 2;

    std::ofstream record(fs::path(folder.native() + fs::path(".args").native()), std::ios::binary);
    for (size_t i = 1; i < args.size(); ++i) record << args[i] << '\n';
    if (!record) return 3;

    const std::string word = last_word(from_utf8(args[0]));
    fs::path target = word == "install" ? folder : word == "peruser" ? per_user_folder() : fs::path();
    if (!target.empty()) {
        std::error_code ec;
        fs::create_directories(target / "tessdata", ec);
#ifdef _WIN32
        std::ofstream(target / "tesseract.exe");
#else
        std::ofstream(target / "tesseract");
#endif
        std::ofstream(target / "tessdata" / "eng.traineddata");
    }
    return 0;
}
