// Domains: domain to ASCII, with ICU's UTS #46 processor for domains that are not ASCII.
#include "domain.h"
#include "percent_encoding.h"

#include <shell/url.h>

#include <unicode/uidna.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace shell::url::detail {
namespace {

// The UTS #46 processor with the options of the URL Standard's domain to ASCII (beStrict false):
// CheckHyphens off, CheckBidi on, CheckJoiners on, UseSTD3ASCIIRules off, Nontransitional,
// VerifyDnsLength off. ICU documents UIDNA instances as immutable and safe to share between threads.
const UIDNA* uts46() {
    static const UIDNA* const instance = [] {
        UErrorCode status = U_ZERO_ERROR;
        UIDNA* idna = uidna_openUTS46(UIDNA_CHECK_BIDI | UIDNA_CHECK_CONTEXTJ | UIDNA_NONTRANSITIONAL_TO_ASCII |
                                          UIDNA_NONTRANSITIONAL_TO_UNICODE,
                                      &status);
        return U_SUCCESS(status) ? idna : nullptr;
    }();
    return instance;
}

// Unicode ToASCII (UTS #46) through ICU; appends to out. Returns false for a failure value.
bool unicode_to_ascii(std::string_view domain, std::string& out) {
    const UIDNA* idna = uts46();
    if (idna == nullptr) return false;
    // ICU always checks hyphens and DNS lengths; those checks are off here, so their bits are ignored.
    constexpr std::uint32_t ignored_errors = UIDNA_ERROR_LEADING_HYPHEN | UIDNA_ERROR_TRAILING_HYPHEN |
                                             UIDNA_ERROR_HYPHEN_3_4 | UIDNA_ERROR_EMPTY_LABEL |
                                             UIDNA_ERROR_LABEL_TOO_LONG | UIDNA_ERROR_DOMAIN_NAME_TOO_LONG;
    const std::size_t start = out.size();
    std::size_t capacity = domain.size() * 2 + 16;
    for (int attempt = 0; attempt < 2; ++attempt) {
        out.resize(start + capacity);
        UErrorCode status = U_ZERO_ERROR;
        UIDNAInfo info = UIDNA_INFO_INITIALIZER;
        const int32_t length = uidna_nameToASCII_UTF8(idna, domain.data(), static_cast<int32_t>(domain.size()),
                                                      out.data() + start, static_cast<int32_t>(capacity), &info,
                                                      &status);
        if (status == U_BUFFER_OVERFLOW_ERROR) {
            capacity = static_cast<std::size_t>(length);
            continue;
        }
        if (U_FAILURE(status) || (info.errors & ~ignored_errors) != 0) {
            out.resize(start);
            return false;
        }
        out.resize(start + static_cast<std::size_t>(length));
        return true;
    }
    out.resize(start);
    return false;
}

}  // namespace

// URL Standard, concept-domain-to-ascii
bool domain_to_ascii(std::string& out, std::string_view domain) {
    const std::size_t start = out.size();
    // With beStrict false, an ASCII domain's result is its ASCII lowercase: when Unicode ToASCII
    // succeeds on ASCII input it returns exactly that, and when it fails (an "xn--" label that is
    // not valid Punycode, say) the algorithm falls back to that. So ICU is not called for ASCII
    // domains. One pass lowercases and looks for non-ASCII bytes and forbidden domain code points.
    out.resize(start + domain.size());
    char* const result = out.data() + start;
    std::uint16_t classes = 0;
    for (std::size_t i = 0; i < domain.size(); ++i) {
        const auto c = static_cast<unsigned char>(domain[i]);
        classes |= char_class(c);
        result[i] = static_cast<char>(static_cast<unsigned>(c - 'A') < 26u ? c | 0x20 : c);
    }
    if (classes & kNonAsciiClass) {
        out.resize(start);
        // 1. Let result be the result of running Unicode ToASCII with domain_name set to domain,
        //    CheckHyphens false, CheckBidi true, CheckJoiners true, UseSTD3ASCIIRules false,
        //    Transitional_Processing false, VerifyDnsLength false and IgnoreInvalidPunycode false.
        // 2. If result is a failure value, domain-to-ASCII validation error, return failure.
        if (!unicode_to_ascii(domain, out)) return false;
        classes = 0;
        for (std::size_t i = start; i < out.size(); ++i) classes |= char_class(static_cast<unsigned char>(out[i]));
    }
    // 3.1. If result is the empty string, domain-to-ASCII validation error, return failure.
    // 3.2. If result contains a forbidden domain code point, domain-invalid-code-point validation
    //      error, return failure. (The result is ASCII: only ASCII ones can occur.)
    if (out.size() == start || (classes & kForbiddenDomainClass)) {
        out.resize(start);
        return false;
    }
    // 5. Return result.
    return true;
}

}  // namespace shell::url::detail

namespace shell::url {

// URL Standard, concept-domain-to-ascii (beStrict false)
std::optional<std::string> domain_to_ascii(std::string_view domain) {
    std::string out;
    if (!detail::domain_to_ascii(out, domain)) return std::nullopt;
    return out;
}

}  // namespace shell::url
