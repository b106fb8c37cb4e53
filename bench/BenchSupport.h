#pragma once

// What the benchmarks that run other programs share: running one and timing
// it, the median of the times, and the benchmark library's main.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <stdexcept>
#include <string>
#include <vector>

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>

extern char** environ;

struct ProgramTiming {
    double WallSeconds = 0;
    double CpuSeconds = 0; // user and system
};

struct ProgramOutput {
    std::string Out = "/dev/null"; // standard output, created or truncated
    bool QuietErrors = true;        // standard error to /dev/null as well
    std::vector<std::string> Environment; // empty: this process's
};

// Runs command (its first word a path) and waits for it; throws unless it
// exits with 0.
inline ProgramTiming RunTimed(const std::vector<std::string>& command, const ProgramOutput& output = {})
{
    posix_spawn_file_actions_t actions;
    ::posix_spawn_file_actions_init(&actions);
    ::posix_spawn_file_actions_addopen(&actions, 1, output.Out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (output.QuietErrors)
        ::posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    const auto pointers = [](const std::vector<std::string>& strings) {
        std::vector<char*> list;
        for (const std::string& string : strings)
            list.push_back(const_cast<char*>(string.c_str()));
        list.push_back(nullptr);
        return list;
    };
    const std::vector<char*> argv = pointers(command);
    const std::vector<char*> environment = pointers(output.Environment);

    const auto start = std::chrono::steady_clock::now();
    pid_t pid = 0;
    const int spawned = ::posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(),
                                      output.Environment.empty() ? environ : environment.data());
    ::posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0)
        throw std::runtime_error("cannot start " + command.front());
    int status = 0;
    rusage usage {};
    ::wait4(pid, &status, 0, &usage);
    const auto end = std::chrono::steady_clock::now();
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        throw std::runtime_error(command.front() + " failed");
    const auto seconds = [](const timeval& time) { return static_cast<double>(time.tv_sec) + time.tv_usec * 1e-6; };
    return {std::chrono::duration<double>(end - start).count(), seconds(usage.ru_utime) + seconds(usage.ru_stime)};
}

inline double Median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    const std::size_t middle = values.size() / 2;
    return values.size() % 2 == 1 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

// The benchmark library's main, for programs that register their own cases
// first.
inline int RunBenchmarks(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
