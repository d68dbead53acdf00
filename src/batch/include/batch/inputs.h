// Which files a batch converts: the accepted extensions and the expansion of the user's inputs.
#pragma once

#include <array>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace batch {

// The accepted file extensions, compared in lower case.
inline constexpr std::array<std::string_view, 7> SUPPORTED_EXTENSIONS = {".jpg", ".jpeg", ".rjpg", ".fff",
                                                                         ".tif", ".tiff", ".png"};

// Recorded sequences, converted frame by frame when frames are chosen.
inline constexpr std::array<std::string_view, 2> SEQUENCE_EXTENSIONS = {".seq", ".csq"};

// True when the extension of basename is in SEQUENCE_EXTENSIONS.
bool is_sequence_extension(std::string_view basename);

// The last component of a path text ("a/b/c.jpg" gives "c.jpg").
std::string path_basename(std::string_view path);

// The extension of a file name in lower case (ASCII letters), from its last dot on; "" when the name
// has no dot or only dots stand before its last dot (".jpg", "..jpg").
std::string lower_extension(std::string_view basename);

// The file name without its extension: the part before the last dot ("site.a.jpg" gives "site.a");
// the whole name when it has no extension.
std::string file_stem(std::string_view basename);

// True when the extension of basename is in SUPPORTED_EXTENSIONS.
bool has_supported_extension(std::string_view basename);

// A path made absolute against the current working folder, with "." and ".." components and
// trailing separators removed as text; links are not resolved.
std::string absolute_path_text(const std::string& path);

// Expands the user's inputs, in order, into the absolute paths of the files to convert, without
// duplicates (by exact path text). A folder contributes its own entries (subfolders are not entered)
// in ascending order of their names by code point, passing over names that begin with "." and
// taking only existing regular files (links followed) with a supported extension. A path that is an
// existing regular file is taken whatever its extension. Any other path is dropped and reported
// through on_dropped (path, why) when given, why being "Cannot read input: [Errno N] message: 'path'"
// (missing, unreadable), "Cannot read folder: [Errno N] ..." (a folder that cannot be listed) or
// "Input is neither a file nor a folder: {path}". With `recursive`, a folder's subfolders (not those
// whose names begin with ".") are entered too, each at its place in the folder's sorted order, a
// folder reached twice through links only once. With `sequences`, a folder's sequence files are
// collected too.
std::vector<std::string> collect_input_files(
    const std::vector<std::string>& input_paths,
    const std::function<void(const std::string&, const std::string&)>& on_dropped = {},
    bool recursive = false, bool sequences = false);

}  // namespace batch
