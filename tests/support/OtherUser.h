#pragma once

#include "tests/support/ProgramRun.h"

#include <unistd.h>
#include <string>
#include <vector>

// The tests run as root, where permission checks do not bite: what another
// user meets is tried as nobody.
inline bool CanRunAsNobody() {
    return geteuid() == 0 && access("/usr/bin/setpriv", X_OK) == 0;
}

inline ProgramResult RunAsNobody(std::vector<std::string> args) {
    args.insert(args.begin(),
                {"/usr/bin/setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups", "--"});
    return RunProgram(args);
}
