// The operating system on Windows: the C runtime's descriptors, the wide
// command line, and the console for the pause.
#include <conio.h>
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <windows.h>
// After windows.h, which it needs.
#include <shellapi.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>

#include "platform.hpp"

namespace kovrel::platform {
namespace {

std::string to_utf8(const wchar_t* wide) {
    const int size = ::WideCharToMultiByte(CP_UTF8, 0, wide, -1, nullptr, 0, nullptr, nullptr);
    if (size <= 1) return {};
    std::string text(static_cast<std::size_t>(size - 1), '\0');
    ::WideCharToMultiByte(CP_UTF8, 0, wide, -1, text.data(), size, nullptr, nullptr);
    return text;
}

std::wstring from_utf8(const char* text) {
    const int size = ::MultiByteToWideChar(CP_UTF8, 0, text, -1, nullptr, 0);
    if (size <= 1) return {};
    std::wstring wide(static_cast<std::size_t>(size - 1), L'\0');
    ::MultiByteToWideChar(CP_UTF8, 0, text, -1, wide.data(), size);
    return wide;
}

// A console, as opposed to a file, a pipe or the NUL device (which the C
// runtime's _isatty takes for a terminal too).
bool is_console(DWORD which) {
    const HANDLE handle = ::GetStdHandle(which);
    DWORD mode = 0;
    return handle != nullptr && handle != INVALID_HANDLE_VALUE && ::GetConsoleMode(handle, &mode) != 0;
}

// Writes `data` with each "\n" as CR LF: 0, or the error number.
int write_text(int fd, std::string_view data) {
    std::string block;
    block.reserve(data.size() + data.size() / 16);
    for (const char c : data) {
        if (c == '\n') block.push_back('\r');
        block.push_back(c);
    }
    std::string_view rest = block;
    while (!rest.empty()) {
        const unsigned int chunk = rest.size() > INT_MAX ? INT_MAX : static_cast<unsigned int>(rest.size());
        const int n = ::_write(fd, rest.data(), chunk);
        if (n < 0) return errno;
        rest.remove_prefix(static_cast<std::size_t>(n));
    }
    return 0;
}

std::string reason(int error) { return std::generic_category().message(error != 0 ? error : EIO); }

std::string last_error_reason() { return std::system_category().message(static_cast<int>(::GetLastError())); }

// The whole of `bytes` into the file `wide` names, opened as it is.
std::string write_into(const wchar_t* wide, std::string_view bytes) {
    const int fd = ::_wopen(wide, _O_WRONLY | _O_CREAT | _O_TRUNC | _O_BINARY, _S_IREAD | _S_IWRITE);
    if (fd < 0) return reason(errno);
    int error = 0;
    while (!bytes.empty() && error == 0) {
        const unsigned int chunk = bytes.size() > INT_MAX ? INT_MAX : static_cast<unsigned int>(bytes.size());
        const int n = ::_write(fd, bytes.data(), chunk);
        if (n < 0)
            error = errno;
        else
            bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    if (::_close(fd) != 0 && error == 0) error = errno;
    return error == 0 ? "" : reason(error);
}

bool input_ended = false;

// The ROM file's descriptor: the pause must never read from it. With
// standard input closed, the ROM can be opened as descriptor 0.
int data_fd = -1;

}  // namespace

void prepare_standard_streams() {
    // The descriptors carry the bytes as they are: line ends are written as
    // CR LF by write_text, and the pause takes exactly one byte of a file.
    for (int fd = 0; fd <= 2; ++fd) ::_setmode(fd, _O_BINARY);
}

std::vector<std::string> arguments(int argc, char** argv) {
    int count = 0;
    wchar_t** wide = ::CommandLineToArgvW(::GetCommandLineW(), &count);
    if (wide == nullptr) return {argv, argv + argc};
    std::vector<std::string> words;
    for (int i = 0; i < count; ++i) words.push_back(to_utf8(wide[i]));
    ::LocalFree(static_cast<HLOCAL>(wide));
    return words;
}

input_file::~input_file() {
    if (fd_ >= 0) ::_close(fd_);
}

bool input_file::open(const char* name) {
    const std::wstring wide = from_utf8(name);
    fd_ = ::_wopen(wide.c_str(), _O_RDONLY | _O_BINARY);
    error_ = fd_ < 0 ? errno : 0;
    // Windows refuses a folder as it refuses a file the user may not read:
    // say which it was.
    const DWORD attributes = ::GetFileAttributesW(wide.c_str());
    if (fd_ < 0 && error_ == EACCES && attributes != INVALID_FILE_ATTRIBUTES &&
        (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0)
        error_ = EISDIR;
    if (fd_ < 0) return false;
    data_fd = fd_;
    struct _stat64 status {};
    if (::_fstat64(fd_, &status) == 0 && (status.st_mode & _S_IFMT) == _S_IFREG)
        size_ = static_cast<std::uint64_t>(status.st_size);
    return true;
}

long input_file::read(std::uint8_t* into, std::size_t size) {
    const unsigned int chunk = size > INT_MAX ? INT_MAX : static_cast<unsigned int>(size);
    const int n = ::_read(fd_, into, chunk);
    if (n < 0) {
        error_ = errno;
        return -1;
    }
    return n;
}

bool input_file::seek(std::uint64_t position) {
    if (position > static_cast<std::uint64_t>(LLONG_MAX)) return false;
    return ::_lseeki64(fd_, static_cast<long long>(position), SEEK_SET) != -1;
}

std::string write_file(const std::string& path, std::string_view bytes) {
    const std::wstring wide = from_utf8(path.c_str());
    const DWORD attributes = ::GetFileAttributesW(wide.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) return reason(EISDIR);
    // A device (NUL, CON, a serial port) or a pipe is written into; only a
    // file on a disk is replaced.
    const HANDLE probe = ::CreateFileW(wide.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                       OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (probe != INVALID_HANDLE_VALUE) {
        const DWORD type = ::GetFileType(probe);
        ::CloseHandle(probe);
        if (type != FILE_TYPE_DISK) return write_into(wide.c_str(), bytes);
        if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY) != 0) return reason(EACCES);
    }
    const std::size_t slash = wide.find_last_of(L"/\\");
    const std::wstring folder = slash == std::wstring::npos ? std::wstring(L".") : wide.substr(0, slash + 1);
    // A name of its own beside the file, made by the system, so that runs
    // at once never share one.
    wchar_t temporary[MAX_PATH + 1] = {};
    if (::GetTempFileNameW(folder.c_str(), L"kvm", 0, temporary) == 0) return last_error_reason();
    std::string why = write_into(temporary, bytes);
    // While another program (another run writing the same file, a virus
    // scanner) has the file open for a moment, Windows refuses to replace
    // it: try again for up to half a second before giving up.
    for (int tries = 0; why.empty(); ++tries) {
        if (::MoveFileExW(temporary, wide.c_str(), MOVEFILE_REPLACE_EXISTING) != 0) break;
        const DWORD error = ::GetLastError();
        if (tries == 50 || (error != ERROR_ACCESS_DENIED && error != ERROR_SHARING_VIOLATION)) {
            why = last_error_reason();
            break;
        }
        ::Sleep(10);
    }
    if (!why.empty()) ::DeleteFileW(temporary);
    return why;
}

cpu_reading read_cpus() { return {}; }

unsigned spare_cores(const cpu_reading*) { return std::thread::hardware_concurrency(); }

int write_stdout(std::span<const std::string_view> texts) {
    for (const std::string_view text : texts) {
        if (const int error = write_text(1, text); error != 0) return error;
    }
    return 0;
}

void write_stderr(std::string_view text) { write_text(2, text); }

int write_stdout_bytes(std::string_view bytes) {
    while (!bytes.empty()) {
        const unsigned int chunk = bytes.size() > INT_MAX ? INT_MAX : static_cast<unsigned int>(bytes.size());
        const int n = ::_write(1, bytes.data(), chunk);
        if (n < 0) return errno;
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return 0;
}

bool stdout_is_terminal() { return is_console(STD_OUTPUT_HANDLE); }

bool stderr_shares_stdout() {
    if (is_console(STD_OUTPUT_HANDLE) && is_console(STD_ERROR_HANDLE)) return true;
    BY_HANDLE_FILE_INFORMATION out{};
    BY_HANDLE_FILE_INFORMATION err{};
    return ::GetFileInformationByHandle(::GetStdHandle(STD_OUTPUT_HANDLE), &out) != 0 &&
           ::GetFileInformationByHandle(::GetStdHandle(STD_ERROR_HANDLE), &err) != 0 &&
           out.dwVolumeSerialNumber == err.dwVolumeSerialNumber && out.nFileIndexHigh == err.nFileIndexHigh &&
           out.nFileIndexLow == err.nFileIndexLow;
}

// The simple way: one block at a time, or line by line at a console.
output_shape prepare_stdout() { return {.line_buffered = is_console(STD_OUTPUT_HANDLE)}; }

bool wait_for_key() {
    if (input_ended) return false;
    // Where standard input is the ROM itself, keys come from the console,
    // as _getch reads them whatever standard input is; without a console,
    // the pauses do not wait.
    const bool input_is_rom = data_fd == 0;
    if (is_console(STD_INPUT_HANDLE) || (input_is_rom && ::GetConsoleWindow() != nullptr)) {
        // Without echo and without Enter. Ctrl-C is no key to _getch: it
        // stays with the console, whose default ends the process.
        ::_getch();
        return true;
    }
    unsigned char key = 0;
    input_ended = input_is_rom || ::_read(0, &key, 1) != 1;
    return !input_ended;
}

// _getch leaves the console's modes as they were: nothing to put back.
void release_terminal() {}

run_cost read_thread_cost() {
    FILETIME created{};
    FILETIME ended{};
    FILETIME kernel{};
    FILETIME user{};
    double cpu = 0;
    if (GetThreadTimes(GetCurrentThread(), &created, &ended, &kernel, &user) != 0) {
        const auto seconds = [](const FILETIME& t) {  // in units of 100 ns
            return static_cast<double>((static_cast<unsigned long long>(t.dwHighDateTime) << 32) | t.dwLowDateTime) /
                   1e7;
        };
        cpu = seconds(kernel) + seconds(user);
    }
    const auto wall = std::chrono::steady_clock::now().time_since_epoch();
    return {std::chrono::duration<double>(wall).count(), cpu};
}

}  // namespace kovrel::platform
