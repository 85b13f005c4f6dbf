// ACPI tables as a reader finds them: RSDP search, RSDT walk, FADT fields, DSDT's RAMB, FACS,
// the table variants, and GetSystemFirmwareTable in its three modes.
#include <algorithm>
#include <numeric>

#include "platform/acpi_layout.h"
#include "platform/os.h"
#include "sim/vboard/acpi_contract.h"
#include "sim/vboard/acpi_tables.h"
#include "tests/sim/board_fixture.h"

namespace simtest {
namespace {

namespace acpi_hw = vboard::acpi_hw;
constexpr uint32_t kRsdtMapLength = 1060;  // the RSDT header and 256 entries

uint8_t Sum(const std::vector<uint8_t>& bytes) {
    return uint8_t(std::accumulate(bytes.begin(), bytes.end(), 0u));
}

std::vector<size_t> FindAll(const std::vector<uint8_t>& hay, const std::string& needle) {
    std::vector<size_t> at;
    auto it = hay.begin();
    while ((it = std::search(it, hay.end(), needle.begin(), needle.end())) != hay.end()) {
        at.push_back(size_t(it - hay.begin()));
        ++it;
    }
    return at;
}

class AcpiTest : public BoardTest {
protected:
    std::vector<uint8_t> BiosArea() {
        return ReadMapped(vboard::kBiosAreaBase, vboard::kBiosAreaSize);
    }
    uint32_t RsdtAddress() {
        const auto area = BiosArea();
        const auto hits = FindAll(area, "RSD PTR ");
        EXPECT_EQ(hits.size(), 1u);
        acpi::Rsdp rsdp{};
        std::memcpy(&rsdp, area.data() + hits.at(0), sizeof rsdp);
        return rsdp.rsdtAddress;
    }
    std::vector<uint8_t> Table(uint64_t address) {
        return ReadMapped(address, Read32(address + 4));
    }
    std::vector<uint32_t> RsdtEntries(uint32_t rsdt, uint32_t count) {
        const auto bytes = ReadMapped(rsdt, kRsdtMapLength);
        std::vector<uint32_t> entries(count);
        std::memcpy(entries.data(), bytes.data() + acpi_hw::kRsdtEntriesOffset, 4 * count);
        return entries;
    }
};

TEST_F(AcpiTest, RsdpSearchFindsOneValidPointerInPlausibleBiosBytes) {
    const auto area = BiosArea();
    const auto hits = FindAll(area, "RSD PTR ");
    ASSERT_EQ(hits.size(), 1u);
    const uint64_t rsdp = vboard::kBiosAreaBase + hits[0];
    EXPECT_EQ(rsdp, 0xF6A30u);
    EXPECT_EQ(rsdp % 16, 0u);
    const std::vector<uint8_t> pointer(area.begin() + long(hits[0]),
                                       area.begin() + long(hits[0] + sizeof(acpi::Rsdp)));
    EXPECT_EQ(Sum(pointer), 0) << "RSDP checksum";
    const auto zeros = size_t(std::count(area.begin(), area.end(), 0));
    EXPECT_LT(zeros, area.size() / 16) << "the BIOS area holds code and data, not zeros";
}

TEST_F(AcpiTest, RsdtListsAnotherTableBeforeTheFadtAndEveryTableChecksums) {
    const uint32_t rsdt = RsdtAddress();
    const auto rsdtBytes = Table(rsdt);
    ASSERT_EQ(rsdtBytes.size(), acpi_hw::kRsdtEntriesOffset + 4 * 4);
    EXPECT_EQ(Sum(rsdtBytes), 0);
    const auto entries = RsdtEntries(rsdt, 4);
    EXPECT_NE(Read32(entries[0]), acpi_hw::kSigFadt) << "the walk must not end at entry 0";
    const auto fadt = std::find_if(entries.begin(), entries.end(),
                                   [&](uint32_t e) { return Read32(e) == acpi_hw::kSigFadt; });
    ASSERT_NE(fadt, entries.end());
    for (uint32_t e : entries) {
        EXPECT_EQ(Sum(Table(e)), 0) << std::hex << e;
    }

    const auto bytes = Table(*fadt);
    ASSERT_EQ(bytes.size(), 276u);
    acpi::Fadt f{};
    std::memcpy(&f, bytes.data(), sizeof f);
    EXPECT_EQ(f.header.revision, 6);
    EXPECT_EQ(f.smiCommand, 0xB2u);
    EXPECT_EQ(f.pm1aEventBlock, 0x1800u);
    EXPECT_EQ(f.firmwareCtrl, board_->FacsAddress());
    EXPECT_TRUE(std::all_of(bytes.begin() + sizeof(acpi::Fadt), bytes.end(),
                            [](uint8_t b) { return b == 0; }));

    acpi::Facs facs{};
    const auto facsBytes = ReadMapped(f.firmwareCtrl, sizeof facs);
    std::memcpy(&facs, facsBytes.data(), sizeof facs);
    EXPECT_EQ(facs.signature, acpi_hw::kSigFacs);
    EXPECT_EQ(facs.length, 64u);
    EXPECT_EQ(f.firmwareCtrl % 64, 0u);
    EXPECT_EQ(facs.globalLock, 0u);

    const auto dsdt = Table(f.dsdt);
    EXPECT_EQ(Read32(f.dsdt), acpi_hw::kSigDsdt);
    EXPECT_EQ(Sum(dsdt), 0);
}

TEST_F(AcpiTest, DsdtDeclaresRambAsANamedDwordAfterOtherAml) {
    acpi::Fadt f{};
    const auto fadt = ReadMapped(0x7AF00B00, sizeof f);
    std::memcpy(&f, fadt.data(), sizeof f);
    const auto dsdt = Table(f.dsdt);
    const auto hits = FindAll(dsdt, "RAMB");
    ASSERT_FALSE(hits.empty());
    const size_t k = hits[0];
    EXPECT_GT(k, sizeof(acpi::TableHeader) + 16) << "other objects come first";
    EXPECT_EQ(dsdt[k - 1], acpi_hw::kAmlNameOp);
    EXPECT_EQ(dsdt[k + 4], acpi_hw::kAmlDwordPrefix);
    uint32_t value = 0;
    std::memcpy(&value, dsdt.data() + k + 5, 4);
    EXPECT_EQ(value, board_->RambAddress());
    EXPECT_EQ(value, 0x7AE00000u);
}

TEST_F(AcpiTest, NoRsdpVariantHasNoPointerAnywhereInTheSearchArea) {
    UseVariant("no-rsdp");
    EXPECT_TRUE(FindAll(BiosArea(), "RSD PTR").empty());
}

TEST_F(AcpiTest, NoRambVariantHasNoRambBytesInTheDsdt) {
    UseVariant("no-ramb");
    const auto dsdt = Table(0x7AF01000);
    EXPECT_EQ(Read32(0x7AF01000), acpi_hw::kSigDsdt);
    EXPECT_TRUE(FindAll(dsdt, "RAMB").empty());
    EXPECT_EQ(board_->RambAddress(), 0u);
}

TEST_F(AcpiTest, MisnamedFadtIsReachableOnlyThroughItsDsdtPointer) {
    UseVariant("fadt-misnamed");
    const auto entries = RsdtEntries(RsdtAddress(), 4);
    int fadts = 0;
    int dsdtPointers = 0;
    for (uint32_t e : entries) {
        fadts += Read32(e) == acpi_hw::kSigFadt;
        const uint32_t pointed = Read32(e + 40);
        dsdtPointers += Read32(pointed) == acpi_hw::kSigDsdt;
        if (Read32(pointed) == acpi_hw::kSigDsdt) {
            EXPECT_EQ(Read32(e), acpi_hw::Signature("FACQ"));
        }
    }
    EXPECT_EQ(fadts, 0);
    EXPECT_EQ(dsdtPointers, 1);
}

TEST_F(AcpiTest, OverlongRsdtClaimsMoreEntriesThanItHas) {
    UseVariant("rsdt-overlong");
    const uint32_t rsdt = RsdtAddress();
    EXPECT_EQ(Read32(rsdt + 4), acpi_hw::kRsdtEntriesOffset + 4 * 300);
    const auto entries = RsdtEntries(rsdt, 256);
    EXPECT_EQ(Read32(entries[3]), acpi_hw::kSigFadt);
    for (size_t i = 4; i < entries.size(); ++i) {
        ASSERT_EQ(entries[i], 0u) << i;
    }
    // What the zero entries point at maps and matches no signature.
    EXPECT_EQ(Read32(0), 0u);
}

GetSystemFirmwareTableFn FirmwareTableFunction() {
    void* kernel32 = LoadLibraryA("kernel32.dll");
    EXPECT_NE(kernel32, nullptr);
    return reinterpret_cast<GetSystemFirmwareTableFn>(
        GetProcAddress(kernel32, "GetSystemFirmwareTable"));
}

TEST_F(AcpiTest, FirmwareTableAbsentByDefault) {
    EXPECT_EQ(FirmwareTableFunction(), nullptr);
}

TEST_F(AcpiTest, FirmwareTableEmptyAnswersNothing) {
    UseVariant("firmware-table-empty");
    auto fn = FirmwareTableFunction();
    ASSERT_NE(fn, nullptr);
    std::vector<uint8_t> buffer(4096, 0xCC);
    EXPECT_EQ(fn(acpi_hw::kFirmwareTableProviderAcpi, acpi_hw::kSigFadt, buffer.data(), 4096), 0u);
    EXPECT_EQ(buffer[0], 0xCC);
}

TEST_F(AcpiTest, FirmwareTablePresentCopiesTablesAsWindowsDoes) {
    UseVariant("firmware-table");
    auto fn = FirmwareTableFunction();
    ASSERT_NE(fn, nullptr);
    std::vector<uint8_t> buffer(4096, 0xCC);
    ASSERT_EQ(fn(acpi_hw::kFirmwareTableProviderAcpi, 0x50434146, buffer.data(), 4096), 276u);
    buffer.resize(276);
    EXPECT_EQ(buffer, ReadMapped(0x7AF00B00, 276));

    std::vector<uint8_t> small(100, 0xCC);
    EXPECT_EQ(fn(acpi_hw::kFirmwareTableProviderAcpi, acpi_hw::kSigFadt, small.data(), 100), 276u)
        << "too small: the needed length";
    EXPECT_TRUE(std::all_of(small.begin(), small.end(), [](uint8_t b) { return b == 0xCC; }));

    const uint32_t dsdtLength = Read32(0x7AF01004);
    std::vector<uint8_t> dsdt(4096);
    EXPECT_EQ(fn(acpi_hw::kFirmwareTableProviderAcpi, acpi_hw::kSigDsdt, dsdt.data(), 4096),
              dsdtLength);
    EXPECT_EQ(
        fn(acpi_hw::kFirmwareTableProviderAcpi, acpi_hw::Signature("SSDT"), dsdt.data(), 4096), 0u);
    EXPECT_EQ(fn(acpi_hw::Signature("RSMB"), acpi_hw::kSigFadt, dsdt.data(), 4096), 0u);
    EXPECT_EQ(board_->Count(vboard::OpKind::FirmwareTable), 5u);
}

}  // namespace
}  // namespace simtest
