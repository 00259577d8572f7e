/*
 * Reads, merges and writes per-image label sets: entry addresses in ROM, IWRAM and EWRAM, each
 * tagged ARM or Thumb and optionally named and bounded. load_file accepts either the line-based v1
 * text form or a TOML form, and rejects a file whose recorded SHA-256 differs from the image's.
 * load_for_image merges every readable candidate file, and the writers replace a whole file
 * atomically. The v1 reader and add apply the same ROM and IWRAM entry rules through take_rom and
 * take_iwram. seed_hash folds the ROM and IWRAM keys, plus an optional IWRAM snapshot of bytes and
 * validity marks, into one 64-bit value.
 */
#include "translator/labels.hpp"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <system_error>
#include <unordered_set>

#include <fmt/format.h>
#include <toml++/toml.h>

#include "common/assert.hpp"
#include "common/file.hpp"
#include "common/text.hpp"

namespace zolvak::translator {
namespace fs = std::filesystem;

namespace {

// A v1 file's first line is this magic, and its second line is the prefix followed by the image
// digest.
constexpr std::string_view kV1Magic = "gba-labels v1";
constexpr std::string_view kV1DigestPrefix = "rom-sha256 ";
constexpr std::string_view kTomlFormat = "gba-labels";
constexpr s64 kTomlVersion = 2;
constexpr std::string_view kIwramMagic = "gba-iwram v1\n";
// A snapshot file is the magic, then the IWRAM bytes, then one validity mark per byte: 13 magic
// characters + 2 × 32768 = 65549.
constexpr std::size_t kIwramFileBytes = kIwramMagic.size() + 2 * kIwramBytes;
static_assert(kIwramFileBytes == 65549);

constexpr std::string_view kLabelsFolder = "labels";
// A SHA-256 digest is 64 hex characters; error messages show only the first 8.
constexpr std::size_t kDigestChars = 64;
constexpr std::size_t kShownDigestChars = 8;

constexpr u64 kHashBasis = 0xCBF29CE484222325;
// Not the 64-bit FNV prime (0x100000001B3): existing cache names were made
// with this multiplier, so it stays.
constexpr u64 kHashMultiplier = 0x1000001B3;

constexpr u32 kU32Max = std::numeric_limits<u32>::max();

char mode_letter(u32 key) {
    return (key & kThumbBit) != 0 ? 't' : 'a';
}

std::string_view mode_word(bool thumb) {
    return thumb ? "thumb" : "arm";
}

bool is_ascii_space(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

// Runs of ASCII whitespace separate the words, so "rom  08000100\tt" gives three words, and a
// blank line gives none.
std::vector<std::string_view> split_words(std::string_view line) {
    std::vector<std::string_view> words;
    std::size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && is_ascii_space(line[i])) ++i;
        const std::size_t start = i;
        while (i < line.size() && !is_ascii_space(line[i])) ++i;
        if (i > start) words.push_back(line.substr(start, i - start));
    }
    return words;
}

// A final newline adds no empty line: "a\nb\n" gives {"a", "b"}, while "a\n\nb" keeps the empty
// middle line.
std::vector<std::string_view> split_lines(std::string_view text) {
    std::vector<std::string_view> lines;
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        lines.push_back(text.substr(0, end));
        if (end == std::string_view::npos) break;
        text.remove_prefix(end + 1);
    }
    return lines;
}

// The first `count` characters of UTF-8 text (the text is valid UTF-8).
std::string_view first_chars(std::string_view text, std::size_t count) {
    // UTF-8 continuation bytes (10xxxxxx) are skipped without counting, so the cut never splits a
    // character. Example: count 8 on a 64-character hex digest keeps 8 bytes.
    std::size_t i = 0;
    for (std::size_t seen = 0; i < text.size(); ++i) {
        if ((static_cast<u8>(text[i]) & 0xC0) == 0x80) continue;
        if (seen == count) break;
        ++seen;
    }
    return text.substr(0, i);
}

Error wrong_image(const fs::path& path, std::string_view found, std::string_view digest) {
    return fail("{}: labels are for image {}\u2026, not {}\u2026", path.string(),
                first_chars(found, kShownDigestChars), first_chars(digest, kShownDigestChars));
}

// Used for the TOML digest, so an uppercase sha256 value still matches; the v1 header is compared
// exactly.
bool equal_ignoring_ascii_case(std::string_view a, std::string_view b) {
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(),
                                              [&](char x, char y) { return lower(x) == lower(y); });
}

