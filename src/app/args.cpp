/*
 * Implements the argument reading described in args.hpp: each argument is matched against the
 * option words, unmatched ones become the ROM path, and an option's apply runs with its value at
 * once. The option builders below return OptionWords whose apply captures the caller's variable by
 * reference, so that variable must outlive the option list.
 */
#include "app/args.hpp"

#include <optional>

#include "common/file.hpp"
#include "common/text.hpp"

namespace zolvak::app {

Result<std::string> read_command_args(std::span<const std::string> args,
                                      std::span<const OptionWord> options) {
    std::optional<std::string> rom;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        const OptionWord* option = nullptr;
        for (const OptionWord& candidate : options) {
            // No break: if two options share a word, the later one in the list is the one used.
            if (arg == candidate.word) option = &candidate;
        }
        if (option == nullptr) {
            if (rom) return fail("unexpected argument {}", arg);
            rom = arg;
            continue;
        }
        std::string value;
        if (option->takes_value) {
            if (i + 1 == args.size()) return fail("{} needs a value", option->word);
            // Pre-increment consumes the value so the loop does not read it again as an argument,
            // even when it equals an option word.
            value = args[++i];
        }
        if (Status applied = option->apply(value); !applied) return applied.error();
    }
    if (!rom) return fail("missing ROM path");
    return *rom;
}

OptionWord bios_option(std::optional<std::vector<u8>>& bios) {
    // The image replaces bios only after a successful read; a failed read leaves the earlier value
    // and ends parsing.
    return {"--bios", true, [&bios](const std::string& path) -> Status {
                auto image = read_bios_image(path);
                if (!image) return image.error();
                bios = std::move(*image);
                return {};
            }};
}

OptionWord text_option(std::string_view word, std::optional<std::string>& slot) {
    return {word, true, [&slot](const std::string& value) -> Status {
                slot = value;
                return {};
            }};
}

OptionWord frames_option(u64& frames) {
    return {"--frames", true, [&frames](const std::string& value) -> Status {
                auto parsed = parse_count_u64(value);
                if (!parsed) return fail("bad frames: {}", parsed.error_text());
                frames = *parsed;
                return {};
            }};
}

OptionWord input_option(std::optional<InputScript>& script) {
    return {"--input", true, [&script](const std::string& path) -> Status {
                auto read = read_input_script(path);
                if (!read) return read.error();
                script = std::move(*read);
                return {};
            }};
}

}  // namespace zolvak::app
