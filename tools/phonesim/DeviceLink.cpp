// SPDX-License-Identifier: Apache-2.0
#include "phonesim/DeviceLink.h"

#include <cstdio>
#include <filesystem>
#include <system_error>

namespace tarnflow::phonesim {

namespace fs = std::filesystem;

// %02u gives two digits for indices 0 to 99, which covers kMaxPhones phones counted from 0. An
// index of 100 or more would give three digits.
std::string DeviceLinkName(unsigned index) {
    char name[32];
    std::snprintf(name, sizeof name, "tfusbmd%02u", index);
    return name;
}

bool CreateDeviceLink(const std::string& link, const std::string& target, std::string& error) {
    std::error_code ec;
    // symlink_status does not follow the link, so a dangling link left by an earlier run is still
    // seen as a link and replaced. A missing path is neither a link nor existing.
    const fs::file_status status = fs::symlink_status(link, ec);
    if (fs::is_symlink(status)) {
        fs::remove(link, ec);
    } else if (fs::exists(status)) {
        error = link + ": exists and is not a symbolic link";
        return false;
    }
    fs::create_symlink(target, link, ec);
    if (ec) {
        error = link + ": " + ec.message();
        return false;
    }
    return true;
}

void RemoveDeviceLink(const std::string& link, const std::string& target) {
    std::error_code ec;
    // The link is removed only if it still points at `target`, so a link that something else has
    // since put there is left alone. Errors are swallowed through `ec`.
    if (fs::is_symlink(fs::symlink_status(link, ec)) && fs::read_symlink(link, ec) == target) {
        fs::remove(link, ec);
    }
}

}  // namespace tarnflow::phonesim