std::optional<u32> parse_hex_word(std::string_view word) {
    // Base 16 with a ceiling of the u32 maximum; a value above it, or a word that does not parse,
    // gives none.
    const Result<u64> value = parse_unsigned(word, 16, kU32Max);
    if (!value) return std::nullopt;
    return static_cast<u32>(*value);
}

// Entry rules shared by `add` and the text-form reader. A key already in the
// set is taken again even at the limit: it does not grow the set.
bool take_rom(std::set<u32>& rom, u32 address, bool thumb, u64 image_length) {
    // The address must lie in the ROM range with the mode bit clear. Its offset must fall inside
    // the image: with an image length of 0x100000, offset 0x100000 is refused.
    if (!in_rom_range(address) || (address & kThumbBit) != 0) return false;
    if ((address & kRomOffsetMask) >= image_length) return false;
    const u32 key = address | (thumb ? kThumbBit : 0);
    // Once the set holds kLabelLimit keys, only keys already present are accepted.
    if (rom.size() >= kLabelLimit && !rom.contains(key)) return false;
    rom.insert(key);
    return true;
}

bool take_iwram(std::set<u32>& iwram, u32 address, bool thumb) {
    // IWRAM entries need only the IWRAM top byte and a clear mode bit; the image length does not
    // apply.
    if (top_byte(address) != kTopIwram || (address & kThumbBit) != 0) return false;
    const u32 key = address | (thumb ? kThumbBit : 0);
    if (iwram.size() >= kLabelLimit && !iwram.contains(key)) return false;
    iwram.insert(key);
    return true;
}

std::string ewram_record(u32 address, bool thumb) {
    return fmt::format("ewram {:08x} {}", address & ~kThumbBit, thumb ? 't' : 'a');
}

void read_v1_entries(const std::vector<std::string_view>& lines, u64 image_length, LabelSet& set) {
    // Index 0 holds the magic and index 1 the digest header, so entries start at index 2. A
    // malformed or unknown line is skipped without an error.
    for (std::size_t i = 2; i < lines.size(); ++i) {
        const std::string_view line = trim_unicode_space(lines[i]);
        if (line.empty() || line.front() == '#') continue;
        const std::vector<std::string_view> words = split_words(line);
        if (words.size() < 3) continue;
        const std::optional<u32> address = parse_hex_word(words[1]);
        if (!address || (words[2] != "a" && words[2] != "t")) continue;
        const bool thumb = words[2] == "t";
        if (words[0] == "rom") {
            take_rom(set.rom, *address, thumb, image_length);
        } else if (words[0] == "iwram") {
            take_iwram(set.iwram, *address, thumb);
        } else if (words[0] == "ewram") {
            // Only addresses in EWRAM itself, on an instruction boundary.
            if (top_byte(*address) != kTopEwram || (*address & kThumbBit) != 0) continue;
            // The trimmed line is kept as its text, so any words after the third survive. EWRAM
            // records have no count limit here.
            set.ewram_records.emplace_back(line);
        }
    }
}

Result<LabelSet> read_v1(const fs::path& path, const std::vector<std::string_view>& lines,
                         std::string_view digest, u64 image_length) {
    // A file with only the magic line gets an empty header, which fails the prefix test.
    const std::string_view header = lines.size() > 1 ? trim_unicode_space(lines[1]) : "";
    if (!header.starts_with(kV1DigestPrefix)) {
        return fail("{}: missing rom-sha256 header", path.string());
    }
    const std::string_view found = header.substr(kV1DigestPrefix.size());
    if (found != digest) return wrong_image(path, found, digest);
    LabelSet set;
    read_v1_entries(lines, image_length, set);
    return set;
}

// An address or end in a TOML element: an integer in the 32-bit range, or a
// hexadecimal string with an optional "0x" and underscores anywhere.
std::optional<u32> toml_address(const toml::node* node) {
    // Integers outside 0..0xFFFFFFFF give none. Strings are trimmed, then the "0x" prefix is
    // dropped and underscores are removed before parsing, so "0x0800_0100" gives 0x08000100.
    if (node == nullptr) return std::nullopt;
    if (const auto* integer = node->as_integer()) {
        const s64 value = integer->get();
        if (value < 0 || value > static_cast<s64>(kU32Max)) return std::nullopt;
        return static_cast<u32>(value);
    }
    const auto* text = node->as_string();
    if (text == nullptr) return std::nullopt;
    std::string_view word = trim_unicode_space(text->get());
    if (word.starts_with("0x") || word.starts_with("0X")) word.remove_prefix(2);
    std::string digits(word);
    std::erase(digits, '_');
    return parse_hex_word(digits);
}

