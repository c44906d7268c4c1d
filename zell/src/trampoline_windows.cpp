/*
 * Runs another executable in place of this process on Windows: it starts the candidate with the
 * same arguments, waits for it to end and gives back its exit code. Text is UTF-8 outside and
 * UTF-16 at the system calls, so the command line, environment and error messages pass through two
 * small converters. The child gets a copy of this environment with the guard variable set, and
 * inheritable duplicates of the standard streams. An attribute list names those duplicates, and
 * both it and the vector it points into must live until the process has been created.
 */
#include "environment.hpp"
#include "trampoline.hpp"

#include <platform/text.hpp>
#include <platform/windows_command_line.hpp>

#include <windows.h>

#include <array>
#include <memory>
#include <string_view>
#include <vector>

namespace zell {
namespace {

std::wstring widen(std::string_view utf8) {
    // The conversion call treats a length of zero as an error, so empty text is answered before
    // it.
    if (utf8.empty()) {
        return {};
    }
    // A first call without a buffer only measures. Since the byte count is passed, no terminator
    // is counted: the two bytes C3 A9 give a length of 1, and the second call fills exactly that.
    const int length =
        ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
    std::wstring wide(static_cast<std::size_t>(length), L'\0');
    ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), wide.data(),
                          length);
    return wide;
}

std::string narrow(std::wstring_view wide) {
    if (wide.empty()) {
        return {};
    }
    const int length = ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()),
                                             nullptr, 0, nullptr, nullptr);
    std::string utf8(static_cast<std::size_t>(length), '\0');
    ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), utf8.data(),
                          length, nullptr, nullptr);
    return utf8;
}

std::string describe_error(DWORD code) {
    LPWSTR buffer = nullptr;
    // With ALLOCATE_BUFFER the system allocates the text and stores its address through the cast
    // pointer, so the result must go to LocalFree. IGNORE_INSERTS leaves placeholders such as %1
    // alone, as no arguments are passed for them.
    const DWORD length = ::FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, code, 0, reinterpret_cast<LPWSTR>(&buffer), 0, nullptr);
    std::wstring text(buffer != nullptr ? buffer : L"", length);
    ::LocalFree(buffer);
    while (!text.empty() && (text.back() == L'\n' || text.back() == L'\r' || text.back() == L' ')) {
        text.pop_back();
    }
    const std::string message = narrow(text);
    return (message.empty() ? std::string("error") : message) + " (" + std::to_string(code) + ")";
}

struct HandleCloser {
    void operator()(HANDLE handle) const noexcept { ::CloseHandle(handle); }
};
using UniqueHandle = std::unique_ptr<void, HandleCloser>;

struct EnvironmentStringsFreer {
    void operator()(wchar_t* block) const noexcept { ::FreeEnvironmentStringsW(block); }
};

struct AttributeListDeleter {
    void operator()(LPPROC_THREAD_ATTRIBUTE_LIST list) const noexcept {
        ::DeleteProcThreadAttributeList(list);
        // The bytes came from new unsigned char[], so they go back through the same type, and only
        // after the list in them has been torn down.
        delete[] reinterpret_cast<unsigned char*>(list);
    }
};
using UniqueAttributeList = std::unique_ptr<_PROC_THREAD_ATTRIBUTE_LIST, AttributeListDeleter>;

// This process's environment block with the guard variable set to 1.
std::wstring guarded_environment_block() {
    const std::wstring guard_name = widen(trampoline_guard_variable);
    std::wstring block;
    const std::unique_ptr<wchar_t, EnvironmentStringsFreer> strings(::GetEnvironmentStringsW());
    // The block is a run of null-terminated strings closed by an empty one, so each step skips the
    // text and its terminator.
    for (const wchar_t* entry = strings.get(); entry != nullptr && *entry != L'\0';) {
        const std::wstring_view text(entry);
        // Names compare without regard to case on Windows; "=C:" style entries start with '='.
        const bool is_guard =
            text.size() > guard_name.size() && text[guard_name.size()] == L'=' &&
            ::CompareStringOrdinal(text.data(), static_cast<int>(guard_name.size()),
                                   guard_name.data(), static_cast<int>(guard_name.size()),
                                   TRUE) == CSTR_EQUAL;
        if (!is_guard) {
            block.append(text);
            block.push_back(L'\0');
        }
        entry += text.size() + 1;
    }
    block.append(guard_name);
    block.append(L"=1");
    block.push_back(L'\0');
    block.push_back(L'\0');
    return block;
}

// Inheritable duplicates of the standard handles: only these reach the candidate.
struct InheritedStreams {
    // Both arrays are indexed input, output, error. A stream that is missing or could not be
    // duplicated stays null in both.
    std::array<UniqueHandle, 3> owned;
    std::array<HANDLE, 3> handles{};
};

