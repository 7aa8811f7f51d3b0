#include "platform/posix/removed_on_signal.h"

#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <iterator>
#include <mutex>

namespace targeton::posix {
namespace {

// The signals whose default action ends a process for something outside it:
// a terminal, a user, a closed pipe (a summary into `head`), the limits of
// CPU time and file size, timers. Not the faults (SIGSEGV and the like),
// whose handling is no place to walk tables.
constexpr int kSignals[] = {SIGHUP, SIGINT, SIGTERM, SIGPIPE, SIGXCPU, SIGXFSZ, SIGALRM, SIGUSR1, SIGUSR2};
constexpr int kSlots = 64;  // files armed at once; more are left to the sweep

enum SlotState : int { kFree, kChanging, kArmed };

// Everything the handler reads: fixed storage, no allocation, and a state that
// says when the rest of the slot may be read.
struct Slot {
    std::atomic<int> state{kFree};
    pid_t owner = 0;     // a child forked while the file was armed removes nothing of its parent's
    int directory = -1;  // the file's directory, so that the name is short and a chdir changes nothing
    char name[NAME_MAX + 1] = {};
};
static_assert(std::atomic<int>::is_always_lock_free, "the handler reads slot states");

Slot slots[kSlots];

std::mutex installing;  // the count, the dispositions below, and slots becoming armed or not
int armedFiles = 0;
bool installed[std::size(kSignals)] = {};

void RemoveArmedFilesAndEnd(int signal) {
    const int saved = errno;
    const pid_t self = ::getpid();
    for (Slot& slot : slots) {
        if (slot.state.load(std::memory_order_acquire) == kArmed && slot.owner == self)
            ::unlinkat(slot.directory, slot.name, 0);
    }
    errno = saved;
    // SA_RESETHAND has put the default action back; the signal raised again is
    // delivered when this handler returns and ends the process as it would
    // have without us (killed by the signal, as the parent sees it).
    ::raise(signal);
}

struct sigaction OurAction() {
    struct sigaction action {};
    action.sa_handler = RemoveArmedFilesAndEnd;
    action.sa_flags = SA_RESETHAND;
    sigemptyset(&action.sa_mask);
    for (int signal : kSignals) sigaddset(&action.sa_mask, signal);
    return action;
}

bool IsDefault(const struct sigaction& action) {
    return !(action.sa_flags & SA_SIGINFO) && action.sa_handler == SIG_DFL;
}

bool IsOurs(const struct sigaction& action) {
    return !(action.sa_flags & SA_SIGINFO) && action.sa_handler == RemoveArmedFilesAndEnd;
}

// With `installing` held, when the first file is armed.
void Install() {
    const struct sigaction ours = OurAction();
    for (size_t i = 0; i < std::size(kSignals); ++i) {
        struct sigaction previous;
        if (::sigaction(kSignals[i], nullptr, &previous) != 0 || !IsDefault(previous)) continue;
        installed[i] = ::sigaction(kSignals[i], &ours, nullptr) == 0;
    }
}

// With `installing` held, when the last file is disarmed.
void Uninstall() {
    struct sigaction standard {};
    standard.sa_handler = SIG_DFL;
    sigemptyset(&standard.sa_mask);
    for (size_t i = 0; i < std::size(kSignals); ++i) {
        if (!installed[i]) continue;
        installed[i] = false;
        struct sigaction current;
        if (::sigaction(kSignals[i], nullptr, &current) == 0 && IsOurs(current))
            ::sigaction(kSignals[i], &standard, nullptr);
    }
}

}  // namespace

bool RemovedOnSignal::Arm(const std::string& path) {
    Disarm();
    const size_t slash = path.rfind('/');
    const std::string directory = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    if (name.empty() || name.size() > NAME_MAX) return false;
    for (int i = 0; i < kSlots; ++i) {
        int expected = kFree;
        if (!slots[i].state.compare_exchange_strong(expected, kChanging, std::memory_order_acquire)) continue;
        Slot& s = slots[i];
        s.directory = ::open(directory.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
        if (s.directory < 0) {
            s.state.store(kFree, std::memory_order_release);
            return false;
        }
        s.owner = ::getpid();
        std::memcpy(s.name, name.c_str(), name.size() + 1);
        const std::lock_guard<std::mutex> hold(installing);
        if (armedFiles++ == 0) Install();
        s.state.store(kArmed, std::memory_order_release);
        slot = i;
        return true;
    }
    return false;
}

void RemovedOnSignal::Disarm() {
    if (slot < 0) return;
    Slot& s = slots[slot];
    slot = -1;
    {
        const std::lock_guard<std::mutex> hold(installing);
        s.state.store(kChanging, std::memory_order_release);
        if (--armedFiles == 0) Uninstall();
    }
    ::close(s.directory);
    s.directory = -1;
    s.state.store(kFree, std::memory_order_release);
}

bool RemovedOnSignal::ArmedHere(const std::string& name) {
    // Slots become armed and stop being armed only under the lock, and a
    // name is written only while its slot is not armed.
    const std::lock_guard<std::mutex> hold(installing);
    const pid_t self = ::getpid();
    for (const Slot& s : slots)
        if (s.state.load(std::memory_order_acquire) == kArmed && s.owner == self && name == s.name) return true;
    return false;
}

}  // namespace targeton::posix
