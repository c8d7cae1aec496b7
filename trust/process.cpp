// SPDX-License-Identifier: Apache-2.0
#include "trust/process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>

// RunProcess hands the child this process's own environment list, through ChildEnvironment, so the
// child inherits every variable that the options do not replace.
extern char** environ;

namespace trust {
namespace {

// Tools print a few kilobytes; a Java keystore listing a few hundred. Anything past this is noise.
constexpr std::size_t kMaxOutput = 8 * 1024 * 1024;

// Holds one descriptor and closes it when the scope ends, so every early return in RunProcess
// releases the pipe; -1 means nothing is held, and copying is deleted so no two owners close the
// same number.
struct Fd {
    int fd = -1;
    explicit Fd(int f = -1) : fd(f) {}
    ~Fd() {
        if (fd >= 0) close(fd);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
};

// Pairs init with destroy so the spawn actions are released on every return path; SpawnAttr below
// does the same for the attributes.
struct FileActions {
    posix_spawn_file_actions_t actions;
    FileActions() { posix_spawn_file_actions_init(&actions); }
    ~FileActions() { posix_spawn_file_actions_destroy(&actions); }
};

struct SpawnAttr {
    posix_spawnattr_t attr;
    SpawnAttr() { posix_spawnattr_init(&attr); }
    ~SpawnAttr() { posix_spawnattr_destroy(&attr); }
};

// An inherited entry is dropped when the text before its first '=' equals a key in
// options.environment, and the option pairs go on the end. Example: PATH=/usr/bin inherited with
// option {PATH, /x} leaves only PATH=/x.
std::vector<std::string> ChildEnvironment(const ProcessOptions& options) {
    std::vector<std::string> env;
    for (char** e = environ; e && *e; ++e) {
        const std::string entry = *e;
        const std::string name = entry.substr(0, entry.find('='));
        bool replaced = false;
        for (const auto& [key, value] : options.environment) replaced = replaced || key == name;
        if (!replaced) env.push_back(entry);
    }
    for (const auto& [key, value] : options.environment) env.push_back(key + "=" + value);
    return env;
}

// The pointers point into the strings of texts, so texts must outlive them and must not change
// meanwhile; the final nullptr ends the list as argv and envp require.
std::vector<char*> Pointers(std::vector<std::string>& texts) {
    std::vector<char*> pointers;
    for (auto& text : texts) pointers.push_back(text.data());
    pointers.push_back(nullptr);
    return pointers;
}

// Retries waitpid when a signal interrupts it. A child killed by SIGKILL (9) gives 137, and a
// failed wait gives -1.
int WaitStatus(pid_t pid) {
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) return -1;
    }
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
    return -1;
}

}  // namespace

ProcessResult RunProcess(const std::string& program, const std::vector<std::string>& args,
                         const ProcessOptions& options) {
    ProcessResult result;
    int pipeFds[2];
    if (pipe2(pipeFds, O_CLOEXEC) != 0) {
        result.out = std::string("cannot make a pipe: ") + std::strerror(errno);
        return result;
    }
    Fd readEnd(pipeFds[0]);
    Fd writeEnd(pipeFds[1]);

    FileActions files;
    // With standard input at /dev/null, a tool that asks a question reads end of file instead of
    // the user's terminal.
    posix_spawn_file_actions_addopen(&files.actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&files.actions, writeEnd.fd, STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&files.actions, writeEnd.fd, STDERR_FILENO);
    SpawnAttr attr;
    // Group 0 makes the child lead a new group whose id is its pid, which is the group that
    // kill(-pid, ...) reaches after a timeout.
    posix_spawnattr_setpgroup(&attr.attr, 0);
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    // The child starts with the default SIGPIPE action whatever this process has set for it.
    posix_spawnattr_setsigdefault(&attr.attr, &defaults);
    posix_spawnattr_setflags(&attr.attr, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGDEF);

    std::vector<std::string> argvText{program};
    argvText.insert(argvText.end(), args.begin(), args.end());
    std::vector<std::string> envText = ChildEnvironment(options);
    std::vector<char*> argv = Pointers(argvText);
    std::vector<char*> envp = Pointers(envText);

    pid_t pid = -1;
    const int spawned = posix_spawnp(&pid, program.c_str(), &files.actions, &attr.attr, argv.data(), envp.data());
    // Our write end must close right after the spawn, even a failed one: while we hold a writer,
    // read never returns end of file. Setting -1 stops Fd from closing it again.
    close(writeEnd.fd);
    writeEnd.fd = -1;
    if (spawned != 0) {
        result.out = program + ": " + std::strerror(spawned);
        return result;
    }
    result.started = true;

    const auto deadline = std::chrono::steady_clock::now() + options.timeout;
    char buffer[16384];
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            result.timedOut = true;
            break;
        }
        pollfd p{readEnd.fd, POLLIN, 0};
        // Each wait lasts at most one second or the time left, so the deadline is looked at again
        // at least once a second.
        const int ready = poll(&p, 1, static_cast<int>(std::min<long long>(left.count(), 1000)));
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) continue;
        const ssize_t n = read(readEnd.fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        // Zero means every writer has closed, normally because the child has exited.
        if (n <= 0) break;
        // Output past kMaxOutput is still read and dropped, so the child never stalls on a full
        // pipe. With 100 bytes of room and n = 16384, only 100 are kept.
        if (result.out.size() < kMaxOutput)
            result.out.append(buffer, std::min<std::size_t>(static_cast<std::size_t>(n), kMaxOutput - result.out.size()));
    }
    // The tool's own helpers (a JVM, a browser) may outlive it in its group; none is wanted after this.
    if (result.timedOut) kill(-pid, SIGKILL);
    // Reaps the child in every case; after the kill above, its status is 137.
    result.status = WaitStatus(pid);
    if (result.timedOut) result.out += "\n(stopped after " + std::to_string(options.timeout.count() / 1000) + " s)";
    return result;
}

// Empty parts of PATH are skipped, so "/a::/b" searches /a and then /b, and the extra folders come
// last. The first executable that is not a folder wins.
std::filesystem::path FindProgram(const std::string& name, const std::vector<std::filesystem::path>& extra) {
    std::vector<std::filesystem::path> dirs;
    if (const char* path = std::getenv("PATH")) {
        std::string all = path;
        std::size_t start = 0;
        while (start <= all.size()) {
            const std::size_t end = all.find(':', start);
            const std::string dir = all.substr(start, end == std::string::npos ? std::string::npos : end - start);
            if (!dir.empty()) dirs.emplace_back(dir);
            if (end == std::string::npos) break;
            start = end + 1;
        }
    }
    dirs.insert(dirs.end(), extra.begin(), extra.end());
    for (const auto& dir : dirs) {
        const auto candidate = dir / name;
        if (access(candidate.c_str(), X_OK) == 0 && !std::filesystem::is_directory(candidate)) return candidate;
    }
    return {};
}

}  // namespace trust
