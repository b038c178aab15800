/*
 * Builds and reads version blocks, which are trees of nodes laid out in little-endian order. Each
 * node holds a 2-byte total length, a 2-byte value length, a zero-terminated key, then its value
 * and its children, each started on a 4-byte boundary. build_version_block writes a root holding
 * the fixed record, a StringFileInfo table under "040904E4" and a VarFileInfo Translation entry.
 * find_version_block scans a file for such a root. query_version_value walks its children by name,
 * comparing names with registry::same_name.
 */
#include "platform/win32/version_block.h"

#include <array>
#include <charconv>
#include <cstring>

#include "platform/registry/key_path.h"

namespace win32 {
namespace {

constexpr std::size_t kNodeHeader = 4;  // the byte length and the value length
constexpr DWORD kFixedStructVersion = 0x00010000;
constexpr DWORD kOsDos32 = 0x00010001;  // VOS_DOS_WINDOWS32
constexpr DWORD kTypeDriver = 3;         // VFT_DRV
constexpr DWORD kSubtypeSystem = 7;      // VFT2_DRV_SYSTEM
constexpr DWORD kUsEnglishWestern = 0x04E40409;  // Translation: language 0x0409, code page 1252

// Rounds up to a multiple of 4: 5 becomes 8, and 8 stays 8.
std::size_t aligned(std::size_t offset) { return (offset + 3) & ~std::size_t{3}; }

void pad(std::string& bytes) { bytes.resize(aligned(bytes.size()), '\0'); }

// Only the low 16 bits of the value are stored.
void put_word(std::string& bytes, std::size_t at, std::size_t value) {
  bytes[at] = static_cast<char>(value & 0xFF);
  bytes[at + 1] = static_cast<char>((value >> 8) & 0xFF);
}

std::string dwords(std::initializer_list<DWORD> values) {
  std::string bytes;
  for (DWORD value : values) {
    for (int shift = 0; shift < 32; shift += 8) bytes += static_cast<char>((value >> shift) & 0xFF);
  }
  return bytes;
}

// A node: its key, its value (`value_length` as the node states it) and its children.
std::string node(std::string_view key, std::string_view value, std::size_t value_length, std::string_view children) {
  // The header is left zero until the node's total size is known.
  std::string bytes(kNodeHeader, '\0');
  bytes += key;
  bytes += '\0';
  pad(bytes);
  bytes += value;
  pad(bytes);
  bytes += children;
  // The total length counts the children, while the value length is stated separately.
  put_word(bytes, 0, bytes.size());
  put_word(bytes, 2, value_length);
  return bytes;
}

std::string text_node(std::string_view key, std::string_view text) {
  // The value length counts the zero, in bytes: "1.0" states 4.
  return node(key, std::string(text) + '\0', text.size() + 1, {});
}

// "4.10.2222" as the two 32-bit halves of a four-part version (missing parts 0).
std::pair<DWORD, DWORD> version_halves(std::string_view text) {
  std::array<DWORD, 4> parts{};
  for (DWORD& part : parts) {
    unsigned value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // The first part that is not a number stops the loop. "4.10.2222" gives parts 4, 10, 2222 and
    // 0, which makes the halves 0x0004000A and 0x08AE0000.
    if (error != std::errc{}) break;
    part = value & 0xFFFF;
    text.remove_prefix(static_cast<std::size_t>(end - text.data()));
    if (text.empty() || text.front() != '.') break;
    text.remove_prefix(1);
  }
  return {parts[0] << 16 | parts[1], parts[2] << 16 | parts[3]};
}

// One node read from `bytes` at `at`, bounded by `end` (its parent's end).
struct Node {
  std::string_view key;
  std::size_t value_at;
  std::size_t value_length;
  std::size_t children_at;
  std::size_t end;
};

// The byte length of the node at `at` when it fits within `end`.
std::optional<std::size_t> node_length(std::span<const std::uint8_t> bytes, std::size_t at, std::size_t end) {
  if (at + kNodeHeader > end) return std::nullopt;
  const std::size_t length = bytes[at] | static_cast<std::size_t>(bytes[at + 1]) << 8;
  // A length below the header would make a sibling walk stand still at the same offset.
  if (length < kNodeHeader || at + length > end) return std::nullopt;
  return length;
}

std::optional<Node> read_node(std::span<const std::uint8_t> bytes, std::size_t at, std::size_t end) {
  const std::optional<std::size_t> fits = node_length(bytes, at, end);
  if (!fits) return std::nullopt;
  const std::size_t length = *fits;
  const std::size_t value_length = bytes[at + 2] | static_cast<std::size_t>(bytes[at + 3]) << 8;
  const auto* key_start = bytes.data() + at + kNodeHeader;
  const auto* node_end = bytes.data() + at + length;
  // The key's zero must lie within the node, or there is no key.
  const auto* terminator = static_cast<const std::uint8_t*>(std::memchr(key_start, 0, static_cast<std::size_t>(node_end - key_start)));
  if (terminator == nullptr) return std::nullopt;
  const std::size_t value_at = aligned(static_cast<std::size_t>(terminator - bytes.data()) + 1);
  // The value, which starts on the 4-byte boundary after the key's zero, must end within the node.
  if (value_at + value_length > at + length) return std::nullopt;
  // The children start at the aligned end of the value, but never past the node's end.
  return Node{std::string_view(reinterpret_cast<const char*>(key_start), static_cast<std::size_t>(terminator - key_start)),
              value_at, value_length, std::min(aligned(value_at + value_length), at + length), at + length};
}

// The child of `parent` named `name`.
std::optional<Node> child(std::span<const std::uint8_t> bytes, const Node& parent, std::string_view name) {
  std::size_t at = parent.children_at;
  while (at < parent.end) {
    // A node that fits but is malformed inside is passed over; one that does not fit ends the list.
    const std::optional<std::size_t> length = node_length(bytes, at, parent.end);
    if (!length) return std::nullopt;
    const std::optional<Node> next = read_node(bytes, at, parent.end);
    if (next && registry::same_name(next->key, name)) return next;
    // The next sibling starts at the aligned end of this one.
    at = aligned(at + *length);
  }
  return std::nullopt;
}

}  // namespace

std::string build_version_block(std::string_view version, const std::vector<std::pair<std::string, std::string>>& texts) {
  const auto [high, low] = version_halves(version);
  // These are 13 DWORDs, 52 bytes in the order of VS_FIXEDFILEINFO, with the same file and product
  // version, flags mask 0x3F and zero flags and date.
  const std::string fixed = dwords({kFixedFileInfoSignature, kFixedStructVersion, high, low, high, low, 0x3F, 0,
                                    kOsDos32, kTypeDriver, kSubtypeSystem, 0, 0});
  std::string table;
  for (const auto& [name, text] : texts) table += text_node(name, text);
  // The table's key repeats the Translation entry's language 0409 and code page 04E4.
  const std::string strings = node("StringFileInfo", {}, 0, node("040904E4", {}, 0, table));
  const std::string translation = node("VarFileInfo", {}, 0, node("Translation", dwords({kUsEnglishWestern}), 4, {}));
  return node(kVersionRootKey, fixed, fixed.size(), strings + translation);
}

std::optional<std::span<const std::uint8_t>> find_version_block(std::span<const std::uint8_t> file) {
  // The key is compared with its zero, so a longer key that starts the same way does not match.
  const std::string_view key(kVersionRootKey, std::strlen(kVersionRootKey) + 1);  // with its zero
  // Only offsets that are multiples of 4 are tried.
  for (std::size_t at = 0; at + kNodeHeader + key.size() <= file.size(); at += 4) {
    if (std::memcmp(file.data() + at + kNodeHeader, key.data(), key.size()) != 0) continue;
    // The first candidate that reads as a whole node wins. The block is exactly that node's stated
    // length.
    if (const std::optional<Node> root = read_node(file, at, file.size())) return file.subspan(at, root->end - at);
  }
  return std::nullopt;
}

std::optional<std::pair<const std::uint8_t*, UINT>> query_version_value(std::span<const std::uint8_t> block,
                                                                        std::string_view path) {
  std::optional<Node> at = read_node(block, 0, block.size());
  // The root key must match exactly, whereas child names go through same_name.
  if (!at || at->key != kVersionRootKey) return std::nullopt;
  bool text = false;
  bool first = true;
  while (!path.empty()) {
    const std::size_t separator = path.find('\\');
    const std::string_view name = path.substr(0, separator);
    path = separator == std::string_view::npos ? std::string_view{} : path.substr(separator + 1);
    // Empty segments are skipped, so "\" stays at the root and yields the fixed record.
    if (name.empty()) continue;
    // Only the first named segment decides whether the value is checked as text.
    if (first) text = registry::same_name(name, "StringFileInfo");
    first = false;
    at = child(block, *at, name);
    if (!at) return std::nullopt;
  }
  const std::uint8_t* value = block.data() + at->value_at;
  // A node without a value, such as "\StringFileInfo" itself, gives nothing.
  if (at->value_length == 0) return std::nullopt;
  // A text must end within its value, or a reader would run past it.
  if (text && std::memchr(value, 0, at->value_length) == nullptr) return std::nullopt;
  // The length is the value's byte length. For the text nodes build_version_block writes, that
  // equals the characters with the zero.
  return std::pair{value, static_cast<UINT>(at->value_length)};
}

}  // namespace win32
