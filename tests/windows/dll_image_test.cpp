// Every plug-in DLL stands alone: its import table names only system DLLs
// (no C++, threads or OpenMP runtime DLL beside it), it has no delay-loaded
// imports, and its export table holds exactly the three entry symbols.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

// DLL names are matched without regard to case, as import tables spell them in either. The lambda
// takes unsigned char because std::tolower is undefined for negative values.
std::string lower(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return s;
}

// A PE32+ image read from its file: the tables are found through the data
// directories and the section table (addresses are image-relative).
class PeImage {
public:
    // Walks the headers in file order, each step finding the next. An early return leaves valid_
    // false, though fields read before it may already be set, so callers check valid() first.
    explicit PeImage(const fs::path& path) {
        std::ifstream in(path, std::ios::binary);
        bytes_.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        if (bytes_.size() < 0x40 || u16(0) != 0x5A4D) return;  // "MZ"
        const uint32_t pe = u32(0x3C);
        if (pe + 24 > bytes_.size() || u32(pe) != 0x00004550) return;  // "PE\0\0"
        machine_ = u16(pe + 4);
        const uint16_t sections = u16(pe + 6);
        const uint16_t optional_size = u16(pe + 20);
        // The signature takes 4 bytes and the file header 20, which puts the optional header at pe
        // + 24.
        const size_t optional = pe + 24;
        // The plain PE32 layout is refused because its data directories start at another offset
        // than the 112 used below.
        if (optional + optional_size > bytes_.size() || u16(optional) != 0x20B) return;  // PE32+
        const uint32_t directories = u32(optional + 108);
        for (uint32_t i = 0; i < directories && i < 16; ++i) {
            // Each entry is an address and a size of four bytes each: entry 1, the imports, is at
            // 120 and 124.
            directories_.push_back({u32(optional + 112 + 8 * i), u32(optional + 116 + 8 * i)});
        }
        // The section table starts where the optional header ends by its own stated size, with 40
        // bytes to a section.
        for (size_t s = 0, at = optional + optional_size; s < sections; ++s, at += 40) {
            if (at + 40 > bytes_.size()) return;
            // The size in memory and the size in the file can differ either way; the larger is
            // kept so that an address within either one is found.
            sections_.push_back({u32(at + 12), std::max(u32(at + 8), u32(at + 16)), u32(at + 20)});
        }
        valid_ = true;
    }

    bool valid() const { return valid_; }
    uint16_t machine() const { return machine_; }

    // Walks 20-byte descriptors until one without a name, which ends the table; the directory's
    // size is not used. An address that maps to no section stops the walk as well.
    std::vector<std::string> imported_dlls() const {
        std::vector<std::string> names;
        const Directory dir = directory(1);
        for (uint32_t at = dir.rva; dir.rva != 0; at += 20) {
            const size_t entry = offset(at);
            if (entry == 0 || entry + 20 > bytes_.size()) break;
            const uint32_t name = u32(entry + 12);
            if (name == 0) break;
            names.push_back(text(name));
        }
        return names;
    }

    std::vector<std::string> exported_names() const {
        std::vector<std::string> names;
        const Directory dir = directory(0);
        if (dir.rva == 0) return names;
        const size_t table = offset(dir.rva);
        if (table == 0 || table + 40 > bytes_.size()) return names;
        const uint32_t count = u32(table + 24);
        // The table holds an image address for the array of names, and each element is again an
        // image address, so both go through offset().
        const size_t pointers = offset(u32(table + 32));
        for (uint32_t i = 0; i < count && pointers != 0; ++i) {
            names.push_back(text(u32(pointers + 4 * i)));
        }
        return names;
    }

    // An image with too few directories to have entry 13 gives 0, the same as one with no
    // delay-loaded imports.
    uint32_t delay_import_size() const { return directory(13).size; }

private:
    struct Directory {
        uint32_t rva, size;
    };
    struct Section {
        uint32_t rva, size, raw;
    };

