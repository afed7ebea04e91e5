// Runs the built morvik_render with arguments and collects what it said.
#pragma once

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

// POSIX leaves this declaration to the program. It is handed on so that the child sees the same
// environment as the test.
extern char** environ;

struct RunResult {
    // Stays -1 if the program could not be started.
    int exit_code = -1;
    std::string out;
    std::string err;
};

// A file that cannot be opened gives an empty string.
inline std::string slurp(const std::string& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

inline RunResult run_renderer(const std::vector<std::string>& args) {
    const std::string dir = testing::TempDir();
    // Per process: test binaries that run the renderer may run at once.
    const std::string stem = dir + "/renderer_" + std::to_string(getpid());
    const std::string out_path = stem + "_stdout.txt";
    const std::string err_path = stem + "_stderr.txt";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Descriptors 1 and 2 go to files, so the child cannot block on a full pipe.
    posix_spawn_file_actions_addopen(&actions, 1, out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0644);
    posix_spawn_file_actions_addopen(&actions, 2, err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0644);
    // The program's path comes first, as argv[0].
    std::vector<std::string> all{MORVIK_RENDER};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    // The pointers lead into the strings of all, which must not change until the spawn. The list
    // ends with a null.
    for (std::string& a : all) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    RunResult run;
    if (posix_spawn(&pid, MORVIK_RENDER, &actions, nullptr, argv.data(), environ) == 0) {
        int status = 0;
        waitpid(pid, &status, 0);
        // Death by a signal becomes 128 plus its number, as in a shell: 11 gives 139.
        run.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    posix_spawn_file_actions_destroy(&actions);
    run.out = slurp(out_path);
    run.err = slurp(err_path);
    std::remove(out_path.c_str());
    std::remove(err_path.c_str());
    return run;
}

