// Prints the version resource of each file named on the command line, one field a line:
// "<file as named>\t<field>\t<value>". "Fixed" is the binary file version; a file without a
// resource prints "<file>\tnone\t-" and makes the exit code 1.
#include <windows.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

const char* const kFields[] = {"FileDescription", "FileVersion", "OriginalFilename",
                               "ProductVersion",  "BoardModel",  "Comments"};

bool Print(const char* path) {
    const std::string name = path;
    DWORD ignored = 0;
    const DWORD size = GetFileVersionInfoSizeA(path, &ignored);
    std::vector<char> data(size);
    if (size == 0 || !GetFileVersionInfoA(path, 0, size, data.data())) {
        std::printf("%s\tnone\t-\n", name.c_str());
        return false;
    }
    void* value = nullptr;
    UINT length = 0;
    if (VerQueryValueA(data.data(), "\\", &value, &length) && length >= sizeof(VS_FIXEDFILEINFO)) {
        const auto* fixed = static_cast<const VS_FIXEDFILEINFO*>(value);
        std::printf("%s\tFixed\t%lu.%lu.%lu.%lu\n", name.c_str(), fixed->dwFileVersionMS >> 16,
                    fixed->dwFileVersionMS & 0xFFFF, fixed->dwFileVersionLS >> 16,
                    fixed->dwFileVersionLS & 0xFFFF);
    }
    for (const char* field : kFields) {
        const std::string query = std::string("\\StringFileInfo\\040904B0\\") + field;
        if (VerQueryValueA(data.data(), query.c_str(), &value, &length) && length > 0) {
            std::printf("%s\t%s\t%s\n", name.c_str(), field, static_cast<const char*>(value));
        }
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    int status = 0;
    for (int i = 1; i < argc; ++i) {
        if (!Print(argv[i])) {
            status = 1;
        }
    }
    return status;
}
