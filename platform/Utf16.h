// Conversion between UTF-8 text and UTF-16LE bytes, as the Windows-style
// file formats of the platform layer store text. Any thread; no state.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace vozez::platform {

/// Appends `text` as UTF-16LE code units (two bytes each, no terminator).
/// A malformed UTF-8 sequence becomes U+FFFD.
void AppendUtf16le(std::string& out, std::string_view text);

/// The UTF-8 text of `units` UTF-16LE code units at `data`; an unpaired
/// surrogate becomes U+FFFD.
std::string Utf16leToUtf8(const std::uint8_t* data, std::size_t units);

/// The number of UTF-16 code units of `text`.
std::size_t Utf16Length(std::string_view text);

/// The longest head of `text` that has at most `units` UTF-16 code units,
/// never splitting a character (a surrogate pair counts two).
std::string_view Utf16Head(std::string_view text, std::size_t units);

}  // namespace vozez::platform
