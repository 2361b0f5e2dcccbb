// Copy benchmark of the store component: PasteFolder (a copy) of a folder of
// stored messages beside `cp -r` of the same folder followed by `sync`, the
// two sides one after the other in each round (their order alternating). It
// prints the median of the per-round ratios (component / cp and sync) with
// their minimum and maximum.
//   elevated_copy_bench [messages (20000)] [rounds (3)] [work folder (the current one)]
// The work folder should lie on a disk, not in memory (a tmpfs syncs for free).

#include "RoundSpread.h"
#include "StoreLock.h"
#include "StoreMethods.h"

#include <QDir>
#include <QString>
#include <QTemporaryDir>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

double secondsOf(const std::function<bool()>& work) {
    const auto start = Clock::now();
    if (!work()) {
        std::fprintf(stderr, "a side of the benchmark failed\n");
        std::exit(1);
    }
    return std::chrono::duration<double>(Clock::now() - start).count();
}

bool copyWithCp(const fs::path& from, const fs::path& to) {
    const std::string source = from.string();
    const std::string target = to.string();
    char* argv[] = {const_cast<char*>("cp"), const_cast<char*>("-r"), const_cast<char*>(source.c_str()),
                    const_cast<char*>(target.c_str()), nullptr};
    pid_t child = 0;
    if (::posix_spawnp(&child, "cp", nullptr, nullptr, argv, environ) != 0)
        return false;
    int status = 0;
    if (::waitpid(child, &status, 0) != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return false;
    ::sync();
    return true;
}

// A folder of messages of a few kilobytes each, with its side file.
void makeFolder(const fs::path& folder, int messages) {
    fs::create_directories(folder);
    const std::string body(4000, 'm');
    std::ofstream index(folder.string() + ".idx", std::ios::binary);
    for (int i = 0; i < messages; ++i) {
        const std::string name = "message " + std::to_string(i);
        std::ofstream(folder / (name + ".eml"), std::ios::binary) << "Subject: " << name << "\r\n\r\n"
                                                                  << body;
        index << name << "\n";
    }
}

} // namespace

int main(int argc, char** argv) {
    const int messages = argc > 1 ? std::atoi(argv[1]) : 20000;
    const int rounds = argc > 2 ? std::atoi(argv[2]) : 3;
    const QString base = argc > 3 ? QString::fromLocal8Bit(argv[3]) : QDir::currentPath();
    QTemporaryDir work(base + "/copy-bench-XXXXXX");
    if (!work.isValid() || messages <= 0 || rounds <= 0) {
        std::fprintf(stderr, "usage: elevated_copy_bench [messages] [rounds] [work folder]\n");
        return 1;
    }
    const fs::path store = fs::path(work.path().toStdString()) / "kim";
    const fs::path source = store / "Mail";
    makeFolder(source, messages);
    { const StoreLock opened(QString::fromStdString(store.string())); }
    ::sync();

    std::vector<double> ratios;
    for (int round = 0; round < rounds; ++round) {
        const fs::path byCp = store / "ByCp";
        const fs::path byComponent = store / "ByComponent";
        const auto cp = [&] { return secondsOf([&] { return copyWithCp(source, byCp); }); };
        const auto component = [&] {
            return secondsOf([&] {
                return StoreMethods::PasteFolder(QString::fromStdString(source.string()),
                                                 QString::fromStdString(byComponent.string()), false, false);
            });
        };
        double cpSeconds = 0;
        double componentSeconds = 0;
        if (round % 2 == 0) {
            cpSeconds = cp();
            componentSeconds = component();
        } else {
            componentSeconds = component();
            cpSeconds = cp();
        }
        std::printf("round %d: component %.2f s, cp -r and sync %.2f s\n", round + 1, componentSeconds,
                    cpSeconds);
        ratios.push_back(componentSeconds / cpSeconds);
        fs::remove_all(byCp);
        fs::remove_all(byComponent);
        fs::remove(byComponent.string() + ".idx");
        ::sync();
    }
    const RoundSpread spread = SpreadOf(ratios);
    std::printf("copy of %d messages, component / (cp -r and sync): median %.2fx (min %.2fx, max %.2fx)\n",
                messages, spread.median, spread.min, spread.max);
    return 0;
}
