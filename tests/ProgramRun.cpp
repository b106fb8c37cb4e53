/*
 * Starts a program with posix_spawn and gathers its output. Standard input is /dev/null, and
 * standard error goes to a close-on-exec pipe. Descriptor 1 becomes a second pipe, an existing
 * file, or is closed, as StandardOutput asks. The parent closes its write ends, polls both read
 * ends until each ends, and only then waits for the child, so a child blocked on a full pipe is
 * still drained. ExitStatus is the exit code, or -1 when the child did not exit normally.
 */
#include "ProgramRun.h"

#include <cerrno>
#include <stdexcept>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

ProgramResult RunProgram(const std::string& program, const std::vector<std::string>& arguments,
                         const StandardOutput& output)
{
    int out[2], err[2];
    // O_CLOEXEC keeps the pipe ends out of the child except where a dup2 action copies them onto 1
    // or 2, since dup2's copy does not keep close-on-exec.
    if (::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0)
        throw std::runtime_error("pipe failed");

    posix_spawn_file_actions_t actions;
    ::posix_spawn_file_actions_init(&actions);
    ::posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    // Unless captured, the output pipe is only closed at once and reads as empty.
    switch (output.How) {
    case StandardOutput::Captured:
        ::posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        break;
    case StandardOutput::ToFile:
        ::posix_spawn_file_actions_addopen(&actions, 1, output.Path.c_str(), O_WRONLY, 0);
        break;
    case StandardOutput::Closed:
        ::posix_spawn_file_actions_addclose(&actions, 1);
        break;
    }
    ::posix_spawn_file_actions_adddup2(&actions, err[1], 2);

    // argv points into the callers' strings, so they must outlive the spawn; element 0 is the
    // program path and a null pointer ends the list.
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const std::string& argument : arguments)
        argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);

    pid_t pid = 0;
    // program is used as a path, not searched for in PATH, and the child inherits this process's
    // environment.
    const int spawned = ::posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
    ::posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    ::close(err[1]);
    if (spawned != 0) {
        ::close(out[0]);
        ::close(err[0]);
        throw std::runtime_error("cannot start " + program);
    }

    ProgramResult result;
    // A finished stream's fd becomes -1, which poll ignores, so only open streams are watched.
    pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
    std::string* sinks[2] = {&result.Out, &result.Err};
    int open = 2;
    while (open > 0) {
        // A signal during poll retries it; any other poll error leaves the loop with what was read
        // so far.
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR)
                continue;
            break;
        }
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || fds[i].revents == 0)
                continue;
            char buffer[65536];
            const ssize_t got = ::read(fds[i].fd, buffer, sizeof buffer);
            if (got > 0) {
                sinks[i]->append(buffer, static_cast<std::size_t>(got));
            } else if (got == 0 || errno != EINTR) {
                ::close(fds[i].fd);
                fds[i].fd = -1;
                --open;
            }
        }
    }
    int status = 0;
    // Retried across signals; it reaps the child and fills status.
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    // A child calling exit(3) gives 3; one killed by a signal gives -1.
    result.ExitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}
