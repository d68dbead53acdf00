#include "batch/file_output.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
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
    name = "." + name + "." + std::to_string(::getpid()) + "-" + std::to_string(n) + ".tmp";
    return target.parent_path() / name;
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

void write_file_atomically(const std::filesystem::path& target, std::string_view contents) {
    AtomicFileWriter writer(target);
    writer.write(contents);
    writer.commit();
}

}  // namespace batch
