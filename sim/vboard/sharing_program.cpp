// The other monitoring program's register sequences on the shared ports.
#include "sim/vboard/sharing_program.h"

#include "sim/vboard/hw_monitor.h"
#include "sim/vboard/super_io.h"

namespace vboard {

// Sorts port numbers into shared buses and replays another program's accesses on a chosen one. The
// port sequences change index, bank and mode registers without restoring them, so a caller
// interrupted halfway finds its own selection gone. The SMBus sequence goes to the controller
// object instead of the ports.
SharedBus SharedBusOf(uint16_t port, uint16_t smbusBase) {
    if (port >= kSioIndexPort && port < kSioIndexPort + kSioPortCount) {
        return SharedBus::SuperIo;
    }
    if (port >= kHwmIndexPort && port < kHwmIndexPort + kHwmPortCount) {
        return SharedBus::HwMonitor;
    }
    // Without the zero test, a base of 0 would claim ports 0x00 to 0x1F.
    if (smbusBase != 0 && port >= smbusBase && port < smbusBase + kSmbusIoSize) {
        return SharedBus::Smbus;
    }
    return SharedBus::None;
}

void RunProgramSequence(SharedBus bus, PortBus& ports, SmbusHost* smbus, uint8_t smbusDevice) {
    constexpr uint16_t kSioData = kSioIndexPort + 1;
    constexpr uint16_t kHwmData = kHwmIndexPort + 1;
    switch (bus) {
        case SharedBus::SuperIo:
            ports.Write(kSioIndexPort, kSioEnterKey, 1);
            ports.Write(kSioIndexPort, kSioEnterKey, 1);
            ports.Write(kSioIndexPort, kSioChipIdHigh, 1);
            ports.Read(kSioData, 1);
            // Closes configuration mode even if the caller had opened it; its data reads then
            // return 0xFF.
            ports.Write(kSioIndexPort, kSioExitKey, 1);
            return;
        case SharedBus::HwMonitor: {
            ports.Write(kHwmIndexPort, kHwmBankSelect, 1);
            const uint32_t select = ports.Read(kHwmData, 1);
            ports.Write(kHwmIndexPort, kHwmBankSelect, 1);
            // Replaces the bank bits alone and writes the others back as they were read.
            ports.Write(kHwmData, (select & ~uint32_t(kHwmBankMask)) | kProgramHwmBank, 1);
            ports.Write(kHwmIndexPort, kProgramHwmRegister, 1);
            ports.Read(kHwmData, 1);
            return;
        }
        case SharedBus::Smbus:
            if (smbus != nullptr) {
                smbus->StartForOther(smbusDevice, kProgramSmbusRegister);
            }
            return;
        case SharedBus::None:
            return;
    }
}

}  // namespace vboard
