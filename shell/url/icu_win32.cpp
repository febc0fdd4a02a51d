// The ICU functions of win32/icu_declarations.h, taken from Windows' own icu.dll on their first
// call. The library is loaded from the system folder only, never from the program's folder or
// the current one, where a file of that name could be anybody's.
#include "win32/icu_declarations.h"

#include <windows.h>

namespace {

HMODULE system_icu() {
    static const HMODULE library = LoadLibraryExW(L"icu.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
    return library;
}

// The function of that name in icu.dll, or null (also when there is no icu.dll).
template <typename Function>
Function* icu_function(const char* name) {
    const HMODULE library = system_icu();
    if (!library) return nullptr;
    return reinterpret_cast<Function*>(reinterpret_cast<void*>(GetProcAddress(library, name)));
}

}  // namespace

extern "C" {

UBool u_hasBinaryProperty(UChar32 c, UProperty which) {
    static auto* const function = icu_function<decltype(u_hasBinaryProperty)>("u_hasBinaryProperty");
    return function ? function(c, which) : 0;
}

UIDNA* uidna_openUTS46(std::uint32_t options, UErrorCode* pErrorCode) {
    static auto* const function = icu_function<decltype(uidna_openUTS46)>("uidna_openUTS46");
    if (!function) {
        *pErrorCode = U_MISSING_RESOURCE_ERROR;
        return nullptr;
    }
    return function(options, pErrorCode);
}

std::int32_t uidna_nameToASCII_UTF8(const UIDNA* idna, const char* name, std::int32_t length, char* dest,
                                    std::int32_t capacity, UIDNAInfo* pInfo, UErrorCode* pErrorCode) {
    static auto* const function = icu_function<decltype(uidna_nameToASCII_UTF8)>("uidna_nameToASCII_UTF8");
    if (!function) {
        *pErrorCode = U_MISSING_RESOURCE_ERROR;
        return 0;
    }
    return function(idna, name, length, dest, capacity, pInfo, pErrorCode);
}

}  // extern "C"
