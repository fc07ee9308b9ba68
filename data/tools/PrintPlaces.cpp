// Build-time tool: prints the places of an installed system (Places.h) as
// shell assignments, for scripts/package to put the programs, the units and
// the maintainer scripts where the programs look for them.
//
//   tessaly-places
//
// Each line is name='path', the path of the machine itself ("/" as its root)
// without a trailing "/", and the administrators' group's name, so that a
// script can take them with "eval".

#include <cstdio>
#include <string>

#include "Places.h"

namespace {
void Print(const char* name, const std::string& belowRoot) {
    std::string path = "/" + belowRoot;
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    std::printf("%s='%s'\n", name, path.c_str());
}
}  // namespace

int main() {
    Print("programs", Places::ProgramsBelowRoot);
    Print("commands", Places::CommandsBelowRoot);
    Print("state", Places::StateBelowRoot);
    Print("logs", Places::LogsBelowRoot);
    Print("settings", Places::SettingsBelowRoot);
    Print("runtime", Places::RuntimeBelowRoot);
    Print("earlier_programs", Places::EarlierProgramsBelowRoot);
    std::printf("administrators_group='%s'\n", Places::AdministratorsGroup);
    return 0;
}
