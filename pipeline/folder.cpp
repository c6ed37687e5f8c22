/*
 * Lists the entries of a folder whose names end in ".png" in any letter case and sorts them by
 * their UTF-16 code units. listPictures collects the names and calls sortNames. sortNames converts
 * each name with utf16 once and sorts on that key. lessByCodeUnits compares two names by the same
 * key.
 */
#include "pipeline/folder.h"

#include <algorithm>
#include <filesystem>
#include <stdexcept>
#include <system_error>

namespace uptake {
namespace {

// UTF-16 code units of a UTF-8 name; a byte that is not valid UTF-8 stands for itself.
std::u16string utf16(const std::string& s) {
    std::u16string out;
    out.reserve(s.size());
    std::size_t i = 0;
    while (i < s.size()) {
        const unsigned char c = static_cast<unsigned char>(s[i]);
        // Lead byte decides how many continuation bytes follow. Bytes 0x80 to 0xC1 and 0xF8 and
        // above get -1 on the next line, and are copied as one code unit.
        int extra = c >= 0xF0 && c < 0xF8 ? 3 : c >= 0xE0 ? 2 : c >= 0xC2 && c < 0xE0 ? 1 : 0;
        if (c >= 0xF8 || (c >= 0x80 && c < 0xC2))
            extra = -1;
        char32_t cp = extra == 3 ? c & 0x07 : extra == 2 ? c & 0x0F : extra == 1 ? c & 0x1F : c;
        // For extra > 0, all continuation bytes must lie inside the string.
        bool ok = extra >= 0 && i + extra < s.size() + (extra == 0 ? 1 : 0);
        for (int k = 1; ok && k <= extra; ++k) {
            const unsigned char cc = static_cast<unsigned char>(s[i + k]);
            if ((cc & 0xC0) != 0x80)
                ok = false;
            else
                cp = (cp << 6) | (cc & 0x3F);
        }
        if (!ok || extra < 0) {
            // An invalid byte such as 0xFF becomes the code unit 0x00FF, the same unit as "ÿ".
            // Such names sort as equal.
            out.push_back(c);
            ++i;
            continue;
        }
        // Split into a surrogate pair. For example, U+1F600 minus 0x10000 is 0xF600, which gives
        // the units 0xD83D and 0xDE00.
        if (cp >= 0x10000) {
            cp -= 0x10000;
            out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
            out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
        } else {
            out.push_back(static_cast<char16_t>(cp));
        }
        i += static_cast<std::size_t>(extra) + 1;
    }
    return out;
}

bool endsWithPngAnyCase(const std::string& name) {
    if (name.size() < 4)
        return false;
    const std::string ext = name.substr(name.size() - 4);
    // OR-ing with 0x20 folds 'P', 'N' and 'G' to lower case, so ".PNG" and ".Png" both match.
    return ext[0] == '.' && (ext[1] | 0x20) == 'p' && (ext[2] | 0x20) == 'n' && (ext[3] | 0x20) == 'g';
}

} // namespace

bool lessByCodeUnits(const std::string& a, const std::string& b) {
    return utf16(a) < utf16(b);
}

void sortNames(std::vector<std::string>& names) {
    if (names.size() < 2)
        return;
    // Each name is converted once, not at every comparison: a folder of 20,000 pictures
    // would otherwise spend its time converting. The sort is stable, so names whose code
    // units are equal (an invalid byte and the character it stands for) keep their order.
    struct Keyed {
        std::u16string key;
        std::string name;
    };
    std::vector<Keyed> keyed;
    keyed.reserve(names.size());
    for (std::string& name : names) {
        std::u16string key = utf16(name);
        keyed.push_back({std::move(key), std::move(name)});
    }
    std::stable_sort(keyed.begin(), keyed.end(), [](const Keyed& a, const Keyed& b) { return a.key < b.key; });
    for (std::size_t i = 0; i < names.size(); ++i)
        names[i] = std::move(keyed[i].name);
}

std::vector<std::string> listPictures(const std::string& folder) {
    namespace fs = std::filesystem;
    std::error_code ec;
    // The error_code overloads report failure here and in increment, so the loop throws a message
    // naming the folder.
    fs::directory_iterator it(fs::u8path(folder), ec);
    if (ec)
        throw std::runtime_error("Cannot list the folder " + folder + ": " + ec.message());
    std::vector<std::string> names;
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec)
            throw std::runtime_error("Cannot list the folder " + folder + ": " + ec.message());
        std::string name = it->path().filename().string();
        if (!endsWithPngAnyCase(name))
            continue;
        std::error_code dirEc;
        // An entry whose type cannot be read does not count as a directory and is kept.
        if (it->is_directory(dirEc))
            continue;
        names.push_back(std::move(name));
    }
    sortNames(names);
    return names;
}

} // namespace uptake
