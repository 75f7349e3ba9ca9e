// Temporary files. See temporary_file.h.

#include "temporary_file.h"

#include "native_names.h"
#include "signals.h"

namespace xwdconv {

// ---- TemporaryFile ----------------------------------------------------------

bool TemporaryFile::create(const std::string& folder, std::string* error) {
    // Path_ and slot_ track one file, so an earlier one goes first.
    remove();
    TemporaryChange change;
    if (!createUniqueFile(folder, &path_)) {
        path_.clear();
        *error = "cannot create a temporary file in " + folder + ": " + errorText(errno);
        return false;
    }
    // May be -1, which forgetTemporary ignores.
    slot_ = registerTemporary(path_);
    return true;
}

bool TemporaryFile::moveTo(const std::string& target, long mode, std::string* error) {
    // Permissions come before the rename, so the target never appears with the temporary mode. On
    // failure path_ and slot_ stay set, and remove() still works.
    if (!setPermissions(path_, mode) || !replaceNative(path_, target)) {
        *error = errorText(errno);
        return false;
    }
    forgetTemporary(slot_);
    slot_ = -1;
    path_.clear();
    return true;
}

void TemporaryFile::remove() {
    if (path_.empty()) return;
    // Deleted before its slot is freed, so a signal in between still finds the name.
    removeNative(path_);
    forgetTemporary(slot_);
    slot_ = -1;
    path_.clear();
}

}  // namespace xwdconv
