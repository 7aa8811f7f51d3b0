// Files that must not outlive their writer when it is ended by a signal from
// outside it (SIGHUP, SIGINT, SIGTERM, SIGPIPE, SIGXCPU, SIGXFSZ, SIGALRM,
// SIGUSR1, SIGUSR2): named temporaries beside users' files, scratch copies. While at
// least one is armed, a handler for those signals removes every armed file of
// this process and then ends it with the signal's usual status.
//
// This code runs inside other programs (the plug-in inside a host), so it
// takes a signal only where the program has not: it installs its handler only
// over the default disposition (never over a handler or SIG_IGN), and puts the
// default back once no file is armed, unless someone has installed another
// handler in the meantime (that one stays). A program that handles these
// signals itself keeps its own behaviour; what its end leaves is removed by the
// next writer of that directory, which finds it unlocked. Each copy of this
// code in a process (the host's and the loaded library's) keeps its own table:
// only the first to arm installs, so the other's files are left to that sweep.
// SIGKILL and power loss cannot be caught: the same sweep covers them.
#pragma once

#include <string>

namespace targeton::posix {

class RemovedOnSignal {
public:
    RemovedOnSignal() = default;
    ~RemovedOnSignal() { Disarm(); }
    RemovedOnSignal(const RemovedOnSignal&) = delete;
    RemovedOnSignal& operator=(const RemovedOnSignal&) = delete;

    // Arms removal of whatever file is at `path`: a name that no other
    // process would make (unique by chance or by its own lock). Armed before
    // the file is made and disarmed after it is gone (renamed into place, or
    // removed), there is no moment when the file exists and a signal would
    // leave it. False when its directory cannot be opened, its name is too
    // long for the table, or the table is full (the file is then left to the
    // sweep).
    bool Arm(const std::string& path);
    // The name is no longer removed on a signal. Harmless when not armed.
    void Disarm();

    // True when this process has armed a file of that name (its last path
    // component) and not disarmed it: a file of its own, in the making.
    static bool ArmedHere(const std::string& name);

private:
    int slot = -1;
};

}  // namespace targeton::posix
