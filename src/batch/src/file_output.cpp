#include "batch/file_output.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <memory>
#include <system_error>

namespace batch {
namespace {

constexpr std::size_t kBufferSize = std::size_t{1} << 20;

// Distinguishes the temporary files of concurrent writers within this process.
std::atomic<unsigned long> g_temp_counter{0};

std::filesystem::path make_temp_path(const std::filesystem::path& target) {
    std::string name = target.filename().string();
    // Keep the temporary name within the file system's name limit for long target names.
    if (name.size() > 180) name.resize(180);
    const unsigned long n = g_temp_counter.fetch_add(1, std::memory_order_relaxed);
    name = "." + name + "." + std::to_string(::getpid()) + "." + std::to_string(n) + ".tmp";
    return target.parent_path() / name;
}

bool all_digits(std::string_view text) {
    return !text.empty() && text.find_first_not_of("0123456789") == std::string_view::npos;
}

// The process id in a temporary file name ".{target}.{pid}.{n}.tmp", or 0 for any other name.
pid_t temporary_file_owner(std::string_view name) {
    constexpr std::string_view kSuffix = ".tmp";
    if (name.size() < 8 || name[0] != '.' || !name.ends_with(kSuffix)) return 0;
    name.remove_suffix(kSuffix.size());
    const auto counter_dot = name.rfind('.');
    if (counter_dot == std::string_view::npos || !all_digits(name.substr(counter_dot + 1))) return 0;
    name = name.substr(0, counter_dot);
    const auto pid_dot = name.rfind('.');
    if (pid_dot == std::string_view::npos || pid_dot == 0) return 0;
    const std::string_view pid = name.substr(pid_dot + 1);
    if (!all_digits(pid) || pid.size() > 9) return 0;
    return static_cast<pid_t>(std::stol(std::string(pid)));
}

// True when no process holds the file: its owner is gone from this machine and, where the file
// system has locks, nobody holds the lock its writer keeps (a run on another machine sharing the
// folder has a process id that means nothing here).
bool abandoned(const std::filesystem::path& path, pid_t owner) {
    if (owner == ::getpid() || ::kill(owner, 0) == 0 || errno != ESRCH) return false;
    const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0) return false;
    const bool locked = ::flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
    ::close(fd);
    return !locked;
}

}  // namespace

std::string errno_text(int error_number, const std::filesystem::path& path) {
    return "[Errno " + std::to_string(error_number) + "] " + std::generic_category().message(error_number) +
           ": '" + path.string() + "'";
}

FileSystemError::FileSystemError(int error_number, const std::filesystem::path& path)
    : std::runtime_error(errno_text(error_number, path)), error_number_(error_number) {}

AtomicFileWriter::AtomicFileWriter(std::filesystem::path target)
    : target_(std::move(target)), temp_(make_temp_path(target_)) {
    fd_ = ::open(temp_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd_ < 0) throw FileSystemError(errno, target_);
    // Held until the file is closed: tells remove_stale_temporary_files of any machine that the
    // file is being written. Where the file system has no locks, the process id alone tells it.
    (void)::flock(fd_, LOCK_EX | LOCK_NB);
    buffer_.reserve(kBufferSize);
}

AtomicFileWriter::~AtomicFileWriter() {
    if (!committed_) discard();
}

void AtomicFileWriter::write(std::string_view bytes) {
    if (buffer_.size() + bytes.size() > kBufferSize) flush_buffer();
    buffer_.append(bytes);
}

void AtomicFileWriter::flush_buffer() {
    std::size_t done = 0;
    while (done < buffer_.size()) {
        const ssize_t n = ::write(fd_, buffer_.data() + done, buffer_.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            const int err = errno;
            discard();
            throw FileSystemError(err, target_);
        }
        done += static_cast<std::size_t>(n);
    }
    buffer_.clear();
}

void AtomicFileWriter::commit() {
    if (fd_ < 0) throw FileSystemError(EBADF, target_);
    flush_buffer();
    const int fd = fd_;
    fd_ = -1;
    if (::close(fd) != 0) {
        const int err = errno;
        discard();
        throw FileSystemError(err, target_);
    }
    if (::rename(temp_.c_str(), target_.c_str()) != 0) {
        const int err = errno;
        discard();
        throw FileSystemError(err, target_);
    }
    committed_ = true;
}

void AtomicFileWriter::discard() noexcept {
    if (fd_ >= 0) {
        ::close(fd_);
        fd_ = -1;
    }
    if (!committed_) ::unlink(temp_.c_str());
    committed_ = true;  // nothing left to clean up
}

std::vector<std::string> remove_stale_temporary_files(const std::filesystem::path& folder) {
    std::vector<std::string> removed;
    const std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(folder.c_str()), &::closedir);
    if (!dir) return removed;
    while (const dirent* entry = ::readdir(dir.get())) {
        const std::string name = entry->d_name;
        const pid_t owner = temporary_file_owner(name);
        if (owner <= 0) continue;
        const std::filesystem::path path = folder / name;
        if (abandoned(path, owner) && ::unlink(path.c_str()) == 0) removed.push_back(name);
    }
    return removed;
}

void write_file_atomically(const std::filesystem::path& target, std::string_view contents) {
    AtomicFileWriter writer(target);
    writer.write(contents);
    writer.commit();
}

}  // namespace batch
