#include "translator/process.hpp"

#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <system_error>

extern char** environ;

namespace zolvak::translator {

Result<bool> run_program(const std::vector<std::string>& argv) {
    if (argv.empty()) return fail("no program to run");
    std::vector<char*> args;
    args.reserve(argv.size() + 1);
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);

    pid_t pid = 0;
    const int rc = ::posix_spawnp(&pid, args[0], nullptr, nullptr, args.data(), environ);
    if (rc != 0) return fail("{}", std::generic_category().message(rc));

    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) return fail("{}", std::generic_category().message(errno));
    }
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace zolvak::translator