void read_toml_functions(const toml::array& functions, u64 image_length, LabelSet& set) {
    // Elements that are not tables, or that lack a usable address or mode, are skipped. end and
    // name are optional, and add applies the region rules and the label limit.
    for (const toml::node& element : functions) {
        const toml::table* entry = element.as_table();
        if (entry == nullptr) continue;
        const std::optional<u32> address = toml_address(entry->get("address"));
        const toml::node* mode_node = entry->get("mode");
        const std::optional<LabelMode> mode = mode_node != nullptr && mode_node->is_string()
                                                  ? parse_label_mode(mode_node->as_string()->get())
                                                  : std::nullopt;
        if (!address || !mode) continue;
        const std::optional<u32> end = toml_address(entry->get("end"));
        std::optional<std::string_view> name;
        if (const toml::node* name_node = entry->get("name"); name_node && name_node->is_string()) {
            name = name_node->as_string()->get();
        }
        set.add(*address, *mode == LabelMode::Thumb, end, name, image_length);
    }
}

// This path is reached only when the first line was not the v1 magic, which is why the parse-error
// text mentions it. The format, version and image digest are checked in that order before any
// functions are read.
Result<LabelSet> read_toml(const fs::path& path, std::string_view text, std::string_view digest,
                           u64 image_length) {
    toml::table root;
    try {
        root = toml::parse(text);
    } catch (const toml::parse_error& error) {
        const toml::source_position where = error.source().begin;
        return fail("{}: not a gba-labels file (no v1 magic; TOML: {} at line {} column {})",
                    path.string(), escape_for_message(error.description()), where.line,
                    where.column);
    }
    const toml::node* format = root.get("format");
    if (format == nullptr || !format->is_string() || format->as_string()->get() != kTomlFormat) {
        return fail("{}: not a gba-labels file", path.string());
    }
    const toml::node* version = root.get("version");
    if (version == nullptr || !version->is_integer()) {
        return fail("{}: unsupported gba-labels version missing", path.string());
    }
    if (version->as_integer()->get() != kTomlVersion) {
        return fail("{}: unsupported gba-labels version {}", path.string(),
                    version->as_integer()->get());
    }
    const toml::table* image = root.get_as<toml::table>("image");
    const toml::node* sha = image != nullptr ? image->get("sha256") : nullptr;
    if (sha == nullptr || !sha->is_string()) {
        return fail("{}: missing image.sha256", path.string());
    }
    const std::string& found = sha->as_string()->get();
    if (!equal_ignoring_ascii_case(found, digest)) return wrong_image(path, found, digest);
    LabelSet set;
    // A file with no functions array is accepted and gives an empty set.
    if (const toml::array* functions = root.get_as<toml::array>("functions")) {
        read_toml_functions(*functions, image_length, set);
    }
    return set;
}

Status write_whole(const fs::path& path, std::string_view text) {
    // Parent folders are created first, since the atomic write needs its folder to exist.
    if (Status made = create_parent_folders(path); !made) return made;
    return write_text_atomic(path, text);
}

void hash_bytes(u64& hash, std::span<const u8> bytes) {
    // Each byte is XORed in and then multiplied, with the product wrapping modulo 2^64.
    for (const u8 byte : bytes) hash = (hash ^ byte) * kHashMultiplier;
}

void hash_key(u64& hash, u32 key) {
    // The key is fed least significant byte first, so the hash does not depend on the host's byte
    // order.
    const u8 bytes[4] = {static_cast<u8>(key), static_cast<u8>(key >> 8),
                         static_cast<u8>(key >> 16), static_cast<u8>(key >> 24)};
    hash_bytes(hash, bytes);
}

// The address of an EWRAM record as a TOML hexadecimal integer; none for a
// record whose address word is not a number (it could not be written
// readably).
std::optional<std::string> ewram_toml_address(std::string_view word) {
    const std::optional<u32> value = parse_hex_word(word);
    if (!value) return std::nullopt;
    return fmt::format("0x{:08x}", *value);
}

