// The platform layer where it runs (Linux): the memory figures against the
// system's own, each source of the figures read from a prepared tree, and the
// fork handlers around a real fork.

#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "check.hpp"
#include "core/physical_memory.hpp"
#include "core/platform.hpp"
#include "core/platform_linux.hpp"
#include "core/platform_posix.hpp"

namespace {

using vesko::platform::UNKNOWN_BYTES;
namespace linux_memory = vesko::platform::linux_memory;

using Files = std::vector<std::pair<std::string, std::string>>;

// A fresh folder holding `files` (path below the folder, content), for the
// readers to take as their root. Removed with its files at the end of scope.
class Tree {
public:
    explicit Tree(const Files& files) {
        char name[] = "/tmp/vesko-platform-XXXXXX";
        root_ = mkdtemp(name) != nullptr ? name : "";
        for (const auto& [path, content] : files) {
            for (std::size_t slash = path.find('/', 1); slash != std::string::npos; slash = path.find('/', slash + 1)) {
                const std::string folder = root_ + path.substr(0, slash);
                if (mkdir(folder.c_str(), 0700) == 0) made_.push_back(folder);
            }
            if (std::FILE* file = std::fopen((root_ + path).c_str(), "w")) {
                made_.push_back(root_ + path);
                std::fputs(content.c_str(), file);
                std::fclose(file);
            }
        }
    }
    ~Tree() {
        // Files and folders in reverse order of making: each folder is empty by its turn.
        for (auto made = made_.rbegin(); made != made_.rend(); ++made) std::remove(made->c_str());
        if (!root_.empty()) std::remove(root_.c_str());
    }
    Tree(const Tree&) = delete;
    Tree& operator=(const Tree&) = delete;

    const char* root() const { return root_.c_str(); }

private:
    std::string root_;
    std::vector<std::string> made_;
};

std::uint64_t page_bytes() { return static_cast<std::uint64_t>(sysconf(_SC_PAGESIZE)); }

}  // namespace

TEST_CASE("installed memory is what the system reports") {
    const std::uint64_t expected = static_cast<std::uint64_t>(sysconf(_SC_PHYS_PAGES)) * page_bytes();
    CHECK_EQ(vesko::platform::installed_memory_bytes(), expected);
    CHECK_EQ(vesko::physical_memory_bytes(), expected);
}

TEST_CASE("available memory is known, positive and at most the installed memory") {
    const std::uint64_t unclaimed = vesko::platform::unclaimed_memory_bytes();
    const std::uint64_t available = vesko::available_memory_bytes();
    CHECK(unclaimed != UNKNOWN_BYTES);  // every Linux since 3.14 reports MemAvailable
    CHECK(available > 0);
    CHECK(available <= vesko::physical_memory_bytes());
    CHECK(available <= linux_memory::meminfo_available_bytes(""));
}

TEST_CASE("MemAvailable read from meminfo") {
    struct Case {
        Files files;
        std::uint64_t expected;
    };
    const std::vector<Case> cases = {
        {{{"/proc/meminfo", "MemTotal:       16000 kB\nMemFree:     100 kB\nMemAvailable:    7 kB\n"}}, 7 * 1024},
        {{{"/proc/meminfo", "MemAvailable: 0 kB\n"}}, 0},
        {{{"/proc/meminfo", "MemTotal: 16000 kB\nMemFree: 100 kB\n"}}, UNKNOWN_BYTES},  // an old kernel
        {{{"/proc/meminfo", "MemAvailable: many kB\n"}}, UNKNOWN_BYTES},
        {{}, UNKNOWN_BYTES},
    };
    for (const Case& c : cases) {
        const Tree tree(c.files);
        CHECK_EQ(linux_memory::meminfo_available_bytes(tree.root()), c.expected);
    }
}