    // A read past the end gives 0 instead of failing. The bytes are copied because a field may sit
    // at an unaligned place, and they are taken in the machine's own order, little-endian as in
    // the format.
    uint16_t u16(size_t at) const {
        uint16_t v = 0;
        if (at + 2 <= bytes_.size()) std::memcpy(&v, bytes_.data() + at, 2);
        return v;
    }
    uint32_t u32(size_t at) const {
        uint32_t v = 0;
        if (at + 4 <= bytes_.size()) std::memcpy(&v, bytes_.data() + at, 4);
        return v;
    }
    Directory directory(size_t i) const {
        return i < directories_.size() ? directories_[i] : Directory{0, 0};
    }
    // Turns an image address into a file position: with a section at 0x1000 whose data starts at
    // 0x400 in the file, 0x1010 becomes 0x410. 0 means not found, as the file's own header is
    // there.
    size_t offset(uint32_t rva) const {
        for (const Section& s : sections_) {
            if (rva >= s.rva && rva < s.rva + s.size) return s.raw + (rva - s.rva);
        }
        return 0;
    }
    // Reads up to the terminating zero or the end of the file; an address outside the sections
    // gives an empty string.
    std::string text(uint32_t rva) const {
        std::string out;
        for (size_t at = offset(rva); at != 0 && at < bytes_.size() && bytes_[at] != '\0'; ++at) {
            out += bytes_[at];
        }
        return out;
    }

    std::vector<char> bytes_;
    bool valid_ = false;
    uint16_t machine_ = 0;
    std::vector<Directory> directories_;
    std::vector<Section> sections_;
};

std::vector<fs::path> plugin_files() {
    std::vector<fs::path> files;
    for (const fs::directory_entry& entry : fs::directory_iterator(MORVIK_PLUGIN_DIR)) {
        const std::string name = entry.path().filename().string();
        // rfind with position 0 can match at the start alone, so it tests for a prefix.
        if (entry.path().extension() == ".plugin" && name.rfind("MORVIK_", 0) == 0) {
            files.push_back(entry.path());
        }
    }
    // Directory order is unspecified; sorting keeps the order of the checks the same from run to
    // run.
    std::sort(files.begin(), files.end());
    return files;
}

TEST(PluginDll, EveryPluginIsAnX64DllWithOnlySystemImportsAndTheThreeExports) {
    // Written in lower case, because names go through lower() before the lookup.
    const std::set<std::string> system_dlls = {"kernel32.dll", "msvcrt.dll", "advapi32.dll",
                                               "user32.dll",   "ntdll.dll",  "ws2_32.dll"};
    const std::vector<fs::path> files = plugin_files();
    ASSERT_FALSE(files.empty());
    for (const fs::path& file : files) {
        SCOPED_TRACE(file.filename().string());
        const PeImage image(file);
        ASSERT_TRUE(image.valid());
        EXPECT_EQ(image.machine(), 0x8664);  // x86-64
        const std::vector<std::string> dlls = image.imported_dlls();
        // Without this, a reader that found no imports at all would pass the loop below.
        EXPECT_FALSE(dlls.empty());
        for (const std::string& dll : dlls) {
            EXPECT_TRUE(system_dlls.count(lower(dll)) == 1) << "imports " << dll;
        }
        EXPECT_EQ(image.delay_import_size(), 0u);
        std::vector<std::string> exports = image.exported_names();
        std::sort(exports.begin(), exports.end());
        // Listed in sorted order to match the sort above; comparing the whole vectors catches an
        // extra name as well as a missing one.
        EXPECT_EQ(exports, (std::vector<std::string>{"vorlo_plugin_exit", "vorlo_plugin_info_list",
                                                     "vorlo_plugin_init"}));
    }
}

// The reader itself, on the test DLL that exports one other function.
TEST(PluginDll, ReaderFindsAnotherDllsExportAndImports) {
    // Guards the test above: names known beforehand must come out of both tables, so the reader is
    // shown to read them.
    const PeImage image{fs::path(NO_EXPORTS_PLUGIN)};
    ASSERT_TRUE(image.valid());
    EXPECT_EQ(image.exported_names(), std::vector<std::string>{"not_a_plugin"});
    std::vector<std::string> dlls = image.imported_dlls();
    for (std::string& dll : dlls) dll = lower(dll);
    EXPECT_NE(std::find(dlls.begin(), dlls.end(), "kernel32.dll"), dlls.end());
}

}  // namespace
