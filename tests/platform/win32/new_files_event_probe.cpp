// Ctrl-C while a run writes two new files at once (the full list a chain of
// diffs makes and the short list cut from it), in wine: the console event's
// handler, run on a thread of its own as the system runs it, removes both,
// and the process then ends as the default handler ends it.
//   new_files_event_probe        makes the files in a child and checks
//   new_files_event_probe child  makes them and takes the event
// Exit status 0 where nothing of the child's is left.
#include <windows.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "internal.h"
#include "platform.h"

namespace {

constexpr char folder[] = "new_files_event";

DWORD WINAPI deliver_ctrl_c(void*) { return platform::win32::on_console_event(CTRL_C_EVENT) ? 1 : 0; }

int child() {
    for (const char* name : {"new_files_event\\NODELIST.115", "new_files_event\\SHORT.115"}) {
        platform::OutputStatus status{};
        platform::Output* output = platform::create_output(platform::TextView(name, std::strlen(name)), 0, status);
        if (output == nullptr || !platform::write_output(output, "Zone,1,Z,T,O,1,300\n")) return 3;
    }
    HANDLE event = ::CreateThread(nullptr, 0, deliver_ctrl_c, nullptr, 0, nullptr);
    if (event == nullptr) return 3;
    ::WaitForSingleObject(event, INFINITE);
    ::ExitProcess(STATUS_CONTROL_C_EXIT);
}

// The files in the folder: told where `tell`, else removed.
int left_files(bool tell) {
    int left = 0;
    WIN32_FIND_DATAA found;
    const HANDLE search = ::FindFirstFileA((std::string(folder) + "\\*").c_str(), &found);
    if (search == INVALID_HANDLE_VALUE) return 0;
    do {
        if ((found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) continue;
        ++left;
        if (tell) {
            std::printf("FAIL: %s left\n", found.cFileName);
        } else {
            ::DeleteFileA((std::string(folder) + "\\" + found.cFileName).c_str());
        }
    } while (::FindNextFileA(search, &found));
    ::FindClose(search);
    return left;
}

}  // namespace

int main(int argc, char* argv[]) {
    if (argc == 2 && std::string(argv[1]) == "child") return child();
    ::CreateDirectoryA(folder, nullptr);
    left_files(false);  // an earlier probe's
    char self[MAX_PATH];
    if (::GetModuleFileNameA(nullptr, self, sizeof self) == 0) return 2;
    std::string line = std::string("\"") + self + "\" child";
    STARTUPINFOA start{};
    start.cb = sizeof start;
    PROCESS_INFORMATION process{};
    if (!::CreateProcessA(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &start, &process))
        return 2;
    ::WaitForSingleObject(process.hProcess, INFINITE);
    DWORD status = 0;
    ::GetExitCodeProcess(process.hProcess, &status);
    ::CloseHandle(process.hProcess);
    ::CloseHandle(process.hThread);
    if (status != STATUS_CONTROL_C_EXIT) {
        std::printf("FAIL: the child ended with %lu\n", static_cast<unsigned long>(status));
        return 1;
    }
    return left_files(true) == 0 ? 0 : 1;
}
