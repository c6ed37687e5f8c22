#pragma once
// Helpers shared by the report tests: scratch folders, folder listings and the
// independent workbook reader (tests/report/dump_workbook.py on Debian's openpyxl).
#include <dirent.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace uptake::testing {

// A fresh folder under /tmp, removed with everything in it at the end of the test.
class ScratchFolder {
public:
    ScratchFolder() {
        char tmpl[] = "/tmp/uptake-report-XXXXXX";
        if (!mkdtemp(tmpl))
            throw std::runtime_error("mkdtemp failed");
        m_path = tmpl;
        ::chmod(m_path.c_str(), 0755);
    }
    ~ScratchFolder() {
        ::chmod(m_path.c_str(), 0755);
        removeAll(m_path);
    }
    ScratchFolder(const ScratchFolder&) = delete;
    ScratchFolder& operator=(const ScratchFolder&) = delete;

    // With its trailing path delimiter, as the program keeps a folder.
    std::string folder() const { return m_path + "/"; }

private:
    static void removeAll(const std::string& p) {
        if (DIR* d = ::opendir(p.c_str())) {
            while (const dirent* e = ::readdir(d)) {
                const std::string n = e->d_name;
                if (n != "." && n != "..")
                    removeAll(p + "/" + n);
            }
            ::closedir(d);
            ::rmdir(p.c_str());
        } else {
            ::unlink(p.c_str());
        }
    }
    std::string m_path;
};

// The names in a folder, sorted, hidden ones included.
inline std::vector<std::string> listFolder(const std::string& folder) {
    std::vector<std::string> names;
    if (DIR* d = ::opendir(folder.c_str())) {
        while (const dirent* e = ::readdir(d)) {
            const std::string n = e->d_name;
            if (n != "." && n != "..")
                names.push_back(n);
        }
        ::closedir(d);
    }
    std::sort(names.begin(), names.end());
    return names;
}

inline std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

inline void writeFile(const std::string& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

// Runs body in a child process that, when this test runs as root, first drops to the
// unprivileged user 65534: root writes into read-only folders, so a permission failure
// can only be seen without its privileges. Returns what the child wrote to its pipe.
inline std::string runUnprivileged(const std::function<std::string()>& body) {
    int fds[2];
    if (::pipe(fds) != 0)
        throw std::runtime_error("pipe failed");
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(fds[0]);
        std::string out;
        if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0))
            out = "cannot drop privileges";
        else
            out = body();
        ssize_t ignored = ::write(fds[1], out.data(), out.size());
        (void)ignored;
        ::_exit(0);
    }
    ::close(fds[1]);
    std::string out;
    char buf[4096];
    ssize_t n;
    while ((n = ::read(fds[0], buf, sizeof buf)) > 0)
        out.append(buf, static_cast<std::size_t>(n));
    ::close(fds[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    return out;
}

// ---------------------------------------------------------------------------------------
// The workbook as the independent reader sees it.

struct ReadCell {
    std::string type; // "s" string, "n" number, "f" formula
    std::string value;
    std::string fill; // RRGGBB of a solid fill, or "-"
    std::string font; // RRGGBB of an explicit font colour, or "-"
    bool operator==(const ReadCell&) const = default;
};

inline void PrintTo(const ReadCell& c, std::ostream* os) {
    *os << "{" << c.type << " \"" << c.value << "\" fill " << c.fill << " font " << c.font << "}";
}

struct ReadImage {
    std::string sheet;
    int col = -1, row = -1, colOff = -1, rowOff = -1, width = 0, height = 0;
    std::string rgbHex; // the pixels' RGB bytes in hex; above 4,096 pixels "sha256:" and their digest
};

struct ReadWorkbook {
    std::vector<std::string> sheets;
    std::map<std::string, std::map<std::string, ReadCell>> cells; // sheet -> coordinate -> cell
    std::map<std::string, std::map<std::string, double>> widths;   // sheet -> column -> width
    std::vector<ReadImage> images;
    // The result stored with each formula: "n 80", "str " (an empty text) or "-" (none).
    std::map<std::string, std::map<std::string, std::string>> cached;
    std::map<std::string, std::vector<std::string>> wrapped;   // sheet -> cells whose text wraps
    std::map<std::string, std::map<int, double>> heights;       // sheet -> row (1-based) -> points
    std::vector<std::string> anchors;                           // "sheet kind editAs cx cy"
    std::map<std::string, std::string> properties;              // title, subject, creator, ...
};

inline std::string unescape(const std::string& s) {
    std::string out;
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s[i] != '\\' || i + 1 == s.size()) {
            out += s[i];
            continue;
        }
        const char c = s[++i];
        out += c == 't' ? '\t' : c == 'r' ? '\r' : c == 'n' ? '\n' : c;
    }
    return out;
}

inline std::vector<std::string> splitTabs(const std::string& line) {
    std::vector<std::string> f;
    std::size_t start = 0;
    for (;;) {
        const auto tab = line.find('\t', start);
        f.push_back(unescape(line.substr(start, tab - start)));
        if (tab == std::string::npos)
            return f;
        start = tab + 1;
    }
}

inline ReadWorkbook readWorkbook(const std::string& path) {
    const std::string cmd =
        "/usr/bin/python3 '" UPTAKE_SOURCE_DIR "/tests/report/dump_workbook.py' '" + path + "' 2>&1";
    FILE* p = ::popen(cmd.c_str(), "r");
    if (!p)
        throw std::runtime_error("cannot run the workbook reader");
    std::string out;
    char buf[4096];
    std::size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0)
        out.append(buf, n);
    if (::pclose(p) != 0)
        throw std::runtime_error("the workbook reader failed on " + path + ":\n" + out);

    ReadWorkbook wb;
    std::istringstream lines(out);
    std::string line;
    while (std::getline(lines, line)) {
        const auto f = splitTabs(line);
        if (f[0] == "sheet" && f.size() == 2) {
            wb.sheets.push_back(f[1]);
        } else if (f[0] == "cell" && f.size() == 7) {
            wb.cells[f[1]][f[2]] = ReadCell{f[3], f[4], f[5], f[6]};
        } else if (f[0] == "width" && f.size() == 4) {
            wb.widths[f[1]][f[2]] = std::stod(f[3]);
        } else if (f[0] == "image" && f.size() == 9) {
            wb.images.push_back(ReadImage{f[1], std::stoi(f[2]), std::stoi(f[3]), std::stoi(f[4]),
                                          std::stoi(f[5]), std::stoi(f[6]), std::stoi(f[7]), f[8]});
        } else if (f[0] == "cached" && f.size() == 5) {
            wb.cached[f[1]][f[2]] = f[3] == "-" ? "-" : f[3] + " " + f[4];
        } else if (f[0] == "wrap" && f.size() == 3) {
            wb.wrapped[f[1]].push_back(f[2]);
        } else if (f[0] == "height" && f.size() == 4) {
            wb.heights[f[1]][std::stoi(f[2])] = std::stod(f[3]);
        } else if (f[0] == "anchor" && f.size() == 6) {
            wb.anchors.push_back(f[1] + " " + f[2] + " " + f[3] + " " + f[4] + " " + f[5]);
        } else if (f[0] == "prop" && f.size() == 3) {
            wb.properties[f[1]] = f[2];
        } else {
            throw std::runtime_error("unexpected reader line: " + line);
        }
    }
    return wb;
}

} // namespace uptake::testing
