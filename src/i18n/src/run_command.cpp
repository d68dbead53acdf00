// A command runner with a time limit, on posix_spawn: argv is passed straight to the program, so
// no shell ever parses it.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <i18n/system_language.h>
#include <thread>

extern char** environ;

namespace i18n {

namespace {

using Clock = std::chrono::steady_clock;

// Owns one file descriptor; closes it when destroyed.
class Fd {
public:
    explicit Fd(int fd = -1) noexcept : fd_(fd) {}
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    ~Fd() { reset(); }
    int get() const noexcept { return fd_; }
    void reset(int fd = -1) noexcept {
        if (fd_ >= 0) ::close(fd_);
        fd_ = fd;
    }

private:
    int fd_;
};

bool make_pipe(Fd& read_end, Fd& write_end) {
    int fds[2];
#if defined(__linux__)
    if (::pipe2(fds, O_CLOEXEC) != 0) return false;
#else
    if (::pipe(fds) != 0) return false;
    ::fcntl(fds[0], F_SETFD, FD_CLOEXEC);
    ::fcntl(fds[1], F_SETFD, FD_CLOEXEC);
#endif
    read_end.reset(fds[0]);
    write_end.reset(fds[1]);
    return true;
}

int remaining_ms(Clock::time_point deadline) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    return left.count() > 0 ? static_cast<int>(left.count()) : 0;
}

// Reaps `pid`; returns its wait status, or nothing when waitpid fails.
std::optional<int> reap(pid_t pid) {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) return std::nullopt;
    }
    return status;
}

// Spawns argv with stdout on `out`, stdin and stderr on /dev/null, in a new process group.
std::optional<pid_t> spawn(const std::vector<std::string>& argv, int out) {
    std::vector<char*> cargv;
    cargv.reserve(argv.size() + 1);
    for (const std::string& a : argv) cargv.push_back(const_cast<char*>(a.c_str()));
    cargv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    if (posix_spawn_file_actions_init(&actions) != 0) return std::nullopt;
    posix_spawnattr_t attr;
    if (posix_spawnattr_init(&attr) != 0) {
        posix_spawn_file_actions_destroy(&actions);
        return std::nullopt;
    }
    sigset_t no_signals;
    sigemptyset(&no_signals);
    sigset_t default_signals;
    sigemptyset(&default_signals);
    sigaddset(&default_signals, SIGPIPE);

    bool ok = posix_spawn_file_actions_adddup2(&actions, out, STDOUT_FILENO) == 0 &&
              posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0) == 0 &&
              posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0) == 0 &&
              posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK |
                                                  POSIX_SPAWN_SETSIGDEF) == 0 &&
              posix_spawnattr_setpgroup(&attr, 0) == 0 && posix_spawnattr_setsigmask(&attr, &no_signals) == 0 &&
              posix_spawnattr_setsigdefault(&attr, &default_signals) == 0;
    pid_t pid = -1;
    if (ok) ok = posix_spawnp(&pid, cargv[0], &actions, &attr, cargv.data(), environ) == 0;
    posix_spawnattr_destroy(&attr);
    posix_spawn_file_actions_destroy(&actions);
    if (!ok) return std::nullopt;
    return pid;
}

}  // namespace

std::optional<CommandOutput> run_command(const std::vector<std::string>& argv, std::chrono::milliseconds limit) {
    if (argv.empty() || argv.front().empty()) return std::nullopt;
    const Clock::time_point deadline = Clock::now() + limit;

    Fd read_end, write_end;
    if (!make_pipe(read_end, write_end)) return std::nullopt;
    const std::optional<pid_t> pid = spawn(argv, write_end.get());
    write_end.reset();  // the child holds the only write end now, so its exit ends our reads
    if (!pid) return std::nullopt;

    CommandOutput result;
    bool failed = false;
    for (;;) {
        pollfd p{read_end.get(), POLLIN, 0};
        const int ready = ::poll(&p, 1, remaining_ms(deadline));
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) {  // over the limit, or poll failed
            failed = true;
            break;
        }
        char buffer[4096];
        const ssize_t n = ::read(read_end.get(), buffer, sizeof buffer);
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        if (n < 0) {
            failed = true;
            break;
        }
        if (n == 0) break;  // every writer closed its output
        const std::size_t room = kMaxCommandOutput - result.output.size();
        result.output.append(buffer, std::min(room, static_cast<std::size_t>(n)));
    }

    // The output is closed; the command may still be running for a moment.
    while (!failed) {
        int status = 0;
        const pid_t done = ::waitpid(*pid, &status, WNOHANG);
        if (done == *pid) {
            if (!WIFEXITED(status)) return std::nullopt;
            result.exit_status = WEXITSTATUS(status);
            return result;
        }
        if (done < 0 && errno != EINTR) return std::nullopt;
        if (Clock::now() >= deadline) failed = true;
        else std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }

    // Stop the command and everything it started (they share its process group), then reap it.
    // It is not reaped before the kill, so its pid cannot have been reused.
    ::kill(-*pid, SIGKILL);
    ::kill(*pid, SIGKILL);
    reap(*pid);
    return std::nullopt;
}

}  // namespace i18n
