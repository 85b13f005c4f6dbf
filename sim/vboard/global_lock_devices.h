// The devices the firmware shares with the OS under the ACPI global lock, seen from both sides.
// The firmware side is the work it does while it holds the lock: it walks the fan controllers
// through the hardware monitor's banked pair and reads their tachometers, and it reads the CPU
// regulator's load-line settings and writes them back before it lets go, taking the SMBus
// in-use flag for each of those transfers (the flag is the only lock on the bus). The OS side
// are port devices put in front of the real ones: they log each OS access that belongs to a
// locked sequence while the OS does not own the lock, and while the firmware is at work they let
// its accesses land between the OS's, as two processors would.
#pragma once
#include <array>
#include <cstdint>
#include <functional>
#include <optional>

#include "sim/vboard/global_lock_agent.h"
#include "sim/vboard/global_lock_monitor.h"
#include "sim/vboard/hw_monitor.h"
#include "sim/vboard/port_bus.h"
#include "sim/vboard/smbus_host.h"
#include "sim/vboard/super_io.h"
#include "sim/vboard/vr_controller.h"

namespace vboard {

// The regulator registers that only the locked settings sequences use: the core and graphics
// load-line levels and the power-phase configuration (the mode registers 0x1D/0x1E are also
// driven by the voltage items, which take no lock).
constexpr uint8_t kLockedVrRegisters[] = {
    kVrPhase1, kVrPhase2, kVrPhase3,        kVrPhase4,        kVrPhase5,          kVrPhase6,
    kVrPhase7, kVrPhase8, kVrCoreLoadLine1, kVrCoreLoadLine2, kVrGraphicsLoadLine};
// The firmware's own regulator sequence: it reads these and writes them back.
constexpr uint8_t kFirmwareVrRegisters[] = {kVrCoreLoadLine1, kVrCoreLoadLine2,
                                            kVrGraphicsLoadLine};
// In-use time the firmware takes for its regulator transfers.
constexpr uint64_t kFirmwareSmbusHoldUs = 300;

class GlobalLockDevices {
public:
    // osOwnsLock: the lock word is owned and not by the firmware.
    GlobalLockDevices(FirmwareLockAgent& agent, GlobalLockMonitor& monitor,
                      std::function<bool()> osOwnsLock);

    // Puts the watch in front of each device; the returned port devices go on the bus.
    PortDevice& WatchSuperIo(SuperIo& sio);
    PortDevice& WatchHwmBanked(HwMonitor& hwm);
    PortDevice& WatchHwmWindow(HwMonitor& hwm);
    // The regulator (null: the board has none) and the host that reaches it.
    void WatchSmbus(vboard::SmbusHost& host, RegisterTableDevice* regulator);
    // The host's start of a transfer from the OS.
    void SmbusStart(uint8_t address, uint8_t command);

    FirmwareLockWork Work();

private:
    class Front : public PortDevice {
    public:
        Front(std::function<uint32_t(uint16_t)> read, std::function<void(uint16_t, uint8_t)> write)
            : read_(std::move(read)), write_(std::move(write)) {}
        uint32_t Read(uint16_t offset, uint32_t width) override;
        void Write(uint16_t offset, uint32_t value, uint32_t width) override;

    private:
        std::function<uint32_t(uint16_t)> read_;
        std::function<void(uint16_t, uint8_t)> write_;
    };

    bool FirmwareAtWork() const { return agent_.Holding(); }
    void Check(LockedResource resource, const std::string& what);
    void SioAccess(bool write);
    void HwmStep();  // one firmware access to its current fan controller
    void Acquired();
    bool Finish();
    bool TakeSmbus();

    FirmwareLockAgent& agent_;
    GlobalLockMonitor& monitor_;
    std::function<bool()> osOwnsLock_;
    SuperIo* sio_ = nullptr;
    HwMonitor* hwm_ = nullptr;
    vboard::SmbusHost* smbus_ = nullptr;
    RegisterTableDevice* regulator_ = nullptr;
    std::optional<Front> sioFront_;
    std::optional<Front> bankedFront_;
    std::optional<Front> windowFront_;
    uint8_t osHwmIndex_ = 0;  // the index the OS last wrote to the banked pair
    size_t firmwareFan_ = 0;  // the fan controller the firmware is at
    // The regulator values the firmware read under this hold, to write back before release.
    std::optional<std::array<uint8_t, std::size(kFirmwareVrRegisters)>> vrRead_;
};

}  // namespace vboard
