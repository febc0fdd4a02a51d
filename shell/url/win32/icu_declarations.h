// The few ICU functions, types and constants that the URL library uses (UTS #46 for domains, the
// identifier properties for URL pattern names), declared by the project itself for Windows.
// Windows 10 (version 1903 and later) ships ICU's C API as icu.dll in its system folder, without
// headers or an import library for this compiler; the names and values here are that API's, so
// that the library's sources include <unicode/uidna.h> and <unicode/uchar.h> on either system
// (on Windows this folder's headers of those names), and icu_win32.cpp looks the functions up in
// icu.dll when they are first called. Without icu.dll (Wine has none), non-ASCII domains fail to
// parse and no non-ASCII code point starts or continues a pattern name.
#pragma once

#include <cstdint>

extern "C" {

using UBool = std::int8_t;
using UChar32 = std::int32_t;

enum UErrorCode {
    U_ZERO_ERROR = 0,
    U_MISSING_RESOURCE_ERROR = 2,
    U_BUFFER_OVERFLOW_ERROR = 15,
};
#define U_SUCCESS(x) ((x) <= U_ZERO_ERROR)
#define U_FAILURE(x) ((x) > U_ZERO_ERROR)

enum UProperty {
    UCHAR_ID_CONTINUE = 15,
    UCHAR_ID_START = 16,
};
UBool u_hasBinaryProperty(UChar32 c, UProperty which);

struct UIDNA;
enum {
    UIDNA_CHECK_BIDI = 4,
    UIDNA_CHECK_CONTEXTJ = 8,
    UIDNA_NONTRANSITIONAL_TO_ASCII = 0x10,
    UIDNA_NONTRANSITIONAL_TO_UNICODE = 0x20,
};
enum {
    UIDNA_ERROR_EMPTY_LABEL = 1,
    UIDNA_ERROR_LABEL_TOO_LONG = 2,
    UIDNA_ERROR_DOMAIN_NAME_TOO_LONG = 4,
    UIDNA_ERROR_LEADING_HYPHEN = 8,
    UIDNA_ERROR_TRAILING_HYPHEN = 0x10,
    UIDNA_ERROR_HYPHEN_3_4 = 0x20,
};
struct UIDNAInfo {
    std::int16_t size;
    UBool isTransitionalDifferent;
    UBool reservedB3;
    std::uint32_t errors;
    std::int32_t reservedI2;
    std::int32_t reservedI3;
};
#define UIDNA_INFO_INITIALIZER {static_cast<std::int16_t>(sizeof(UIDNAInfo)), 0, 0, 0, 0, 0}

UIDNA* uidna_openUTS46(std::uint32_t options, UErrorCode* pErrorCode);
std::int32_t uidna_nameToASCII_UTF8(const UIDNA* idna, const char* name, std::int32_t length, char* dest,
                                    std::int32_t capacity, UIDNAInfo* pInfo, UErrorCode* pErrorCode);

}  // extern "C"
