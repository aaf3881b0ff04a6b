#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace tavrin::tool {

struct ProgramResult {
    int status = -1;  // the exit status; -1 when it did not start or a signal ended it
    std::string out;
    std::string err;
};

// Runs a program found on PATH with arguments (no shell) and waits for it. environment entries
// are set for it on top of this process's environment.
ProgramResult runProgram(const std::vector<std::string>& command,
                         const std::map<std::string, std::string>& environment = {});

// Whether a program of that name is on PATH.
bool programInstalled(const std::string& name);

}  // namespace tavrin::tool