InheritedStreams inheritable_standard_streams() {
    InheritedStreams streams;
    const std::array<DWORD, 3> ids{STD_INPUT_HANDLE, STD_OUTPUT_HANDLE, STD_ERROR_HANDLE};
    const HANDLE self = ::GetCurrentProcess();
    for (std::size_t i = 0; i < ids.size(); ++i) {
        const HANDLE original = ::GetStdHandle(ids[i]);
        if (original == nullptr || original == INVALID_HANDLE_VALUE) {
            continue;
        }
        HANDLE duplicate = nullptr;
        if (::DuplicateHandle(self, original, self, &duplicate, 0, TRUE, DUPLICATE_SAME_ACCESS)) {
            streams.owned[i].reset(duplicate);
            streams.handles[i] = duplicate;
        }
    }
    return streams;
}

// Gives null when the list cannot be set up. The list keeps a pointer to the elements of handles
// rather than a copy, so the vector must neither grow nor go away while the list is in use.
UniqueAttributeList handle_list_attribute(std::vector<HANDLE>& handles) {
    // The first call is expected to fail: it only reports how many bytes a list with one attribute
    // takes.
    SIZE_T size = 0;
    ::InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
    auto* storage = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(new unsigned char[size]);
    if (!::InitializeProcThreadAttributeList(storage, 1, 0, &size)) {
        delete[] reinterpret_cast<unsigned char*>(storage);
        return nullptr;
    }
    UniqueAttributeList list(storage);
    if (!::UpdateProcThreadAttribute(list.get(), 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST,
                                     handles.data(), handles.size() * sizeof(HANDLE), nullptr,
                                     nullptr)) {
        return nullptr;
    }
    return list;
}

}  // namespace

// Absent means that no process was created; a number means one was, and is its exit code or, if
// waiting for it failed, 1.
std::optional<int> hand_over(const std::filesystem::path& candidate,
                             std::span<const std::string> arguments, std::ostream& err) {
    std::vector<std::string> argv;
    argv.reserve(arguments.size() + 1);
    argv.push_back(platform::path_to_utf8(candidate));
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    std::wstring command_line = widen(platform::windows_command_line(argv));
    std::wstring environment = guarded_environment_block();

    InheritedStreams streams = inheritable_standard_streams();
    std::vector<HANDLE> inherited;
    for (const HANDLE handle : streams.handles) {
        if (handle != nullptr) {
            inherited.push_back(handle);
        }
    }

    STARTUPINFOEXW startup{};
    startup.StartupInfo.cb = sizeof(STARTUPINFOW);
    startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
    startup.StartupInfo.hStdInput = streams.handles[0];
    startup.StartupInfo.hStdOutput = streams.handles[1];
    startup.StartupInfo.hStdError = streams.handles[2];
    DWORD flags = CREATE_UNICODE_ENVIRONMENT;
    // Limit inheritance to the three streams. Should the list be unavailable, the streams still
    // matter more than keeping other inheritable handles from the candidate.
    const UniqueAttributeList attributes =
        inherited.empty() ? nullptr : handle_list_attribute(inherited);
    if (attributes) {
        // The larger size and the flag go together: they tell the system that an attribute list
        // follows the plain startup fields.
        startup.StartupInfo.cb = sizeof(startup);
        startup.lpAttributeList = attributes.get();
        flags |= EXTENDED_STARTUPINFO_PRESENT;
    }
    const BOOL inherit = inherited.empty() ? FALSE : TRUE;

    // Text still buffered here would otherwise appear after the candidate's own output.
    err.flush();
    PROCESS_INFORMATION process{};
    if (!::CreateProcessW(candidate.c_str(), command_line.data(), nullptr, nullptr, inherit, flags,
                          environment.data(), nullptr, &startup.StartupInfo, &process)) {
        err << "trampoline spawn failed: " << describe_error(::GetLastError()) << '\n';
        err.flush();
        return std::nullopt;
    }
    const UniqueHandle process_handle(process.hProcess);
    const UniqueHandle thread_handle(process.hThread);
    // The candidate owns the streams now; these copies are no longer needed here.
    for (UniqueHandle& owned : streams.owned) {
        owned.reset();
    }
    DWORD exit_code = 1;
    if (::WaitForSingleObject(process.hProcess, INFINITE) != WAIT_OBJECT_0 ||
        !::GetExitCodeProcess(process.hProcess, &exit_code)) {
        err << "zell: lost track of " << platform::path_to_utf8(candidate) << ": "
            << describe_error(::GetLastError()) << '\n';
        return 1;
    }
    // Exit codes are unsigned here, so a crash code such as 0xC0000005 comes out as the negative
    // int -1073741819.
    return static_cast<int>(exit_code);
}

}  // namespace zell
