// SPDX-License-Identifier: Apache-2.0
// Small text helpers shared by the parsers.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace certmgr {

std::string_view TrimBlanks(std::string_view text);

// The number of characters in a UTF-8 text, or nothing when the text is not valid UTF-8.
std::optional<std::size_t> Utf8Length(std::string_view text);

// Characters that show as nothing, or change how the text around them shows: C0 and C1 controls, DEL,
// the bidirectional controls and marks, the zero-width characters, and, by Unicode's own tables, the
// line and paragraph separators, every format character (general category Cf) and every
// default-ignorable code point (a Hangul filler, a variation selector, a tag character...).
enum class HiddenKind { Control, Bidirectional, ZeroWidth, Separator, Format, Invisible };
struct HiddenCharacter {
    char32_t code;
    HiddenKind kind;
};

// The first such character of a UTF-8 text; nothing when it has none or is not UTF-8.
std::optional<HiddenCharacter> FirstHiddenCharacter(std::string_view text);

// The characters of a UTF-8 text, or nothing when it is not valid UTF-8.
std::optional<std::u32string> DecodeUtf8(std::string_view text);

// An unsigned decimal number of digits only, or nothing when it is not one or exceeds the limit. The
// same rule as the core's reader of the form's numbers; both are held to one table of cases.
std::optional<unsigned long long> ParseDecimal(std::string_view text, unsigned long long limit);

}  // namespace certmgr
