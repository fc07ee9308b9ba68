// Answers one question about the machine-wide settings as this process's user:
//   foundation_child has-admin     prints "1" or "0"
#include <cstdio>
#include <string>

#include "SettingsModule.h"

int main(int argc, char** argv) {
    if (argc == 2 && std::string(argv[1]) == "has-admin") {
        std::fputs(SettingsModule::HasAdminPermissions() ? "1" : "0", stdout);
        return 0;
    }
    return 100;
}