// The digest becomes a file name, so it must be what `sha256_hex` gives.
fs::path user_labels_file(std::string_view digest, std::string_view extension) {
    // Only lowercase hex of exactly 64 characters passes, so the name cannot carry path
    // separators.
    const bool hex =
        digest.size() == kDigestChars && std::all_of(digest.begin(), digest.end(), [](char c) {
            return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
        });
    ZOLVAK_ASSERT(hex, "label file name from a malformed digest");
    return user_config_root() / kLabelsFolder / fmt::format("{}{}", digest, extension);
}

}  // namespace

std::optional<LabelMode> parse_label_mode(std::string_view word) {
    // Both the single-letter form of the v1 text and the words of the TOML form are accepted.
    if (word == "a" || word == "arm") return LabelMode::Arm;
    if (word == "t" || word == "thumb") return LabelMode::Thumb;
    return std::nullopt;
}

std::string toml_escape(std::string_view name) {
    std::string out;
    out.reserve(name.size());
    for (const char c : name) {
        const auto byte = static_cast<u8>(c);
        if (c == '\\') {
            out += "\\\\";
        } else if (c == '"') {
            out += "\\\"";
        } else if ((byte < 0x20 && c != '\t') || byte == 0x7F) {
            out += fmt::format("\\u{:04X}", byte);
        } else {
            out += c;
        }
    }
    return out;
}

std::size_t IwramSnapshot::valid_count() const {
    return static_cast<std::size_t>(
        std::count_if(valid.begin(), valid.end(), [](u8 mark) { return mark != 0; }));
}

std::optional<IwramSnapshot> IwramSnapshot::read(const fs::path& path) {
    // A missing file, any size other than kIwramFileBytes, or a wrong magic all give none, with no
    // distinction between them.
    const Result<std::vector<u8>> file = read_file(path, kIwramFileBytes);
    if (!file || file->size() != kIwramFileBytes) return std::nullopt;
    const std::vector<u8>& bytes = *file;
    if (!std::equal(kIwramMagic.begin(), kIwramMagic.end(), bytes.begin())) return std::nullopt;
    IwramSnapshot snapshot;
    const auto contents = bytes.begin() + static_cast<std::ptrdiff_t>(kIwramMagic.size());
    const auto marks = contents + static_cast<std::ptrdiff_t>(kIwramBytes);
    std::copy(contents, marks, snapshot.bytes.begin());
    // Marks are copied as stored, and valid_count treats any nonzero mark as valid.
    std::copy(marks, bytes.end(), snapshot.valid.begin());
    return snapshot;
}

Status IwramSnapshot::write(const IwramSnapshot& snapshot, const fs::path& path) {
    ZOLVAK_ASSERT(snapshot.bytes.size() == kIwramBytes && snapshot.valid.size() == kIwramBytes,
                  "IWRAM snapshot of the wrong size");
    if (Status made = create_parent_folders(path); !made) return made;
    std::vector<u8> file(kIwramMagic.begin(), kIwramMagic.end());
    file.reserve(kIwramFileBytes);
    file.insert(file.end(), snapshot.bytes.begin(), snapshot.bytes.end());
    // Marks are normalised to 0 or 1 on writing.
    for (const u8 mark : snapshot.valid) file.push_back(mark != 0 ? 1 : 0);
    return write_file_atomic(path, file);
}

// The region is chosen by address: ROM and IWRAM go through the shared rules; EWRAM with a clear
// mode bit is always appended as a record, without deduplication, and its name and end are
// dropped. Any other region is refused.
bool LabelSet::add(u32 address, bool thumb, std::optional<u32> end,
                   std::optional<std::string_view> name, u64 image_length) {
    bool taken = false;
    if (in_rom_range(address)) {
        taken = take_rom(rom, address, thumb, image_length);
    } else if (top_byte(address) == kTopEwram) {
        if ((address & kThumbBit) != 0) return false;
        ewram_records.push_back(ewram_record(address, thumb));
        return true;
    } else if (top_byte(address) == kTopIwram) {
        taken = take_iwram(iwram, address, thumb);
    }
    if (!taken) return false;
    const u32 key = address | (thumb ? kThumbBit : 0);
    // Names end up in TOML files, which hold UTF-8 only.
    if (name && !name->empty() && is_valid_utf8(*name)) names[key] = std::string(*name);
    // An end at or below the address is ignored.
    if (end && *end > address) ends[key] = *end;
    return true;
}

