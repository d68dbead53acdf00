// A fresh folder under the system's temporary folder, removed with everything in it at the end.
#pragma once

#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>

namespace batch::testing {

class TempDir {
public:
    TempDir() {
        // mkdtemp replaces the trailing six X characters in place, so the pattern has to be a
        // writable buffer that ends in XXXXXX, which the non-const pattern.data() provides.
        std::string pattern = (std::filesystem::temp_directory_path() / "batch_test_XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
        path_ = pattern;
    }
    ~TempDir() {
        // All errors go to ec so that the destructor never throws; iteration stops at the first
        // error it reports.
        std::error_code ec;
        // Give back write permission that a test took away, so everything can be removed.
        for (auto it = std::filesystem::recursive_directory_iterator(path_, ec);
             !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
            std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all,
                                         std::filesystem::perm_options::add, ec);
        }
        // remove_all runs only after the loop, because entries inside a folder without write
        // permission cannot be deleted.
        std::filesystem::remove_all(path_, ec);
    }
    // Copying is deleted so that only one object ever removes the folder.
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

private:
    std::filesystem::path path_;
};

inline void write_text(const std::filesystem::path& path, const std::string& text) {
    // The temporary stream is flushed and closed at the end of this statement; if the file cannot
    // be opened, nothing is written and nothing is reported.
    std::ofstream(path, std::ios::binary) << text;
}

inline std::string read_text(const std::filesystem::path& path) {
    std::string text;
    if (FILE* f = std::fopen(path.c_str(), "rb")) {
        char buf[65536];
        // The file is read in 64 KiB chunks until fread returns 0; a file that cannot be opened
        // gives an empty string.
        for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;) text.append(buf, n);
        std::fclose(f);
    }
    return text;
}

}  // namespace batch::testing
