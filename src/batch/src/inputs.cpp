/*
 * Turns the paths given as input into a flat, duplicate-free list of absolute file paths to
 * convert, and supplies the name helpers that decide which files qualify. Each input is normalised
 * to absolute text. A regular file is then taken as it is, and a folder is walked. Anything that
 * cannot be read is reported through on_dropped and left out. Folder contents are taken in sorted
 * name order, so the result depends only on input order and the names themselves.
 */
#include "batch/inputs.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <set>
#include <utility>
#include <unordered_set>

#include "batch/file_output.h"

namespace batch {
namespace {

bool is_regular_file(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool is_directory(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::string join(const std::string& folder, const std::string& name) {
    // Root gets no extra slash, so "/" and "a.jpg" give "/a.jpg" rather than "//a.jpg".
    return folder == "/" ? folder + name : folder + "/" + name;
}

}  // namespace

std::string path_basename(std::string_view path) {
    const auto slash = path.find_last_of('/');
    return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

std::string lower_extension(std::string_view basename) {
    const auto dot = basename.find_last_of('.');
    if (dot == std::string_view::npos) return {};
    // A name whose only dot comes before any other character has no extension, so ".hidden" and
    // "..." give empty text, while "IMG.JPG" gives ".jpg" with the dot kept.
    if (basename.find_first_not_of('.') >= dot) return {};
    std::string ext(basename.substr(dot));
    for (char& c : ext) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return ext;
}

std::string file_stem(std::string_view basename) {
    const std::string ext = lower_extension(basename);
    // Cuts exactly the extension's length, so "IMG.JPG" gives "IMG", and a name without an
    // extension comes back whole.
    return std::string(basename.substr(0, basename.size() - ext.size()));
}

bool has_supported_extension(std::string_view basename) {
    const std::string ext = lower_extension(basename);
    return std::find(SUPPORTED_EXTENSIONS.begin(), SUPPORTED_EXTENSIONS.end(), ext) != SUPPORTED_EXTENSIONS.end();
}

bool is_sequence_extension(std::string_view basename) {
    const std::string ext = lower_extension(basename);
    return std::find(SEQUENCE_EXTENSIONS.begin(), SEQUENCE_EXTENSIONS.end(), ext) != SEQUENCE_EXTENSIONS.end();
}

std::string absolute_path_text(const std::string& path) {
    std::string text = std::filesystem::absolute(path).lexically_normal().string();
    while (text.size() > 1 && text.back() == '/') text.pop_back();
    return text;
}

std::vector<std::string> collect_input_files(
    const std::vector<std::string>& input_paths,
    const std::function<void(const std::string&, const std::string&)>& on_dropped, bool recursive,
    bool sequences) {
    std::vector<std::string> files;
    std::unordered_set<std::string> seen;
    std::set<std::pair<dev_t, ino_t>> folders_entered;  // a linked folder is entered once: no loops
    auto take = [&](const std::string& path) {
        // A path met twice, whether given twice or also found inside a given folder, is listed
        // once, at its first position.
        if (seen.insert(path).second) files.push_back(path);
    };
    std::function<void(const std::string&)> collect_folder = [&](const std::string& path) {
        struct stat st {};
        // The device and inode pair identifies a folder however it was reached, and a folder
        // already entered is skipped; without recursion no folder can be entered twice, so nothing
        // is recorded.
        if (recursive && ::stat(path.c_str(), &st) == 0 && !folders_entered.insert({st.st_dev, st.st_ino}).second) {
            return;
        }
        std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(path.c_str()), &::closedir);
        if (!dir) {
            if (on_dropped) on_dropped(path, "Cannot read folder: " + errno_text(errno, path));
            return;
        }
        std::vector<std::string> names;
        errno = 0;
        while (const dirent* entry = ::readdir(dir.get())) {
            const std::string name = entry->d_name;
            // Skipping names that start with a dot also drops the "." and ".." entries.
            if (name.empty() || name[0] == '.') continue;
            names.push_back(name);
        }
        dir.reset();  // closed before descending: a deep tree holds no more than one folder open
        std::sort(names.begin(), names.end());  // byte order of UTF-8 is code-point order
        for (const auto& name : names) {
            const std::string full = join(path, name);
            // stat follows links, so a link to a supported file is taken; a folder whose name
            // looks like an image fails the regular-file test and is still descended into when
            // recursive.
            if ((has_supported_extension(name) || (sequences && is_sequence_extension(name))) && is_regular_file(full)) {
                take(full);
            } else if (recursive && is_directory(full)) {
                collect_folder(full);
            }
        }
    };
    for (const auto& input : input_paths) {
        const std::string path = absolute_path_text(input);
        struct stat st {};
        if (::stat(path.c_str(), &st) != 0) {
            if (on_dropped) on_dropped(path, "Cannot read input: " + errno_text(errno, path));
        } else if (S_ISDIR(st.st_mode)) {
            collect_folder(path);
        } else if (S_ISREG(st.st_mode)) {
            // A file given directly is taken whatever its extension.
            take(path);
        } else {
            if (on_dropped) on_dropped(path, "Input is neither a file nor a folder: " + path);
        }
    }
    return files;
}

}  // namespace batch