void LabelSet::merge(const LabelSet& other) {
    rom.insert(other.rom.begin(), other.rom.end());
    iwram.insert(other.iwram.begin(), other.iwram.end());
    names.insert(other.names.begin(), other.names.end());  // keeps ours on a clash
    // ends also keeps the existing value when the keys clash.
    ends.insert(other.ends.begin(), other.ends.end());
    // Records keep their order; a hash set of those present keeps merging
    // linear in the number of records.
    // The reserve comes first: the set views the strings in place.
    ewram_records.reserve(ewram_records.size() + other.ewram_records.size());
    std::unordered_set<std::string_view> present(ewram_records.begin(), ewram_records.end());
    for (const std::string& record : other.ewram_records) {
        // Duplicates inside other are also dropped, because each record inserted into present
        // blocks any later copy.
        if (present.insert(record).second) ewram_records.push_back(record);
    }
}

// Names, ends and EWRAM records do not enter the hash; only the ROM keys, the IWRAM keys and the
// snapshot do. std::set iterates in ascending order, so equal sets always hash alike.
u64 LabelSet::seed_hash(const IwramSnapshot* snapshot) const {
    u64 hash = kHashBasis;
    for (const u32 key : rom) hash_key(hash, key);
    for (const u32 key : iwram) hash_key(hash, key);
    if (snapshot != nullptr) {
        hash_bytes(hash, snapshot->bytes);
        hash_bytes(hash, snapshot->valid);
    }
    return hash;
}

// The v1 form holds no names or ends: ROM keys come first, then IWRAM keys, each in ascending
// order, then the EWRAM records as stored.
std::string LabelSet::v1_text(std::string_view digest) const {
    std::string out = fmt::format("{}\n{}{}\n", kV1Magic, kV1DigestPrefix, digest);
    for (const u32 key : rom)
        out += fmt::format("rom {:08x} {}\n", key & ~kThumbBit, mode_letter(key));
    for (const u32 key : iwram) {
        out += fmt::format("iwram {:08x} {}\n", key & ~kThumbBit, mode_letter(key));
    }
    for (const std::string& record : ewram_records) {
        out += record;
        out += '\n';
    }
    return out;
}

std::string LabelSet::toml_text(std::string_view digest) const {
    std::string out = fmt::format("format = \"{}\"\nversion = {}\n\n[image]\nsha256 = \"{}\"\n",
                                  kTomlFormat, kTomlVersion, toml_escape(digest));
    const auto entry = [&](u32 key) {
        out += "\n[[functions]]\n";
        if (const auto name = names.find(key); name != names.end()) {
            out += fmt::format("name = \"{}\"\n", toml_escape(name->second));
        }
        out += fmt::format("address = 0x{:08x}\n", key & ~kThumbBit);
        if (const auto end = ends.find(key); end != ends.end()) {
            out += fmt::format("end = 0x{:08x}\n", end->second);
        }
        out += fmt::format("mode = \"{}\"\n", mode_word((key & kThumbBit) != 0));
    };
    for (const u32 key : rom) entry(key);
    for (const u32 key : iwram) entry(key);
    // An EWRAM record with fewer than three words or a non-hex address is left out of the TOML
    // form, and any mode word other than "t" is written as arm.
    for (const std::string& record : ewram_records) {
        const std::vector<std::string_view> words = split_words(record);
        if (words.size() < 3) continue;
        const std::optional<std::string> address = ewram_toml_address(words[1]);
        if (!address) continue;
        out += fmt::format("\n[[functions]]\naddress = {}\nmode = \"{}\"\n", *address,
                           mode_word(words[2] == "t"));
    }
    return out;
}

Result<LabelSet> LabelSet::load_file(const fs::path& path, std::string_view digest,
                                     u64 image_length) {
    // Reading stops at kLabelFileMaxBytes. Text that is not valid UTF-8 is refused before either
    // form is tried.
    const Result<std::string> file = read_text_file(path, kLabelFileMaxBytes);
    if (!file) return file.error();
    const std::string& text = *file;
    if (!is_valid_utf8(text)) return fail("{}: stream did not contain valid UTF-8", path.string());
    const std::vector<std::string_view> lines = split_lines(text);
    // The form is chosen by the trimmed first line: the v1 magic selects the v1 reader, and
    // anything else is parsed as TOML.
    if (!lines.empty() && trim_unicode_space(lines.front()) == kV1Magic) {
        return read_v1(path, lines, digest, image_length);
    }
    return read_toml(path, text, digest, image_length);
}

