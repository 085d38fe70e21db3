#include <windows.h>
// after windows.h, which it needs
#include <dpapi.h>

#include <cstdint>
#include <system_error>

#include "accounts/data_protection.h"

namespace tavrel::accounts {

std::string protect(std::string_view raw, bool decode) {
    if (raw.size() > UINT32_MAX)
        throw std::system_error(ERROR_INVALID_PARAMETER, std::system_category(), "Session Windows illisible");
    DATA_BLOB input{static_cast<DWORD>(raw.size()), reinterpret_cast<BYTE*>(const_cast<char*>(raw.data()))};
    DATA_BLOB output{0, nullptr};
    // CRYPTPROTECT_UI_FORBIDDEN: a background sign-in must never raise a dialog.
    const BOOL ok =
        decode ? CryptUnprotectData(&input, nullptr, nullptr, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, &output)
               : CryptProtectData(&input, nullptr, nullptr, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, &output);
    if (!ok) {
        const DWORD code = GetLastError();
        throw std::system_error(static_cast<int>(code), std::system_category(), "Session Windows illisible");
    }
    // The service allocated the output; it goes back with LocalFree even when the copy throws.
    struct Release {
        BYTE* bytes;
        ~Release() { LocalFree(bytes); }
    } release{output.pbData};
    return std::string(reinterpret_cast<const char*>(output.pbData), output.cbData);
}

}  // namespace tavrel::accounts
