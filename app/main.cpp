// The program entry: with a command (list, export, import, --help, --version) the command line,
// which needs no display; otherwise the window, from the module beside the program (the build)
// or in its library folder (an installed program).
#include "app/CommandLine.h"
#include "app/Window.h"

#include <dlfcn.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

// The folder of the running program, links resolved; "" when it cannot be told.
std::string programFolder()
{
    std::vector<char> path(4096);
    const ssize_t length = ::readlink("/proc/self/exe", path.data(), path.size());
    if (length <= 0 || static_cast<size_t>(length) >= path.size())
        return std::string();
    std::string folder(path.data(), static_cast<size_t>(length));
    return folder.substr(0, folder.find_last_of('/'));
}

int runWindow(int argc, char **argv)
{
    const std::string folder = programFolder();
    std::string failure = "cannot find the program's folder";
    for (const std::string &dir : { folder, folder + "/" KALVO_WINDOW_FROM_PROGRAM }) {
        if (folder.empty())
            break;
        const std::string module = dir + "/" KALVO_WINDOW_MODULE;
        if (::access(module.c_str(), F_OK) != 0) {
            failure = "no " KALVO_WINDOW_MODULE " beside the program or in " + folder
                + "/" KALVO_WINDOW_FROM_PROGRAM;
            continue;
        }
        void *handle = ::dlopen(module.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (!handle) {
            failure = ::dlerror();
            break;
        }
        auto *run = reinterpret_cast<KalvoRunWindow>(::dlsym(handle, KALVO_WINDOW_ENTRY));
        if (!run) {
            failure = ::dlerror();
            break;
        }
        return run(&argc, argv);
    }
    std::fprintf(stderr, "kalvo: cannot start the window: %s\n", failure.c_str());
    return 2;
}

} // namespace

int main(int argc, char **argv)
{
    if (app::isCommandLine(argc, argv))
        return app::runCommandLine(argc, argv);
    return runWindow(argc, argv);
}
