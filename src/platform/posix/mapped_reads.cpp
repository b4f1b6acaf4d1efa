// Lists can be read through windows of the file mapped read-only
// (use_mapped_reads), where the kernel sets up and drops a window's pages
// for less than read() costs to copy them out of the cache; on the kernels
// measured last it did not, and files are read with read().
//
// A file cut short under a window raises SIGBUS at the first byte past its
// new end. The handler maps zero pages over the rest of that window and
// marks it cut; the read that met the zeros then fails, so nothing read
// from a file shrinking under the run is taken as good.
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>

#include "hooks.h"
#include "internal.h"

namespace platform::posix {
namespace {

// A file smaller than one window is read: mapping it costs more than one
// read there.
size_t window_size = mapped_window_default;

constexpr const char* cut_short = "the file was cut short while it was read";

// The list, a chain of diffs and a control file may be read at once; a
// file that finds no free slot is read.
WindowSlot slots[diff_chain_max + 4];

uintptr_t page_size = 4096;
struct sigaction earlier_bus_action {};

void on_bus_error(int, siginfo_t* info, void*) {
    char* const at = static_cast<char*>(info->si_addr);
    for (WindowSlot& slot : slots) {
        char* const base = slot.base.load();
        const size_t size = slot.size.load();
        if (base == nullptr || at < base || at >= base + size) continue;
        char* const from = reinterpret_cast<char*>(reinterpret_cast<uintptr_t>(at) & ~(page_size - 1));
        const size_t rest = static_cast<size_t>(base + size - from);
        if (::mmap(from, rest, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1, 0) == MAP_FAILED) break;
        slot.cut.store(true);
        return;  // the read goes on over zeros
    }
    // No window's: the fault is the program's own, and ends it as it would
    // have without this handler (a fault comes again as the handler
    // returns; a signal sent is sent again).
    ::sigaction(SIGBUS, &earlier_bus_action, nullptr);
    if (info->si_code <= 0) ::raise(SIGBUS);
}

bool catch_bus_errors() {
    static bool caught = false;
    if (caught) return true;
    const long page = ::sysconf(_SC_PAGESIZE);
    if (page <= 0) return false;
    page_size = static_cast<uintptr_t>(page);
    struct sigaction action {};
    action.sa_sigaction = on_bus_error;
    action.sa_flags = SA_SIGINFO;
    sigemptyset(&action.sa_mask);
    if (::sigaction(SIGBUS, &action, &earlier_bus_action) != 0) return false;
    caught = true;
    return true;
}

WindowSlot* free_slot() {
    for (WindowSlot& slot : slots)
        if (!slot.taken) return &slot;
    return nullptr;
}

// What the file holds now of the bytes mapped of it so far. A file cut
// inside a page raises no bus error there: the page's rest reads as zeros.
enum class Held { all, fewer, unknown };  // unknown: fstat failed, errno tells why

Held mapped_bytes_held(File& file) {
    struct stat info {};
    if (::fstat(file.fd, &info) != 0) return Held::unknown;
    return static_cast<uint64_t>(info.st_size) >= file.mapped.next ? Held::all : Held::fewer;
}

bool still_whole(File& file) {
    switch (mapped_bytes_held(file)) {
        case Held::all: return true;
        case Held::fewer: note_failure(cut_short); return false;
        default: note_failure(); return false;
    }
}

// Back to read(), from where the windows stopped.
Window read_on(File& file) {
    if (!release_mapping(file)) return Window::failed;
    if (::lseek(file.fd, static_cast<off_t>(file.mapped.next), SEEK_SET) < 0) {
        note_failure();
        return Window::failed;
    }
    return Window::read_on;
}

}  // namespace

void use_mapped_reads(size_t window) { window_size = window; }

void offer_mapping(File& file, const struct stat& info) {
    if (window_size == 0 || !S_ISREG(info.st_mode) || static_cast<uint64_t>(info.st_size) < window_size) return;
    WindowSlot* const slot = free_slot();
    if (slot == nullptr || !catch_bus_errors() || window_size % page_size != 0) return;
    slot->taken = true;
    file.mapped = MappedWindow{slot, 0, static_cast<uint64_t>(info.st_size), window_size};
}

bool note_cut(File& file) {
    if (!file.error) note_failure(cut_short);
    file.error = true;
    return true;
}

bool mapped_file_shrank(File& file) {
    return file.mapped.slot != nullptr && mapped_bytes_held(file) == Held::fewer && note_cut(file);
}

bool unmap_block(File& file) {
    WindowSlot* const slot = file.mapped.slot;
    char* const base = slot != nullptr ? slot->base.exchange(nullptr) : nullptr;
    if (base == nullptr) return true;
    ::munmap(base, slot->size.load());
    file.buffer.show_own();
    if (!slot->cut.exchange(false)) return true;
    note_failure(cut_short);
    return false;
}

Window next_window(File& file, size_t& got) {
    if (!unmap_block(file)) return Window::failed;
    MappedWindow& mapped = file.mapped;
    if (mapped.next >= mapped.end) return read_on(file);  // grown since, or at its end
    const uint64_t left = mapped.end - mapped.next;
    const size_t size = left < mapped.window ? static_cast<size_t>(left) : mapped.window;
    // Its pages set up at once: cheaper than a fault for every few of them.
    void* const at = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE | MAP_POPULATE, file.fd, static_cast<off_t>(mapped.next));
    if (at == MAP_FAILED) return read_on(file);  // no room to map: the same bytes by read()
    mapped.next += size;
    mapped.slot->size.store(size);
    mapped.slot->base.store(static_cast<char*>(at));
    file.buffer.show(static_cast<const char*>(at));
    got = size;
    return Window::shown;
}

bool release_mapping(File& file) {
    if (file.mapped.slot == nullptr) return true;
    const bool whole = still_whole(file);
    file.mapped.slot->taken = false;
    file.mapped.slot = nullptr;
    return whole;
}

}  // namespace platform::posix
