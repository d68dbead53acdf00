// File-system failures with the system's own text, and outputs that appear only when complete.
#pragma once

#include <cstddef>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace batch {

// A failed file-system operation. what() is "[Errno N] message: 'path'": the error number, the
// system's text for it and the path concerned, so a log line or a CSV cell names the file and the cause.
class FileSystemError : public std::runtime_error {
public:
    // error_number is an errno value; path is the file the operation was about.
    FileSystemError(int error_number, const std::filesystem::path& path);

    int error_number() const noexcept { return error_number_; }

private:
    int error_number_;
};

// The text "[Errno N] message: 'path'" for an errno value and a path.
std::string errno_text(int error_number, const std::filesystem::path& path);

// Writes one output file so that it appears complete or not at all: the bytes go to a temporary file
// in the target's folder, named ".{target name}.{process id}.{n}.tmp" (the pattern the engine's saving
// uses too: the leading "." keeps it from being collected as an input, process id and counter make it
// unique, and remove_stale_temporary_files recognises it), and commit() renames it onto the target, replacing an earlier file there.
// A writer destroyed without commit() removes its temporary file. Not shared between threads.
class AtomicFileWriter {
public:
    // Creates the temporary file; fails with FileSystemError naming the target.
    explicit AtomicFileWriter(std::filesystem::path target);
    ~AtomicFileWriter();
    AtomicFileWriter(const AtomicFileWriter&) = delete;
    AtomicFileWriter& operator=(const AtomicFileWriter&) = delete;

    // Appends bytes; they reach the file in large blocks. Fails with FileSystemError naming the target.
    void write(std::string_view bytes);

    // Flushes, closes and renames the file into place. Fails with FileSystemError naming the target,
    // and then the temporary file is removed.
    void commit();

    const std::filesystem::path& temp_path() const noexcept { return temp_; }

private:
    void flush_buffer();
    void discard() noexcept;

    std::filesystem::path target_;
    std::filesystem::path temp_;
    int fd_ = -1;  // open from construction until commit() or discard()
    std::string buffer_;
    bool committed_ = false;
};

// Removes from folder the temporary files ".{name}.{pid}.{n}.tmp" whose process no longer exists
// (a run ended by kill -9 or a power cut) and that no writer holds locked. Returns the names
// removed. Never fails: what cannot be read or removed stays.
std::vector<std::string> remove_stale_temporary_files(const std::filesystem::path& folder);

// Writes the whole text to target through an AtomicFileWriter.
void write_file_atomically(const std::filesystem::path& target, std::string_view contents);

}  // namespace batch
