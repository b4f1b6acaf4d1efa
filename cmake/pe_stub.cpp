// The post-link step of the DOS programs: makes an MZ program of a DOS
// image (pelvdos itself), or puts it at the head of the 32-bit program as
// its DOS stub.
//
//   pe_stub DOS.COM OUT.EXE            the DOS part alone, as an MZ program
//   pe_stub DOS.COM OUT.EXE IN.EXE     the same at the head of the PE file IN.EXE
//
// GNU ld cannot take a stub of this size: the headers that the system maps
// must end before the first section (4 KiB in), and the DOS part is larger.
// So the PE headers go inside the MZ header, right after its 64 bytes
// (e_lfanew 0x40), where DOS never looks; the DOS load module follows, and
// the sections follow that, their file offsets moved by as much. DOS loads
// only the MZ program; the system maps only the headers and the sections.
//
// The load module is the image, laid out as a .COM is: CS points at the PSP
// (0xFFF0 paragraphs from the load segment, which is 0x10 paragraphs past
// it) and IP is 0x100. Unlike a .COM it may pass 64 KiB (the code fills
// the PSP's segment, the data follow in a segment of their own), so the
// first stack lies past the module, where nothing of the image is; the
// program then sets up its own.
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<unsigned char>;

Bytes read_all(const char* name) {
    std::ifstream in(name, std::ios::binary);
    if (!in) throw std::runtime_error(std::string("cannot read ") + name);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void write_all(const char* name, const Bytes& bytes) {
    std::ofstream out(name, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    if (!out) throw std::runtime_error(std::string("cannot write ") + name);
}

uint32_t get(const Bytes& b, size_t at, int size) {
    if (at + static_cast<size_t>(size) > b.size()) throw std::runtime_error("truncated PE file");
    uint32_t value = 0;
    for (int i = size - 1; i >= 0; --i) value = (value << 8) | b[at + static_cast<size_t>(i)];
    return value;
}

void put(Bytes& b, size_t at, int size, uint32_t value) {
    for (int i = 0; i < size; ++i) b[at + static_cast<size_t>(i)] = static_cast<unsigned char>(value >> (8 * i));
}

size_t align(size_t value, size_t to) { return (value + to - 1) / to * to; }

constexpr size_t mz_header_size = 0x40;
constexpr size_t segment_bytes = 0x10000;
constexpr size_t psp_bytes = 0x100;
constexpr uint32_t first_stack = 0x200;

// An MZ program whose header holds `inside` after its 64 bytes and whose
// load module is the .COM image.
Bytes make_mz(const Bytes& com, const Bytes& inside) {
    if (com.size() > 2 * segment_bytes - psp_bytes) throw std::runtime_error("the DOS image is too large");
    const size_t header = align(mz_header_size + inside.size(), 16);
    Bytes mz(header, 0);
    std::copy(inside.begin(), inside.end(), mz.begin() + mz_header_size);
    mz.insert(mz.end(), com.begin(), com.end());
    const size_t total = mz.size();
    const size_t module_paragraphs = align(com.size(), 16) / 16;
    mz[0] = 'M';
    mz[1] = 'Z';
    put(mz, 0x02, 2, static_cast<uint32_t>(total % 512));          // bytes in the last page
    put(mz, 0x04, 2, static_cast<uint32_t>(align(total, 512) / 512));  // pages
    put(mz, 0x06, 2, 0);                                          // no relocations
    put(mz, 0x08, 2, static_cast<uint32_t>(header / 16));          // header paragraphs
    // Memory past the load module: the first stack's at least; the program
    // sizes its memory itself.
    put(mz, 0x0A, 2, first_stack / 16);
    put(mz, 0x0C, 2, 0xFFFF);
    put(mz, 0x0E, 2, static_cast<uint32_t>(module_paragraphs));  // SS: past the module
    put(mz, 0x10, 2, first_stack - 2);                           // SP
    put(mz, 0x14, 2, 0x0100);  // IP
    put(mz, 0x16, 2, 0xFFF0);  // CS: the PSP
    put(mz, 0x18, 2, static_cast<uint32_t>(mz_header_size));  // relocation table (empty)
    return mz;
}

// PE offsets used here.
constexpr size_t coff_sections = 4 + 2, coff_symbols = 4 + 8, coff_optional_size = 4 + 16, coff_end = 4 + 20;
constexpr size_t opt_file_alignment = 36, opt_size_of_headers = 60, opt_checksum = 64, opt_directories = 96;
constexpr size_t section_size = 40, sec_raw_pointer = 20, sec_relocations = 24, sec_line_numbers = 28;

// The image checksum that the system checks on drivers and that tools
// report: the file's 16-bit little-endian words added with the carry folded
// back in (the checksum field itself counting as 0), then the file's length.
uint32_t pe_checksum(const Bytes& file) {
    uint32_t sum = 0;
    for (size_t i = 0; i < file.size(); i += 2) {
        sum += file[i] | (i + 1 < file.size() ? file[i + 1] << 8 : 0);
        sum = (sum & 0xFFFF) + (sum >> 16);
    }
    return ((sum & 0xFFFF) + (sum >> 16)) + static_cast<uint32_t>(file.size());
}

Bytes attach(const Bytes& com, const Bytes& pe) {
    if (get(pe, 0, 2) != 0x5A4D) throw std::runtime_error("not an MZ file");
    const size_t old_lfanew = get(pe, 0x3C, 4);
    if (get(pe, old_lfanew, 4) != 0x00004550) throw std::runtime_error("no PE signature");
    const size_t sections = get(pe, old_lfanew + coff_sections, 2);
    const size_t optional_size = get(pe, old_lfanew + coff_optional_size, 2);
    const size_t headers_size = coff_end + optional_size + sections * section_size;
    Bytes headers(pe.begin() + static_cast<long>(old_lfanew),
                  pe.begin() + static_cast<long>(old_lfanew + headers_size));
    const size_t opt = coff_end;
    if (get(headers, opt, 2) != 0x10B) throw std::runtime_error("not a 32-bit PE file");
    // File offsets that this step does not move: a certificate table or a
    // debug directory (the build strips the program, which leaves none).
    for (size_t directory : {4u, 6u})
        if (get(headers, opt + opt_directories + directory * 8 + 4, 4) != 0)
            throw std::runtime_error("the PE file has a certificate table or debug directory");
    const size_t file_alignment = get(headers, opt + opt_file_alignment, 4);
    const size_t table = opt + optional_size;

    size_t old_data = pe.size();
    for (size_t s = 0; s < sections; ++s) {
        const size_t raw = get(headers, table + s * section_size + sec_raw_pointer, 4);
        if (raw != 0 && raw < old_data) old_data = raw;
    }
    Bytes mz = make_mz(com, Bytes(headers_size, 0));
    const size_t new_data = align(mz.size(), file_alignment);
    const auto moved = [&](size_t at) {
        const uint32_t offset = get(headers, at, 4);
        if (offset != 0) put(headers, at, 4, static_cast<uint32_t>(offset - old_data + new_data));
    };
    for (size_t s = 0; s < sections; ++s)
        for (size_t field : {sec_raw_pointer, sec_relocations, sec_line_numbers}) moved(table + s * section_size + field);
    moved(coff_symbols);
    put(headers, opt + opt_size_of_headers, 4, static_cast<uint32_t>(align(mz_header_size + headers_size, file_alignment)));
    put(headers, opt + opt_checksum, 4, 0);  // computed over the whole file below

    std::copy(headers.begin(), headers.end(), mz.begin() + mz_header_size);
    put(mz, 0x3C, 4, static_cast<uint32_t>(mz_header_size));
    mz.resize(new_data, 0);
    mz.insert(mz.end(), pe.begin() + static_cast<long>(old_data), pe.end());
    put(mz, mz_header_size + opt + opt_checksum, 4, pe_checksum(mz));
    return mz;
}

}  // namespace

int main(int argc, char* argv[]) {
    if (argc != 3 && argc != 4) {
        std::fprintf(stderr, "usage: %s DOS.COM OUT.EXE [IN.EXE]\n", argv[0]);
        return 2;
    }
    try {
        const Bytes com = read_all(argv[1]);
        write_all(argv[2], argc == 3 ? make_mz(com, Bytes()) : attach(com, read_all(argv[3])));
    } catch (const std::exception& e) {
        std::fprintf(stderr, "pe_stub: %s\n", e.what());
        return 1;
    }
    return 0;
}
