// SPDX-License-Identifier: Apache-2.0
#include "textutil.h"

#include <unictype.h>

namespace certmgr {

// Only spaces and tabs are trimmed, not line breaks or other Unicode blanks; an empty text or one
// of blanks alone gives an empty view.
std::string_view TrimBlanks(std::string_view text) {
    const auto first = text.find_first_not_of(" \t");
    if (first == std::string_view::npos) {
        return {};
    }
    const auto last = text.find_last_not_of(" \t");
    return text.substr(first, last - first + 1);
}

namespace {

// Calls visit with each character of a UTF-8 text until it returns false. False when the text is
// not UTF-8.
template <typename Visit>
bool ForEachCharacter(std::string_view text, Visit visit) {
    std::size_t i = 0;
    while (i < text.size()) {
        const auto lead = static_cast<unsigned char>(text[i]);
        std::size_t extra = 0;
        char32_t code = 0;
        // The lead byte fixes how many continuation bytes follow and keeps its payload bits:
        // 110xxxxx takes one, 1110xxxx two, 11110xxx three; a stray continuation byte (10xxxxxx)
        // or a byte from 0xF8 up fails.
        if (lead < 0x80) {
            code = lead;
        } else if ((lead & 0xE0) == 0xC0) {
            extra = 1;
            code = lead & 0x1F;
        } else if ((lead & 0xF0) == 0xE0) {
            extra = 2;
            code = lead & 0x0F;
        } else if ((lead & 0xF8) == 0xF0) {
            extra = 3;
            code = lead & 0x07;
        } else {
            return false;
        }
        // i is below size, so the subtraction cannot wrap; a sequence cut off by the end of the
        // text fails here before any byte past the end is read.
        if (extra > text.size() - i - 1) {
            return false;
        }
        for (std::size_t k = 1; k <= extra; ++k) {
            const auto next = static_cast<unsigned char>(text[i + k]);
            if ((next & 0xC0) != 0x80) {
                return false;
            }
            code = (code << 6) | (next & 0x3F);
        }
        // Overlong forms, surrogates and values past Unicode are not UTF-8.
        static constexpr char32_t kMinimum[] = {0, 0x80, 0x800, 0x10000};
        // Examples: C0 80 decodes to 0 with one extra byte, below its minimum 0x80, so it fails as
        // overlong; ED A0 80 gives 0xD800, a surrogate; F4 90 80 80 gives 0x110000, past the last
        // code point.
        if (code < kMinimum[extra] || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) {
            return false;
        }
        i += extra + 1;
        // A stop asked for by the visitor still returns true, and the bytes after that point are
        // never checked.
        if (!visit(code)) {
            break;
        }
    }
    return true;
}

std::optional<HiddenKind> HiddenKindOf(char32_t code) {
    // Tab, line feed and every other C0 control count here, as do DEL and the whole C1 range.
    if (code <= 0x1F || (code >= 0x7F && code <= 0x9F)) {
        return HiddenKind::Control;
    }
    // The kinds users know by name first, for the message; Unicode's tables decide the rest.
    if ((code >= 0x202A && code <= 0x202E) || (code >= 0x2066 && code <= 0x2069) || code == 0x200E ||
        code == 0x200F || code == 0x061C) {
        return HiddenKind::Bidirectional;
    }
    if ((code >= 0x200B && code <= 0x200D) || code == 0xFEFF) {
        return HiddenKind::ZeroWidth;
    }
    if (uc_is_general_category(code, UC_LINE_SEPARATOR) || uc_is_general_category(code, UC_PARAGRAPH_SEPARATOR)) {
        return HiddenKind::Separator;
    }
    // Format characters and default-ignorable code points include the named ranges above, so the
    // order of these tests picks the more specific label first.
    if (uc_is_general_category(code, UC_FORMAT)) {
        return HiddenKind::Format;
    }
    if (uc_is_property_default_ignorable_code_point(code)) {
        return HiddenKind::Invisible;
    }
    return std::nullopt;
}

}  // namespace

std::optional<std::size_t> Utf8Length(std::string_view text) {
    std::size_t count = 0;
    if (!ForEachCharacter(text, [&count](char32_t) {
            ++count;
            return true;
        })) {
        return std::nullopt;
    }
    return count;
}

std::optional<std::u32string> DecodeUtf8(std::string_view text) {
    std::u32string decoded;
    if (!ForEachCharacter(text, [&decoded](char32_t code) {
            decoded.push_back(code);
            return true;
        })) {
        return std::nullopt;
    }
    return decoded;
}

std::optional<HiddenCharacter> FirstHiddenCharacter(std::string_view text) {
    std::optional<HiddenCharacter> found;
    // The decoder's result is ignored: on bad UTF-8 it stops at the first bad byte, so only the
    // characters before it are looked at.
    ForEachCharacter(text, [&found](char32_t code) {
        if (const auto kind = HiddenKindOf(code)) {
            found = HiddenCharacter{code, *kind};
        }
        return !found;
    });
    return found;
}

std::optional<unsigned long long> ParseDecimal(std::string_view text, unsigned long long limit) {
    if (text.empty()) {
        return std::nullopt;
    }
    unsigned long long value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') {
            return std::nullopt;
        }
        const auto digit = static_cast<unsigned long long>(c - '0');
        // Tests value * 10 + digit <= limit without forming the product: with limit 255, value 25
        // and digit 6 give (255 - 6) / 10 = 24, below 25, so 256 is refused, while digit 5 gives
        // 25 and 255 passes.
        if (value > (limit - digit) / 10) {
            return std::nullopt;
        }
        value = value * 10 + digit;
    }
    return value;
}

}  // namespace certmgr