Status LabelSet::write_v1(const fs::path& path, std::string_view digest) const {
    return write_whole(path, v1_text(digest));
}

Status LabelSet::write_toml(const fs::path& path, std::string_view digest) const {
    return write_whole(path, toml_text(digest));
}

LabelSet LabelSet::load_for_image(const fs::path& image_path, std::string_view digest,
                                  u64 image_length, const std::optional<fs::path>& explicit_file) {
    // The stem cuts the path at its last ".gba", so "game.gba" gives "game.labels.toml" and
    // "game.labels". A path without ".gba" keeps its full name as the stem.
    const std::string image = image_path.string();
    const std::size_t dot = image.rfind(".gba");
    const std::string stem = dot == std::string::npos ? image : image.substr(0, dot);

    std::vector<fs::path> candidates;
    const auto offer = [&](fs::path candidate) {
        // Only a candidate equal to the one just offered is dropped, so an explicit file that
        // equals the first derived name is loaded once.
        if (!candidates.empty() && candidates.back() == candidate) return;
        candidates.push_back(std::move(candidate));
    };
    if (explicit_file) offer(*explicit_file);
    offer(stem + ".labels.toml");
    offer(stem + ".labels");
    // If the user folder cannot be made, only the user files are skipped; files beside the image
    // are still tried.
    if (Status folder = ensure_user_labels_folder(); folder) {
        offer(user_labels_path(digest));
        offer(user_labels_toml_path(digest));
    } else {
        fmt::print(stderr, "labels: ignoring {}\n", folder.error_text());
    }

    LabelSet merged;
    // Sets are merged in candidate order, so for a clashing name or end the earlier file wins.
    // Files that fail to load are reported and skipped, and the result may be empty.
    for (const fs::path& candidate : candidates) {
        std::error_code error;
        if (!fs::is_regular_file(candidate, error)) continue;
        Result<LabelSet> loaded = load_file(candidate, digest, image_length);
        if (!loaded) {
            fmt::print(stderr, "labels: ignoring {}\n", loaded.error_text());
            continue;
        }
        const LabelSet& set = *loaded;
        const std::string named =
            set.names.empty() ? std::string() : fmt::format(" ({} named)", set.names.size());
        const std::string reserved =
            set.ewram_records.empty()
                ? std::string()
                : fmt::format(" (+{} reserved records)", set.ewram_records.size());
        fmt::print(stderr, "labels: {} rom + {} iwram entries from {}{}{}\n", set.rom.size(),
                   set.iwram.size(), candidate.string(), named, reserved);
        merged.merge(set);
    }
    return merged;
}

Status ensure_user_labels_folder() {
    // The root folder is made first, since the labels folder lives inside it.
    if (Status root = ensure_private_folder(user_config_root()); !root) return root;
    return ensure_private_folder(user_config_root() / kLabelsFolder);
}

Result<FileLock> lock_user_labels(std::string_view digest) {
    if (Status folder = ensure_user_labels_folder(); !folder) return folder.error();
    Result<FileLock> lock =
        FileLock::take(user_labels_file(digest, ".lock"),
                       "labels: another process is updating this image's labels; waiting for it");
    // The lock guards one merge: the folder keeps no lock file per image.
    if (lock) lock->remove_when_released();
    return lock;
}

// A folder that cannot be made gives none, as does a missing or malformed snapshot file.
std::optional<IwramSnapshot> read_user_iwram_snapshot(std::string_view digest) {
    if (!ensure_user_labels_folder()) return std::nullopt;
    return IwramSnapshot::read(user_iwram_snapshot_path(digest));
}

fs::path user_labels_path(std::string_view digest) {
    return user_labels_file(digest, ".labels");
}

fs::path user_labels_toml_path(std::string_view digest) {
    return user_labels_file(digest, ".labels.toml");
}

fs::path user_iwram_snapshot_path(std::string_view digest) {
    return user_labels_file(digest, ".iwram");
}

Result<LabelSet> LabelFiles::load_seeds(std::string_view digest, u64 image_length) {
    return LabelSet::load_for_image(image_path_, digest, image_length, explicit_file_);
}

}  // namespace zolvak::translator
