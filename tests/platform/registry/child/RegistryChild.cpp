// Runs one registry operation on HKEY_LOCAL_MACHINE and exits with its result code.
//   registry_child get <key> <name>          prints the text value
//   registry_child set <key> <name> <text>
//   registry_child delete-value <key> <name>
//   registry_child create-key <key>
//   registry_child write-many <key> <prefix> <count>   sets <prefix>0 ... as DWORDs
#include <cstdio>
#include <string>

#include "Registry.h"

int main(int argc, char** argv) {
    if (argc < 3) return 100;
    const std::string command = argv[1];
    const std::string key = argv[2];
    auto& registry = Reg::MachineRegistry();
    const uint32_t root = Reg::HKEY_LOCAL_MACHINE;
    if (command == "get" && argc == 4) {
        Reg::RegValue value;
        const int32_t rc = registry.GetValue(root, key, argv[3], value);
        if (rc == 0) std::fputs(value.AsString().c_str(), stdout);
        return rc;
    }
    if (command == "set" && argc == 5) return registry.SetValue(root, key, argv[3], Reg::RegValue::String(argv[4]));
    if (command == "delete-value" && argc == 4) return registry.DeleteValue(root, key, argv[3]);
    if (command == "create-key") return registry.CreateKey(root, key);
    if (command == "write-many" && argc == 5) {
        const int count = std::stoi(argv[4]);
        for (int i = 0; i < count; ++i) {
            const int32_t rc =
                registry.SetValue(root, key, argv[3] + std::to_string(i), Reg::RegValue::Dword(static_cast<uint32_t>(i)));
            if (rc != 0) return rc;
        }
        return 0;
    }
    return 100;
}
