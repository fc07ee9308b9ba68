// tessaly-machine-check [--root <folder>] <run folder> -- <command> [arguments]
//
// Runs the command (scripts/test runs ctest) and tells what it changed in
// the machine's places of the system, and which test did it (MachineCheck.h).
// Ends with the command's exit status, or 1 when the command passed and the
// run changed the machine (the run folder's Changed.txt says how).
#include <filesystem>
#include <iostream>
#include <string>
#include <vector>

#include "MachineCheck.h"

int main(int argc, char** argv) {
    std::vector<std::string> arguments(argv + 1, argv + argc);
    std::string root = "/";
    if (arguments.size() >= 2 && arguments[0] == "--root") {
        root = arguments[1];
        arguments.erase(arguments.begin(), arguments.begin() + 2);
    }
    if (arguments.size() < 3 || arguments[1] != "--") {
        std::cerr << "usage: tessaly-machine-check [--root <folder>] <run folder> -- <command> [arguments]\n";
        return 2;
    }
    namespace fs = std::filesystem;
    const std::string run = fs::absolute(arguments[0]).lexically_normal().string();
    std::error_code error;
    fs::remove_all(run, error);
    fs::create_directories(run, error);
    if (error) {
        std::cerr << "tessaly-machine-check: cannot make " << run << ": " << error.message() << "\n";
        return 2;
    }
    MachineCheck check(root, run);
    const int status = check.Run(std::vector<std::string>(arguments.begin() + 2, arguments.end()));
    const bool clean = check.Report();
    return status != 0 ? status : clean ? 0 : 1;
}
