#pragma once
// Runs the built uptake-batch and reads what it wrote; shared by the command's tests.
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "tests/report/report_test_util.h"

namespace uptake::testing {

struct BatchRun {
    int exitCode = -1;
    std::string out, err;
};

// Runs the command with args, standard output and error caught in files of a scratch
// folder (a child writing to two pipes could block on the one not being read).
inline BatchRun runUptakeBatch(const std::vector<std::string>& args) {
    ScratchFolder scratch;
    const std::string outPath = scratch.folder() + "out", errPath = scratch.folder() + "err";
    std::vector<std::string> all = {UPTAKE_BATCH};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& a : all)
        argv.push_back(a.data());
    argv.push_back(nullptr);

    const pid_t pid = ::fork();
    if (pid == 0) {
        const int out = ::open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int err = ::open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (out < 0 || err < 0 || ::dup2(out, 1) < 0 || ::dup2(err, 2) < 0)
            ::_exit(127);
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    BatchRun r;
    r.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    r.out = readFile(outPath);
    r.err = readFile(errPath);
    return r;
}

// The JSON objects of a JSON Lines text; a line that is no object gives an empty one.
inline std::vector<QJsonObject> jsonLines(const std::string& text) {
    std::vector<QJsonObject> objects;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line))
        objects.push_back(QJsonDocument::fromJson(QByteArray::fromStdString(line)).object());
    return objects;
}

inline std::vector<std::string> fileNames(const std::vector<QJsonObject>& lines) {
    std::vector<std::string> names;
    for (const QJsonObject& o : lines)
        names.push_back(o["file"].toString().toStdString());
    return names;
}

// The ten figures' texts of one line, in the order a row shows them.
inline std::array<std::string, 10> figuresOf(const QJsonObject& line) {
    std::array<std::string, 10> f;
    const QJsonArray a = line["texts"].toArray();
    for (int k = 0; k < 10 && k < a.size(); ++k)
        f[k] = a[k].toString().toStdString();
    return f;
}

inline void copyFile(const std::string& from, const std::string& to) {
    std::filesystem::copy_file(from, to);
}

} // namespace uptake::testing