TEST_CASE("cgroup headroom: the least over the group and its ancestors") {
    struct Case {
        Files files;
        std::uint64_t expected;
    };
    const std::vector<Case> cases = {
        // Only the parent limits; the group itself says "max".
        {{{"/proc/self/cgroup", "0::/a/b\n"},
          {"/sys/fs/cgroup/a/b/memory.max", "max\n"},
          {"/sys/fs/cgroup/a/b/memory.current", "50\n"},
          {"/sys/fs/cgroup/a/memory.max", "1000\n"},
          {"/sys/fs/cgroup/a/memory.current", "400\n"}},
         600},
        // The parent's limit is tighter than the group's; the root group has
        // no limit of its own and is not read.
        {{{"/proc/self/cgroup", "0::/a/b\n"},
          {"/sys/fs/cgroup/a/b/memory.max", "1000\n"},
          {"/sys/fs/cgroup/a/b/memory.current", "100\n"},
          {"/sys/fs/cgroup/a/memory.max", "500\n"},
          {"/sys/fs/cgroup/a/memory.current", "200\n"},
          {"/sys/fs/cgroup/memory.max", "10\n"},
          {"/sys/fs/cgroup/memory.current", "5\n"}},
         300},
        // Over the limit already: nothing left.
        {{{"/proc/self/cgroup", "0::/a\n"},
          {"/sys/fs/cgroup/a/memory.max", "100\n"},
          {"/sys/fs/cgroup/a/memory.current", "150\n"}},
         0},
        // A limit without a readable usage does not count.
        {{{"/proc/self/cgroup", "0::/a\n"}, {"/sys/fs/cgroup/a/memory.max", "100\n"}}, UNKNOWN_BYTES},
        // The v2 line found among v1 lines.
        {{{"/proc/self/cgroup", "12:memory:/x\n0::/a\n"},
          {"/sys/fs/cgroup/a/memory.max", "100\n"},
          {"/sys/fs/cgroup/a/memory.current", "40\n"}},
         60},
        // cgroup v1 only, the root group, or no cgroup file: no v2 limit.
        {{{"/proc/self/cgroup", "12:memory:/x\n"}}, UNKNOWN_BYTES},
        {{{"/proc/self/cgroup", "0::/\n"}}, UNKNOWN_BYTES},
        {{}, UNKNOWN_BYTES},
    };
    for (const Case& c : cases) {
        const Tree tree(c.files);
        CHECK_EQ(linux_memory::cgroup_headroom_bytes(tree.root()), c.expected);
    }
}

TEST_CASE("resource-limit headroom counts the sizes of statm against the limits") {
    // A soft data-size limit far above anything real constrains nothing and
    // makes the headroom exact; the previous limits come back afterwards.
    rlimit saved{};
    CHECK(getrlimit(RLIMIT_DATA, &saved) == 0);
    constexpr std::uint64_t CAP = std::uint64_t{1} << 62;
    if (saved.rlim_max != RLIM_INFINITY && saved.rlim_max < CAP) return;  // cannot raise it here
    rlimit raised = saved;
    raised.rlim_cur = CAP;
    CHECK(setrlimit(RLIMIT_DATA, &raised) == 0);
    rlimit address_space{};
    CHECK(getrlimit(RLIMIT_AS, &address_space) == 0);
    const bool as_unlimited = address_space.rlim_cur == RLIM_INFINITY;

    struct Case {
        const char* statm;
        std::uint64_t expected;
    };
    const std::vector<Case> cases = {
        {"900 20 10 5 0 300 0\n", CAP - 300 * page_bytes()},
        {"900 20 10 5 0 2251799813685248 0\n", 0},  // 2^51 pages: over the limit
        {"900 20 10\n", CAP},                       // unreadable sizes count as nothing
    };
    for (const Case& c : cases) {
        const Tree tree(Files{{"/proc/self/statm", c.statm}});
        const std::uint64_t headroom = linux_memory::rlimit_headroom_bytes(tree.root());
        if (as_unlimited) {
            CHECK_EQ(headroom, c.expected);
        } else {
            CHECK(headroom <= c.expected);
        }
    }
    CHECK_EQ(vesko::platform::rlimit_headroom_bytes(RLIMIT_DATA, CAP + 1), std::uint64_t{0});
    CHECK(setrlimit(RLIMIT_DATA, &saved) == 0);
}

namespace {
int prepared = 0;
int in_parent = 0;
int in_child = 0;
}  // namespace

TEST_CASE("fork handlers run around fork, each on its side") {
    vesko::platform::on_fork([] { ++prepared; }, [] { ++in_parent; }, [] { ++in_child; });
    const pid_t child = fork();
    if (child == 0) _exit(prepared == 1 && in_parent == 0 && in_child == 1 ? 0 : 1);
    int status = 0;
    CHECK(waitpid(child, &status, 0) == child);
    CHECK(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    CHECK_EQ(prepared, 1);
    CHECK_EQ(in_parent, 1);
    CHECK_EQ(in_child, 0);
}

CHECK_MAIN()
