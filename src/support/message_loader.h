// Localized message texts: the embedded English, Brazilian Portuguese and
// Spanish catalogs, an optional "messages/<locale>.json" override, and the
// "{0}", "{1}" ... placeholder filling. Takes catalog keys, gives texts.
#pragma once

#include <map>
#include <string>
#include <vector>

namespace zelk {

class MessageLoader {
public:
    MessageLoader();

    // Merges the members of one messages file into the loaded texts. False
    // (and nothing changed) when no file is found or it is not an object.
    bool load(const std::string& path);
    bool loadDefault();
    bool loadLocaleMessages();

    // Normalises the locale, drops every loaded text and loads the
    // locale's messages file when there is one.
    void setLocale(const std::string& locale);
    std::string getLocale() const;

    // The loaded file first, then the locale's catalog, then English, then
    // the key itself. Never fails.
    std::string get(const std::string& key) const;
    std::string get(const std::string& key, const std::vector<std::string>& args) const;
    std::string substituteParams(const std::string& text,
                                 const std::vector<std::string>& args) const;

private:
    std::map<std::string, std::string> messages; // from a messages file
    std::string locale;                          // "en", "ptbr" or "es"
};

// The process-wide table, built on first use. Only `setLocale` writes to it,
// and only before the driver starts other threads.
MessageLoader& messages();

} // namespace zelk
