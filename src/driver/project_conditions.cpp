// When-conditions of project tasks: "" (always), "!" negations,
// "feature(NAME)" and "KEY == VALUE" over the command line's options.
// There is no "!=" and no combination of conditions.
#include <string_view>

#include "driver/project.h"

namespace zelk {

namespace {

bool feature(std::string_view name, const Options& opts) {
    if (name == "debug") return opts.debug;
    if (name == "incremental") return opts.incremental;
    if (name == "wasm") return opts.target.starts_with("wasm");
    return false;
}

std::string_view trimKey(std::string_view key) {
    while (!key.empty() && (key.back() == ' ' || key.back() == '\t')) key.remove_suffix(1);
    while (!key.empty() && key.front() == ' ') key.remove_prefix(1);
    return key;
}

// Trailing blanks stay part of the value.
std::string_view trimValue(std::string_view value) {
    while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);
    return value;
}

std::string_view optimization(int32_t level) {
    if (level >= 2) return "release";
    return level == 1 ? "debug" : "none";
}

// Projects are built for this host unless --target-os names another system.
std::string_view targetOs(const Options& opts) {
    if (opts.targetOs.empty()) return "linux";
    return opts.targetOs;
}

bool comparison(std::string_view key, std::string_view value, const Options& opts) {
    if (key == "target") return opts.target.find(value) != std::string::npos;
    if (key == "os") return targetOs(opts) == value;
    if (key == "optimization") return optimization(opts.optLevel) == value;
    if (key == "backend") return opts.backend == value;
    return false;
}

bool positive(std::string_view text, const Options& opts) {
    if (text.empty()) return true;
    size_t eq = text.find("==");
    if (eq != std::string_view::npos) return comparison(trimKey(text.substr(0, eq)), trimValue(text.substr(eq + 2)), opts);
    constexpr std::string_view kOpen = "feature(";
    if (text.size() > kOpen.size() && text.starts_with(kOpen) && text.ends_with(')'))
        return feature(text.substr(kOpen.size(), text.size() - kOpen.size() - 1), opts);
    return false;
}

} // namespace

// Every leading "!" negates what follows it, so a run of them is counted
// rather than recursed into.
bool evalCondition(const std::string& condition, const Options& opts) {
    std::string_view text = condition;
    bool negate = false;
    while (text.starts_with('!')) {
        text.remove_prefix(1);
        negate = !negate;
    }
    return positive(text, opts) != negate;
}

} // namespace zelk
