// Version blocks as files carry them: a tree of nodes, each a 16-bit byte length, a 16-bit value
// length, a zero-terminated ANSI key, its value and its child nodes, every part starting on a
// 4-byte boundary of the block.  The root "VS_VERSION_INFO" holds the fixed record;
// "StringFileInfo" holds a table per language and code page ("040904E4") of named texts (value
// length in characters with the zero); "VarFileInfo" holds "Translation".
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/win32/version_api.h"

namespace win32 {

inline constexpr DWORD kFixedFileInfoSignature = 0xFEEF04BD;
inline constexpr const char* kVersionRootKey = "VS_VERSION_INFO";

// A block with the fixed record (file and product version from `version`, "4.10.2222" giving
// 4.10.2222.0) and the named texts in the table "040904E4" (U.S. English, code page 1252).
std::string build_version_block(std::string_view version, const std::vector<std::pair<std::string, std::string>>& texts);

// The version block within a file's bytes (its root node whole and well formed), or nullopt.
std::optional<std::span<const std::uint8_t>> find_version_block(std::span<const std::uint8_t> file);

// A value of the block by its path ("\", "\StringFileInfo\040904E4\ProductVersion",
// "\VarFileInfo\Translation"; names without regard to case): its bytes and its length as
// VerQueryValueA gives it.  Nothing is read outside `block`; a node whose lengths do not fit in
// its parent, or a text without its zero, is not there.
std::optional<std::pair<const std::uint8_t*, UINT>> query_version_value(std::span<const std::uint8_t> block,
                                                                        std::string_view path);

}  // namespace win32
