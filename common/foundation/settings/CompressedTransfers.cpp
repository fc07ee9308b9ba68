/*
 * Reads the machine's setting without regard to case: "OFF" disables, an unset value enables.
 */
#include "CompressedTransfers.h"

#include "RegistryKeys.h"
#include "SettingsModule.h"
#include "UtilText.h"

namespace CompressedTransfers {
bool EnabledOnThisMachine() {
    return Util::LCase(SettingsModule::MachineText(RegistryKeys::CompressedTransfers, "")) != "off";
}
}  // namespace CompressedTransfers
