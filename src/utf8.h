// UTF-8 as the program reads and writes it: where a well-formed character
// begins and ends, the character it stands for, and the escapes that stand
// for a character in the texts the program writes.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace utf8 {

/// The length of the well-formed UTF-8 sequence that starts at `at`, or 0
/// when none does. Well-formed is RFC 3629's: lead bytes C2 to F4 only, no
/// overlong forms, no UTF-16 surrogates, nothing above U+10FFFF, and a
/// sequence cut short, by the end or by a byte that is no continuation, is
/// none. The status record writes a byte at which none starts as U+FFFD,
/// and the usage text's quoting as a \x escape; both go on at the next byte.
std::size_t SequenceLength(std::string_view bytes, std::size_t at = 0);

/// The character of a sequence that SequenceLength found well-formed.
char32_t Decode(std::string_view sequence);

/// Appends the UTF-8 bytes of `character`.
void Append(std::string& out, char32_t character);

/// Appends `value` as `digits` lower-case hexadecimal digits, as the \x and
/// \u escapes of the usage text and the status record write them.
void AppendHex(std::string& out, unsigned value, int digits);

}  // namespace utf8
